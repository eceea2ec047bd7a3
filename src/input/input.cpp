// The pen and key paths, the button state machine and clip dragging (see
// input.h). Focus navigation lives in focus.cpp.
#include "input/input.h"

#include <cstring>

#include "input/input_internal.h"
#include "movie/button_records.h"
#include "movie/dictionary.h"
#include "movie/tag_codes.h"
#include "util/memory.h"

namespace vok::input {

using movie::Character;
using movie::DisplayObject;
using movie::MoviePlayer;

namespace {

// The context is set by inputInit and cleared by inputRelease; while unset this returns null and
// the hooks do nothing.
InputLayer* layerOf(MoviePlayer* player) { return static_cast<InputLayer*>(player->inputContext); }

// Queues every node of a clip-event list for its timeline and runs them.
void runClipEvents(MoviePlayer& player, movie::ClipEventList list) {
    // Actions run only when at least one node was queued. Nodes whose target has no display object
    // are skipped.
    bool queued = false;
    for (const movie::ClipEventNode* node = player.clipEvents[list]; node != nullptr; node = node->next) {
        if (node->target == nullptr || node->target->display == nullptr) continue;
        movie::enqueueActions(player.actions, node->actions, node->target->display, node->length);
        queued = true;
    }
    if (queued) movie::runActions(player);
}

// Common start of a pen event: the position is kept whatever happens; a
// movie that is not ready takes nothing more.
bool penStart(InputLayer& layer, int32_t x, int32_t y, movie::ClipEventList list) {
    MoviePlayer& player = *layer.player;
    player.input.penX = x;
    player.input.penY = y;
    // The pen position is stored even before the movie is ready, and the clip events run only
    // after it.
    if (!player.movieReady) return false;
    runClipEvents(player, list);
    return true;
}

// Pixel coordinates against the frame buffer. Only a point inside the buffer can be replayed by
// the repeat hit test.
bool insideBuffer(const InputLayer& layer, int32_t x, int32_t y) {
    const render::FrameBuffer& buffer = layer.renderer->buffer;
    return x >= 0 && y >= 0 && x < buffer.width && y < buffer.height;
}

// False when the text-field hook is missing.
bool selectionDragging(MoviePlayer& player) {
    return player.textFields.selectionDragging != nullptr && player.textFields.selectionDragging(&player);
}

// Plays the sound of a transition slot through the sound hooks, or a device
// tune for sounds of format 15.
void playButtonSound(MoviePlayer& player, const Character& button, int32_t code) {
    static constexpr int8_t kSlotOfCode[] = {1, 0, 2, 3, -1, -1, 0, 1, 0};
    // Codes outside the table, or mapped to -1, play no sound.
    if (code < 0 || code > kOverDownToIdle || kSlotOfCode[code] < 0) return;
    // Nothing plays when the player's no-sounds flag is set or the button has no movie to look the
    // sound up in.
    if ((player.flags & movie::kPlayerFlagNoSounds) != 0 || button.movie == nullptr) return;
    uint16_t soundId = 0;
    StreamReader soundInfo;
    if (!movie::buttonSoundSlot(button, kSlotOfCode[code], &soundId, &soundInfo)) return;
    Character* sound = movie::lookupCharacter(*button.movie, soundId);
    if (sound == nullptr || sound->kind != movie::kKindSound) return;
    if ((sound->soundFormat & 0xF0) == 0xF0) {
        movie::startTune(player, sound->data, sound->dataLength, false, soundId);
    } else if (player.sound.startSound != nullptr) {
        player.sound.startSound(&player, sound, soundInfo);
    }
}

// Queues the button's action lists whose condition word has the
// transition's bit, for the timeline that placed the button, and plays its
// sound.
void fireTransition(MoviePlayer& player, DisplayObject* button, int32_t code) {
    const Character* character = button->character;
    if (character == nullptr) return;
    DisplayObject* clip = button->owner != nullptr ? button->owner->display : nullptr;
    if (clip != nullptr) {
        movie::ButtonActionCursor cursor;
        movie::buttonActionsBegin(*character, cursor);
        movie::ButtonAction action;
        while (movie::nextButtonAction(cursor, action)) {
            // Transition code n tests bit n of the condition word; for example, code 3 tests the
            // bit with value 8. The lists are only queued here, and callers run them. A button
            // with no owning timeline only plays its sound.
            if ((action.conditions & (1u << code)) != 0) movie::enqueueActions(player.actions, action.actions, clip, action.length);
        }
    }
    playButtonSound(player, *character, code);
}

uint8_t visualStateOf(uint8_t trackingState) {
    // Over-up and out-down both show the over state, over-down shows the down state, and idle or
    // any other state shows up.
    switch (trackingState) {
    case movie::kTrackOverUp:
    case movie::kTrackOutDown: return movie::kButtonOver;
    case movie::kTrackOverDown: return movie::kButtonDown;
    default: return movie::kButtonUp;
    }
}

uint8_t stateAfter(int32_t code) {
    // Each transition is mapped to the tracking state it ends in. The transitions not listed end
    // in idle.
    switch (code) {
    case kIdleToOverUp:
    case kOverDownToOverUp: return movie::kTrackOverUp;
    case kOverUpToOverDown:
    case kOutDownToOverDown:
    case kIdleToOverDown: return movie::kTrackOverDown;
    case kOverDownToOutDown: return movie::kTrackOutDown;
    default: return movie::kTrackIdle;
    }
}

bool tracksAsMenu(const DisplayObject* button) { return button->character != nullptr && button->character->trackAsMenu != 0; }

bool isButton(const DisplayObject* object) {
    return object != nullptr && object->character != nullptr && object->character->kind == movie::kKindButton;
}

// Moves the tracked button on by one transition; `hit` is the button under
// the pen, tracked next when the transition leaves the old one idle.
bool applyTransition(InputLayer& layer, DisplayObject* button, int32_t code, DisplayObject* hit, bool pressed) {
    MoviePlayer& player = *layer.player;
    movie::Stage& stage = player.stage;
    uint8_t next = stateAfter(code);
    // The visual state changes before the transition's actions are queued.
    setButtonVisualState(button, visualStateOf(next));
    fireTransition(player, button, code);
    if (next != movie::kTrackIdle) {
        // The tracked button's parent, character, depth and ratio are kept alongside the pointer.
        stage.trackingState = next;
        stage.trackedButton = button;
        stage.trackedParent = button->parent;
        stage.trackedCharacter = button->character;
        stage.trackedDepth = button->depth;
        stage.trackedRatio = button->ratio;
        return true;
    }
    // trackedDepth and trackedRatio keep their last values.
    stage.trackingState = movie::kTrackIdle;
    stage.trackedButton = nullptr;
    stage.trackedParent = nullptr;
    stage.trackedCharacter = nullptr;
    // This lets the pen pass from one button to another in one step. For example, with A in
    // over-up and the pen hovering onto B, A goes to idle, then B goes from idle to over-up. A
    // menu button released from over-down hands a held pen to another menu button the same way.
    if (hit != nullptr && hit != button) track(layer, hit, pressed);
    return true;
}

// The common pen step: what is under the point, text fields first, then
// the button state machine.
void hitTest(InputLayer& layer, int32_t x, int32_t y, bool pressed, bool runAndRender) {
    MoviePlayer& player = *layer.player;
    // The topmost object under the pixel, with nothing excluded.
    DisplayObject* hit = render::rendererObjectAt(*layer.renderer, x, y, nullptr);
    DisplayObject* button = nullptr;
    if (hit != nullptr && hit->character != nullptr && hit->character->kind == movie::kKindEditText) {
        // A press on a text field focuses it and starts a selection, unless a selection drag is
        // already running. The button stays null, so the tracked button is left.
        if (pressed && !selectionDragging(player)) {
            if (player.textFields.setFocus != nullptr) player.textFields.setFocus(&player, hit);
            if (player.textFields.penSelect != nullptr) player.textFields.penSelect(&player, hit, x, y, true);
        }
        layer.penOverText = true;
    } else {
        layer.penOverText = false;
        // A press anywhere off a text field takes the focus from the focused field.
        if (pressed && player.input.focusedField != nullptr && player.textFields.setFocus != nullptr && !selectionDragging(player)) {
            player.textFields.setFocus(&player, nullptr);
        }
        if (isButton(hit)) button = hit;
    }
    // track returns true only when a transition happened; the pen then takes over from the
    // keyboard focus. The repeat hook passes false, so nothing is run or drawn here.
    if (track(layer, button, pressed)) {
        clearFocusRectangle(layer);
        if (runAndRender) {
            movie::runActions(player);
            movie::renderPlayer(player);
        }
    }
    if (insideBuffer(layer, x, y)) {
        layer.lastHitX = x;
        layer.lastHitY = y;
        // The stored point lets hookRepeatHitTest replay this step, and -1 turns the replay off.
        layer.lastHitState = pressed ? 1 : 0;
    } else {
        layer.lastHitState = -1;
    }
}

// A movie clip follows the pen: its new origin in its parent's twips, held
// inside the constraint rectangle; then the drop target under the pen.
void dragClip(InputLayer& layer, int32_t x, int32_t y) {
    MoviePlayer& player = *layer.player;
    movie::DragRecord& drag = player.input.drag;
    DisplayObject* clip = drag.clip;
    render::Renderer& renderer = *layer.renderer;
    // A pixel is 20 stage twips from the frame's corner; stage twips map
    // into the parent through the inverse of the ancestors' matrices.
    const Rectangle& frame = player.level0.frameRectangle;
    // A clip without a parent maps through the identity matrix.
    Matrix fromStage = matrixInvert(clip->parent != nullptr ? render::objectToStage(clip->parent) : kIdentityMatrix);
    Point position;
    // With the centre locked, the clip's origin goes to the pen's stage point. For example, with
    // frame xMin 0 and pen x 10, that point is x 200 twips before mapping into the parent.
    if (drag.lockCentre) {
        position = transformPoint(fromStage, {frame.xMin + x * 20, frame.yMin + y * 20});
    } else {
        // Otherwise the pen's movement since the last step moves the origin. The delta is a
        // vector, so no translation applies: 3 pixels right is 60 stage twips, mapped through the
        // inverse.
        Point moved = transformVector(fromStage, {(x - drag.lastPenX) * 20, (y - drag.lastPenY) * 20});
        position = {clip->matrix.tx + moved.x, clip->matrix.ty + moved.y};
    }
    // The position is clamped on each axis separately, in the parent's twips.
    if (drag.constrained) {
        const Rectangle& b = drag.bounds;
        if (position.x < b.xMin) position.x = b.xMin;
        if (position.x > b.xMax) position.x = b.xMax;
        if (position.y < b.yMin) position.y = b.yMin;
        if (position.y > b.yMax) position.y = b.yMax;
    }
    clip->matrix.tx = position.x;
    clip->matrix.ty = position.y;
    clip->scriptControlled = 1;
    movie::markChanged(clip);
    // This is the base for the next relative step.
    drag.lastPenX = x;
    drag.lastPenY = y;

    // The drop target is rebuilt on every move from the timeline owning the object under the pen.
    // The dragged clip itself is excluded from that lookup.
    vokFree(drag.dropTarget);
    drag.dropTarget = nullptr;
    DisplayObject* under = render::rendererObjectAt(renderer, x, y, clip);
    const DisplayObject* holder = under != nullptr && under->owner != nullptr ? under->owner->display : nullptr;
    if (holder != nullptr) {
        char path[512];
        int32_t length = movie::slashTargetPath(holder, path, sizeof path);
        // A negative length leaves no drop target. The copy takes length + 1 bytes from the path.
        // An allocation failure is reported and leaves the drop target null.
        if (length >= 0) {
            drag.dropTarget = static_cast<char*>(vokMalloc(static_cast<size_t>(length) + 1));
            if (drag.dropTarget == nullptr) reportAllocationFailure(kAllocSmall);
            else std::memcpy(drag.dropTarget, path, static_cast<size_t>(length) + 1);
        }
    }
}

// Hooks.
void hookButtonPlaced(MoviePlayer* player, DisplayObject* object) {
    // A button the rebuild found again shows its tracking state; any other
    // starts up.
    uint8_t state = movie::kButtonUp;
    if (player->stage.trackedButton == object) state = visualStateOf(player->stage.trackingState);
    // With the old state 0, no record is removed, and every record of the new state is placed even
    // if buttonState already held that state.
    object->buttonState = 0;
    setButtonVisualState(object, state);
}

void hookRepeatHitTest(MoviePlayer* player) {
    InputLayer* layer = layerOf(player);
    // Nothing is replayed while the pen is over text, while a selection is being dragged, or when
    // no point is stored.
    if (layer == nullptr || layer->penOverText || selectionDragging(*player) || layer->lastHitState < 0) return;
    hitTest(*layer, layer->lastHitX, layer->lastHitY, layer->lastHitState == 1, false);
}

void hookObjectRemoved(MoviePlayer* player, DisplayObject* object) {
    // Focus, dragging and the renderer all drop the object, so none of them keeps a pointer to it.
    InputLayer* layer = layerOf(player);
    if (layer != nullptr) {
        forgetFocusOf(*layer, object);
        if (player->input.drag.clip == object) player->input.drag.clip = nullptr;
        render::rendererObjectRemoved(*layer->renderer, object);
    }
}

} // namespace

// States are bit masks tested against each record's states. Records shown in the old state but not
// the new one are removed, and records shown in the new state but not the old one are placed.
// Records shown in both stay, so going from over to down keeps a record marked over and down in
// place. Each record sits at the button's depth plus its own.
void setButtonVisualState(DisplayObject* button, uint8_t state) {
    uint8_t old = button->buttonState;
    // Nothing changes when the state is already current or the button has no movie to look records
    // up in.
    if (old == state || button->character == nullptr || button->character->movie == nullptr) return;
    const Character& character = *button->character;
    movie::ButtonRecordCursor cursor;
    movie::ButtonRecord record;
    movie::buttonRecordsBegin(character, cursor);
    while (movie::nextButtonRecord(cursor, record)) {
        if ((record.states & old) != 0 && (record.states & state) == 0) {
            movie::removeObjectAt(button, static_cast<uint16_t>(button->depth + record.depth));
        }
    }
    // buttonState is set before the new records are placed.
    button->buttonState = state;
    movie::buttonRecordsBegin(character, cursor);
    while (movie::nextButtonRecord(cursor, record)) {
        if ((record.states & state) == 0 || (record.states & old) != 0) continue;
        Character* shown = movie::lookupCharacter(*character.movie, record.characterId);
        // A button shown in a button state would track inside a button, and
        // one shown in itself would place itself without end: neither is drawn.
        if (shown == nullptr || shown->kind == movie::kKindButton) continue;
        movie::PlaceRecord place = {};
        place.flags = movie::kPlaceCharacter | movie::kPlaceMatrix | movie::kPlaceColourTransform;
        place.character = shown;
        place.depth = static_cast<uint16_t>(button->depth + record.depth);
        place.matrix = record.matrix;
        place.colourTransform = record.colourTransform;
        (void)movie::placeObject(button, place);
    }
}

void inputInit(InputLayer& layer, MoviePlayer& player, render::Renderer& renderer) {
    // The layer is zeroed before use.
    layer = {};
    layer.player = &player;
    layer.renderer = &renderer;
    // No pen point is stored yet, so the repeat hit test does nothing.
    layer.lastHitState = -1;
    layer.focus.rectangle = rectangleEmpty();
    layer.savedFocus.rectangle = rectangleEmpty();
    player.inputContext = &layer;
    player.script.buttonPlaced = hookButtonPlaced;
    player.script.repeatHitTest = hookRepeatHitTest;
    player.render.objectRemoved = hookObjectRemoved;
    // A tracking state of 0 is replaced by idle.
    if (player.stage.trackingState == 0) player.stage.trackingState = movie::kTrackIdle;
}

void inputRelease(InputLayer& layer) {
    vokFree(layer.focusables);
    layer.focusables = nullptr;
    layer.focusableCount = layer.focusableCapacity = 0;
    // The context is cleared only if it still points at this layer. The hooks stay installed and
    // see a null layer through layerOf.
    if (layer.player != nullptr && layer.player->inputContext == &layer) layer.player->inputContext = nullptr;
}

// Returns whether a transition was applied. Without a tracked button the state counts as idle, and
// a hit that is not a button counts as no hit.
bool track(InputLayer& layer, DisplayObject* hit, bool pressed) {
    movie::Stage& stage = layer.player->stage;
    DisplayObject* tracked = stage.trackedButton;
    uint8_t state = tracked != nullptr ? stage.trackingState : uint8_t{movie::kTrackIdle};
    if (!isButton(hit)) hit = nullptr;
    bool same = hit != nullptr && hit == tracked;
    switch (state) {
    case movie::kTrackOverUp:
        // In over-up, a press on the same button goes to over-down and a hover over it changes
        // nothing. Anything else leaves it idle.
        if (same) return pressed && applyTransition(layer, tracked, kOverUpToOverDown, hit, pressed);
        return applyTransition(layer, tracked, kOverUpToIdle, hit, pressed);
    case movie::kTrackOverDown:
        // In over-down, a release over the same button goes to over-up, and a held pen over it
        // changes nothing. Leaving it goes to idle for a menu button, otherwise to out-down.
        if (same) return !pressed && applyTransition(layer, tracked, kOverDownToOverUp, hit, pressed);
        return applyTransition(layer, tracked, tracksAsMenu(tracked) ? kOverDownToIdle : kOverDownToOutDown, hit, pressed);
    case movie::kTrackOutDown:
        // In out-down, coming back over the same button goes to over-down. Elsewhere only a
        // release ends it in idle, and a held pen changes nothing.
        if (same) return applyTransition(layer, tracked, kOutDownToOverDown, hit, pressed);
        return !pressed && applyTransition(layer, tracked, kOutDownToIdle, hit, pressed);
    default:
        // From idle, a hover goes to over-up. A press goes straight to over-down only for a menu
        // button.
        if (hit == nullptr) return false;
        if (!pressed) return applyTransition(layer, hit, kIdleToOverUp, hit, pressed);
        return tracksAsMenu(hit) && applyTransition(layer, hit, kIdleToOverDown, hit, pressed);
    }
}

void penDown(InputLayer& layer, int32_t x, int32_t y) {
    // penHeld is set even when the movie is not ready, so a later move knows the pen is down.
    layer.penHeld = true;
    if (!penStart(layer, x, y, movie::kListPenDown)) return;
    hitTest(layer, x, y, true, true);
}

void penMove(InputLayer& layer, int32_t x, int32_t y) {
    if (!penStart(layer, x, y, movie::kListPenMove)) return;
    MoviePlayer& player = *layer.player;
    // A dragged clip moves before the selection check, so it follows the pen during a text
    // selection too.
    if (player.input.drag.clip != nullptr) dragClip(layer, x, y);
    if (selectionDragging(player)) {
        if (player.input.focusedField != nullptr && player.textFields.penSelect != nullptr) {
            player.textFields.penSelect(&player, player.input.focusedField, x, y, true);
        }
        movie::renderPlayer(player);
        return;
    }
    // A move with the pen held keeps a pressed button pressed; only a
    // move with the pen lifted (a mouse) is a hover.
    hitTest(layer, x, y, layer.penHeld, true);
    // A dragged clip moves even when no button changed.
    movie::renderPlayer(player);
}

void penUp(InputLayer& layer, int32_t x, int32_t y) {
    layer.penHeld = false;
    if (!penStart(layer, x, y, movie::kListPenUp)) return;
    MoviePlayer& player = *layer.player;
    if (selectionDragging(player)) {
        if (player.input.focusedField != nullptr && player.textFields.penSelect != nullptr) {
            player.textFields.penSelect(&player, player.input.focusedField, x, y, false);
        }
        movie::renderPlayer(player);
        return;
    }
    hitTest(layer, x, y, false, true);
}

int32_t keyDown(InputLayer& layer, int32_t code) {
    MoviePlayer& player = *layer.player;
    if (!player.movieReady) return 0;
    // A negative code has no key slot. lastKey still stores it as a 16-bit value.
    int slot = code >= 0 ? movie::keySlot(static_cast<uint32_t>(code)) : -1;
    if (slot >= 0) player.input.keyDown[slot] = 1;
    player.input.lastKey = static_cast<uint16_t>(code);
    runClipEvents(player, movie::kListKeyDown);

    // A button's key condition takes the key before the focus does.
    int32_t count = collectFocusables(layer);
    for (int32_t i = 0; i < count; i++) {
        DisplayObject* button = layer.focusables[i].object;
        // Only visible buttons defined by kTagDefineButton2 are checked. They come from
        // collectFocusables, so a button inside another button's records is never checked.
        if (!isButton(button) || button->character->tagCode != kTagDefineButton2 || !visibleWithAncestors(button)) continue;
        DisplayObject* clip = button->owner != nullptr ? button->owner->display : nullptr;
        movie::ButtonActionCursor cursor;
        movie::buttonActionsBegin(*button->character, cursor);
        movie::ButtonAction action;
        while (movie::nextButtonAction(cursor, action)) {
            uint16_t key = movie::buttonConditionKey(action.conditions);
            // A condition key of 0 means the action has no key condition.
            if (key == 0 || key != code) continue;
            // The first matching action in tree order takes the key. Without an owning timeline
            // nothing is queued, but the key is still taken and 1 returned.
            if (clip != nullptr) movie::enqueueActions(player.actions, action.actions, clip, action.length);
            movie::runActions(player);
            movie::renderPlayer(player);
            return 1;
        }
    }

    // A key used by focus navigation returns 0 and does not reach the text field.
    if (navigateFocus(layer, code)) {
        movie::runActions(player);
        movie::renderPlayer(player);
        return 0;
    }
    DisplayObject* field = player.input.focusedField;
    if (field != nullptr && player.textFields.key != nullptr) {
        // The text-field hook's result is returned.
        int32_t result = player.textFields.key(&player, field, static_cast<uint16_t>(code));
        movie::runActions(player);
        movie::renderPlayer(player);
        return result;
    }
    movie::renderPlayer(player);
    return 0;
}

void keyUp(InputLayer& layer, int32_t code) {
    // Key up only clears the key slot, runs the key-up clip events and renders; buttons and focus
    // do not see it.
    MoviePlayer& player = *layer.player;
    if (!player.movieReady) return;
    int slot = code >= 0 ? movie::keySlot(static_cast<uint32_t>(code)) : -1;
    if (slot >= 0) player.input.keyDown[slot] = 0;
    player.input.lastKey = static_cast<uint16_t>(code);
    runClipEvents(player, movie::kListKeyUp);
    movie::renderPlayer(player);
}

} // namespace vok::input
