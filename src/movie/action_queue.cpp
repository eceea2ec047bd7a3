// The action queue (see action_queue.h).
#include "movie/action_queue.h"

#include "movie/display_list.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// Returns the smallest power of two not below value, stopping at kMaxActionQueueCapacity. For
// example, 5 steps through 1, 2 and 4 and returns 8, 5000 stops at 2048, and 0 returns 1 because
// the loop never runs.
uint32_t roundUpToPowerOfTwo(uint32_t value) {
    uint32_t capacity = 1;
    while (capacity < value && capacity < kMaxActionQueueCapacity) capacity <<= 1;
    return capacity;
}

// Moves the pending entries into arrays of `capacity`, keeping their order.
bool regrow(ActionQueue& queue, uint32_t capacity) {
    // All three new arrays are taken before the old ones are touched, so a failed allocation
    // returns with the queue exactly as it was.
    auto* starts = static_cast<const uint8_t**>(vokMalloc(sizeof(const uint8_t*) * capacity));
    auto* clips = static_cast<DisplayObject**>(vokMalloc(sizeof(DisplayObject*) * capacity));
    auto* lengths = static_cast<int32_t*>(vokMalloc(sizeof(int32_t) * capacity));
    if (starts == nullptr || clips == nullptr || lengths == nullptr) {
        vokFree(starts);
        vokFree(clips);
        vokFree(lengths);
        reportAllocationFailure(kAllocActionEngine);
        return false;
    }
    uint32_t count = queue.tail - queue.head;
    for (uint32_t i = 0; i < count; i++) {
        // Pending entries are copied unwrapped into slots 0..count-1, which is why head becomes 0
        // and tail becomes count. The mask needs the old capacity to be a power of two; with
        // capacity 0, count is 0 and the mask is never used.
        uint32_t from = (queue.head + i) & (queue.capacity - 1);
        starts[i] = queue.starts[from];
        clips[i] = queue.clips[from];
        lengths[i] = queue.lengths[from];
    }
    vokFree(queue.starts);
    vokFree(queue.clips);
    vokFree(queue.lengths);
    queue.starts = starts;
    queue.clips = clips;
    queue.lengths = lengths;
    queue.capacity = capacity;
    queue.head = 0;
    queue.tail = count;
    return true;
}

} // namespace

bool actionQueueInit(ActionQueue& queue, uint32_t capacity) {
    // Zeroing first gives regrow null arrays and an empty range to copy from.
    queue = ActionQueue{};
    return regrow(queue, roundUpToPowerOfTwo(capacity == 0 ? 1 : capacity));
}

void actionQueueRelease(ActionQueue& queue) {
    vokFree(queue.starts);
    vokFree(queue.clips);
    vokFree(queue.lengths);
    for (int32_t i = 0; i < queue.constantCount; i++) vokFree(queue.constants[i]);
    vokFree(queue.constants);
    queue = ActionQueue{};
}

bool enqueueActions(ActionQueue& queue, const uint8_t* start, DisplayObject* clip, int32_t length) {
    if (start == nullptr || clip == nullptr || length == 0) return true;
    if (queue.capacity == 0) {
        if (!regrow(queue, 1)) return false;
    } else if (queue.tail - queue.head >= queue.capacity) {
        if (queue.capacity >= kMaxActionQueueCapacity) return false;
        if (!regrow(queue, queue.capacity * 2)) return false;
    }
    uint32_t at = queue.tail & (queue.capacity - 1);
    queue.starts[at] = start;
    queue.clips[at] = clip;
    queue.lengths[at] = length;
    queue.tail++;
    // This per-clip count lets forgetActionsOf stop early; takeActions or forgetActionsOf undoes
    // it.
    clip->queuedActionLists++;
    return true;
}

uint32_t pendingActionCount(const ActionQueue& queue) { return queue.tail - queue.head; }

bool takeActions(ActionQueue& queue, const uint8_t** start, DisplayObject** clip, int32_t* length) {
    if (queue.tail == queue.head) return false;
    uint32_t at = queue.head & (queue.capacity - 1);
    if (start != nullptr) *start = queue.starts[at];
    if (clip != nullptr) *clip = queue.clips[at];
    if (length != nullptr) *length = queue.lengths[at];
    // A forgotten entry already had its count taken back by forgetActionsOf, so only a live clip
    // is decremented.
    if (queue.clips[at] != nullptr) queue.clips[at]->queuedActionLists--;
    queue.head++;
    return true;
}

// Each display object counts its pending entries, so a clip with nothing
// queued (nearly every destroyed clip) costs nothing here, and the walk ends
// at its last entry.
void forgetActionsOf(ActionQueue& queue, DisplayObject* clip) {
    // A clip with two queued entries stops the walk right after its second match.
    for (uint32_t i = queue.head; i != queue.tail && clip->queuedActionLists > 0; i++) {
        uint32_t at = i & (queue.capacity - 1);
        if (queue.clips[at] == clip) {
            queue.clips[at] = nullptr;
            clip->queuedActionLists--;
        }
    }
}

void discardPendingActions(ActionQueue& queue) {
    while (takeActions(queue, nullptr, nullptr, nullptr)) {
    }
}

} // namespace vok::movie
