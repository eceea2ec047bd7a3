// The action context: one per player. It owns the operand stack, the four
// registers, the scope frame table, the action queue and its constant pool,
// the pending URL requests, the object list and the global class objects.
//
// The interpreter does not know the display list. Everything it asks of
// movie clips (timeline control, parents, target paths, frame actions,
// duplicates, removal, drags, clip properties, device commands, URL
// dispatch) goes through the ScriptHost table of function pointers, which the
// player fills in; a null entry makes that request do nothing. Clips are seen
// as their script objects (class 127, with the host's clip record, the
// timeline, as class data).
//
// Guards (the engine's own choices):
// - Run limit: a run may take at most `runLimitMs` milliseconds (default
//   2 s, settable by the host). The actions are counted as they run (cheap);
//   every kRunCheckInterval actions the run passes a checkpoint that compares
//   the platform clock with the run's start. On the fake clock the limit is
//   an action count instead (kActionsPerMillisecond per millisecond of the
//   setting), so tools that draw on the fake clock stay reproducible.
//   Copying or joining long texts costs one more action per KiB, and array
//   joins share 2^18 element visits per run, and every tag a goto replays
//   (or a label search steps over) costs kActionsPerVisitedTag actions, so
//   no single action can stretch a run far beyond its limit. `actionBudget`
//   is an extra count cap that tests and the fuzzer set (kNoActionBudget by
//   default). When a run is stopped the rest of it is dropped: every pending
//   list and scope frame is discarded, the pending URL requests gathered so
//   far are still handed over, `budgetExceeded` counts the event, the error
//   hook hears (kErrorCategoryScriptStop, the reason's code) and the next run
//   starts afresh.
// - Script memory cap: the engine counts the bytes of what scripts can keep
//   reachable (objects, property nodes with their names, array elements) in
//   `scriptMemory`, and the bytes of the texts it makes in `textMemory`.
//   Past `scriptMemoryCap` (default 64 MB, settable by the host) the run
//   stops at its next checkpoint as the run limit stops it; the memory stays
//   until the script drops it. Texts are counted as they are made but not as
//   they are freed (they are freed in too many places to count each one
//   without missing some): when the two counts pass the cap, the checkpoint
//   measures the texts still reachable (stack, registers, frames, every
//   object's values) and takes that as `textMemory`; the run stops only
//   when the measure, too, passes the cap. After a measure that stays under
//   the cap the next waits until an eighth of the cap more text is made, so
//   texts that come and go cost a measure now and then, and kept texts stop
//   the run within an eighth of the cap past it.
// - Recursion guard: the frame table has kFrameTableSize (128) frames; a call,
//   With or Call that would need a frame beyond the table is refused (a call
//   pops its operands and pushes undefined; With runs its block inline; Call
//   does nothing).
#pragma once

#include <cstdint>

#include "script/action_value.h"
#include "script/script_object.h"
#include "util/geometry.h"

namespace vok::script {

struct ActionProgram;

constexpr int kFrameTableSize = 128;
constexpr int kRegisterCount = 4;
// Parameters a function frame holds without an activation object.
constexpr int kFrameParameterSlots = 4;
constexpr int kPendingUrlSlots = 16;
constexpr int32_t kUnknownListLength = 100000;
constexpr uint32_t kMaximumQueueCapacity = 2048;
// ---- Run limit and script memory cap (see the top of this file).
constexpr uint32_t kDefaultRunLimitMs = 2000;
// About what name-heavy frame scripts run in a millisecond on a desktop
// machine (tight integer loops run several times faster), so a stop on the
// fake clock comes after roughly the real time the setting names.
constexpr uint32_t kActionsPerMillisecond = 25000;
constexpr uint32_t kRunCheckInterval = 4096;
// No count cap beyond the run limit; also the most actions one run may count
// (the counter stays far from wrapping).
constexpr uint32_t kNoActionBudget = 0x7FFFFFFFu;
constexpr uint64_t kDefaultScriptMemoryCap = 64u << 20;
// What one tag replayed by a goto (or stepped over by a label search) costs
// the run, in actions: a replayed move takes about one action's time, a
// placement that makes or merges objects several, so a script that loops a
// goto over a long timeline stops after about the time its limit names, on
// the fake clock as on the real one.
constexpr uint32_t kActionsPerVisitedTag = 4;
// What the error hook hears when a run is stopped: (0, category, code).
constexpr int kErrorCategoryScriptStop = 0x400;
enum RunStopReason : uint8_t {
    kRunNotStopped = 0,
    kRunStoppedByTime = 1,      // code 0x401
    kRunStoppedByMemory = 2,    // code 0x402
    kRunStoppedByBudget = 3,    // code 0x403: the count cap `actionBudget`
};
// A text operation that would pass kMaxTextLength fails alone (its result is
// the empty text) and the hook hears (kErrorCategoryScriptStop, this code);
// the run goes on.
constexpr int kScriptTextLimitCode = 0x404;
// ---- end of the run limit block
constexpr int32_t kSpareLimit = 256;
// Array elements that joins may visit in one run, nested arrays included
// (far beyond what content joins, small enough to stay quick).
constexpr int32_t kMaxJoinVisits = 1 << 18;

// A ring of pending action lists with its own constant pool.
struct ActionQueue {
    const uint8_t** starts;
    ScriptObject** clips;   // counted while queued
    int32_t* lengths;
    // Where each list resumes after a call or block it started returned: the
    // list keeps its whole extent, so branches back across the call stay
    // inside it.
    int32_t* positions;
    uint32_t capacity;      // a power of two
    uint32_t head;
    uint32_t tail;
    ConstantPool* pool;     // counted; null when empty
};

enum FrameKind : uint8_t { kFrameTimeline, kFrameFunction, kFrameConstructor, kFrameTellTarget, kFrameWith, kFrameCall };

struct ScopeFrame {
    ActionQueue* queue;          // owned except for the base frame
    FrameKind kind;
    FrameKind savedKind;
    ScriptObject* locals;        // counted; shared (and counted) by with frames
    ScriptObject* activation;    // counted
    ActionValue scope;           // counted: with-object, tell-target clip or this-object
    ActionValue savedScope;      // counted
    ScriptObject* target;        // counted: the clip whose list is running
    ScriptObject* function;      // counted: the running script function (its pool is borrowed)
    uint32_t stackBase;          // function and constructor frames: stack height at entry
    bool returned;               // the list ended with Return
    // Decoded form of the queue's head list when that list is not a function
    // body (owned; made when the list loops, freed when it ends).
    ActionProgram* listProgram;
    // The arguments of a function frame while no activation object has been
    // asked for: nodes that own their values and borrow their names from the
    // function record. Most calls never need the object, so it is made only
    // on demand (see materialiseActivation in the interpreter).
    PropertyNode parameters[kFrameParameterSlots];
    int32_t parameterCount;
    // Where the head list resumes after a call: its byte position and the
    // decoded instruction there, so a return does not search for it.
    int32_t resumePosition;
    int32_t resumeInstruction;
};

struct PendingUrl {
    char* url;
    char* target;
    char* variables;
    uint8_t flags;
};

// What the player provides: one function per request, each handed the
// context (the player's own record is `context->host.user`). A null entry
// makes its request do nothing, or what its comment says.
struct ScriptHost {
    // The player's record, for the functions below; the engine never reads it.
    void* user;

    // ---- Timeline control (installed by the movie binding); frames are 0-based.
    void (*gotoFrame)(ActionContext* context, ScriptObject* clip, int32_t frame);
    void (*play)(ActionContext* context, ScriptObject* clip);
    void (*stop)(ActionContext* context, ScriptObject* clip);
    // The clip's current frame; 0 when it has none.
    int32_t (*currentFrame)(ActionContext* context, ScriptObject* clip);
    // The frame with this label (ignoring case); -1 when missing.
    int32_t (*findLabel)(ActionContext* context, ScriptObject* clip, const char* label);
    // True when the frame has been loaded (WaitForFrame skips otherwise).
    bool (*frameLoaded)(ActionContext* context, ScriptObject* clip, int32_t frame);

    // ---- Clips (installed by the movie binding).
    // The clip's parent; null for a level root.
    ScriptObject* (*parentClip)(ActionContext* context, ScriptObject* clip);
    // Dot-form target path, owned (library allocator); null on failure.
    char* (*targetPath)(ActionContext* context, ScriptObject* clip);
    // Queues the DoAction lists of frame `frame` of the clip into `queue`.
    void (*gatherFrameActions)(ActionContext* context, ScriptObject* clip, int32_t frame, ActionQueue* queue);
    // A copy of the clip at `depth` of its parent, named `name`.
    void (*cloneSprite)(ActionContext* context, ScriptObject* source, const char* name, int32_t depth);
    void (*removeSprite)(ActionContext* context, ScriptObject* clip);
    void (*stopSounds)(ActionContext* context);
    // Built-in clip properties by index (0..21) or name code; false when the
    // property is unknown (reads as undefined).
    bool (*getClipProperty)(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* out);
    // Consumes `value`.
    void (*setClipProperty)(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* value);
    // Called when the player's queue is empty during a run, so that lists
    // queued meanwhile elsewhere (by a goto entering a frame with actions)
    // join the same run.
    void (*refillQueue)(ActionContext* context, ActionQueue* queue);

    // ---- Dragging: filled by the pen-drag capability (not there yet).
    // `lock` centres the clip on the pen; `bounds` (twips) holds when
    // `constrain` is 1.
    void (*startDrag)(ActionContext* context, ScriptObject* clip, int32_t lock, int32_t constrain,
                      const Rectangle* bounds);
    void (*endDrag)(ActionContext* context);

    // ---- Device services: filled by the device-command capability (not
    // there yet).
    // The count-prefixed device command action: pops its operands and pushes
    // its result itself. When null the action pops the count and its
    // operands and pushes -1.
    void (*deviceCommand)(ActionContext* context);
    // Global and device functions tried when CallFunction finds nothing; true
    // when the name was one of them (the result stored).
    bool (*callGlobalFunction)(ActionContext* context, const char* name, int argumentCount, ActionValue* arguments,
                               ActionValue* result);
    // Capability names read by GetVariable after the built-in names.
    bool (*readCapability)(ActionContext* context, const char* name, ActionValue* out);

    // ---- URL loading: filled by the download capability (not there yet;
    // the test fixture installs one). Hands one pending URL request over
    // after a run; return true to keep the slot (a load in progress frees it
    // later), false to let the engine free it. When null the requests are
    // freed.
    bool (*dispatchUrl)(ActionContext* context, int slot);

    // ---- Clip layer: quality and drags (installed by the movie binding and
    // the host player).
    // The player's quality 0 (low), 1 (medium) or 2 (high); null reads 2.
    int32_t (*quality)(ActionContext* context);
    void (*setQuality)(ActionContext* context, int32_t quality);
    // ---- end of the clip layer block

    // ---- Text fields: filled by the text-field capability (not there yet).
    // A variable with a text-field binding changed.
    void (*variableChanged)(ActionContext* context, void* binding);

    // ---- Key, Colour and Sound objects (installed by the movie binding).
    // Key codes here are the device's (1 left, 2 right, 14 up, 15 down...).
    // Whether the key with this code is held; false for codes without a
    // key-state slot. When null every key is up.
    bool (*keyIsDown)(ActionContext* context, int32_t deviceCode);
    // The last key pressed or released; 0 when none (or when null).
    int32_t (*lastKey)(ActionContext* context);
    // The clip's colour transform; false when the clip has none (gone).
    bool (*getColourTransform)(ActionContext* context, ScriptObject* clip, ColourTransform* out);
    // Replaces the clip's colour transform and marks the clip changed.
    void (*setColourTransform)(ActionContext* context, ScriptObject* clip, const ColourTransform& transform);
    // The character id of the sound exported under `name` (any letter
    // case); -1 when there is none.
    int32_t (*findExportedSound)(ActionContext* context, const char* name);
    // Starts the sound character `soundId` for `owner` (a Sound object or a
    // clip's script object; used to stop that owner's sounds again).
    void (*startSound)(ActionContext* context, int32_t soundId, const void* owner);
    void (*stopOwnerSounds)(ActionContext* context, const void* owner);
    // Sets the player's volume in percent (0 and more).
    void (*setVolume)(ActionContext* context, int32_t volume);
    // ---- Device layer (src/device): its own record, and the URL requests
    // that are device commands ("FSCommand:..."), tried before dispatchUrl;
    // true when the request was one (the engine then frees the slot).
    void* device;
    bool (*deviceUrl)(ActionContext* context, int slot);
};

struct ActionContext {
    // Operand stack.
    ActionValue* stack;
    uint32_t stackTop;
    uint32_t stackCapacity;
    ActionValue registers[kRegisterCount];

    ScopeFrame frames[kFrameTableSize];
    // Queues of the frames above the base, kept between runs so that calls
    // do not allocate once warm.
    ActionQueue* frameQueues[kFrameTableSize];
    int32_t depth;
    bool returnPending;      // a Return inside a with block ends the enclosing list too
    bool abortFlag;
    int32_t* runGuard;       // shared with the player; points at ownRunGuard by default
    int32_t ownRunGuard;
    ActionQueue* queue;      // the player's action queue

    PendingUrl pending[kPendingUrlSlots];
    int32_t pendingCount;
    int32_t filledThisRun[kPendingUrlSlots];
    int32_t filledCount;

    ScriptObject* rootClip;          // counted
    ScriptObject* classObjects[13];  // counted; indexed by class kind (7 and 11 empty)
    ScriptObject* objectPrototype;   // counted
    ScriptObject* movieClipPrototype;// counted
    ScriptObject* hideShowObject;    // counted: the nameless singleton with hide and show
    ScriptObject* objectList;
    ScriptObject* dyingList;
    bool drainingDying;
    int32_t joinDepth;       // nesting of array joins (arrays inside arrays)
    int32_t joinWork;        // elements a join (with its nested joins) may still visit
    // Freed objects and small property nodes kept for reuse (calls make and
    // drop an activation object each), up to kSpareLimit of each.
    ScriptObject* spareObjects;
    int32_t spareObjectCount;
    PropertyNode* spareNodes;
    int32_t spareNodeCount;
    bool destroying;
    int32_t liveObjects;
    // Advanced whenever a name lookup could find another node than before: a
    // node made or freed, an object freed, or a reference stored in a node
    // (which may be a prototype link). Lookup caches of the decoded lists
    // hold the value they were filled at; it starts at 1, so 0 means empty.
    uint64_t propertyEpoch;

    int32_t movieVersion;
    uint32_t startTick;
    uint32_t randomState;
    uint32_t randomTap;

    uint32_t actionBudget;       // count cap (tests, fuzzer); kNoActionBudget by default
    uint32_t actionsThisRun;
    uint32_t budgetExceeded;     // runs stopped (any reason)
    // ---- Run limit and script memory cap.
    // The hot paths compare actionsThisRun with actionCheckpoint only;
    // passRunCheckpoint decides whether the run goes on.
    uint32_t actionCheckpoint;
    uint32_t runActionLimit;     // this run's count limit (budget, and the fake clock's count)
    uint32_t runLimitMs;
    uint32_t runStartTick;
    bool runLimitByClock;        // this run checks the platform clock
    RunStopReason stopReason;    // why this run must stop (none while it may go on)
    RunStopReason lastStop;      // why the last stopped run was stopped
    uint32_t lastStopActions;    // and the actions it had run
    int64_t scriptMemory;        // bytes counted (see the top of this file)
    uint64_t scriptMemoryCap;
    // Text bytes made since the last measure plus what it found, and the
    // count at which the next measure is due (see the top of this file).
    uint64_t textMemory;
    uint64_t nextTextMeasure;
    // ---- end of the run limit block
    uint32_t mostActionsInRun;   // the largest run so far (for tools and tuning)
    // RemoveSprite of the clip that runs the current list waits for its end.
    ScriptObject* removeAfterList;
    // Test switch: run every list through the byte interpreter alone, so that
    // tests and the fuzzer can compare it with the decoded form.
    bool byteInterpreterOnly;

    ScriptHost host;
};

// Creation and teardown. createActionContext builds the class objects and
// prototypes; null on allocation failure (error hook 0x303).
ActionContext* createActionContext(int32_t movieVersion);
void destroyActionContext(ActionContext* context);
void setRootClip(ActionContext& context, ScriptObject* root);

// Queues.
ActionQueue* createActionQueue(ActionContext& context, uint32_t capacity);
void destroyActionQueue(ActionContext& context, ActionQueue* queue);
// Appends an action list run by `clip`; null start, null clip or zero length
// do nothing; a full queue of 2048 drops the entry. Use kUnknownListLength
// when the length is not known (the list ends at its end code).
void enqueueActions(ActionContext& context, ActionQueue* queue, const uint8_t* start, int32_t length,
                    ScriptObject* clip);
inline void enqueue(ActionContext& context, const uint8_t* start, int32_t length, ScriptObject* clip) {
    if (context.queue != nullptr) enqueueActions(context, context.queue, start, length, clip);
}

// Runs the player's queue until it is empty: 1 after a complete run (also
// when the run limit stopped it), 0 when it refused to start or aborted.
int runActions(ActionContext& context);
// The run limit and memory cap settings (0 keeps the default).
void setRunLimit(ActionContext& context, uint32_t milliseconds);
void setScriptMemoryCap(ActionContext& context, uint64_t bytes);
// Called when actionsThisRun passed actionCheckpoint: false when the run must
// stop (lastStop says why), else the next checkpoint is set.
bool passRunCheckpoint(ActionContext& context);
// The start of a run's limit; the error hook told why a run was stopped.
void beginRunLimit(ActionContext& context);
void reportRunStop(ActionContext& context);
// Charges work done for the running script to its action count, in actions
// (the next action passes the checkpoint); chargeVisitedTags charges the
// tags a timeline request replayed or walked.
void chargeWork(ActionContext& context, uint64_t actions);
void chargeVisitedTags(ActionContext& context, uint64_t tags);
// The engine's count of script memory (see the top of this file).
inline void countScriptMemory(ActionContext& context, int64_t bytes) { context.scriptMemory += bytes; }
// A text of `bytes` bytes (its terminator included) was made.
inline void countTextMemory(ActionContext& context, size_t bytes) { context.textMemory += bytes; }

// Operand stack.
[[nodiscard]] bool pushValue(ActionContext& context, const ActionValue& moved);
ActionValue popValue(ActionContext& context);
const ActionValue& peekValue(const ActionContext& context);
void clearStack(ActionContext& context);

// Lookups shared with the clip and class layers.
ScriptObject* resolveClipPath(ActionContext& context, ScriptObject* start, const char* path);
ScriptObject* classObject(ActionContext& context, uint32_t classKind);
ScriptObject* classPrototype(ActionContext& context, uint32_t classKind);

// The pending URL requests recorded by GetURL and GetURL2.
void freePendingSlot(PendingUrl& slot);

// A debug hook of the platform layer receives Trace output (see
// platform/debug_hook.h); the engine discards it when none is set.

} // namespace vok::script
