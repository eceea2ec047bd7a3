// The library's one allocator and its error hook.
//
// Every allocation of the library goes through vokMalloc / vokRealloc /
// vokFree (exported, so memory that crosses to the host comes from the same
// heap). A failed allocation never stops anything: the caller reports it with
// reportAllocationFailure(code), which calls the error hook with category
// 0x300, and goes on without the object.
//
// Test support: failAllocationAt(n) makes the n-th allocation from now on
// fail (1 = the next one); liveAllocationCount() counts blocks not yet freed,
// so a test can prove that a scenario released everything it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "vok.h"

namespace vok {

// Allocation-failure codes reported through the error hook.
enum AllocationCode : int {
    kAllocInstance = 0x301,     // instance and movie buffer
    kAllocTextField = 0x302,    // text-field state
    kAllocActionEngine = 0x303, // action engine and list nodes
    kAllocSound = 0x304,        // sound records
    kAllocCaption = 0x305,      // caption object
    kAllocRenderer = 0x306,     // decompression and renderer objects
    kAllocDisplay = 0x307,      // levels, clips, display objects, JPEG tables
    kAllocSmall = 0x308,        // strings and small records
};

constexpr int kErrorCategoryAllocation = 0x300;

// The hook receives (0, category, code). The default does nothing for the
// allocation category, as the player expects.
using ErrorHook = void (*)(int zero, int category, int code);
void setErrorHook(ErrorHook hook);
void callErrorHook(int zero, int category, int code);
inline void reportAllocationFailure(int code) { callErrorHook(0, kErrorCategoryAllocation, code); }

// Allocate `count` zeroed objects of trivially constructible type T; on
// failure report `code` and return null.
template <typename T>
T* allocZeroed(int code, size_t count = 1) {
    if (count != 0 && sizeof(T) > SIZE_MAX / count) {
        reportAllocationFailure(code);
        return nullptr;
    }
    void* block = vokMalloc(sizeof(T) * count);
    if (block == nullptr) {
        reportAllocationFailure(code);
        return nullptr;
    }
    std::memset(block, 0, sizeof(T) * count);
    return static_cast<T*>(block);
}

// Construct one object of type T in library memory; null (and the hook
// called) when the allocation fails. Pair with destroyObject.
template <typename T, typename... Args>
T* createObject(int code, Args&&... args) {
    void* block = vokMalloc(sizeof(T));
    if (block == nullptr) {
        reportAllocationFailure(code);
        return nullptr;
    }
    return new (block) T(static_cast<Args&&>(args)...);
}

template <typename T>
void destroyObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    vokFree(object);
}

// A library copy of the first `length` bytes of `text` with a NUL after
// them (null, and the hook called with `code`, when memory runs out).
inline char* copyTextRange(const char* text, size_t length, int code = kAllocSmall) {
    char* copy = allocZeroed<char>(code, length + 1);
    if (copy != nullptr && length > 0) std::memcpy(copy, text, length);
    return copy;
}
// The same for a whole string; null for null.
inline char* copyTextOf(const char* text, int code = kAllocSmall) {
    return text != nullptr ? copyTextRange(text, std::strlen(text), code) : nullptr;
}

// Test-only switches. failAllocationAt(0) turns failing off.
void failAllocationAt(long n);
long allocationsSinceArmed();
bool allocationFailureFired();
long liveAllocationCount();

} // namespace vok
