// The mixer behind a real player: event sounds with their sound-info
// records, the heard-channel limit and saturation, the stop and no-multiple
// flags, stream sounds leading the frame clock, pause, and allocation
// failures while sounds start, mix and stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "allocation_sweep.h"
#include "mixer/mixer.h"
#include "sound/mp3_sound.h"

#include <fstream>
#include <iterator>
#include "sound_fixture.h"

namespace {

using namespace vok::test;
using vok::mixer::activeChannelCount;
using vok::mixer::mixerOf;
using vok::SoundInfo;
using vok::kSoundNoMultiple;
using vok::kSoundStop;

std::vector<int16_t> repeated(int16_t value, int count) { return std::vector<int16_t>(static_cast<size_t>(count), value); }

std::vector<int16_t> slice(const std::vector<int16_t>& samples, int from, int to) {
    return std::vector<int16_t>(samples.begin() + from, samples.begin() + to);
}

using SoundMixer = SoundPlayerTest;

TEST_F(SoundMixer, AnEventSoundPlaysOnceThenSilenceEvenWhenItsCountRunsPastItsTag) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 3000, constantSound(1000, 3000));
    // Declares 5000 samples but holds 100: the rest is silence, not bytes past the tag.
    movie.defineSound(2, kRaw44kMono16, 5000, constantSound(-7, 100));
    movie.startSound(1, {}).startSound(2, {}).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    EXPECT_EQ(activeChannelCount(mixerOf(moviePlayer())), 2);
    std::vector<int16_t> left = pullLeft(6144);
    EXPECT_EQ(slice(left, 0, 100), repeated(993, 100));
    EXPECT_EQ(slice(left, 100, 3000), repeated(1000, 2900));
    EXPECT_EQ(slice(left, 3000, 6144), repeated(0, 3144));
    EXPECT_EQ(activeChannelCount(mixerOf(moviePlayer())), 0);
}

TEST_F(SoundMixer, InAndOutPointsBoundEachLoop) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 1000, rampSound(1000));
    SoundInfo info{};
    info.inPoint = 100;
    info.outPoint = 300;
    info.loopCount = 3;
    movie.startSound(1, info).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    std::vector<int16_t> left = pullLeft(2048);
    for (int loop = 0; loop < 3; loop++) {
        for (int i = 0; i < 200; i++) ASSERT_EQ(left[static_cast<size_t>(loop * 200 + i)], 100 + i) << loop << " " << i;
    }
    EXPECT_EQ(slice(left, 600, 2048), repeated(0, 1448));
}

TEST_F(SoundMixer, AnInPointAtOrPastTheEndStartsNothing) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 1000, rampSound(1000));
    SoundInfo info{};
    info.inPoint = 1000;
    movie.startSound(1, info).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    EXPECT_EQ(activeChannelCount(mixerOf(moviePlayer())), 0);
}

TEST_F(SoundMixer, EightChannelsAreHeardTheNinthWaitsItsTurn) {
    MovieBuilder movie;
    // Sound k has the level 100 k; the first lasts one mix, the others four.
    for (int k = 1; k <= 9; k++) {
        int frames = k == 1 ? 2048 : 8192;
        movie.defineSound(static_cast<uint16_t>(k), kRaw44kMono16, static_cast<uint32_t>(frames),
                          constantSound(static_cast<int16_t>(100 * k), frames));
    }
    for (int k = 1; k <= 9; k++) movie.startSound(static_cast<uint16_t>(k), {});
    movie.showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    std::vector<int16_t> left = pullLeft(4096);
    EXPECT_EQ(slice(left, 0, 2048), repeated(3600, 2048));     // 1..8
    EXPECT_EQ(slice(left, 2048, 4096), repeated(4400, 2048));  // 2..9
}

TEST_F(SoundMixer, LoudChannelsSaturateInsteadOfWrapping) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 2048, constantSound(20000, 2048));
    movie.defineSound(2, kRaw44kMono16, 2048, constantSound(-20000, 2048));
    for (int i = 0; i < 8; i++) movie.startSound(1, {});
    movie.showFrame();
    for (int i = 0; i < 8; i++) movie.startSound(2, {});
    movie.showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    EXPECT_EQ(pullLeft(2048), repeated(32767, 2048));
    VokPlay(player_);
    tick(100);
    EXPECT_EQ(pullLeft(2048), repeated(-32768, 2048));
}

TEST_F(SoundMixer, StopAndNoMultipleFlags) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 44100, constantSound(1000, 44100));
    SoundInfo noMultiple{};
    noMultiple.syncFlags = kSoundNoMultiple;
    SoundInfo stop{};
    stop.syncFlags = kSoundStop;
    movie.startSound(1, {}).startSound(1, noMultiple).showFrame();
    movie.showFrame();
    movie.startSound(1, stop).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    EXPECT_EQ(pullLeft(2048), repeated(1000, 2048));  // one channel, not two
    VokPlay(player_);
    tick(100);  // frame 1: still playing
    EXPECT_EQ(pullLeft(2048), repeated(1000, 2048));
    tick(100);  // frame 2: the stop flag
    EXPECT_EQ(pullLeft(2048), repeated(0, 2048));
    EXPECT_EQ(activeChannelCount(mixerOf(moviePlayer())), 0);
}

TEST_F(SoundMixer, PauseSilencesAndResumeGoesOn) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 44100, rampSound(20000));
    movie.startSound(1, {}).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    VokPlay(player_);
    std::vector<int16_t> first = pullLeft(1000);
    EXPECT_EQ(first[999], 999);
    VokPause(player_);
    EXPECT_EQ(pullLeft(3000), repeated(0, 3000));
    VokResume(player_);
    EXPECT_EQ(pullLeft(1)[0], 1000);
}

// A stream of `frames` frames, each with a block of 2048 samples at the level
// 100 (frame + 1), at 12 frames a second (83 ms a frame, 46 ms a block).
// Frames from gapFrom up to gapTo (excluded) have no block.
Bytes streamMovie(int frames, int gapFrom = -1, int gapTo = -1) {
    MovieBuilder movie;
    movie.soundStreamHead(kRaw44kMono16, kRaw44kMono16, 2048);
    for (int frame = 0; frame < frames; frame++) {
        if (frame < gapFrom || frame >= gapTo) movie.soundStreamBlock(constantSound(static_cast<int16_t>(100 * (frame + 1)), 2048));
        movie.showFrame();
    }
    return movie.finish();
}

TEST_F(SoundMixer, TheStreamLeadsTheFrameClock) {
    ASSERT_NE(create(streamMovie(10)), nullptr);
    VokPlay(player_);
    tick(83);  // frame 1 meets its block: the stream starts there
    ASSERT_EQ(moviePlayer().level0.timeline.currentFrame, 1);
    ASSERT_NE(moviePlayer().level0.timeline.streamSound, nullptr);
    // Without sound played, time alone does not move the frames.
    tick(500);
    tick(500);
    EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, 1);
    EXPECT_EQ(pullLeft(2048), repeated(200, 2048));  // frame 1's block
    EXPECT_EQ(pullLeft(2048), repeated(300, 2048));  // frame 2's block: the stream is at frame 2
    tick(1);
    EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, 2);
    // Three blocks ahead: one tick catches up three frames.
    std::vector<int16_t> ahead = pullLeft(3 * 2048);
    for (int block = 0; block < 3; block++) {
        EXPECT_EQ(slice(ahead, block * 2048, (block + 1) * 2048), repeated(static_cast<int16_t>(100 * (block + 4)), 2048));
    }
    tick(1);
    EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, 5);
}

TEST_F(SoundMixer, FramesWithoutBlocksLastTheirIntervalInSilence) {
    ASSERT_NE(create(streamMovie(8, 3, 5)), nullptr);
    VokPlay(player_);
    tick(83);
    pullLeft(2 * 2048);  // frames 1 and 2
    tick(1);
    ASSERT_EQ(moviePlayer().level0.timeline.currentFrame, 2);
    // Frames 3 and 4 have no block: each lasts its 83 ms (3660 samples) in
    // silence. Mixes of 2048 samples: the third starts frame 3, the fourth
    // frame 4, the fifth stays in it, the sixth reaches frame 5's block.
    const int expectedFrames[4] = {3, 4, 4, 5};
    std::vector<int16_t> heard;
    for (int mix = 0; mix < 4; mix++) {
        std::vector<int16_t> left = pullLeft(2048);
        heard.insert(heard.end(), left.begin(), left.end());
        tick(1);
        EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, expectedFrames[mix]) << mix;
    }
    EXPECT_EQ(slice(heard, 0, 2 * 3660), repeated(0, 2 * 3660));
    EXPECT_EQ(slice(heard, 2 * 3660, 4 * 2048), repeated(600, 4 * 2048 - 2 * 3660));
}

TEST_F(SoundMixer, AnMp3StreamSoundsTheSameAsTheWholeSoundInOneBlock) {
    // 22050 Hz joint stereo MPEG-2 layer III: its frames lean on the bit
    // reservoir of the frames before, across the stream's block boundaries.
    std::ifstream file(VOK_SOURCE_DIR "/tests/data/mpeg/l3_lsf_joint_64_22k.mp3", std::ios::binary);
    Bytes mpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::pair<size_t, size_t>> frames;  // offset, bytes
    int32_t frameBytes = 0;
    for (size_t at = 0; at + 4 <= mpeg.size() && vok::mpegFrameSamples(mpeg.data() + at, &frameBytes) == 576;
         at += static_cast<size_t>(frameBytes)) {
        frames.emplace_back(at, static_cast<size_t>(frameBytes));
    }
    ASSERT_GE(frames.size(), 20u);
    frames.resize(20);
    const uint8_t format = 0x2B;  // MP3, 22050 Hz, 16-bit, stereo
    MovieBuilder whole;
    Bytes sound = {0, 0};
    sound.insert(sound.end(), mpeg.begin(), mpeg.begin() + static_cast<long>(frames.back().first + frames.back().second));
    whole.defineSound(1, format, 20 * 576, sound).startSound(1, {}).showFrame();
    ASSERT_NE(create(whole.finish()), nullptr);
    std::vector<int16_t> expected = pullLeft(20 * 576 * 2);
    VokClose(player_);

    MovieBuilder streamed;
    streamed.soundStreamHead(format, format, 1152).showFrame();
    for (size_t block = 0; block < 10; block++) {
        Bytes body = {0x80, 0x04, 0, 0};  // 1152 samples, no seek
        body.insert(body.end(), mpeg.begin() + static_cast<long>(frames[2 * block].first),
                    mpeg.begin() + static_cast<long>(frames[2 * block + 1].first + frames[2 * block + 1].second));
        streamed.soundStreamBlock(body).showFrame();
    }
    ASSERT_NE(create(streamed.finish()), nullptr);
    VokPlay(player_);
    tick(83);
    ASSERT_NE(moviePlayer().level0.timeline.streamSound, nullptr);
    std::vector<int16_t> heard = pullLeft(20 * 576 * 2);
    int32_t loudest = 0;
    for (int16_t sample : expected) loudest = std::max(loudest, std::abs(static_cast<int32_t>(sample)));
    EXPECT_GT(loudest, 1000);
    EXPECT_EQ(heard, expected);
}

TEST_F(SoundMixer, AnEndedStreamHandsTheClockBackToTime) {
    ASSERT_NE(create(streamMovie(3)), nullptr);
    VokPlay(player_);
    tick(83);
    ASSERT_NE(moviePlayer().level0.timeline.streamSound, nullptr);
    pullLeft(4 * 2048);  // frames 1 and 2, then the End tag
    tick(1);
    EXPECT_EQ(moviePlayer().level0.timeline.streamSound, nullptr);
    EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, 1);  // not due yet
    tick(100);
    EXPECT_EQ(moviePlayer().level0.timeline.currentFrame, 2);
}

TEST_F(SoundMixer, StartingMixingAndStoppingSurviveEveryAllocationFailure) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 4096, constantSound(500, 4096));
    movie.showFrame();
    Bytes file = movie.finish();
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host_);
        ASSERT_NE(player, nullptr);
        vok::movie::MoviePlayer& moviePlayer = static_cast<vok::PlayerInstance*>(player)->movie;
        vok::movie::Character* sound = vok::movie::lookupCharacter(moviePlayer.level0, 1);
        ASSERT_NE(sound, nullptr);
        int owner = 0;
        startFailing(round);
        if (moviePlayer.sound.startOwnedSound != nullptr) {
            moviePlayer.sound.startOwnedSound(&moviePlayer, sound, &owner);
            moviePlayer.sound.startOwnedSound(&moviePlayer, sound, &owner);
        }
        std::vector<int16_t> left = pullLeft(2048);
        if (moviePlayer.sound.stopOwner != nullptr) moviePlayer.sound.stopOwner(&moviePlayer, &owner);
        bool fired = stopFailing(round);
        // Whatever failed, what is heard is some number of the two channels.
        EXPECT_TRUE(left[0] == 0 || left[0] == 500 || left[0] == 1000) << left[0];
        if (!fired) {
            EXPECT_EQ(left[0], 1000);
        }
        EXPECT_EQ(pullLeft(16), repeated(0, 16));
        VokClose(player);
    });
    EXPECT_GT(completed, 1);
}

} // namespace
