// The download manager: request copies, the dial and request workers, the
// timer tick and the exports (see download_manager.h).
#include "net/download_manager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/internet.h"
#include "platform/threads.h"
#include "util/ascii.h"
#include "util/memory.h"
#include "util/text.h"
#include "util/vector.h"

namespace vok::net {
namespace {

// The dial worker writes one of these into dialState and the tick compares it with reportedDial,
// so each change is acted on and reported once.
enum DialState : int32_t { kDialNone, kDialDialling, kDialConnected, kDialFailed };

// Owned copy of one queued request, so the caller's strings and body need not outlive AddRequest.
// Every pointer is freed by freeRequest, and a null text field means the caller gave none.
struct RequestCopy {
    char* url;
    char* proxy;
    char* userAgent;
    char* verb;
    char* extraHeaders;
    uint8_t* body;
    int32_t bodyLength;
    uint32_t connectTimeoutMs;
    uint32_t readTimeoutMs;
    int32_t userData;
    bool insecure;
};

} // namespace
} // namespace vok::net

// One download session. Client-thread fields are touched only by the tick and the exports. Workers
// reach the rest only through the atomics, the session and the chunk buffer, and they deliver 114
// under deliveryLock.
struct VokHttpManager {
    // Client thread only.
    vok::net::RequestCopy* slots[vok::net::kRequestSlots];
    // Slots [0, count) have been filled. Slots before current have already been finished and
    // freed, so count minus current requests are still pending.
    int32_t count;
    int32_t current;
    VokHttpCallback callback;
    // Copied from InitHttpDownload. Only params[1] is read here, as the dial time-out in
    // milliseconds.
    int32_t params[3];
    void* context;
    bool connected;
    bool busy;
    bool timerRunning;
    bool reportedDialling;
    // Last dial state the tick acted on. It starts equal to kDialDialling so the first tick sees
    // no change.
    int32_t reportedDial;
    // Set after the first WML answer, so the same request is re-sent at most once.
    bool repeated;
    bool reportedSending;
    bool stopped;          // a terminal event stopped the timer
    uint32_t generation;   // changes with every cancel
    uint32_t dialStart;
    uint32_t stepStart;
    int status;            // of the current response, from 201 on
    char* rawHeaders;

    // Shared with the workers. A cancel or close asked for from the worker's
    // own 114 only sets these; the next tick carries it out.
    std::atomic<bool> closeRequested;
    std::atomic<bool> cancelRequested;
    std::atomic<int32_t> dialState;
    std::atomic<bool> dialAbandoned;
    std::atomic<int32_t> step;
    std::atomic<uint32_t> chunkStart;  // tick count when the current read began
    vok::platform::Thread* dialWorker;
    vok::platform::Thread* worker;
    vok::platform::InternetSession* session;
    const vok::platform::InternetTransport* transport;
    vok::net::RequestCopy* running;    // the request the worker serves
    std::mutex deliveryLock;           // held while 114 is delivered
    bool abandoned;                    // guarded by deliveryLock
    uint8_t chunk[vok::net::kChunkBytes];
};

namespace vok::net {
namespace {

// Live managers, for the message loop and QueryRequestInfo.
std::mutex registryLock;
// Fixed table of 64 managers. InitHttpDownload fails once all 64 slots are taken.
VokHttpManager* liveManagers[64];
// Manager registered last. QueryRequestInfo falls back to it when called outside any callback.
VokHttpManager* mostRecent;
// Manager whose callback is running on this thread. report sets it, and calledFromCallback and
// QueryRequestInfo read it.
thread_local VokHttpManager* callbackManager;

// Claims the first free slot under registryLock and returns false when all 64 are in use.
bool registerManager(VokHttpManager* manager) {
    std::lock_guard<std::mutex> guard(registryLock);
    for (VokHttpManager*& slot : liveManagers) {
        if (slot == nullptr) {
            slot = manager;
            mostRecent = manager;
            return true;
        }
    }
    return false;
}

// After this, isLive rejects the pointer, so timer messages already posted for a destroyed manager
// are ignored.
void unregisterManager(VokHttpManager* manager) {
    std::lock_guard<std::mutex> guard(registryLock);
    for (VokHttpManager*& slot : liveManagers) {
        if (slot == manager) slot = nullptr;
    }
    if (mostRecent == manager) mostRecent = nullptr;
}

// Guards every use of a manager pointer that arrives through a timer message, which may outlive
// the manager.
bool isLive(VokHttpManager* manager) {
    if (manager == nullptr) return false;
    std::lock_guard<std::mutex> guard(registryLock);
    for (VokHttpManager* slot : liveManagers) {
        if (slot == manager) return true;
    }
    return false;
}

// The manager's own address serves as the timer window handle, and handleManagerTimer casts
// message.window back to the manager.
platform::WindowHandle timerWindow(VokHttpManager* manager) { return reinterpret_cast<platform::WindowHandle>(manager); }

// A worker that changed the step word wakes the tick at once instead of
// leaving it to the next 100 ms period: a transfer pays no timer latency
// per step. The tick is the same either way.
void wakeTick(VokHttpManager* manager) {
    (void)platform::postMessage(timerWindow(manager), platform::kTimerMessage, kManagerTimerId, 0);
}

// UTF-8 copy of a wide text; `*ok` goes false when memory runs out.
char* narrowCopy(const VokWideChar* text, bool* ok) {
    // A null text is not an error: it yields null and leaves `*ok` unchanged, so optional fields
    // pass through.
    if (text == nullptr) return nullptr;
    size_t units = wideLength(text);
    // Caps input at 1,048,576 UTF-16 units, which keeps units * 3 within int range.
    if (units > (1u << 20)) {
        *ok = false;
        return nullptr;
    }
    // Three bytes per unit covers every UTF-8 sequence, since a surrogate pair is two units
    // producing four bytes. For example, 10 units allocate 30 bytes plus the terminator.
    int capacity = static_cast<int>(units * 3);
    char* copy = allocZeroed<char>(kAllocSmall, static_cast<size_t>(capacity) + 1);
    if (copy == nullptr) {
        *ok = false;
        return nullptr;
    }
    copy[utf16ToUtf8(text, units, copy, capacity)] = '\0';
    return copy;
}

void freeRequest(RequestCopy* request) {
    if (request == nullptr) return;
    vokFree(request->url);
    vokFree(request->proxy);
    vokFree(request->userAgent);
    vokFree(request->verb);
    vokFree(request->extraHeaders);
    vokFree(request->body);
    vokFree(request);
}

// Saves and restores callbackManager around the call, so a callback that drives another manager
// leaves the outer marker intact when it returns.
int32_t report(VokHttpManager* manager, int32_t event, intptr_t first, intptr_t second, int32_t userData) {
    VokHttpManager* outer = callbackManager;
    callbackManager = manager;
    int32_t result = manager->callback(manager, event, first, second, userData);
    callbackManager = outer;
    return result;
}

// Setting stopped makes every later tick return at once, even when no timer was running.
void stopTimer(VokHttpManager* manager) {
    if (manager->timerRunning) platform::killTimer(timerWindow(manager), kManagerTimerId);
    manager->timerRunning = false;
    manager->stopped = true;
}

// Marks the running step abandoned, so that no 114 follows, and makes a
// blocked transport step return.
void abandonWorker(VokHttpManager* manager, bool holdingDeliveryLock) {
    // Called from inside the worker's own delivery, the lock is already held by this thread and
    // locking the std::mutex again would deadlock.
    if (holdingDeliveryLock) {
        manager->abandoned = true;
    } else {
        std::lock_guard<std::mutex> guard(manager->deliveryLock);
        manager->abandoned = true;
    }
    // Aborting the session makes a blocked open or read return, so the join in reapWorker can
    // finish.
    if (manager->session != nullptr) manager->transport->abort(manager->session);
}

// Waits for the worker (abandoned or finished) and closes its session.
void reapWorker(VokHttpManager* manager) {
    // Join before close, because the worker may still be using the session.
    if (manager->worker != nullptr) {
        platform::joinThread(manager->worker);
        manager->worker = nullptr;
    }
    if (manager->session != nullptr) {
        manager->transport->close(manager->session);
        manager->session = nullptr;
    }
    std::lock_guard<std::mutex> guard(manager->deliveryLock);
    // Cleared only after the worker is gone, so the next worker starts with delivery allowed.
    manager->abandoned = false;
}

void reapDialWorker(VokHttpManager* manager) {
    // Ends the isConnected polling loop so the join returns.
    manager->dialAbandoned.store(true);
    platform::joinThread(manager->dialWorker);
    manager->dialWorker = nullptr;
}

// ---- Workers ---------------------------------------------------------------

void dialWorker(void* argument) {
    VokHttpManager* manager = static_cast<VokHttpManager*>(argument);
    const platform::DialService& dial = platform::dialService();
    int result = dial.dial();
    // Result 2 or -4 counts as connected at once and 1 leads to polling; any other result is a
    // dial failure.
    if (result == 2 || result == -4) {
        manager->dialState.store(kDialConnected);
        wakeTick(manager);
        return;
    }
    if (result != 1) {
        manager->dialState.store(kDialFailed);
        wakeTick(manager);
        return;
    }
    while (!manager->dialAbandoned.load()) {
        if (dial.isConnected()) {
            manager->dialState.store(kDialConnected);
            wakeTick(manager);
            return;
        }
        // Polls at the timer period until the link is up or the tick abandons the dial.
        platform::sleepMilliseconds(kManagerTimerPeriodMs);
    }
}

uint32_t elapsedSince(uint32_t start) { return platform::tickCount() - start; }

void sendWorker(void* argument) {
    VokHttpManager* manager = static_cast<VokHttpManager*>(argument);
    uint32_t started = platform::tickCount();
    // Open blocks on the worker. Its outcome is told apart by elapsed time: with a 10000 ms
    // connect time-out, a failure after 10200 ms becomes SendTimedOut, and one after 300 ms
    // becomes SendFailed.
    bool opened = manager->transport->open(manager->session);
    if (opened) {
        manager->step.store(kStepSent);
    } else if (elapsedSince(started) >= manager->running->connectTimeoutMs) {
        manager->step.store(kStepSendTimedOut);
    } else {
        manager->step.store(kStepSendFailed);
    }
    wakeTick(manager);
}

void readWorker(void* argument) {
    VokHttpManager* manager = static_cast<VokHttpManager*>(argument);
    uint32_t readTimeout = manager->running->readTimeoutMs;
    int32_t userData = manager->running->userData;
    for (;;) {
        uint32_t started = platform::tickCount();
        // Restarted for each chunk, so the tick's read time-out bounds one read rather than the
        // whole body.
        manager->chunkStart.store(started);
        // The timer enforces the time-out; the transport's own bound is a
        // little later so that a stalled read is reported as a time-out.
        int64_t count = manager->transport->read(manager->session, manager->chunk, kChunkBytes, readTimeout + 1000);
        // Zero bytes ends the body normally. A negative count is a time-out only when the read
        // lasted at least readTimeout.
        if (count <= 0) {
            if (count == 0) manager->step.store(kStepComplete);
            else if (elapsedSince(started) >= readTimeout) manager->step.store(kStepReadTimedOut);
            else manager->step.store(kStepReadFailed);
            wakeTick(manager);
            return;
        }
        // Held across the DATA callback, so abandonWorker on another thread waits until the
        // delivery returns.
        std::lock_guard<std::mutex> guard(manager->deliveryLock);
        if (manager->abandoned) return;
        int32_t answer = report(manager, VOK_HTTP_DATA, reinterpret_cast<intptr_t>(manager->chunk),
                                static_cast<intptr_t>(count), userData);
        // Checked again because the callback itself may cancel or close, which sets abandoned
        // while this thread holds the lock.
        if (manager->abandoned) return;
        if (answer == kStopTransfer) {
            // The client refuses more (a body over its cap, a full disk).
            manager->step.store(kStepReadFailed);
            wakeTick(manager);
            return;
        }
    }
}

// ---- Steps of the timer ----------------------------------------------------

// Header lines of the current response; the value of `name`, trimmed.
bool findHeader(const char* headers, const char* name, char* out, size_t capacity) {
    // Scans newline-separated lines. A line matches only when its start equals `name` ignoring
    // ASCII case and a colon follows immediately. For example, "content-type: text/html\r" gives
    // "text/html" for "Content-Type".
    if (headers == nullptr || capacity == 0) return false;
    size_t nameLength = std::strlen(name);
    const char* line = headers;
    while (*line != '\0') {
        const char* end = line;
        while (*end != '\0' && *end != '\n') end++;
        if (static_cast<size_t>(end - line) > nameLength && startsWithIgnoringAsciiCase(line, name) &&
            line[nameLength] == ':') {
            const char* value = line + nameLength + 1;
            while (value < end && (*value == ' ' || *value == '\t')) value++;
            const char* valueEnd = end;
            while (valueEnd > value && (valueEnd[-1] == '\r' || valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) valueEnd--;
            size_t length = static_cast<size_t>(valueEnd - value);
            // The value is cut to capacity - 1 bytes so the terminator always fits.
            if (length > capacity - 1) length = capacity - 1;
            std::memcpy(out, value, length);
            out[length] = '\0';
            return true;
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return false;
}

// Runs on the client thread from the tick's Start step. It reaps any previous worker, then clears
// the last response's status and headers before the new session exists.
void startRequest(VokHttpManager* manager) {
    reapWorker(manager);
    RequestCopy* request = manager->slots[manager->current];
    manager->running = request;
    manager->busy = true;
    manager->reportedSending = false;
    manager->stepStart = platform::tickCount();
    vokFree(manager->rawHeaders);
    manager->rawHeaders = nullptr;
    manager->status = 0;
    platform::InternetRequest wanted{request->url, request->proxy, request->userAgent, request->verb,
                                     request->extraHeaders, request->body, static_cast<size_t>(request->bodyLength),
                                     request->connectTimeoutMs, request->insecure};
    manager->session = manager->transport->create(wanted);
    // When create fails there is no worker, so the SendFailed step is handled by the same tick's
    // step loop.
    if (manager->session == nullptr) {
        manager->step.store(kStepSendFailed);
        return;
    }
    // The step word says "sending" before the worker exists, so the worker's
    // result can never be overwritten by this thread.
    manager->step.store(kStepSending);
    manager->worker = platform::startThread(sendWorker, manager);
    if (manager->worker == nullptr) manager->step.store(kStepSendFailed);
}

// The send worker has already finished and been joined by headersArrived, so this join only
// matters if that has not happened.
void startReading(VokHttpManager* manager) {
    if (manager->worker != nullptr) {
        platform::joinThread(manager->worker);
        manager->worker = nullptr;
    }
    manager->stepStart = platform::tickCount();
    // chunkStart is set before the step turns Reading, so the tick never measures the time-out
    // from an older read.
    manager->chunkStart.store(manager->stepStart);
    manager->step.store(kStepReading);
    manager->worker = platform::startThread(readWorker, manager);
    if (manager->worker == nullptr) manager->step.store(kStepReadFailed);
}

// A terminal event: the timer stops and nothing further starts.
void fail(VokHttpManager* manager, int32_t event) {
    // Abandon comes before reap so a blocked read is aborted and the join cannot hang. The step
    // goes Idle and the timer stops, so nothing restarts.
    abandonWorker(manager, false);
    reapWorker(manager);
    manager->step.store(kStepIdle);
    manager->busy = false;
    stopTimer(manager);
    int32_t userData = manager->running != nullptr ? manager->running->userData : 0;
    // Events numbered from VOK_HTTP_SENDING up carry the request's userData as first and last
    // argument. Dial events carry zeros.
    if (event >= VOK_HTTP_SENDING) report(manager, event, userData, 0, userData);
    else report(manager, event, 0, 0, 0);
}

// The slot is freed and current advances before COMPLETE is reported, so the callback sees the
// next request as current.
void finishRequest(VokHttpManager* manager) {
    reapWorker(manager);
    manager->step.store(kStepReported);
    int32_t userData = manager->running != nullptr ? manager->running->userData : 0;
    freeRequest(manager->slots[manager->current]);
    manager->slots[manager->current] = nullptr;
    manager->running = nullptr;
    manager->current++;
    manager->busy = false;
    // Captured before the callback. A cancel inside it bumps generation and a close sets
    // closeRequested, and then this function must not touch the queue again.
    uint32_t generation = manager->generation;
    report(manager, VOK_HTTP_COMPLETE, userData, 0, userData);
    if (manager->closeRequested || generation != manager->generation) return;
    // The next request starts only if the callback left the step at Reported. An AddRequest made
    // inside the callback may already have set Start.
    if (manager->connected && manager->current < manager->count && manager->step.load() == kStepReported) {
        manager->step.store(kStepStart);
    }
}

void headersArrived(VokHttpManager* manager) {
    if (manager->worker != nullptr) {
        platform::joinThread(manager->worker);
        manager->worker = nullptr;
    }
    manager->status = manager->transport->statusCode(manager->session);
    manager->rawHeaders = copyTextOf(manager->transport->headers(manager->session));
    // Holds 127 characters plus the terminator, so a longer Content-Type is cut short and then
    // fails the exact comparison.
    char type[128];
    bool wml = manager->status == 200 && findHeader(manager->rawHeaders, "Content-Type", type, sizeof type) &&
               equalIgnoringAsciiCase(type, "text/vnd.wap.wml;charset=UTF-8");
    if (wml && !manager->repeated) {
        // A gateway's WML notice answers the first try: send the request once more.
        manager->repeated = true;
        manager->step.store(kStepStart);
        return;
    }
    manager->repeated = false;
    manager->step.store(kStepReadNext);
    uint32_t generation = manager->generation;
    int32_t userData = manager->running->userData;
    int32_t answer = report(manager, VOK_HTTP_HEADERS, userData, 0, userData);
    if (manager->closeRequested || generation != manager->generation) return;
    // An answer of 1 from the HEADERS callback skips the body and goes straight to completion,
    // unless the callback changed the step itself.
    if (answer == 1 && manager->step.load() == kStepReadNext) manager->step.store(kStepComplete);
}

// 110 once per send: also when the send finished (or failed) before a
// tick saw it running.
void reportSendingOnce(VokHttpManager* manager) {
    if (manager->reportedSending || manager->running == nullptr) return;
    manager->reportedSending = true;
    report(manager, VOK_HTTP_SENDING, manager->running->userData, 0, manager->running->userData);
}

// Runs on the client thread for each timer period and each worker wake-up. The dial phase is
// handled first, then the request step machine. interrupted() is checked after every callback that
// may cancel, close or stop.
void tick(VokHttpManager* manager) {
    if (manager->stopped) return;  // a terminal event ended the manager's work
    uint32_t generation = manager->generation;
    auto interrupted = [&] { return manager->closeRequested || generation != manager->generation || manager->stopped; };

    int32_t dial = manager->dialState.load();
    if (!manager->connected && dial == kDialDialling &&
        elapsedSince(manager->dialStart) > static_cast<uint32_t>(manager->params[1])) {
        stopTimer(manager);
        manager->dialAbandoned.store(true);
        report(manager, VOK_HTTP_DIAL_TIMED_OUT, 0, 0, 0);
        return;
    }
    // DIALLING is reported once, on the first tick, whatever the dial state.
    if (!manager->reportedDialling) {
        manager->reportedDialling = true;
        report(manager, VOK_HTTP_DIALLING, 0, 0, 0);
        if (interrupted()) return;
    }
    if (dial != manager->reportedDial) {
        manager->reportedDial = dial;
        if (dial == kDialFailed) {
            reapDialWorker(manager);
            stopTimer(manager);
            report(manager, VOK_HTTP_DIAL_FAILED, 0, 0, 0);
            return;
        }
        if (dial == kDialConnected && !manager->connected) {
            reapDialWorker(manager);
            manager->connected = true;
            // Queued requests wait for this transition. addCopy only starts a request itself once
            // connected is set.
            if (manager->current < manager->count && manager->step.load() == kStepIdle) manager->step.store(kStepStart);
            report(manager, VOK_HTTP_CONNECTED, 0, 0, 0);
            if (interrupted()) return;
        }
    }

    // Steps this thread can take go on in the same tick (a finished send
    // goes straight to reading); a worker's step waits for its wake-up.
    for (int pass = 0; pass < 4; pass++) {
        int32_t before = manager->step.load();
        switch (manager->step.load()) {
        case kStepStart:
            if (manager->current < manager->count) startRequest(manager);
            else manager->step.store(kStepIdle);
            break;
        case kStepSending:
            reportSendingOnce(manager);
            if (interrupted()) return;
            // Checked again because the worker may have finished after the switch read the step.
            if (manager->step.load() == kStepSending && elapsedSince(manager->stepStart) > manager->running->connectTimeoutMs) {
                fail(manager, VOK_HTTP_SEND_TIMED_OUT);
            }
            break;
        case kStepSent:
            reportSendingOnce(manager);
            if (interrupted()) return;
            headersArrived(manager);
            break;
        case kStepSendFailed:
        case kStepSendTimedOut:
            reportSendingOnce(manager);
            if (interrupted()) return;
            fail(manager, manager->step.load() == kStepSendFailed ? VOK_HTTP_SEND_FAILED : VOK_HTTP_SEND_TIMED_OUT);
            break;
        case kStepReadNext:
            startReading(manager);
            break;
        case kStepReading:
            // Measured from the current chunk's start, so a slow but steady transfer does not time
            // out.
            if (elapsedSince(manager->chunkStart.load()) > manager->running->readTimeoutMs) fail(manager, VOK_HTTP_READ_TIMED_OUT);
            break;
        case kStepReadFailed:
            fail(manager, VOK_HTTP_READ_FAILED);
            break;
        case kStepReadTimedOut:
            fail(manager, VOK_HTTP_READ_TIMED_OUT);
            break;
        case kStepComplete:
            finishRequest(manager);
            break;
        default:
            break;
        }
        int32_t after = manager->step.load();
        if (interrupted() || after == before || after == kStepReading || after == kStepIdle ||
            after == kStepReported) {
            break;
        }
    }
}

// Frees every slot, including ones already freed and nulled, since freeRequest ignores null.
void clearQueue(VokHttpManager* manager) {
    for (int32_t i = 0; i < kRequestSlots; i++) {
        freeRequest(manager->slots[i]);
        manager->slots[i] = nullptr;
    }
    manager->count = 0;
    manager->current = 0;
    manager->running = nullptr;
}

void cancelNow(VokHttpManager* manager) {
    // Bumping generation first lets a callback that called CancelRequest see, through
    // interrupted() and the generation checks, that its tick must stop.
    manager->generation++;
    manager->cancelRequested.store(false);
    abandonWorker(manager, false);
    reapWorker(manager);
    manager->step.store(kStepIdle);
    manager->busy = false;
    manager->repeated = false;
    clearQueue(manager);
}

// Unregistering first makes timer messages still queued for this manager fail isLive. The workers
// are stopped before the queue and the object are freed.
void destroyManager(VokHttpManager* manager) {
    unregisterManager(manager);
    if (manager->timerRunning) platform::killTimer(timerWindow(manager), kManagerTimerId);
    abandonWorker(manager, false);
    reapWorker(manager);
    reapDialWorker(manager);
    clearQueue(manager);
    vokFree(manager->rawHeaders);
    destroyObject(manager);
}

// Whether the calling thread is inside one of the manager's callbacks (the
// tick's, or 114 on the worker): then cancel and close must not wait for
// the worker, which may be this very thread.
bool calledFromCallback(VokHttpManager* manager) { return callbackManager == manager; }

// The caller must already have checked count against kRequestSlots. A request starts here only
// when connected, idle and not stopped; otherwise the tick starts it later.
bool addCopy(VokHttpManager* manager, RequestCopy* copy) {
    manager->slots[manager->count++] = copy;
    if (manager->connected && !manager->busy && !manager->stopped && manager->current < manager->count &&
        (manager->step.load() == kStepIdle || manager->step.load() == kStepReported)) {
        manager->step.store(kStepStart);
    }
    return true;
}

// A zero or negative time-out selects the default, so a caller passing 0 gets the fallback.
uint32_t orDefault(int32_t value, int32_t fallback) {
    return static_cast<uint32_t>(value > 0 ? value : fallback);
}

} // namespace

// Returns false for any other message, or a manager no longer live, so the caller's loop handles
// it. A close is carried out before the tick and again after it, in case a callback asked for one
// during the tick.
bool handleManagerTimer(const platform::Message& message) {
    if (message.message != platform::kTimerMessage || message.wParam != kManagerTimerId) return false;
    VokHttpManager* manager = reinterpret_cast<VokHttpManager*>(message.window);
    if (!isLive(manager)) return false;
    if (manager->closeRequested) {
        destroyManager(manager);
        return true;
    }
    if (manager->cancelRequested.load()) cancelNow(manager);
    tick(manager);
    if (manager->closeRequested.load()) destroyManager(manager);
    return true;
}

bool addRequestText(VokHttpManager* manager, const RequestText& request) {
    // Refused on the manager's worker thread, and when all kRequestSlots slots are used.
    if (manager == nullptr || request.url == nullptr || request.url[0] == '\0' || manager->count >= kRequestSlots ||
        vok::platform::isCurrentThread(manager->worker)) {
        return false;
    }
    RequestCopy* copy = allocZeroed<RequestCopy>(kAllocSmall);
    if (copy == nullptr) return false;
    copy->url = copyTextOf(request.url);
    copy->proxy = copyTextOf(request.proxy);
    copy->userAgent = copyTextOf(request.userAgent);
    copy->verb = copyTextOf(request.verb);
    copy->extraHeaders = copyTextOf(request.extraHeaders);
    // Each optional field given by the caller must have copied. An absent field may stay null.
    bool ok = copy->url != nullptr && (request.proxy == nullptr || copy->proxy != nullptr) &&
              (request.userAgent == nullptr || copy->userAgent != nullptr) &&
              (request.verb == nullptr || copy->verb != nullptr) &&
              (request.extraHeaders == nullptr || copy->extraHeaders != nullptr);
    if (ok && request.body != nullptr && request.bodyLength > 0) {
        copy->body = allocZeroed<uint8_t>(kAllocSmall, static_cast<size_t>(request.bodyLength));
        ok = copy->body != nullptr;
        if (ok) std::memcpy(copy->body, request.body, static_cast<size_t>(request.bodyLength));
        // bodyLength is stored even when the body allocation fails, but that copy is then freed
        // through the !ok path.
        copy->bodyLength = request.bodyLength;
    }
    copy->connectTimeoutMs = orDefault(request.connectTimeoutMs, kDefaultConnectTimeoutMs);
    copy->readTimeoutMs = orDefault(request.readTimeoutMs, kDefaultReadTimeoutMs);
    copy->userData = request.userData;
    copy->insecure = request.insecure;
    if (!ok) {
        freeRequest(copy);
        return false;
    }
    return addCopy(manager, copy);
}

void setManagerContext(VokHttpManager* manager, void* context) { manager->context = context; }
void* managerContext(VokHttpManager* manager) { return manager->context; }
int responseStatus(VokHttpManager* manager) { return manager->status; }

bool responseHeader(VokHttpManager* manager, const char* name, char* out, size_t capacity) {
    return findHeader(manager->rawHeaders, name, out, capacity);
}

namespace {

// Writes `text` as wide text into the caller's buffer with the length
// protocol of QueryRequestInfo.
int answerText(const char* text, size_t length, void* buffer, int32_t* bufferLength) {
    // Too small or absent buffer: *bufferLength receives the bytes needed including the
    // terminator, and 0 is returned. On success it holds the byte length without the terminator,
    // so "200" reports 6 where 8 was needed, for a two-byte VokWideChar.
    size_t needed = (length + 1) * sizeof(VokWideChar);
    if (buffer == nullptr || *bufferLength < 0 || static_cast<size_t>(*bufferLength) < needed) {
        *bufferLength = static_cast<int32_t>(needed);
        return 0;
    }
    VokWideChar* out = static_cast<VokWideChar*>(buffer);
    // Each byte is widened to one unit on its own, so a multi-byte UTF-8 sequence becomes several
    // units.
    for (size_t i = 0; i < length; i++) out[i] = static_cast<unsigned char>(text[i]);
    out[length] = 0;
    *bufferLength = static_cast<int32_t>(length * sizeof(VokWideChar));
    return 1;
}

int answerNumber(uint32_t value, void* buffer, int32_t* bufferLength) {
    if (buffer == nullptr || *bufferLength < 4) {
        *bufferLength = 4;
        return 0;
    }
    std::memcpy(buffer, &value, 4);
    *bufferLength = 4;
    return 1;
}

bool parseDecimal(const char* text, uint32_t* value) {
    uint64_t result = 0;
    if (*text < '0' || *text > '9') return false;
    for (; *text >= '0' && *text <= '9'; text++) {
        result = result * 10 + static_cast<uint64_t>(*text - '0');
        if (result > UINT32_MAX) return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

} // namespace

} // namespace vok::net

using namespace vok::net;

// Registers before starting the timer and dial worker so their first messages find the manager
// live. Any failure after registering goes through destroyManager, which unregisters and frees it.
VOK_API VokHttpManager* InitHttpDownload(const int32_t params[3], VokHttpCallback callback) {
    if (params == nullptr || callback == nullptr) return nullptr;
    VokHttpManager* manager = vok::createObject<VokHttpManager>(vok::kAllocSmall);
    if (manager == nullptr) return nullptr;
    manager->callback = callback;
    std::memcpy(manager->params, params, sizeof manager->params);
    // Negative dial time-outs become 0.
    if (manager->params[1] <= 0) manager->params[1] = 0;
    manager->transport = &vok::platform::internetTransport();
    // Dialling starts at once. The matching reportedDial means the first tick reports only
    // DIALLING, not a change.
    manager->dialState.store(kDialDialling);
    manager->reportedDial = kDialDialling;
    manager->dialStart = vok::platform::tickCount();
    if (!registerManager(manager)) {
        vok::destroyObject(manager);
        return nullptr;
    }
    manager->timerRunning =
        vok::platform::setTimer(timerWindow(manager), kManagerTimerId, kManagerTimerPeriodMs) != 0;
    manager->dialWorker = vok::platform::startThread(dialWorker, manager);
    if (!manager->timerRunning || manager->dialWorker == nullptr) {
        destroyManager(manager);
        return nullptr;
    }
    return manager;
}

VOK_API int AddRequest(VokHttpManager* manager, const VokHttpRequest* request) {
    if (manager == nullptr || request == nullptr || request->url == nullptr || request->url[0] == 0) return 0;
    bool ok = true;
    // All six conversions share one ok flag, so any allocation failure rejects the request after
    // every copy is made.
    char* url = narrowCopy(request->url, &ok);
    char* proxyHost = narrowCopy(request->proxyHost, &ok);
    char* proxyPort = narrowCopy(request->proxyPort, &ok);
    char* userAgent = narrowCopy(request->userAgent, &ok);
    char* verb = narrowCopy(request->verb, &ok);
    char* headers = narrowCopy(request->extraHeaders, &ok);
    char* proxy = nullptr;
    if (ok && proxyHost != nullptr && proxyHost[0] != '\0') {
        // The proxy becomes "host:port", with port "80" when none is given. Host "proxy" alone
        // gives "proxy:80", and length 5 + 2 + 2 = 9 counts the colon and the terminator.
        const char* port = proxyPort != nullptr && proxyPort[0] != '\0' ? proxyPort : "80";
        size_t length = std::strlen(proxyHost) + std::strlen(port) + 2;
        proxy = vok::allocZeroed<char>(vok::kAllocSmall, length);
        if (proxy != nullptr) std::snprintf(proxy, length, "%s:%s", proxyHost, port);
        ok = proxy != nullptr;
    }
    RequestText text{url, proxy, userAgent, verb, headers, request->body, request->bodyLength,
                     request->connectTimeoutMs, request->readTimeoutMs, request->userData, false};
    // addRequestText makes its own copies, so every temporary here is freed whether or not the
    // request was added.
    bool added = ok && addRequestText(manager, text);
    vokFree(url);
    vokFree(proxyHost);
    vokFree(proxyPort);
    vokFree(userAgent);
    vokFree(verb);
    vokFree(headers);
    vokFree(proxy);
    return added ? 1 : 0;
}

VOK_API int CheckExistentRequest(VokHttpManager* manager) {
    if (manager == nullptr) return 0;
    // 1 when at least one request is queued after the current one. With count 3 and current 1, 1 <
    // 2 gives 1; with current 2 it gives 0.
    return manager->current < manager->count - 1 ? 1 : 0;
}

VOK_API int QueryRequestInfo(int32_t infoLevel, void* buffer, int32_t* bufferLength, int32_t* index) {
    if (bufferLength == nullptr) return 0;
    // Inside a callback this answers for that manager; otherwise for the manager registered most
    // recently.
    VokHttpManager* manager = callbackManager;
    if (manager == nullptr) {
        std::lock_guard<std::mutex> guard(registryLock);
        manager = mostRecent;
    }
    if (manager == nullptr || manager->rawHeaders == nullptr) return 0;
    // Only index 0 is answered. On success *index becomes 1, so a caller that loops on the index
    // stops after one value.
    if (index != nullptr && *index > 0) return 0;  // one value per header
    bool asNumber = (infoLevel & VOK_QUERY_FLAG_NUMBER) != 0;
    int32_t level = infoLevel & ~VOK_QUERY_FLAG_NUMBER;
    char value[1024];
    int result = 0;
    switch (level) {
    case VOK_QUERY_STATUS_CODE:
        if (asNumber) result = answerNumber(static_cast<uint32_t>(manager->status), buffer, bufferLength);
        else {
            int length = std::snprintf(value, sizeof value, "%d", manager->status);
            result = answerText(value, static_cast<size_t>(length), buffer, bufferLength);
        }
        break;
    case VOK_QUERY_CONTENT_TYPE:
    case VOK_QUERY_CONTENT_LENGTH: {
        const char* name = level == VOK_QUERY_CONTENT_TYPE ? "Content-Type" : "Content-Length";
        if (!findHeader(manager->rawHeaders, name, value, sizeof value)) return 0;
        uint32_t number = 0;
        // The number form fails when the header value does not start with a digit or exceeds
        // UINT32_MAX. Digits stop at the first non-digit, so "123abc" reads as 123.
        if (asNumber) result = parseDecimal(value, &number) ? answerNumber(number, buffer, bufferLength) : 0;
        else result = answerText(value, std::strlen(value), buffer, bufferLength);
        break;
    }
    case VOK_QUERY_RAW_HEADERS:
    case VOK_QUERY_RAW_HEADERS_CRLF: {
        if (asNumber) return 0;
        // CR LF form as received; the other form has every line end as one
        // NUL (the blank last line gives the closing double NUL).
        const char* raw = manager->rawHeaders;
        size_t length = std::strlen(raw);
        if (level == VOK_QUERY_RAW_HEADERS_CRLF) {
            result = answerText(raw, length, buffer, bufferLength);
            break;
        }
        vok::Vector<char> lines;
        for (size_t i = 0; i < length; i++) {
            if (raw[i] == '\r') continue;
            // CRs are dropped and each LF becomes a NUL, so "A: b\r\n\r\n" turns into "A: b", NUL,
            // NUL.
            if (!lines.push(raw[i] == '\n' ? '\0' : raw[i])) return 0;
        }
        result = answerText(lines.data(), lines.size(), buffer, bufferLength);
        break;
    }
    default:
        return 0;
    }
    if (result == 1 && index != nullptr) *index = 1;
    return result;
}

VOK_API int CancelRequest(VokHttpManager* manager) {
    if (manager == nullptr) return 0;
    // Called from the worker during its DATA delivery, which holds deliveryLock. Joining the
    // worker here would wait on this very thread, so only the flags are set.
    if (vok::platform::isCurrentThread(manager->worker)) {
        // From the worker's own 114: no further 114 (the worker stops when
        // the callback returns); the queue is dropped on the next tick.
        abandonWorker(manager, true);
        manager->cancelRequested.store(true);
        return 1;
    }
    cancelNow(manager);
    return 1;
}

VOK_API int CloseHttpDownload(VokHttpManager* manager) {
    if (manager == nullptr || !isLive(manager)) return 0;
    // Inside any callback of this manager the object must outlive the call. The flag makes the
    // next handleManagerTimer destroy it, and abandoning stops further DATA deliveries now.
    if (calledFromCallback(manager) || vok::platform::isCurrentThread(manager->worker)) {
        // Inside a callback: stop the events now, free once it returns.
        manager->closeRequested.store(true);
        abandonWorker(manager, vok::platform::isCurrentThread(manager->worker));
        return 1;
    }
    destroyManager(manager);
    return 1;
}
