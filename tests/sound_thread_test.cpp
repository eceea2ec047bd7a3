// The feeder thread against the host thread: sounds started and stopped,
// the output paused, and the player closed while the silent device's feeder
// mixes. Run under the ThreadSanitizer build (-DVOK_TSAN=ON) it proves the
// lock discipline; in any build it proves that closing ends the feeder.
#include <gtest/gtest.h>

#include <thread>

#include "mixer/mixer.h"
#include "sound_fixture.h"

namespace {

using namespace vok::test;

class SoundThreads : public SoundPlayerTest {
protected:
    void SetUp() override {
        SoundPlayerTest::SetUp();
        vok::platform::setWaveDevice(vok::platform::WaveDevice::Silent, 44100);
    }
};

TEST_F(SoundThreads, HostStartsAndStopsSoundsWhileTheFeederMixes) {
    MovieBuilder movie;
    movie.defineSound(1, kRaw44kMono16, 4096, constantSound(1000, 4096));
    movie.defineSound(2, 0x2E /* ADPCM 44100 16-bit */, 4096, Bytes(2048, 0x5A));
    movie.showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    vok::movie::MoviePlayer& player = moviePlayer();
    vok::movie::Character* sounds[2] = {vok::movie::lookupCharacter(player.level0, 1),
                                        vok::movie::lookupCharacter(player.level0, 2)};
    ASSERT_NE(sounds[0], nullptr);
    ASSERT_NE(sounds[1], nullptr);
    int owners[4] = {};
    for (int round = 0; round < 300; round++) {
        for (int i = 0; i < 4; i++) player.sound.startOwnedSound(&player, sounds[i % 2], &owners[i]);
        if (round % 3 == 0) player.sound.stopOwner(&player, &owners[round % 4]);
        if (round % 7 == 0) player.sound.stopAll(&player);
        if (round % 11 == 0) {
            VokPause(player_);
            VokResume(player_);
        }
        // Let the feeder in between the changes now and then.
        if (round % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(vok::mixer::activeChannelCount(vok::mixer::mixerOf(player)), 48);
    }
    EXPECT_EQ(vok::platform::runningFeederCount(), 1);
    player.sound.stopAll(&player);
    EXPECT_EQ(vok::mixer::activeChannelCount(vok::mixer::mixerOf(player)), 0);
    VokClose(player_);
    player_ = nullptr;
    EXPECT_EQ(vok::platform::runningFeederCount(), 0);
}

} // namespace
