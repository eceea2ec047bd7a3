// The sound track of `vok render --wav`: the player's mixed output pulled
// from the capture wave device in step with the frames, written as a
// 16-bit stereo PCM RIFF WAVE file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vok::tool {

struct WaveTrack {
    FILE* file = nullptr;
    int32_t rate = 11025;
    uint32_t dataBytes = 0;
    uint64_t pulledMs = 0;      // movie time covered so far, in ms...
    uint64_t pulledFrames = 0;  // ...and the sample frames written for it
    bool failed = false;
};

// Selects the capture device at `rate` (call before DllVokCreate).
void waveTrackUseCapture(int32_t rate);
// Creates the file with a header to be completed by waveTrackClose.
bool waveTrackOpen(WaveTrack* track, const std::string& path, int32_t rate);
// Pulls and writes the sound of `ms` more milliseconds of movie time; the
// frame count follows the total time, so no rounding adds up.
void waveTrackPull(WaveTrack* track, uint32_t ms);
// Completes the header and closes; false when anything failed to write.
bool waveTrackClose(WaveTrack* track);

} // namespace vok::tool
