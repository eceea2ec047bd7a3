// The loopback HTTP server of the download tests (see http_test_server.h).
#include "http_test_server.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vok::test {
namespace {

// send may write only part of the buffer, so it loops until everything is out. MSG_NOSIGNAL makes
// a peer that already left return an error instead of raising SIGPIPE. Returns false on an error
// or when nothing is sent.
bool sendAll(int socket, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendText(int socket, const std::string& text) { return sendAll(socket, text.data(), text.size()); }

// The reason phrase is always X. lengthLine may be empty, as for /endless, to leave out
// Content-Length. extra must end in CRLF. Every response ends with Connection: close and a blank
// line.
std::string head(int status, const std::string& type, const std::string& lengthLine, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n" + lengthLine + extra +
           "Connection: close\r\n\r\n";
}

std::string lengthOf(uint64_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

// The pattern repeats every 64 KiB: one precomputed block serves any
// offset, so the benchmark's server is never slower than its client.
const std::vector<uint8_t>& patternBlock() {
    // The block is two periods long. Any offset below 65536 plus up to 65536 bytes stays inside
    // it. The local static is built once, on first use.
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(2 * kPatternPeriod);
        for (size_t i = 0; i < b.size(); i++) b[i] = bodyByte(i);
        return b;
    }();
    return block;
}

// Sends `count` pattern bytes from offset `start` in pieces of up to 64 KiB.
bool sendPattern(int socket, uint64_t start, uint64_t count) {
    const std::vector<uint8_t>& block = patternBlock();
    while (count > 0) {
        // For start 70000 and count 100, the send starts at offset 4464 in the block and sends 100
        // bytes.
        size_t offset = static_cast<size_t>(start % kPatternPeriod);
        size_t n = count < kPatternPeriod ? static_cast<size_t>(count) : kPatternPeriod;
        if (!sendAll(socket, block.data() + offset, n)) return false;
        start += n;
        count -= n;
    }
    return true;
}

// Skips the first character and splits the rest on '/'. "/slow/1000/300/10" gives slow, 1000, 300,
// 10; "/" gives one empty part, and a trailing slash adds an empty last part.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 1;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

std::string headerValue(const std::string& request, const std::string& name) {
    // Only the copy is lower-cased, so name must be given in lower case. The positions match the
    // original, from which the value is taken with its case kept.
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The leading CRLF keeps the request line from matching. A missing header yields an empty
    // string.
    std::string key = "\r\n" + name + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    while (start < request.size() && request[start] == ' ') start++;
    size_t end = request.find("\r\n", start);
    return request.substr(start, end - start);
}

} // namespace

HttpTestServer::HttpTestServer() {
    // If socket, bind, listen or getsockname fails, listener_ stays -1, running() reports false
    // and no thread starts.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return;
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return;
    }
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    // Started last, so acceptLoop sees listener_ already set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    // The accept thread is joined first, so no new threads are added to connections_ while they
    // are joined. Shutting down the open sockets then wakes serve threads blocked on a client,
    // such as /hang or /huge.
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& thread : connections_) thread.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::addFile(const std::string& path, const std::string& contentType, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = {contentType, bytes};
}

int HttpTestServer::requestCount(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[path];
}

void HttpTestServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout makes the loop recheck stopping_ even when no client connects.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        // lock_ guards openSockets_ and connections_, which the destructor and serve also touch.
        std::lock_guard<std::mutex> guard(lock_);
        openSockets_.push_back(connection);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void HttpTestServer::serve(int connection) {
    std::string request;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    // Reads until the blank line ends the headers, stopping at about 64 KiB or when the client
    // closes.
    while (headerEnd == std::string::npos && request.size() < 65536) {
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
        headerEnd = request.find("\r\n\r\n");
    }
    if (headerEnd != std::string::npos) {
        // Without a Content-Length header, strtoull on an empty string gives 0, so no body is
        // awaited.
        size_t bodyLength = static_cast<size_t>(std::strtoull(headerValue(request, "content-length").c_str(), nullptr, 10));
        while (request.size() < headerEnd + 4 + bodyLength) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        size_t verbEnd = request.find(' ');
        size_t pathEnd = request.find(' ', verbEnd + 1);
        std::string verb = request.substr(0, verbEnd);
        std::string path = request.substr(verbEnd + 1, pathEnd - verbEnd - 1);
        // As a proxy the server is asked for "http://host/path": serve the path.
        if (path.rfind("http://", 0) == 0) {
            size_t slash = path.find('/', 7);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        std::string body = request.substr(headerEnd + 4);
        int count = 0;
        std::pair<std::string, std::vector<uint8_t>> file;
        bool isFile = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Counts the request before the answer is chosen, so the first /wml-once request sees
            // 1. Counts are keyed by the path after the proxy rewrite.
            count = ++counts_[path];
            auto found = files_.find(path);
            if (found != files_.end()) {
                file = found->second;
                isFile = true;
            }
        }
        std::vector<std::string> parts = split(path);
        const std::string& kind = parts.empty() ? path : parts[0];
        // A missing segment reads as 0.
        auto number = [&](size_t i) { return i < parts.size() ? std::strtoull(parts[i].c_str(), nullptr, 10) : 0ull; };
        // Reads and discards whatever the client sends. It returns when the server stops or when
        // recv reports the client has closed or failed.
        auto waitForStop = [&] {
            while (!stopping_) {
                pollfd waiting{connection, POLLIN, 0};
                if (::poll(&waiting, 1, 20) > 0) {
                    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;  // client left
                }
            }
        };
        const std::string wml = "text/vnd.wap.wml;charset=UTF-8";
        if (isFile) {
            sendText(connection, head(200, file.first, lengthOf(file.second.size())));
            sendAll(connection, file.second.data(), file.second.size());
        } else if (kind == "body") {
            uint64_t n = number(1);
            sendText(connection, head(200, "application/octet-stream", lengthOf(n)));
            sendPattern(connection, 0, n);
        } else if (kind == "slow") {
            uint64_t n = number(1), piece = number(2), pause = number(3);
            sendText(connection, head(200, "application/octet-stream", lengthOf(n)));
            // /slow/1000/300/10 sends 300, 300, 300 and 100 bytes, sleeping 10 ms after each
            // piece.
            for (uint64_t at = 0; at < n && !stopping_; at += piece) {
                uint64_t size = n - at < piece ? n - at : piece;
                if (!sendPattern(connection, at, size)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
        } else if (kind == "hang") {
            waitForStop();
        } else if (kind == "stall") {
            sendText(connection, head(200, "application/octet-stream", lengthOf(100)));
            sendPattern(connection, 0, 10);
            waitForStop();
        } else if (kind == "truncated") {
            sendText(connection, head(200, "application/octet-stream", lengthOf(1000)));
            sendPattern(connection, 0, 500);
        } else if (kind == "longer") {
            sendText(connection, head(200, "application/octet-stream", lengthOf(10)));
            sendPattern(connection, 0, 100);
        } else if (kind == "huge" || kind == "endless") {
            // 10ull << 30 is the announced 10 GiB. /endless sends no length at all. Both send
            // until the server stops or a send fails.
            sendText(connection, head(200, "application/octet-stream", kind == "huge" ? lengthOf(10ull << 30) : ""));
            for (uint64_t at = 0; !stopping_; at += 65536) {
                if (!sendPattern(connection, at, 65536)) break;
            }
        } else if (kind == "status") {
            std::string text = "status " + parts[1];
            sendText(connection, head(static_cast<int>(number(1)), "text/plain", lengthOf(text.size())) + text);
        } else if (kind == "wml-once" || kind == "wml-always") {
            if (kind == "wml-always" || count == 1) {
                std::string page = "<wml><card>notice</card></wml>";
                sendText(connection, head(200, wml, lengthOf(page.size())) + page);
            } else {
                sendText(connection, head(200, "application/octet-stream", lengthOf(64)));
                sendPattern(connection, 0, 64);
            }
        } else if (kind == "redirect") {
            uint64_t n = number(1);
            // /redirect/2 leads to /redirect/1, then /redirect/0, then /body/16.
            std::string next = n == 0 ? "/body/16" : "/redirect/" + std::to_string(n - 1);
            sendText(connection, head(302, "text/plain", lengthOf(0), "Location: " + next + "\r\n"));
        } else if (kind == "loop") {
            sendText(connection, head(302, "text/plain", lengthOf(0), "Location: /loop\r\n"));
        } else if (kind == "to-file") {
            sendText(connection, head(302, "text/plain", lengthOf(0), "Location: file:///etc/hostname\r\n"));
        } else if (kind == "echo") {
            // The fields are joined by '|', and an absent header leaves its field empty.
            std::string text = verb + "|" + headerValue(request, "user-agent") + "|" + headerValue(request, "x-test") + "|" + body;
            sendText(connection, head(200, "text/plain", lengthOf(text.size())) + text);
        } else {
            sendText(connection, head(404, "text/plain", lengthOf(9)) + "not found");
        }
    }
    // The socket's entry is set to -1 under the lock before the close. This stops the destructor
    // from shutting down the descriptor number after it has been reused.
    std::lock_guard<std::mutex> guard(lock_);
    for (int& socket : openSockets_) {
        if (socket == connection) socket = -1;
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

} // namespace vok::test
