// The vok command as a user runs it: exit codes, the one-line error, and
// packed files that open again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include "http_test_server.h"
#include "movie_builder.h"
#include "vok.h"

namespace {

using vok::test::Bytes;

struct ToolRun {
    int status;
    std::string output;
    std::string errors;
};

// Runs the built vok binary through the shell and collects its exit code, stdout and stderr. The
// arguments are pasted into the command line unquoted, so the shell splits them. That is why
// callers wrap values that contain spaces, such as a date, in escaped quotes.
ToolRun runTool(const std::string& arguments) {
    // One file per process and call: ctest runs test cases side by side.
    static int calls = 0;
    // The file name holds both the process id and a per-process counter. Two test processes, or
    // two calls in one process, never share the file, so one run's stderr cannot show up in
    // another run's result.
    std::string errorPath =
        testing::TempDir() + "vok_stderr_" + std::to_string(getpid()) + "_" + std::to_string(++calls) + ".txt";
    // Only stderr is redirected into the file. Stdout stays on the pipe that popen returns.
    std::string command = std::string(VOK_BINARY_DIR) + "/vok " + arguments + " 2>" + errorPath;
    FILE* pipe = popen(command.c_str(), "r");
    // The status starts at -1 and stays there when the process cannot be started. That value
    // matches none of the 0, 1 or 2 the tests expect.
    ToolRun run{-1, "", ""};
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    // A child killed by a signal has no exit status, so it also reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorPath);
    // If the stderr file cannot be opened, the stream reads nothing and errors stays empty.
    run.errors.assign(std::istreambuf_iterator<char>(errors), {});
    return run;
}

// Writes the bytes in binary mode to a temporary file and returns its path. The process id prefix
// keeps parallel test processes from writing to the same file.
std::string writeTemp(const std::string& name, const Bytes& bytes) {
    std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Reads a whole file in binary mode. A file that cannot be opened gives an empty result, and the
// tests use this to check that a frame file was not written.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A movie with a four-line description, a background colour and two shown frames. The info, pack,
// damaged-file and get tests use it.
Bytes sampleMovie(int version) {
    vok::test::MovieBuilder movie(version);
    // The pack test expects VokGetBkColor to return 0xFF070809 for these three values, with the
    // first one in the lowest byte.
    movie.description(u"Song\nSinger\nAlbum\nNote").setBackground(9, 8, 7).showFrame().showFrame();
    return movie.finish();
}

// The header line shows 12 fps, which gives an interval of 1000 / 12 = 83.33 ms, printed as 83.
// Description lines are counted from 1, so "Album", the third line, is description 3.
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
    // Dropping the last three bytes leaves the file shorter than the length its header declares.
    Bytes truncated(movie.begin(), movie.end() - 3);
    Bytes badVersion = movie;
    // The "version above 5" reason this case expects shows that byte 3 carries the version.
    // Setting it to 7 makes an otherwise whole movie unreadable.
    badVersion[3] = 7;
    Bytes compressed = vok::test::compressContainer(movie);
    // Cut the last five bytes (erase, not resize: gcc cannot see the size is over five).
    compressed.erase(compressed.end() - 5, compressed.end());
    // Each case pairs a file name and its contents with a piece of text that must appear in the
    // error line.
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
    // Every damaged file must make info exit with status 1 and print exactly one stderr line that
    // starts with "vok: PATH: ".
    for (const Case& c : cases) {
        std::string path = writeTemp(c.name, c.bytes);
        ToolRun run = runTool("info " + path);
        EXPECT_EQ(run.status, 1) << c.name;
        const std::string& line = run.errors;
        // Calling rfind with position 0 only matches at the start of the string, so comparing the
        // result with 0 is a prefix test.
        EXPECT_EQ(line.rfind("vok: " + path + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        // Exactly one newline means the reason fits on one line and nothing else was printed to
        // stderr.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    // A path that does not exist also fails with status 1, not with the usage status 2.
    EXPECT_EQ(runTool("info /nonexistent/file.vok").status, 1);
}

TEST(Tool, PackWritesContainersThatOpen) {
    Bytes plain = sampleMovie(5);
    // The three signature bytes are overwritten, so pack has to replace them with its own VOK or
    // VOZ mark instead of copying them through.
    plain[0] = 'F';
    plain[1] = 'W';
    plain[2] = 'S';
    std::string in = writeTemp("plain.swf", plain);
    for (bool compress : {false, true}) {
        // One output path per mode. The extension does not choose the format; the --compress flag
        // does.
        std::string out = testing::TempDir() + std::to_string(getpid()) + (compress ? "packed.voz" : "packed.vok");
        ToolRun run = runTool("pack " + in + " " + out + (compress ? " --compress" : ""));
        ASSERT_EQ(run.status, 0) << run.output;
        Bytes packed = readFile(out);
        // The first three bytes of the written file name the container kind.
        EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), compress ? "VOZ" : "VOK");
        VokHostContext host{};
        // The packed file is opened through the library itself, with an empty host context. A null
        // player means pack wrote something the player cannot load.
        VokPlayer* player = DllVokCreate(packed.data(), static_cast<int>(packed.size()), 0, 0, &host);
        ASSERT_NE(player, nullptr);
        // The background colour surviving the round trip shows that the movie body was carried
        // over intact, whether or not it was compressed.
        EXPECT_EQ(VokGetBkColor(player), 0xFF070809u);
        VokClose(player);
    }
    Bytes version4 = sampleMovie(4);
    std::string in4 = writeTemp("v4.vok", version4);
    // Compressing a version 4 movie is refused with status 1 and a reason that names version 5.
    ToolRun refused = runTool("pack " + in4 + " " + testing::TempDir() + "v4.voz --compress");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("version 5 movies only"), std::string::npos);
}

// Without --frames every frame the header declares is written, in a plain
// and in a compressed container alike (the header is read after inflating).
TEST(Tool, RenderWritesTheFramesTheHeaderDeclares) {
    // The stage rectangle is 200 by 100 units, which the tool renders as 10x5 pixels, that is, 20
    // units per pixel.
    vok::test::MovieBuilder movie(5, {0, 200, 0, 100});
    movie.setBackground(255, 0, 0).showFrame().showFrame();
    for (bool compress : {false, true}) {
        std::string name = compress ? "render.voz" : "render.vok";
        // The header is made to declare 3 frames although only two are shown. Render follows the
        // header, so frames 0, 1 and 2 are written.
        std::string in = writeTemp(name, movie.finishContainer(compress, 3));
        std::string out = testing::TempDir() + std::to_string(getpid()) + "_" + name + "_frames";
        ToolRun run = runTool("render " + in + " --out " + out);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, "3 frames of 10x5 written to " + out + "\n") << name;
        // Files are numbered from 0. A third frame makes frame0002.png; frame0003.png must not
        // exist, and readFile reports a missing file as empty.
        EXPECT_FALSE(readFile(out + "/frame0002.png").empty()) << name;
        EXPECT_TRUE(readFile(out + "/frame0003.png").empty()) << name;
    }
}

TEST(Tool, RenderWritesTheSoundOfTheFramesAndInfoListsIt) {
    // 12 frames a second (83 ms); a tenth of a second of level 1000 (22050 Hz
    // raw 16-bit mono) starts with frame 2.
    vok::test::MovieBuilder movie(5, {0, 200, 0, 100});
    // 2205 samples of two bytes each is a tenth of a second at the 22050 Hz that info reports for
    // this sound.
    Bytes sound(2205 * 2);
    for (size_t i = 0; i < sound.size(); i += 2) {
        sound[i] = 0xE8;  // 1000, little-endian
        sound[i + 1] = 0x03;
    }
    // The sound is defined and two frames pass first. The start is in the tag list of frame 2,
    // followed by four more frames, for six frames in all.
    movie.defineSound(1, 0x3A, 2205, sound).showFrame().showFrame();
    movie.startSound(1, {}).showFrame().showFrame().showFrame().showFrame();
    std::string in = writeTemp("sound.vok", movie.finish());
    ToolRun info = runTool("info " + in);
    EXPECT_NE(info.output.find("sounds:\n  sound 1: raw little-endian, 22050 Hz, mono, 16-bit, 2205 samples (0.10 s)"),
              std::string::npos) << info.output;
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_sound.wav";
    ToolRun run = runTool("render " + in + " --wav " + out);
    ASSERT_EQ(run.status, 0) << run.errors;
    Bytes first = readFile(out);
    // Six frame intervals of 83 ms at 11025 Hz, stereo 16-bit, after a 44-byte header.
    ASSERT_EQ(first.size(), 44u + 5490u * 4);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "RIFF");
    // Reads the left channel of one sample frame as a signed little-endian 16-bit value. Each
    // sample frame takes four bytes after the 44-byte header.
    auto left = [&](size_t frame) { return static_cast<int16_t>(first[44 + 4 * frame] | first[45 + 4 * frame] << 8); };
    // Frame 2 starts at sample 2 × 915 = 1830, so sample 1829 is the last one of frame 1 and is
    // still silent.
    EXPECT_EQ(left(1829), 0);     // the end of frame 1's interval
    EXPECT_EQ(left(1830), 1000);  // frame 2 starts the sound
    // A tenth of a second at 11025 Hz is 1102.5 samples. Samples 1830 through 1830 + 1102 carry
    // the level, and the next one is silent again.
    EXPECT_EQ(left(1830 + 1102), 1000);
    EXPECT_EQ(left(1830 + 1103), 0);  // a tenth of a second later it has ended
    // The same movie gives the same bytes.
    ASSERT_EQ(runTool("render " + in + " --wav " + out).status, 0);
    EXPECT_EQ(readFile(out), first);
}

// Decodes a layer III file into a wave file. The summary line on stdout has to describe the frames
// it found.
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
    // Bytes 40 to 43 of a 44-byte wave header hold the data length, little-endian.
    uint32_t dataBytes = wave[40] | wave[41] << 8 | wave[42] << 16 | static_cast<uint32_t>(wave[43]) << 24;
    // 41 frames of 576 samples each, in two channels of two bytes, come to 94464 bytes.
    EXPECT_EQ(dataBytes, 41u * 576 * 2 * 2);
    EXPECT_EQ(wave.size(), 44u + dataBytes);

    // Three thousand bytes of one repeated value contain no frame header, so the command fails
    // with status 1.
    std::string junk = writeTemp("junk.mp3", Bytes(3000, 0x55));
    ToolRun refused = runTool("mp3 " + junk + " " + out);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("no MPEG audio frames"), std::string::npos);
    // Without an output path the command line itself is incomplete, which gives status 2.
    EXPECT_EQ(runTool("mp3 " + in).status, 2);
}

TEST(Tool, Mp3WritesRawSamplesToStdoutAndNamesMpeg25) {
    const std::string in = std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/l2_lsf_mono_32_16k.mp2";
    std::string out = testing::TempDir() + "raw.wav";
    ASSERT_EQ(runTool("mp3 " + in + " " + out).status, 0);
    Bytes wave = readFile(out);
    // An output of "-" sends raw samples to stdout. Those bytes must equal the wave file with its
    // 44-byte header removed.
    ToolRun raw = runTool("mp3 " + in + " -");
    ASSERT_EQ(raw.status, 0) << raw.errors;
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(Bytes(wave.begin() + 44, wave.end()), Bytes(raw.output.begin(), raw.output.end()));
    // Because stdout carries the samples, the "frames ..." summary has to appear on stderr
    // instead.
    EXPECT_EQ(raw.errors.rfind("frames ", 0), 0u) << raw.errors; // the summary moves to stderr

    // Layer III at 8 kHz, 8 kbit/s (72-byte frames) in the MPEG 2.5 extension.
    Bytes extension;
    // Six identical 72-byte frames, each a four-byte header followed by zeros.
    for (int i = 0; i < 6; ++i) {
        Bytes frame(72, 0);
        frame[0] = 0xFF, frame[1] = 0xE3, frame[2] = 0x18, frame[3] = 0xC0;
        extension.insert(extension.end(), frame.begin(), frame.end());
    }
    ToolRun refused = runTool("mp3 " + writeTemp("mpeg25.mp3", extension) + " " + out);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("MPEG 2.5 is not supported"), std::string::npos) << refused.errors;
    // An unknown trailing option is a command-line error, status 2, even when the input file is
    // good.
    EXPECT_EQ(runTool("mp3 " + in + " " + out + " --loud").status, 2);
}

} // namespace

namespace {

// A sprite with two frames of its own is placed at depth 1 and named "s" in frame 0, which is also
// labelled "go" and carries a script. Frame 1 removes it again.
Bytes timelineMovie() {
    vok::test::TagList inner;
    inner.showFrame().showFrame();
    vok::test::MovieBuilder movie;
    movie.defineSprite(2, inner);
    movie.placeObject2(vok::test::PlaceOptions::place(2, 1).named("s").at(100, 40)).frameLabel("go");
    // Timeline reports the size of this action block as 2 bytes.
    movie.doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    movie.removeObject2(1).showFrame();
    return movie.finish();
}

TEST(Tool, TimelinePrintsWhatTheTagsDidAndTheDisplayList) {
    std::string path = writeTemp("timeline.vok", timelineMovie());
    // Each run is made once with the file loaded all at once and once in 5-byte chunks. The tag
    // output must be the same either way.
    for (const char* chunk : {"", " --chunk 5"}) {
        // Without scripts: the Stop of frame 0 would keep frame 1 from coming.
        ToolRun run = runTool("timeline " + path + " --frames 2 --no-scripts" + chunk);
        EXPECT_EQ(run.status, 0) << run.errors;
        const std::string& out = run.output;
        EXPECT_NE(out.find("[_level0] place sprite 2 at depth 1 as s"), std::string::npos) << out;
        EXPECT_NE(out.find("[_level0] label \"go\" on frame 0"), std::string::npos) << out;
        EXPECT_NE(out.find("[_level0] queue actions (2 bytes) of frame 0"), std::string::npos) << out;
        // The matrix shows no scaling and a translation of 100, 40. "frame 0/2" shows the sprite
        // still at its first of two frames.
        EXPECT_NE(out.find("depth 1: sprite 2 \"s\" matrix [1.0000 0.0000 0.0000 1.0000 100 40] frame 0/2"), std::string::npos)
            << out;
        // The removal placed in frame 1 is reported under step 1.
        EXPECT_NE(out.find("== step 1\n  [_level0] remove depth 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("== step 2"), std::string::npos) << out;
        // --frames 2 runs exactly two steps, so no step 3 header appears.
        EXPECT_EQ(out.find("== step 3"), std::string::npos);
        // Only chunked loading prints "loaded 5/". An empty chunk string has a first character of
        // 0, so here the check expects no such line.
        EXPECT_EQ(out.find("loaded 5/") != std::string::npos, *chunk != 0) << out;
    }
    // With no file, or with a --frames value that is not a number, the exit status is 2.
    EXPECT_EQ(runTool("timeline").status, 2);
    EXPECT_EQ(runTool("timeline " + path + " --frames x").status, 2);
}

} // namespace

namespace {

TEST(Tool, TimelinePrintsScriptVariablesAndTraces) {
    vok::test::MovieBuilder movie(5);
    vok::test::ActionBuilder first;
    // The values assigned in this first frame are what --vars must list under _level0.
    first.pushString("greeting").pushString("hello").op(0x1D);
    first.pushString("half").pushInteger(1).pushInteger(2).op(0x0D).op(0x1D);
    first.pushString("traced").op(0x26);
    movie.doAction(first.finish()).showFrame();
    movie.doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    std::string path = writeTemp("scripted.vok", movie.finish());

    // --vars prints the script variables after each step, and --trace prints each trace call as
    // "trace: TEXT".
    ToolRun run = runTool("timeline " + path + " --frames 2 --vars --trace");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("  _level0.greeting = hello\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  _level0.half = 0.5001\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  trace: traced\n"), std::string::npos) << run.output;

    // Without those flags neither the variables nor the trace lines are printed.
    ToolRun quiet = runTool("timeline " + path + " --frames 2");
    EXPECT_EQ(quiet.output.find("greeting"), std::string::npos);
    EXPECT_EQ(quiet.output.find("trace:"), std::string::npos);
}

} // namespace

namespace {

// The first line of what a run printed: stdout when it succeeded, stderr
// (where the one-line reason goes) when it did not.
std::string firstLine(const ToolRun& run) {
    // Succeeded runs are judged by stdout and failed ones by stderr. If the text has no newline,
    // find returns npos and substr keeps the whole text.
    const std::string& text = run.status == 0 ? run.output : run.errors;
    return text.substr(0, text.find('\n'));
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so a replacement that contains the marker is
    // not expanded again. An empty marker with an empty replacement would never move forward; the
    // callers only pass non-empty markers.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A 10x5 movie of `frames` frames whose frame 0 stops the root timeline.
Bytes stoppedMovie(int frames) {
    // The 200 by 100 stage renders at 10x5 pixels, as in the render tests. The action in frame 0
    // stops the timeline, and the loop pads the movie out to the requested frame count.
    vok::test::MovieBuilder movie(5, {0, 200, 0, 100});
    movie.setBackground(0, 0, 255).doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    for (int i = 1; i < frames; i++) movie.showFrame();
    return movie.finish();
}

// Command lines as a user types them, with their exit code and the first line
// they print. $M is a good movie, $T the same movie cut short, $D a directory
// and $O an output directory.
TEST(Tool, CommandLinesExitAndSayWhatIsWrong) {
    // Six frames give the truncated copy, which is 4 bytes short, a whole first frame and a header
    // length that the file no longer matches.
    Bytes movie = stoppedMovie(6);
    std::string moviePath = writeTemp("cli.vok", movie);
    std::string truncatedPath = writeTemp("cli_cut.vok", Bytes(movie.begin(), movie.end() - 4));
    std::string directory = testing::TempDir() + std::to_string(getpid()) + "_cli_dir";
    // The directory exists only so that passing it as FILE produces the "is a directory" failure.
    mkdir(directory.c_str(), 0755);
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_cli_out";
    // The expected reason is built from the real sizes. For example, a movie of N bytes cut by 4
    // must be reported as declaring N and holding N - 4.
    std::string cut = "truncated: the header declares " + std::to_string(movie.size()) + " bytes, the file holds " +
                      std::to_string(movie.size() - 4);
    struct Case {
        std::string arguments;
        int status;
        std::string firstLine; // a prefix of the first line
    } cases[] = {
        // Help and version: stdout, exit 0.
        {"--help", 0, "usage: vok COMMAND [ARGUMENTS]"},
        {"-h", 0, "usage: vok COMMAND [ARGUMENTS]"},
        {"help", 0, "usage: vok COMMAND [ARGUMENTS]"},
        {"help render", 0, "usage: vok render FILE --out DIR [OPTIONS]"},
        {"render --help", 0, "usage: vok render FILE --out DIR [OPTIONS]"},
        {"render $M --out $O -h", 0, "usage: vok render FILE --out DIR [OPTIONS]"},
        {"timeline -h", 0, "usage: vok timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace] [--no-scripts]"},
        {"info --help", 0, "usage: vok info FILE"},
        {"pack --help", 0, "usage: vok pack IN OUT [--compress]"},
        {"cdb --help", 0, "usage: vok cdb DIR"},
        {"mp3 -h", 0, "usage: vok mp3 IN.mp3"},
        {"--version", 0, "vok "},
        // Unknown commands and options: stderr, exit 2.
        {"", 2, "usage: vok COMMAND [ARGUMENTS]"},
        {"dance $M", 2, "vok: dance: unknown command (vok --help lists the commands)"},
        {"--verbose", 2, "vok: --verbose: unknown option (vok --help lists the commands)"},
        {"help dance", 2, "vok help: dance: no such command"},
        {"render $M --out $O --loud", 2, "vok render: unknown option --loud (vok help render lists the options)"},
        {"timeline $M --slow", 2, "vok timeline: unknown option --slow (vok help timeline lists the options)"},
        {"info $M extra", 2, "vok info: unexpected argument extra (vok help info lists the options)"},
        {"pack $M --fast $O", 2, "vok pack: unknown option --fast"},
        // Missing arguments and bad option values: stderr, exit 2.
        {"render $M", 2, "vok render: no --out DIR given"},
        {"render --out $O", 2, "vok render: no FILE given"},
        {"render $M --out", 2, "vok render: --out: needs a value"},
        {"render $M --out $O --frames 5-2", 2, "vok render: --frames 5-2: the first frame is after the last"},
        {"render $M --out $O --frames x", 2, "vok render: --frames x: expected A-B or A, frame numbers from 0"},
        {"render $M --out $O --frames -3", 2, "vok render: --frames -3: expected A-B or A, frame numbers from 0"},
        {"render $M --out $O --frames 2-", 2, "vok render: --frames 2-: expected A-B or A, frame numbers from 0"},
        {"render $M --out $O --size 0x0", 2, "vok render: --size 0x0: width and height must be 1 to 8192"},
        {"render $M --out $O --size 8193x10", 2, "vok render: --size 8193x10: width and height must be 1 to 8192"},
        {"render $M --out $O --size 100", 2, "vok render: --size 100: expected WxH, for example 240x320"},
        {"render $M --out $O --quality ultra", 2, "vok render: --quality ultra: expected low, medium or high"},
        {"render $M --out $O --bpp 24", 2, "vok render: --bpp 24: expected 16 or 32"},
        {"timeline $M --frames x", 2, "vok timeline: --frames x: expected a number of frame ticks, 0 or more"},
        {"timeline $M --chunk -5", 2, "vok timeline: --chunk -5: expected a number of bytes, 0 for all at once"},
        {"timeline $M --frames", 2, "vok timeline: --frames: needs a value"},
        {"timeline", 2, "vok timeline: no FILE given"},
        {"info", 2, "vok info: no FILE given"},
        {"pack $M", 2, "vok pack: needs IN and OUT"},
        // A directory or a truncated movie as FILE: exit 1.
        {"info $D", 1, "vok: $D: is a directory"},
        {"timeline $D", 1, "vok: $D: is a directory"},
        {"render $D --out $O", 1, "vok: $D: is a directory"},
        {"render $T --out $O", 1, "vok: $T: " + cut},
        {"timeline $T --frames 2", 1, "vok: $T: " + cut},
        // Good runs: --frames A is frame A only.
        {"render $M --out $O --frames 3", 0, "1 frames of 10x5 written to $O"},
        {"render $M --out $O --frames 0-2 --quality low --bpp 16 --size 20x8", 0, "3 frames of 20x8 written to $O"},
    };
    // Substitutes the four markers in both the arguments and the expected prefix. None of the
    // markers contains another, so the order of the replacements does not matter.
    auto expand = [&](const std::string& text) {
        std::string expanded = replaceAll(text, "$M", moviePath);
        expanded = replaceAll(expanded, "$T", truncatedPath);
        expanded = replaceAll(expanded, "$D", directory);
        return replaceAll(expanded, "$O", out);
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(expand(c.arguments));
        std::string expected = expand(c.firstLine);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output << run.errors;
        // The expected text only has to be a prefix of the first line. Usage lines may continue
        // past it.
        EXPECT_EQ(firstLine(run).rfind(expected, 0), 0u) << c.arguments << "\nexpected: " << expected << "\ngot: " << firstLine(run);
        // Help goes to stdout alone; a failure says one thing on stderr.
        if (c.status == 0) {
            EXPECT_EQ(run.errors, "") << c.arguments;
        } else if (c.status == 1) {
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.arguments;
        }
    }
}

// The general help must list each command on a line indented by two spaces. "help X" must succeed
// and print exactly what "X --help" prints.
TEST(Tool, HelpListsEveryCommandWithTheUsageOfItsOwnHelp) {
    ToolRun list = runTool("--help");
    // The list of commands also includes play, which no other test in this file runs.
    for (const char* command : {"info", "timeline", "render", "pack", "cdb", "mp3", "play"}) {
        EXPECT_NE(list.output.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << list.output;
        ToolRun viaHelp = runTool(std::string("help ") + command);
        ToolRun viaOption = runTool(std::string(command) + " --help");
        EXPECT_EQ(viaHelp.status, 0) << command;
        EXPECT_EQ(viaHelp.output, viaOption.output) << command;
    }
    // Every option the timeline parser takes is in its usage text.
    std::string timelineUsage = runTool("help timeline").output;
    // Each option checked here must appear somewhere in that command's usage text.
    for (const char* option : {"--frames", "--chunk", "--vars", "--trace", "--no-scripts"}) {
        EXPECT_NE(timelineUsage.find(option), std::string::npos) << option;
    }
    std::string renderUsage = runTool("help render").output;
    for (const char* option : {"--out", "--frames", "--until-stop", "--quality", "--bpp", "--size", "--sheet"}) {
        EXPECT_NE(renderUsage.find(option), std::string::npos) << option;
    }
}

// A cut movie is drawn as far as it goes: every requested frame is written,
// the load line counts against the declared length, and the frames loaded
// never pass the frame count.
TEST(Tool, TruncatedMovieIsPlayedAsFarAsItGoesThenFails) {
    // A four-frame movie with 4 bytes cut from its end.
    Bytes movie = stoppedMovie(4);
    Bytes cut(movie.begin(), movie.end() - 4);
    std::string path = writeTemp("cut.vok", cut);
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_cut_frames";
    ToolRun render = runTool("render " + path + " --out " + out);
    // Render still writes all four frames, frame0000 to frame0003, before it exits with status 1
    // for the truncation.
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(render.output, "4 frames of 10x5 written to " + out + "\n");
    EXPECT_FALSE(readFile(out + "/frame0003.png").empty());

    ToolRun timeline = runTool("timeline " + path + " --frames 1");
    EXPECT_EQ(timeline.status, 1);
    // The load line counts the bytes that arrived against the length the header declares, for
    // example "loaded N-4/N bytes".
    std::string loaded = "loaded " + std::to_string(cut.size()) + "/" + std::to_string(movie.size()) + " bytes, frames loaded ";
    ASSERT_NE(timeline.output.find(loaded), std::string::npos) << timeline.output;
    EXPECT_NE(timeline.output.find("== step 1"), std::string::npos) << timeline.output;

    // Whole, the movie counts its four frames, not the player's "all loaded" mark.
    ToolRun whole = runTool("timeline " + writeTemp("whole.vok", movie) + " --frames 1");
    EXPECT_EQ(whole.status, 0) << whole.errors;
    // The complete movie reports its four frames and "ready". The expected line holds the count 4
    // itself, not any other value.
    EXPECT_NE(whole.output.find("loaded " + std::to_string(movie.size()) + "/" + std::to_string(movie.size()) +
                                " bytes, frames loaded 4, ready\n"),
              std::string::npos)
        << whole.output;
}

TEST(Tool, TimelinePrintsLatinOneTextAsUtf8) {
    vok::test::MovieBuilder movie(4);
    // The lone 0xE9 byte is not valid UTF-8, so timeline must print it as the two-byte UTF-8 form
    // of the same character.
    movie.frameLabel("caf\xE9").showFrame();
    movie.frameLabel("d\xC3\xA9j\xC3\xA0").showFrame(); // already UTF-8: kept as it is
    std::string path = writeTemp("latin1.vok", movie.finish());
    ToolRun run = runTool("timeline " + path + " --frames 1 --no-scripts");
    EXPECT_NE(run.output.find("label \"caf\xC3\xA9\" on frame 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("label \"d\xC3\xA9j\xC3\xA0\" on frame 1"), std::string::npos) << run.output;
    // The raw single byte must not reach the output anywhere.
    EXPECT_EQ(run.output.find("caf\xE9"), std::string::npos);
}

// Reads four bytes, most significant first. The caller must make sure that at + 3 is inside the
// buffer; in a PNG, the width and height sit at bytes 16 and 20.
uint32_t bigEndian32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

TEST(Tool, RenderUntilStopAndTheSheet) {
    // 12 frames a second: a stopped movie is still for a second after 13 ticks.
    std::string path = writeTemp("stopped.vok", stoppedMovie(40));
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_until_stop";
    ToolRun stopped = runTool("render " + path + " --out " + out + " --until-stop --sheet");
    ASSERT_EQ(stopped.status, 0) << stopped.errors;
    // Fourteen frames come out, frame0000 to frame0013, so frame0014.png must be absent.
    EXPECT_EQ(stopped.output, "14 frames of 10x5 written to " + out + "\n");
    EXPECT_TRUE(readFile(out + "/frame0014.png").empty());
    // 14 cells of 14x9 pixels (10x5 and a border of 2) in 4 columns and rows.
    Bytes sheet = readFile(out + "/sheet.png");
    ASSERT_GE(sheet.size(), 24u);
    // Cells are 14x9, that is 10x5 plus a border of 2 on every side. Fourteen cells fill a 4 by 4
    // grid, so the sheet is 4 × 14 = 56 by 4 × 9 = 36 pixels.
    EXPECT_EQ(bigEndian32(sheet, 16), 4u * 14);
    EXPECT_EQ(bigEndian32(sheet, 20), 4u * 9);

    std::string all = out + "_all";
    // Frames 5 through 39 inclusive are 35 frames, and they are named by frame number. Nothing
    // below frame0005.png is written, so frame0004.png must be absent.
    ToolRun whole = runTool("render " + path + " --out " + all + " --frames 5-39 --sheet");
    ASSERT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(whole.output, "35 frames of 10x5 written to " + all + "\n");
    EXPECT_TRUE(readFile(all + "/frame0004.png").empty());
    EXPECT_FALSE(readFile(all + "/sheet.png").empty());
}

// The RGB rows of an 8-bit RGB PNG as the tool writes it (one IDAT stream,
// any of the five row filters); empty when it is not one.
std::vector<Bytes> pngRows(const Bytes& png, uint32_t* width) {
    // 33 bytes covers the 8-byte signature and the whole first chunk. Bytes 24 and 25 are the bit
    // depth and the colour type, and only 8-bit RGB is handled.
    if (png.size() < 33 || png[24] != 8 || png[25] != 2) return {};
    *width = bigEndian32(png, 16);
    uint32_t height = bigEndian32(png, 20);
    Bytes compressed;
    // Walks the chunks from the end of the signature. Each chunk is a 4-byte length, a 4-byte
    // type, the data and a 4-byte check, which is 12 bytes plus the length. The data of every IDAT
    // chunk is joined into one stream.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = bigEndian32(png, at);
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    size_t stride = *width * 3;
    // Every row starts with one filter-type byte ahead of its width × 3 colour bytes.
    Bytes filtered((stride + 1) * height);
    uLongf size = filtered.size();
    // An inflate error, or an output of any other size than rows × (stride + 1), gives an empty
    // result.
    if (uncompress(filtered.data(), &size, compressed.data(), compressed.size()) != Z_OK || size != filtered.size()) return {};
    std::vector<Bytes> rows;
    // The row above the first one is treated as all zeros, as PNG filtering requires.
    Bytes above(stride, 0);
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* in = filtered.data() + y * (stride + 1);
        Bytes row(stride);
        for (size_t i = 0; i < stride; i++) {
            // Neighbours are one pixel apart, which is 3 bytes in RGB. Positions left of the first
            // pixel read as 0.
            int left = i >= 3 ? row[i - 3] : 0, up = above[i], upLeft = i >= 3 ? above[i - 3] : 0;
            int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
            int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            int predictions[5] = {0, left, up, (left + up) / 2, paeth};
            // Valid filter types 0 to 4 pick the matching prediction. The sum wraps modulo 256
            // through the cast.
            row[i] = static_cast<uint8_t>(in[1 + i] + predictions[in[0] % 5]);
        }
        rows.push_back(row);
        above = row;
    }
    return rows;
}

// A line one pixel wide on a frame reduced by two still shows on the sheet,
// as the average of its pixel and its white neighbour; a sampled thumbnail
// would keep every other column and lose it.
TEST(Tool, SheetThumbnailsAverageSoThinLinesSurvive) {
    // The stage is 320 by 10 pixels at 20 units each.
    vok::test::MovieBuilder movie(5, {0, 320 * 20, 0, 10 * 20});
    // A rectangle from x = 21 to x = 22 pixels, one pixel wide and the full height of the stage.
    vok::test::ShapeBuilder line = vok::test::ShapeBuilder().solidFill(0xFF000000).style(0, 1, 0).rectangle(21 * 20, 0, 22 * 20, 10 * 20);
    movie.setBackground(255, 255, 255).defineShape(1, line, {21 * 20, 22 * 20, 0, 10 * 20});
    movie.placeObject2(vok::test::PlaceOptions::place(1, 1)).showFrame();
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_thin_line";
    ToolRun run = runTool("render " + writeTemp("thin.vok", movie.finish()) + " --out " + out + " --sheet");
    ASSERT_EQ(run.status, 0) << run.errors;
    uint32_t width = 0;
    std::vector<Bytes> rows = pngRows(readFile(out + "/sheet.png"), &width);
    // One cell: the 160x5 thumbnail inside a border of 2.
    ASSERT_EQ(rows.size(), 9u);
    ASSERT_EQ(width, 164u);
    const Bytes& middle = rows[4];
    // Thumbnail column x sits 2 pixels in from the border, at 3 bytes per pixel.
    auto red = [&](int thumbnailX) { return static_cast<int>(middle[(2 + thumbnailX) * 3]); };
    // Thumbnail column 10 covers frame pixels 20 and 21: white averaged with the line gives about
    // 255 / 2.
    EXPECT_NEAR(red(10), 128, 8) << "the column of pixels 20 and 21";
    EXPECT_EQ(red(9), 255);
    EXPECT_EQ(red(11), 255);
    // The border's red byte is 64.
    EXPECT_EQ(middle[0], 64); // the border
}

// A movie with a tune and a caption track: the tune's start reaches the
// player, whose caption clock then runs, so the caption's red text is on
// the rendered frames after the first, in the band near the bottom.
TEST(Tool, RenderShowsTheCaptionsOfATune) {
    const Bytes track = {0x00, 0x90, 60, 64, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    // The track length goes into a single byte, the last of its four length bytes. The track has
    // to stay under 256 bytes.
    Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    midi.insert(midi.end(), track.begin(), track.end());
    vok::test::MovieBuilder movie(5, {0, 176 * 20, 0, 208 * 20});
    // Three frames are shown, so frame0002.png exists to be checked after the tune has started.
    movie.setBackground(0, 0, 0).tune(midi).captions({{0, 30, 0x0000FF, u"HELLO"}}).showFrame().showFrame().showFrame();
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_captions";
    ToolRun run = runTool("render " + writeTemp("captions.vok", movie.finishContainer(false)) + " --out " + out);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Lists the rows that contain at least one strongly red pixel, counting each row once.
    auto redRows = [&](const std::string& frame) {
        uint32_t width = 0;
        std::vector<Bytes> rows = pngRows(readFile(out + frame), &width);
        std::vector<size_t> found;
        for (size_t y = 0; y < rows.size(); y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t* p = &rows[y][x * 3];
                if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
                    found.push_back(y);
                    break;
                }
            }
        }
        return found;
    };
    // In the first frame the caption clock has not started yet, so no row may be red.
    EXPECT_TRUE(redRows("/frame0000.png").empty());
    std::vector<size_t> rows = redRows("/frame0002.png");
    ASSERT_FALSE(rows.empty());
    // The band runs from 208 × 73 / 100 = 151 up to below 208 × 92 / 100 = 191 on the
    // 208-pixel-high frame.
    EXPECT_GE(rows.front(), 208u * 73 / 100);
    EXPECT_LT(rows.back(), 208u * 92 / 100);
}

// A movie's phone requests are printed on stderr and carried out nowhere;
// with --trace the device layer's calls show beside the trace lines.
TEST(Tool, PhoneRequestsAreShownNotPerformed) {
    vok::test::ActionBuilder actions;
    actions.pushString("12345").pushInteger(1).pushString("__FMDial").op(0x3D).op(0x17);
    actions.pushString("hello").pushString("555").pushInteger(2).pushString("__FMSendSms").op(0x3D).op(0x17);
    actions.getUrl("FSCommand:exec", "camera");
    vok::test::MovieBuilder movie;
    movie.doAction(actions.finish()).showFrame();
    std::string path = writeTemp("phone.vok", movie.finishContainer(false));
    // The requests go to stderr. With --trace, the device-layer lines go to stdout.
    ToolRun run = runTool("timeline " + path + " --frames 1 --trace");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.errors.find("dial 12345 requested\n"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("SMS to 555 requested: hello\n"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("launch camera requested\n"), std::string::npos) << run.errors;
    EXPECT_NE(run.output.find("device: function __FMDial()"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("device: FSCommand exec(camera)"), std::string::npos) << run.output;
    // The movie file is removed once the run has finished.
    std::remove(path.c_str());
}

} // namespace

// --input drives buttons headless: a click on a button whose release goes
// to frame 1 changes the shape at depth 1; a bad line is refused with its
// number before the movie plays.
TEST(Tool, InputScriptsClickButtonsAndBadLinesAreRefused) {
    // The stage is 100x100 pixels. The 400-unit squares are 20 pixels wide, so the button placed
    // at 1000, 1000 covers pixels 50 to 70, and the pen at 60, 60 lands on it.
    vok::test::MovieBuilder movie(5, {0, 2000, 0, 2000});
    vok::test::ShapeBuilder square;
    square.solidFill(0xFF0000FF).style(1, 0, 0).rectangle(0, 0, 400, 400);
    movie.defineShape(1, square, {0, 400, 0, 400}).defineShape(2, square, {0, 400, 0, 400});
    // When the button's action runs, it goes to frame 1 and stops there.
    movie.defineButton2(10, {{15, 1, 1, vok::kIdentityMatrix}}, {{1u << 3, vok::test::ActionBuilder().gotoFrame(1).op(0x07).finish()}});
    movie.placeObject2(vok::test::PlaceOptions::place(1, 1));
    movie.placeObject2(vok::test::PlaceOptions::place(10, 2).at(1000, 1000));
    // Frame 0 stops the timeline, so frame 1, where depth 1 becomes shape 2, can only be reached
    // through the click.
    movie.doAction(vok::test::ActionBuilder().op(0x07).finish()).showFrame();
    vok::test::PlaceOptions change = vok::test::PlaceOptions::moveDepth(1);
    change.characterId = 2;
    movie.placeObject2(change).showFrame();
    std::string moviePath = writeTemp("click.vok", movie.finish());
    std::string clickPath = writeTemp("click.txt", Bytes{});
    // Each line is a frame number, an event and its numbers. Lines starting with # are skipped, as
    // are blank lines, and a trailing # comment is ignored.
    std::ofstream(clickPath) << "# onto the button, press, release\n1 pen-move 60 60\n1 pen-down 60 60\n\n2 pen-up 60 60 # release\n";
    ToolRun clicked = runTool("timeline " + moviePath + " --frames 3 --input " + clickPath);
    EXPECT_EQ(clicked.status, 0) << clicked.errors;
    size_t release = clicked.output.find("(pen-up 60 60)");
    ASSERT_NE(release, std::string::npos) << clicked.output;
    // The first "shape 2" in the output must be the first one after the release, so the shape
    // never changes before the click.
    EXPECT_EQ(clicked.output.find("depth 1: shape 2"), clicked.output.find("depth 1: shape 2", release)) << clicked.output;
    EXPECT_NE(clicked.output.find("depth 1: shape 2", release), std::string::npos) << clicked.output;

    struct Case {
        std::string script;
        std::string reason;
    } cases[] = {
        {"0 pen-down 1 2\n5 jump 3\n", "line 2: unknown event \"jump\""},
        {"# comment\nx key 13\n", "line 2: expected a frame number"},
        {"3 pen-move 10\n", "line 1: pen-move needs X Y"},
        {"3 key 70000\n", "line 1: key needs one key code from 0 to 65535"},
        {"-1 key 13\n", "line 1: expected a frame number"},
    };
    // Each bad script is tried with both timeline and render. Either way it fails with status 1
    // before anything is printed on stdout.
    for (const Case& c : cases) {
        std::string scriptPath = writeTemp("bad_input.txt", Bytes{});
        std::ofstream(scriptPath) << c.script;
        for (const std::string& command : {"timeline " + moviePath + " --input " + scriptPath,
                                          "render " + moviePath + " --out " + testing::TempDir() + "bad_input_out --input " + scriptPath}) {
            ToolRun refused = runTool(command);
            EXPECT_EQ(refused.status, 1) << command;
            EXPECT_EQ(refused.output, "") << command;
            EXPECT_NE(refused.errors.find(c.reason), std::string::npos) << refused.errors;
        }
    }
}
namespace {

// An endless frame script is stopped at the run limit the command line sets
// (on the tools' fake clock a count of actions), and timeline says so.
TEST(Tool, ScriptLimitsComeFromTheCommandLine) {
    vok::test::MovieBuilder movie(5);
    vok::test::ActionBuilder forever;
    forever.pushString("n").pushString("n").op(0x1C).op(0x50).op(0x1D);
    // The jump's negative offset reaches back past the actions before it and the jump itself, so
    // the script never ends on its own.
    forever.jump(static_cast<int16_t>(-static_cast<int>(forever.size()) - 5));
    movie.doAction(forever.finish()).showFrame().showFrame();
    std::string path = writeTemp("endless.vok", movie.finish());

    ToolRun run = runTool("timeline " + path + " --frames 1 --script-limit 1 --script-memory 8");
    EXPECT_EQ(run.status, 0) << run.errors;
    // The tool's clock counts actions, so the 1 ms limit shows up as a fixed action count that
    // timeline reports.
    EXPECT_NE(run.output.find("(an action run was stopped at the run limit of 1 ms, 25001 actions)"), std::string::npos)
        << run.output;
    // A limit of 0, a missing value, a memory value of 4096 and a memory value that is not a
    // number are all command-line errors, status 2.
    for (const char* bad : {"--script-limit 0", "--script-limit", "--script-memory 4096", "--script-memory x"}) {
        EXPECT_EQ(runTool("timeline " + path + " " + bad).status, 2) << bad;
    }
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_endless_frames";
    // Render accepts the same limit and still finishes frame 0.
    EXPECT_EQ(runTool("render " + path + " --out " + out + " --frames 0 --script-limit 1").status, 0);
    EXPECT_EQ(runTool("render " + path + " --out " + out + " --script-memory 0").status, 2);
}
// vok get against the loopback server: a movie is recognised and gets its
// description for `vok cdb DIR add`; a 404 and a truncated body exit 1.
TEST(Tool, GetDownloadsSaysWhatArrivedAndDescribesMovies) {
    vok::test::HttpTestServer server;
    ASSERT_TRUE(server.running());
    Bytes movie = sampleMovie(5);
    // The server answers the path with the movie's bytes and this content type.
    server.addFile("/m.vok", "application/brelvan-vok", movie);
    std::string out = testing::TempDir() + std::to_string(getpid()) + "_got.vok";
    // The downloaded body must equal the served movie byte for byte. Because it is recognised as a
    // movie, a description is written next to it, at OUT.xml.
    ToolRun run = runTool("get " + server.url("/m.vok") + " " + out + " --timeout-ms 5000 --user-agent t");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readFile(out), movie);
    EXPECT_NE(run.output.find("status 200\ncontent type application/brelvan-vok\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("it is a VOK container (plain body), version 5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("vok cdb DIR add " + out + ".xml"), std::string::npos) << run.output;
    std::ifstream description(out + ".xml");
    std::string xml((std::istreambuf_iterator<char>(description)), {});
    EXPECT_NE(xml.find("<animation><title>"), std::string::npos) << xml;
    // The byte count is printed on stderr, apart from the status lines on stdout.
    EXPECT_NE(run.errors.find("received " + std::to_string(movie.size()) + " bytes"), std::string::npos) << run.errors;

    // A 404 still prints its status line but exits 1. So does a body that is cut off before its
    // declared end.
    ToolRun missing = runTool("get " + server.url("/status/404") + " " + out);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("status 404"), std::string::npos);
    ToolRun truncated = runTool("get " + server.url("/truncated") + " " + out);
    EXPECT_EQ(truncated.status, 1);
    EXPECT_NE(truncated.errors.find("the body ended early"), std::string::npos) << truncated.errors;
    // With no output path, or with a timeout that is not a number, the exit status is 2.
    EXPECT_EQ(runTool("get " + server.url("/m.vok")).status, 2);
    EXPECT_EQ(runTool("get " + server.url("/m.vok") + " " + out + " --timeout-ms x").status, 2);
}

// vok render plays a movie that loads another from its own folder: the
// loaded square shows from the frame after the load, and not at all when
// the file is missing.
TEST(Tool, RenderPlaysMoviesThatLoadEachOtherFromDisk) {
    std::string directory = testing::TempDir() + "vok_loads_" + std::to_string(getpid());
    mkdir(directory.c_str(), 0755);
    vok::test::TagList inner;
    inner.showFrame();
    vok::test::ActionBuilder load;
    load.pushString("child.vok").pushString("/x").op(0x9A, Bytes{0x40});  // GetURL2: load a movie into /x
    vok::test::MovieBuilder host;
    // Sprite 1 is placed at depth 3 under the name x, which the load targets. The script runs in
    // frame 0.
    host.defineSprite(1, inner).placeObject2(vok::test::PlaceOptions::place(1, 3).named("x")).doAction(load.finish());
    host.showFrame().showFrame().showFrame();
    vok::test::MovieBuilder child;
    vok::test::ShapeBuilder square;
    square.solidFill(0xFF0000FFu).style(0, 1, 0).rectangle(0, 0, 2000, 2000);
    // The loaded movie places a square of 2000 units, which is 100 pixels.
    child.defineShape(9, square, vok::Rectangle{0, 2000, 0, 2000}).placeObject2(vok::test::PlaceOptions::place(9, 1)).showFrame();
    std::ofstream(directory + "/host.vok", std::ios::binary)
        .write(reinterpret_cast<const char*>(host.finish().data()), static_cast<std::streamsize>(host.finish().size()));
    // The same host is rendered twice: once with child.vok next to it and once with it deleted.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "child present" : "child missing");
        std::string childPath = directory + "/child.vok";
        if (present) {
            Bytes bytes = child.finish();
            std::ofstream(childPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        } else {
            std::remove(childPath.c_str());
        }
        std::string out = directory + (present ? "/with" : "/without");
        ToolRun run = runTool("render " + directory + "/host.vok --out " + out + " --frames 0-2");
        ASSERT_EQ(run.status, 0) << run.errors;
        // Frames 0 and 2 differ only when the child loaded. With the file missing, the frames stay
        // the same and the render still exits 0.
        EXPECT_EQ(readFile(out + "/frame0000.png") != readFile(out + "/frame0002.png"), present);
    }
}

} // namespace

namespace {

// A movie whose first frame reads the date into variables: year, month
// (from 0), day, hours, minutes, seconds and the zone offset.
Bytes datedMovie() {
    vok::test::MovieBuilder movie(5);
    vok::test::ActionBuilder read;
    read.pushString("d").pushInteger(0).pushString("Date").op(0x40).op(0x1D);
    for (const char* field : {"getFullYear", "getMonth", "getDate", "getHours", "getMinutes", "getSeconds",
                              "getTimezoneOffset"}) {
        // Each field's result is stored in a variable named after the field, which --vars then
        // lists, for example _level0.getFullYear.
        read.pushString(field).pushInteger(0).pushString("d").op(0x1C).pushString(field).op(0x52).op(0x1D);
    }
    // Frame 0 ends by stopping, so a one-frame run reads the date only once.
    movie.doAction(read.op(0x07).finish()).showFrame();
    return movie.finish();
}

// timeline and render read a fixed date unless told otherwise: two runs
// print the same, --date sets the moment and --date now the real clock.
TEST(Tool, TheToolsReadAFixedDateThatTheCommandLineSets) {
    std::string path = writeTemp("dated.vok", datedMovie());
    // Two runs with no --date option must print the same thing, since both read the same fixed
    // moment.
    ToolRun first = runTool("timeline " + path + " --frames 1 --vars");
    ToolRun second = runTool("timeline " + path + " --frames 1 --vars");
    EXPECT_EQ(first.status, 0) << first.errors;
    EXPECT_EQ(first.output, second.output);
    EXPECT_NE(first.output.find("  _level0.getFullYear = 2000\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("  _level0.getTimezoneOffset = 0\n"), std::string::npos) << first.output;

    // The escaped quotes keep the date and time together as one argument to the shell.
    ToolRun set = runTool("timeline " + path + " --frames 1 --vars --date \"2024-02-29 13:45:07\"");
    EXPECT_EQ(set.status, 0) << set.errors;
    // Months are counted from 0, so February reads as 1.
    for (const char* line : {"getFullYear = 2024\n", "getMonth = 1\n", "getDate = 29\n", "getHours = 13\n",
                             "getMinutes = 45\n", "getSeconds = 7\n"}) {
        EXPECT_NE(set.output.find(std::string("  _level0.") + line), std::string::npos) << line << set.output;
    }
    ToolRun now = runTool("timeline " + path + " --frames 1 --vars --date now");
    EXPECT_EQ(now.status, 0) << now.errors;
    EXPECT_NE(now.output.find("  _level0.getFullYear = "), std::string::npos) << now.output;
    // With --date now the year comes from the real clock and must differ from the fixed 2000.
    EXPECT_EQ(now.output.find("  _level0.getFullYear = 2000\n"), std::string::npos) << now.output;

    std::string out = testing::TempDir() + std::to_string(getpid()) + "_dated_frames";
    // Render takes the same --date option and exits 0.
    EXPECT_EQ(runTool("render " + path + " --out " + out + " --frames 0 --date \"1999-12-31 23:59:59\"").status, 0);
    // Each is refused with status 2: a missing value, a word, 29 February in the non-leap year
    // 2023, month 13, a moment before 1970, hour 24, and a date with no time.
    for (const char* bad : {"--date", "--date yesterday", "--date \"2023-02-29 00:00:00\"", "--date \"2024-13-01 00:00:00\"",
                            "--date \"1969-12-31 23:59:59\"", "--date \"2024-01-01 24:00:00\"", "--date \"2024-01-01\""}) {
        ToolRun run = runTool("timeline " + path + " " + bad);
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.errors.rfind("vok timeline: --date", 0), 0u) << bad << ": " << run.errors;
    }
}

} // namespace
