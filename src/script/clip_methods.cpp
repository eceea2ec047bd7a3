// The native methods of the movie clip prototype: timeline control, hit
// tests, bounds, drags, duplicates, attached symbols, removal, the loading
// counters and the names that have no native behaviour.
//
// Every method works on the clip it is called on (the this-value); called on
// anything else, or on a clip whose display object is gone, it does nothing.
// Arguments stay owned by the caller; a method stores a result (returns 1)
// only where it has one, so the call pushes undefined otherwise.
#include <cstring>

#include "movie/dictionary.h"
#include "movie/display_list.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "script/clip_layer.h"
#include "script/movie_binding.h"
#include "util/fixed_math.h"
#include "util/memory.h"

namespace vok::script {

namespace {

using movie::DisplayObject;

// Gives the this-value's object only when it is a clip reference to a clip that still exists and
// has a timeline; for anything else it gives null, and every method below then returns 0 so the
// call yields undefined.
ScriptObject* thisClip(const ActionValue* thisValue) {
    if (thisValue == nullptr || thisValue->kind != kClipReference || !clipExists(thisValue->object)) return nullptr;
    movie::Timeline* timeline = timelineOf(thisValue->object);
    return timeline != nullptr ? thisValue->object : nullptr;
}

// The display object behind a clip's timeline; null when the clip has no timeline or its display
// object is gone.
DisplayObject* displayOf(ScriptObject* clip) {
    movie::Timeline* timeline = timelineOf(clip);
    return timeline != nullptr ? timeline->display : nullptr;
}

// Only integer and fixed kinds count; none and NaN do not.
bool isNumeric(Number n) { return n.kind == kNumberInteger || n.kind == kNumberFixed; }

// A number as an integer, a fixed value rounded to the nearest.
int32_t roundedNumber(Number n) { return n.kind == kNumberFixed ? roundFixed(n.payload) : n.payload; }

// Pixels to twips; a fixed value rounded after the multiplication.
int32_t pixelsToTwips(Number n) {
    // The multiplication by 20 is done unsigned, so a huge value wraps instead of overflowing a
    // signed int. For example, 1.5 pixels (fixed 98304) times 20 is 1966080, which is fixed 30.0
    // and rounds to 30 twips; the integer 3 gives 60 twips; none and NaN give 0.
    if (n.kind == kNumberFixed) return roundFixed(static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u));
    if (n.kind == kNumberInteger) return static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u);
    return 0;
}

// A clip given as a reference, or as a path resolved from the root.
ScriptObject* clipArgument(ActionContext& context, const ActionValue& value) {
    // A reference to a clip that no longer exists gives null rather than being read as a path; a
    // null string reads as "".
    if (value.kind == kClipReference) return clipExists(value.object) ? value.object : nullptr;
    const char* path = value.kind == kString ? (value.string != nullptr ? value.string : "")
                       : value.kind == kStringWrapper ? value.object->inner.string
                                                      : nullptr;
    // Any kind other than a clip reference or text gives null, and so does a path when no root
    // clip is set.
    if (path == nullptr || context.rootClip == nullptr) return nullptr;
    return resolveClipPath(context, context.rootClip, path);
}

// The method returns 0, so the call pushes undefined.
int methodPlay(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip != nullptr && context->host.play != nullptr) context->host.play(context, clip);
    return 0;
}

int methodStop(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip != nullptr && context->host.stop != nullptr) context->host.stop(context, clip);
    return 0;
}

// gotoAndPlay / gotoAndStop: a number n >= 0 goes to frame n - 1; a text
// without a numeric meaning is a frame label (gotoAndStop takes any
// non-numeric value as a label).
void gotoFrameArgument(ActionContext* context, ScriptObject* clip, const ActionValue& frame, bool play) {
    // A target of -2 means no frame. -1 is a real target: gotoAndPlay(0) rounds to 0 and becomes
    // -1, gotoAndPlay(3) becomes frame index 2, and a negative number leaves -2.
    if (context->host.gotoFrame == nullptr) return;
    Number n = toNumber(*context, frame);
    int32_t target = -2;
    if (isNumeric(n)) {
        if (roundedNumber(n) >= 0) target = roundedNumber(n) - 1;
    } else if (!play || frame.kind == kString || frame.kind == kStringWrapper) {
        char* label = toStringValue(*context, frame);
        if (label != nullptr && context->host.findLabel != nullptr) {
            int32_t found = context->host.findLabel(context, clip, label);
            if (found >= 0) target = found;
        }
        // The converted label is owned here and freed whether or not the lookup ran.
        vokFree(label);
    }
    // When nothing was found, the method neither moves nor plays nor stops the clip.
    if (target < -1) return;
    context->host.gotoFrame(context, clip, target);
    // The frame is set first, then the clip is played or stopped.
    if (play && context->host.play != nullptr) context->host.play(context, clip);
    if (!play && context->host.stop != nullptr) context->host.stop(context, clip);
}

int methodGotoAndPlay(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip != nullptr && count >= 1) gotoFrameArgument(context, clip, arguments[0], true);
    return 0;
}

int methodGotoAndStop(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip != nullptr && count >= 1) gotoFrameArgument(context, clip, arguments[0], false);
    return 0;
}

// nextFrame and prevFrame both add their step to the host's current frame, and both stop the clip
// afterwards.
void stepFrame(ActionContext* context, ActionValue* thisValue, int32_t step) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip == nullptr || context->host.gotoFrame == nullptr || context->host.currentFrame == nullptr) return;
    context->host.gotoFrame(context, clip, context->host.currentFrame(context, clip) + step);
    if (context->host.stop != nullptr) context->host.stop(context, clip);
}

int methodNextFrame(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    stepFrame(context, thisValue, 1);
    return 0;
}

int methodPrevFrame(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    stepFrame(context, thisValue, -1);
    return 0;
}

// Whether the point lies on a drawn part of the object or its visible
// descendants: in the filled area of a shape (through the renderer's shape
// test; by its bounds when no renderer is attached), in the bounds of a
// text, bitmap or other part without an outline.
bool pointOnParts(const DisplayObject* display, const Matrix& toRoot, Point point) {
    const movie::Character* character = display->character;
    if (character != nullptr && character->kind != movie::kKindSprite && character->kind != movie::kKindDisplayRoot &&
        character->kind != movie::kKindLoadedMovie && !rectangleIsEmpty(character->bounds) &&
        rectangleContains(transformRectangle(toRoot, character->bounds), point)) {
        // The renderer's exact test is used only for shape or morph shape characters with data,
        // when a renderer test is attached; every other part counts as hit anywhere in its bounds.
        bool outlined = (character->kind == movie::kKindShape || character->kind == movie::kKindMorphShape) &&
                        character->data != nullptr && display->player != nullptr &&
                        display->player->render.shapeContainsPoint != nullptr;
        if (!outlined || display->player->render.shapeContainsPoint(display->player, display, toRoot, point)) return true;
    }
    for (const DisplayObject* child = display->firstChild; child != nullptr; child = child->nextSibling) {
        // The child's matrix is applied before its parent's, so the child is tested in root space;
        // invisible children and everything under them are skipped.
        if (child->visible && pointOnParts(child, matrixConcatenate(child->matrix, toRoot), point)) return true;
    }
    return false;
}

// There are two forms: (x, y[, shapeFlag]) with the point given in pixels, and (target) with a
// clip or path. Both compare in the level root's twip space.
int methodHitTest(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip == nullptr || count < 1) return 0;
    DisplayObject* display = displayOf(clip);
    if (display == nullptr) return 0;
    Rectangle own = clipBoundsTwips(display);
    if (count >= 2) {
        Number x = toNumber(*context, arguments[0]);
        Number y = toNumber(*context, arguments[1]);
        Point point{pixelsToTwips(x), pixelsToTwips(y)};
        // The flag holds when the third argument converts to a non-zero, non-NaN number.
        bool shape = count >= 3 && toNumber(*context, arguments[2]).payload != 0 &&
                     toNumber(*context, arguments[2]).kind != kNumberNaN;
        // The bounds test comes first; the shape test can only narrow a hit that the bounds
        // already gave.
        bool hit = !rectangleIsEmpty(own) && rectangleContains(own, point);
        if (hit && shape) hit = pointOnParts(display, clipMatrixToRoot(display), point);
        *result = makeBoolean(hit);
        return 1;
    }
    // A single argument of any other kind gives undefined rather than false.
    if (arguments[0].kind != kClipReference && arguments[0].kind != kString && arguments[0].kind != kStringWrapper) return 0;
    ScriptObject* other = clipArgument(*context, arguments[0]);
    DisplayObject* otherDisplay = displayOf(other);
    // A target that cannot be resolved, or that draws nothing, has empty bounds, so the result is
    // false.
    Rectangle theirs = otherDisplay != nullptr ? clipBoundsTwips(otherDisplay) : rectangleEmpty();
    bool hit = false;
    if (!rectangleIsEmpty(own) && !rectangleIsEmpty(theirs)) {
        // Overlapping or touching: on both axes the centres are at most the
        // sum of the half sizes apart (compared doubled, in 64 bits).
        int64_t dx = (static_cast<int64_t>(own.xMin) + own.xMax) - (static_cast<int64_t>(theirs.xMin) + theirs.xMax);
        int64_t dy = (static_cast<int64_t>(own.yMin) + own.yMax) - (static_cast<int64_t>(theirs.yMin) + theirs.yMax);
        int64_t w = (static_cast<int64_t>(own.xMax) - own.xMin) + (static_cast<int64_t>(theirs.xMax) - theirs.xMin);
        int64_t h = (static_cast<int64_t>(own.yMax) - own.yMin) + (static_cast<int64_t>(theirs.yMax) - theirs.yMin);
        // Edges that only touch count as a hit. For example, own x 0..100 and theirs 100..200 give
        // |dx| = |100 − 300| = 200 and w = 200.
        hit = (dx < 0 ? -dx : dx) <= w && (dy < 0 ? -dy : dy) <= h;
    }
    *result = makeBoolean(hit);
    return 1;
}

// Integer division truncates toward zero: 30 twips gives 1 pixel and -30 gives -1.
int32_t twipsToWholePixels(int64_t twips) { return static_cast<int32_t>(twips / 20); }

int methodGetBounds(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip == nullptr) return 0;
    DisplayObject* display = displayOf(clip);
    // With an argument, the coordinate space comes from the clip or path it names; an argument
    // that cannot be resolved makes the result undefined.
    ScriptObject* target = count >= 1 ? clipArgument(*context, arguments[0]) : clip;
    DisplayObject* targetDisplay = displayOf(target);
    if (display == nullptr || targetDisplay == nullptr) return 0;
    Rectangle bounds = clipBoundsTwips(display);
    // A clip that draws nothing has no bounds object; the result is undefined.
    if (rectangleIsEmpty(bounds)) return 0;
    // A level's root sits at the origin; any other target's corner is the
    // top left of its bounds.
    int32_t cornerX = 0;
    int32_t cornerY = 0;
    // For a level root the bounds stay relative to the origin. For any other target they are
    // shifted by its bounds' top left corner, so 200 twips against a corner at 100 gives 100
    // twips, which is 5 pixels.
    if (targetDisplay->timeline == nullptr || !targetDisplay->timeline->isLevelRoot) {
        Rectangle targetBounds = clipBoundsTwips(targetDisplay);
        if (rectangleIsEmpty(targetBounds)) return 0;
        cornerX = targetBounds.xMin;
        cornerY = targetBounds.yMin;
    }
    ScriptObject* object = createPlainObject(*context);
    if (object == nullptr) return 0;
    const struct {
        const char* name;
        int64_t twips;
    } fields[] = {{"xMin", static_cast<int64_t>(bounds.xMin) - cornerX},
                  {"xMax", static_cast<int64_t>(bounds.xMax) - cornerX},
                  {"yMin", static_cast<int64_t>(bounds.yMin) - cornerY},
                  {"yMax", static_cast<int64_t>(bounds.yMax) - cornerY}};
    // The reference taken here is the one the result keeps on success; if any field cannot be
    // stored, it is dropped and the result is undefined.
    retainObject(object);
    for (const auto& field : fields) {
        if (!setProperty(*context, object, field.name, makeInteger(twipsToWholePixels(field.twips)))) {
            releaseObject(*context, object);
            return 0;
        }
    }
    *result = makeObjectValue(kObject, object);
    return 1;
}

int methodStartDrag(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip == nullptr || context->host.startDrag == nullptr) return 0;
    int32_t lock = 0;
    int32_t constrained = 0;
    Rectangle bounds{0, 0, 0, 0};
    // The lock flag is read only with exactly one argument or with five or more; with two to four
    // arguments the drag is neither locked nor constrained.
    if (count == 1 || count >= 5) lock = toNumber(*context, arguments[0]).payload != 0 ? 1 : 0;
    // The constraint rectangle is given as left, top, right, bottom in pixels and is handed to the
    // host in twips.
    if (count >= 5) {
        constrained = 1;
        bounds.xMin = pixelsToTwips(toNumber(*context, arguments[1]));
        bounds.yMin = pixelsToTwips(toNumber(*context, arguments[2]));
        bounds.xMax = pixelsToTwips(toNumber(*context, arguments[3]));
        bounds.yMax = pixelsToTwips(toNumber(*context, arguments[4]));
    }
    context->host.startDrag(context, clip, lock, constrained, &bounds);
    return 0;
}

int methodStopDrag(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    auto* player = static_cast<movie::MoviePlayer*>(context->host.user);
    if (clip == nullptr || player == nullptr || context->host.endDrag == nullptr) return 0;
    // The drag ends only when this clip is the one being dragged; stopDrag on any other clip does
    // nothing.
    if (player->input.drag.clip == displayOf(clip)) context->host.endDrag(context);
    return 0;
}

int methodDuplicateMovieClip(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments,
                             ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    // The arguments are (new name, depth), and a depth that is not numeric ignores the call.
    if (clip == nullptr || count < 2 || context->host.cloneSprite == nullptr) return 0;
    Number depth = toNumber(*context, arguments[1]);
    if (!isNumeric(depth)) return 0;
    char* name = toStringValue(*context, arguments[0]);
    if (name == nullptr) return 0;
    // The rounded depth is combined with the dynamic depth flag. The name is freed right after the
    // call, so the host must not keep the pointer.
    context->host.cloneSprite(context, clip, name, roundedNumber(depth) | movie::kDynamicDepth);
    vokFree(name);
    return 0;
}

// Copies the init object's own properties (but its __proto__) onto the new
// clip: through the property setter for clip properties, else as variables.
void copyInitObject(ActionContext* context, ScriptObject* clip, ScriptObject* init) {
    // The loop stops as soon as the clip no longer exists, so it never writes to a removed clip.
    for (size_t i = 0; i < init->properties.nodes.size() && clipExists(clip); i++) {
        PropertyNode* node = init->properties.nodes[i];
        // The init object's __proto__ link is not copied.
        if (node->value.kind == kPrototypeLink) continue;
        // An own variable of the same name takes precedence: the value is written as a variable
        // and never through the property setter.
        if (lookupOwnVariable(clip, node->name) == nullptr) {
            PropertyNode* slot = lookupChain(clip, node->name);
            if (slot != nullptr && slot->value.kind == kPropertySlot) {
                ActionValue copy;
                // clipPropertySet releases the value it is given, so it gets a copy and the init
                // object keeps its own value.
                copyValue(*context, node->value, &copy);
                clipPropertySet(context, clip, slot->value.number, &copy);
                continue;
            }
        }
        // A failed store ends the copy, leaving any later properties unset.
        if (!setProperty(*context, clip, node->name, node->value)) return;
    }
}

int methodAttachMovie(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    auto* player = static_cast<movie::MoviePlayer*>(context->host.user);
    DisplayObject* parent = displayOf(clip);
    // The arguments are (symbol, name, depth[, init object]); the symbol is looked up among the
    // exports of level 0.
    if (clip == nullptr || count < 3 || player == nullptr || parent == nullptr) return 0;
    Number depth = toNumber(*context, arguments[2]);
    if (!isNumeric(depth)) return 0;
    char* symbol = toStringValue(*context, arguments[0]);
    char* name = toStringValue(*context, arguments[1]);
    int32_t id = symbol != nullptr ? movie::findExport(player->level0, symbol) : -1;
    movie::Character* character = id >= 0 ? movie::lookupCharacter(player->level0, static_cast<uint16_t>(id)) : nullptr;
    DisplayObject* placed = nullptr;
    if (character != nullptr && name != nullptr) {
        movie::PlaceRecord record{};
        record.flags = movie::kPlaceCharacter | movie::kPlaceName;
        record.character = character;
        record.matrix = kIdentityMatrix;
        // The depth keeps its low 16 bits, combined with 0x6000: a depth of 5 gives 0x6005, and -1
        // gives 0xFFFF.
        record.depth = static_cast<uint16_t>((roundedNumber(depth) & 0xFFFF) | 0x6000);
        record.name = name;
        placed = movie::placeObject(parent, record);
    }
    vokFree(symbol);
    vokFree(name);
    // The init object must be a reference kind other than a clip reference; otherwise the new clip
    // is placed but nothing is copied onto it.
    if (placed == nullptr || count < 4 || !isReferenceKind(arguments[3].kind) || arguments[3].kind == kClipReference) {
        return 0;
    }
    if (placed->timeline != nullptr && placed->timeline->scriptObject != nullptr) {
        copyInitObject(context, static_cast<ScriptObject*>(placed->timeline->scriptObject), arguments[3].object);
    }
    return 0;
}

int methodRemoveMovieClip(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    ScriptObject* clip = thisClip(thisValue);
    if (clip != nullptr && context->host.removeSprite != nullptr) context->host.removeSprite(context, clip);
    return 0;
}

// Both loading counters report a fixed 100 for any existing clip.
int methodBytes(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    if (thisClip(thisValue) == nullptr) return 0;
    *result = makeInteger(100);
    return 1;
}

// Calling any of these names does nothing and yields undefined.
int methodWithoutBehaviour(ActionContext*, ActionValue*, int, ActionValue*, ActionValue*) { return 0; }

const struct {
    const char* name;
    NativeFunction native;
} kClipMethods[] = {
    {"play", methodPlay},
    {"stop", methodStop},
    {"gotoAndPlay", methodGotoAndPlay},
    {"gotoAndStop", methodGotoAndStop},
    {"nextFrame", methodNextFrame},
    {"prevFrame", methodPrevFrame},
    {"hitTest", methodHitTest},
    {"getBounds", methodGetBounds},
    {"startDrag", methodStartDrag},
    {"stopDrag", methodStopDrag},
    {"duplicateMovieClip", methodDuplicateMovieClip},
    {"attachMovie", methodAttachMovie},
    {"removeMovieClip", methodRemoveMovieClip},
    {"getBytesTotal", methodBytes},
    {"getBytesLoaded", methodBytes},
    {"getURL", methodWithoutBehaviour},
    {"loadMovie", methodWithoutBehaviour},
    {"swapDepths", methodWithoutBehaviour},
    {"uploadMovie", methodWithoutBehaviour},
    {"globalToLocal", methodWithoutBehaviour},
    {"localToGlobal", methodWithoutBehaviour},
    {"loadVariables", methodWithoutBehaviour},
};

} // namespace

// Each entry gets its own native function object. The reference taken before the store is dropped
// after it, whatever the outcome. A failure returns false at once, and the methods already stored
// stay on the prototype.
bool installClipMethods(ActionContext& context, ScriptObject* clipPrototype) {
    for (const auto& method : kClipMethods) {
        ScriptObject* function = createNativeFunction(context, method.native);
        if (function == nullptr) return false;
        ActionValue value = makeObjectValue(kNativeFunction, function);
        retainObject(function);
        bool stored = setProperty(context, clipPrototype, method.name, value);
        releaseObject(context, function);
        if (!stored) return false;
    }
    return true;
}

} // namespace vok::script
