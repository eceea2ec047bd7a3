// The device tune player: plays a whole sound file (MIDI, RIFF wave, AMR,
// MPEG audio) through the phone's ring-tone player and reports its progress
// back as tune notifications.
//
// For now this is a recording stand-in: it plays nothing, hands out handles,
// and remembers every call so that tests and the vok tool can see what the
// player asked for. The real player replaces the bodies, not the calls.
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

// Starts a tune; returns its handle (never 0).
uintptr_t playTune(const uint8_t* bytes, int32_t length, int format, bool loop);
void stopTune(uintptr_t handle);
void pauseTune(uintptr_t handle);
void resumeTune(uintptr_t handle);

// Recording (tests and tools).
int tuneRecordCount();
const TuneRecord* tuneRecord(int index);
void clearTuneRecords();

} // namespace vok::platform
