// The live wave device on SDL2's audio callback. The callback copies from
// the two buffers the feeder queued, in turn, frees each one it finishes
// and sets the feeder's event; when nothing is queued it plays silence. It
// takes only the buffer-state lock, never the producer's.
#include <SDL.h>

#include <cstring>
#include <mutex>

#include "platform/wave_output_internal.h"

namespace vok::platform {

namespace {

std::mutex& sdlInitLock() {
    static std::mutex lock;
    return lock;
}

bool initAudio() {
    std::lock_guard<std::mutex> guard(sdlInitLock());
    static int state = 0;  // 0 not tried, 1 ready, -1 failed
    if (state == 0) state = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
    return state == 1;
}

void audioCallback(void* userdata, Uint8* stream, int length) {
    auto* shared = static_cast<FeederShared*>(userdata);
    uint8_t silence = shared->format.bits == 8 ? 128 : 0;
    std::lock_guard<std::mutex> state(shared->stateLock);
    while (length > 0) {
        int index = shared->playing;
        if (!shared->queued[index]) {
            std::memset(stream, silence, static_cast<size_t>(length));
            return;
        }
        int32_t left = shared->bufferBytes - shared->consumed[index];
        int32_t take = left < length ? left : length;
        std::memcpy(stream, shared->buffers[index] + shared->consumed[index], static_cast<size_t>(take));
        stream += take;
        length -= take;
        shared->consumed[index] += take;
        if (shared->consumed[index] == shared->bufferBytes) {
            shared->queued[index] = false;
            shared->playing = 1 - index;
            shared->signalled = true;
            shared->event.notify_all();
        }
    }
}

} // namespace

bool liveAudioAvailable() { return initAudio() && SDL_GetNumAudioDevices(0) != 0; }

bool liveAudioOpen(FeederShared* shared) {
    if (!initAudio()) return false;
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = shared->format.rate;
    wanted.format = shared->format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(shared->format.channels);
    wanted.samples = 512;
    wanted.callback = audioCallback;
    wanted.userdata = shared;
    SDL_AudioSpec obtained;
    shared->playing = 0;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) return false;
    shared->liveDevice = device;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void liveAudioClose(FeederShared* shared) {
    if (shared->liveDevice == 0) return;
    // Returns once the callback has finished its current run.
    SDL_CloseAudioDevice(shared->liveDevice);
    shared->liveDevice = 0;
}

} // namespace vok::platform
