// The device tune player: plays a whole sound file (standard MIDI file or
// AMR) the way a phone's ring-tone player does, and reports its progress
// back to the host as tune notifications.
//
// A tune is rendered from memory to PCM (MIDI through FluidSynth with a
// General MIDI sound font, AMR through the AMR-NB decoder) in the output
// format of the wave output (the preferred rate, stereo, 16-bit) and played
// through a wave output of its own; nothing is written to any file. The
// host context decides: word 10 tunes enabled (0: no tune starts), word 7
// mute, word 11 the volume in percent, words 0 and 9 the window and message
// number of the notifications (wParam the handle, lParam 0x20102 started,
// 0x30102 paused, 0x40102 resumed). A looping tune starts over at its end.
//
// Every call is also recorded, so that tests and the vok tool can see what
// the player asked for.
#pragma once

#include <cstdint>

namespace vok::platform {

enum class TuneCall : uint8_t { Play, Stop, Pause, Resume };

struct TuneRecord {
    TuneCall call;
    uintptr_t handle;
    const uint8_t* bytes;   // Play only: the file handed over (not owned)
    int32_t length;
    int format;
    bool loop;
};

// Tune formats the player renders (the kinds of the movie's tune tag).
constexpr int kTuneFormatMidi = 1;
constexpr int kTuneFormatAmr = 5;

// Starts a tune; returns its handle (never 0), or 0 when tunes are
// disabled by the host context. A tune that cannot be rendered keeps its
// handle and plays nothing.
uintptr_t playTune(const uint8_t* bytes, int32_t length, int format, bool loop);
void stopTune(uintptr_t handle);
void pauseTune(uintptr_t handle);
void resumeTune(uintptr_t handle);

// The host context slots the tune player reads (null: tunes enabled, no
// notifications, full volume); kept for the life of the process.
void setTuneHost(uintptr_t* slots);
// Forgets the host slots when they are `slots` (a closing player's host,
// whose context need not outlive it).
void forgetTuneHost(const uintptr_t* slots);
// Volume in percent: stored in word 11 (outside 0..100 becomes 100) and,
// unless muted, applied to the current tune.
void setTuneVolume(int32_t percent);
// Applies a volume in percent to the current tune only (the ring-tone
// player's volume command); false when no tune is loaded.
bool tuneCommandVolume(int32_t percent);
// The bytes of the last tune handed over (null and 0 before any).
const uint8_t* lastTuneData(int32_t* length);
void clearLastTuneData();

// 16-bit PCM of a rendered tune (vokMalloc'd samples).
struct TunePcm {
    int16_t* samples;  // interleaved
    int32_t frames;
    int32_t rate;
    int32_t channels;
};
// Renders a tune file from memory; false (nothing allocated) when it is
// not a tune of that format or cannot be decoded.
[[nodiscard]] bool renderTune(const uint8_t* bytes, int32_t length, int format, int32_t rate, TunePcm* out);
void freeTunePcm(TunePcm* pcm);

// Recording (tests and tools).
int tuneRecordCount();
const TuneRecord* tuneRecord(int index);
void clearTuneRecords();

} // namespace vok::platform
