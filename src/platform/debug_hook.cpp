/*
 * Holds one process-wide diagnostic hook; debugOutput passes text to it, or drops it when none is
 * set.
 */
#include "platform/debug_hook.h"

#include <atomic>

namespace vok::platform {

namespace {
std::atomic<DebugHook> gHook{nullptr};
std::atomic<void*> gUser{nullptr};
} // namespace

void setDebugHook(DebugHook hook, void* user) {
    // The user pointer is stored before the hook, so a reader that sees the new hook also gets its
    // user.
    gUser.store(user);
    gHook.store(hook);
}

bool debugHookSet() { return gHook.load() != nullptr; }

void debugOutput(const char* channel, const char* text) {
    DebugHook hook = gHook.load();
    if (hook != nullptr) hook(gUser.load(), channel, text);
}

} // namespace vok::platform
