// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the download
// tests and the benchmark. Every answer closes its connection. Paths:
//   /body/N            200, N bytes of bodyByte(i), application/octet-stream
//   /slow/N/C/MS       200, N bytes in pieces of C bytes, MS ms apart
//   /hang              reads the request and never answers
//   /stall             200, announces 100 bytes, sends 10, then waits
//   /truncated         200, announces 1000 bytes, sends 500, closes
//   /longer            200, announces 10 bytes, sends 100
//   /huge              200, announces 10 GiB, sends until the client leaves
//   /endless           200, no length, sends until the client leaves
//   /status/N          status N with a short text body
//   /wml-once          a WML notice on the first request, then /body/64
//   /wml-always        a WML notice every time
//   /redirect/N        302 to /redirect/N-1; /redirect/0 goes to /body/16
//   /loop              302 to itself
//   /to-file           302 to file:///etc/hostname
//   /echo              200, text/plain: verb, user agent, X-Test header, body
//   anything added with addFile: its bytes and content type
// Asked as a proxy ("GET http://any.host/path") it serves the path.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vok::test {

// The body pattern: byte i of every body; it repeats every 64 KiB.
constexpr size_t kPatternPeriod = 65536;
inline uint8_t bodyByte(uint64_t index) { return static_cast<uint8_t>(index * 7 + (index >> 8)); }

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    bool running() const { return listener_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    void addFile(const std::string& path, const std::string& contentType, const std::vector<uint8_t>& bytes);
    // Requests received for a path so far.
    int requestCount(const std::string& path);

private:
    void acceptLoop();
    void serve(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<std::thread> connections_;
    std::vector<int> openSockets_;
    std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> files_;
    std::map<std::string, int> counts_;
};

} // namespace vok::test
