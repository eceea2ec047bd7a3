// The movie side of a player instance: everything the timeline, the loader
// and the frame clock keep per player, and the hook tables through which the
// renderer, the action engine and the sound mixer plug in.
//
// The host's player instance holds one MoviePlayer; the movie subsystem sees
// only this record. Hooks are plain function pointers, null until the owning
// subsystem installs itself when the instance is created (a null hook is a
// no-op: without a renderer nothing is drawn, without an engine queued actions
// stay queued and can be read from `actions`). Every hook takes the player
// first; a subsystem that needs its own state finds it through its table's
// `context`, which the movie side never reads. Entries marked "filled by"
// belong to a layer that is not there yet: the movie side already calls
// them at the right moment, and they stay null until that layer installs them.
//
// Where the pieces are: Stage::top holds one display root per level (depth =
// level number); Stage::timelines lists every timeline, newest first;
// level0 / level0.nextLevel are the level roots with their dictionaries;
// clipEvents are the five input lists of PlaceObject2 clip actions;
// pendingLoads are the engine's URL slots that event 0xB00 completes.
#pragma once

#include <cstdint>

#include "movie/action_queue.h"
#include "movie/display_list.h"
#include "movie/input_state.h"
#include "movie/timeline.h"
#include "platform/platform.h"
#include "util/fixed_math.h"

namespace vok::movie {

// Player-flags bits of DllVokCreate that the movie layer reads.
constexpr uint32_t kPlayerFlagNoSounds = 1u << 31;    // no event sounds, no tag-201 tune
constexpr uint32_t kPlayerFlagNoCaptions = 1u << 30;  // caption tag ignored
constexpr uint32_t kPlayerFlagNoInput = 1u << 29;     // pen and key events ignored
constexpr uint32_t kPlayerFlagsShowOverlay = 0xF0000000u;

// Installed by the renderer (render/renderer.cpp).
struct RenderHooks {
    void* context;  // the renderer (render::Renderer)
    // Draws the update at the end of a frame step and after input.
    void (*render)(MoviePlayer* player);
    // Runs before a display object is freed: drop its geometry, redraw where it was.
    void (*objectRemoved)(MoviePlayer* player, DisplayObject* object);
    // Runs before a dictionary entry is freed: drop a bitmap's decoded image.
    // Filled by the bitmap decoder.
    void (*characterRemoved)(MoviePlayer* player, Character* character);
    // SetBackgroundColor was taken (Stage::backgroundColour changed).
    void (*backgroundChanged)(MoviePlayer* player);
    // A movie (level root) is cleared or freed: drop what the renderer hung on
    // it (its shared JPEG tables, Movie::jpegTables). Filled by the bitmap decoder.
    void (*movieReleased)(MoviePlayer* player, Movie* movie);
    // Whether `point` lies in a filled area of the object's own shape (a
    // shape or morph character) drawn under `toSpace`; both in twips of one
    // space. False for objects of other kinds.
    bool (*shapeContainsPoint)(MoviePlayer* player, const DisplayObject* object, const Matrix& toSpace, Point point);
};

// Installed by the action engine (script/movie_binding.cpp). The engine
// creates the script object of level 0 itself (level0.timeline.scriptObject);
// further levels and every sprite get theirs through createClipObject. The
// movie side only stores and hands back the objects, never looks inside.
struct ScriptHooks {
    void* context;  // the engine (script::ActionContext)
    // Drains MoviePlayer::actions; returns 1 after a complete run, 0 when it
    // refused to start or aborted (then it sets MoviePlayer::quitRequested as
    // the engine's abort flag says; the host posts the quit message).
    // MoviePlayer::runGuard is non-zero while it runs, and no frame advances then.
    int (*runActions)(MoviePlayer* player);
    // Gives a timeline its script object (a new reference) / gives one up.
    script::ScriptObject* (*createClipObject)(MoviePlayer* player, Timeline* timeline);
    void (*releaseClipObject)(MoviePlayer* player, script::ScriptObject* object);
    // Names a placed sprite in its parent's object.
    void (*registerChild)(MoviePlayer* player, script::ScriptObject* parentObject, DisplayObject* child);
    // Takes a name away from the parent's object: with a child object only
    // where the name still means that object; a null child takes it from
    // whichever object has it.
    void (*unregisterChild)(MoviePlayer* player, script::ScriptObject* parentObject, const char* name,
                            script::ScriptObject* childObject);
    // Folds the object a rebuild created into the old one, and frees it.
    void (*mergeRebuiltObject)(MoviePlayer* player, script::ScriptObject* oldObject, script::ScriptObject* newObject);
    // Turns a target path into a display object (null when none).
    DisplayObject* (*resolveTarget)(MoviePlayer* player, const char* path);
    // Parses URL-encoded variables into a clip.
    void (*loadVariables)(MoviePlayer* player, DisplayObject* clip, const char* text);
    // An edit text was placed: create its state, filled from its variable
    // unless a rebuild placed it. Filled by the text-field layer.
    void (*textFieldPlaced)(MoviePlayer* player, DisplayObject* object, bool fillFromVariable);
    // Frees an edit text's state (DisplayObject::textField). Filled by the text-field layer.
    void (*textFieldDestroyed)(MoviePlayer* player, DisplayObject* object);
    // After a rebuild: the field takes its text from its variable again.
    // Filled by the text-field layer.
    void (*textFieldRefresh)(MoviePlayer* player, DisplayObject* object);
    // Sets the initial state of a placed button. Filled by the input layer.
    void (*buttonPlaced)(MoviePlayer* player, DisplayObject* object);
    // Repeats the hit test under a still pen after a frame step. Filled by the input layer.
    void (*repeatHitTest)(MoviePlayer* player);
};

// Installed by the sound mixer (mixer/mixer.cpp); tests may install doubles.
struct SoundHooks {
    // Whether sound output is running (stream sounds then pace the frames).
    bool (*outputActive)(MoviePlayer* player);
    // StartSound tag: the reader is positioned at its sound-info record.
    void (*startSound)(MoviePlayer* player, Character* sound, StreamReader& soundInfo);
    // Starts / stops a timeline's stream sound (Timeline::streamSound).
    void (*startStream)(MoviePlayer* player, Timeline* timeline);
    void (*stopStream)(MoviePlayer* player, Timeline* timeline);
    // The frame a timeline's stream sound has reached, -1 when it is not playing.
    int32_t (*streamFrame)(MoviePlayer* player, Timeline* timeline);
    // Runs before a dictionary entry is freed: a sound stops its channels.
    void (*characterRemoved)(MoviePlayer* player, Character* character);
    // Stops every sound.
    void (*stopAll)(MoviePlayer* player);
    // The script's Sound object: starts a sound character for an owner (the
    // clip or object that asked; used to stop its sounds again), stops the
    // sounds of an owner, and sets the player's volume (0..100).
    void (*startOwnedSound)(MoviePlayer* player, Character* sound, const void* owner);
    void (*stopOwner)(MoviePlayer* player, const void* owner);
    void (*setVolume)(MoviePlayer* player, int32_t volume);
    // The mixer (mixer::Mixer); the movie side never reads it.
    void* context;
    // Pause and resume silence the output without stopping any sound.
    void (*pauseOutput)(MoviePlayer* player, bool paused);
};

// Filled by the text-field layer; the input layer calls them. Points are in
// movie pixels.
struct TextFieldHooks {
    void* context;
    // Pen selection in a field (caret, drag of a selection, double tap).
    void (*penSelect)(MoviePlayer* player, DisplayObject* field, int32_t x, int32_t y, bool down);
    // True while a selection is being dragged.
    bool (*selectionDragging)(MoviePlayer* player);
    // Moves the focus to a field (whole text selected, caret shown), or takes
    // it from the focused one when `field` is null; keeps InputState::focusedField.
    void (*setFocus)(MoviePlayer* player, DisplayObject* field);
    // Hands a key to the focused field's editor; returns what the key press returns.
    int (*key)(MoviePlayer* player, DisplayObject* field, uint16_t code);
};

// What a tag did, for the `vok timeline` view and for tests.
enum TraceKind : uint8_t {
    kTraceDefine,        // character: id, kind
    kTracePlace,         // object placed
    kTraceMove,          // object moved
    kTraceRemove,        // depth removed
    kTraceLabel,         // text = label
    kTraceActions,       // action list queued: length
    kTraceSound,         // sound started: id
    kTraceTune,          // tune handed to the tune player: format
    kTraceBackground,    // colour
    kTraceCaption,       // caption track: entry count
    kTraceDescription,   // description lines read
    kTraceFrame,         // ShowFrame: frame number
};

struct TraceEvent {
    TraceKind kind;
    Timeline* timeline;
    DisplayObject* object;
    int32_t id;          // character id, depth, format, frame...
    int32_t value;       // kind, length, colour, count...
    const char* text;
};

// The five input clip-event lists of the instance.
enum ClipEventList : int { kListKeyDown, kListKeyUp, kListPenUp, kListPenDown, kListPenMove, kClipEventListCount };

// Pending-load slots (filled by the action engine's URL requests, emptied by
// the load completion, event 0xB00).
constexpr int32_t kPendingLoadSlots = 16;
constexpr uint8_t kPendingLoadMovie = 64;
constexpr uint8_t kPendingLoadVariables = 128;
struct PendingLoad {
    char* url;
    char* target;
    char* variables;
    uint8_t flags;
};

// Tune formats of tag 201.
enum TuneFormat : int { kTuneNone = 0, kTuneMidi = 1, kTuneWave = 4, kTuneAmr = 5, kTuneMpeg = 7, kTuneFormatCount = 8 };

struct MoviePlayer {
    Stage stage;
    Movie level0;                 // the root movie; further levels hang off level0.nextLevel
    ActionQueue actions;          // filled here, drained by script.runActions
    ClipEventNode* clipEvents[kClipEventListCount];

    // From the host.
    uint32_t flags;               // player flags (bit 31 no sounds, 30 no captions, 29 no input)
    platform::WindowHandle window;

    // Clock.
    uint8_t movieReady;
    uint8_t timerRunning;
    uint8_t paused;
    uint8_t savedPlaying;
    uint8_t savedPlayingValid;    // a pause saved savedPlaying (a stop does not)
    uint8_t closing;
    uint8_t quitRequested;
    int32_t runGuard;             // non-zero while the action engine runs
    uint32_t nextFrameDue;        // tick count of the next frame step
    uint32_t timerPeriod;         // ms, as last set
    int32_t caretBlinkCounter;
    int32_t caretBlinkPeriod;

    // Tune (tag 201).
    uintptr_t tuneHandle;
    uint8_t tunePlaying;
    uint8_t tuneRestartOnResume;
    uint16_t tuneId;
    uint8_t tuneCapability[kTuneFormatCount];
    uint8_t tuneRestartFlags[kTuneFormatCount];
    uint8_t outputPlaying;        // sound output running (cleared by pause)
    uint8_t mixerResetOnStop;     // the output format record's fourth word is 0

    // Description lines of tag 203 (UTF-16, owned, null when absent).
    char16_t* description[4];

    // Loading.
    uint8_t firstLoad;
    char* baseUrl;
    PendingLoad pendingLoads[kPendingLoadSlots];
    int32_t pendingLoadCount;

    // Input state the timeline must keep consistent.
    InputState input;
    uint8_t hasLastHit;
    uint8_t menuFinished;

    RenderHooks render;
    ScriptHooks script;
    SoundHooks sound;
    TextFieldHooks textFields;
    void (*trace)(void* context, const TraceEvent& event);
    void* traceContext;
    void* host;                   // the host's player instance
    void* inputContext;           // the input layer (input::InputLayer), for its hooks; null without one
};

// Sets up an empty player (stage, level 0 without a movie, queue, defaults).
// Failures are reported through the error hook and creation goes on.
void moviePlayerInit(MoviePlayer& player, uint32_t flags, platform::WindowHandle window);
// Stops the timer, unloads every level, frees the display tree, the
// dictionary, the queue, the clip-event lists and the strings.
void moviePlayerRelease(MoviePlayer& player);

void traceEvent(MoviePlayer* player, TraceKind kind, Timeline* timeline, DisplayObject* object, int32_t id, int32_t value,
                const char* text);

// Runs the queued actions through the script hook (nothing without one).
void runActions(MoviePlayer& player);
// Detects the format of a tune file and hands it to the device tune player
// when the device can play it (tag 201, and sounds of format 15).
void startTune(MoviePlayer& player, const uint8_t* bytes, int32_t length, bool loop, uint16_t id);
void renderPlayer(MoviePlayer& player);

} // namespace vok::movie
