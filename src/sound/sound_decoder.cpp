// Sound decoders (see sound_decoder.h).
#include "sound/sound_decoder.h"

#include <cstring>

#include "util/memory.h"

namespace vok::sound {

namespace {

// Packet length in frames, counting the header frame that carries the raw starting samples.
constexpr int32_t kAdpcmPacketFrames = 4096;

// Step sizes indexed by stepIndex, which is always clamped to 0..88.
constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step-index moves by the magnitude bits of a code, per code width.
constexpr int8_t kIndexMoves2[2] = {-1, 2};
constexpr int8_t kIndexMoves3[4] = {-1, -1, 2, 4};
constexpr int8_t kIndexMoves4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int8_t kIndexMoves5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
// Indexed by codeBits - 2; the row for b bits has 2^(b-1) entries, one per magnitude value.
constexpr const int8_t* kIndexMoves[4] = {kIndexMoves2, kIndexMoves3, kIndexMoves4, kIndexMoves5};

// Reads `count` bits, most significant first; false (and nothing consumed)
// when the data holds fewer.
bool readBits(AdpcmDecoder* state, int32_t count, uint32_t* value) {
    // Checked before consuming, and `exhausted` stays set, so once the data runs short every later
    // read fails too. The 64-bit product keeps length * 8 from overflowing.
    if (state->exhausted || static_cast<int64_t>(state->length) * 8 - state->bitPosition < count) {
        state->exhausted = true;
        return false;
    }
    uint32_t result = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t bit = state->bitPosition++;
        // Bit 0 is the most significant bit of byte 0.
        result = result << 1 | ((state->data[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    *value = result;
    return true;
}

int32_t clampSample(int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

// One code of one channel: the difference is the step scaled by the code's
// magnitude bits, starting from the step's smallest fraction so that the
// difference lies in the middle of the code's range; the top bit is the sign.
void applyCode(AdpcmDecoder* state, int32_t channel, uint32_t code) {
    int32_t bits = state->codeBits;
    uint32_t signBit = 1u << (bits - 1);
    int32_t step = kStepTable[state->stepIndex[channel]];
    // Example with 4 bits, step 16 and code 0101: the difference starts at 2, mask 4 adds 16 and
    // mask 1 adds 4, giving +22; the index then moves by kIndexMoves4[5] = 4.
    int32_t difference = step >> (bits - 1);
    for (uint32_t mask = signBit >> 1; mask != 0; mask >>= 1) {
        if ((code & mask) != 0) difference += step;
        step >>= 1;
    }
    // Summed in int32 and clamped, so a large difference saturates rather than wrapping.
    int32_t predicted = state->predicted[channel] + ((code & signBit) != 0 ? -difference : difference);
    state->predicted[channel] = clampSample(predicted);
    int32_t index = state->stepIndex[channel] + kIndexMoves[bits - 2][code & (signBit - 1)];
    state->stepIndex[channel] = index < 0 ? 0 : index > 88 ? 88 : index;
}

// Decodes one frame into `out` (channels samples); false when the data ran out.
bool adpcmFrame(AdpcmDecoder* state, int16_t* out) {
    uint32_t value = 0;
    // The header frame gives each channel a 16-bit starting sample and a 6-bit step index, and is
    // output as decoded.
    if (state->frameInPacket == 0) {
        for (int32_t channel = 0; channel < state->channels; channel++) {
            // Returning partway leaves a partly updated frame unwritten; the sticky exhaustion
            // ends the stream.
            if (!readBits(state, 16, &value)) return false;
            state->predicted[channel] = static_cast<int16_t>(value);
            if (!readBits(state, 6, &value)) return false;
            state->stepIndex[channel] = static_cast<int32_t>(value) > 88 ? 88 : static_cast<int32_t>(value);
        }
    } else {
        for (int32_t channel = 0; channel < state->channels; channel++) {
            if (!readBits(state, state->codeBits, &value)) return false;
            applyCode(state, channel, value);
        }
    }
    // Counts the header frame as well, so frame 4096 reads a new header.
    if (++state->frameInPacket == kAdpcmPacketFrames) state->frameInPacket = 0;
    if (out != nullptr) {
        for (int32_t channel = 0; channel < state->channels; channel++) out[channel] = static_cast<int16_t>(state->predicted[channel]);
    }
    return true;
}

} // namespace

// Zeroing resets the predictors, the packet position and the exhaustion flag. With no data, the
// 2-bit size read fails, codeBits stays 2 and every frame decodes as silence.
void adpcmReset(AdpcmDecoder* state, const uint8_t* data, int32_t length, int32_t channels) {
    std::memset(state, 0, sizeof *state);
    state->data = data;
    state->length = data != nullptr && length > 0 ? length : 0;
    state->channels = channels == 2 ? 2 : 1;
    uint32_t size = 0;
    // Size field 0..3 gives 2..5 bits per code.
    state->codeBits = readBits(state, 2, &size) ? static_cast<int32_t>(size) + 2 : 2;
}

// Stops at the first frame the data cannot supply and fills the rest with zeros, which is 16-bit
// silence.
void adpcmDecode(AdpcmDecoder* state, int16_t* destination, int32_t frames) {
    int32_t done = 0;
    while (done < frames && adpcmFrame(state, destination != nullptr ? destination + done * state->channels : nullptr)) done++;
    if (destination != nullptr && done < frames) {
        std::memset(destination + done * state->channels, 0, sizeof(int16_t) * (frames - done) * state->channels);
    }
}

bool codingPlayable(uint8_t format) {
    uint8_t coding = formatCoding(format);
    return coding == kCodingRaw || coding == kCodingAdpcm || coding == kCodingMp3 || coding == kCodingRawLittleEndian;
}

// The other codings allocate nothing; reset sets up their state. Only a failed mp3SoundCreate is
// reported here, after its block is freed.
bool soundDecoderCreate(SoundDecoder* decoder, uint8_t format) {
    std::memset(decoder, 0, sizeof *decoder);
    decoder->format = format;
    decoder->coding = formatCoding(format);
    if (decoder->coding != kCodingMp3) return true;
    decoder->mp3 = allocZeroed<Mp3SoundDecoder>(kAllocSound);
    if (decoder->mp3 == nullptr) return false;
    if (!mp3SoundCreate(decoder->mp3)) {
        vokFree(decoder->mp3);
        decoder->mp3 = nullptr;
        reportAllocationFailure(kAllocSound);
        return false;
    }
    return true;
}

void soundDecoderDestroy(SoundDecoder* decoder) {
    if (decoder->mp3 != nullptr) {
        mp3SoundDestroy(decoder->mp3);
        vokFree(decoder->mp3);
        // Nulled so that a second destroy does nothing.
        decoder->mp3 = nullptr;
    }
}

bool soundDecoderReset(SoundDecoder* decoder, const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 0) length = 0;
    uint8_t format = decoder->format;
    switch (decoder->coding) {
    case kCodingAdpcm:
        adpcmReset(&decoder->adpcm, data, length, formatChannels(format));
        return true;
    case kCodingMp3:
        if (decoder->mp3 == nullptr) return false;
        mp3SoundReset(decoder->mp3, data, length, formatRate(format), formatChannels(format),
                      formatBytesPerSample(format) * 8);
        return true;
    // Every coding other than ADPCM and MP3 lands here and is copied byte for byte by
    // soundDecoderDecode.
    default:
        decoder->raw.data = data;
        decoder->raw.frameBytes = formatFrameBytes(format);
        // Rounds down to whole frames: 1001 bytes of 16-bit stereo give 250 frames.
        decoder->raw.frameCount = length / decoder->raw.frameBytes;
        decoder->raw.position = 0;
        decoder->raw.silence = formatSilence(format);
        return true;
    }
}

bool soundDecoderNextBlock(SoundDecoder* decoder, const uint8_t* data, int32_t length, bool first) {
    if (decoder->coding != kCodingMp3 || first) {
        bool ready = soundDecoderReset(decoder, data, length);
        // For non-MP3 codings mp3 is null, so only MP3 streams get marked.
        if (ready && decoder->mp3 != nullptr) decoder->mp3->streaming = true;
        return ready;
    }
    if (decoder->mp3 == nullptr) return false;
    mp3SoundContinue(decoder->mp3, data, length);
    return true;
}

void soundDecoderDecode(SoundDecoder* decoder, uint8_t* destination, int32_t frames) {
    if (frames <= 0) return;
    switch (decoder->coding) {
    case kCodingAdpcm: {
        // ADPCM always decodes to 16-bit; an 8-bit format word narrows it.
        if ((decoder->format & kFormat16Bit) != 0 || destination == nullptr) {
            adpcmDecode(&decoder->adpcm, reinterpret_cast<int16_t*>(destination), frames);
            return;
        }
        int16_t block[256];
        int32_t channels = decoder->adpcm.channels;
        while (frames > 0) {
            // 256 frames mono or 128 stereo, so one take fits the block.
            int32_t take = frames < 256 / channels ? frames : 256 / channels;
            adpcmDecode(&decoder->adpcm, block, take);
            // The arithmetic shift gives -128..127, so -32768 becomes 0 and 0 becomes 128.
            for (int32_t i = 0; i < take * channels; i++) *destination++ = static_cast<uint8_t>((block[i] >> 8) + 128);
            frames -= take;
        }
        return;
    }
    case kCodingMp3:
        if (decoder->mp3 != nullptr) {
            mp3SoundDecode(decoder->mp3, destination, frames);
        } else if (destination != nullptr) {
            std::memset(destination, formatSilence(decoder->format), static_cast<size_t>(frames) * formatFrameBytes(decoder->format));
        }
        return;
    default: {
        RawDecoder& raw = decoder->raw;
        // Example: with 100 frames, position 90 and 32 requested, 10 frames are copied, 22 filled
        // with silence, and position ends at 100.
        int32_t available = raw.frameCount - raw.position;
        int32_t take = frames < available ? frames : available;
        if (take < 0) take = 0;
        if (destination != nullptr) {
            if (take > 0) std::memcpy(destination, raw.data + static_cast<size_t>(raw.position) * raw.frameBytes, static_cast<size_t>(take) * raw.frameBytes);
            std::memset(destination + static_cast<size_t>(take) * raw.frameBytes, raw.silence, static_cast<size_t>(frames - take) * raw.frameBytes);
        }
        // Advances even when destination is null, which is how skipping works.
        raw.position += take;
        return;
    }
    }
}

} // namespace vok::sound
