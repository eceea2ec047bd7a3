// Download throughput: a 50 MiB body from the loopback test server through
// the download manager (worker thread, 4096-byte chunk events, the message
// loop) against `curl -s -o /dev/null` on the same URL, both in this run.
// Prints the best of five rounds of each, our throughput over curl's, and
// how much the process's peak memory grew while we downloaded (the body is
// never held: the manager's buffer is bounded).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_test_server.cpp"
#include "vok.h"

namespace {

constexpr uint64_t kBodyBytes = 50ull << 20;
constexpr int kRounds = 5;

uint64_t received;
bool finished;
int32_t endEvent;

int32_t countBytes(VokHttpManager*, int32_t event, intptr_t, intptr_t second, int32_t) {
    if (event == VOK_HTTP_DATA) {
        received += static_cast<uint64_t>(second);
    } else if (event != VOK_HTTP_DIALLING && event != VOK_HTTP_CONNECTED && event != VOK_HTTP_SENDING &&
               event != VOK_HTTP_HEADERS) {
        finished = true;
        endEvent = event;
    }
    return 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ours(const std::string& url) {
    std::u16string wideUrl(url.begin(), url.end());
    received = 0;
    finished = false;
    auto start = std::chrono::steady_clock::now();
    const int32_t params[3] = {0, 60000, 0};
    VokHttpManager* manager = InitHttpDownload(params, countBytes);
    VokHttpRequest request{};
    request.url = wideUrl.c_str();
    if (manager == nullptr || AddRequest(manager, &request) != 1) return 0;
    while (!finished) VokPumpMessages(100);
    CloseHttpDownload(manager);
    double elapsed = seconds(start);
    if (endEvent != VOK_HTTP_COMPLETE || received != kBodyBytes) {
        std::fprintf(stderr, "bench_download: our download ended with event %d after %llu bytes\n", endEvent,
                     static_cast<unsigned long long>(received));
        return 0;
    }
    return elapsed;
}

double theirs(const std::string& url) {
    auto start = std::chrono::steady_clock::now();
    std::string command = "curl -s -f -o /dev/null '" + url + "'";
    if (std::system(command.c_str()) != 0) return 0;
    return seconds(start);
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main() {
    vok::test::HttpTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "bench_download: no loopback server\n");
        return 1;
    }
    std::string url = server.url("/body/" + std::to_string(kBodyBytes));
    double bestOurs = 1e9, bestTheirs = 1e9;
    long peakBefore = peakKilobytes();
    long growth = 0;
    for (int round = 0; round < kRounds; round++) {
        double t = theirs(url);
        if (t <= 0) {
            std::fprintf(stderr, "bench_download: curl failed\n");
            return 1;
        }
        bestTheirs = std::min(bestTheirs, t);
        long before = peakKilobytes();
        double o = ours(url);
        if (o <= 0) return 1;
        growth = std::max(growth, peakKilobytes() - before);
        bestOurs = std::min(bestOurs, o);
    }
    double mib = static_cast<double>(kBodyBytes) / (1 << 20);
    std::printf("download 50 MiB from loopback: ours %.1f MiB/s, curl -o /dev/null %.1f MiB/s\n", mib / bestOurs,
                mib / bestTheirs);
    std::printf("throughput ratio ours/curl: %.2f (goal >= 0.80)\n", bestTheirs / bestOurs);
    std::printf("peak memory growth during our downloads: %ld KiB (process peak before: %ld KiB)\n", growth, peakBefore);
    return 0;
}
