// Display objects and the display-list operations (see display_list.h).
#include "movie/display_list.h"

#include <cstdio>
#include <cstring>

#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// Every field at INT32_MIN marks a rectangle as empty, so a newly placed object or the stage top
// has no earlier on-screen area for the renderer to invalidate.
constexpr Rectangle kEmptyBounds = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
// Sets the size of the stack array that writePath fills; collectPath stops adding ancestors once
// it holds this many.
constexpr int32_t kMaxPathObjects = 256;

// Copies the string with its terminator onto the heap. A null input gives null. An allocation
// failure is reported as kAllocSmall and also gives null, so the object stays unnamed and its path
// shows "?".
char* copyName(const char* name) {
    if (name == nullptr) return nullptr;
    size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(vokMalloc(length + 1));
    if (copy == nullptr) {
        reportAllocationFailure(kAllocSmall);
        return nullptr;
    }
    std::memcpy(copy, name, length + 1);
    return copy;
}

// Walks the parent's links by pointer-to-link, so unlinking the first child and unlinking a later
// one take the same step. An object that is not in the list leaves the list as it is, but its
// nextSibling is still cleared.
void unlinkFromParent(DisplayObject* object) {
    if (object->parent == nullptr) return;
    DisplayObject** link = &object->parent->firstChild;
    while (*link != nullptr && *link != object) link = &(*link)->nextSibling;
    if (*link == object) *link = object->nextSibling;
    object->nextSibling = nullptr;
}

// Appends text to a bounded path buffer; false when it does not fit.
bool appendText(char* out, int32_t capacity, int32_t& length, const char* text) {
    size_t add = std::strlen(text);
    // The +1 reserves room for the terminator, and the sum is done in size_t so it cannot wrap.
    // With capacity 8, "_level1" already written (length 7) and "/" to add, 7+1+1 = 9 > 8, so the
    // append is refused and out keeps its earlier, terminated text.
    if (static_cast<size_t>(length) + add + 1 > static_cast<size_t>(capacity)) return false;
    std::memcpy(out + length, text, add + 1);
    length += static_cast<int32_t>(add);
    return true;
}

// Collects the objects from `object` up to (not including) its level's
// display root; returns how many, and the root (or null) in `root`.
int32_t collectPath(const DisplayObject* object, const DisplayObject** chain, const DisplayObject** root) {
    int32_t count = 0;
    *root = nullptr;
    // Stops at an object without a character, which is the stage top. An object that is not under
    // any display root therefore gets a null root and is treated as level 0.
    for (const DisplayObject* at = object; at != nullptr && at->character != nullptr; at = at->parent) {
        if (at->character->kind == kKindDisplayRoot) {
            *root = at;
            break;
        }
        if (count == kMaxPathObjects) break;
        chain[count++] = at;
    }
    return count;
}

int32_t writePath(const DisplayObject* object, char* out, int32_t capacity, bool dotted) {
    // out[0] is terminated before anything else. Because appendText writes only text that fits, a
    // -1 return still leaves the prefix that fitted, terminated, in out.
    if (capacity <= 0) return -1;
    out[0] = 0;
    const DisplayObject* chain[kMaxPathObjects];
    const DisplayObject* root = nullptr;
    int32_t count = collectPath(object, chain, &root);
    int32_t length = 0;
    // A display root sits at the depth equal to its level number, so that depth gives N in
    // "_levelN".
    int level = root != nullptr ? root->depth : 0;
    char number[24];
    std::snprintf(number, sizeof number, "_level%d", level);
    // The dotted form always starts with "_levelN"; the slash form adds it only above level 0. For
    // b placed under a in level 2 the results are "_level2/a/b" and "_level2.a.b"; in level 0 the
    // slash form is "/a/b".
    if ((dotted || level != 0) && !appendText(out, capacity, length, number)) return -1;
    // chain holds the innermost object first, so walking it backwards writes the outermost name
    // first.
    for (int32_t i = count - 1; i >= 0; i--) {
        if (!appendText(out, capacity, length, dotted ? "." : "/")) return -1;
        if (!appendText(out, capacity, length, chain[i]->name != nullptr ? chain[i]->name : "?")) return -1;
    }
    // An object that is its level's root in level 0 gives an empty slash path, which is written as
    // "/".
    if (length == 0 && !appendText(out, capacity, length, "/")) return -1;
    return length;
}

} // namespace

// The background starts as opaque white at priority 0, so the first offer with a priority of 1 or
// more replaces it.
void stageInit(Stage& stage, MoviePlayer* player) {
    stage = Stage{};
    stage.top.player = player;
    stage.top.matrix = kIdentityMatrix;
    stage.top.colourTransform = kIdentityColourTransform;
    stage.top.visible = 1;
    stage.top.bounds = kEmptyBounds;
    poolInit(stage.objectPool, sizeof(DisplayObject), 32, kAllocDisplay);
    stage.trackingState = kTrackIdle;
    stage.backgroundColour = 0xFFFFFFFFu;
    stage.backgroundPriority = 0;
}

// Each destroyObject call unlinks the child from top, so top.firstChild moves on and the loop
// ends. The pool is released only after every slot has been returned.
void stageRelease(Stage& stage) {
    while (stage.top.firstChild != nullptr) destroyObject(stage.top.firstChild);
    poolRelease(stage.objectPool);
}

bool offerBackgroundColour(Stage& stage, uint32_t colour, int32_t priority) {
    // The new priority must be strictly higher, so an offer at the current priority is refused.
    // Alpha is forced to 0xFF, which makes the colour opaque.
    if (priority <= stage.backgroundPriority) return false;
    stage.backgroundColour = colour | 0xFF000000u;
    stage.backgroundPriority = priority;
    return true;
}

void markChanged(DisplayObject* object) {
    object->changed = 1;
    if (object->player != nullptr) object->player->stage.needsUpdate = 1;
}

bool isSpriteLike(const DisplayObject* object) {
    return object != nullptr && object->character != nullptr &&
           (object->character->kind == kKindSprite || object->character->kind == kKindLoadedMovie);
}

// Because the list is in ascending depth, the search stops at the first child past `depth`. With
// duplicates, e.g. depths 1,3,3,5 when looking for 3, it returns the first 3, which is the later
// placement.
DisplayObject* findObjectAt(DisplayObject* parent, uint16_t depth) {
    for (DisplayObject* child = parent->firstChild; child != nullptr && child->depth <= depth; child = child->nextSibling) {
        if (child->depth == depth) return child;
    }
    return nullptr;
}

DisplayObject* placeObject(DisplayObject* parent, const PlaceRecord& record) {
    if (parent == nullptr || record.character == nullptr) return nullptr;
    MoviePlayer* player = parent->player;
    Stage& stage = player->stage;

    DisplayObject** link = &parent->firstChild;
    while (*link != nullptr && (*link)->depth < record.depth) link = &(*link)->nextSibling;
    if (*link != nullptr && (*link)->depth == record.depth && record.depth >= kDynamicDepth) {
        destroyObject(*link);
        // The walk is redone: destroying may have changed the list.
        link = &parent->firstChild;
        while (*link != nullptr && (*link)->depth < record.depth) link = &(*link)->nextSibling;
    }

    // When the object limit is reached, or the pool gives no slot, the function returns null with
    // nothing linked in.
    if (stage.objectCount >= kMaxDisplayObjects) return nullptr;
    auto* object = static_cast<DisplayObject*>(poolTake(stage.objectPool));
    if (object == nullptr) return nullptr;
    stage.objectCount++;
    object->nextSibling = *link;
    *link = object;
    object->player = player;
    object->parent = parent;
    object->character = record.character;
    object->matrix = (record.flags & kPlaceMatrix) != 0 ? record.matrix : kIdentityMatrix;
    object->colourTransform = (record.flags & kPlaceColourTransform) != 0 ? record.colourTransform : kIdentityColourTransform;
    object->depth = record.depth;
    object->ratio = (record.flags & kPlaceRatio) != 0 ? record.ratio : 0;
    object->scriptControlled = record.scriptControlled;
    object->visible = 1;
    object->bounds = kEmptyBounds;

    uint8_t kind = record.character->kind;
    // A sprite whose record has no usable name gets "instanceN". The counter is incremented first,
    // so the first generated name is instance1.
    if (kind == kKindSprite && (record.name == nullptr || (record.flags & kPlaceName) == 0)) {
        char name[24];
        std::snprintf(name, sizeof name, "instance%u", ++stage.instanceCounter);
        object->name = copyName(name);
    } else if ((record.flags & kPlaceName) != 0) {
        object->name = copyName(record.name);
    }
    object->owner = parent->timeline;
    object->clipDepth = (record.flags & kPlaceClipDepth) != 0 ? record.clipDepth : 0;
    markChanged(object);

    if (kind == kKindEditText) {
        if (player->script.textFieldPlaced != nullptr) {
            // The last argument is false only when the parent is the object whose list is being
            // rebuilt.
            player->script.textFieldPlaced(player, object, parent != stage.rebuilding);
        }
    } else if (kind == kKindButton) {
        object->buttonState = kButtonUp;
        // destroyObject clears trackedButton, so after a rebuild a button that matches the saved
        // parent, character, depth and ratio, while tracking is active, becomes the tracked button
        // again.
        if (stage.trackedButton == nullptr && stage.trackedParent == parent && stage.trackedCharacter == record.character &&
            stage.trackedDepth == record.depth && stage.trackedRatio == object->ratio && stage.trackingState != kTrackIdle) {
            stage.trackedButton = object;
        }
        if (player->script.buttonPlaced != nullptr) player->script.buttonPlaced(player, object);
    } else if (kind == kKindSprite || (kind == kKindShape && record.depth >= kShapeTimelineDepth)) {
        createSpriteTimeline(object, record);
    } else if (kind == kKindLoadedMovie) {
        attachLoadedMovie(object, record);
    }
    traceEvent(player, kTracePlace, parent->timeline, object, record.depth, kind, object->name);
    return object;
}

void moveObject(DisplayObject* parent, const PlaceRecord& record) {
    DisplayObject* object = findObjectAt(parent, record.depth);
    // A script-controlled object ignores the whole move, including a character change.
    if (object == nullptr || object->scriptControlled) return;
    markChanged(object);
    if ((record.flags & kPlaceCharacter) != 0 && record.character != nullptr && object->character != nullptr) {
        uint8_t oldKind = object->character->kind, newKind = record.character->kind;
        // A character swap is allowed when the kinds are equal or neither side is a sprite or a
        // button. A shape can become a text, and a sprite another sprite, but a shape cannot
        // become a sprite.
        bool structured = oldKind == kKindSprite || oldKind == kKindButton || newKind == kKindSprite || newKind == kKindButton;
        if (oldKind == newKind || !structured) object->character = record.character;
    }
    if ((record.flags & kPlaceMatrix) != 0) object->matrix = record.matrix;
    if ((record.flags & kPlaceColourTransform) != 0) object->colourTransform = record.colourTransform;
    if ((record.flags & kPlaceRatio) != 0) object->ratio = record.ratio;
    traceEvent(parent->player, kTraceMove, parent->timeline, object, record.depth, 0, nullptr);
}

void removeObjectAt(DisplayObject* parent, uint16_t depth) {
    DisplayObject* object = findObjectAt(parent, depth);
    // The kind argument carries 1 when an object was found and 0 when none was.
    traceEvent(parent->player, kTraceRemove, parent->timeline, object, depth, object != nullptr, nullptr);
    if (object != nullptr) destroyObject(object);
}

void destroyObject(DisplayObject* object) {
    if (object == nullptr) return;
    MoviePlayer* player = object->player;
    Stage& stage = player->stage;
    while (object->firstChild != nullptr) destroyObject(object->firstChild);
    Movie* loadedMovie = nullptr;
    if (object->timeline != nullptr) {
        Timeline* timeline = object->timeline;
        object->timeline = nullptr;
        // The movie is taken before destroyTimeline, because the timeline cannot be asked for it
        // afterwards.
        Movie* movie = movieOf(timeline);
        if (movie != nullptr && movie->shownInClip) loadedMovie = movie;
        destroyTimeline(timeline);
    }
    // Unload actions may have placed children again; they go with it.
    while (object->firstChild != nullptr) destroyObject(object->firstChild);
    // The renderer is called while the object is still linked and still has its name and fields.
    if (player->render.objectRemoved != nullptr) player->render.objectRemoved(player, object);
    if (object->textField != nullptr && player->script.textFieldDestroyed != nullptr) {
        player->script.textFieldDestroyed(player, object);
    }
    // Stage pointers to this object are cleared so they do not point at a returned slot.
    if (stage.trackedButton == object) stage.trackedButton = nullptr;
    if (stage.rebuilding == object) stage.rebuilding = nullptr;
    if (player->input.drag.clip == object) {   // a dragged clip that goes ends the drag
        vokFree(player->input.drag.dropTarget);
        player->input.drag = DragRecord{};
    }
    // Drops the entries of the pending action queue that name this object.
    forgetActionsOf(player->actions, object);
    unlinkFromParent(object);
    vokFree(object->name);
    poolGive(stage.objectPool, object);
    // Balances the increment in placeObject, which keeps the kMaxDisplayObjects check accurate.
    stage.objectCount--;
    // Its character lives in the loaded movie's dictionary: freed last.
    if (loadedMovie != nullptr) {
        movieRelease(*loadedMovie);
        vokFree(loadedMovie);
    }
}

int32_t slashTargetPath(const DisplayObject* object, char* out, int32_t capacity) {
    return writePath(object, out, capacity, false);
}

int32_t dotTargetPath(const DisplayObject* object, char* out, int32_t capacity) {
    return writePath(object, out, capacity, true);
}

} // namespace vok::movie
