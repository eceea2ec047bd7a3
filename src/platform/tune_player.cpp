// The device tune player (see tune_player.h): the call record, the host
// context's settings and notifications, and playback of rendered tunes
// through a wave output of their own.
#include "platform/tune_player.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/wave_output.h"
#include "util/memory.h"

namespace vok::platform {

namespace {

constexpr int kTuneRecords = 64;
constexpr int kSlotWindow = 0, kSlotMute = 7, kSlotMessage = 9, kSlotEnabled = 10, kSlotVolume = 11;
constexpr intptr_t kNotifyStarted = 0x20102, kNotifyPaused = 0x30102, kNotifyResumed = 0x40102;

// A ring of the newest kTuneRecords calls plus the handle counter, both guarded by `lock`.
struct TuneLog {
    std::mutex lock;
    TuneRecord records[kTuneRecords];
    int count;  // total recorded since the last clear
    uintptr_t nextHandle = 1;
};

TuneLog& tuneLog() {
    static TuneLog log;
    return log;
}

void record(const TuneRecord& entry) {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // Writes at count modulo 64, overwriting the oldest entry once more than 64 calls were made;
    // count keeps growing so tuneRecord can find the oldest kept entry.
    log.records[log.count % kTuneRecords] = entry;
    log.count++;
}

// A playing tune: its PCM and the read position, read by the wave output's
// fill under the output's lock.
struct PlayingTune {
    uintptr_t handle;
    TunePcm pcm;
    int32_t position;      // next frame
    bool loop;
    int32_t volume;        // percent; 0 when muted
    WaveOutput* output;
};

// `current` is owned here: it is released when replaced or stopped, and releasing it destroys its
// wave output.
struct TuneState {
    std::mutex lock;       // the current tune and the last tune data (host threads)
    uintptr_t* hostSlots = nullptr;
    PlayingTune* current = nullptr;
    const uint8_t* lastData = nullptr;
    int32_t lastLength = 0;
};

TuneState& tuneState() {
    static TuneState state;
    return state;
}

// Reads a host word, or `fallback` with no host, so without a host tunes are enabled, unmuted and
// at full volume.
uintptr_t slot(int index, uintptr_t fallback) {
    uintptr_t* slots = tuneState().hostSlots;
    return slots != nullptr ? slots[index] : fallback;
}

void notify(uintptr_t handle, intptr_t state) {
    uintptr_t message = slot(kSlotMessage, 0);
    // Without a message number nothing is posted; the handle goes in wParam and the state code in
    // lParam.
    if (message != 0) postMessage(slot(kSlotWindow, 0), static_cast<uint32_t>(message), handle, state);
}

// Mute wins over the volume word; a volume above 100 plays at 100.
int32_t effectiveVolume() {
    if (slot(kSlotMute, 0) != 0) return 0;
    uintptr_t volume = slot(kSlotVolume, 100);
    return volume > 100 ? 100 : static_cast<int32_t>(volume);
}

// Each frame is two 16-bit samples, so `bytes` / 4 frames are written; past the end a looping tune
// restarts at frame 0 and a finished one writes silence. Samples scale by percent: 1000 at volume
// 60 gives 600.
void fillTune(void* context, uint8_t* buffer, int32_t bytes) {
    auto* tune = static_cast<PlayingTune*>(context);
    auto* out = reinterpret_cast<int16_t*>(buffer);
    int32_t frames = bytes / 4;
    for (int32_t i = 0; i < frames; i++) {
        // An empty tune never loops and only writes silence.
        if (tune->position >= tune->pcm.frames && tune->loop && tune->pcm.frames > 0) tune->position = 0;
        if (tune->position >= tune->pcm.frames) {
            out[2 * i] = out[2 * i + 1] = 0;
            continue;
        }
        const int16_t* in = tune->pcm.samples + static_cast<size_t>(tune->position++) * 2;
        out[2 * i] = static_cast<int16_t>(in[0] * tune->volume / 100);
        out[2 * i + 1] = static_cast<int16_t>(in[1] * tune->volume / 100);
    }
}

void releaseTune(PlayingTune* tune) {
    if (tune == nullptr) return;
    waveOutputDestroy(tune->output);
    freeTunePcm(&tune->pcm);
    vokFree(tune);
}

// Builds and opens a tune's playback; a tune that cannot be rendered or
// heard keeps its record and plays nothing.
PlayingTune* startPlayback(uintptr_t handle, const uint8_t* bytes, int32_t length, int format, bool loop) {
    // Zeroed, so a tune returned early has no output and plays nothing while still holding its
    // handle.
    auto* tune = allocZeroed<PlayingTune>(kAllocSound);
    if (tune == nullptr) return nullptr;
    tune->handle = handle;
    tune->loop = loop;
    tune->volume = effectiveVolume();
    if (waveDevice() == WaveDevice::None) return tune;
    int32_t rate = preferredWaveRate();
    if (!renderTune(bytes, length, format, rate, &tune->pcm)) return tune;
    tune->output = waveOutputCreate(fillTune, tune);
    // 8192 bytes are 2048 stereo 16-bit frames per buffer; if opening fails the tune stays current
    // but silent.
    if (tune->output != nullptr) waveOutputOpen(tune->output, WaveFormat{rate, 2, 16}, 8192);
    return tune;
}

} // namespace

uintptr_t playTune(const uint8_t* bytes, int32_t length, int format, bool loop) {
    TuneState& state = tuneState();
    std::unique_lock<std::mutex> guard(state.lock);
    // Checked before a handle is taken, so a disabled play returns 0 and leaves no record.
    if (slot(kSlotEnabled, 1) == 0) return 0;
    uintptr_t handle;
    {
        TuneLog& log = tuneLog();
        std::lock_guard<std::mutex> logGuard(log.lock);
        handle = log.nextHandle++;
        // Skips 0 on wraparound so a real handle is never 0.
        if (log.nextHandle == 0) log.nextHandle = 1;
    }
    record(TuneRecord{TuneCall::Play, handle, bytes, length, format, loop});
    state.lastData = bytes;
    state.lastLength = length;
    // One tune at a time: a new one replaces the current one.
    PlayingTune* previous = state.current;
    state.current = startPlayback(handle, bytes, length, format, loop);
    // The previous tune is released after the lock is dropped: closing its output can wait up to
    // half a second for its feeder, which would otherwise hold up every other tune call.
    guard.unlock();
    releaseTune(previous);
    notify(handle, kNotifyStarted);
    return handle;
}

void stopTune(uintptr_t handle) {
    // Recorded for any handle, but only the current tune is stopped; an older one was already
    // released when replaced.
    record(TuneRecord{TuneCall::Stop, handle, nullptr, 0, 0, false});
    TuneState& state = tuneState();
    PlayingTune* stopped = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.current != nullptr && state.current->handle == handle) {
            stopped = state.current;
            state.current = nullptr;
        }
    }
    releaseTune(stopped);
}

void pauseTune(uintptr_t handle) {
    record(TuneRecord{TuneCall::Pause, handle, nullptr, 0, 0, false});
    TuneState& state = tuneState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.current == nullptr || state.current->handle != handle) return;
    // Pausing only sets the output's paused flag, so its feeder writes silence while the position
    // stays put; a tune without an output still gets the notification.
    waveOutputPause(state.current->output, true);
    notify(handle, kNotifyPaused);
}

void resumeTune(uintptr_t handle) {
    record(TuneRecord{TuneCall::Resume, handle, nullptr, 0, 0, false});
    TuneState& state = tuneState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.current == nullptr || state.current->handle != handle) return;
    waveOutputPause(state.current->output, false);
    notify(handle, kNotifyResumed);
}

void setTuneHost(uintptr_t* slots) {
    std::lock_guard<std::mutex> guard(tuneState().lock);
    tuneState().hostSlots = slots;
}

void forgetTuneHost(const uintptr_t* slots) {
    std::lock_guard<std::mutex> guard(tuneState().lock);
    // Only the same slots are forgotten, so a closing host cannot clear slots a newer host has
    // set.
    if (slots != nullptr && tuneState().hostSlots == slots) tuneState().hostSlots = nullptr;
}

void setTuneVolume(int32_t percent) {
    // Out-of-range values become 100 here, while tuneCommandVolume clamps instead: -5 is stored as
    // 100.
    if (percent < 0 || percent > 100) percent = 100;
    {
        std::lock_guard<std::mutex> guard(tuneState().lock);
        if (tuneState().hostSlots != nullptr) tuneState().hostSlots[kSlotVolume] = static_cast<uintptr_t>(percent);
    }
    // While muted, the new volume is only stored and the current tune is left as it is.
    if (slot(kSlotMute, 0) == 0) tuneCommandVolume(percent);
}

bool tuneCommandVolume(int32_t percent) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    TuneState& state = tuneState();
    std::lock_guard<std::mutex> guard(state.lock);
    PlayingTune* tune = state.current;
    if (tune == nullptr) return false;
    // The output's lock keeps the change out of the middle of a fill, which reads the volume for
    // every frame.
    waveOutputLock(tune->output);
    tune->volume = percent;
    waveOutputUnlock(tune->output);
    return true;
}

// The pointer is the one handed to playTune, not a copy, so it is valid only while the caller
// keeps those bytes.
const uint8_t* lastTuneData(int32_t* length) {
    std::lock_guard<std::mutex> guard(tuneState().lock);
    if (length != nullptr) *length = tuneState().lastLength;
    return tuneState().lastData;
}

void clearLastTuneData() {
    std::lock_guard<std::mutex> guard(tuneState().lock);
    tuneState().lastData = nullptr;
    tuneState().lastLength = 0;
}

int tuneRecordCount() {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.count < kTuneRecords ? log.count : kTuneRecords;
}

const TuneRecord* tuneRecord(int index) {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    int kept = log.count < kTuneRecords ? log.count : kTuneRecords;
    if (index < 0 || index >= kept) return nullptr;
    // After 70 calls 64 are kept, first is 6, and index 0 reads slot 6, the oldest kept call.
    int first = log.count - kept;
    return &log.records[(first + index) % kTuneRecords];
}

void clearTuneRecords() {
    TuneLog& log = tuneLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // Only the count is reset; handles keep counting, so none is reused after a clear.
    log.count = 0;
}

} // namespace vok::platform
