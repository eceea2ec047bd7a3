// The library's stand-in for the phone's operating system: clock, window
// timers and posted messages. Everything the player needs from the system
// goes through here, so tests can swap in a fake clock and read the posted
// messages, and a host loop (the vok tool, a viewer) drains the queue.
//
// Timers and messages live in one in-process queue with fixed capacity (no
// allocation). A timer never posts on its own: whoever drains the queue
// (nextMessage / waitMessage) receives a timer message for every timer that
// is due by the current clock, the way a window's message loop does.
//
// Other services (files, registry, threads, audio, device text, HTTP) live in
// their own headers in this folder.
#pragma once

#include <cstdint>

namespace vok::platform {

using WindowHandle = uintptr_t;

constexpr uint32_t kTimerMessage = 0x0113;

struct Message {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct LocalTime {
    int year;
    int month;      // 1..12
    int dayOfWeek;  // 0 = Sunday
    int day;        // 1..31
    int hour;
    int minute;
    int second;
    int milliseconds;
};

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
uint32_t tickCount();
// Wall-clock time in the local zone and in UTC.
LocalTime localTime();
LocalTime systemTime();

// The zone's standard bias in minutes, UTC minus local time (daylight saving
// not applied); false when the system knows no zone.
bool timeZoneBias(int32_t* minutes);

// Starts (or restarts) timer `id` of `window` with the given period.
// Returns the id, or 0 when no timer slot is free.
uintptr_t setTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
// Stops a timer; false when it did not run. Pending ticks are dropped.
bool killTimer(WindowHandle window, uintptr_t id);
// Number of running timers (for hosts and tests).
int runningTimerCount();
// Period of a running timer, or 0.
uint32_t timerPeriod(WindowHandle window, uintptr_t id);

// Queues a message for the host loop; false when the queue is full.
// Safe to call from any thread.
bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the next posted message, or else a due timer message; false when
// there is none right now.
bool nextMessage(Message* out);
// Like nextMessage, but waits up to timeoutMs (real clock) for one.
bool waitMessage(Message* out, uint32_t timeoutMs);
// Drops every queued message and timer (used between tests and by hosts
// that start over).
void resetMessagesAndTimers();

// Test double: a clock that moves only when told to.
void useFakeClock(uint32_t startMs);
void advanceFakeClock(uint32_t ms);
void useRealClock();
// Test double for the wall clock: while the fake clock runs, UTC time is
// `utcSeconds` plus the fake ticks since this call, local time is UTC minus
// `biasMinutes`, and timeZoneBias reports `biasMinutes`.
void setFakeWallClock(int64_t utcSeconds, int32_t biasMinutes);
bool fakeClockActive();

} // namespace vok::platform
