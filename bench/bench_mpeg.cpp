// Decoding speed of our MPEG audio decoder against libmpg123's generic
// (non-SIMD, floating-point) decoder on the test streams, from memory to
// 16-bit PCM, both measured in this run; prints ours / theirs per stream
// (medians of five repetitions of the thread CPU time, which other work on a
// shared machine disturbs less than the wall clock).
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sound/mpeg_decoder.h"
// The reference decoder's setup and file reading are the tests' own.
#include "mpeg_test_support.cpp"

namespace {

const char* const kStreams[] = {
    "l3_joint_128.mp3",        "l3_stereo_320_48k.mp3",     "l3_vbr_noise.mp3",      "l3_crc_short_blocks.mp3",
    "l3_mono_64_32k.mp3",      "l3_lsf_joint_64_22k.mp3",   "l3_lsf_mono_8_16k.mp3", "l2_stereo_192.mp2",
    "l2_joint_128.mp2",        "l2_ffmpeg_384_48k.mp2",     "l2_lsf_mono_32_16k.mp2",
};

size_t decodeOurs(const std::vector<uint8_t>& stream) {
    using namespace vok::mpeg;
    MpegDecoder* decoder = nullptr;
    if (createMpegDecoder(&decoder) != kMpegOk || useMemoryConfiguration(decoder) != kMpegOk) {
        destroyMpegDecoder(decoder);
        return 0;
    }
    static uint8_t pcm[kMaxFramePcmBytes];
    size_t offset = 0, bytes = 0;
    for (;;) {
        int32_t result = decodeNext(decoder, pcm);
        if (result == kMpegNeedMoreInput) {
            if (offset == stream.size()) {
                endMemoryInput(decoder);
                continue;
            }
            offset += static_cast<size_t>(feedMemoryInput(decoder, stream.data() + offset,
                                                          static_cast<int32_t>(stream.size() - offset)));
            continue;
        }
        if (result == kMpegOk) {
            bytes += static_cast<size_t>(pcmBytesWritten(decoder));
            benchmark::DoNotOptimize(pcm);
            continue;
        }
        if (result == kMpegFatalError) continue;
        break;
    }
    destroyMpegDecoder(decoder);
    return bytes;
}

size_t decodeReference(const std::vector<uint8_t>& stream) {
    mpg123_handle* handle = vok::test::openReferenceDecoder();
    if (handle == nullptr) return 0;
    mpg123_feed(handle, stream.data(), stream.size());
    static unsigned char buffer[65536];
    size_t bytes = 0;
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(handle, buffer, sizeof buffer, &done);
        bytes += done;
        benchmark::DoNotOptimize(buffer);
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) continue;
        break;
    }
    mpg123_delete(handle);
    return bytes;
}

// Keeps the adjusted real time of every run by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, keep the median (the machine is shared; single
        // runs are noisy).
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::vector<uint8_t>> streams;
    for (const char* name : kStreams) {
        std::vector<uint8_t> data = vok::test::readFile(std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/" + name);
        if (data.empty()) {
            std::fprintf(stderr, "bench_mpeg: missing %s\n", name);
            return 1;
        }
        streams[name] = data;
        const std::vector<uint8_t>* stream = &streams[name];
        benchmark::RegisterBenchmark((std::string("ours/") + name).c_str(), [stream](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(decodeOurs(*stream));
        })->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("mpg123_generic/") + name).c_str(), [stream](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(decodeReference(*stream));
        })->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %12s %12s %8s\n", "stream", "ours us", "mpg123 us", "ratio");
    for (const char* name : kStreams) {
        auto ours = reporter.times.find(std::string("ours/") + name);
        auto theirs = reporter.times.find(std::string("mpg123_generic/") + name);
        if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
        std::printf("%-28s %12.1f %12.1f %7.2fx\n", name, ours->second, theirs->second, ours->second / theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
