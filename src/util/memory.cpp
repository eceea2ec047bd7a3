// The library allocator: the process heap plus a live-block counter and a
// switch that fails the n-th allocation, so tests can walk every failure path.
#include "util/memory.h"

#include <atomic>
#include <cstdlib>

namespace vok {
namespace {

std::atomic<long> liveBlocks{0};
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
long liveAllocationCount() { return liveBlocks.load(); }

} // namespace vok

extern "C" {

VOK_API void* vokMalloc(size_t size) {
    if (vok::shouldFail()) return nullptr;
    // A zero-size request still yields a unique block the caller may free.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) vok::liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

VOK_API void vokFree(void* pointer) {
    if (pointer == nullptr) return;
    vok::liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(pointer);
}

VOK_API void* vokRealloc(void* pointer, size_t size) {
    if (pointer == nullptr) return vokMalloc(size);
    if (vok::shouldFail()) return nullptr;
    // The old block stays valid when growth fails, like the runtime's realloc.
    return std::realloc(pointer, size != 0 ? size : 1);
}

} // extern "C"
