// vok play in a real X server: a virtual one (Xvfb) started by the test,
// real pointer and key events sent with xdotool, the window read back with
// xwd. The movie's button, when clicked, turns a red square green; the
// screenshot must show that and the button's over state, and Escape must
// end the viewer with status 0. Skipped, saying why, when the X tools are
// not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_builder.h"

extern char** environ;

namespace vok::test {
namespace {

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::string& display, int outputFd = -1) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // The first of two equal names wins, so the sanitizer options of the
    // caller (CI turns leak detection on) are left out, not overridden.
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) environment.push_back(entry);
    }
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    // X and font libraries keep blocks until exit by design; in a sanitizer
    // build the leak report would replace the viewer's own exit status.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `timeoutMs` for a child; its exit status, or -1 when it is still running.
int waitFor(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    return text;
}

// A window dump of xwd: the pixel at (x, y) as 0xRRGGBB, for the 24- and
// 32-bit true-colour dumps an Xvfb of depth 24 gives.
struct WindowDump {
    int width = 0, height = 0, bytesPerLine = 0, bitsPerPixel = 0;
    bool mostSignificantFirst = false;
    std::vector<uint8_t> pixels;

    bool read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() < 100) return false;
        auto word = [&](int index) {
            const uint8_t* p = &bytes[static_cast<size_t>(index) * 4];
            return static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        };
        uint32_t headerSize = word(0), colours = word(19);
        width = static_cast<int>(word(4));
        height = static_cast<int>(word(5));
        mostSignificantFirst = word(7) != 0;
        bitsPerPixel = static_cast<int>(word(11));
        bytesPerLine = static_cast<int>(word(12));
        size_t start = headerSize + static_cast<size_t>(colours) * 12;
        if (bitsPerPixel != 32 || start + static_cast<size_t>(bytesPerLine) * height > bytes.size()) return false;
        pixels.assign(bytes.begin() + static_cast<long>(start), bytes.end());
        return true;
    }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &pixels[static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4];
        uint32_t value = mostSignificantFirst ? (p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]) : (p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0]);
        return value & 0xFFFFFF;
    }
};

// 100 x 100 pixels. A red square at (10, 10); a button at (50, 50), blue
// when up and magenta when the pen is over it, whose release goes to frame 1,
// where the square is green, and whose key condition for the left soft key
// (code 112) goes to frame 2, where the square is black.
Bytes clickMovie() {
    MovieBuilder movie(5, {0, 2000, 0, 2000}, 12 << 8);
    movie.setBackground(255, 255, 255);
    auto square = [](ColourWord colour, int32_t side) {
        ShapeBuilder shape;
        shape.solidFill(colour).style(1, 0, 0).rectangle(0, 0, side, side);
        return shape;
    };
    movie.defineShape(1, square(0xFF0000FF, 400), {0, 400, 0, 400});   // red
    movie.defineShape(2, square(0xFF00FF00, 400), {0, 400, 0, 400});   // green
    movie.defineShape(3, square(0xFFFF0000, 600), {0, 600, 0, 600});   // blue
    movie.defineShape(4, square(0xFFFF00FF, 600), {0, 600, 0, 600});   // magenta
    movie.defineShape(5, square(0xFF000000, 400), {0, 400, 0, 400});   // black
    movie.defineButton2(10, {{1, 3, 1, kIdentityMatrix}, {6, 4, 1, kIdentityMatrix}, {8, 3, 1, kIdentityMatrix}},
                        {{1u << 3, ActionBuilder().gotoFrame(1).op(0x07).finish()},
                         {112u << 9, ActionBuilder().gotoFrame(2).op(0x07).finish()}});
    movie.placeObject2(PlaceOptions::place(1, 1).at(200, 200));
    movie.placeObject2(PlaceOptions::place(10, 2).at(1000, 1000));
    movie.doAction(ActionBuilder().op(0x07).finish());
    movie.showFrame();
    PlaceOptions change = PlaceOptions::moveDepth(1);
    change.characterId = 2;
    movie.placeObject2(change);
    movie.showFrame();
    change.characterId = 5;
    movie.placeObject2(change);
    movie.showFrame();
    return movie.finishContainer(false);
}

TEST(PlayViewer, AClickAndASoftKeyRunTheButtonsActionsAndEscapeEndsTheViewer) {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: the viewer cannot be tried in a virtual X server";
    }
    std::string directory = testing::TempDir();
    std::string moviePath = directory + "vok_play_click.vok", dumpPath = directory + "vok_play_click.xwd";
    {
        Bytes movie = clickMovie();
        std::ofstream(moviePath, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), static_cast<long>(movie.size()));
    }
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"}, "");
    close(fds[1]);
    ASSERT_GT(server, 0);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string display = ":" + number;
    std::string x = "DISPLAY=" + display + " ";

    pid_t viewer = spawn({VOK_BINARY_DIR "/vok", "play", moviePath, "--scale", "2", "--bpp", "32"}, display);
    ASSERT_GT(viewer, 0);
    std::string window;
    for (int tries = 0; tries < 200 && window.empty(); tries++) {
        window = output(x + "xdotool search --name '^vok play$' 2>/dev/null | head -1");
        while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(window.empty()) << "no viewer window appeared";
    if (!window.empty()) {
        // The button covers (50..80) of the movie: (100..160) of the window.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(std::system((x + "xdotool mousemove --window " + window + " 130 130 sleep 0.2 click 1").c_str()), 0);
        // A loaded machine may take a while to draw: look again until the
        // square has turned, for up to five seconds.
        WindowDump dump;
        for (int tries = 0; tries < 25; tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(std::system((x + "xwd -silent -id " + window + " > " + dumpPath).c_str()), 0);
            ASSERT_TRUE(dump.read(dumpPath));
            if (dump.width >= 200 && dump.height >= 200 && dump.at(30, 30) == 0x00FF00u) break;
        }
        ASSERT_GE(dump.width, 200);
        ASSERT_GE(dump.height, 200);
        EXPECT_EQ(dump.at(30, 30), 0x00FF00u) << "the square did not turn green";
        EXPECT_EQ(dump.at(130, 130), 0xFF00FFu) << "the button does not show its over state";
        EXPECT_EQ(dump.at(190, 10), 0xFFFFFFu);
        // F1 is the left soft key: its key condition turns the square black.
        EXPECT_EQ(std::system((x + "xdotool key --window " + window + " F1").c_str()), 0);
        for (int tries = 0; tries < 25; tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(std::system((x + "xwd -silent -id " + window + " > " + dumpPath).c_str()), 0);
            ASSERT_TRUE(dump.read(dumpPath));
            if (dump.at(30, 30) == 0x000000u) break;
        }
        EXPECT_EQ(dump.at(30, 30), 0x000000u) << "the left soft key did not reach the movie";
        std::system((x + "xdotool key --window " + window + " Escape 2>/dev/null").c_str());
    }
    int status = waitFor(viewer, 5000);
    if (status < 0) {
        kill(viewer, SIGKILL);
        waitFor(viewer, 1000);
    }
    EXPECT_EQ(status, 0);
    kill(server, SIGTERM);
    waitFor(server, 2000);
    std::remove(moviePath.c_str());
    std::remove(dumpPath.c_str());
}

} // namespace
} // namespace vok::test
