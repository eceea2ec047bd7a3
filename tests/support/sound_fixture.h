// A player driven through the exported calls with its sound pulled from
// the capture wave device at 44100 Hz, so tests read the mixed samples
// exactly; and small raw sounds to feed it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/player.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "platform/wave_output.h"
#include "vok.h"

namespace vok::test {

// Raw little-endian 16-bit mono at 44100 Hz.
constexpr uint8_t kRaw44kMono16 = 0x3E;

inline Bytes constantSound(int16_t value, int frames) {
    Bytes data(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; i++) std::memcpy(data.data() + 2 * i, &value, 2);
    return data;
}

// Sample i has the value i.
inline Bytes rampSound(int frames) {
    Bytes data(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; i++) {
        int16_t value = static_cast<int16_t>(i);
        std::memcpy(data.data() + 2 * i, &value, 2);
    }
    return data;
}

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::resetMessagesAndTimers();
        platform::useFakeClock(1000);
        platform::setWaveDevice(platform::WaveDevice::Capture, 44100);
        host_.slot[VOK_HOST_WINDOW] = 0x1234;
        host_.slot[VOK_HOST_TUNES_ENABLED] = 1;
        host_.slot[VOK_HOST_PLAYER_VOLUME] = 100;
    }
    void TearDown() override {
        if (player_ != nullptr) VokClose(player_);
        platform::setWaveDevice(platform::WaveDevice::None);
        platform::useRealClock();
        platform::resetMessagesAndTimers();
    }
    VokPlayer* create(const Bytes& file) {
        player_ = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host_);
        return player_;
    }
    movie::MoviePlayer& moviePlayer() { return static_cast<PlayerInstance*>(player_)->movie; }
    // The left samples of the next `frames` stereo frames.
    std::vector<int16_t> pullLeft(int frames) {
        std::vector<int16_t> stereo(static_cast<size_t>(frames) * 2);
        platform::waveCapturePull(reinterpret_cast<uint8_t*>(stereo.data()), frames * 4);
        std::vector<int16_t> left(static_cast<size_t>(frames));
        for (int i = 0; i < frames; i++) left[static_cast<size_t>(i)] = stereo[static_cast<size_t>(2 * i)];
        return left;
    }
    void tick(uint32_t ms) {
        platform::advanceFakeClock(ms);
        VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0);
    }
    VokHostContext host_{};
    VokPlayer* player_ = nullptr;
};

} // namespace vok::test
