// Decoders of movie sounds: uncompressed PCM (both byte orders), the movie
// format's ADPCM (2 to 5 bits per code) and MP3 (through Mp3SoundDecoder),
// behind one record chosen by the coding of the sound's format word.
//
// The format word is the flags byte of DefineSound and SoundStreamHead:
// coding in bits 4-7 (0 raw, 16 ADPCM, 32 MP3, 48 raw little-endian, 240 a
// device tune), rate index in bits 2-3 (5512, 11025, 22050, 44100 Hz),
// bit 1 16-bit samples (else unsigned 8-bit), bit 0 stereo.
//
// Every decoder reads only inside the data it was reset on: a sound whose
// declared sample count runs past its tag, or an ADPCM packet cut short,
// yields what the data holds and then silence. Decoding writes frames in the
// sound's own format; a null destination only advances.
#pragma once

#include <cstdint>

#include "sound/mp3_sound.h"

namespace vok::sound {

enum SoundCoding : uint8_t {
    kCodingRaw = 0x00,
    kCodingAdpcm = 0x10,
    kCodingMp3 = 0x20,
    kCodingRawLittleEndian = 0x30,
    kCodingDeviceTune = 0xF0,
};

constexpr uint8_t kFormat16Bit = 2;
constexpr uint8_t kFormatStereo = 1;

inline uint8_t formatCoding(uint8_t format) { return static_cast<uint8_t>(format & 0xF0); }
inline int32_t formatRateIndex(uint8_t format) { return (format >> 2) & 3; }
// Halvings from 44100 Hz: 3, 2, 1, 0 for rate indexes 0..3.
inline int32_t formatRateShift(uint8_t format) { return 3 - formatRateIndex(format); }
inline int32_t formatRate(uint8_t format) {
    static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
    return kRates[formatRateIndex(format)];
}
inline int32_t formatChannels(uint8_t format) { return (format & kFormatStereo) != 0 ? 2 : 1; }
inline int32_t formatBytesPerSample(uint8_t format) { return (format & kFormat16Bit) != 0 ? 2 : 1; }
inline int32_t formatFrameBytes(uint8_t format) { return formatChannels(format) * formatBytesPerSample(format); }
// The byte of silence of a format (unsigned 8-bit samples rest at 128).
inline uint8_t formatSilence(uint8_t format) { return (format & kFormat16Bit) != 0 ? 0 : 128; }

// State of the ADPCM decoder: a bit reader over the data and, per channel,
// the predicted sample and the step index.
struct AdpcmDecoder {
    const uint8_t* data;  // not owned
    int32_t length;
    int32_t bitPosition;  // next bit, from the most significant bit of byte 0
    int32_t codeBits;     // 2..5, read from the first two bits
    int32_t channels;
    int32_t predicted[2];
    int32_t stepIndex[2];
    int32_t frameInPacket; // 0 at the start of a 4096-frame packet
    bool exhausted;        // the data ran out: the rest is silence
};

void adpcmReset(AdpcmDecoder* state, const uint8_t* data, int32_t length, int32_t channels);
// Writes `frames` interleaved 16-bit frames (or skips them when
// destination is null).
void adpcmDecode(AdpcmDecoder* state, int16_t* destination, int32_t frames);

struct RawDecoder {
    const uint8_t* data;  // not owned
    int32_t frameBytes;
    int32_t frameCount;   // whole frames the data holds
    int32_t position;     // next frame
    uint8_t silence;
};

// One decoder for any playable coding.
struct SoundDecoder {
    uint8_t format;
    uint8_t coding;
    RawDecoder raw;
    AdpcmDecoder adpcm;
    Mp3SoundDecoder* mp3;  // owned; only for MP3
};

// Whether the mixer can play sounds of this coding.
bool codingPlayable(uint8_t format);
// Prepares the decoder for `format`; the MP3 one allocates its decoder
// (false, reported with code 0x304, when memory runs out).
[[nodiscard]] bool soundDecoderCreate(SoundDecoder* decoder, uint8_t format);
void soundDecoderDestroy(SoundDecoder* decoder);
// Starts decoding from the first frame of `data`; false when the decoder
// has nothing to decode with (an MP3 decoder that could not be created).
bool soundDecoderReset(SoundDecoder* decoder, const uint8_t* data, int32_t length);
// Starts on the next block of a stream sound: MP3 goes on from the frames
// before (their bit reservoir and leftover samples), the other codings
// start afresh as each block stands alone. `first` marks the stream's
// first block, which always starts afresh.
bool soundDecoderNextBlock(SoundDecoder* decoder, const uint8_t* data, int32_t length, bool first);
// Produces `frames` frames in the sound's format (destination null: skip).
void soundDecoderDecode(SoundDecoder* decoder, uint8_t* destination, int32_t frames);

} // namespace vok::sound
