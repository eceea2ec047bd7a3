// The built-in client: a movie's loadMovie into a clip and a level and its
// loadVariables into a clip, served from the loopback server and from disk,
// with relative URLs resolved against the movie's own URL; and the URL
// rules (schemes, the movie's directory, no local files for a movie from
// the network).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/load_client.h"
#include "host/player.h"
#include "http_test_server.h"
#include "movie/display_list.h"
#include "movie/loader.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "script/script_object.h"
#include "util/memory.h"
#include "vok.h"

namespace vok::test {
namespace {

// Action code and GetURL2 flag bits. kLoadIntoTarget and kLoadVariables are OR'd into the single
// flags byte that hostMovie passes after the opcode, so kLoadIntoTarget | kLoadVariables (0xC0)
// asks for variables into a clip.
constexpr uint8_t kGetUrl2 = 0x9A;
constexpr uint8_t kStop = 0x07;
constexpr uint8_t kLoadIntoTarget = 0x40;
constexpr uint8_t kLoadVariables = 0x80;

Rectangle squareBounds() { return Rectangle{0, 200, 0, 200}; }

// The movie that is loaded: one square at depth 1.
Bytes childMovie() {
    MovieBuilder child;
    ShapeBuilder square;
    square.solidFill(0xFF0000FFu).style(0, 1, 0).rectangle(0, 0, 200, 200);
    // Character 9 goes at depth 1. The load test later finds the square at that depth and checks
    // for id 9.
    child.defineShape(9, square, squareBounds()).placeObject2(PlaceOptions::place(9, 1)).showFrame();
    return child.finish();
}

// A host movie with a clip "x" at depth 3 whose first frame asks for `url`
// into `target` with the GetURL2 flags.
Bytes hostMovie(const std::string& url, const std::string& target, uint8_t flags) {
    // The sprite's timeline is a single empty frame. It exists only so that "x" is a clip the load
    // can target.
    TagList inner;
    inner.showFrame();
    ActionBuilder load;
    // Stopped, so the real frame timer of the message loop never comes back
    // to this frame and asks again.
    load.pushString(url).pushString(target).op(kGetUrl2, Bytes{flags}).op(kStop);
    // The clip goes at depth 3 under the instance name "x". The load runs from the first of the
    // host's two frames, and kStop holds it there.
    MovieBuilder host;
    host.defineSprite(1, inner)
        .placeObject2(PlaceOptions::place(1, 3).named("x"))
        .doAction(load.finish())
        .showFrame()
        .showFrame();
    return host.finish();
}

// Each test gets a fresh loopback server, a per-process scratch directory with a "sub" folder, and
// at most one open player in player_. Tests that loop over sources close the player and null
// player_ themselves, so TearDown does not close it twice.
class LoadClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages and timers are cleared before and after each test, so none left by another test
        // fire into this one.
        platform::resetMessagesAndTimers();
        // The process id keeps test processes running at the same time from sharing one directory.
        directory_ = std::filesystem::temp_directory_path() / ("vok-load-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_ / "sub");
        // If the server failed to start, the test fails here rather than later as a load that
        // never finishes.
        ASSERT_TRUE(server_.running());
    }
    void TearDown() override {
        if (player_ != nullptr) VokClose(player_);
        // Turns off the switch that lets loads leave the movie's directory, so a test that turned
        // it on does not carry it into the next test.
        allowLoadsOutsideMovieDirectory(false);
        std::filesystem::remove_all(directory_);
        platform::resetMessagesAndTimers();
    }

    void writeFile(const std::string& name, const Bytes& bytes) {
        std::ofstream out(directory_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string fileUrl(const std::string& name) { return "file://" + (directory_ / name).string(); }

    // Creates the player for `file` as if it came from `movieUrl`, and runs
    // its first frame (which asks for the load).
    void play(const Bytes& file, const std::string& movieUrl) {
        // The host_ context is the fixture's own, and it outlives the player.
        player_ = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host_);
        ASSERT_NE(player_, nullptr);
        // The URL is set before VokPlay so the first frame's relative URL resolves against it. The
        // host movie's bytes never come from that URL.
        ASSERT_TRUE(setMovieUrl(player_, movieUrl.c_str()));
        // Playing runs the first frame, which issues the GetURL2 and stops.
        VokPlay(player_);
    }
    // Gives up after 500 rounds of VokPumpMessages(20) and returns false. Pumping is what lets a
    // finished load reach the player, so the count is only checked between pumps.
    bool waitForLoads() {
        for (int i = 0; i < 500; i++) {
            if (activeLoadCount() == 0) return true;
            VokPumpMessages(20);
        }
        return false;
    }
    movie::MoviePlayer& movie() { return player_->movie; }
    // Searches only level 0's display list. After a loadMovie into /x, the loaded movie is
    // expected at this same depth, so the tests look here again.
    movie::DisplayObject* clipAtDepth3() { return movie::findObjectAt(movie().level0.timeline.display, 3); }
    // Sends a forced frame tick (last argument 1), so it advances whether or not the frame is due.
    void step() { VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 1); }

    // Returns marker strings instead of failing, so an EXPECT_EQ shows what was missing. It gives
    // "(no clip)" when depth 3 has no scripted timeline, and "(none)" when the variable is absent
    // or has no string value.
    std::string variableOfX(const char* name) {
        movie::DisplayObject* x = clipAtDepth3();
        if (x == nullptr || x->timeline == nullptr || x->timeline->scriptObject == nullptr) return "(no clip)";
        auto* object = static_cast<script::ScriptObject*>(x->timeline->scriptObject);
        script::PropertyNode* node = script::lookupOwnVariable(object, name);
        if (node == nullptr || node->value.string == nullptr) return "(none)";
        return node->value.string;
    }

    HttpTestServer server_;
    std::filesystem::path directory_;
    VokHostContext host_{};
    VokPlayer* player_ = nullptr;
};

struct Source {
    const char* name;
    bool fromServer;
};

TEST_F(LoadClientTest, LoadMovieIntoAClipFromTheServerAndFromDisk) {
    for (Source source : {Source{"server", true}, Source{"disk", false}}) {
        SCOPED_TRACE(source.name);
        Bytes child = childMovie();
        // Both copies are written every round. Only the movie URL decides which one is loaded.
        server_.addFile("/movies/sub/child.vok", "application/brelvan-vok", child);
        writeFile("sub/child.vok", child);
        std::string base = source.fromServer ? server_.url("/movies/main.vok") : fileUrl("main.vok");
        // The relative "sub/child.vok" resolves against the movie URL's directory. On the server
        // that gives /movies/sub/child.vok; on disk it gives sub/child.vok in the scratch
        // directory.
        play(hostMovie("sub/child.vok", "/x", kLoadIntoTarget), base);
        ASSERT_TRUE(waitForLoads());
        step();  // the loaded movie builds its first frame on the next step
        movie::DisplayObject* shown = clipAtDepth3();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->character->kind, movie::kKindLoadedMovie);
        // The clip keeps its instance name after the loaded movie replaces its content.
        EXPECT_STREQ(shown->name, "x");
        movie::DisplayObject* square = movie::findObjectAt(shown, 1);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->character->id, 9);
        // With both counters back at 0, the finished load has released its bookkeeping in both the
        // movie and the script engine.
        EXPECT_EQ(movie().pendingLoadCount, 0);
        EXPECT_EQ(script::scriptEngineOf(movie())->pendingCount, 0);
        // The player is closed inside the loop so the next source starts with a new one. Nulling
        // player_ keeps TearDown from closing it again.
        VokClose(player_);
        player_ = nullptr;
    }
}

TEST_F(LoadClientTest, LoadMovieIntoALevel) {
    Bytes child = childMovie();
    server_.addFile("/child.vok", "application/brelvan-vok", child);
    TagList inner;
    inner.showFrame();
    ActionBuilder load;
    // The "_level2" target loads into level 2, not into a clip. With the movie at /main.vok,
    // "child.vok" resolves to /child.vok.
    load.getUrl("child.vok", "_level2").op(kStop);
    MovieBuilder host;
    host.doAction(load.finish()).showFrame().showFrame();
    play(host.finish(), server_.url("/main.vok"));
    ASSERT_TRUE(waitForLoads());
    movie::Movie* level = movie::findLevel(movie(), 2);
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(movie::movieComplete(*level));
    // Exactly one request is made, because kStop keeps the frame from running again and asking a
    // second time.
    EXPECT_EQ(server_.requestCount("/child.vok"), 1);
}

TEST_F(LoadClientTest, LoadVariablesIntoAClip) {
    for (Source source : {Source{"server", true}, Source{"disk", false}}) {
        SCOPED_TRACE(source.name);
        // The body is URL-encoded, so %20 must decode to a space. Values arrive as strings, which
        // is why count compares to "3".
        std::string text = "greeting=hello%20there&count=3";
        Bytes bytes(text.begin(), text.end());
        server_.addFile("/vars.txt", "text/plain", bytes);
        writeFile("vars.txt", bytes);
        std::string base = source.fromServer ? server_.url("/main.vok") : fileUrl("main.vok");
        play(hostMovie("vars.txt", "/x", kLoadIntoTarget | kLoadVariables), base);
        ASSERT_TRUE(waitForLoads());
        EXPECT_EQ(variableOfX("greeting"), "hello there");
        EXPECT_EQ(variableOfX("count"), "3");
        EXPECT_EQ(movie().pendingLoadCount, 0);
        VokClose(player_);
        player_ = nullptr;
    }
}

TEST_F(LoadClientTest, FailedLoadsFreeTheirSlotsAndChangeNothing) {
    // A 404, a body announced over the variables cap, one that never ends
    // (stopped at the cap) and a file outside the movie's directory.
    std::string big(kMaxLoadedVariablesBytes + 10, 'a');
    server_.addFile("/big.txt", "text/plain", Bytes(big.begin(), big.end()));
    struct Case {
        std::string url;
        bool fromServer;
    } cases[] = {{"missing.txt", true}, {"big.txt", true}, {"endless", true}, {"../outside.txt", false}};
    // Written one level above the scratch directory, where TearDown's remove_all does not reach.
    // That is why it is removed by hand at the end.
    writeFile("../outside.txt", Bytes{'a', '=', '1'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string base = c.fromServer ? server_.url("/main.vok") : fileUrl("main.vok");
        play(hostMovie(c.url, "/x", kLoadIntoTarget | kLoadVariables), base);
        ASSERT_TRUE(waitForLoads());
        // The clip gets an "a" variable only if outside.txt were read. "(none)" shows that no case
        // set anything on the clip.
        EXPECT_EQ(variableOfX("a"), "(none)");
        EXPECT_EQ(movie().pendingLoadCount, 0);
        EXPECT_EQ(script::scriptEngineOf(movie())->pendingCount, 0);
        VokClose(player_);
        player_ = nullptr;
    }
    std::filesystem::remove(directory_.parent_path() / "outside.txt");
}

TEST_F(LoadClientTest, ClosingThePlayerStopsItsLoads) {
    long before = liveAllocationCount();
    // The URL is absolute, so the movie URL plays no part in resolving it. The response never
    // ends, so the load stays active until the player is closed.
    play(hostMovie(server_.url("/endless"), "/x", kLoadIntoTarget), server_.url("/main.vok"));
    for (int i = 0; i < 10; i++) VokPumpMessages(20);
    EXPECT_EQ(activeLoadCount(), 1);
    VokClose(player_);
    player_ = nullptr;
    // Closing alone must cancel the load and stop every timer. The allocation count returning to
    // its baseline shows the cancelled load freed everything it held.
    EXPECT_EQ(activeLoadCount(), 0);
    EXPECT_EQ(platform::runningTimerCount(), 0);
    EXPECT_EQ(liveAllocationCount(), before);
}

struct ResolveCase {
    const char* base;
    const char* url;
    bool allowOutside;
    const char* expected;  // null: refused
};

TEST(LoadUrl, ResolvesAgainstTheMovieAndKeepsToItsDirectory) {
    const ResolveCase cases[] = {
        {"http://h:8080/a/b/main.vok", "c.vok", false, "http://h:8080/a/b/c.vok"},
        {"http://h/a/b/main.vok", "../c.vok", false, "http://h/a/c.vok"},
        {"http://h/a/b/main.vok", "/c.vok?x=1", false, "http://h/c.vok?x=1"},
        {"http://h/a/main.vok", "//other/c.vok", false, "http://other/c.vok"},
        {"https://h/a/main.vok", "http://x/y.txt", false, "http://x/y.txt"},
        {"file:///m/dir/main.vok", "sub/c.vok", false, "file:///m/dir/sub/c.vok"},
        {"file:///m/dir/main.vok", "./sub/./c.vok", false, "file:///m/dir/sub/c.vok"},
        {"file:///m/dir/main.vok", "../c.vok", false, nullptr},
        {"file:///m/dir/main.vok", "../c.vok", true, "file:///m/c.vok"},
        {"file:///m/dir/main.vok", "sub/../../c.vok", false, nullptr},
        {"file:///m/dir/main.vok", "%2e%2e/c.vok", false, nullptr},
        {"file:///m/dir/main.vok", "file:///etc/passwd", false, nullptr},
        {"file:///m/dir/main.vok", "file:///m/dir/x.txt", false, "file:///m/dir/x.txt"},
        {"http://h/main.vok", "file:///m/dir/x.txt", true, nullptr},  // never local files for a network movie
        {"http://h/main.vok", "ftp://h/x", false, nullptr},
        {"http://h/main.vok", "javascript:alert(1)", false, nullptr},
        {"file://", "c.vok", false, nullptr},  // no directory to resolve against
        {nullptr, "http://h/c.vok", false, "http://h/c.vok"},
        {"http://h/main.vok", "", false, nullptr},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.base != nullptr ? c.base : "(null)") + " + " + c.url);
        // resolveLoadUrl returns an allocated string or null. vokFree is called on null results
        // too.
        char* resolved = resolveLoadUrl(c.base, c.url, c.allowOutside);
        if (c.expected == nullptr) {
            EXPECT_EQ(resolved, nullptr);
        } else {
            ASSERT_NE(resolved, nullptr);
            EXPECT_STREQ(resolved, c.expected);
        }
        vokFree(resolved);
    }
}

// Text types match in any letter case and with parameters, giving 1. The byte array maps to 3.
// Unrecognised types and the empty string fall to 5.
TEST(LoadUrl, ContentTypeCodes) {
    // The plain-movie type, byte by byte.
    const char plainMovie[] = {0x61, 0x70, 0x70, 0x6C, 0x69, 0x63, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x2F, 0x78, 0x2D, 0x73,
                               0x68, 0x6F, 0x63, 0x6B, 0x77, 0x61, 0x76, 0x65, 0x2D, 0x66, 0x6C, 0x61, 0x73, 0x68, 0};
    const std::pair<const char*, int32_t> cases[] = {
        {"text/plain; charset=utf-8", 1}, {"TEXT/PLAIN", 1}, {"image/jpeg", 2},
        {plainMovie, 3}, {"application/brelvan-vok", 4}, {"text/html", 5}, {"", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(loadContentTypeCode(c.first), c.second) << c.first;
}

} // namespace
} // namespace vok::test
