// The built-in download client (see load_client.h).
#include "host/load_client.h"

#include <atomic>
#include <cstring>

#include "movie/loader.h"
#include "net/download_manager.h"
#include "script/movie_binding.h"
#include "util/ascii.h"
#include "util/memory.h"
#include "util/vector.h"

namespace vok {
namespace {

// User-Agent header sent with every request this client makes.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; Smartphone; 176x220)";
constexpr int32_t kConnectTimeoutMs = 60000;
constexpr int32_t kReadTimeoutMs = 20000;
// Passed to InitHttpDownload as the second parameter.
constexpr int32_t kConnectionBudgetMs = 60000;

// One download in flight for a slot. It is linked into activeLoads from startLoad until deliver or
// cancelPlayerLoads frees it.
struct LoadClient {
    PlayerInstance* player;
    VokHttpManager* manager;
    // Index into both the engine's pending URLs and the movie's pendingLoads.
    int32_t slot;
    // Largest body accepted, in bytes. Throughout the load, length <= capacity <= limit.
    size_t limit;
    // Zero until accepted response headers set a code; while it is zero, appendChunk refuses body
    // bytes.
    int32_t contentType;
    // Filled by 114 on the worker; read on the pumping thread only after
    // the worker has ended (the manager joins it before 115 or 117).
    uint8_t* data;
    size_t length;
    size_t capacity;
    LoadClient* next;
};

// Head of the singly linked list of active loads, newest first.
LoadClient* activeLoads;
// Set by allowLoadsOutsideMovieDirectory and passed to resolveLoadUrl as allowOutside.
bool loadsMayLeaveDirectory;

// Length of "scheme:" at the start of a URL, 0 when it has none.
size_t schemeLength(const char* url) {
    // A scheme must start with a letter: "http:x" gives 5, while "a/b" and text without a colon
    // give 0.
    if (!((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return 0;
    for (size_t i = 1; url[i] != '\0'; i++) {
        char c = url[i];
        if (c == ':') return i + 1;
        bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '-' || c == '.';
        if (!schemeChar) return 0;
    }
    return 0;
}

bool isNetworkUrl(const char* url) {
    return startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://");
}
bool isFileUrl(const char* url) { return startsWithIgnoringAsciiCase(url, "file://"); }

// Where the path of a URL starts: after "scheme://authority" (the first
// "/" after it), or the end of the text.
size_t pathStart(const char* url) {
    size_t scheme = schemeLength(url);
    const char* rest = url + scheme;
    if (rest[0] != '/' || rest[1] != '/') return scheme;
    const char* slash = std::strchr(rest + 2, '/');
    return slash != nullptr ? static_cast<size_t>(slash - url) : std::strlen(url);
}

// Removes "." and ".." segments from the path part of `url` in place;
// false when ".." climbs above the root.
bool normaliseDots(char* url) {
    size_t start = pathStart(url);
    char* path = url + start;
    // URLs with no path, or with a path that does not start with '/', are left as they are.
    if (*path != '/') return true;
    // Leave any query or fragment alone.
    size_t pathLength = std::strcspn(path, "?#");
    Vector<char> out;
    size_t i = 0;
    bool ok = true;
    while (i < pathLength) {
        // path[i] is '/'
        size_t end = i + 1;
        while (end < pathLength && path[end] != '/') end++;
        size_t segment = end - i - 1;
        const char* text = path + i + 1;
        if (segment == 1 && text[0] == '.') {
            if (end == pathLength && !out.push('/')) ok = false;
        } else if (segment == 2 && text[0] == '.' && text[1] == '.') {
            // A ".." with nothing kept before it would climb above the root, so the whole URL is
            // refused.
            if (out.empty()) return false;
            size_t cut = out.size();
            while (cut > 0 && out.data()[cut - 1] != '/') cut--;
            // cut is just after the '/' that starts the last segment
            if (cut == 0) return false;
            (void)out.resize(cut - 1);
            if (end == pathLength && !out.push('/')) ok = false;
        } else {
            // After a failed append, ok stays false and the URL is refused once the loop ends.
            ok = ok && out.append(path + i, end - i);
        }
        i = end;
    }
    if (!ok) return false;
    size_t tail = std::strlen(path + pathLength);
    // The result is written back into the same buffer, so it may never be longer than the
    // original.
    if (out.size() + tail > std::strlen(path)) return false;  // cannot grow
    // tail + 1 moves the query, the fragment and the terminating NUL together.
    std::memmove(path + out.size(), path + pathLength, tail + 1);
    if (!out.empty()) std::memcpy(path, out.data(), out.size());
    return true;
}

int32_t completeWithoutData(LoadClient* client);

// Does nothing when the client is not in the list.
void unlinkClient(LoadClient* client) {
    for (LoadClient** link = &activeLoads; *link != nullptr; link = &(*link)->next) {
        if (*link == client) {
            *link = client->next;
            return;
        }
    }
}

// Gives the engine's slot back once the player has consumed the completion.
void releaseEngineSlot(PlayerInstance* player, int32_t slot) {
    script::ActionContext* engine = script::scriptEngineOf(player->movie);
    if (engine == nullptr || slot < 0 || slot >= script::kPendingUrlSlots) return;
    // A slot that is already empty is left alone, so pendingCount is decremented only once per
    // slot.
    if (engine->pending[slot].url == nullptr) return;
    script::freePendingSlot(engine->pending[slot]);
    if (engine->pendingCount > 0) engine->pendingCount--;
}

// Hands the result to the player (the player frees the bytes), frees the
// engine's slot and ends the client; the manager closes when its callback
// returns.
void deliver(LoadClient* client, int32_t contentType, uint8_t* data, size_t length) {
    // The client is unlinked first, so the list walks in activeLoadCount and cancelPlayerLoads no
    // longer see it once delivery starts.
    unlinkClient(client);
    // The slot index travels in the completion so the player can match the completion to its
    // pending load.
    VokLoadCompletion completion{data, length, static_cast<uintptr_t>(client->slot)};
    if (data == nullptr) {
        // No bytes: the player only frees its slot.
        completion.length = 0;
        contentType = 0;
    }
    VokHandleEvent(static_cast<VokPlayer*>(client->player), VOK_EVENT_LOAD_COMPLETE, contentType, reinterpret_cast<intptr_t>(&completion));
    vokFree(completion.data);  // null unless the player left them
    releaseEngineSlot(client->player, client->slot);
    CloseHttpDownload(client->manager);
    // The client is freed last; callers must not touch it after deliver returns.
    vokFree(client);
}

int32_t completeWithoutData(LoadClient* client) {
    // A partial body is discarded before the empty completion is delivered.
    vokFree(client->data);
    client->data = nullptr;
    deliver(client, 0, nullptr, 0);
    return 0;
}

// 114 on the worker: grow in steps, never past the limit; -1 stops the
// transfer as a read failure.
int32_t appendChunk(LoadClient* client, const uint8_t* bytes, size_t count) {
    if (client->contentType == 0) return -1;
    // Written as a subtraction so the check cannot overflow; it relies on length <= limit.
    if (count > client->limit - client->length) return -1;
    if (client->length + count > client->capacity) {
        // Capacity starts at kLoadInitialCapacity and doubles until the data fits, then is clamped
        // to limit. The clamp still covers length + count because of the check above.
        size_t capacity = client->capacity == 0 ? kLoadInitialCapacity : client->capacity;
        while (capacity < client->length + count) capacity *= 2;
        if (capacity > client->limit) capacity = client->limit;
        // If growth fails, the old buffer stays in client->data and is freed later by
        // completeWithoutData or cancelPlayerLoads.
        uint8_t* grown = static_cast<uint8_t*>(vokRealloc(client->data, capacity));
        if (grown == nullptr) {
            reportAllocationFailure(kAllocSmall);
            return -1;
        }
        client->data = grown;
        client->capacity = capacity;
    }
    std::memcpy(client->data + client->length, bytes, count);
    client->length += count;
    return 0;
}

int32_t loadCallback(VokHttpManager* manager, int32_t event, intptr_t first, intptr_t second, int32_t) {
    // The context is set in startLoad right after the manager is created; an event without it is
    // ignored.
    LoadClient* client = static_cast<LoadClient*>(net::managerContext(manager));
    if (client == nullptr) return 0;
    switch (event) {
    case VOK_HTTP_HEADERS: {
        char value[256];
        client->contentType = 0;
        if (net::responseStatus(manager) != 200) return 1;  // no body; 117 delivers "no data"
        if (net::responseHeader(manager, "Content-Length", value, sizeof value)) {
            // The announced length only rules a body out; the buffer still grows in steps.
            uint64_t announced = 0;
            // Reads leading digits only and stops once the value passes the limit. For example,
            // with a limit of 1000, "5000" is refused before any body arrives.
            for (const char* c = value; *c >= '0' && *c <= '9' && announced <= client->limit; c++) {
                announced = announced * 10 + static_cast<uint64_t>(*c - '0');
            }
            if (announced > client->limit) return 1;
        }
        // A missing Content-Type gets the same code as an unrecognised one.
        client->contentType = net::responseHeader(manager, "Content-Type", value, sizeof value)
                                  ? loadContentTypeCode(value) : 5;
        return 0;
    }
    case VOK_HTTP_DATA:
        return appendChunk(client, reinterpret_cast<const uint8_t*>(first), static_cast<size_t>(second));
    case VOK_HTTP_COMPLETE: {
        // An accepted response with an empty body still completes as "no data".
        if (client->contentType == 0 || client->data == nullptr) return completeWithoutData(client);
        uint8_t* data = client->data;
        // Cleared so that ownership of the bytes passes to deliver and the player.
        client->data = nullptr;
        deliver(client, client->contentType, data, client->length);
        return 0;
    }
    case VOK_HTTP_DIAL_FAILED:
    case VOK_HTTP_DIAL_TIMED_OUT:
    case VOK_HTTP_SEND_FAILED:
    case VOK_HTTP_SEND_TIMED_OUT:
    case VOK_HTTP_READ_FAILED:
    case VOK_HTTP_READ_TIMED_OUT:
        // Every transfer failure delivers an empty completion, so the player's slot and the
        // engine's slot are both released.
        return completeWithoutData(client);
    default:
        return 0;
    }
}

// The client joins activeLoads only once its request is queued; every earlier failure frees what
// was made and returns false.
bool startLoad(PlayerInstance* player, const char* url, int32_t slot, size_t limit) {
    LoadClient* client = allocZeroed<LoadClient>(kAllocSmall);
    if (client == nullptr) return false;
    client->player = player;
    client->slot = slot;
    client->limit = limit;
    const int32_t params[3] = {1, kConnectionBudgetMs, 0};
    client->manager = InitHttpDownload(params, loadCallback);
    if (client->manager == nullptr) {
        vokFree(client);
        return false;
    }
    net::setManagerContext(client->manager, client);
    // No operator gateway here: requests go to the URL's host directly.
    net::RequestText request{url, nullptr, kUserAgent, "GET", nullptr, nullptr, 0,
                             kConnectTimeoutMs, kReadTimeoutMs, 0, false};
    if (!net::addRequestText(client->manager, request)) {
        CloseHttpDownload(client->manager);
        vokFree(client);
        return false;
    }
    client->next = activeLoads;
    activeLoads = client;
    return true;
}

} // namespace

char* resolveLoadUrl(const char* base, const char* url, bool allowOutside) {
    if (url == nullptr || url[0] == '\0') return nullptr;
    // A relative URL needs a base that has a scheme and an absolute path.
    bool baseHasPath = base != nullptr && schemeLength(base) > 0 && base[pathStart(base)] == '/';
    char* resolved = nullptr;
    if (schemeLength(url) > 0) {
        resolved = copyTextOf(url);
    } else if (!baseHasPath) {
        return nullptr;
    } else if (url[0] == '/' && url[1] == '/') {
        size_t scheme = schemeLength(base);
        Vector<char> text;
        if (text.append(base, scheme) && text.append(url, std::strlen(url)) && text.push('\0')) resolved = copyTextOf(text.data());
    } else {
        size_t keep = url[0] == '/' ? pathStart(base) : 0;
        if (url[0] != '/') {
            // The query and fragment of the base are ignored, and the base is kept up to and
            // including the last '/' of its path.
            size_t end = std::strcspn(base, "?#");
            size_t start = pathStart(base);
            keep = end;
            while (keep > start && base[keep - 1] != '/') keep--;
        }
        Vector<char> text;
        if (text.append(base, keep) && text.append(url, std::strlen(url)) && text.push('\0')) resolved = copyTextOf(text.data());
    }
    if (resolved == nullptr) return nullptr;
    bool network = isNetworkUrl(resolved);
    bool file = isFileUrl(resolved);
    // Escapes in file paths could hide ".." from the directory check.
    bool ok = (network || file) && !(file && std::strchr(resolved, '%') != nullptr) && normaliseDots(resolved);
    if (ok && file) {
        if (base != nullptr && isNetworkUrl(base)) ok = false;  // a downloaded movie never reads local files
        else if (!allowOutside) {
            ok = baseHasPath && isFileUrl(base);
            if (ok) {
                size_t directory = std::strcspn(base, "?#");
                while (directory > 0 && base[directory - 1] != '/') directory--;
                ok = std::strncmp(resolved, base, directory) == 0;
            }
        }
    }
    if (!ok) {
        vokFree(resolved);
        return nullptr;
    }
    return resolved;
}

// Prefix match, so a value with parameters such as "text/plain; charset" still matches. Anything
// unrecognised gives 5.
int32_t loadContentTypeCode(const char* contentType) {
    static const char kPlainMovieType[] = {0x61, 0x70, 0x70, 0x6C, 0x69, 0x63, 0x61, 0x74, 0x69, 0x6F,
                                           0x6E, 0x2F, 0x78, 0x2D, 0x73, 0x68, 0x6F, 0x63, 0x6B, 0x77,
                                           0x61, 0x76, 0x65, 0x2D, 0x66, 0x6C, 0x61, 0x73, 0x68, 0x00};
    if (startsWithIgnoringAsciiCase(contentType, "text/plain")) return 1;
    if (startsWithIgnoringAsciiCase(contentType, "image/jpeg")) return 2;
    if (startsWithIgnoringAsciiCase(contentType, kPlainMovieType)) return 3;
    if (startsWithIgnoringAsciiCase(contentType, "application/brelvan-vok")) return 4;
    return 5;
}

bool serveLoadRequest(script::ActionContext* context, int slot) {
    auto* movie = static_cast<movie::MoviePlayer*>(context->host.user);
    auto* player = static_cast<PlayerInstance*>(movie->host);
    if (player == nullptr || slot < 0 || slot >= script::kPendingUrlSlots) return false;
    const script::PendingUrl& request = context->pending[slot];
    if (request.url == nullptr || request.target == nullptr) return false;
    if (startsWithIgnoringAsciiCase(request.url, "FSCommand:")) return false;
    // When both flags are set, the request is treated as a variables load.
    bool variables = (request.flags & movie::kPendingLoadVariables) != 0;
    bool loadMovie = !variables && (request.flags & movie::kPendingLoadMovie) != 0;
    if (!variables && !loadMovie) return false;
    bool targetFound = movie->script.resolveTarget != nullptr && movie->script.resolveTarget(movie, request.target) != nullptr;
    // A level name counts as a target for a movie load even when resolveTarget finds nothing.
    if (loadMovie && movie::levelNumberOfName(request.target) >= 0) targetFound = true;
    if (!targetFound) return false;
    movie::PendingLoad& pending = movie->pendingLoads[slot];
    if (pending.url != nullptr) return false;  // still loading into this slot
    char* url = resolveLoadUrl(movie->baseUrl, request.url, loadsMayLeaveDirectory);
    char* target = copyTextOf(request.target);
    if (url == nullptr || target == nullptr) {
        vokFree(url);
        vokFree(target);
        return false;
    }
    // Variable loads and movie loads have separate size limits.
    size_t limit = variables ? kMaxLoadedVariablesBytes : kMaxLoadedMovieBytes;
    if (!startLoad(player, url, slot, limit)) {
        vokFree(url);
        vokFree(target);
        return false;
    }
    // Ownership of url and target passes to the pending load.
    pending.url = url;
    pending.target = target;
    pending.variables = nullptr;
    pending.flags = request.flags;
    movie->pendingLoadCount++;
    return true;
}

void installLoadClient(PlayerInstance* player) {
    script::ActionContext* engine = script::scriptEngineOf(player->movie);
    if (engine != nullptr) engine->host.dispatchUrl = serveLoadRequest;
}

// The copy is made before the old base is freed, so a failed copy keeps the old base.
bool setMovieUrl(PlayerInstance* player, const char* url) {
    char* copy = copyTextOf(url);
    if (copy == nullptr) return false;
    vokFree(player->movie.baseUrl);
    player->movie.baseUrl = copy;
    return true;
}

void allowLoadsOutsideMovieDirectory(bool allow) { loadsMayLeaveDirectory = allow; }

// Frees every load of this player without delivering anything; releaseEngineSlot is not called
// here.
void cancelPlayerLoads(PlayerInstance* player) {
    LoadClient** link = &activeLoads;
    while (*link != nullptr) {
        LoadClient* client = *link;
        if (client->player != player) {
            link = &client->next;
            continue;
        }
        *link = client->next;
        // Closing joins the worker, so no callback touches the client after this.
        CloseHttpDownload(client->manager);
        vokFree(client->data);
        vokFree(client);
    }
}

// Counts the loads of all players.
int activeLoadCount() {
    int count = 0;
    for (LoadClient* client = activeLoads; client != nullptr; client = client->next) count++;
    return count;
}

} // namespace vok
