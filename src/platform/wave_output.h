// Wave output: plays a PCM stream that a fill function produces, through a
// feeder thread and two buffers.
//
// A WaveOutput exists before it is open (its lock guards the producer's
// lists from the start). Opening starts the feeder thread, which waits for
// an event (at most 10 s per wait), fills every free buffer by calling the
// fill function with the output's lock held, hands it to the device, and
// waits again. The device sets the event whenever it has played a buffer.
// The feeder never holds the lock while it waits, and the device's callback
// never takes it, so the producer's thread can always change its lists.
// Closing clears the open flag under the lock (so no fill starts after it),
// wakes the feeder and waits for it a bounded time (50 tries of 10 ms); a
// feeder stuck in a device call is then left to end on its own with the
// state it shares, and the output closes cleanly without it.
//
// Devices, chosen process-wide with setWaveDevice:
// - None (the default): opening fails, as on a phone without wave output;
// - Silent: the feeder plays each buffer by waiting for its duration;
// - Capture: no thread; waveCapturePull runs the fills of every open capture
//   output on the calling thread and sums them (tests, `vok render --wav`);
// - Live: the SDL2 audio device (its callback copies from the two buffers).
#pragma once

#include <cstdint>

namespace vok::platform {

enum class WaveDevice : uint8_t { None, Silent, Capture, Live };

// The device new outputs open on and the rate the player should mix at
// (11025, 22050 or 44100; others are taken as 11025).
void setWaveDevice(WaveDevice device, int32_t preferredRate = 11025);
WaveDevice waveDevice();
int32_t preferredWaveRate();

// Opens live audio for hosts with a speaker (the viewer): the SDL2 device
// at the given rate. Returns false when SDL has no audio device; the
// player then stays silent.
bool useLiveAudio(int32_t rate = 22050);

struct WaveFormat {
    int32_t rate;
    int32_t channels;  // 1 or 2
    int32_t bits;      // 8 or 16
};

// Fills `bytes` bytes of PCM; runs on the feeder thread (or the capture
// puller) with the output's lock held.
using WaveFill = void (*)(void* context, uint8_t* buffer, int32_t bytes);

struct WaveOutput;

// A closed output with its lock and event; null when memory runs out.
WaveOutput* waveOutputCreate(WaveFill fill, void* context);
// Opens the output on the current device with two buffers of
// `bufferBytes` bytes; false when the device cannot be opened.
bool waveOutputOpen(WaveOutput* output, const WaveFormat& format, int32_t bufferBytes);
bool waveOutputIsOpen(const WaveOutput* output);
// Stops feeding and closes the device; returns within about half a second.
void waveOutputClose(WaveOutput* output);
// Closes and frees.
void waveOutputDestroy(WaveOutput* output);
// Bracket changes to what the fill function reads.
void waveOutputLock(WaveOutput* output);
void waveOutputUnlock(WaveOutput* output);
// Silences the output without closing it (the fill is not called while paused).
void waveOutputPause(WaveOutput* output, bool paused);

// Capture device: pulls `bytes` bytes from every open capture output, each
// through its fill, sums them with saturation (16-bit formats; 8-bit as
// unsigned around 128) into `destination`. Outputs must share the format
// of the first; others are skipped. Returns the number of outputs pulled.
int waveCapturePull(uint8_t* destination, int32_t bytes);

// Test support: the number of feeder threads that are running.
int runningFeederCount();

} // namespace vok::platform
