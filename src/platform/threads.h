// Worker threads for the library's blocking steps (the download manager's
// dial, send and read steps). A thread is started with a function and one
// argument and must be joined exactly once; joining frees its record.
// There is no way to kill a thread: a blocked worker is made to return
// through the service it is blocked in (see internet.h), then joined.
#pragma once

#include <cstdint>

namespace vok::platform {

struct Thread;
using ThreadFunction = void (*)(void* argument);

// Starts `function(argument)` on a new thread; null when no thread (or no
// memory for its record) can be had.
[[nodiscard]] Thread* startThread(ThreadFunction function, void* argument);
// Waits for the thread to return and frees its record (null is ignored).
void joinThread(Thread* thread);
// True when called on `thread` itself.
bool isCurrentThread(const Thread* thread);
// Sleeps the calling thread.
void sleepMilliseconds(uint32_t ms);

} // namespace vok::platform
