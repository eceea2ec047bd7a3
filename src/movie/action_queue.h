// The action queue: action lists waiting for the action engine.
//
// Nothing found in a movie runs at the moment it is found. The tag
// dispatcher (DoAction), the timeline (clip events, frame actions) and input
// handling append action lists here; the action engine drains the queue once
// per frame pass and after each input event (MoviePlayer::script.runActions).
//
// The queue is a ring of three parallel arrays indexed by position &
// (capacity - 1): where the action bytes start, the display object whose
// timeline runs them, and their length (kUnknownActionLength when the
// producer only knows the list ends at its end code). Entries head..tail-1
// are pending. The capacity is a power of two that doubles when full, up to
// kMaxActionQueueCapacity; a full queue at that size drops new entries.
//
// How the action engine runs it (MoviePlayer::script.runActions): take
// entries with takeActions until none is left; an entry whose clip is null
// was forgotten and is dropped; otherwise the list runs with the script
// object of the clip's timeline (clip->timeline, or clip->owner for an object
// without a timeline of its own) as its target. The hook may be called while
// a display object is being destroyed (its unload actions), so a run that
// starts there must not free the object that is being destroyed; while the
// engine runs (MoviePlayer::runGuard non-zero) it refuses nested runs and the
// entries wait for the next run.
//
// Ownership: the queue owns its arrays and the constant-pool strings; the
// action bytes belong to the movie buffer and the clips to the display list.
// A display object that is destroyed is forgotten by the queue
// (forgetActionsOf), so a pending entry never points at freed memory.
#pragma once

#include <cstdint>

namespace vok::movie {

struct DisplayObject;

constexpr int32_t kUnknownActionLength = 100000;
constexpr uint32_t kMaxActionQueueCapacity = 2048;
constexpr uint32_t kPlayerActionQueueCapacity = 32;

struct ActionQueue {
    const uint8_t** starts;   // action bytes of each entry (not owned)
    DisplayObject** clips;    // clip that runs each entry; null once forgotten
    int32_t* lengths;         // byte length of each entry
    uint32_t capacity;        // power of two, 0 before init
    uint32_t head;            // first pending entry (counts up, wraps with the mask)
    uint32_t tail;            // one past the last pending entry
    // Constant pool of the running list; filled and used by the action engine.
    char** constants;
    int32_t constantCount;
};

// Allocates the arrays for `capacity` entries (rounded up to a power of two).
// On failure reports code 0x303 and leaves the queue empty with capacity 0;
// appending then tries to allocate again.
[[nodiscard]] bool actionQueueInit(ActionQueue& queue, uint32_t capacity);
// Frees the arrays and the constant pool; the queue is empty afterwards.
void actionQueueRelease(ActionQueue& queue);

// Appends one list. A null start, null clip or zero length does nothing
// (returns true). Returns false only when the entry was dropped (queue full at
// the maximum, or no memory to grow: code 0x303 reported).
bool enqueueActions(ActionQueue& queue, const uint8_t* start, DisplayObject* clip, int32_t length);

uint32_t pendingActionCount(const ActionQueue& queue);

// Takes the oldest entry; false when the queue is empty. Entries whose clip
// was forgotten come out with a null clip: the engine drops them.
bool takeActions(ActionQueue& queue, const uint8_t** start, DisplayObject** clip, int32_t* length);

// Clears the clip of every pending entry that names `clip` (called when the
// display object is destroyed); costs nothing when the clip has none
// (DisplayObject::queuedActionLists).
void forgetActionsOf(ActionQueue& queue, DisplayObject* clip);

// Drops every pending entry (constant pool untouched).
void discardPendingActions(ActionQueue& queue);

} // namespace vok::movie
