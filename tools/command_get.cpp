// vok get URL OUT: downloads through the library's download manager, the way
// a host does, with a progress bar on a terminal; then says what arrived
// and, for a movie, writes a description that `vok cdb DIR add` records.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "command_line.h"
#include "commands.h"
#include "net/download_manager.h"
#include "vok.h"

namespace vok::tool {

// The help text shown for vok get. runGet is its entry point.
const CommandInfo kGetCommand = {
    "get", "download a URL through the library's download manager",
    "usage: vok get URL OUT [--proxy HOST:PORT] [--user-agent TEXT] [--timeout-ms N] [--insecure]\n"
    "Fetches URL (http, https or file) into OUT with a progress bar on a terminal\n"
    "(bytes, rate, time left; one plain line otherwise), then prints the status code\n"
    "and content type. When the answer is a VOK/VOZ container or a plain movie it\n"
    "says so and writes OUT.xml, a description that `vok cdb DIR add OUT.xml`\n"
    "records as a downloaded item.\n"
    "  --proxy HOST:PORT     send the request through this proxy\n"
    "  --user-agent TEXT     the agent name sent (default vok-get)\n"
    "  --timeout-ms N        connect time-out and read time-out per chunk (default 30000)\n"
    "  --insecure            do not verify the server's certificate (never the default)\n"
    "Exits 1 when the download fails or the status is not 200.\n",
    runGet};

namespace {

// Holds the state of one transfer, reached by the event callback through the global state pointer.
// announced is the Content-Length, with 0 meaning unknown. head keeps the first 8 bytes received,
// to identify the payload. endEvent records which event ended the transfer.
struct GetState {
    FILE* out = nullptr;
    bool writeFailed = false;
    bool finished = false;
    int32_t endEvent = 0;
    int status = 0;
    std::string contentType;
    uint64_t announced = 0;
    uint64_t received = 0;
    uint8_t head[8] = {};
    bool terminal = false;
    std::chrono::steady_clock::time_point start, lastShown;
};

// Set by runGet before the download manager exists, and read by onEvent and showProgress.
GetState* state;

// Divides by 1024 up to GiB, showing whole bytes but one decimal for larger units. For example,
// 1536 gives "1.5 KiB".
std::string human(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        unit++;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// Draws only on a terminal, at most every 200 ms except for the final call. With a known length it
// draws a 30-column bar: half received gives 15 '#'. The fraction is capped at 1 when more arrives
// than was announced, and the time left uses the average rate since the start. The '\r' and
// 78-column padding overwrite the previous line.
void showProgress(bool last) {
    auto now = std::chrono::steady_clock::now();
    if (!state->terminal || (!last && now - state->lastShown < std::chrono::milliseconds(200))) return;
    state->lastShown = now;
    double seconds = std::chrono::duration<double>(now - state->start).count();
    double rate = seconds > 0 ? static_cast<double>(state->received) / seconds : 0;
    std::string line = human(static_cast<double>(state->received));
    if (state->announced > 0) {
        double fraction = static_cast<double>(state->received) / static_cast<double>(state->announced);
        if (fraction > 1) fraction = 1;
        int filled = static_cast<int>(fraction * 30);
        line = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(30 - filled), ' ') +
               "] " + line + " of " + human(static_cast<double>(state->announced));
        if (rate > 0 && state->received < state->announced) {
            char eta[32];
            std::snprintf(eta, sizeof eta, ", %.0f s left", static_cast<double>(state->announced - state->received) / rate);
            line += eta;
        }
    }
    line += ", " + human(rate) + "/s";
    std::fprintf(stderr, "\r%-78s%s", line.c_str(), last ? "\n" : "");
}

// Headers give the status, type and length. strtoull yields 0 for a non-numeric length, which
// counts as unknown. For data events, first is the byte pointer and second the count. Any event
// not listed is taken as the end of the transfer; it is recorded, and finished releases the wait
// in runGet.
int32_t onEvent(VokHttpManager* manager, int32_t event, intptr_t first, intptr_t second, int32_t) {
    switch (event) {
    case VOK_HTTP_HEADERS: {
        state->status = net::responseStatus(manager);
        char value[256];
        if (net::responseHeader(manager, "Content-Type", value, sizeof value)) state->contentType = value;
        if (net::responseHeader(manager, "Content-Length", value, sizeof value)) {
            state->announced = std::strtoull(value, nullptr, 10);
        }
        return 0;
    }
    case VOK_HTTP_DATA: {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(first);
        size_t count = static_cast<size_t>(second);
        // Bytes are copied only while the total stays below 8, so head fills correctly however the
        // first chunks are split, and later chunks leave it alone.
        for (size_t i = 0; i < count && state->received + i < sizeof state->head; i++) state->head[state->received + i] = bytes[i];
        if (std::fwrite(bytes, 1, count, state->out) != count) {
            // writeFailed makes the final report name the output file rather than the read failure
            // that follows.
            state->writeFailed = true;
            return -1;  // stops the transfer
        }
        state->received += count;
        showProgress(false);
        return 0;
    }
    case VOK_HTTP_DIALLING:
    case VOK_HTTP_CONNECTED:
    case VOK_HTTP_SENDING:
        return 0;
    default:
        state->finished = true;
        state->endEvent = event;
        return 0;
    }
}

// Turns the recorded end event into the error text printed when the transfer did not complete.
const char* failureText(int32_t event) {
    switch (event) {
    case VOK_HTTP_DIAL_FAILED: return "no data connection";
    case VOK_HTTP_DIAL_TIMED_OUT: return "the data connection took too long";
    case VOK_HTTP_SEND_FAILED: return "connecting or sending failed (bad address, refused, TLS or too many redirects)";
    case VOK_HTTP_SEND_TIMED_OUT: return "connecting timed out";
    case VOK_HTTP_READ_FAILED: return "reading failed (the body ended early, or could not be written)";
    case VOK_HTTP_READ_TIMED_OUT: return "the server stopped sending (read time-out)";
    default: return "unknown failure";
    }
}

// Splits only on '/'. A path with no slash is returned whole.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Escapes the characters that matter in element text. Single quotes pass through, since the values
// go into element content.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

int runGet(int argc, char** argv) {
    std::string url, outPath, proxy, userAgent = "vok-get";
    long timeoutMs = 30000;
    bool insecure = false;
    // URL and OUT are positional, in that order, and a third positional is rejected. An option
    // whose value is missing falls through to the dash check and is rejected as unknown.
    for (int i = 0; i < argc; i++) {
        const char* argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argument, "--proxy") == 0 && hasValue) {
            proxy = argv[++i];
            if (proxy.find(':') == std::string::npos) return failOptionValue(kGetCommand, "--proxy", proxy.c_str(), "HOST:PORT");
        } else if (std::strcmp(argument, "--user-agent") == 0 && hasValue) {
            userAgent = argv[++i];
        } else if (std::strcmp(argument, "--timeout-ms") == 0 && hasValue) {
            // The timeout is checked before i is advanced, so it must lie between 1 and 3600000.
            if (!parseWholeNumber(argv[i + 1], 3600000, &timeoutMs) || timeoutMs == 0) {
                return failOptionValue(kGetCommand, "--timeout-ms", argv[i + 1], "a number of milliseconds, 1 to 3600000");
            }
            i++;
        } else if (std::strcmp(argument, "--insecure") == 0) {
            insecure = true;
        } else if (argument[0] == '-') {
            return failUnknownOption(kGetCommand, argument);
        } else if (url.empty()) {
            url = argument;
        } else if (outPath.empty()) {
            outPath = argument;
        } else {
            return failUnknownOption(kGetCommand, argument);
        }
    }
    if (url.empty() || outPath.empty()) return failUsage(kGetCommand, "give URL and OUT");

    GetState get;
    state = &get;
    get.out = std::fopen(outPath.c_str(), "wb");
    if (get.out == nullptr) {
        std::fprintf(stderr, "vok get: cannot write %s\n", outPath.c_str());
        return kExitFailure;
    }
    get.terminal = isatty(2) != 0;
    get.start = get.lastShown = std::chrono::steady_clock::now();
    const int32_t params[3] = {0, 60000, 0};
    VokHttpManager* manager = InitHttpDownload(params, onEvent);
    // timeoutMs serves as both the connect and the per-chunk read time-out, as the help says.
    net::RequestText request{url.c_str(), proxy.empty() ? nullptr : proxy.c_str(), userAgent.c_str(), "GET",
                             nullptr, nullptr, 0, static_cast<int32_t>(timeoutMs), static_cast<int32_t>(timeoutMs),
                             0, insecure};
    if (manager == nullptr || !net::addRequestText(manager, request)) {
        std::fprintf(stderr, "vok get: %s: not an http, https or file URL (or no memory)\n", url.c_str());
        if (manager != nullptr) CloseHttpDownload(manager);
        std::fclose(get.out);
        return kExitFailure;
    }
    while (!get.finished) VokPumpMessages(50);
    CloseHttpDownload(manager);
    // The close result is kept because buffered writes can fail when the file is closed.
    bool closed = std::fclose(get.out) == 0;
    // Called after closing, so the final terminal line ends with a newline.
    showProgress(true);
    if (!get.terminal) std::fprintf(stderr, "received %llu bytes\n", static_cast<unsigned long long>(get.received));
    if (get.status != 0) {
        std::printf("status %d\ncontent type %s\n", get.status, get.contentType.empty() ? "(none)" : get.contentType.c_str());
    }
    // Success needs the complete event and a fully written file. The status is judged last, so an
    // error page's body is still saved and reported before exiting 1.
    if (get.endEvent != VOK_HTTP_COMPLETE || get.writeFailed || !closed) {
        std::fprintf(stderr, "vok get: %s: %s\n", url.c_str(),
                     get.writeFailed || !closed ? "cannot write the output file" : failureText(get.endEvent));
        return kExitFailure;
    }
    std::printf("saved %llu bytes to %s\n", static_cast<unsigned long long>(get.received), outPath.c_str());
    const uint8_t* h = get.head;
    const char* kind = nullptr;
    // All three checks need at least 8 bytes, so every byte of head is real data. The fourth byte
    // is printed as the version, and a plain movie must have it at 5 or less.
    if (get.received >= 8 && h[0] == 'V' && h[1] == 'O' && h[2] == 'K') kind = "a VOK container (plain body)";
    else if (get.received >= 8 && h[0] == 'V' && h[1] == 'O' && h[2] == 'Z') kind = "a VOZ container (compressed body)";
    else if (get.received >= 8 && h[0] == 'F' && h[1] == 'W' && h[2] == 'S' && h[3] <= 5) kind = "a plain movie";
    if (kind != nullptr) {
        std::printf("it is %s, version %d\n", kind, h[3]);
        std::string description = outPath + ".xml";
        // The description sits beside OUT. It gives OUT's base name as title, the byte count as
        // size and the URL as playerurl, all escaped. If it cannot be opened, nothing is printed
        // about it.
        FILE* xml = std::fopen(description.c_str(), "wb");
        if (xml != nullptr) {
            std::fprintf(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<animation><title>%s</title><size>%llu</size>"
                              "<playerurl>%s</playerurl></animation>\n",
                         xmlEscaped(baseName(outPath)).c_str(), static_cast<unsigned long long>(get.received),
                         xmlEscaped(url).c_str());
            std::fclose(xml);
            std::printf("to record it: vok cdb DIR add %s (then copy %s into DIR's content folder under the file name the record gets)\n",
                        description.c_str(), outPath.c_str());
        }
    }
    // A status other than 200 exits with failure even though the body was saved.
    return get.status == 200 ? 0 : kExitFailure;
}

} // namespace vok::tool
