// The state a wave output shares with its feeder thread and the live
// device's callback; only the wave output's sources include this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/wave_output.h"

namespace vok::platform {

struct FeederShared {
    std::mutex lock;          // the producer's lock: fills and the producer's list changes
    bool open = false;        // guarded by `lock`: no fill starts once it is false
    std::atomic<bool> paused{false};
    WaveFill fill = nullptr;
    void* context = nullptr;
    WaveFormat format{};
    WaveDevice device = WaveDevice::None;
    int32_t bufferBytes = 0;
    uint8_t* buffers[2] = {nullptr, nullptr};

    // Guarded by stateLock: the event, the buffer states and the thread's end.
    std::mutex stateLock;
    std::condition_variable event;
    bool signalled = false;
    bool stop = false;
    bool queued[2] = {false, false};  // filled and handed to the device
    int32_t consumed[2] = {0, 0};     // bytes the live device has taken
    int playing = 0;                  // the buffer the live device reads next
    bool threadEnded = false;
    bool orphaned = false;            // close gave up waiting: the thread frees this

    uint32_t liveDevice = 0;          // SDL audio device id while open
};

struct WaveOutput {
    FeederShared* shared;  // null after a close left it to a stuck feeder
    std::thread thread;
    bool isOpen = false;
    WaveFill fill = nullptr;   // kept here when the shared state went with its feeder
    void* context = nullptr;
};

// The live device (wave_output_sdl.cpp).
bool liveAudioAvailable();
bool liveAudioOpen(FeederShared* shared);
void liveAudioClose(FeederShared* shared);

} // namespace vok::platform
