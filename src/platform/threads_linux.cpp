// POSIX threads behind threads.h.
#include "platform/threads.h"

#include <ctime>
#include <pthread.h>

#include "util/memory.h"

namespace vok::platform {

// The record carries the function and argument across pthread_create, whose start routine takes a
// single pointer.
struct Thread {
    pthread_t handle;
    ThreadFunction function;
    void* argument;
};

namespace {

void* threadEntry(void* record) {
    Thread* thread = static_cast<Thread*>(record);
    thread->function(thread->argument);
    return nullptr;
}

} // namespace

Thread* startThread(ThreadFunction function, void* argument) {
    Thread* thread = allocZeroed<Thread>(kAllocSmall);
    if (thread == nullptr) return nullptr;
    thread->function = function;
    thread->argument = argument;
    // On failure the record is freed here, so a null result leaves no allocation behind.
    if (pthread_create(&thread->handle, nullptr, threadEntry, thread) != 0) {
        vokFree(thread);
        return nullptr;
    }
    return thread;
}

void joinThread(Thread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->handle, nullptr);
    vokFree(thread);
}

bool isCurrentThread(const Thread* thread) {
    return thread != nullptr && pthread_equal(thread->handle, pthread_self()) != 0;
}

void sleepMilliseconds(uint32_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into `pause` when interrupted, so the loop sleeps only
    // the remainder; 1500 ms becomes {1 s, 500000000 ns}.
    while (nanosleep(&pause, &pause) != 0) {
    }
}

} // namespace vok::platform
