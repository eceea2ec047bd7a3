// The vok command as a user runs it: exit codes, the one-line error, and
// packed files that open again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "movie_builder.h"
#include "vok.h"

namespace {

using vok::test::Bytes;

struct ToolRun {
    int status;
    std::string output;
    std::string errors;
};

ToolRun runTool(const std::string& arguments) {
    // One file per process and call: ctest runs test cases side by side.
    static int calls = 0;
    std::string errorPath =
        testing::TempDir() + "vok_stderr_" + std::to_string(getpid()) + "_" + std::to_string(++calls) + ".txt";
    std::string command = std::string(VOK_BINARY_DIR) + "/vok " + arguments + " 2>" + errorPath;
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, "", ""};
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorPath);
    run.errors.assign(std::istreambuf_iterator<char>(errors), {});
    return run;
}

std::string writeTemp(const std::string& name, const Bytes& bytes) {
    std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes sampleMovie(int version) {
    vok::test::MovieBuilder movie(version);
    movie.description(u"Song\nSinger\nAlbum\nNote").setBackground(9, 8, 7).showFrame().showFrame();
    return movie.finish();
}

TEST(Tool, InfoListsHeaderDescriptionAndTags) {
    std::string path = writeTemp("info.vok", sampleMovie(5));
    ToolRun run = runTool("info " + path);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* expected : {"version: 5", "(240 x 320 pixels)", "frame rate: 12.00 fps (interval 83 ms)",
                                 "frame count: 2", "description 3: \"Album\"", "SetBackgroundColor", "5 tags, 2 frames shown"}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

TEST(Tool, DamagedFilesGiveOneLineAndExitOne) {
    Bytes movie = sampleMovie(5);
    Bytes truncated(movie.begin(), movie.end() - 3);
    Bytes badVersion = movie;
    badVersion[3] = 7;
    Bytes compressed = vok::test::compressContainer(movie);
    compressed.resize(compressed.size() - 5);
    struct Case {
        std::string name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"truncated.vok", truncated, "truncated"},
        {"version.vok", badVersion, "version above 5"},
        {"short.vok", Bytes(movie.begin(), movie.begin() + 20), "29-byte"},
        {"cut.voz", compressed, "compressed body"},
        {"text.vok", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a movie"},
    };
    for (const Case& c : cases) {
        std::string path = writeTemp(c.name, c.bytes);
        ToolRun run = runTool("info " + path);
        EXPECT_EQ(run.status, 1) << c.name;
        const std::string& line = run.errors;
        EXPECT_EQ(line.rfind("vok: " + path + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    EXPECT_EQ(runTool("info /nonexistent/file.vok").status, 1);
}

TEST(Tool, PackWritesContainersThatOpen) {
    Bytes plain = sampleMovie(5);
    plain[0] = 'F';
    plain[1] = 'W';
    plain[2] = 'S';
    std::string in = writeTemp("plain.swf", plain);
    for (bool compress : {false, true}) {
        std::string out = testing::TempDir() + std::to_string(getpid()) + (compress ? "packed.voz" : "packed.vok");
        ToolRun run = runTool("pack " + in + " " + out + (compress ? " --compress" : ""));
        ASSERT_EQ(run.status, 0) << run.output;
        Bytes packed = readFile(out);
        EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), compress ? "VOZ" : "VOK");
        VokHostContext host{};
        VokPlayer* player = DllVokCreate(packed.data(), static_cast<int>(packed.size()), 0, 0, &host);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(VokGetBkColor(player), 0xFF070809u);
        VokClose(player);
    }
    Bytes version4 = sampleMovie(4);
    std::string in4 = writeTemp("v4.vok", version4);
    ToolRun refused = runTool("pack " + in4 + " " + testing::TempDir() + "v4.voz --compress");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("version 5 movies only"), std::string::npos);
}

} // namespace
