// The mixer's MP3 decoder: requests of any size, skipping by whole frames,
// the end of the data, and the sound's own channel count and sample size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpeg_test_support.h"
#include "sound/mp3_sound.h"
#include "util/memory.h"

namespace {

// Loads a test file from the source tree's tests/data/mpeg directory.
std::vector<uint8_t> fixture(const std::string& name) {
    return vok::test::readFile(std::string(VOK_SOURCE_DIR) + "/tests/data/mpeg/" + name);
}

// Makes one mp3SoundDecode call per request and joins the results. Each block holds frames ×
// channels int16 values, so this helper is only for 16-bit output.
std::vector<int16_t> decodeInRequests(vok::Mp3SoundDecoder& sound, const std::vector<int32_t>& requests, int channels) {
    std::vector<int16_t> out;
    for (int32_t frames : requests) {
        std::vector<int16_t> block(static_cast<size_t>(frames * channels));
        vok::mp3SoundDecode(&sound, reinterpret_cast<uint8_t*>(block.data()), frames);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(Mp3Sound, RequestsOfAnySizeGiveTheDecoderOutputThenZeros) {
    std::vector<uint8_t> data = fixture("l3_joint_128.mp3");
    // Reference output: the same bytes decoded by the stream decoder in chunks of 4096 bytes.
    vok::test::DecodedStream whole = vok::test::decodeWithOurs(data, 4096);
    vok::Mp3SoundDecoder sound;
    ASSERT_TRUE(vok::mp3SoundCreate(&sound));
    EXPECT_EQ(vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 44100, 2, 16), 1);
    std::vector<int32_t> requests;
    int32_t total = 0;
    // These sizes straddle the 1152-sample frame edge from both sides and add up to 8733 frames.
    for (int32_t size : {1, 1151, 1152, 2000, 333, 4096}) requests.push_back(size), total += size;
    // The last request ends 500 stereo frames past the decoded data, so the output has 1000 more
    // samples than the reference, and all of them must be zero.
    int32_t remaining = static_cast<int32_t>(whole.samples.size() / 2) + 500 - total;
    requests.push_back(remaining);
    std::vector<int16_t> out = decodeInRequests(sound, requests, 2);
    ASSERT_EQ(out.size(), whole.samples.size() + 1000);
    EXPECT_TRUE(std::equal(whole.samples.begin(), whole.samples.end(), out.begin()));
    for (size_t i = whole.samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

    // Reset starts again from the first frame.
    vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 44100, 2, 16);
    std::vector<int16_t> again = decodeInRequests(sound, {5000}, 2);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.samples.begin()));
    vok::mp3SoundDestroy(&sound);
}

TEST(Mp3Sound, AnInPointInTheThirdFrameStepsOverTwoFramesWithoutDecodingThem) {
    std::vector<uint8_t> data = fixture("l2_stereo_192.mp2");
    vok::Mp3SoundDecoder sound;
    ASSERT_TRUE(vok::mp3SoundCreate(&sound));
    vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 44100, 2, 16);
    // A null output skips 2404 frames, which is 2 × 1152 + 100. The first two frames are stepped
    // over whole; the third is decoded, and 100 of its frames are used up.
    vok::mp3SoundDecode(&sound, nullptr, 2 * 1152 + 100);
    EXPECT_EQ(vok::mpeg::streamStatus(sound.decoder)->frameCount, 1); // only the third frame was decoded
    int32_t frameBytes = 0;
    ASSERT_EQ(vok::mpegFrameSamples(data.data(), &frameBytes), 1152);
    // 1052 = 1152 − 100 is what is left of the third frame, so no new frame is decoded.
    std::vector<int16_t> out = decodeInRequests(sound, {1052}, 2);
    EXPECT_EQ(vok::mpeg::streamStatus(sound.decoder)->frameCount, 1);
    // One more frame needs the fourth frame, the second one actually decoded.
    std::vector<int16_t> next = decodeInRequests(sound, {1}, 2);
    EXPECT_EQ(vok::mpeg::streamStatus(sound.decoder)->frameCount, 2);

    // Skipping past the end stops at the data's end; what follows is zeros.
    vok::mp3SoundDecode(&sound, nullptr, 1 << 24);
    std::vector<int16_t> tail = decodeInRequests(sound, {64}, 2);
    for (int16_t sample : tail) EXPECT_EQ(sample, 0);
    vok::mp3SoundDestroy(&sound);
}

TEST(Mp3Sound, ConvertsToTheSoundsChannelsAndSampleSize) {
    std::vector<uint8_t> data = fixture("l3_mono_64_32k.mp3");
    vok::test::DecodedStream mono = vok::test::decodeWithOurs(data, 4096);
    ASSERT_EQ(mono.channels, 1);
    vok::Mp3SoundDecoder sound;
    ASSERT_TRUE(vok::mp3SoundCreate(&sound));
    // Mono data into a two-channel sound: each decoded sample goes to both channels.
    vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 32000, 2, 16);
    std::vector<int16_t> stereo = decodeInRequests(sound, {3000}, 2);
    for (size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(stereo[2 * i], mono.samples[i]);
        ASSERT_EQ(stereo[2 * i + 1], mono.samples[i]);
    }
    // One channel at 8 bits: each sample is the high byte of the 16-bit value, moved to unsigned.
    // For example, −32768 gives 0 and 32767 gives 255.
    vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 32000, 1, 8);
    std::vector<uint8_t> bytes(3000);
    vok::mp3SoundDecode(&sound, bytes.data(), 3000);
    for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>((mono.samples[i] >> 8) + 128));
    vok::mp3SoundDestroy(&sound);
}

TEST(Mp3Sound, WithoutADecoderEverythingIsSilence) {
    vok::Mp3SoundDecoder sound;
    vok::failAllocationAt(1);
    EXPECT_FALSE(vok::mp3SoundCreate(&sound));
    vok::failAllocationAt(0);
    std::vector<uint8_t> data = fixture("l3_joint_128.mp3");
    vok::mp3SoundReset(&sound, data.data(), static_cast<int32_t>(data.size()), 44100, 2, 16);
    // Filled with 7 so the check shows that decode wrote zeros over all 1000 stereo frames.
    std::vector<int16_t> out(2000, 7);
    vok::mp3SoundDecode(&sound, reinterpret_cast<uint8_t*>(out.data()), 1000);
    for (int16_t sample : out) EXPECT_EQ(sample, 0);
    // Destroy is still called after a failed create.
    vok::mp3SoundDestroy(&sound);
}

} // namespace
