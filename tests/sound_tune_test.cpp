// Tunes: a standard MIDI file and an AMR file made here rendered to PCM of
// the expected length, and a movie's tune played through the capture
// device with its notifications, pause and resume, and the host context
// deciding whether tunes play at all.
#include <gtest/gtest.h>

#include <opencore-amrnb/interf_enc.h>

#include <cmath>

#include "platform/tune_player.h"
#include "sound_fixture.h"

namespace {

using namespace vok::test;
using vok::platform::TunePcm;

// Format 0, one track, 96 ticks a quarter note at the default 120 beats a
// minute: a note held for 192 ticks lasts one second.
Bytes oneSecondMidi() {
    Bytes track = {0x00, 0xC0, 0x00,         // piano
                   0x00, 0x90, 60, 127,      // note on
                   0x81, 0x40, 0x80, 60, 0,  // 192 ticks later: note off
                   0x00, 0xFF, 0x2F, 0x00};  // end of track
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                  static_cast<uint8_t>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// `frames` AMR frames (20 ms each) of a 440 Hz tone at 12.2 kbit/s.
Bytes toneAmr(int frames) {
    Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
    void* encoder = Encoder_Interface_init(0);
    for (int frame = 0; frame < frames; frame++) {
        short speech[160];
        for (int i = 0; i < 160; i++) {
            speech[i] = static_cast<short>(8000 * std::sin(2 * 3.14159265 * 440 * (frame * 160 + i) / 8000.0));
        }
        unsigned char out[64];
        int bytes = Encoder_Interface_Encode(encoder, MR122, speech, out, 0);
        file.insert(file.end(), out, out + bytes);
    }
    Encoder_Interface_exit(encoder);
    return file;
}

int32_t peak(const TunePcm& pcm) {
    int32_t largest = 0;
    for (int32_t i = 0; i < pcm.frames * pcm.channels; i++) largest = std::max(largest, std::abs(static_cast<int32_t>(pcm.samples[i])));
    return largest;
}

TEST(TuneRender, AMidiFileRendersToItsLengthOfSound) {
    Bytes midi = oneSecondMidi();
    TunePcm pcm{};
    ASSERT_TRUE(vok::platform::renderTune(midi.data(), static_cast<int32_t>(midi.size()), 1, 22050, &pcm));
    EXPECT_EQ(pcm.channels, 2);
    // One second, and at most half a second of the note's release, give or
    // take the synthesizer's 512-frame blocks.
    EXPECT_GE(pcm.frames, 22050 - 512);
    EXPECT_LE(pcm.frames, 22050 + 11025 + 1024);
    EXPECT_GT(peak(pcm), 1000);
    vok::platform::freeTunePcm(&pcm);
    // Not a MIDI file: nothing.
    Bytes junk = {'M', 'T', 'h', 'd', 0, 0};
    EXPECT_FALSE(vok::platform::renderTune(junk.data(), static_cast<int32_t>(junk.size()), 1, 22050, &pcm));
}

TEST(TuneRender, AnAmrFileRendersEveryWholeFrameAtTheOutputRate) {
    Bytes amr = toneAmr(25);  // half a second
    TunePcm pcm{};
    ASSERT_TRUE(vok::platform::renderTune(amr.data(), static_cast<int32_t>(amr.size()), 5, 11025, &pcm));
    EXPECT_NEAR(pcm.frames, 25 * 160 * 11025 / 8000, 1);
    EXPECT_GT(peak(pcm), 2000);
    vok::platform::freeTunePcm(&pcm);
    // The last frame cut short is left out, not read past.
    amr.resize(amr.size() - 5);
    ASSERT_TRUE(vok::platform::renderTune(amr.data(), static_cast<int32_t>(amr.size()), 5, 11025, &pcm));
    EXPECT_NEAR(pcm.frames, 24 * 160 * 11025 / 8000, 1);
    vok::platform::freeTunePcm(&pcm);
}

class TunePlayer : public SoundPlayerTest {
protected:
    static constexpr uintptr_t kTuneMessage = 0x8123;
    void SetUp() override {
        SoundPlayerTest::SetUp();
        host_.slot[VOK_HOST_TUNE_MESSAGE] = kTuneMessage;
    }
    // The lParam of the next tune notification, 0 when none is queued.
    intptr_t nextNotification() {
        vok::platform::Message message;
        while (vok::platform::nextMessage(&message)) {
            if (message.message == kTuneMessage) return message.lParam;
        }
        return 0;
    }
    int32_t pulledPeak(int frames) {
        std::vector<int16_t> left = pullLeft(frames);
        int32_t largest = 0;
        for (int16_t sample : left) largest = std::max(largest, std::abs(static_cast<int32_t>(sample)));
        return largest;
    }
};

TEST_F(TunePlayer, AMovieTunePlaysThroughTheOutputWithItsNotifications) {
    Bytes amr = toneAmr(50);
    MovieBuilder movie;
    movie.tune(amr).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    int length = 0;
    const void* data = VokSoundGetData(&length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, static_cast<int>(amr.size()));
    EXPECT_EQ(std::memcmp(data, amr.data(), amr.size()), 0);
    EXPECT_EQ(nextNotification(), 0x20102);
    EXPECT_GT(pulledPeak(4410), 2000);
    VokPause(player_);
    EXPECT_EQ(nextNotification(), 0x30102);
    EXPECT_EQ(pulledPeak(4410), 0);
    VokResume(player_);
    EXPECT_EQ(nextNotification(), 0x40102);
    EXPECT_GT(pulledPeak(4410), 2000);
    // Past its end a tune that does not loop is silent.
    pullLeft(44100);
    EXPECT_EQ(pulledPeak(4410), 0);
}

TEST_F(TunePlayer, TheHostContextDisablesTunesAndSetsTheirVolume) {
    Bytes amr = toneAmr(50);
    MovieBuilder movie;
    movie.tune(amr, true).showFrame();
    Bytes file = movie.finish();
    host_.slot[VOK_HOST_TUNES_ENABLED] = 0;
    ASSERT_NE(create(file), nullptr);
    int length = -1;
    EXPECT_EQ(VokSoundGetData(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(nextNotification(), 0);
    EXPECT_EQ(pulledPeak(4410), 0);
    VokClose(player_);
    player_ = nullptr;

    host_.slot[VOK_HOST_TUNES_ENABLED] = 1;
    ASSERT_NE(create(file), nullptr);
    int32_t full = pulledPeak(4410);
    EXPECT_GT(full, 2000);
    // The script's volume call: word 11 takes it, the tune follows.
    moviePlayer().sound.setVolume(&moviePlayer(), 50);
    EXPECT_EQ(host_.slot[VOK_HOST_PLAYER_VOLUME], 50u);
    int32_t half = pulledPeak(4410);
    EXPECT_GT(half, full / 3);
    EXPECT_LT(half, full * 2 / 3);
    // Muted: the volume word is kept, nothing is heard.
    host_.slot[VOK_HOST_MUTE] = 1;
    moviePlayer().sound.setVolume(&moviePlayer(), 150);
    EXPECT_EQ(host_.slot[VOK_HOST_PLAYER_VOLUME], 100u);
    EXPECT_EQ(SetPlayerVolume(0), 1);
    EXPECT_EQ(pulledPeak(4410), 0);
    // A looping tune goes on past its end.
    SetPlayerVolume(100);
    pullLeft(44100);
    EXPECT_GT(pulledPeak(4410), 2000);
}

} // namespace
