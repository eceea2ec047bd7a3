// HTTP(S) and local-file fetching for the download manager.
//
// A transport is a table of blocking steps, each run on a worker thread:
// create a session (no I/O), open it (connect, send the request, wait for
// the final response headers), read the body piece by piece, close it.
// `abort` may be called from any thread while a step blocks: the step then
// returns a failure soon, through the library's own abort path rather
// than a killed thread, so nothing is left half-written.
//
// The real transport (internet_curl.cpp) verifies TLS certificates and host
// names unless the request asks otherwise, accepts only http, https and
// file URLs, follows at most kMaxRedirects redirects and never from http(s)
// to any other scheme. A body shorter than its announced length is a read
// failure, never an end of body.
//
// Tests install a scripted transport (setInternetTransport) that answers
// from a table, and a dial double that can be slow or fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok::platform {

constexpr int kMaxRedirects = 8;

struct InternetRequest {
    const char* url;           // http://, https:// or file://
    const char* proxy;         // "host:port", or null to go to the URL's host
    const char* userAgent;     // may be null
    const char* verb;          // "GET", "POST"...; null means GET
    const char* extraHeaders;  // header lines separated by CR LF, or null
    const uint8_t* body;
    size_t bodyLength;
    uint32_t connectTimeoutMs; // bounds open()
    bool insecure;             // skip certificate and host-name checks
};

struct InternetSession;

struct InternetTransport {
    // A session for the request (copies what it needs); null without memory
    // or for a URL of another scheme.
    InternetSession* (*create)(const InternetRequest& request);
    // Connects, sends and waits for the final headers; false on failure.
    bool (*open)(InternetSession* session);
    // Up to `capacity` body bytes: the count, 0 at the end of the body, -1
    // on failure (abort, time-out, a body shorter than announced).
    int64_t (*read)(InternetSession* session, uint8_t* buffer, size_t capacity, uint32_t timeoutMs);
    // The final status code (200 for a readable file) and the raw headers of
    // the final response (lines ending in CR LF, NUL-terminated).
    int (*statusCode)(InternetSession* session);
    const char* (*headers)(InternetSession* session);
    // Any thread: makes a blocked open or read return failure soon.
    void (*abort)(InternetSession* session);
    void (*close)(InternetSession* session);
};

// The transport in use: the real one unless a test installed another
// (null restores the real one).
const InternetTransport& internetTransport();
void setInternetTransport(const InternetTransport* transport);
const InternetTransport& curlTransport();

// Test double: every session answers with the raw header block (status
// line first, lines ending in CR LF, a blank line last) and the body, in
// pieces of `piece` bytes; with `shortBody` the body ends in a read failure.
void setScriptedResponse(const char* headers, size_t headersLength, const uint8_t* body, size_t bodyLength,
                         size_t piece, bool shortBody);
const InternetTransport& scriptedTransport();

// The data connection. dial() returns 2 when the connection is up, 1 when
// dialling goes on (then poll isConnected), anything else on failure.
// On Linux the connection is always up.
struct DialService {
    int (*dial)();
    bool (*isConnected)();
};
const DialService& dialService();
// Test double (null restores the real one).
void setDialService(const DialService* service);

} // namespace vok::platform
