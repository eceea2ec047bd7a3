// A transport that answers every request from one scripted response, for
// tests and the fuzz target: the raw header block (status line first) is
// handed out as received and the body in pieces of a set size, without any
// socket. The status comes from the first line the way the real transport
// reads it; a header block that does not start with "HTTP/" fails the open.
#include "platform/internet.h"

#include <cstring>
#include <mutex>

#include "util/memory.h"
#include "util/vector.h"

namespace vok::platform {

namespace {

struct Script {
    std::mutex lock;
    Vector<char> headers;  // NUL-terminated
    Vector<uint8_t> body;
    size_t piece = 4096;
    bool shortBody = false;
};

Script& script() {
    static Script instance;
    return instance;
}

} // namespace

// The session keeps its own copy, so a new script never changes a running one.
struct ScriptedSession {
    Vector<char> headers;
    Vector<uint8_t> body;
    size_t position;
    size_t piece;
    bool shortBody;
    int status;
};

namespace {

ScriptedSession* asScripted(InternetSession* session) { return reinterpret_cast<ScriptedSession*>(session); }

InternetSession* scriptedCreate(const InternetRequest& request) {
    if (request.url == nullptr) return nullptr;
    ScriptedSession* session = createObject<ScriptedSession>(kAllocSmall);
    if (session == nullptr) return nullptr;
    Script& s = script();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!session->headers.append(s.headers.data(), s.headers.size()) || !session->body.append(s.body.data(), s.body.size())) {
        destroyObject(session);
        return nullptr;
    }
    session->piece = s.piece == 0 ? 1 : s.piece;
    session->shortBody = s.shortBody;
    return reinterpret_cast<InternetSession*>(session);
}

bool scriptedOpen(InternetSession* handle) {
    ScriptedSession* session = asScripted(handle);
    const char* text = session->headers.data();
    if (text == nullptr || std::strncmp(text, "HTTP/", 5) != 0) return false;
    const char* at = text + 5;
    while (*at != '\0' && *at != ' ' && *at != '\n') at++;
    while (*at == ' ') at++;
    int status = 0;
    for (int digits = 0; digits < 3 && *at >= '0' && *at <= '9'; digits++, at++) status = status * 10 + (*at - '0');
    session->status = status;
    return true;
}

int64_t scriptedRead(InternetSession* handle, uint8_t* buffer, size_t capacity, uint32_t) {
    ScriptedSession* session = asScripted(handle);
    size_t left = session->body.size() - session->position;
    if (left == 0) return session->shortBody ? -1 : 0;
    size_t count = left < capacity ? left : capacity;
    if (count > session->piece) count = session->piece;
    std::memcpy(buffer, session->body.data() + session->position, count);
    session->position += count;
    return static_cast<int64_t>(count);
}

int scriptedStatus(InternetSession* handle) { return asScripted(handle)->status; }
const char* scriptedHeaders(InternetSession* handle) { return asScripted(handle)->headers.data(); }
void scriptedAbort(InternetSession*) {}  // nothing ever blocks
void scriptedClose(InternetSession* handle) { destroyObject(asScripted(handle)); }

const InternetTransport kScriptedTransport = {scriptedCreate, scriptedOpen, scriptedRead, scriptedStatus,
                                              scriptedHeaders, scriptedAbort, scriptedClose};

} // namespace

void setScriptedResponse(const char* headers, size_t headersLength, const uint8_t* body, size_t bodyLength,
                         size_t piece, bool shortBody) {
    Script& s = script();
    std::lock_guard<std::mutex> guard(s.lock);
    (void)s.headers.resize(0);
    (void)s.body.resize(0);
    // A NUL inside the block ends it, as it would end a C string.
    size_t length = 0;
    while (length < headersLength && headers[length] != '\0') length++;
    if (!s.headers.append(headers, length) || !s.headers.push('\0') || !s.body.append(body, bodyLength)) {
        (void)s.headers.resize(0);
        (void)s.body.resize(0);
    }
    s.piece = piece;
    s.shortBody = shortBody;
}

const InternetTransport& scriptedTransport() { return kScriptedTransport; }

} // namespace vok::platform
