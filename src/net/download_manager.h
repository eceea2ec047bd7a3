// The download manager behind the exported InitHttpDownload, AddRequest,
// CheckExistentRequest, QueryRequestInfo, CancelRequest and
// CloseHttpDownload (declared in vok.h).
//
// A manager dials once, then runs its queued requests strictly one after
// another. Each blocking step runs on a worker thread (the dial; connect
// and send; the body, read chunk by chunk and handed to the callback as
// event 114 from the worker); the manager's 100 ms timer, delivered by the
// library's message loop on the client's thread, watches the steps through
// one atomic step word, enforces the time-outs and reports every other
// event.
//
// Safety: a worker is never killed. Cancelling or closing marks the step
// abandoned under the delivery lock (so no 114 can follow), aborts the
// transport (the blocked step returns through libcurl's own path) and
// joins the worker before the session is closed. A close asked for from
// inside a callback is carried out when the callback has returned.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "vok.h"

namespace vok::net {

constexpr int32_t kRequestSlots = 32;
constexpr uintptr_t kManagerTimerId = 101;
constexpr uint32_t kManagerTimerPeriodMs = 100;
constexpr uint32_t kChunkBytes = 4096;
constexpr int32_t kDefaultConnectTimeoutMs = 60000;
constexpr int32_t kDefaultReadTimeoutMs = 30000;
// A 114 callback returning this ends the transfer as a read failure (115).
constexpr int32_t kStopTransfer = -1;

// Request step codes (the step word): the first nine are the manager's
// states; 213 and 216 are set by a worker whose own bound ran out.
enum RequestStep : int32_t {
    kStepIdle = 0,
    kStepStart = 200,
    kStepSent = 201,
    kStepSendFailed = 202,
    kStepReadNext = 203,
    kStepReadFailed = 205,
    kStepComplete = 206,
    kStepSending = 208,
    kStepReading = 209,
    kStepReported = 210,
    kStepSendTimedOut = 213,
    kStepReadTimedOut = 216,
};

// The timer message of a live manager: runs its tick and returns true;
// false for any other message.
bool handleManagerTimer(const platform::Message& message);

// Requests built in code (the built-in client, `vok get`): UTF-8 texts.
struct RequestText {
    const char* url;
    const char* proxy;       // "host:port" or null
    const char* userAgent;
    const char* verb;
    const char* extraHeaders;
    const uint8_t* body;
    int32_t bodyLength;
    int32_t connectTimeoutMs;
    int32_t readTimeoutMs;
    int32_t userData;
    bool insecure;           // only `vok get --insecure` sets it
};
[[nodiscard]] bool addRequestText(VokHttpManager* manager, const RequestText& request);

// A manager's own data for its client (the built-in client keeps its state here).
void setManagerContext(VokHttpManager* manager, void* context);
void* managerContext(VokHttpManager* manager);

// The final response of the manager's current request (valid from 111 on).
int responseStatus(VokHttpManager* manager);
// The value of a header of the current response, trimmed, copied into
// `out` (at most capacity - 1 bytes and a NUL); false when absent.
bool responseHeader(VokHttpManager* manager, const char* name, char* out, size_t capacity);

} // namespace vok::net
