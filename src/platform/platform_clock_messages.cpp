// Linux implementation of the clock, window timers and the message queue,
// with the fake clock used by tests and headless tools.
#include "platform/platform.h"

#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace vok::platform {
namespace {

// A full queue makes postMessage fail rather than drop older messages.
constexpr int kQueueCapacity = 256;
// setTimer returns 0 once all 32 slots hold active timers.
constexpr int kTimerCapacity = 32;

// nextDue is a tick count, compared through isDue so it stays correct when the tick counter wraps.
struct Timer {
    bool active;
    WindowHandle window;
    uintptr_t id;
    uint32_t period;
    uint32_t nextDue;
};

// All queue, timer and clock state, guarded by lock; the queue is a ring of count messages
// starting at head.
struct State {
    std::mutex lock;
    Message queue[kQueueCapacity];
    int head = 0;
    int count = 0;
    Timer timers[kTimerCapacity] = {};
    bool fakeClock = false;
    uint32_t fakeNow = 0;
    bool fakeWall = false;
    int64_t fakeWallSeconds = 0;
    // fakeNow at the time setFakeWallClock ran; the fake wall time moves on by the fake ticks
    // since then.
    uint32_t fakeWallTick = 0;
    int32_t fakeBias = 0;
};

State& state() {
    static State instance;
    return instance;
}

uint32_t realTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncating to 32 bits wraps about every 49.7 days, like the tick count it stands in for.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000);
}

// The caller must hold s.lock.
uint32_t nowLocked(State& s) { return s.fakeClock ? s.fakeNow : realTicks(); }

// Signed distance so that wrapping tick counts compare correctly.
bool isDue(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

// tm years count from 1900 and months from 0; LocalTime holds full years and months 1..12.
LocalTime fromTm(const std::tm& t, int ms) {
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_wday, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms};
}

// Posted messages always come first; only with the queue empty is a timer reported, the first due
// one in slot order, one per call.
bool takeLocked(State& s, Message* out) {
    if (s.count > 0) {
        *out = s.queue[s.head];
        s.head = (s.head + 1) % kQueueCapacity;
        s.count--;
        return true;
    }
    uint32_t now = nowLocked(s);
    // Example: period 100, due at 1000, drained at 1350: one message, and the next is due at 1450.
    for (Timer& timer : s.timers) {
        if (!timer.active || !isDue(timer.nextDue, now)) continue;
        // Like a window timer, missed periods collapse into one message.
        timer.nextDue = now + timer.period;
        *out = Message{timer.window, kTimerMessage, timer.id, 0};
        return true;
    }
    return false;
}

} // namespace

uint32_t tickCount() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return nowLocked(s);
}

namespace {

// Under the fake wall clock both zones use gmtime_r, the local one after the bias is taken off.
// Example: utcSeconds 0, bias -60, 1500 fake ms later: UTC 00:00:01.500, local 01:00:01.500.
LocalTime wallClock(bool local) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.fakeClock && s.fakeWall) {
            // The uint32_t cast keeps the elapsed fake ticks right across a wrap.
            int64_t ms = s.fakeWallSeconds * 1000 + static_cast<uint32_t>(s.fakeNow - s.fakeWallTick);
            if (local) ms -= static_cast<int64_t>(s.fakeBias) * 60000;
            time_t seconds = static_cast<time_t>(ms / 1000);
            std::tm parts{};
            gmtime_r(&seconds, &parts);
            return fromTm(parts, static_cast<int>(ms % 1000));
        }
    }
    // The lock was released at the end of the block above, so the real clock is read without it.
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm parts{};
    time_t seconds = now.tv_sec;
    if (local) {
        localtime_r(&seconds, &parts);
    } else {
        gmtime_r(&seconds, &parts);
    }
    return fromTm(parts, static_cast<int>(now.tv_usec / 1000));
}

} // namespace

LocalTime localTime() { return wallClock(true); }

LocalTime systemTime() { return wallClock(false); }

// Under the fake wall clock it reports the set bias; otherwise tzset loads the zone, and the
// result is always true.
bool timeZoneBias(int32_t* minutes) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.fakeClock && s.fakeWall) {
            *minutes = s.fakeBias;
            return true;
        }
    }
    // Example: a zone one hour east of UTC has timezone -3600, which gives -60.
    tzset();
    // `timezone` is seconds west of UTC for standard time.
    *minutes = static_cast<int32_t>(timezone / 60);
    return true;
}

// A running timer with the same window and id is restarted in place; otherwise the first free slot
// is taken. Either way the next tick is one full period from now.
uintptr_t setTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Timer* slot = nullptr;
    for (Timer& timer : s.timers) {
        if (timer.active && timer.window == window && timer.id == id) {
            slot = &timer;
            break;
        }
        // Remembers the first free slot but keeps scanning, since a matching timer further on must
        // win.
        if (!timer.active && slot == nullptr) slot = &timer;
    }
    if (slot == nullptr) return 0;
    *slot = Timer{true, window, id, periodMs, nowLocked(s) + periodMs};
    return id;
}

// Timer messages are made only while the queue is drained, so a stopped timer leaves none behind.
bool killTimer(WindowHandle window, uintptr_t id) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Timer& timer : s.timers) {
        if (timer.active && timer.window == window && timer.id == id) {
            timer.active = false;
            return true;
        }
    }
    return false;
}

int runningTimerCount() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int running = 0;
    for (const Timer& timer : s.timers) running += timer.active ? 1 : 0;
    return running;
}

uint32_t timerPeriod(WindowHandle window, uintptr_t id) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Timer& timer : s.timers) {
        if (timer.active && timer.window == window && timer.id == id) return timer.period;
    }
    return 0;
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count == kQueueCapacity) return false;
    // Writes just past the last queued message, wrapping around the ring.
    s.queue[(s.head + s.count) % kQueueCapacity] = Message{window, message, wParam, lParam};
    s.count++;
    return true;
}

bool nextMessage(Message* out) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return takeLocked(s, out);
}

// Polls every 1 ms and measures the timeout on the real clock even while the fake clock is in use,
// so a timer under the fake clock fires only if another thread advances it.
bool waitMessage(Message* out, uint32_t timeoutMs) {
    uint32_t start = realTicks();
    for (;;) {
        if (nextMessage(out)) return true;
        if (realTicks() - start >= timeoutMs) return false;
        timespec pause{0, 1000000}; // 1 ms: fine enough for frame timers
        nanosleep(&pause, nullptr);
    }
}

// Leaves the clock settings as they are.
void resetMessagesAndTimers() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.head = 0;
    s.count = 0;
    for (Timer& timer : s.timers) timer.active = false;
}

// A fake wall clock set before stays on; useRealClock turns both off.
void useFakeClock(uint32_t startMs) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeClock = true;
    s.fakeNow = startMs;
}

void advanceFakeClock(uint32_t ms) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeNow += ms;
}

void useRealClock() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeClock = false;
    s.fakeWall = false;
}

// Takes effect only while the fake clock is on, since wallClock and timeZoneBias check both flags.
void setFakeWallClock(int64_t utcSeconds, int32_t biasMinutes) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeWall = true;
    s.fakeWallSeconds = utcSeconds;
    s.fakeWallTick = s.fakeNow;
    s.fakeBias = biasMinutes;
}

bool fakeClockActive() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.fakeClock;
}

} // namespace vok::platform
