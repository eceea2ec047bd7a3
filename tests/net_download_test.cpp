// The download manager against a loopback HTTP server: the event sequence of
// every kind of answer, the info levels, cancel and close during a transfer,
// the 32-slot queue, and the dial step through a slow or failing double.
//
// Most tests run the manager's timer on the fake clock (the pump advances
// it 100 ms per turn), so time-outs cost no real time; the worker threads
// and the server run for real.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allocation_sweep.h"
#include "http_test_server.h"
#include "net/download_manager.h"
#include "platform/internet.h"
#include "platform/platform.h"
#include "util/memory.h"
#include "vok.h"

namespace vok::test {
namespace {

// Everything the event callback sees, shared between the callback and the test body. `recordEvent`
// and every `pumpUntil` check take `lock` before touching the vectors. `chunks` is atomic so that
// a test can also read it outside the lock.
struct Recorded {
    std::mutex lock;
    std::vector<int32_t> events;  // consecutive 114s recorded once
    std::vector<int32_t> userData;
    std::vector<uint8_t> body;
    int32_t headersAnswer = 0;
    int status = 0;
    std::string contentType;
    // Counts every data event, including the repeats that `events` collapses into one entry.
    std::atomic<int> chunks{0};
    VokHttpManager* closeAt117 = nullptr;
};

// The callback receives no context pointer, so it reaches the fixture's log through this global.
// The global is set in SetUp and cleared in TearDown, so it is valid only while a test runs.
Recorded* recorded = nullptr;

// Keeps only the low byte of each wide unit and stops at the first zero, so the buffer must be
// zero-terminated.
std::string narrow(const VokWideChar* text) {
    std::string out;
    for (; *text != 0; text++) out.push_back(static_cast<char>(*text));
    return out;
}

// For data events, `first` is a byte pointer and `second` is its length, and the bytes are
// appended to the body. For the headers event, the status and content type are read while the
// request's headers are available, and `headersAnswer` is returned as the callback's reply. Every
// other event returns 0.
int32_t recordEvent(VokHttpManager*, int32_t event, intptr_t first, intptr_t second, int32_t userData) {
    Recorded& r = *recorded;
    std::lock_guard<std::mutex> guard(r.lock);
    if (event == VOK_HTTP_DATA) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(first);
        r.body.insert(r.body.end(), bytes, bytes + second);
        r.chunks++;
        // Returning before both pushes also skips `userData`, which keeps it index-aligned with
        // `events`. A run of chunks therefore shows up as a single 114.
        if (!r.events.empty() && r.events.back() == VOK_HTTP_DATA) return 0;
    }
    if (event == VOK_HTTP_HEADERS) {
        int32_t status = 0;
        // Lengths are in/out byte counts; 4 is the size of the int32_t that the number form
        // writes.
        int32_t length = 4;
        if (QueryRequestInfo(VOK_QUERY_STATUS_CODE | VOK_QUERY_FLAG_NUMBER, &status, &length, nullptr) == 1) r.status = status;
        VokWideChar type[128];
        // The length is given in bytes (256), not characters, as the info-level test below shows
        // when it divides a returned length by 2.
        length = sizeof type;
        if (QueryRequestInfo(VOK_QUERY_CONTENT_TYPE, type, &length, nullptr) == 1) r.contentType = narrow(type);
    }
    r.events.push_back(event);
    r.userData.push_back(userData);
    return event == VOK_HTTP_HEADERS ? r.headersAnswer : 0;
}

// These failures, together with COMPLETE, are the events after which a request produces nothing
// more, so `pumpUntilEnd` stops on any of them.
bool isTerminal(int32_t event) {
    return event == VOK_HTTP_DIAL_FAILED || event == VOK_HTTP_DIAL_TIMED_OUT || event == VOK_HTTP_SEND_FAILED ||
           event == VOK_HTTP_SEND_TIMED_OUT || event == VOK_HTTP_READ_FAILED || event == VOK_HTTP_READ_TIMED_OUT;
}

// Widens each char unchanged, so only ASCII text converts faithfully.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class DownloadTest : public ::testing::Test {
protected:
    // Every test starts on the fake clock at 5000 ms with empty message and timer queues.
    void SetUp() override {
        platform::resetMessagesAndTimers();
        platform::useFakeClock(5000);
        recorded = &log_;
        ASSERT_TRUE(server_.running());
    }
    // Closes any manager a test left open before the dial double, clock and timers are reset, so
    // the next test starts with none.
    void TearDown() override {
        if (manager_ != nullptr) CloseHttpDownload(manager_);
        platform::setDialService(nullptr);
        platform::useRealClock();
        platform::resetMessagesAndTimers();
        recorded = nullptr;
    }

    // The second parameter is the time budget in ms; the dial cases pass 300 to make a stalled
    // dial end quickly. The manager is stored so that TearDown can close it.
    VokHttpManager* start(int32_t budgetMs = 60000) {
        const int32_t params[3] = {0, budgetMs, 0};
        manager_ = InitHttpDownload(params, recordEvent);
        return manager_;
    }

    // The URL string is kept in `urls_` because the request holds only a pointer to its
    // characters. Returns AddRequest's answer: 1 when queued, 0 when refused.
    int add(const std::string& url, int32_t userData = 7, int32_t readTimeoutMs = 0, int32_t connectTimeoutMs = 0) {
        urls_.push_back(wide(url));
        VokHttpRequest request{};
        request.url = urls_.back().c_str();
        request.readTimeoutMs = readTimeoutMs;
        request.connectTimeoutMs = connectTimeoutMs;
        request.userData = userData;
        return AddRequest(manager_, &request);
    }

    // Turns of the message loop until `done` holds: on the fake clock each
    // turn is 100 ms of timer time and 3 ms of real time for the workers
    // (so a default 60 s time-out leaves them seconds of real time).
    template <typename Done>
    bool pumpUntil(Done done, int turns = 3000) {
        // With the default 3000 turns, the fake clock can advance up to 300 s of timer time,
        // against at least 9 s of real sleep.
        for (int i = 0; i < turns; i++) {
            {
                // `done` reads the log, so it runs under the same lock the callback takes.
                std::lock_guard<std::mutex> guard(log_.lock);
                if (done()) return true;
            }
            if (platform::fakeClockActive()) platform::advanceFakeClock(100);
            // On the fake clock, time moves only through the advance above and the pump does not
            // wait. On the real clock, the pump may wait up to 20 ms.
            VokPumpMessages(platform::fakeClockActive() ? 0 : 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }
    bool pumpUntilEnd() {
        return pumpUntil([&] {
            return !log_.events.empty() && (log_.events.back() == VOK_HTTP_COMPLETE || isTerminal(log_.events.back()));
        });
    }
    // Pumps for a while and returns the events that arrived meanwhile.
    size_t eventsAfterPumping(int turns) {
        // The condition never holds, so this always runs every turn; the caller compares the
        // returned size with the size it saw earlier.
        pumpUntil([] { return false; }, turns);
        std::lock_guard<std::mutex> guard(log_.lock);
        return log_.events.size();
    }
    std::string sequence() {
        std::lock_guard<std::mutex> guard(log_.lock);
        std::string text;
        // Joined with single spaces to match the expected strings, e.g. "101 104 110 111 114 117".
        for (int32_t event : log_.events) text += (text.empty() ? "" : " ") + std::to_string(event);
        return text;
    }
    static bool isPattern(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            // `bodyByte` gives the server's body pattern byte for each position.
            if (bytes[i] != bodyByte(i)) return false;
        }
        return true;
    }

    HttpTestServer server_;
    Recorded log_;
    VokHttpManager* manager_ = nullptr;
    std::vector<std::u16string> urls_;
};

struct AnswerCase {
    const char* path;
    int32_t readTimeoutMs;
    int32_t connectTimeoutMs;
    const char* events;
    int status;
    size_t bodyBytes;  // SIZE_MAX: not checked
    bool realClock;    // the server's pauses are real time
};

// Each expected sequence ends with COMPLETE or a terminal event, because `pumpUntilEnd` waits for
// one of these.
TEST_F(DownloadTest, EventSequenceOfEachAnswer) {
    const AnswerCase cases[] = {
        {"/body/10000", 0, 0, "101 104 110 111 114 117", 200, 10000, false},
        {"/body/0", 0, 0, "101 104 110 111 117", 200, 0, false},
        // Steady but slow: each chunk well inside the read time-out.
        {"/slow/12000/3000/120", 600, 0, "101 104 110 111 114 117", 200, 12000, true},
        {"/stall", 5000, 0, "101 104 110 111 114 116", 200, 10, false},
        {"/hang", 0, 700, "101 104 110 113", 0, 0, false},
        // Shorter than announced: a failure, never a completion.
        {"/truncated", 0, 0, "101 104 110 111 114 115", 200, 500, false},
        // Longer than announced: the announced length is the body.
        {"/longer", 0, 0, "101 104 110 111 114 117", 200, 10, false},
        {"/status/404", 0, 0, "101 104 110 111 114 117", 404, 10, false},
        {"/status/500", 0, 0, "101 104 110 111 114 117", 500, 10, false},
        {"/redirect/3", 0, 0, "101 104 110 111 114 117", 200, 16, false},
        {"/loop", 0, 0, "101 104 110 112", 0, 0, false},
        {"/to-file", 0, 0, "101 104 110 112", 0, 0, false},
        // A WML notice is sent again once (a second 110); the second notice is the answer.
        {"/wml-always", 0, 0, "101 104 110 110 111 114 117", 200, SIZE_MAX, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.path);
        // On the fake clock, 600 ms of timer time passes in six turns, about 18 ms of real sleep.
        // That is too short to cover the server's real pauses, so this case runs on the real
        // clock.
        if (c.realClock) platform::useRealClock();
        // The log is reset for each case, because every case opens a fresh manager and expects its
        // sequence to start at 101.
        log_.events.clear();
        log_.userData.clear();
        log_.body.clear();
        log_.status = 0;
        ASSERT_NE(start(), nullptr);
        ASSERT_EQ(add(server_.url(c.path), 7, c.readTimeoutMs, c.connectTimeoutMs), 1);
        ASSERT_TRUE(pumpUntilEnd());
        EXPECT_EQ(sequence(), c.events);
        EXPECT_EQ(log_.status, c.status);
        if (c.bodyBytes != SIZE_MAX) {
            EXPECT_EQ(log_.body.size(), c.bodyBytes);
            // Only 200 answers are compared with the server's byte pattern.
            if (c.status == 200) {
                EXPECT_TRUE(isPattern(log_.body));
            }
        }
        // Events after 101..105 carry the request's user data.
        for (size_t i = 2; i < log_.events.size(); i++) EXPECT_EQ(log_.userData[i], 7);
        // Nothing follows the last event.
        EXPECT_EQ(eventsAfterPumping(5), log_.events.size());
        EXPECT_EQ(CloseHttpDownload(manager_), 1);
        // Cleared so that TearDown does not close this manager a second time.
        manager_ = nullptr;
        // Restores the fake clock for the remaining cases.
        if (c.realClock) platform::useFakeClock(5000);
    }
}

TEST_F(DownloadTest, WmlNoticeIsRepeatedExactlyOnce) {
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(add(server_.url("/wml-once")), 1);
    ASSERT_TRUE(pumpUntilEnd());
    EXPECT_EQ(sequence(), "101 104 110 110 111 114 117");
    // Two server hits show that the notice was fetched again exactly once.
    EXPECT_EQ(server_.requestCount("/wml-once"), 2);
    EXPECT_EQ(log_.body.size(), 64u);
    EXPECT_EQ(log_.contentType, "application/octet-stream");

    // A second notice is the answer.
    log_.events.clear();
    // The same manager runs a second request after the first one completed. The log was cleared,
    // so the wait below matches only this request's 117.
    ASSERT_EQ(add(server_.url("/wml-always")), 1);
    ASSERT_TRUE(pumpUntil([&] { return !log_.events.empty() && log_.events.back() == VOK_HTTP_COMPLETE; }));
    EXPECT_EQ(server_.requestCount("/wml-always"), 2);
    EXPECT_EQ(log_.contentType, "text/vnd.wap.wml;charset=UTF-8");
}

TEST_F(DownloadTest, HeadersAnswerOfOneSkipsTheBody) {
    // Returned from the headers event; although the server sends 50000 bytes, no data event
    // follows.
    log_.headersAnswer = 1;
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(add(server_.url("/body/50000")), 1);
    ASSERT_TRUE(pumpUntilEnd());
    EXPECT_EQ(sequence(), "101 104 110 111 117");
    EXPECT_TRUE(log_.body.empty());
}

TEST_F(DownloadTest, RequestCarriesVerbAgentHeadersAndBody) {
    ASSERT_NE(start(), nullptr);
    std::u16string url = wide(server_.url("/echo")), verb = u"POST", agent = u"Tester/1.0", headers = u"X-Test: yes\r\n";
    const uint8_t body[] = {'a', '=', '1'};
    VokHttpRequest request{};
    request.url = url.c_str();
    request.verb = verb.c_str();
    request.userAgent = agent.c_str();
    request.extraHeaders = headers.c_str();
    request.body = body;
    request.bodyLength = 3;
    ASSERT_EQ(AddRequest(manager_, &request), 1);
    ASSERT_TRUE(pumpUntilEnd());
    // The echo server's answer joins verb, agent, the X-Test value and the body with '|', which
    // proves each of them was sent.
    EXPECT_EQ(std::string(log_.body.begin(), log_.body.end()), "POST|Tester/1.0|yes|a=1");
}

TEST_F(DownloadTest, ProxyReceivesTheRequest) {
    ASSERT_NE(start(), nullptr);
    // The `.invalid` host never resolves, so the body can arrive only through the loopback server
    // acting as the proxy.
    std::u16string url = u"http://unreachable.invalid/body/300", host = u"127.0.0.1", port = wide(std::to_string(server_.port()));
    VokHttpRequest request{};
    request.url = url.c_str();
    request.proxyHost = host.c_str();
    request.proxyPort = port.c_str();
    ASSERT_EQ(AddRequest(manager_, &request), 1);
    ASSERT_TRUE(pumpUntilEnd());
    EXPECT_EQ(sequence(), "101 104 110 111 114 117");
    EXPECT_EQ(log_.body.size(), 300u);
    EXPECT_EQ(server_.requestCount("/body/300"), 1);
}

TEST_F(DownloadTest, QueryRequestInfoLevelsAndBufferLengths) {
    struct Answers {
        int textResult = 0, shortResult = 0, numberResult = 0, statusResult = 0, rawResult = 0, crlfResult = 0;
        int32_t shortLength = 0, textLength = 0, number = 0, status = 0;
        std::string text, raw, crlf;
    };
    // The callback lambda has no captures, so it converts to a plain function pointer. It can
    // therefore reach only static storage, and that storage is reset for each run.
    static Answers answers;
    answers = Answers{};
    const int32_t params[3] = {0, 60000, 0};
    manager_ = InitHttpDownload(params, [](VokHttpManager* m, int32_t event, intptr_t a, intptr_t b, int32_t u) -> int32_t {
        if (event == VOK_HTTP_HEADERS) {
            VokWideChar text[256];
            int32_t length = 4;  // too short for the text
            // "application/octet-stream" has 24 characters. With the terminator that needs
            // (24+1)*2 = 50 bytes, so this call returns 0 and writes 50 back into `length`.
            answers.shortResult = QueryRequestInfo(VOK_QUERY_CONTENT_TYPE, text, &length, nullptr);
            answers.shortLength = length;
            // Reusing the returned 50 bytes lets this call succeed; it reports 48 bytes written,
            // with no terminator counted.
            answers.textResult = QueryRequestInfo(VOK_QUERY_CONTENT_TYPE, text, &length, nullptr);
            answers.textLength = length;
            answers.text = narrow(text);
            length = 4;
            answers.numberResult = QueryRequestInfo(VOK_QUERY_CONTENT_LENGTH | VOK_QUERY_FLAG_NUMBER, &answers.number, &length, nullptr);
            length = 4;
            answers.statusResult = QueryRequestInfo(VOK_QUERY_STATUS_CODE | VOK_QUERY_FLAG_NUMBER, &answers.status, &length, nullptr);
            length = sizeof text;
            answers.crlfResult = QueryRequestInfo(VOK_QUERY_RAW_HEADERS_CRLF, text, &length, nullptr);
            answers.crlf = narrow(text);
            length = sizeof text;
            // This level separates lines with zero characters and returns its length in bytes, so
            // `length / 2` characters are copied with each zero shown as '|'. The blank last line
            // ends the text with "||".
            answers.rawResult = QueryRequestInfo(VOK_QUERY_RAW_HEADERS, text, &length, nullptr);
            for (int32_t i = 0; i < length / 2; i++) answers.raw.push_back(text[i] == 0 ? '|' : static_cast<char>(text[i]));
        }
        return recordEvent(m, event, a, b, u);
    });
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(add(server_.url("/body/1234")), 1);
    ASSERT_TRUE(pumpUntilEnd());
    const std::string type = "application/octet-stream";
    EXPECT_EQ(answers.shortResult, 0);
    EXPECT_EQ(answers.shortLength, static_cast<int32_t>((type.size() + 1) * 2));  // the size needed
    EXPECT_EQ(answers.textResult, 1);
    EXPECT_EQ(answers.textLength, static_cast<int32_t>(type.size() * 2));        // written, no terminator
    EXPECT_EQ(answers.text, type);
    EXPECT_EQ(answers.numberResult, 1);
    EXPECT_EQ(answers.number, 1234);
    EXPECT_EQ(answers.statusResult, 1);
    EXPECT_EQ(answers.status, 200);
    EXPECT_EQ(answers.crlfResult, 1);
    EXPECT_EQ(answers.crlf.rfind("HTTP/1.1 200 X\r\n", 0), 0u);
    EXPECT_NE(answers.crlf.find("Content-Length: 1234\r\n"), std::string::npos);
    EXPECT_EQ(answers.rawResult, 1);
    EXPECT_EQ(answers.raw.rfind("HTTP/1.1 200 X|Content-Type: application/octet-stream|", 0), 0u);
    EXPECT_EQ(answers.raw.substr(answers.raw.size() - 2), "||");  // blank last line
}

TEST_F(DownloadTest, CancelAndCloseDuringTransferStopEveryEvent) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        log_.events.clear();
        log_.chunks = 0;
        ASSERT_NE(start(), nullptr);
        ASSERT_EQ(add(server_.url("/endless")), 1);
        // Queued behind the endless body, so it never starts; the cancel must discard it too.
        ASSERT_EQ(add(server_.url("/body/10")), 1);
        // More than 20 chunks guarantees that the cancel or close lands in the middle of a body.
        ASSERT_TRUE(pumpUntil([&] { return log_.chunks.load() > 20; }));
        if (close) {
            EXPECT_EQ(CloseHttpDownload(manager_), 1);
            manager_ = nullptr;
        } else {
            EXPECT_EQ(CancelRequest(manager_), 1);
            // The cancel also emptied the queue, so no request waits behind the current one.
            EXPECT_EQ(CheckExistentRequest(manager_), 0);
        }
        int chunks = log_.chunks.load();
        size_t events = eventsAfterPumping(10);
        EXPECT_EQ(log_.chunks.load(), chunks);
        EXPECT_EQ(events, log_.events.size());
        // The last event is still a chunk: neither a completion nor a failure is reported after
        // the cancel or close.
        EXPECT_EQ(log_.events.back(), VOK_HTTP_DATA);
        if (!close) {
            // The connection stays: a new request runs.
            log_.events.clear();
            ASSERT_EQ(add(server_.url("/body/10"), 9), 1);
            ASSERT_TRUE(pumpUntilEnd());
            // The sequence starts at 110, without the 101 and 104 of the first request, because
            // the manager keeps its connection.
            EXPECT_EQ(sequence(), "110 111 114 117");
            CloseHttpDownload(manager_);
            manager_ = nullptr;
        }
    }
}

TEST_F(DownloadTest, CancelFromInsideTheChunkEventStopsTheChunks) {
    const int32_t params[3] = {0, 60000, 0};
    manager_ = InitHttpDownload(params, [](VokHttpManager* m, int32_t event, intptr_t a, intptr_t b, int32_t u) -> int32_t {
        int32_t result = recordEvent(m, event, a, b, u);
        // Cancelling from inside the third chunk's own callback must stop any further chunk from
        // being delivered.
        if (event == VOK_HTTP_DATA && recorded->chunks.load() == 3) CancelRequest(m);
        return result;
    });
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(add(server_.url("/endless")), 1);
    ASSERT_TRUE(pumpUntil([&] { return log_.chunks.load() >= 3; }));
    eventsAfterPumping(10);
    EXPECT_EQ(log_.chunks.load(), 3);
    // No terminal event follows the cancel, which is why this test waits on the chunk count
    // instead of using `pumpUntilEnd`.
    EXPECT_EQ(sequence(), "101 104 110 111 114");
}

TEST_F(DownloadTest, QueueHoldsThirtyTwoRequestsAndRunsThemInOrder) {
    ASSERT_NE(start(), nullptr);
    for (int32_t i = 0; i < net::kRequestSlots; i++) ASSERT_EQ(add(server_.url("/body/100"), i), 1);
    // The 33rd request is refused with 0.
    EXPECT_EQ(add(server_.url("/body/100"), 99), 0);
    // With 32 requests queued this answers 1, the same as with three in the next test, so the
    // result shows only whether any request waits behind the current one.
    EXPECT_EQ(CheckExistentRequest(manager_), 1);
    std::vector<int32_t> completed;
    // `completed` is rebuilt on every check, and the user data of each COMPLETE records which
    // request finished.
    ASSERT_TRUE(pumpUntil([&] {
        completed.clear();
        for (size_t i = 0; i < log_.events.size(); i++) {
            if (log_.events[i] == VOK_HTTP_COMPLETE) completed.push_back(log_.userData[i]);
        }
        return completed.size() == static_cast<size_t>(net::kRequestSlots);
    }, 20000));
    // User data equals the order in which requests were added, so this checks that they complete
    // first-in, first-out.
    for (int32_t i = 0; i < net::kRequestSlots; i++) EXPECT_EQ(completed[static_cast<size_t>(i)], i);
    EXPECT_EQ(CheckExistentRequest(manager_), 0);
    // The slots stay used until a cancel empties them.
    EXPECT_EQ(add(server_.url("/body/100")), 0);
    EXPECT_EQ(CancelRequest(manager_), 1);
    EXPECT_EQ(add(server_.url("/body/100"), 5), 1);
}

TEST_F(DownloadTest, CheckExistentRequestCountsTheRequestsAfterTheCurrentOne) {
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(CheckExistentRequest(manager_), 0);
    ASSERT_EQ(add(server_.url("/body/1")), 1);
    // A single request is the current one, so nothing waits behind it.
    EXPECT_EQ(CheckExistentRequest(manager_), 0);
    ASSERT_EQ(add(server_.url("/body/1")), 1);
    ASSERT_EQ(add(server_.url("/body/1")), 1);
    EXPECT_EQ(CheckExistentRequest(manager_), 1);
    // A null manager, an empty request and null parameters are all refused with 0 or null, not a
    // crash.
    EXPECT_EQ(CheckExistentRequest(nullptr), 0);
    VokHttpRequest empty{};
    EXPECT_EQ(AddRequest(manager_, &empty), 0);
    EXPECT_EQ(AddRequest(nullptr, &empty), 0);
    const int32_t params[3] = {0, 1, 0};
    EXPECT_EQ(InitHttpDownload(params, nullptr), nullptr);
    EXPECT_EQ(InitHttpDownload(nullptr, recordEvent), nullptr);
}

// Global because the dial double's functions are captureless lambdas; it is reset for each case.
int slowDialPolls = 0;
struct DialCase {
    const char* name;
    platform::DialService service;
    int32_t budgetMs;
    const char* events;
};

TEST_F(DownloadTest, DialStepThroughTheDouble) {
    const DialCase cases[] = {
        {"fails", {[] { return 0; }, [] { return false; }}, 60000, "101 105"},
        {"never connects", {[] { return 1; }, [] { return false; }}, 300, "101 108"},
        {"connects after polling",
         {[] { return 1; }, [] { return ++slowDialPolls >= 3; }}, 60000, "101 104 110 111 114 117"},
        {"already connected", {[] { return -4; }, [] { return false; }}, 60000, "101 104 110 111 114 117"},
    };
    for (const DialCase& c : cases) {
        SCOPED_TRACE(c.name);
        slowDialPolls = 0;
        log_.events.clear();
        // The case array outlives the run, and TearDown removes the double again.
        platform::setDialService(&c.service);
        ASSERT_NE(start(c.budgetMs), nullptr);
        ASSERT_EQ(add(server_.url("/body/10")), 1);
        ASSERT_TRUE(pumpUntilEnd());
        EXPECT_EQ(sequence(), c.events);
        EXPECT_EQ(eventsAfterPumping(5), log_.events.size());
        CloseHttpDownload(manager_);
        manager_ = nullptr;
    }
}

TEST_F(DownloadTest, ClosingLeavesNoTimerAndNoMemory) {
    // Taken before the manager exists, so closing it must free everything it allocated.
    long before = liveAllocationCount();
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(add(server_.url("/body/5000")), 1);
    ASSERT_TRUE(pumpUntilEnd());
    EXPECT_EQ(CloseHttpDownload(manager_), 1);
    manager_ = nullptr;
    // Closing must also stop the manager's timer.
    EXPECT_EQ(platform::runningTimerCount(), 0);
    EXPECT_EQ(liveAllocationCount(), before);
}

// Every allocation of a download failing in turn (scripted transport, so
// the workers allocate nothing of their own): each run either refuses at
// once or ends with exactly one final event, and leaves nothing behind.
TEST_F(DownloadTest, EveryAllocationFailureEndsCleanly) {
    const char headers[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
    const uint8_t body[] = {'h', 'e', 'l', 'l', 'o'};
    platform::setScriptedResponse(headers, sizeof headers - 1, body, sizeof body, 2, false);
    platform::setInternetTransport(&platform::scriptedTransport());
    // The sweep repeats this round, failing a different allocation each time, and returns a count
    // that must exceed 1.
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        log_.events.clear();
        log_.body.clear();
        startFailing(round);
        const int32_t params[3] = {0, 60000, 0};
        VokHttpManager* manager = InitHttpDownload(params, recordEvent);
        std::u16string url = u"http://scripted.invalid/a";
        VokHttpRequest request{};
        request.url = url.c_str();
        // If initialisation or the request itself is refused, no event can arrive, so nothing is
        // awaited.
        bool queued = manager != nullptr && AddRequest(manager, &request) == 1;
        bool ended = !queued || pumpUntil([&] {
            return !log_.events.empty() && (log_.events.back() == VOK_HTTP_COMPLETE || isTerminal(log_.events.back()));
        }, 2000);
        // Only rounds in which no scheduled failure actually fired must produce the full sequence
        // and the "hello" body.
        bool fired = stopFailing(round);
        EXPECT_TRUE(ended);
        if (!fired) {
            EXPECT_EQ(sequence(), "101 104 110 111 114 117");
            EXPECT_EQ(std::string(log_.body.begin(), log_.body.end()), "hello");
        }
        if (manager != nullptr) CloseHttpDownload(manager);
        // Clears the messages and timers so each round starts with empty queues.
        platform::resetMessagesAndTimers();
    });
    // Restores the normal transport after the sweep.
    platform::setInternetTransport(nullptr);
    EXPECT_GT(completed, 1);
}

} // namespace
} // namespace vok::test
