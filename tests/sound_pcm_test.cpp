// The sound decoders and the slice conversions: ADPCM of every code width
// against values worked out by hand, packet boundaries, data cut short, and
// the rate, size, channel and envelope steps on small buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "movie_builder.h"
#include "sound/pcm_convert.h"
#include "sound/sound_decoder.h"

namespace {

using vok::test::BitWriter;
using vok::test::Bytes;
using namespace vok::sound;

// One ADPCM packet: code size, per channel an initial sample and a step
// index, then the codes in frame order (interleaved for stereo).
Bytes adpcmPacket(int codeBits, const std::vector<std::pair<int16_t, int>>& starts, const std::vector<uint32_t>& codes) {
    BitWriter writer;
    writer.bits(static_cast<uint32_t>(codeBits - 2), 2);
    for (const auto& start : starts) {
        writer.bits(static_cast<uint16_t>(start.first), 16);
        writer.bits(static_cast<uint32_t>(start.second), 6);
    }
    for (uint32_t code : codes) writer.bits(code, codeBits);
    return writer.flush();
}

std::vector<int16_t> decodeAdpcm(const Bytes& data, int channels, int frames) {
    AdpcmDecoder decoder;
    adpcmReset(&decoder, data.data(), static_cast<int32_t>(data.size()), channels);
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels, 0x5555);
    adpcmDecode(&decoder, out.data(), frames);
    return out;
}

TEST(Adpcm, EachCodeWidthDecodesToTheWorkedOutSamples) {
    // Worked by hand: difference = step >> (bits - 1) plus step, step/2, ...
    // for each magnitude bit from the top; sign from the top code bit; the
    // step index moves by the width's table and stays in 0..88.
    struct Case {
        int bits;
        int16_t initial;
        int index;
        std::vector<uint32_t> codes;
        std::vector<int16_t> expected;
    };
    const std::vector<Case> cases = {
        {2, 1000, 10, {1, 1, 3, 0}, {1000, 1028, 1062, 1020, 1037}},
        {3, 0, 0, {3, 7, 0, 2}, {0, 11, -7, -3, 14}},
        // Clamped at both ends of the 16-bit range, the index held at 88.
        {4, -32000, 63, {15, 7, 7, 7, 0}, {-32000, -32768, -20611, 5448, 32767, 32767}},
        {5, -100, 20, {9, 31, 16}, {-100, -41, -156, -173}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bits);
        Bytes data = adpcmPacket(test.bits, {{test.initial, test.index}}, test.codes);
        std::vector<int16_t> out = decodeAdpcm(data, 1, static_cast<int>(test.expected.size()));
        EXPECT_EQ(out, test.expected);
    }
}

TEST(Adpcm, StereoKeepsAPredictorPerChannel) {
    Bytes data = adpcmPacket(4, {{100, 0}, {-100, 0}}, {4, 12, 0, 0});
    // Step 7: code 4 adds 7 >> 3 + 7, code 12 subtracts as much; then at
    // step 9 code 0 adds 9 >> 3 to each.
    std::vector<int16_t> expected = {100, -100, 107, -107, 108, -106};
    EXPECT_EQ(decodeAdpcm(data, 2, 3), expected);
}

TEST(Adpcm, APacketIs4096FramesAndTheNextStartsWithItsOwnSample) {
    BitWriter writer;
    writer.bits(0, 2);  // 2-bit codes
    writer.bits(0, 16);
    writer.bits(0, 6);
    for (int i = 1; i < 4096; i++) writer.bits(0, 2);  // each adds 7 >> 1, the index stays 0
    writer.bits(5000, 16);
    writer.bits(0, 6);
    writer.bits(1, 2);
    Bytes data = writer.flush();
    std::vector<int16_t> out = decodeAdpcm(data, 1, 4098);
    EXPECT_EQ(out[4096], 5000);
    EXPECT_EQ(out[4097], 5000 + 3 + 7);  // step 7 again: a fresh index
}

TEST(Adpcm, DataCutShortGivesSilenceNotReadsPastIt) {
    Bytes data = adpcmPacket(4, {{1234, 10}}, {1, 2});
    data.resize(data.size() - 1);  // the second code is gone
    std::vector<int16_t> out = decodeAdpcm(data, 1, 6);
    EXPECT_EQ(out[0], 1234);
    for (int i = 2; i < 6; i++) EXPECT_EQ(out[static_cast<size_t>(i)], 0) << i;
    // Nothing at all: not even the code size.
    std::vector<int16_t> none = decodeAdpcm({}, 1, 3);
    EXPECT_EQ(none, (std::vector<int16_t>{0, 0, 0}));
}

TEST(RawSound, DecodesFramesThenSilenceOfItsFormat) {
    struct Case {
        uint8_t format;
        Bytes data;
        int frames;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        // 8-bit mono: silence is 128; a half frame at the end is not played.
        {0x00, {1, 2, 3}, 5, {1, 2, 3, 128, 128}},
        // 16-bit stereo little-endian: one frame and a partial one.
        {0x33, {1, 0, 2, 0, 9}, 2, {1, 0, 2, 0, 0, 0, 0, 0}},
    };
    for (const Case& test : cases) {
        SoundDecoder decoder;
        ASSERT_TRUE(soundDecoderCreate(&decoder, test.format));
        ASSERT_TRUE(soundDecoderReset(&decoder, test.data.data(), static_cast<int32_t>(test.data.size())));
        Bytes out(test.expected.size(), 0xEE);
        soundDecoderDecode(&decoder, out.data(), test.frames);
        EXPECT_EQ(out, test.expected);
        soundDecoderDestroy(&decoder);
    }
}

TEST(Convert, RateSizeAndChannelStepsOnSmallBuffers) {
    // Halving: mono keeps every second sample, stereo averages pairs.
    Bytes mono = {10, 20, 30, 40};
    EXPECT_EQ(halveRate(mono.data(), 4, 0x00), 2);
    EXPECT_EQ(Bytes(mono.begin(), mono.begin() + 2), (Bytes{10, 30}));
    Bytes stereo = {10, 100, 20, 110};
    EXPECT_EQ(halveRate(stereo.data(), 2, 0x01), 1);
    EXPECT_EQ(Bytes(stereo.begin(), stereo.begin() + 2), (Bytes{15, 105}));
    // Doubling: odd outputs are the inputs, even ones the mean with the frame before.
    Bytes up = {20, 40, 0, 0};
    uint8_t previous[4] = {10};
    EXPECT_EQ(doubleRate(up.data(), 2, 0x00, previous), 4);
    EXPECT_EQ(up, (Bytes{15, 20, 30, 40}));
    EXPECT_EQ(previous[0], 40);  // kept for the next slice
    // Sizes: 128 is 0 in 16 bits; -32768 is 0 and 32767 is 255 in 8 bits.
    Bytes widen = {128, 0, 255, 0, 0, 0};
    widenSamples(widen.data(), 3);
    int16_t wide[3];
    std::memcpy(wide, widen.data(), 6);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[1], -32768);
    EXPECT_EQ(wide[2], 127 * 256);
    int16_t narrowIn[2] = {-32768, 32767};
    Bytes narrow(4);
    std::memcpy(narrow.data(), narrowIn, 4);
    narrowSamples(narrow.data(), 2);
    EXPECT_EQ(narrow[0], 0);
    EXPECT_EQ(narrow[1], 255);
    // Channels: mean of left and right; duplicated.
    int16_t pair[4] = {100, -300, 32767, 32767};
    stereoToMono(reinterpret_cast<uint8_t*>(pair), 2, true);
    EXPECT_EQ(pair[0], -100);
    EXPECT_EQ(pair[1], 32767);
    Bytes duplicate = {7, 9, 0, 0};
    monoToStereo(duplicate.data(), 2, false);
    EXPECT_EQ(duplicate, (Bytes{7, 7, 9, 9}));
}

TEST(Convert, A44kMono8BitSliceReachesTheDefaultOutput) {
    // Halved twice, widened to 16 bits, duplicated to stereo.
    std::vector<uint8_t> buffer(8192, 0);
    for (int i = 0; i < 8; i++) buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + 10 * i);
    RateConverterState state{};
    const uint8_t output = 0x04 | kFormat16Bit | kFormatStereo;  // 11025 Hz
    EXPECT_EQ(convertSlice(buffer.data(), 8, 0x0C, output, &state), 2);
    int16_t out[4];
    std::memcpy(out, buffer.data(), sizeof out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 40 * 256);
    EXPECT_EQ(out[3], 40 * 256);
    // And back up: 5512 Hz mono to 11025 Hz doubles, with the first frame
    // standing in for the frame before the first slice.
    std::vector<uint8_t> low = {138, 148, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    RateConverterState fresh{};
    EXPECT_EQ(convertSlice(low.data(), 2, 0x00, output, &fresh), 4);
    int16_t doubled[8];
    std::memcpy(doubled, low.data(), sizeof doubled);
    EXPECT_EQ(doubled[0], 10 * 256);  // mean of 138 and itself
    EXPECT_EQ(doubled[2], 10 * 256);
    EXPECT_EQ(doubled[4], 15 * 256);  // mean of 138 and 148
    EXPECT_EQ(doubled[6], 20 * 256);
}

TEST(Envelope, LevelsHoldOutsideThePointsAndMoveLinearlyBetween) {
    std::vector<int16_t> samples(16, 10000);  // 8 stereo frames
    const EnvelopeLevel points[2] = {{8, 0, 32768}, {16, 32768, 0}};
    // Output at 11025 Hz: positions 8 and 16 become output samples 2 and 4.
    applyEnvelope(reinterpret_cast<uint8_t*>(samples.data()), 8, 0x04 | kFormat16Bit | kFormatStereo, points, 2, 0, 2);
    std::vector<int16_t> expected = {0, 10000, 0, 10000, 0, 10000, 5000, 5000, 10000, 0, 10000, 0, 10000, 0, 10000, 0};
    EXPECT_EQ(samples, expected);
    // A mono output takes the mean of the two levels; 8-bit samples scale around 128.
    std::vector<uint8_t> mono = {228, 28};
    const EnvelopeLevel half[1] = {{0, 32768, 0}};
    applyEnvelope(mono.data(), 2, 0x0C, half, 1, 0, 0);
    EXPECT_EQ(mono, (std::vector<uint8_t>{178, 78}));
}

TEST(Mix, SumsSaturateAndEightBitSumsKeepTheirCentre) {
    int16_t a[2] = {30000, -30000}, b[2] = {30000, -30000}, out[2];
    const uint8_t* slices[2] = {reinterpret_cast<uint8_t*>(a), reinterpret_cast<uint8_t*>(b)};
    sumSaturated(reinterpret_cast<uint8_t*>(out), slices, 2, 2, true);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    uint8_t c[3] = {128, 200, 20}, d[3] = {128, 200, 20}, mixed[3];
    const uint8_t* bytes[2] = {c, d};
    sumSaturated(mixed, bytes, 2, 3, false);
    EXPECT_EQ(mixed[0], 128);
    EXPECT_EQ(mixed[1], 255);
    EXPECT_EQ(mixed[2], 0);
    sumSaturated(mixed, bytes, 0, 3, false);
    EXPECT_EQ(mixed[1], 128);
}

} // namespace
