// A debug output hook: the library's diagnostic text (the values scripts
// trace) goes here. Without a hook the text is discarded and not even built.
#pragma once

namespace vok::platform {

using DebugHook = void (*)(void* user, const char* channel, const char* text);

// Sets (or clears, with null) the process-wide hook.
void setDebugHook(DebugHook hook, void* user);
bool debugHookSet();
void debugOutput(const char* channel, const char* text);

} // namespace vok::platform
