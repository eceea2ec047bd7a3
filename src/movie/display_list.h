// Display objects, the stage that holds them, and the display-list
// operations (place, move, remove, destroy).
//
// A movie is a tree of display objects. The stage's top object holds one
// display root per level (character 0xFFFE, at depth = level number); under
// it every timeline places its characters. A parent's children form a singly
// linked list in ascending depth; below kDynamicDepth two objects may share a
// depth (the later placement is linked in front), from kDynamicDepth up a
// placement replaces the object at that depth.
//
// How the renderer hooks in: it never walks tags. It reads the tree from
// Stage::top (children in ascending depth = back to front), draws each visible
// object's character with its matrix and colour transform, and keeps its
// per-object state in the fields marked "renderer" below. Whenever the
// timeline changes an object (placement, move, character/ratio change, a
// rebuild taking a new transform) it sets `changed` and Stage::needsUpdate;
// the renderer's bounds pass clears them. Before an object is freed the
// timeline calls MoviePlayer::render.objectRemoved (invalidate its bounds if
// `drawn`, free `renderData`). The frame step ends with
// MoviePlayer::render.render (draw the update).
//
// How the script engine hooks in: a sprite, loaded movie or level root shows
// a Timeline (DisplayObject::timeline) whose `scriptObject` the engine
// creates through MoviePlayer::script.createClipObject; an object moved by
// script sets `scriptControlled` so the timeline leaves its transform alone.
#pragma once

#include <cstdint>

#include "movie/records.h"
#include "util/block_pool.h"

// The renderer's per-object geometry: the movie side only carries the pointer.
namespace vok::render {
struct ObjectGeometry;
}

namespace vok::movie {

struct Character;
struct Timeline;
struct MoviePlayer;
struct ClipEventNode;

// Depths from here up belong to objects created by script: a placement there
// replaces what is at that depth, and a backward rebuild keeps them.
constexpr uint16_t kDynamicDepth = 16384;
// From here up a plain shape also gets a timeline of its own, like a sprite.
constexpr uint16_t kShapeTimelineDepth = 24576;

// Button visual state bits.
constexpr uint8_t kButtonUp = 1;
constexpr uint8_t kButtonOver = 2;
constexpr uint8_t kButtonDown = 4;

struct DisplayObject {
    MoviePlayer* player;          // back-pointer
    DisplayObject* parent;        // object it was placed under (null for the stage top)
    DisplayObject* nextSibling;   // next in the parent's child list (ascending depth)
    DisplayObject* firstChild;    // own child list
    Character* character;         // dictionary entry shown (null for the stage top)
    uint16_t depth;
    uint16_t ratio;               // morph position 0..65535
    char* name;                   // owned heap string or null
    Timeline* owner;              // timeline whose tags placed it
    Timeline* timeline;           // own timeline: sprite, loaded movie, display root, shape at >= 24576; else null
    Matrix matrix;
    ColourTransform colourTransform;
    uint8_t scriptControlled;     // set by script: timeline moves are ignored, rebuilds keep the transform
    uint8_t visible;              // 1 at placement
    uint8_t buttonState;          // kButtonUp/Over/Down bits of a button
    uint8_t changed;              // renderer: rebuild bounds, edges and paints
    uint8_t drawn;                // renderer: its bounds are on screen
    uint16_t clipDepth;           // non-zero: clips the siblings above it up to this depth
    Rectangle bounds;             // renderer: device bounds (raster units), empty at placement
    render::ObjectGeometry* renderData;  // renderer-owned (edges, paints); freed in render.objectRemoved
    void* textField;              // kind 9: edit state (owned and filled by the text-field layer, once there is one)
    uint16_t queuedActionLists;   // entries of MoviePlayer::actions that name it (see forgetActionsOf)
};

// What PlaceObject, PlaceObject2 and the player's own placements hand to place.
enum PlaceFlags : uint32_t {
    kPlaceMove = 1,
    kPlaceCharacter = 2,
    kPlaceMatrix = 4,
    kPlaceColourTransform = 8,
    kPlaceRatio = 16,
    kPlaceName = 32,
    kPlaceClipDepth = 64,
    kPlaceClipActions = 128,
    kPlaceLoadedMovieInTarget = 0x100,
};

struct PlaceRecord {
    Matrix matrix;
    ColourTransform colourTransform;
    uint32_t flags;               // PlaceFlags
    Character* character;
    uint16_t depth;
    uint16_t ratio;
    uint16_t clipDepth;
    uint8_t scriptControlled;
    const char* name;             // copied by place
    const uint8_t* clipActions;   // rest of the PlaceObject2 tag
    int32_t clipActionsLength;
    uint16_t clipEventFlags;
};

// Tracking state of the button under the pen.
enum TrackingState : uint8_t { kTrackIdle = 1, kTrackOverUp = 2, kTrackOverDown = 3, kTrackOutDown = 4 };

// The movie side of the renderer: the display tree, the list of all
// timelines, naming and rebuild bookkeeping. One per player.
struct Stage {
    DisplayObject top;            // holds the level display roots; never freed
    Timeline* timelines;          // every timeline, newest first; the frame step walks it
    BlockPool objectPool;         // display-object slots
    uint32_t instanceCounter;     // names unnamed sprites instance1, instance2...
    DisplayObject* rebuilding;    // display object whose list is being rebuilt, or null
    // Tracked button and its identity (to find it again after a rebuild).
    uint8_t trackingState;
    DisplayObject* trackedButton;
    DisplayObject* trackedParent;
    Character* trackedCharacter;
    uint16_t trackedDepth;
    uint16_t trackedRatio;
    // Background colour word (red bits 0-7 ... alpha 24-31) and its priority.
    uint32_t backgroundColour;
    int32_t backgroundPriority;
    uint8_t backgroundHidden;     // a script hid the background colour (the host's buffer shows)
    uint8_t needsUpdate;          // some object changed since the last draw
    uint8_t needsDeviceFonts;     // an edit text uses device fonts
    // Next timeline the frame step will advance; destroying that timeline
    // moves it on, so the walk survives tags that remove sprites.
    Timeline* stepCursor;
    int32_t objectCount;          // live display objects (bounded, see kMaxDisplayObjects)
    int32_t dispatchDepth;        // tags being executed, nested (a placement builds a sprite's frame 0)
    // Tags executed or stepped over by label searches, ever. A goto replays
    // its timeline's tags from the start; the script binding charges the
    // growth of this count across a goto to the running script's run limit.
    uint64_t tagsVisited;
};

// A movie whose sprites nest without end cannot use up the memory: places
// beyond this many live objects are refused.
constexpr int32_t kMaxDisplayObjects = 65536;

void stageInit(Stage& stage, MoviePlayer* player);
// Destroys everything under the top object and frees the pool.
void stageRelease(Stage& stage);

// Offers a background colour; taken only when `priority` is above the current.
// Returns true when taken (the whole stage must then be redrawn).
bool offerBackgroundColour(Stage& stage, uint32_t colour, int32_t priority);

// Display-list operations. `parent` is the display object of the timeline.
DisplayObject* placeObject(DisplayObject* parent, const PlaceRecord& record);
void moveObject(DisplayObject* parent, const PlaceRecord& record);
void removeObjectAt(DisplayObject* parent, uint16_t depth);
// Unlinks and frees an object with its subtree and timeline.
void destroyObject(DisplayObject* object);
DisplayObject* findObjectAt(DisplayObject* parent, uint16_t depth);
void markChanged(DisplayObject* object);

bool isSpriteLike(const DisplayObject* object);  // sprite or loaded movie

// Target paths: "/a/b" (with "_levelN" in front above level 0) and
// "_level0.a.b". Written into `out` (always terminated); returns the length
// or -1 when it did not fit.
int32_t slashTargetPath(const DisplayObject* object, char* out, int32_t capacity);
int32_t dotTargetPath(const DisplayObject* object, char* out, int32_t capacity);

} // namespace vok::movie
