// Internals of the MPEG audio codec shared by its source files: the codec
// state, the bit readers and the per-layer frame decoders.
//
// Fixed point: subband and spectral samples are int32 with 22 fractional
// bits (1.0 = full scale = 2^22, one output LSB = 2^7). Layer III spectral
// values are held within +-2^27 so the transforms that follow stay in range.
#pragma once

#include <cstdint>
#include <cstring>

// Hot loops are built twice (plain x86-64 and AVX2) and picked at load time
// by an ifunc resolver. The ThreadSanitizer build turns this off: resolvers
// run before the sanitizer's runtime exists and crash when instrumented.
#if defined(VOK_NO_TARGET_CLONES)
#define VOK_TARGET_CLONES
#else
#define VOK_TARGET_CLONES __attribute__((target_clones("default", "avx2")))
#endif

#include "sound/mpeg_decoder.h"

namespace vok::mpeg {

constexpr int kSampleFraction = 22;
constexpr int32_t kSpectralLimit = 1 << 27;
constexpr int32_t kStreamBufferBytes = 8192;
constexpr int32_t kReservoirBytes = 4096;
constexpr int32_t kReadPadding = 16; // zero bytes after any buffer a bit reader walks

// Polyphase synthesis state of one channel: the last 16 transformed blocks
// (64 values each) as a ring, in output LSBs for the standard windowing step
// and in 256ths of an LSB for the fine one (switching variants mid-stream
// costs a short transient). Each block is stored twice, at `offset` and
// 1024 further on, so the 16 newest blocks always lie contiguously from
// `offset` and the window step reads them at fixed distances.
struct SynthesisChannel {
    int32_t ring[2048];
    int32_t offset;
};

// Layer III state that outlives a frame.
struct Layer3State {
    int32_t overlap[2][32][18];      // second halves of the last IMDCT, Q22
    uint8_t reservoir[kReservoirBytes + kReadPadding];
    int32_t reservoirBytes;
};

struct CodecState {
    uint8_t stream[kStreamBufferBytes];
    int32_t streamStart;
    int32_t streamEnd;
    bool inputEnded;
    bool locked;        // the last frame was found where the one before ended
    // Free format (bit rate index 0): the frame length without the padding
    // slot, measured once as the distance to the next matching header; 0
    // until then.
    int32_t freeFormatBytes;
    FrameHeader header;
    SynthesisChannel synthesis[2];
    Layer3State layer3;
    int16_t pcm[1152 * 2];
};

// MSB-first reader over a byte range; reads past the end give zeros and set
// `overrun` (the byte range must be followed by kReadPadding readable bytes
// for the fast path).
struct BitReader {
    const uint8_t* data;
    int32_t size;
    int32_t position; // next byte to load into the cache
    uint64_t cache;   // valid bits at the top
    int32_t bits;
};

inline void bitReaderInit(BitReader& reader, const uint8_t* data, int32_t size, int32_t bitOffset = 0) {
    reader.data = data;
    reader.size = size;
    reader.position = bitOffset >> 3;
    reader.cache = 0;
    reader.bits = 0;
    int32_t skip = bitOffset & 7;
    if (skip != 0) {
        reader.cache = static_cast<uint64_t>(reader.position < size ? data[reader.position] : 0) << (56 + skip);
        reader.bits = 8 - skip;
        reader.position++;
    }
}

// Tops the cache up to at least 56 bits.
inline void bitReaderRefill(BitReader& reader) {
    if (reader.position + 8 <= reader.size) {
        uint64_t word;
        std::memcpy(&word, reader.data + reader.position, 8);
        word = __builtin_bswap64(word);
        reader.cache |= word >> reader.bits;
        int32_t bytes = (63 - reader.bits) >> 3;
        reader.position += bytes;
        reader.bits += bytes * 8;
        return;
    }
    while (reader.bits <= 56) {
        uint64_t byte = reader.position < reader.size ? reader.data[reader.position] : 0;
        reader.cache |= byte << (56 - reader.bits);
        reader.position++;
        reader.bits += 8;
    }
}

inline uint32_t bitReaderPeek(const BitReader& reader, int32_t count) {
    return count == 0 ? 0 : static_cast<uint32_t>(reader.cache >> (64 - count));
}

inline void bitReaderSkip(BitReader& reader, int32_t count) {
    reader.cache <<= count;
    reader.bits -= count;
}

// Reads up to 32 bits.
inline uint32_t readBits(BitReader& reader, int32_t count) {
    if (count == 0) return 0;
    if (reader.bits < count) bitReaderRefill(reader);
    uint32_t value = bitReaderPeek(reader, count);
    bitReaderSkip(reader, count);
    return value;
}

inline int32_t bitReaderPosition(const BitReader& reader) { return reader.position * 8 - reader.bits; }

// Frame decoders. `frame` is the whole frame (header included) followed by
// kReadPadding readable bytes. They return false for a frame whose data
// cannot be decoded; the PCM is in state.pcm either way.
[[nodiscard]] bool decodeLayer1(CodecState& state, const uint8_t* frame, const ControlBlock& control);
[[nodiscard]] bool decodeLayer2(CodecState& state, const uint8_t* frame, const ControlBlock& control);
[[nodiscard]] bool decodeLayer3(CodecState& state, const uint8_t* frame, const ControlBlock& control);

// Turns 32 subband samples (Q22) of one channel into 32 PCM samples written
// `stride` apart; `unrounded`, when not null, also gets them before the
// rounding to 16 bits, as fractions of full scale, at the same positions.
void synthesize(SynthesisChannel& channel, const int32_t* subbands, int16_t* pcm, int32_t stride, bool fineWindow,
                float* unrounded = nullptr);

// Marks a function of 64-bit fixed-point arithmetic to be compiled as plain
// scalar code: the base instruction set has no 64-bit vector multiply or
// arithmetic shift, and the vectoriser's emulation of them costs more than
// it saves.
#if defined(__clang__)
#define VOK_SCALAR_64
#else
#define VOK_SCALAR_64 [[gnu::optimize("no-tree-vectorize")]]
#endif

// Without branches: the limits are rarely reached, but the compare and
// select is cheaper than a branch in the transforms' unrolled steps.
inline int32_t clampSpectral(int64_t value) {
    value = value > kSpectralLimit ? kSpectralLimit : value;
    return static_cast<int32_t>(value < -kSpectralLimit ? -kSpectralLimit : value);
}

} // namespace vok::mpeg
