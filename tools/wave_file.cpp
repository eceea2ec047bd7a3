// The sound track of `vok render --wav` (see wave_file.h).
#include "wave_file.h"

#include <cstring>
#include <vector>

#include "platform/wave_output.h"

namespace vok::tool {

namespace {

// Stores the value little-endian with the low byte first; 0x12345678 becomes 78 56 34 12.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// RIFF's size field is the file length minus 8, which is 36 + dataBytes. Each frame is 2 channels
// of 2 bytes, so the byte rate is rate times 4; at 11025 Hz that is 44100 bytes a second.
void header(uint8_t* out, int32_t rate, uint32_t dataBytes) {
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);   // PCM
    put16(out + 22, 2);   // channels
    put32(out + 24, static_cast<uint32_t>(rate));
    put32(out + 28, static_cast<uint32_t>(rate) * 4);
    put16(out + 32, 4);   // block alignment
    put16(out + 34, 16);  // bits per sample
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, dataBytes);
}

} // namespace

void waveTrackUseCapture(int32_t rate) { platform::setWaveDevice(platform::WaveDevice::Capture, rate); }

bool waveTrackOpen(WaveTrack* track, const std::string& path, int32_t rate) {
    track->rate = rate;
    track->file = std::fopen(path.c_str(), "wb");
    // If fopen fails, the file stays null, so waveTrackPull does nothing and waveTrackClose
    // returns false.
    if (track->file == nullptr) return false;
    uint8_t bytes[44];
    header(bytes, rate, 0);
    track->failed = std::fwrite(bytes, 1, sizeof bytes, track->file) != sizeof bytes;
    return !track->failed;
}

void waveTrackPull(WaveTrack* track, uint32_t ms) {
    if (track->file == nullptr) return;
    track->pulledMs += ms;
    // Each target comes from the total time. At 11025 Hz, three pulls of 33 ms give targets 363,
    // 727 and 1091, which write 363, 364 and 364 frames.
    uint64_t target = track->pulledMs * static_cast<uint64_t>(track->rate) / 1000;
    uint64_t frames = target - track->pulledFrames;
    track->pulledFrames = target;
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
    // A pull too short to cover one more frame writes nothing.
    if (pcm.empty()) return;
    platform::waveCapturePull(pcm.data(), static_cast<int32_t>(pcm.size()));
    if (std::fwrite(pcm.data(), 1, pcm.size(), track->file) != pcm.size()) track->failed = true;
    // The byte count grows even when the write failed; the failure is reported by waveTrackClose.
    track->dataBytes += static_cast<uint32_t>(pcm.size());
}

bool waveTrackClose(WaveTrack* track) {
    if (track->file == nullptr) return false;
    uint8_t bytes[44];
    header(bytes, track->rate, track->dataBytes);
    // The file goes back to the start to rewrite the header with the final data size.
    if (std::fseek(track->file, 0, SEEK_SET) != 0 || std::fwrite(bytes, 1, sizeof bytes, track->file) != sizeof bytes) {
        track->failed = true;
    }
    if (std::fclose(track->file) != 0) track->failed = true;
    track->file = nullptr;
    // The capture device is deselected even when writing failed.
    platform::setWaveDevice(platform::WaveDevice::None);
    return !track->failed;
}

} // namespace vok::tool
