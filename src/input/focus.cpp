// The focus: which button or text field the keypad acts on, how tab and
// the arrow keys move it, and how select presses it.
//
// Focus targets are collected afresh for every key (the display tree
// changes under them): buttons and editable text fields, each with its
// screen rectangle in stage twips. Tab order sorts the visible ones by
// left / 3 + 2 x top (pixels), so a row reads left to right before the next
// row; the arrows pick the nearest target in their direction, preferring
// one that overlaps the focus across the direction of movement.
#include <cstring>

#include "input/input_internal.h"
#include "movie/button_records.h"
#include "movie/dictionary.h"
#include "util/memory.h"

namespace vok::input {

using movie::Character;
using movie::DisplayObject;
using movie::MoviePlayer;

namespace {

// Bit of a text field's editTextFlags that keeps the field out of the focus targets when set (see
// isFocusable).
constexpr uint16_t kEditTextReadOnly = 8;

bool isButton(const DisplayObject* object) {
    return object != nullptr && object->character != nullptr && object->character->kind == movie::kKindButton;
}

bool isTextField(const DisplayObject* object) {
    return object != nullptr && object->character != nullptr && object->character->kind == movie::kKindEditText;
}

// Every button is a target; a text field is one only while the kEditTextReadOnly bit is clear.
bool isFocusable(const DisplayObject* object) {
    if (isButton(object)) return true;
    return isTextField(object) && (object->character->editTextFlags & kEditTextReadOnly) == 0;
}

// Grows the array by kFocusableGrowth entries when full, so the first call on an empty layer
// allocates kFocusableGrowth slots. On allocation failure it reports and returns false, leaving
// the array and count as they were. The empty rectangle and zero tab key are filled later by
// collectTabOrder.
bool appendFocusable(InputLayer& layer, DisplayObject* object) {
    if (layer.focusableCount == layer.focusableCapacity) {
        int32_t capacity = layer.focusableCapacity + kFocusableGrowth;
        void* grown = vokRealloc(layer.focusables, sizeof(Focusable) * static_cast<size_t>(capacity));
        if (grown == nullptr) {
            reportAllocationFailure(kAllocSmall);
            return false;
        }
        layer.focusables = static_cast<Focusable*>(grown);
        layer.focusableCapacity = capacity;
    }
    layer.focusables[layer.focusableCount++] = {object, rectangleEmpty(), 0};
    return true;
}

// Depth-first, with each parent before its descendants and siblings in list order. This tree order
// is what the stable sort in collectTabOrder keeps for equal keys. The walk stops at the first
// allocation failure.
bool collectUnder(InputLayer& layer, DisplayObject* parent) {
    for (DisplayObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        if (isFocusable(child) && !appendFocusable(layer, child)) return false;
        // A button's children are its state records, never targets.
        if (!isButton(child) && child->firstChild != nullptr && !collectUnder(layer, child)) return false;
    }
    return true;
}

// The screen rectangle of a focus target in stage twips: a button's records
// (every state), a text field's bounds.
Rectangle screenRectangle(const DisplayObject* object) {
    Matrix toStage = render::objectToStage(object);
    const Character* character = object->character;
    if (isTextField(object)) return rectangleIsEmpty(character->bounds) ? rectangleEmpty() : transformRectangle(toStage, character->bounds);
    Rectangle area = rectangleEmpty();
    // A button without a movie has no dictionary to look its records up in, so it gets the empty
    // rectangle and is skipped by arrow moves and tabbed to last.
    if (character->movie == nullptr) return area;
    movie::ButtonRecordCursor cursor;
    movie::buttonRecordsBegin(*character, cursor);
    movie::ButtonRecord record;
    // The union does not depend on buttonState. The rectangle therefore stays the same when the
    // button changes state, which the byte comparison in pressFocusedButton relies on.
    while (movie::nextButtonRecord(cursor, record)) {
        const Character* shown = movie::lookupCharacter(*character->movie, record.characterId);
        if (shown == nullptr || rectangleIsEmpty(shown->bounds)) continue;
        area = rectangleUnion(area, transformRectangle(matrixConcatenate(record.matrix, toStage), shown->bounds));
    }
    return area;
}

// Twips are divided by 20 to give pixels, truncating toward zero. For example, xMin 600 and yMin
// 400 give 30 / 3 + 2 × 20 = 50, and a target at 0, 800 gives 0 + 80 = 80. An empty rectangle gets
// INT32_MAX, so it sorts last. The 64-bit sum is clamped to the 32-bit range.
int32_t tabKeyOf(const Rectangle& rectangle) {
    if (rectangleIsEmpty(rectangle)) return INT32_MAX;
    int64_t key = static_cast<int64_t>(rectangle.xMin / 20) / 3 + 2 * static_cast<int64_t>(rectangle.yMin / 20);
    return key > INT32_MAX ? INT32_MAX : key < INT32_MIN ? INT32_MIN : static_cast<int32_t>(key);
}

// A null rectangle hides the focus rectangle.
void showFocusRectangle(InputLayer& layer, const Rectangle* rectangle) {
    render::rendererSetFocusRectangle(*layer.renderer, rectangle);
}

// Gap between two ranges, 0 when they overlap.
int32_t gapBetween(int32_t aMin, int32_t aMax, int32_t bMin, int32_t bMax) {
    // For example, a = [0, 100] and b = [150, 200] give 50; [0, 100] and [80, 200] give 0.
    if (bMin > aMax) return bMin - aMax;
    if (aMin > bMax) return aMin - bMax;
    return 0;
}

// Up and down compare horizontal extents, and left and right compare vertical ones. The
// inequalities are strict, so rectangles that only touch at an edge do not overlap.
bool overlapsAcross(int32_t code, const Rectangle& current, const Rectangle& other) {
    if (code == movie::kKeyUp || code == movie::kKeyDown) return other.xMin < current.xMax && other.xMax > current.xMin;
    return other.yMin < current.yMax && other.yMax > current.yMin;
}

// Up, down and right compare the far edges (yMax, xMax); left, and any other code, compares xMin.
// A target can lie in the direction while still overlapping the focus along it.
bool liesInDirection(int32_t code, const Rectangle& current, const Rectangle& other) {
    switch (code) {
    case movie::kKeyUp: return other.yMax < current.yMax;
    case movie::kKeyDown: return other.yMax > current.yMax;
    case movie::kKeyRight: return other.xMax > current.xMax;
    default: return other.xMin < current.xMin;
    }
}

// Edge-to-edge gaps on each axis, so overlapping rectangles have zero distance; vectorLength
// combines the two gaps.
int32_t distanceBetween(const Rectangle& a, const Rectangle& b) {
    int32_t dx = gapBetween(a.xMin, a.xMax, b.xMin, b.xMax);
    int32_t dy = gapBetween(a.yMin, a.yMax, b.yMin, b.yMax);
    return vectorLength(dx, dy);
}

// True when `candidate` is a better target than `best` for a move from `current`.
bool betterTarget(int32_t code, const Rectangle& current, const Rectangle& candidate, const Rectangle& best) {
    bool candidateOverlaps = overlapsAcross(code, current, candidate), bestOverlaps = overlapsAcross(code, current, best);
    // First rule: a target overlapping the focus across the move beats one that does not.
    if (candidateOverlaps != bestOverlaps) return candidateOverlaps;
    // Down only, when neither overlaps: a target whose top is not wholly below the focus's bottom
    // edge beats one that is.
    if (code == movie::kKeyDown && !candidateOverlaps) {
        bool candidateBelow = candidate.yMin >= current.yMax, bestBelow = best.yMin >= current.yMax;
        if (candidateBelow != bestBelow) return !candidateBelow;
    }
    // Last rule: the nearer target wins. On a tie the comparison is false, so the earlier target
    // in tab order stays best.
    return distanceBetween(current, candidate) < distanceBetween(current, best);
}

void moveInDirection(InputLayer& layer, int32_t code, int32_t count) {
    const Rectangle current = layer.focus.rectangle;
    const Focusable* best = nullptr;
    for (int32_t i = 0; i < count; i++) {
        const Focusable& candidate = layer.focusables[i];
        // The entries come from collectTabOrder, so all are visible. The current focus and targets
        // with empty rectangles are skipped.
        if (candidate.object == layer.focus.object || rectangleIsEmpty(candidate.rectangle)) continue;
        if (!liesInDirection(code, current, candidate.rectangle)) continue;
        if (best == nullptr || betterTarget(code, current, candidate.rectangle, best->rectangle)) best = &candidate;
    }
    // When no target lies in the direction, the focus stays where it is.
    if (best != nullptr) setFocus(layer, best->object);
}

// The first target after `key` in tab order, else the first of all.
DisplayObject* nextInTabOrder(const InputLayer& layer, int32_t count, int32_t key, bool hasCurrent) {
    if (count == 0) return nullptr;
    // Without a current target, tab starts at the first. Otherwise the first target with a
    // strictly greater key is chosen, wrapping to the first. For example, keys 44, 50 and 80 with
    // current 50 give the 80 target, and current 80 wraps to the 44 target.
    if (hasCurrent) {
        for (int32_t i = 0; i < count; i++) {
            if (layer.focusables[i].tabKey > key) return layer.focusables[i].object;
        }
    }
    return layer.focusables[0].object;
}

// Select on a focused button: pressed, then released, as a pen would.
void pressFocusedButton(InputLayer& layer, DisplayObject* button) {
    MoviePlayer& player = *layer.player;
    Rectangle former = layer.focus.rectangle;
    // An idle non-menu button ignores a press (track returns false), so the button is first
    // brought to over-up by a hover.
    if (player.stage.trackedButton != button) track(layer, button, false);
    track(layer, button, true);
    // Actions are run and the down state drawn before the release, so the press and the release
    // each show their own transition.
    movie::runActions(player);
    movie::renderPlayer(player);
    track(layer, button, false);
    movie::runActions(player);
    movie::renderPlayer(player);
    // The press may have removed or moved the button: the focus moves on
    // when no target has the former rectangle any more.
    int32_t count = collectTabOrder(layer);
    for (int32_t i = 0; i < count; i++) {
        // Compares the raw bytes of the rectangles. Once any target has the former rectangle the
        // focus is not moved. It is refreshed only when that target is the button itself.
        if (std::memcmp(&layer.focusables[i].rectangle, &former, sizeof former) == 0) {
            if (layer.focusables[i].object == button) {
                layer.focus = {button, former};
                showFocusRectangle(layer, &former);
            }
            return;
        }
    }
    // An empty former rectangle has key INT32_MAX, so no key is greater and the first target is
    // taken.
    DisplayObject* next = nextInTabOrder(layer, count, tabKeyOf(former), true);
    if (next != nullptr) setFocus(layer, next);
}

} // namespace

bool visibleWithAncestors(const DisplayObject* object) {
    // The object without a parent (the stage's top) is never tested, so only its descendants'
    // visibility counts. A null object counts as visible.
    for (const DisplayObject* at = object; at != nullptr && at->parent != nullptr; at = at->parent) {
        if (!at->visible) return false;
    }
    return true;
}

// The list holds every button and every editable text field, whether visible or not, without
// rectangles. An allocation failure is ignored: the targets collected before it are kept.
int32_t collectFocusables(InputLayer& layer) {
    layer.focusableCount = 0;
    (void)collectUnder(layer, &layer.player->stage.top);
    return layer.focusableCount;
}

int32_t collectTabOrder(InputLayer& layer) {
    int32_t count = collectFocusables(layer);
    // Compacts the list in place, keeping only visible targets and giving each its stage rectangle
    // and tab key.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        Focusable entry = layer.focusables[i];
        if (!visibleWithAncestors(entry.object)) continue;
        entry.rectangle = screenRectangle(entry.object);
        entry.tabKey = tabKeyOf(entry.rectangle);
        layer.focusables[kept++] = entry;
    }
    layer.focusableCount = kept;
    // A stable exchange sort: targets with equal keys keep tree order.
    for (int32_t pass = 0; pass + 1 < kept; pass++) {
        for (int32_t i = 0; i + 1 < kept - pass; i++) {
            if (layer.focusables[i].tabKey > layer.focusables[i + 1].tabKey) {
                Focusable swap = layer.focusables[i];
                layer.focusables[i] = layer.focusables[i + 1];
                layer.focusables[i + 1] = swap;
            }
        }
    }
    return kept;
}

void clearFocusRectangle(InputLayer& layer) {
    // Called by hitTest when the pen changes a button. The drawn rectangle is hidden only if one
    // is showing. Only a button focus is dropped; a text-field focus stays.
    if (!rectangleIsEmpty(layer.renderer->focusRectangle)) showFocusRectangle(layer, nullptr);
    if (isButton(layer.focus.object)) layer.focus = {nullptr, rectangleEmpty()};
}

// Called when an object leaves the display tree, so neither focus nor savedFocus keeps a pointer
// to it.
void forgetFocusOf(InputLayer& layer, const DisplayObject* object) {
    if (layer.focus.object == object) {
        layer.focus = {nullptr, rectangleEmpty()};
        showFocusRectangle(layer, nullptr);
    }
    if (layer.savedFocus.object == object) layer.savedFocus = {nullptr, rectangleEmpty()};
}

void setFocus(InputLayer& layer, DisplayObject* object) {
    MoviePlayer& player = *layer.player;
    // A different text field loses its focus through the hook before anything else. This happens
    // even when the object turns out to be neither a button nor a text field.
    if (player.input.focusedField != nullptr && player.input.focusedField != object && player.textFields.setFocus != nullptr) {
        player.textFields.setFocus(&player, nullptr);
    }
    // Stops hookRepeatHitTest from replaying the last pen point over the keyboard focus.
    layer.lastHitState = -1;
    if (object == nullptr) {
        layer.focus = {nullptr, rectangleEmpty()};
        showFocusRectangle(layer, nullptr);
        return;
    }
    Rectangle rectangle = screenRectangle(object);
    if (isTextField(object)) {
        if (player.textFields.setFocus != nullptr) player.textFields.setFocus(&player, object);
        // penOverText also stops the repeat hit test. A text field's focus is shown by the field
        // itself, not by a rectangle.
        layer.penOverText = true;
        layer.focus = {object, rectangle};
        showFocusRectangle(layer, nullptr);
        return;
    }
    // Any other kind of object leaves layer.focus as it was.
    if (!isButton(object)) return;
    // Hovering the button shows its over state. A different tracked button goes idle first inside
    // track.
    if (player.stage.trackedButton != object) track(layer, object, false);
    layer.focus = {object, rectangle};
    showFocusRectangle(layer, rectangleIsEmpty(rectangle) ? nullptr : &rectangle);
}

bool navigateFocus(InputLayer& layer, int32_t code) {
    MoviePlayer& player = *layer.player;
    if (code == movie::kKeyTab) {
        // A focus dropped by a pen hit is restored from savedFocus, so tab continues from the last
        // keyboard target.
        if (layer.focus.object == nullptr) layer.focus = layer.savedFocus;
        layer.savedFocus = layer.focus;
        int32_t count = collectTabOrder(layer);
        if (count == 0) {
            setFocus(layer, nullptr);
            return false;
        }
        // A focused text field takes precedence. Its rectangle is computed afresh because
        // layer.focus may not hold it.
        DisplayObject* current = player.input.focusedField != nullptr ? player.input.focusedField : layer.focus.object;
        Rectangle currentRectangle = current == player.input.focusedField && current != nullptr ? screenRectangle(current) : layer.focus.rectangle;
        bool hasCurrent = current != nullptr && !rectangleIsEmpty(currentRectangle);
        setFocus(layer, nextInTabOrder(layer, count, tabKeyOf(currentRectangle), hasCurrent));
        // True when something took the focus, in which case keyDown runs actions and renders.
        return layer.focus.object != nullptr;
    }
    bool directional = code == movie::kKeyUp || code == movie::kKeyDown || code == movie::kKeyLeft || code == movie::kKeyRight;
    bool select = code == movie::kKeyEnter || code == movie::kKeySpace;
    if (!directional && !select) return false;
    // Arrows and select do nothing while a text field has the input focus, so those keys reach the
    // field's key hook in keyDown. They also do nothing without a focus that has a rectangle.
    if (layer.focus.object == nullptr || player.input.focusedField != nullptr || rectangleIsEmpty(layer.focus.rectangle)) return false;
    layer.savedFocus = layer.focus;
    if (directional) {
        int32_t count = collectTabOrder(layer);
        moveInDirection(layer, code, count);
    } else if (isButton(layer.focus.object)) {
        pressFocusedButton(layer, layer.focus.object);
    }
    return layer.focus.object != nullptr;
}

} // namespace vok::input
