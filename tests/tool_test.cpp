// The vok command as a user runs it: exit codes, the one-line error, and
// packed files that open again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Without --frames every frame the header declares is written, in a plain
// and in a compressed container alike (the header is read after inflating).
TEST(Tool, RenderWritesTheFramesTheHeaderDeclares) {
    vok::test::MovieBuilder movie(5, {0, 200, 0, 100});
    movie.setBackground(255, 0, 0).showFrame().showFrame();
    for (bool compress : {false, true}) {
        std::string name = compress ? "render.voz" : "render.vok";
        std::string in = writeTemp(name, movie.finishContainer(compress, 3));
        std::string out = testing::TempDir() + std::to_string(getpid()) + "_" + name + "_frames";
        ToolRun run = runTool("render " + in + " --out " + out);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, "3 frames of 10x5 written to " + out + "\n") << name;
        EXPECT_FALSE(readFile(out + "/frame0002.png").empty()) << name;
        EXPECT_TRUE(readFile(out + "/frame0003.png").empty()) << name;
    }
}

TEST(Tool, Mp3DecodesToAWaveFileAndSaysWhatItDecoded) {
    std::string in = std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/l3_lsf_joint_64_22k.mp3";
    std::string out = testing::TempDir() + "decoded.wav";
    ToolRun run = runTool("mp3 " + in + " " + out);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("frames 41, layer 3, 22050 Hz, 2 channels, 64 kbit/s"), std::string::npos) << run.output;
    Bytes wave = readFile(out);
    ASSERT_GE(wave.size(), 44u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 16), "WAVEfmt ");
    uint32_t dataBytes = wave[40] | wave[41] << 8 | wave[42] << 16 | static_cast<uint32_t>(wave[43]) << 24;
    EXPECT_EQ(dataBytes, 41u * 576 * 2 * 2);
    EXPECT_EQ(wave.size(), 44u + dataBytes);

    std::string junk = writeTemp("junk.mp3", Bytes(3000, 0x55));
    ToolRun refused = runTool("mp3 " + junk + " " + out);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("no MPEG audio frames"), std::string::npos);
    EXPECT_EQ(runTool("mp3 " + in).status, 2);
}

TEST(Tool, Mp3WritesRawSamplesToStdoutAndNamesMpeg25) {
    const std::string in = std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/l2_lsf_mono_32_16k.mp2";
    std::string out = testing::TempDir() + "raw.wav";
    ASSERT_EQ(runTool("mp3 " + in + " " + out).status, 0);
    Bytes wave = readFile(out);
    ToolRun raw = runTool("mp3 " + in + " -");
    ASSERT_EQ(raw.status, 0) << raw.errors;
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(Bytes(wave.begin() + 44, wave.end()), Bytes(raw.output.begin(), raw.output.end()));
    EXPECT_EQ(raw.errors.rfind("frames ", 0), 0u) << raw.errors; // the summary moves to stderr

    // Layer III at 8 kHz, 8 kbit/s (72-byte frames) in the MPEG 2.5 extension.
    Bytes extension;
    for (int i = 0; i < 6; ++i) {
        Bytes frame(72, 0);
        frame[0] = 0xFF, frame[1] = 0xE3, frame[2] = 0x18, frame[3] = 0xC0;
        extension.insert(extension.end(), frame.begin(), frame.end());
    }
    ToolRun refused = runTool("mp3 " + writeTemp("mpeg25.mp3", extension) + " " + out);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("MPEG 2.5 is not supported"), std::string::npos) << refused.errors;
    EXPECT_EQ(runTool("mp3 " + in + " " + out + " --loud").status, 2);
}

} // namespace

namespace {

Bytes timelineMovie() {
    vok::test::TagList inner;
    inner.showFrame().showFrame();
    vok::test::MovieBuilder movie;
    movie.defineSprite(2, inner);
    movie.placeObject2(vok::test::PlaceOptions::place(2, 1).named("s").at(100, 40)).frameLabel("go");
    movie.doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    movie.removeObject2(1).showFrame();
    return movie.finish();
}

TEST(Tool, TimelinePrintsWhatTheTagsDidAndTheDisplayList) {
    std::string path = writeTemp("timeline.vok", timelineMovie());
    for (const char* chunk : {"", " --chunk 5"}) {
        // Without scripts: the Stop of frame 0 would keep frame 1 from coming.
        ToolRun run = runTool("timeline " + path + " --frames 2 --no-scripts" + chunk);
        EXPECT_EQ(run.status, 0) << run.errors;
        const std::string& out = run.output;
        EXPECT_NE(out.find("[_level0] place sprite 2 at depth 1 as s"), std::string::npos) << out;
        EXPECT_NE(out.find("[_level0] label \"go\" on frame 0"), std::string::npos) << out;
        EXPECT_NE(out.find("[_level0] queue actions (2 bytes) of frame 0"), std::string::npos) << out;
        EXPECT_NE(out.find("depth 1: sprite 2 \"s\" matrix [1.0000 0.0000 0.0000 1.0000 100 40] frame 0/2"), std::string::npos)
            << out;
        EXPECT_NE(out.find("== step 1\n  [_level0] remove depth 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("== step 2"), std::string::npos) << out;
        EXPECT_EQ(out.find("== step 3"), std::string::npos);
        EXPECT_EQ(out.find("loaded 5/") != std::string::npos, *chunk != 0) << out;
    }
    EXPECT_EQ(runTool("timeline").status, 2);
    EXPECT_EQ(runTool("timeline " + path + " --frames x").status, 2);
}

} // namespace

namespace {

TEST(Tool, TimelinePrintsScriptVariablesAndTraces) {
    vok::test::MovieBuilder movie(5);
    vok::test::ActionBuilder first;
    first.pushString("greeting").pushString("hello").op(0x1D);
    first.pushString("half").pushInteger(1).pushInteger(2).op(0x0D).op(0x1D);
    first.pushString("traced").op(0x26);
    movie.doAction(first.finish()).showFrame();
    movie.doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    std::string path = writeTemp("scripted.vok", movie.finish());

    ToolRun run = runTool("timeline " + path + " --frames 2 --vars --trace");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("  _level0.greeting = hello\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  _level0.half = 0.5001\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  trace: traced\n"), std::string::npos) << run.output;

    ToolRun quiet = runTool("timeline " + path + " --frames 2");
    EXPECT_EQ(quiet.output.find("greeting"), std::string::npos);
    EXPECT_EQ(quiet.output.find("trace:"), std::string::npos);
}

} // namespace
