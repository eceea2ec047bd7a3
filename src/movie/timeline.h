// Timelines and level roots (movies), the tag dispatcher, and the timeline
// operations: advance, play, stop, go to, jump with rebuild, rewind, frame
// labels and frame actions.
//
// Every level root and every placed sprite runs a timeline: a tag stream
// executed frame by frame by one dispatcher. Definitions go into the owning
// movie's dictionary; control tags change the display list under the
// timeline's display object; DoAction tags are queued on the player's action
// queue (never run at once); sound tags go to the sound hooks.
//
// Frames are numbered from 0; currentFrame counts the ShowFrame tags executed
// since the first tag, -1 before the first. A jump backwards re-executes the
// tags from the start with `rebuilding` set (no actions, no sound starts) and
// merges the rebuilt display list with the old one, keeping objects that
// persist (same character, ratio and clip depth at the same depth; sprites
// keep their own frame and variables) and everything at dynamic depths.
//
// Script hand-off: actions are queued with the timeline's display object as
// the clip; clip-event actions (PlaceObject2) go to the timeline's
// enterFrame/unload lists and to the player's five input lists
// (MoviePlayer::clipEvents). The script engine gives each timeline its
// `scriptObject` through MoviePlayer::script hooks.
#pragma once

#include <cstdint>

#include "movie/dictionary.h"
#include "movie/display_list.h"
#include "movie/stream_reader.h"

// The action engine's clip object: the movie side stores and hands back
// pointers to it, never looks inside (the engine owns it).
namespace vok::script {
struct ScriptObject;
}

namespace vok::movie {

struct DisplayObject;
struct MoviePlayer;
struct Caption;

// One clip-event handler: run `actions` for `target` when the event happens.
struct ClipEventNode {
    Timeline* target;
    const uint8_t* actions;
    int32_t length;
    ClipEventNode* next;
};

// Clip event bits of PlaceObject2 clip actions.
enum ClipEventBits : uint16_t {
    kClipEventLoad = 1,
    kClipEventEnterFrame = 2,
    kClipEventUnload = 4,
    kClipEventMouseMove = 8,
    kClipEventMouseDown = 16,
    kClipEventMouseUp = 32,
    kClipEventKeyDown = 64,
    kClipEventKeyUp = 128,
};

// Results of dispatch / runToFrame / jump.
constexpr int32_t kDispatchOk = 0;
constexpr int32_t kDispatchNeedData = 1;
constexpr int32_t kDispatchEnded = 2;
// Load statuses (negative).
constexpr int32_t kLoadBadHeader = -1;
constexpr int32_t kLoadNoMemory = -2;

constexpr int32_t kAllFramesLoaded = 16000;

struct Timeline {
    // Tag state.
    StreamReader reader;          // over the movie buffer (a sprite: over its body)
    int32_t firstTag;             // offset of the first tag in the reader's buffer
    int32_t dataEnd;              // bytes present in the reader's buffer
    uint8_t ended;                // End tag met
    uint8_t rebuilding;           // re-executing frames: no actions, no sound starts
    uint8_t isLevelRoot;          // this record is the `timeline` of a Movie
    int32_t currentFrame;         // -1 before the first ShowFrame
    const char* currentLabel;     // into the movie buffer, or null
    int32_t loadStatus;           // 0 or kLoadBadHeader / kLoadNoMemory
    Movie* movie;                 // owning movie (dictionary); a level root owns itself
    uint32_t backgroundColour;    // colour of the last SetBackgroundColor
    // Timeline.
    Timeline* next;               // link in Stage::timelines
    MoviePlayer* player;
    DisplayObject* display;       // object that shows this timeline
    script::ScriptObject* scriptObject;  // action-engine object (variables, named children)
    uint16_t depth;               // depth of `display` (level root: level number)
    uint16_t frameCount;
    uint8_t playing;
    uint8_t looping;
    uint8_t soundResync;          // set on play and on every jump (stream sound re-syncs)
    uint16_t clipEventFlags;      // all-events word of the PlaceObject2 clip actions
    const uint8_t* clipActions;
    int32_t clipActionsLength;
    ClipEventNode* enterFrameList;
    ClipEventNode* unloadList;
    // Stream sound: format of SoundStreamHead (flags byte 2 and sample count),
    // and the running stream object (the sound mixer's, once there is one).
    uint8_t streamFormat;
    uint8_t hasStreamHead;
    uint16_t streamSamplesPerBlock;
    void* streamSound;
};

// A level root: a timeline that owns the movie bytes, header values and the
// dictionary. Movie::timeline must stay the first member (a level root's
// Timeline* is its Movie*).
struct Movie {
    Timeline timeline;
    // Loading.
    char* url;
    uint8_t header[8];            // the first 8 bytes as they arrive
    int32_t headerCount;
    int32_t declaredLength;       // -1 until known
    uint8_t* buffer;              // movie bytes, allocated at declaredLength
    int32_t* bufferReferences;    // shared-buffer count (loaded movies shown twice); null = owned alone
    int32_t bytesPresent;
    uint8_t headerParsed;
    uint8_t firstLoad;
    int32_t scanPosition;         // loader's tag scan
    int32_t framesLoaded;         // complete frames; kAllFramesLoaded when every byte is present
    void* loadRecord;             // hand-over in progress (filled by the download layer, once there is one)
    // Header values.
    uint8_t version;
    Rectangle frameRectangle;     // twips
    int32_t frameRate;            // 16.16 frames per second
    int32_t frameInterval;        // milliseconds
    // Levels.
    Movie* nextLevel;
    int16_t levelNumber;
    // Per movie.
    void* jpegTables;             // shared JPEG tables (render owns; filled by the bitmap decoder)
    const uint8_t* jpegTablesData;  // body of the first JPEGTables tag
    int32_t jpegTablesLength;
    uint8_t shownInClip;          // a loaded movie: freed with the display object that shows it
    Caption* caption;             // vendor tag 202
    Dictionary dictionary;
};

inline Movie* movieOf(Timeline* timeline) { return timeline->isLevelRoot ? reinterpret_cast<Movie*>(timeline) : nullptr; }

// Tag dispatch.
int32_t dispatchTag(Timeline& timeline);
int32_t runToFrame(Timeline& timeline, int32_t target);

// Timeline operations.
int32_t jumpToFrame(Timeline& timeline, int32_t target, bool withRebuild);
void advanceTimeline(Timeline& timeline);
void playTimeline(Timeline& timeline, bool rewindAtEnd);
void stopTimeline(Timeline& timeline);
int32_t gotoFrame(Timeline& timeline, int32_t frame);
void rewindTimeline(Timeline& timeline);
int32_t findFrameLabel(const Timeline& timeline, const char* label);
// Queues every DoAction of `frame` without moving the play head, then runs
// the actions and renders.
void runFrameActions(Timeline& timeline, int32_t frame);

// Places the overlay pseudo-shape at depth 0 of the timeline's display object.
void placeOverlay(Timeline& timeline);
// Shows or hides level 0's overlay (the script's switch); it is drawn again
// at the next update. False when level 0 has no overlay placed.
bool setOverlayVisible(MoviePlayer& player, bool visible);

// Creates a sprite timeline for a placed object (used by placeObject).
Timeline* createSpriteTimeline(DisplayObject* object, const PlaceRecord& record);
// Stops, runs unload actions, unlinks and frees a sprite timeline (a level
// root's timeline is only detached; its Movie is freed by the loader).
void destroyTimeline(Timeline* timeline);

// Reads the clip actions of a PlaceObject2 record for `timeline`.
void readClipActions(Timeline& timeline, const uint8_t* data, int32_t length);

} // namespace vok::movie
