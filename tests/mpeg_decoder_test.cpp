// The MPEG audio decoder against the reference decoder, its framework and
// result codes, damaged input and allocation failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "mpeg_test_support.h"
#include "sound/mpeg_decoder.h"
#include "util/memory.h"

using namespace vok::mpeg;
using vok::test::Accuracy;
using vok::test::DecodedStream;

namespace {

// ISO/IEC 11172-4: limited accuracy is an RMS difference below
// 2^-11 / sqrt(12) of full scale, 4.62 LSBs of 16-bit output.
constexpr double kLimitedAccuracyRms = 4.62;

const char* const kStreams[] = {
    "l3_joint_128.mp3",          "l3_vbr_noise.mp3",          "l3_stereo_320_48k.mp3",
    "l3_mono_64_32k.mp3",        "l3_forced_ms_112.mp3",      "l3_crc_short_blocks.mp3",
    "l3_saturated_128.mp3",      "l3_lsf_joint_64_22k.mp3",   "l3_lsf_stereo_160_24k.mp3",
    "l3_lsf_mono_8_16k.mp3",     "l3_lsf_vbr_mono_22k.mp3",   "l2_stereo_192.mp2",
    "l2_joint_128.mp2",          "l2_mono_48_48k.mp2",        "l2_stereo_64_32k.mp2",
    "l2_crc_256_48k.mp2",        "l2_lsf_joint_64_24k.mp2",   "l2_lsf_mono_32_16k.mp2",
    "l2_ffmpeg_384_48k.mp2",     "l2_ffmpeg_lsf_64_22k.mp2",  "l3_dual_96.mp3",
    "l2_dual_192.mp2",
};

std::string fixturePath(const std::string& name) { return std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/" + name; }

std::vector<uint8_t> fixture(const std::string& name) { return vok::test::readFile(fixturePath(name)); }

// Decodes with both decoders, checks shape and the accuracy limit, prints
// the figures.
Accuracy expectMatchesReference(const std::string& name, const std::vector<uint8_t>& stream, bool fineWindow = false) {
    DecodedStream reference = vok::test::decodeWithReference(stream);
    DecodedStream ours = vok::test::decodeWithOurs(stream, 1500, fineWindow);
    EXPECT_FALSE(ours.failed) << name;
    EXPECT_EQ(ours.undecodableFrames, 0) << name;
    EXPECT_EQ(ours.channels, reference.channels) << name;
    EXPECT_EQ(ours.sampleRate, reference.sampleRate) << name;
    EXPECT_EQ(ours.samples.size(), reference.samples.size()) << name;
    EXPECT_GT(reference.samples.size(), 0u) << name;
    Accuracy accuracy = vok::test::compareSamples(ours.samples, reference.samples);
    EXPECT_LT(accuracy.rms, kLimitedAccuracyRms) << name;
    std::printf("  %-30s %s rms %.3f LSB, max %d LSB, SNR %.1f dB over %zu samples\n", name.c_str(),
                fineWindow ? "fine " : "     ", accuracy.rms, accuracy.maxAbs, accuracy.snrDb, accuracy.compared);
    return accuracy;
}

TEST(MpegDecoder, EveryStreamMeetsLimitedAccuracyAgainstTheReference) {
    for (const char* name : kStreams) {
        std::vector<uint8_t> stream = fixture(name);
        ASSERT_FALSE(stream.empty()) << name;
        expectMatchesReference(name, stream);
    }
}

TEST(MpegDecoder, FineWindowVariantMeetsLimitedAccuracyToo) {
    for (const char* name : kStreams) expectMatchesReference(name, fixture(name), true);
}

// Errors of `vok mp3 --float` (the synthesis's own values before the
// 16-bit rounding) and of the same decoder's 16-bit output against
// libmpg123's float output, as fractions of full scale.
struct FloatErrors {
    double floatRms = 0, floatMax = 0, roundedRms = 0;
};

// Full accuracy: an RMS error below 2^-15 / sqrt(12) of full scale and no
// sample off by more than 2^-14.
const double kFullAccuracyRms = std::ldexp(1.0, -15) / std::sqrt(12.0);
const double kFullAccuracyMax = std::ldexp(1.0, -14);

// Runs `vok mp3 INPUT OUT OPTIONS` and returns the wave file it wrote
// (empty when it failed).
std::vector<uint8_t> runMp3Tool(const std::string& input, const std::string& options) {
    const std::string out = testing::TempDir() + "vok_mp3_" + std::to_string(getpid()) + ".wav";
    std::string command = std::string(VOK_BINARY_DIR) + "/vok mp3 " + input + " " + out + " " + options + " > /dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<uint8_t> wave = vok::test::readFile(out);
    std::remove(out.c_str());
    return wave;
}

FloatErrors measureFloatOutput(const char* name) {
    FloatErrors errors;
    std::vector<uint8_t> wave = runMp3Tool(fixturePath(name), "--float");
    // 58 header bytes: the float format chunk is 18 bytes and a fact chunk follows.
    EXPECT_GT(wave.size(), 58u) << name;
    if (wave.size() <= 58) return errors;
    EXPECT_EQ(wave[20] | wave[21] << 8, 3) << name; // IEEE float samples
    std::vector<float> ours((wave.size() - 58) / 4);
    std::memcpy(ours.data(), wave.data() + 58, ours.size() * sizeof(float));
    vok::test::DecodedFloatStream reference = vok::test::decodeFloatWithReference(fixture(name));
    DecodedStream rounded = vok::test::decodeWithOurs(fixture(name), 1500, true);
    EXPECT_FALSE(reference.failed) << name;
    EXPECT_EQ(ours.size(), reference.samples.size()) << name;
    EXPECT_EQ(rounded.samples.size(), reference.samples.size()) << name;
    size_t n = std::min({ours.size(), reference.samples.size(), rounded.samples.size()});
    double floatPower = 0, roundedPower = 0;
    for (size_t i = 0; i < n; ++i) {
        double error = static_cast<double>(ours[i]) - reference.samples[i];
        double roundedError = rounded.samples[i] / 32768.0 - reference.samples[i];
        floatPower += error * error;
        roundedPower += roundedError * roundedError;
        errors.floatMax = std::max(errors.floatMax, std::abs(error));
    }
    errors.floatRms = n ? std::sqrt(floatPower / static_cast<double>(n)) : 0;
    errors.roundedRms = n ? std::sqrt(roundedPower / static_cast<double>(n)) : 0;
    std::printf("  %-30s float rms %.3g max %.3g, 16-bit rms %.3g (full accuracy: rms < %.3g, max <= %.3g)\n", name,
                errors.floatRms, errors.floatMax, errors.roundedRms, kFullAccuracyRms, kFullAccuracyMax);
    return errors;
}

// The float output really is the value before the rounding: on every
// stream it is closer to the float reference than the 16-bit samples of
// the same synthesis, and within the limited-accuracy bound.
TEST(MpegDecoder, FloatOutputOfTheToolIsTheUnroundedSynthesis) {
    for (const char* name : kStreams) {
        FloatErrors errors = measureFloatOutput(name);
        EXPECT_GT(errors.floatRms, 0) << name;
        EXPECT_LT(errors.floatRms, errors.roundedRms) << name;
        EXPECT_LT(errors.floatRms * 32768, kLimitedAccuracyRms) << name;
    }
}

// An encoder's information frame first in the stream is stepped over, not
// decoded as a frame of silence, and a LAME tag's delay and padding trim
// the output: to exactly what libmpg123 keeps in its gapless mode.
TEST(MpegDecoder, ToolStepsOverInformationFramesAndTrimsLikeGaplessPlayers) {
    const std::vector<uint8_t> stream = fixture("l3_joint_128.mp3");
    const std::vector<uint8_t> plainWave = runMp3Tool(fixturePath("l3_joint_128.mp3"), "");
    ASSERT_GT(plainWave.size(), 44u);
    std::vector<int16_t> plain((plainWave.size() - 44) / 2);
    std::memcpy(plain.data(), plainWave.data() + 44, plain.size() * 2);
    const size_t frames = plain.size() / 2, delay = 576, padding = 1000;
    const uint32_t audioFrames = static_cast<uint32_t>(frames / 1152);
    struct Case {
        const char* kind;
        int delay; // -1: no LAME tag
        const char* options;
        size_t first, last; // the stereo frames of the plain decoding kept
    } cases[] = {
        {"Info", static_cast<int>(delay), "", delay + 529, frames - (padding - 529)},
        {"Xing", static_cast<int>(delay), "--no-gapless", 0, frames},
        {"Xing", -1, "", 0, frames},
        {"VBRI", -1, "", 0, frames},
    };
    const std::string taggedPath = testing::TempDir() + "tagged_" + std::to_string(getpid()) + ".mp3";
    for (const Case& c : cases) {
        std::vector<uint8_t> tagged = vok::test::infoFrame(stream.data(), c.kind, c.delay, padding, audioFrames);
        ASSERT_FALSE(tagged.empty());
        tagged.insert(tagged.end(), stream.begin(), stream.end());
        std::FILE* file = std::fopen(taggedPath.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(tagged.data(), 1, tagged.size(), file);
        std::fclose(file);
        std::vector<uint8_t> wave = runMp3Tool(taggedPath, c.options);
        ASSERT_GT(wave.size(), 44u) << c.kind << " " << c.options;
        std::vector<int16_t> samples((wave.size() - 44) / 2);
        std::memcpy(samples.data(), wave.data() + 44, samples.size() * 2);
        std::vector<int16_t> expected(plain.begin() + 2 * c.first, plain.begin() + 2 * c.last);
        EXPECT_EQ(samples, expected) << c.kind << " " << c.options;
        if (c.delay >= 0 && c.first != 0) {
            DecodedStream gapless = vok::test::decodeWithReference(tagged, true);
            EXPECT_EQ(gapless.samples.size(), samples.size()) << c.kind;
            EXPECT_LT(vok::test::compareSamples(samples, gapless.samples).rms, kLimitedAccuracyRms) << c.kind;
        }
    }
    std::remove(taggedPath.c_str());
}

// The float output meets full accuracy on every stream: the integer
// decoder is as close to the float reference as a float decoder must be.
TEST(MpegDecoder, FloatOutputOfTheToolMeetsFullAccuracy) {
    for (const char* name : kStreams) {
        FloatErrors errors = measureFloatOutput(name);
        EXPECT_LT(errors.floatRms, kFullAccuracyRms) << name;
        EXPECT_LE(errors.floatMax, kFullAccuracyMax) << name;
    }
}

TEST(MpegDecoder, OutputDoesNotDependOnHowInputIsChunked) {
    for (const char* name : {"l3_joint_128.mp3", "l3_lsf_vbr_mono_22k.mp3", "l2_crc_256_48k.mp2"}) {
        std::vector<uint8_t> stream = fixture(name);
        DecodedStream whole = vok::test::decodeWithOurs(stream, 4096);
        for (size_t chunk : {1u, 7u, 413u, 100000u}) {
            DecodedStream pieces = vok::test::decodeWithOurs(stream, chunk);
            EXPECT_EQ(pieces.samples, whole.samples) << name << " in chunks of " << chunk;
        }
    }
}

// The same stream with every header's bit-rate index set to 0 (free
// format): frame lengths are unchanged, so nothing but the header differs.
std::vector<uint8_t> asFreeFormat(std::vector<uint8_t> stream) {
    size_t at = 0;
    FrameHeader header;
    while (at + 4 <= stream.size() && parseFrameHeader(&stream[at], &header)) {
        stream[at + 2] &= 0x0F;
        at += static_cast<size_t>(header.frameBytes);
    }
    return at == stream.size() ? stream : std::vector<uint8_t>{};
}

// Free format: the frame length comes from the distance to the next header
// and the layer II tables from the bit rate that length gives, so the
// samples equal those of the stream that states its bit rate.
TEST(MpegDecoder, FreeFormatStreamsDecodeLikeTheirStatedRateTwins) {
    std::mt19937 random(19);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
        {"layer I", vok::test::randomLayer1Stream(random, 12, false, 1, 9, 0, 0, false)},
    };
    for (const char* name : {"l3_joint_128.mp3", "l3_lsf_joint_64_22k.mp3", "l2_stereo_192.mp2", "l2_mono_48_48k.mp2"})
        streams.emplace_back(name, fixture(name));
    for (const auto& [name, stream] : streams) {
        std::vector<uint8_t> freeFormat = asFreeFormat(stream);
        ASSERT_FALSE(freeFormat.empty()) << name;
        DecodedStream stated = vok::test::decodeWithOurs(stream, 4096);
        ASSERT_GT(stated.frames, 5) << name;
        for (size_t chunk : {7u, 4096u}) {
            DecodedStream decoded = vok::test::decodeWithOurs(freeFormat, chunk);
            EXPECT_FALSE(decoded.failed) << name;
            EXPECT_EQ(decoded.frames, stated.frames) << name << " in chunks of " << chunk;
            EXPECT_EQ(decoded.samples, stated.samples) << name << " in chunks of " << chunk;
        }
    }
}

// Layer I: no encoder at hand writes it, so the frames are built here with
// random allocations, scale factors and samples; the reference decodes the
// same bytes.
TEST(MpegDecoder, LayerOneFramesMatchTheReference) {
    struct Case {
        const char* name;
        bool lowSamplingRate;
        int rateBits, bitRateIndex, mode, modeExtension;
        bool crc;
    } cases[] = {
        {"layer I stereo 44.1 kHz 384 kbit/s", false, 0, 12, 0, 0, false},
        {"layer I joint stereo bound 8, 48 kHz", false, 1, 8, 1, 1, false},
        {"layer I joint stereo bound 16 with CRC", false, 2, 14, 1, 3, true},
        {"layer I mono 32 kHz 192 kbit/s", false, 2, 6, 3, 0, false},
        {"layer I low rate 24 kHz stereo", true, 1, 14, 0, 0, false},
        {"layer I low rate 16 kHz mono", true, 2, 6, 3, 0, true},
    };
    std::mt19937 random(1234);
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = vok::test::randomLayer1Stream(random, 40, c.lowSamplingRate, c.rateBits,
                                                                    c.bitRateIndex, c.mode, c.modeExtension, c.crc);
        expectMatchesReference(c.name, stream);
    }
}

// Layer III intensity stereo and mixed blocks: no Debian encoder writes
// them, so the frames are built here (random scale factors, intensity
// positions including the "none" position, Huffman data in every table
// family, all block types) and the reference decodes the same bytes.
TEST(MpegDecoder, IntensityStereoAndMixedBlocksMatchTheReference) {
    struct Case {
        const char* name;
        vok::test::Layer3Options options;
    } cases[] = {
        {"MPEG-1 intensity, long blocks", {false, 0, 1, 1, false, false}},
        {"MPEG-1 intensity + mid/side, all blocks", {false, 1, 1, 3, true, false}},
        {"MPEG-1 intensity, mixed blocks", {false, 2, 1, 1, true, true}},
        {"MPEG-1 mid/side, mixed blocks", {false, 0, 1, 2, true, true}},
        {"MPEG-1 stereo, all blocks", {false, 0, 0, 0, true, false}},
        {"MPEG-1 mono, mixed blocks", {false, 1, 3, 0, true, true}},
        {"MPEG-2 intensity, long blocks", {true, 0, 1, 1, false, false}},
        {"MPEG-2 intensity + mid/side, long blocks", {true, 1, 1, 3, false, false}},
        {"MPEG-2 intensity + mid/side, all blocks", {true, 1, 1, 3, true, false}},
        {"MPEG-2 intensity + mid/side, mixed blocks", {true, 0, 1, 3, true, true}},
        {"MPEG-2 intensity, mixed blocks", {true, 2, 1, 1, true, true}},
        {"MPEG-2 mono, mixed blocks", {true, 0, 3, 0, true, true}},
    };
    std::mt19937 random(4321);
    for (const Case& c : cases) expectMatchesReference(c.name, vok::test::randomLayer3Stream(random, 30, c.options));
}

TEST(MpegDecoder, FrameHeadersGiveLengthsAndRejectWhatIsNotDecodable) {
    struct Case {
        uint8_t bytes[4];
        bool valid;
        int layer, sampleRate, bitRate, channels, frameBytes, samples;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true, 3, 44100, 128, 2, 417, 1152},  // MPEG-1 layer III
        {{0xFF, 0xFB, 0x92, 0xC4}, true, 3, 44100, 128, 1, 418, 1152},  // padded, mono
        {{0xFF, 0xF3, 0x84, 0x44}, true, 3, 24000, 64, 2, 192, 576},    // MPEG-2 layer III
        {{0xFF, 0xFD, 0xA4, 0x04}, true, 2, 48000, 192, 2, 576, 1152},  // layer II with CRC
        {{0xFF, 0xFF, 0xE4, 0x00}, true, 1, 48000, 448, 2, 448, 384},   // layer I
        {{0xFF, 0xF5, 0x80, 0xC0}, true, 2, 22050, 64, 1, 417, 1152},   // MPEG-2 layer II
        {{0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0, 0, 0, 0},            // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0, 0, 0, 0},            // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0, 0, 0, 0},            // reserved rate
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0, 0, 0, 0, 0, 0},            // reserved layer
        {{0xFF, 0xE3, 0x90, 0x00}, false, 0, 0, 0, 0, 0, 0},            // MPEG-2.5
        {{0xFF, 0xFD, 0x10, 0x00}, false, 0, 0, 0, 0, 0, 0},            // layer II stereo at 32 kbit/s
        {{0xFF, 0xFD, 0xD0, 0xC0}, false, 0, 0, 0, 0, 0, 0},            // layer II mono at 256 kbit/s
        {{0xFE, 0xFB, 0x90, 0x64}, false, 0, 0, 0, 0, 0, 0},            // no sync
    };
    for (const Case& c : cases) {
        FrameHeader header;
        bool valid = parseFrameHeader(c.bytes, &header);
        ASSERT_EQ(valid, c.valid) << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]) << " " << int(c.bytes[3]);
        if (!valid) continue;
        EXPECT_EQ(header.layer, c.layer);
        EXPECT_EQ(header.sampleRate, c.sampleRate);
        EXPECT_EQ(header.bitRate, c.bitRate);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.frameBytes, c.frameBytes);
        EXPECT_EQ(header.samplesPerFrame, c.samples);
    }
}

struct ErrorLog {
    std::vector<std::string> texts;
    static void record(void* user, const char* text, const char* detail) {
        static_cast<ErrorLog*>(user)->texts.push_back(std::string(text) + ": " + detail);
    }
};

TEST(MpegDecoder, ResultCodesOfTheFramework) {
    uint8_t pcm[kMaxFramePcmBytes];
    EXPECT_EQ(decodeNext(nullptr, pcm), kMpegNoInstance);
    MpegDecoder* decoder = nullptr;
    ASSERT_EQ(createMpegDecoder(&decoder), kMpegOk);
    ErrorLog log;
    setErrorCallback(decoder, ErrorLog::record, &log);
    EXPECT_STREQ(inputMimeType(decoder), "audio/unknown");
    EXPECT_EQ(decodeNext(decoder, pcm), kMpegInputNotOpen);
    EXPECT_EQ(openInput(decoder, nullptr, -1), kMpegNoModule);
    ASSERT_EQ(registerInputModule(decoder, &kMemoryInputModule), kMpegOk);
    ASSERT_EQ(registerOutputModule(decoder, &kPcmOutputModule), kMpegOk);
    ASSERT_EQ(registerCodecModule(decoder, &kMpegAudioCodecModule), kMpegOk);
    EXPECT_EQ(openInput(decoder, "speaker", -1), kMpegNoDevice);
    EXPECT_EQ(openInput(decoder, nullptr, 3), kMpegUnknownDevice);
    ASSERT_EQ(openInput(decoder, nullptr, -1), kMpegOk);
    EXPECT_STREQ(inputMimeType(decoder), "audio/mpeg");
    ASSERT_EQ(openOutput(decoder, nullptr, -1), kMpegOk);
    EXPECT_EQ(decodeNext(decoder, pcm), kMpegNeedMoreInput);

    // Feeding takes what fits in the 4096-byte buffer.
    std::vector<uint8_t> stream = fixture("l3_joint_128.mp3");
    EXPECT_EQ(feedMemoryInput(decoder, stream.data(), 10000), kMemoryInputBytes);
    EXPECT_EQ(feedMemoryInput(decoder, stream.data() + kMemoryInputBytes, 100), 0);
    EXPECT_EQ(decodeNext(decoder, pcm), kMpegOk);
    EXPECT_EQ(pcmBytesWritten(decoder), 1152 * 2 * 2);
    const StreamStatus* status = streamStatus(decoder);
    EXPECT_EQ(status->frameCount, 1);
    EXPECT_EQ(status->layer, 3);
    EXPECT_EQ(status->bitRate, 128);
    EXPECT_EQ(status->sampleRate, 44100);
    EXPECT_EQ(status->durationMs, 1152 * 1000 / 44100);

    endMemoryInput(decoder);
    int32_t result;
    int frames = 1;
    while ((result = decodeNext(decoder, pcm)) == kMpegOk) ++frames;
    EXPECT_EQ(result, kMpegEndOfStream);
    EXPECT_EQ(decodeNext(decoder, pcm), kMpegEndOfStream);
    EXPECT_EQ(frames, streamStatus(decoder)->frameCount);

    EXPECT_EQ(closeInput(decoder), kMpegOk);
    EXPECT_EQ(closeInput(decoder), kMpegInputNotOpen);
    EXPECT_EQ(decodeNext(decoder, pcm), kMpegInputNotOpen);
    EXPECT_EQ(log.texts.back(), "internal error: input not open");
    destroyMpegDecoder(decoder);
}

TEST(MpegDecoder, MissingModuleOperationsAreReportedWithTheirTexts) {
    MpegDecoder* decoder = nullptr;
    ASSERT_EQ(createMpegDecoder(&decoder), kMpegOk);
    ErrorLog log;
    setErrorCallback(decoder, ErrorLog::record, &log);
    InputModule input = kMemoryInputModule;
    input.read = nullptr;
    EXPECT_EQ(registerInputModule(decoder, &input), kMpegNoModule);
    input = kMemoryInputModule;
    input.create = nullptr;
    EXPECT_EQ(registerInputModule(decoder, &input), kMpegNoModule);
    OutputModule output = kPcmOutputModule;
    output.write = nullptr;
    EXPECT_EQ(registerOutputModule(decoder, &output), kMpegNoModule);
    CodecModule codec = kMpegAudioCodecModule;
    codec.decode = nullptr;
    EXPECT_EQ(registerCodecModule(decoder, &codec), kMpegNoModule);
    codec = kMpegAudioCodecModule;
    codec.probe = nullptr;
    EXPECT_EQ(registerCodecModule(decoder, &codec), kMpegNoModule);
    EXPECT_EQ(registerInputModule(decoder, nullptr), kMpegNoModule);
    EXPECT_EQ(openOutput(decoder, nullptr, -1), kMpegNoModule);
    std::vector<std::string> expected = {
        "internal error: null 'read' method in module",   "internal error: null 'new' method in module",
        "internal error: null 'write' method in module",  "internal error: null 'decode' method in module",
        "internal error: null 'probe' method in module",  "internal error: null input module",
        "internal error: null output module",
    };
    EXPECT_EQ(log.texts, expected);

    CodecInfo info;
    kMpegAudioCodecModule.getInfo(&info);
    EXPECT_STREQ(info.name, "MPEG Audio");
    EXPECT_EQ(info.version, 513);
    EXPECT_EQ(info.layers, 3);
    EXPECT_EQ(info.maxFrameBytes, 4608);
    EXPECT_EQ(kMpegAudioCodecModule.probe("audio/mpeg"), 1);
    EXPECT_EQ(kMpegAudioCodecModule.probe("audio/x-mpeg"), 1);
    EXPECT_EQ(kMpegAudioCodecModule.probe("audio/wav"), 0);
    destroyMpegDecoder(decoder);
}

// Damaged streams: garbage between frames, cut frames, wrong side
// information. The decoder must keep going, give result codes and never
// read outside its buffers (the sanitizer build checks the last part).
TEST(MpegDecoder, DamagedStreamsGiveResultCodesAndRecover) {
    std::vector<uint8_t> clean = fixture("l3_joint_128.mp3");
    DecodedStream reference = vok::test::decodeWithOurs(clean, 4096);

    // Garbage (with false sync bytes) before the first frame and between two.
    std::vector<uint8_t> noisy = {0xFF, 0xFB, 0x12, 0x00, 0xFF, 0xFF, 0x00, 0x49, 0x44, 0x33};
    noisy.insert(noisy.end(), clean.begin(), clean.begin() + 417 * 5);
    for (int i = 0; i < 100; ++i) noisy.push_back(static_cast<uint8_t>(i * 37));
    noisy.insert(noisy.end(), clean.begin() + 417 * 5, clean.end());
    DecodedStream decoded = vok::test::decodeWithOurs(noisy, 333);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.frames, reference.frames);

    // Cut in the middle of a frame: the whole frames decode, then the end.
    std::vector<uint8_t> cut(clean.begin(), clean.begin() + 417 * 3 + 200);
    decoded = vok::test::decodeWithOurs(cut, 4096);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.frames, 3);
    ASSERT_EQ(decoded.samples.size(), 3u * 2304);
    EXPECT_TRUE(std::equal(decoded.samples.begin(), decoded.samples.end(), reference.samples.begin()));

    // big_values above 288 in the second frame: that frame is undecodable,
    // the ones after it decode.
    std::vector<uint8_t> broken = clean;
    FrameHeader first;
    ASSERT_TRUE(parseFrameHeader(broken.data(), &first));
    size_t second = static_cast<size_t>(first.frameBytes);
    // Side information starts after the 4-byte header: 9 bits main_data_begin,
    // 3 private, 8 scfsi, then 12 bits part2_3_length and 9 bits big_values.
    size_t bit = (second + 4) * 8 + 9 + 3 + 8 + 12;
    for (int k = 0; k < 9; ++k) broken[(bit + k) / 8] |= static_cast<uint8_t>(0x80 >> ((bit + k) % 8));
    decoded = vok::test::decodeWithOurs(broken, 4096);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.undecodableFrames, 1);
    EXPECT_EQ(decoded.frames, reference.frames);

    // Random bytes with sync words sprinkled in: no crash, no hang.
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> junk(8000);
        for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());
        for (int k = 0; k < 40; ++k) {
            size_t at = random() % (junk.size() - 4);
            std::memcpy(junk.data() + at, clean.data() + (random() % 20) * 417, 4);
        }
        decoded = vok::test::decodeWithOurs(junk, 1 + random() % 5000);
        EXPECT_FALSE(decoded.failed);
    }
}

// Fail allocation 1, 2, ... while creating a decoder and decoding a stream:
// each failure is a result code, and nothing leaks.
TEST(MpegDecoder, AllocationFailureSweep) {
    std::vector<uint8_t> stream = fixture("l3_lsf_joint_64_22k.mp3");
    DecodedStream expected = vok::test::decodeWithOurs(stream, 2000);
    vok::test::sweepAllocationFailures(
        [&](vok::test::SweepRound& round) {
            vok::test::startFailing(round);
            DecodedStream decoded = vok::test::decodeWithOurs(stream, 2000);
            if (vok::test::stopFailing(round)) {
                EXPECT_TRUE(decoded.failed) << "failing allocation " << round.failingAllocation;
            } else {
                EXPECT_EQ(decoded.samples, expected.samples);
            }
        },
        {.maximumRounds = 49});
}

} // namespace
