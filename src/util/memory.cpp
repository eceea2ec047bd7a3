// The library allocator: the process heap plus a live-block counter and a
// switch that fails the n-th allocation, so tests can walk every failure path.
#include "util/memory.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vok {
namespace {

// Live blocks are counted per thread so that the allocation path takes no
// locked instruction (it showed in call-heavy scripts): each thread adds to
// its own counter, which only it writes; liveAllocationCount sums them. A
// thread that ends folds its count into `retiredBlocks`, which also counts
// what a thread allocates or frees after its counter is gone (during its
// own teardown).
struct ThreadCounter;
std::mutex registryMutex;
ThreadCounter* registry = nullptr;
std::atomic<long> retiredBlocks{0};
// Plain thread-locals (no constructor), so reaching them costs no
// initialisation check: the counter is made on the thread's first count.
thread_local ThreadCounter* threadCounter = nullptr;
thread_local bool threadCounterGone = false;

struct ThreadCounter {
    std::atomic<long> blocks{0};
    ThreadCounter* previous = nullptr;
    ThreadCounter* next = nullptr;

    ThreadCounter() {
        std::lock_guard<std::mutex> lock(registryMutex);
        next = registry;
        if (registry != nullptr) registry->previous = this;
        registry = this;
    }
    ~ThreadCounter() {
        std::lock_guard<std::mutex> lock(registryMutex);
        retiredBlocks.fetch_add(blocks.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (previous != nullptr) previous->next = next;
        else registry = next;
        if (next != nullptr) next->previous = previous;
        threadCounter = nullptr;
        threadCounterGone = true;
    }
};

ThreadCounter* makeThreadCounter() {
    static thread_local ThreadCounter counter;
    return &counter;
}

inline void countBlocks(long delta) {
    ThreadCounter* counter = threadCounter;
    if (counter == nullptr) {
        if (threadCounterGone) {
            retiredBlocks.fetch_add(delta, std::memory_order_relaxed);
            return;
        }
        counter = threadCounter = makeThreadCounter();
    }
    // Only this thread writes its counter: a plain load and store suffice.
    std::atomic<long>& blocks = counter->blocks;
    blocks.store(blocks.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

long countedBlocks() {
    std::lock_guard<std::mutex> lock(registryMutex);
    long total = retiredBlocks.load(std::memory_order_relaxed);
    for (ThreadCounter* counter = registry; counter != nullptr; counter = counter->next) {
        total += counter->blocks.load(std::memory_order_relaxed);
    }
    return total;
}
// 0 = off; otherwise the allocation number (counting from arming) to fail.
std::atomic<long> failAt{0};
std::atomic<long> sinceArmed{0};
std::atomic<bool> failureFired{false};

void defaultErrorHook(int, int, int) {}
std::atomic<ErrorHook> errorHook{defaultErrorHook};

// True when this allocation must fail under the test switch.
bool shouldFail() {
    long target = failAt.load(std::memory_order_relaxed);
    if (target == 0) return false;
    long count = sinceArmed.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == target) {
        failureFired.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

} // namespace

void setErrorHook(ErrorHook hook) { errorHook.store(hook != nullptr ? hook : defaultErrorHook); }

void callErrorHook(int zero, int category, int code) { errorHook.load()(zero, category, code); }

void failAllocationAt(long n) {
    sinceArmed.store(0);
    failureFired.store(false);
    failAt.store(n);
}

long allocationsSinceArmed() { return sinceArmed.load(); }
bool allocationFailureFired() { return failureFired.load(); }
long liveAllocationCount() { return countedBlocks(); }

} // namespace vok

extern "C" {

VOK_API void* vokMalloc(size_t size) {
    if (vok::shouldFail()) return nullptr;
    // A zero-size request still yields a unique block the caller may free.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) vok::countBlocks(1);
    return block;
}

VOK_API void vokFree(void* pointer) {
    if (pointer == nullptr) return;
    vok::countBlocks(-1);
    std::free(pointer);
}

VOK_API void* vokRealloc(void* pointer, size_t size) {
    if (pointer == nullptr) return vokMalloc(size);
    if (vok::shouldFail()) return nullptr;
    // The old block stays valid when growth fails, like the runtime's realloc.
    return std::realloc(pointer, size != 0 ? size : 1);
}

} // extern "C"
