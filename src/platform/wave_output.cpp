// Wave output: the feeder thread, the silent and capture devices, and the
// device choice (see wave_output.h). The live device's calls are in
// wave_output_sdl.cpp.
#include "platform/wave_output.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wave_output_internal.h"
#include "util/memory.h"

namespace vok::platform {

namespace {

// Atomic so any thread may read the choice without a lock; with the default None, waveOutputOpen
// fails.
struct DeviceChoice {
    std::atomic<WaveDevice> device{WaveDevice::None};
    std::atomic<int32_t> rate{11025};
};

DeviceChoice& deviceChoice() {
    static DeviceChoice choice;
    return choice;
}

// Open capture outputs, newest last.
constexpr int kMaxCaptureOutputs = 8;
struct CaptureList {
    std::mutex lock;
    WaveOutput* outputs[kMaxCaptureOutputs];
    int count;
};

CaptureList& captureList() {
    static CaptureList list;
    return list;
}

std::atomic<int> feederCount{0};

constexpr auto kEventWait = std::chrono::milliseconds(10000);
// Close waits at most 50 times 10 ms, half a second, for the feeder before leaving it to end on
// its own.
constexpr int kCloseTries = 50;
constexpr auto kCloseTryWait = std::chrono::milliseconds(10);

// 8-bit PCM is unsigned with silence at 128; 16-bit is signed with silence at 0.
uint8_t silenceByte(const WaveFormat& format) { return format.bits == 8 ? 128 : 0; }

// Fills one buffer under the producer's lock; false once the output closed.
bool fillBuffer(FeederShared* shared, uint8_t* buffer) {
    // Filling under the producer's lock lets waveOutputLock callers change fill state between
    // buffers; `open` is read under the same lock, so no fill starts after close clears it.
    std::lock_guard<std::mutex> guard(shared->lock);
    if (!shared->open) return false;
    if (shared->paused.load(std::memory_order_relaxed)) {
        std::memset(buffer, silenceByte(shared->format), static_cast<size_t>(shared->bufferBytes));
    } else {
        shared->fill(shared->context, buffer, shared->bufferBytes);
    }
    return true;
}

// Frees both buffers and the state; called by whichever of the closer and the feeder is the last
// to use it.
void freeShared(FeederShared* shared) {
    for (uint8_t*& buffer : shared->buffers) {
        vokFree(buffer);
        buffer = nullptr;
    }
    destroyObject(shared);
}

// Sleeps until signalled or for at most 10 s, then fills each free buffer in turn and marks it
// queued; for the silent device it also plays the older buffer by waiting its duration. It ends on
// stop or when a fill finds the output closed.
void feederThread(FeederShared* shared) {
    feederCount++;
    int next = 0;  // buffers are filled and played in turn
    for (;;) {
        {
            std::unique_lock<std::mutex> state(shared->stateLock);
            shared->event.wait_for(state, kEventWait, [&] { return shared->signalled || shared->stop; });
            shared->signalled = false;
            if (shared->stop) break;
        }
        bool closed = false;
        for (int turn = 0; turn < 2 && !closed; turn++) {
            int index = next;
            {
                std::lock_guard<std::mutex> state(shared->stateLock);
                // A buffer still queued has not been played, so filling stops here until the next
                // signal.
                if (shared->queued[index]) break;
            }
            // The buffer is free: only this thread touches it until it is queued.
            if (!fillBuffer(shared, shared->buffers[index])) {
                closed = true;
                break;
            }
            {
                std::lock_guard<std::mutex> state(shared->stateLock);
                shared->queued[index] = true;
                shared->consumed[index] = 0;
            }
            next = 1 - next;
        }
        if (closed) break;
        if (shared->device == WaveDevice::Silent) {
            // The silent device plays the older buffer by waiting its duration.
            int32_t frameBytes = shared->format.channels * shared->format.bits / 8;
            // For 8192 bytes of stereo 16-bit at 11025 Hz, 4-byte frames give 2048 frames and 2048
            // * 1000 / 11025 = 185 ms.
            int64_t ms = static_cast<int64_t>(shared->bufferBytes / frameBytes) * 1000 / shared->format.rate;
            std::unique_lock<std::mutex> state(shared->stateLock);
            shared->event.wait_for(state, std::chrono::milliseconds(ms), [&] { return shared->stop; });
            if (shared->stop) break;
            // `next` names the buffer to fill next, which is the older one when still queued;
            // otherwise only the other buffer is queued.
            int played = shared->queued[next] ? next : 1 - next;
            shared->queued[played] = false;
            // Setting signalled makes the next wait return at once, so the freed buffer is
            // refilled without delay.
            shared->signalled = true;
        }
    }
    feederCount--;
    bool orphaned;
    {
        std::lock_guard<std::mutex> state(shared->stateLock);
        // threadEnded and orphaned are both handled under stateLock, so exactly one of the closer
        // and the feeder frees the shared state.
        shared->threadEnded = true;
        orphaned = shared->orphaned;
        shared->event.notify_all();
    }
    if (orphaned) freeShared(shared);
}

void addCapture(WaveOutput* output) {
    CaptureList& list = captureList();
    std::lock_guard<std::mutex> guard(list.lock);
    // The list holds at most eight outputs; when full, the output is not added.
    if (list.count < kMaxCaptureOutputs) list.outputs[list.count++] = output;
}

bool removeCapture(WaveOutput* output) {
    CaptureList& list = captureList();
    std::lock_guard<std::mutex> guard(list.lock);
    for (int i = 0; i < list.count; i++) {
        if (list.outputs[i] != output) continue;
        // Shifts later entries down, keeping the order of opening.
        for (int j = i + 1; j < list.count; j++) list.outputs[j - 1] = list.outputs[j];
        list.count--;
        return true;
    }
    return false;
}

} // namespace

void setWaveDevice(WaveDevice device, int32_t preferredRate) {
    deviceChoice().device = device;
    // Only 22050 and 44100 are kept; any other rate, such as 48000, becomes 11025.
    deviceChoice().rate = preferredRate == 22050 || preferredRate == 44100 ? preferredRate : 11025;
}

WaveDevice waveDevice() { return deviceChoice().device; }
int32_t preferredWaveRate() { return deviceChoice().rate; }

bool useLiveAudio(int32_t rate) {
    if (!liveAudioAvailable()) return false;
    setWaveDevice(WaveDevice::Live, rate);
    return true;
}

WaveOutput* waveOutputCreate(WaveFill fill, void* context) {
    auto* output = createObject<WaveOutput>(kAllocSound);
    if (output == nullptr) return nullptr;
    output->shared = createObject<FeederShared>(kAllocSound);
    if (output->shared == nullptr) {
        destroyObject(output);
        return nullptr;
    }
    output->shared->fill = fill;
    output->shared->context = context;
    return output;
}

bool waveOutputOpen(WaveOutput* output, const WaveFormat& format, int32_t bufferBytes) {
    // Opening an already open output succeeds without change; a null output fails.
    if (output == nullptr || output->isOpen) return output != nullptr;
    WaveDevice device = waveDevice();
    if (device == WaveDevice::None || bufferBytes <= 0) return false;
    FeederShared* shared = output->shared;
    if (shared == nullptr) {
        // A feeder that outlived its close took the old state with it.
        shared = createObject<FeederShared>(kAllocSound);
        if (shared == nullptr) return false;
        shared->fill = output->fill;
        shared->context = output->context;
        output->shared = shared;
    }
    shared->format = format;
    shared->device = device;
    shared->bufferBytes = bufferBytes;
    shared->stop = false;
    shared->signalled = true;  // both buffers are filled at once
    shared->threadEnded = false;
    shared->queued[0] = shared->queued[1] = false;
    // The capture device gets no buffers or feeder: waveCapturePull calls the fill directly.
    if (device != WaveDevice::Capture) {
        for (uint8_t*& buffer : shared->buffers) {
            // Buffers from an earlier open are reused; if one cannot be made, the output stays
            // closed and any buffer already made is kept for the next try.
            if (buffer == nullptr) buffer = static_cast<uint8_t*>(vokMalloc(static_cast<size_t>(bufferBytes)));
            if (buffer == nullptr) {
                reportAllocationFailure(kAllocSound);
                return false;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->open = true;
    }
    if (device == WaveDevice::Capture) {
        addCapture(output);
        output->isOpen = true;
        return true;
    }
    // If the live device cannot open, open is cleared again and no feeder starts.
    if (device == WaveDevice::Live && !liveAudioOpen(shared)) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->open = false;
        return false;
    }
    output->thread = std::thread(feederThread, shared);
    output->isOpen = true;
    return true;
}

bool waveOutputIsOpen(const WaveOutput* output) { return output != nullptr && output->isOpen; }

void waveOutputClose(WaveOutput* output) {
    if (output == nullptr || !output->isOpen) return;
    // Clearing open under the producer's lock first means the feeder's next fill returns false and
    // the feeder exits.
    output->isOpen = false;
    FeederShared* shared = output->shared;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->open = false;
    }
    if (shared->device == WaveDevice::Capture) {
        removeCapture(output);
        return;
    }
    {
        std::lock_guard<std::mutex> state(shared->stateLock);
        shared->stop = true;
        shared->event.notify_all();
    }
    if (shared->device == WaveDevice::Live) liveAudioClose(shared);
    bool ended = false;
    for (int attempt = 0; attempt < kCloseTries && !ended; attempt++) {
        std::unique_lock<std::mutex> state(shared->stateLock);
        ended = shared->event.wait_for(state, kCloseTryWait, [&] { return shared->threadEnded; });
        // Set under stateLock on the last try; a feeder that ends later sees it and frees the
        // state itself.
        if (!ended && attempt == kCloseTries - 1) shared->orphaned = true;
    }
    if (ended) {
        output->thread.join();
    } else {
        // The feeder will free the shared state when it ends; this output
        // starts afresh if it opens again.
        output->thread.detach();
        output->fill = shared->fill;
        output->context = shared->context;
        output->shared = nullptr;
    }
}

void waveOutputDestroy(WaveOutput* output) {
    if (output == nullptr) return;
    waveOutputClose(output);
    // After an orphaned close shared is null here, so the state is freed only by its feeder.
    if (output->shared != nullptr) freeShared(output->shared);
    destroyObject(output);
}

// Holds the producer's lock, so no fill runs until waveOutputUnlock.
void waveOutputLock(WaveOutput* output) {
    if (output != nullptr && output->shared != nullptr) output->shared->lock.lock();
}

void waveOutputUnlock(WaveOutput* output) {
    if (output != nullptr && output->shared != nullptr) output->shared->lock.unlock();
}

// The flag is read at the start of each fill, so a pause takes effect from the next buffer, which
// is silence.
void waveOutputPause(WaveOutput* output, bool paused) {
    if (output != nullptr && output->shared != nullptr) output->shared->paused.store(paused, std::memory_order_relaxed);
}

int waveCapturePull(uint8_t* destination, int32_t bytes) {
    CaptureList& list = captureList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (bytes <= 0) return 0;
    // The first listed output sets the mix format and outputs in any other format are skipped;
    // with none, the pull is silence at the preferred rate, stereo, 16-bit.
    WaveFormat format = list.count > 0 ? list.outputs[0]->shared->format : WaveFormat{preferredWaveRate(), 2, 16};
    std::memset(destination, silenceByte(format), static_cast<size_t>(bytes));
    uint8_t scratch[4096];
    int pulled = 0;
    for (int i = 0; i < list.count; i++) {
        FeederShared* shared = list.outputs[i]->shared;
        if (shared->format.rate != format.rate || shared->format.channels != format.channels ||
            shared->format.bits != format.bits) {
            continue;
        }
        pulled++;
        // Pulls in chunks of at most 4096 bytes through the scratch buffer, each fill under that
        // output's lock.
        for (int32_t done = 0; done < bytes;) {
            int32_t take = bytes - done < static_cast<int32_t>(sizeof scratch) ? bytes - done : static_cast<int32_t>(sizeof scratch);
            {
                std::lock_guard<std::mutex> producer(shared->lock);
                if (shared->open && !shared->paused.load(std::memory_order_relaxed)) {
                    shared->fill(shared->context, scratch, take);
                } else {
                    std::memset(scratch, silenceByte(format), static_cast<size_t>(take));
                }
            }
            uint8_t* out = destination + done;
            if (format.bits == 16) {
                for (int32_t s = 0; s + 1 < take; s += 2) {
                    int16_t a, b;
                    std::memcpy(&a, out + s, 2);
                    std::memcpy(&b, scratch + s, 2);
                    int32_t sum = a + b;
                    // Sums clip to the 16-bit range: 30000 plus 10000 gives 32767.
                    int16_t clipped = static_cast<int16_t>(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
                    std::memcpy(out + s, &clipped, 2);
                }
            } else {
                for (int32_t s = 0; s < take; s++) {
                    // 8-bit samples sit around 128, so one 128 comes off the sum: 200 and 100 give
                    // 172, clipped to 0..255.
                    int32_t sum = out[s] + scratch[s] - 128;
                    out[s] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
                }
            }
            done += take;
        }
    }
    // Returns how many outputs were mixed in; 0 means the destination holds only silence.
    return pulled;
}

// Counts feeders still running, including any left to end on their own after a close timed out.
int runningFeederCount() { return feederCount.load(); }

} // namespace vok::platform
