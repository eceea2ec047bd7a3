// The real transport of internet.h: libcurl's multi interface for http and
// https, whole-file reads for file URLs, and the Linux dial service (the
// connection is always up).
//
// One easy handle per session, driven by its own multi handle on the
// worker thread that runs the step, so `abort` can wake a blocked poll from
// any thread (curl_multi_wakeup) and the step returns through curl's normal
// path. The body is pulled: curl writes into a bounded pending buffer and
// the transfer is paused while that buffer is full, so a fast server never
// makes the session hold more than kPendingCapacity bytes.
#include "platform/internet.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <mutex>
#include <sys/stat.h>

#include "platform/files.h"
#include "util/ascii.h"
#include "util/memory.h"
#include "util/vector.h"

namespace vok::platform {

namespace {

constexpr size_t kPendingCapacity = 256 * 1024;
// Headers of one response beyond this are a hostile server, not a reply.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Local files are read whole; larger ones are refused.
constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

// Milliseconds on CLOCK_MONOTONIC, which changes to the wall clock do not move, so the deadlines
// in curlOpen and curlRead are not shifted when the clock is set.
uint64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Value of one hex digit in either case, or -1, which pathOfFileUrl takes as not an escape and so
// copies the percent sign literally.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// One open request; file sessions use only path, fileBytes, filePosition, status and headers, and
// the curl fields serve http(s) sessions.
struct InternetSession {
    bool isFile;
    // Set by curlAbort from any thread; read by drive, onProgress and curlRead on the worker
    // thread.
    std::atomic<bool> aborted;

    // File URLs: the whole file and the read position.
    char* path;
    Vector<uint8_t> fileBytes;
    // Number of fileBytes already handed out by curlRead.
    size_t filePosition;

    // http(s).
    CURL* easy;
    CURLM* multi;
    curl_slist* headerList;
    char* url;
    char* proxy;
    char* userAgent;
    char* verb;
    // An owned copy of the request body, kept until curlClose because CURLOPT_POSTFIELDS points at
    // it instead of copying it.
    uint8_t* body;
    size_t bodyLength;
    uint32_t connectTimeoutMs;
    bool insecure;
    // True once easy is in multi, so curlClose knows to remove it before cleaning either up.
    bool added;

    Vector<char> headers;  // the current response's header lines, NUL-terminated
    // Set when a response's headers would pass kMaxHeaderBytes; curlOpen then fails even if drive
    // reports the transfer as ended.
    bool headerOverflow;
    // Status of the latest status line seen; for file sessions it is set by openFile.
    int status;
    bool sawLocation;
    // True at the blank line that ends a final response, one with status 200 or more that curl
    // will not follow; curlOpen drives until it holds.
    bool headersComplete;
    // Unread body bytes are pending[pendingStart, pendingEnd); onBody appends at the end and
    // curlRead takes from the start.
    uint8_t* pending;
    size_t pendingStart;
    size_t pendingEnd;
    // True while onBody has paused the transfer; curlRead resumes it only once pending is empty.
    bool paused;
    // finished and result come from curl's CURLMSG_DONE message; result means something only once
    // finished is set.
    bool finished;
    CURLcode result;
};

namespace {

// Leaves headers as a single NUL so curlHeaders returns a valid empty string; a failed push is
// caught by the size check in curlCreate.
void resetHeaders(InternetSession* session) {
    (void)session->headers.resize(0);
    if (session->headers.push('\0')) {}
}

// Adds one raw header line, CR LF included, before the trailing NUL; false when the block would
// pass kMaxHeaderBytes or memory runs out.
bool appendHeaderLine(InternetSession* session, const char* line, size_t length) {
    if (session->headers.size() + length > kMaxHeaderBytes) return false;
    // Keep the terminator last: drop it, append, put it back.
    (void)session->headers.resize(session->headers.size() - 1);
    return session->headers.append(line, length) && session->headers.push('\0');
}

// curl's header callback, called once per header line of every response, including responses that
// are redirected and interim 1xx replies.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    InternetSession* session = static_cast<InternetSession*>(user);
    size_t length = size * count;
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // A new response (after a redirect or an interim 1xx): start over.
        resetHeaders(session);
        session->status = 0;
        session->sawLocation = false;
        session->headersComplete = false;
        // Reads up to three digits after the first run of spaces: "HTTP/1.1 301 Moved" gives 301,
        // and a line with no digits leaves 0.
        size_t i = 5;
        while (i < length && data[i] != ' ') i++;
        while (i < length && data[i] == ' ') i++;
        int status = 0;
        for (int digits = 0; digits < 3 && i < length && data[i] >= '0' && data[i] <= '9'; digits++, i++) {
            status = status * 10 + (data[i] - '0');
        }
        session->status = status;
    } else if (length >= 9 && startsWithIgnoringAsciiCase(data, "location:")) {
        session->sawLocation = true;
    }
    if (!appendHeaderLine(session, data, length)) {
        session->headerOverflow = true;
        return 0;  // fails the transfer
    }
    // Only the empty CR LF or LF line that ends a header block counts.
    bool blank = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
    if (blank && session->status >= 200) {
        // Interim 1xx blocks such as 100 Continue fail the status test; a 3xx carrying Location is
        // followed by curl, so a later response is still to come. A 304 without Location
        // completes.
        bool followed = session->status / 100 == 3 && session->sawLocation;
        if (!followed) session->headersComplete = true;
    }
    return length;
}

// curl's write callback: copies one piece of body into pending, or pauses the transfer when it
// does not fit.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    InternetSession* session = static_cast<InternetSession*>(user);
    size_t length = size * count;
    // An emptied buffer restarts at offset 0 so its whole capacity is free again.
    if (session->pendingStart == session->pendingEnd) session->pendingStart = session->pendingEnd = 0;
    // Compacts unread bytes to the front only when the tail is too short. Example: start 200000,
    // end 262000, piece 16384; the tail has 144 bytes free, so 62000 bytes move down, end becomes
    // 62000 and the piece fits.
    if (kPendingCapacity - session->pendingEnd < length && session->pendingStart > 0) {
        std::memmove(session->pending, session->pending + session->pendingStart,
                     session->pendingEnd - session->pendingStart);
        session->pendingEnd -= session->pendingStart;
        session->pendingStart = 0;
    }
    if (kPendingCapacity - session->pendingEnd < length) {
        // Full: curl keeps this piece and hands it over again after unpausing.
        if (length > kPendingCapacity) return 0;
        session->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(session->pending + session->pendingEnd, data, length);
    session->pendingEnd += length;
    return length;
}

// curl calls this regularly during the transfer; a nonzero return makes it end the transfer with
// CURLE_ABORTED_BY_CALLBACK, so an abort also stops work curl is busy with.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    InternetSession* session = static_cast<InternetSession*>(user);
    return session->aborted.load() ? 1 : 0;
}

// curl_global_init is not thread-safe, so it runs once, when the first http(s) session is created
// on whichever thread that is.
void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the transfer until `ready(session)` holds, the transfer ends, the
// deadline passes or the session is aborted. True when ready or ended.
template <typename Ready>
bool drive(InternetSession* session, uint64_t deadline, Ready ready) {
    while (!ready(session) && !session->finished) {
        // Checked before each perform so that no further transfer work starts after an abort.
        if (session->aborted.load()) return false;
        int running = 0;
        if (curl_multi_perform(session->multi, &running) != CURLM_OK) return false;
        int queued = 0;
        // Drains every queued message; with a single easy handle in this multi, a DONE message is
        // the end of this transfer.
        while (CURLMsg* message = curl_multi_info_read(session->multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                session->finished = true;
                session->result = message->data.result;
            }
        }
        if (ready(session) || session->finished) break;
        uint64_t now = monotonicMs();
        // The deadline only limits this wait; it does not cancel the transfer, which a later drive
        // call can carry on.
        if (now >= deadline) return false;
        uint64_t wait = deadline - now;
        // Waits at most 100 ms per poll, so the deadline and the aborted flag are rechecked even
        // without a wakeup.
        if (wait > 100) wait = 100;
        if (curl_multi_poll(session->multi, nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) return false;
    }
    // An abort that lands after the transfer became ready still reports false.
    return !session->aborted.load();
}

// "file:///dir/a.vok" (or "file://localhost/dir/a.vok") to "/dir/a.vok",
// with %XX escapes decoded; null for anything else.
char* pathOfFileUrl(const char* url) {
    // Skips the "file:" prefix that curlCreate checked; a URL without "//", like
    // "file:/dir/a.vok", keeps the rest as the path.
    const char* rest = url + 5;
    if (rest[0] == '/' && rest[1] == '/') {
        rest += 2;
        // Advancing 9 rather than 10 keeps the slash, so "//localhost/dir" becomes "/dir".
        if (startsWithIgnoringAsciiCase(rest, "localhost/")) rest += 9;
        if (*rest != '/') return nullptr;  // a remote host
    }
    size_t length = std::strlen(rest);
    char* path = allocZeroed<char>(kAllocSmall, length + 1);
    if (path == nullptr) return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        // Example: "/a%20b" decodes to "/a b"; "%zz", or a percent sign with fewer than two
        // characters after it, is copied as it stands.
        if (rest[i] == '%' && i + 2 < length && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            char decoded = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            // An escaped NUL would cut the path short, so the whole URL is refused.
            if (decoded == '\0') {
                vokFree(path);
                return nullptr;
            }
            path[out++] = decoded;
            i += 2;
        } else {
            path[out++] = rest[i];
        }
    }
    path[out] = '\0';
    return path;
}

// Builds a session without any network activity; on a failure whatever was made is freed and null
// is returned.
InternetSession* curlCreate(const InternetRequest& request) {
    if (request.url == nullptr) return nullptr;
    bool isFile = startsWithIgnoringAsciiCase(request.url, "file:");
    bool isHttp = startsWithIgnoringAsciiCase(request.url, "http://") || startsWithIgnoringAsciiCase(request.url, "https://");
    if (!isFile && !isHttp) return nullptr;
    InternetSession* session = createObject<InternetSession>(kAllocSmall);
    if (session == nullptr) return nullptr;
    session->isFile = isFile;
    resetHeaders(session);
    // resetHeaders ignores its push result, so this size check is what catches a failed
    // allocation.
    bool ok = session->headers.size() == 1;
    if (isFile) {
        session->path = pathOfFileUrl(request.url);
        ok = ok && session->path != nullptr;
    } else {
        curlGlobalInit();
        session->url = copyTextOf(request.url);
        session->proxy = copyTextOf(request.proxy);
        session->userAgent = copyTextOf(request.userAgent);
        // A missing verb becomes GET, so curlOpen can compare it without a null check.
        session->verb = copyTextOf(request.verb != nullptr ? request.verb : "GET");
        session->connectTimeoutMs = request.connectTimeoutMs;
        session->insecure = request.insecure;
        session->pending = allocZeroed<uint8_t>(kAllocSmall, kPendingCapacity);
        // A body with zero length or no pointer is not sent at all.
        if (request.bodyLength > 0 && request.body != nullptr) {
            session->body = allocZeroed<uint8_t>(kAllocSmall, request.bodyLength);
            if (session->body != nullptr) std::memcpy(session->body, request.body, request.bodyLength);
            session->bodyLength = request.bodyLength;
            ok = ok && session->body != nullptr;
        }
        // Extra headers: one list entry per CR LF separated line.
        const char* line = request.extraHeaders;
        while (ok && line != nullptr && *line != '\0') {
            const char* end = line;
            while (*end != '\0' && *end != '\r' && *end != '\n') end++;
            // Empty lines, such as the gap inside a CR LF pair, add no entry.
            if (end > line) {
                Vector<char> one;
                ok = one.append(line, static_cast<size_t>(end - line)) && one.push('\0');
                curl_slist* grown = ok ? curl_slist_append(session->headerList, one.data()) : nullptr;
                ok = grown != nullptr;
                if (ok) session->headerList = grown;
            }
            line = end;
            while (*line == '\r' || *line == '\n') line++;
        }
        session->easy = curl_easy_init();
        session->multi = curl_multi_init();
        // A proxy or user agent that was given but failed to copy fails the session; one never
        // given may stay null.
        ok = ok && session->url != nullptr && session->verb != nullptr && session->pending != nullptr &&
             session->easy != nullptr && session->multi != nullptr &&
             (request.proxy == nullptr || session->proxy != nullptr) &&
             (request.userAgent == nullptr || session->userAgent != nullptr);
    }
    if (!ok) {
        // Goes through the transport's close, curlClose, to free whatever was built so far.
        curlTransport().close(session);
        return nullptr;
    }
    return session;
}

// Answers a file URL the way a web server would: a failing stat gives 404, a non-regular or
// oversized file 403, a file read whole 200; the open fails only when readWholeFile reports
// Failed.
bool openFile(InternetSession* session) {
    struct stat info{};
    if (stat(session->path, &info) != 0) {
        session->status = 404;
    } else if (!S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        session->status = 403;
    } else {
        FileReadResult read = readWholeFile(session->path, &session->fileBytes);
        if (read == FileReadResult::Failed) return false;
        // Any read result other than Ok and Failed is reported as 404.
        session->status = read == FileReadResult::Ok ? 200 : 404;
    }
    // In the 403 and 404 cases decided by stat nothing is read, so the reply announces length 0
    // and type text/plain.
    const uint8_t* bytes = session->fileBytes.data();
    size_t size = session->fileBytes.size();
    // What a web server would announce for the file: a container, a plain
    // movie, or else text (variables files have no fixed extension).
    static const char kPlainMovieType[] = {0x61, 0x70, 0x70, 0x6C, 0x69, 0x63, 0x61, 0x74, 0x69, 0x6F,
                                           0x6E, 0x2F, 0x78, 0x2D, 0x73, 0x68, 0x6F, 0x63, 0x6B, 0x77,
                                           0x61, 0x76, 0x65, 0x2D, 0x66, 0x6C, 0x61, 0x73, 0x68, 0x00};
    const char* type = "text/plain";
    // The type comes from the first three bytes, not the file name; files shorter than three bytes
    // are announced as text.
    if (size >= 3 && bytes[0] == 'V' && bytes[1] == 'O' && (bytes[2] == 'K' || bytes[2] == 'Z')) {
        type = "application/brelvan-vok";
    } else if (size >= 3 && (bytes[0] == 'F' || bytes[0] == 'C') && bytes[1] == 'W' && bytes[2] == 'S') {
        type = kPlainMovieType;
    }
    char line[160];
    int length = std::snprintf(line, sizeof line, "HTTP/1.0 %d\r\nContent-Length: %zu\r\nContent-Type: %s\r\n\r\n",
                               session->status, size, type);
    // The made-up block goes through appendHeaderLine, so curlHeaders looks alike for file and
    // http sessions.
    return length > 0 && appendHeaderLine(session, line, static_cast<size_t>(length));
}

// Sets up the easy handle, adds it to its multi and drives until the final response's headers are
// in; the body is left for curlRead.
bool curlOpen(InternetSession* session) {
    if (session->isFile) return openFile(session);
    CURL* easy = session->easy;
    bool ok = true;
    // Keeps whether every setopt succeeded; later calls still run, but one failure fails the open.
    // Protocols are limited to http and https for the first request and for redirects, an empty
    // proxy string turns off any proxy including one from the environment, and NOSIGNAL keeps curl
    // from using signals for timeouts on worker threads.
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, session->url));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, session->insecure ? 0L : 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, session->insecure ? 0L : 2L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session->connectTimeoutMs)));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, session));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, session));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, session));
    set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(easy, CURLOPT_PROXY, session->proxy != nullptr ? session->proxy : ""));
    if (session->userAgent != nullptr) set(curl_easy_setopt(easy, CURLOPT_USERAGENT, session->userAgent));
    if (session->headerList != nullptr) set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, session->headerList));
    // A custom verb replaces only the method name; with a body set below and no custom verb, curl
    // sends POST.
    if (std::strcmp(session->verb, "GET") != 0) set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, session->verb));
    if (session->body != nullptr) {
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, session->body));
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(session->bodyLength)));
    }
    if (!ok || curl_multi_add_handle(session->multi, easy) != CURLM_OK) return false;
    session->added = true;
    // connectTimeoutMs bounds the whole wait for final headers, redirects included, not just the
    // connect.
    uint64_t deadline = monotonicMs() + session->connectTimeoutMs;
    bool done = drive(session, deadline, [](InternetSession* s) { return s->headersComplete; });
    // A header overflow makes onHeader fail the transfer, which drive may report as ended; the
    // flag turns that into a failed open.
    if (!done || session->headerOverflow) return false;
    // Example: a 200 whose blank line has arrived opens here even while its body is still in
    // flight.
    if (session->headersComplete) return true;
    // Ended without final headers: only a complete exchange counts.
    return session->finished && session->result == CURLE_OK && session->status >= 200;
}

// Returns the number of bytes copied, 0 at the end of the body, or -1 on abort, timeout or
// transfer error; file sessions never block.
int64_t curlRead(InternetSession* session, uint8_t* buffer, size_t capacity, uint32_t timeoutMs) {
    if (session->aborted.load()) return -1;
    if (session->isFile) {
        size_t left = session->fileBytes.size() - session->filePosition;
        size_t count = left < capacity ? left : capacity;
        if (count > 0) std::memcpy(buffer, session->fileBytes.data() + session->filePosition, count);
        session->filePosition += count;
        return static_cast<int64_t>(count);
    }
    // Only an empty buffer drives the transfer; buffered bytes are returned at once.
    if (session->pendingStart == session->pendingEnd && !session->finished) {
        // pending is empty here, so the piece curl held back at the pause now fits.
        if (session->paused) {
            session->paused = false;
            curl_easy_pause(session->easy, CURLPAUSE_CONT);
        }
        // A timeout returns -1 but leaves the transfer in place for a later read.
        uint64_t deadline = monotonicMs() + timeoutMs;
        if (!drive(session, deadline, [](InternetSession* s) { return s->pendingEnd > s->pendingStart; })) return -1;
    }
    size_t available = session->pendingEnd - session->pendingStart;
    // Nothing buffered after the transfer ended: a clean end reads 0, a failed one -1.
    if (available == 0) return session->result == CURLE_OK ? 0 : -1;
    size_t count = available < capacity ? available : capacity;
    std::memcpy(buffer, session->pending + session->pendingStart, count);
    session->pendingStart += count;
    return static_cast<int64_t>(count);
}

int curlStatusCode(InternetSession* session) { return session->status; }

// Header block of the latest response only, raw lines with CR LF, as one NUL-terminated string.
const char* curlHeaders(InternetSession* session) { return session->headers.data(); }

// Callable from any thread: the flag stops drive, onProgress and curlRead, and curl_multi_wakeup
// ends a curl_multi_poll that is blocking.
void curlAbort(InternetSession* session) {
    session->aborted.store(true);
    if (session->multi != nullptr) curl_multi_wakeup(session->multi);
}

// Accepts a null session; the easy handle leaves the multi before either is cleaned up.
void curlClose(InternetSession* session) {
    if (session == nullptr) return;
    if (session->added) curl_multi_remove_handle(session->multi, session->easy);
    if (session->easy != nullptr) curl_easy_cleanup(session->easy);
    if (session->multi != nullptr) curl_multi_cleanup(session->multi);
    // The header list and body are freed only after curl_easy_cleanup, because the easy handle
    // points at them.
    curl_slist_free_all(session->headerList);
    vokFree(session->path);
    vokFree(session->url);
    vokFree(session->proxy);
    vokFree(session->userAgent);
    vokFree(session->verb);
    vokFree(session->body);
    vokFree(session->pending);
    destroyObject(session);
}

const InternetTransport kCurlTransport = {curlCreate, curlOpen, curlRead, curlStatusCode,
                                          curlHeaders, curlAbort, curlClose};

int dialAlwaysUp() { return 2; }
bool alwaysConnected() { return true; }
const DialService kLinuxDial = {dialAlwaysUp, alwaysConnected};

// Null means nothing is installed: the getters below then fall back to the curl transport and the
// Linux dial service, and setting null restores that.
std::atomic<const InternetTransport*> installedTransport{nullptr};
std::atomic<const DialService*> installedDial{nullptr};

} // namespace

const InternetTransport& curlTransport() { return kCurlTransport; }

const InternetTransport& internetTransport() {
    const InternetTransport* transport = installedTransport.load();
    return transport != nullptr ? *transport : kCurlTransport;
}

void setInternetTransport(const InternetTransport* transport) { installedTransport.store(transport); }

const DialService& dialService() {
    const DialService* service = installedDial.load();
    return service != nullptr ? *service : kLinuxDial;
}

void setDialService(const DialService* service) { installedDial.store(service); }

} // namespace vok::platform
