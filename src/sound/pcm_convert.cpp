// Sound slice conversions, envelope and mixing (see pcm_convert.h).
#include "sound/pcm_convert.h"

#include <cstring>

#include "sound/sound_decoder.h"

namespace vok::sound {

namespace {

// Reads one native-order 16-bit sample through memcpy, so odd byte offsets in the buffer are fine,
// and widens it to int32 so that sums of two or more samples cannot overflow.
inline int32_t load16(const uint8_t* at) {
    int16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// Keeps only the low 16 bits of the value.
inline void store16(uint8_t* at, int32_t value) {
    int16_t narrow = static_cast<int16_t>(value);
    std::memcpy(at, &narrow, 2);
}

// Mean of two samples of one format, per sample of a frame.
void meanFrame(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t samples, bool sixteenBit) {
    // Division truncates toward zero for 16-bit samples (-3 and 0 give -1); unsigned 8-bit sums
    // are never negative.
    for (int32_t s = 0; s < samples; s++) {
        if (sixteenBit) {
            store16(out + 2 * s, (load16(a + 2 * s) + load16(b + 2 * s)) / 2);
        } else {
            out[s] = static_cast<uint8_t>((a[s] + b[s]) / 2);
        }
    }
}

} // namespace

// An odd frame count drops the last frame (5 frames give 2). Output frame i is read from frame 2i
// or later, so a forward pass in place never overwrites a frame it has yet to read.
int32_t halveRate(uint8_t* buffer, int32_t frames, uint8_t format) {
    int32_t frameBytes = formatFrameBytes(format);
    bool sixteenBit = (format & kFormat16Bit) != 0;
    int32_t half = frames / 2;
    if (formatChannels(format) == 1) {
        // memmove, as output and input coincide when i is 0.
        for (int32_t i = 0; i < half; i++) std::memmove(buffer + i * frameBytes, buffer + 2 * i * frameBytes, frameBytes);
    } else {
        for (int32_t i = 0; i < half; i++) {
            // Four bytes hold one 16-bit stereo frame, the largest frame of any format.
            uint8_t mean[4];
            meanFrame(mean, buffer + 2 * i * frameBytes, buffer + (2 * i + 1) * frameBytes, 2, sixteenBit);
            std::memcpy(buffer + i * frameBytes, mean, frameBytes);
        }
    }
    return half;
}

// The buffer must hold twice `frames`. Output frames 2i and 2i+1 lie at or after input frame i, so
// the pass runs from the end. Example: inputs A, B with previous P give (P+A)/2, A, (A+B)/2, B.
int32_t doubleRate(uint8_t* buffer, int32_t frames, uint8_t format, uint8_t* previous) {
    if (frames <= 0) return 0;
    int32_t frameBytes = formatFrameBytes(format);
    int32_t samples = formatChannels(format);
    bool sixteenBit = (format & kFormat16Bit) != 0;
    uint8_t last[4];
    // Saved first because the outputs overwrite the last input frame before the loop ends.
    std::memcpy(last, buffer + (frames - 1) * frameBytes, frameBytes);
    for (int32_t i = frames - 1; i >= 0; i--) {
        uint8_t current[4], before[4];
        // Both inputs are copied out before writing, since output frame 0 lands on input frame 0.
        std::memcpy(current, buffer + i * frameBytes, frameBytes);
        std::memcpy(before, i > 0 ? buffer + (i - 1) * frameBytes : previous, frameBytes);
        std::memcpy(buffer + (2 * i + 1) * frameBytes, current, frameBytes);
        meanFrame(buffer + 2 * i * frameBytes, before, current, samples, sixteenBit);
    }
    std::memcpy(previous, last, frameBytes);
    return frames * 2;
}

// Runs from the end because 16-bit sample i takes bytes 2i and 2i+1, at or beyond the unread byte
// i. Examples: 0 gives -32768, 128 gives 0, 255 gives 32512.
void widenSamples(uint8_t* buffer, int32_t samples) {
    for (int32_t i = samples - 1; i >= 0; i--) store16(buffer + 2 * i, (static_cast<int32_t>(buffer[i]) - 128) * 256);
}

void narrowSamples(uint8_t* buffer, int32_t samples) {
    for (int32_t i = 0; i < samples; i++) {
        // The cast to uint8_t keeps the high byte plus 128 modulo 256: -32768 gives 0, 32767 gives
        // 255.
        buffer[i] = static_cast<uint8_t>((static_cast<uint32_t>(load16(buffer + 2 * i)) >> 8) + 128);
    }
}

// Runs forward because output i never lies after input 2i.
void stereoToMono(uint8_t* buffer, int32_t frames, bool sixteenBit) {
    for (int32_t i = 0; i < frames; i++) {
        if (sixteenBit) {
            store16(buffer + 2 * i, (load16(buffer + 4 * i) + load16(buffer + 4 * i + 2)) / 2);
        } else {
            buffer[i] = static_cast<uint8_t>((buffer[2 * i] + buffer[2 * i + 1]) >> 1);
        }
    }
}

void monoToStereo(uint8_t* buffer, int32_t frames, bool sixteenBit) {
    int32_t bytes = sixteenBit ? 2 : 1;
    for (int32_t i = frames - 1; i >= 0; i--) {
        uint8_t sample[2];
        // Copied out first, since for frame 0 the output overwrites its own input.
        std::memcpy(sample, buffer + i * bytes, bytes);
        std::memcpy(buffer + 2 * i * bytes, sample, bytes);
        std::memcpy(buffer + (2 * i + 1) * bytes, sample, bytes);
    }
}

int32_t convertSlice(uint8_t* buffer, int32_t frames, uint8_t from, uint8_t to, RateConverterState* state) {
    int32_t fromRate = formatRateIndex(from), toRate = formatRateIndex(to);
    // Every slot is filled, so each doubling step starts from the same frame.
    if (fromRate < toRate && !state->primed && frames > 0) {
        // The first slice has no frame before it: its own first frame stands in.
        for (auto& previous : state->previous) std::memcpy(previous, buffer, formatFrameBytes(from));
    }
    if (fromRate < toRate) state->primed = true;
    // Each step moves the rate index by one: 44100 to 11025 Hz is two halvings, 2048 frames to
    // 1024 to 512.
    for (int32_t step = 0; fromRate > toRate; fromRate--, step++) frames = halveRate(buffer, frames, from);
    // Step k always uses slot k, so each doubling continues from the previous slice's last frame
    // at that stage; three slots cover 5512 to 44100 Hz.
    for (int32_t step = 0; fromRate < toRate; fromRate++, step++) frames = doubleRate(buffer, frames, from, state->previous[step]);
    bool fromSixteen = (from & kFormat16Bit) != 0, toSixteen = (to & kFormat16Bit) != 0;
    int32_t fromChannels = formatChannels(from), toChannels = formatChannels(to);
    // The channel count is still the source's here, as channels convert last.
    if (!fromSixteen && toSixteen) widenSamples(buffer, frames * fromChannels);
    if (fromSixteen && !toSixteen) narrowSamples(buffer, frames * fromChannels);
    // The samples already have the target size, so that size is passed.
    if (fromChannels == 2 && toChannels == 1) stereoToMono(buffer, frames, toSixteen);
    if (fromChannels == 1 && toChannels == 2) monoToStereo(buffer, frames, toSixteen);
    return frames;
}

// `segment` only moves forward, so the points must be sorted by position. A shift of 1 maps
// position 44100 to output sample 22050.
void applyEnvelope(uint8_t* buffer, int32_t frames, uint8_t format, const EnvelopeLevel* points, int32_t count,
                   int64_t start, int32_t outputShift) {
    if (count <= 0) return;
    bool sixteenBit = (format & kFormat16Bit) != 0;
    int32_t channels = formatChannels(format);
    int32_t segment = 0;  // first point at or after the sample
    for (int32_t i = 0; i < frames; i++) {
        int64_t at = start + i;
        while (segment < count && static_cast<int64_t>(points[segment].position >> outputShift) <= at) segment++;
        int32_t left, right;
        if (segment == 0) {
            left = points[0].left;
            right = points[0].right;
        } else if (segment == count) {
            left = points[count - 1].left;
            right = points[count - 1].right;
        } else {
            const EnvelopeLevel& a = points[segment - 1];
            const EnvelopeLevel& b = points[segment];
            int64_t from = a.position >> outputShift, span = (b.position >> outputShift) - from;
            int64_t into = at - from;
            // Example: levels 0 at 0 and 32768 at 100 give 8192 at 25. Two points that shift onto
            // the same sample take the later level.
            left = span > 0 ? static_cast<int32_t>(a.left + (static_cast<int64_t>(b.left) - a.left) * into / span) : b.left;
            right = span > 0 ? static_cast<int32_t>(a.right + (static_cast<int64_t>(b.right) - a.right) * into / span) : b.right;
        }
        int32_t levels[2] = {channels == 1 ? (left + right) / 2 : left, right};
        for (int32_t c = 0; c < channels; c++) {
            int64_t level = levels[c];
            if (sixteenBit) {
                uint8_t* at16 = buffer + (i * channels + c) * 2;
                // A level of 32768 leaves the sample unchanged and 16384 halves it.
                store16(at16, static_cast<int32_t>(load16(at16) * level / 32768));
            } else {
                uint8_t& sample = buffer[i * channels + c];
                // The 8-bit sample is centred on 0 before scaling and shifted back after.
                sample = static_cast<uint8_t>((static_cast<int32_t>(sample) - 128) * level / 32768 + 128);
            }
        }
    }
}

void sumSaturated(uint8_t* out, const uint8_t* const* slices, int32_t count, int32_t samples, bool sixteenBit) {
    int32_t bytes = sixteenBit ? 2 : 1;
    if (count == 0) {
        std::memset(out, sixteenBit ? 0 : 128, static_cast<size_t>(samples) * bytes);
        return;
    }
    if (count == 1) {
        std::memcpy(out, slices[0], static_cast<size_t>(samples) * bytes);
        return;
    }
    if (sixteenBit) {
        for (int32_t i = 0; i < samples; i++) {
            int32_t sum = 0;
            for (int32_t c = 0; c < count; c++) sum += load16(slices[c] + 2 * i);
            store16(out + 2 * i, sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
        }
    } else {
        // Each 8-bit slice carries a bias of 128, so the raw sum holds count biases, of which one
        // is kept. Example: 200 and 100 give 172; 200 and 200 give 272, limited to 255.
        int32_t bias = 128 * (count - 1);
        for (int32_t i = 0; i < samples; i++) {
            int32_t sum = -bias;
            for (int32_t c = 0; c < count; c++) sum += slices[c][i];
            out[i] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        }
    }
}

} // namespace vok::sound
