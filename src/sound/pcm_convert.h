// In-place conversions of decoded sound slices to the output format, the
// volume envelope, and the saturating sum of channels.
//
// A buffer holds interleaved frames of one format word (see
// sound_decoder.h): 8-bit samples are unsigned around 128, 16-bit samples
// signed. Conversions run in the order rate, sample size, channels; the
// caller's buffer must hold the larger of the input and the output (a slice
// of 2048 frames at 44100 Hz stereo 16-bit is the largest: 8192 bytes).
#pragma once

#include <cstdint>

namespace vok::sound {

// Halves the frame rate: mono keeps samples 0, 2, 4...; stereo replaces each
// pair of frames by their mean per channel. Returns the new frame count.
int32_t halveRate(uint8_t* buffer, int32_t frames, uint8_t format);
// Doubles the frame rate, working from the end: output frame 2i+1 is input
// frame i, output frame 2i the mean of input frames i-1 and i; for frame 0
// the frame before is `previous` (one frame of the format). `previous`
// then takes the last input frame, for the next slice.
int32_t doubleRate(uint8_t* buffer, int32_t frames, uint8_t format, uint8_t* previous);
// 8-bit unsigned to 16-bit signed: (sample - 128) << 8.
void widenSamples(uint8_t* buffer, int32_t samples);
// 16-bit to 8-bit unsigned: the high byte plus 128.
void narrowSamples(uint8_t* buffer, int32_t samples);
// Stereo to mono (mean of left and right) and mono to stereo (duplicated).
void stereoToMono(uint8_t* buffer, int32_t frames, bool sixteenBit);
void monoToStereo(uint8_t* buffer, int32_t frames, bool sixteenBit);

// The rate steps kept between slices: one previous frame per doubling.
struct RateConverterState {
    uint8_t previous[3][4];
    bool primed;  // previous holds frames (else the slice's first frame is used)
};

// Converts a slice of `frames` frames of `from` to `to` in place (rate,
// size, channels); returns the frame count in the output format.
int32_t convertSlice(uint8_t* buffer, int32_t frames, uint8_t from, uint8_t to, RateConverterState* state);

// A point of a volume envelope: position in 44100 Hz samples since the
// sound started, left and right level (32768 = full).
struct EnvelopeLevel {
    uint32_t position;
    uint16_t left;
    uint16_t right;
};

// Applies the envelope to `frames` output frames whose first frame lies at
// `start` (in output samples since the sound started); point positions are
// turned into output samples by `outputShift` (halvings from 44100 Hz).
// Before the first point its levels hold, after the last the last point's;
// between two points each level moves linearly. A mono output takes the
// mean of the two levels.
void applyEnvelope(uint8_t* buffer, int32_t frames, uint8_t format, const EnvelopeLevel* points, int32_t count,
                   int64_t start, int32_t outputShift);

// Sums `count` slices of `samples` samples into `out`: 16-bit saturated to
// -32768..32767, 8-bit as the sum less 128 per extra slice, limited to
// 0..255. No slice: silence; one: a copy.
void sumSaturated(uint8_t* out, const uint8_t* const* slices, int32_t count, int32_t samples, bool sixteenBit);

} // namespace vok::sound
