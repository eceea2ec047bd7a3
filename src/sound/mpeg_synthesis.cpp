// The 32-band polyphase synthesis filter bank shared by all three layers.
//
// Each block of 32 subband samples goes through a 32-point cosine transform
// (a fast recursive form whose constants 1/(2 cos((2k+1) pi / 2N)) are
// 12-bit fractions, products rounded and shifted right by 12), gives 64 new
// filter values that enter a ring of the last 16 blocks, and each of the 32
// output samples is the sum of 16 window-times-value products.
//
// Ranges: input samples are Q22 and held within +-2^27; the standard
// transform runs in 32 bits on blocks scaled down (by a shift) to inputs
// within +-2^20. Ring values are output LSBs (the standard variant) held
// within +-kSynthesisSampleLimit, so the 16 products with the Q14 window sum
// in 32 bits without overflow (with room for the rounding term); the sum is
// rounded, shifted right by 14 and saturated to 16 bits.
//
// The fine variant is the accurate one (its unrounded sums are the decoder's
// float output): its transform runs in 64 bits with 24-bit constants on the
// Q22 inputs themselves (only blocks beyond +-2^23, twice full scale, are
// scaled down), its ring keeps 8 fractional bits below an output LSB, and the
// Q16 window sums in 64 bits.
#include "sound/mpeg_core.h"
#include "sound/mpeg_tables.h"

namespace vok::mpeg {
namespace {

constexpr int kCosineOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }

// Products are shifted right by 12 without rounding: the values carry
// several bits below an output LSB, so the truncation bias stays far under
// it. The product itself needs 64 bits; the value and the result fit in 32.
inline int32_t multiplyCosine(int32_t value, int32_t constant) {
    return static_cast<int32_t>((static_cast<int64_t>(value) * constant) >> 12);
}

// The fine transform's product, rounded: values within +-1623 * 2^23 times
// constants below 21 * 2^24 stay below 2^63.
inline int64_t multiplyCosine(int64_t value, int32_t constant) {
    return (value * constant + (int64_t{1} << 23)) >> 24;
}

// N times the unnormalised DCT-II: out[m] = N sum x[k] cos((2k+1) m pi / 2N).
// Each halving step multiplies the difference half by 1/cos (twice the
// textbook 1/(2 cos)) and doubles the sum half exactly, so the constants
// lie in [1, 21) and their rounding costs half the relative error.
// Every intermediate value is at most 1623 times the largest input in
// magnitude, so inputs within +-kTransformInputLimit keep the whole
// transform in 32 bits.
// `Value` is int32_t with the Q12 constants of kSynthesisCosine and int64_t
// with the Q24 ones of kSynthesisCosineFine.
template <int N, typename Value>
[[gnu::always_inline]] inline void cosineTransform(const Value* x, Value* out, const int32_t* table) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        Value even[N / 2], odd[N / 2], evenOut[N / 2], oddOut[N / 2];
        const int32_t* constants = table + kCosineOffset(N);
        for (int k = 0; k < N / 2; ++k) {
            even[k] = x[k] + x[N - 1 - k];
            odd[k] = multiplyCosine(x[k] - x[N - 1 - k], constants[k]);
        }
        cosineTransform<N / 2>(even, evenOut, table);
        cosineTransform<N / 2>(odd, oddOut, table);
        for (int m = 0; m < N / 2; ++m) {
            out[2 * m] = evenOut[m] * 2;
            out[2 * m + 1] = oddOut[m] + (m + 1 < N / 2 ? oddOut[m + 1] : 0);
        }
    }
}

// The largest sum of absolute coefficients of any intermediate value of the
// transform above over its inputs is 1622.5; 2^20 inputs times that leaves
// about 4 * 10^8 of headroom below 2^31 for the truncation errors.
constexpr int32_t kTransformInputLimit = 1 << 20;
// The fine transform's inputs: 1623 * 2^23 * 21 * 2^24 < 2^63.
constexpr int32_t kFineTransformInputLimit = 1 << 23;

// Block scaling: the shift that brings the block's largest input magnitude
// below kTransformInputLimit (0 for all but loud blocks, which lose only
// bits far below an output LSB).
inline int32_t blockShift(const int32_t* subbands, int32_t limit) {
    uint32_t bits = 0;
    for (int k = 0; k < 32; ++k) bits |= static_cast<uint32_t>(subbands[k] < 0 ? -subbands[k] : subbands[k]);
    int32_t shift = 0;
    while ((bits >> shift) >= static_cast<uint32_t>(limit)) ++shift;
    return shift;
}

inline void scaleBlock(const int32_t* subbands, int32_t scale, int32_t* input) {
    if (scale == 0) {
        for (int k = 0; k < 32; ++k) input[k] = subbands[k];
    } else {
        int32_t round = 1 << (scale - 1);
        for (int k = 0; k < 32; ++k) input[k] = (subbands[k] + round) >> scale;
    }
}

// Output sample j = sum over i < 8 of window[64i + j] * V[128i + j] and
// window[64i + 32 + j] * V[128i + 96 + j], V counted from the newest block
// (`blocks` points at it, the older ones follow contiguously); `Sum` is
// int32_t for the standard step (its bounds are set so the sum cannot
// overflow) and int64_t for the fine one. The samples are saturated in a
// dense row first so that step vectorises, then spread to the stride.
// `unrounded`, when not null, receives the sums themselves as fractions of
// full scale (same stride), before any rounding or saturation.
template <typename Sum, typename Window>
[[gnu::always_inline]] inline void windowStep(const int32_t* blocks, const Window* window, int shift, int16_t* pcm,
                                              int32_t stride, float* unrounded) {
    Sum sum[32] = {};
    for (int i = 0; i < 8; ++i) {
        const int32_t* first = blocks + 128 * i;
        const int32_t* second = blocks + 128 * i + 96;
        const Window* windowFirst = window + 64 * i;
        const Window* windowSecond = windowFirst + 32;
        for (int j = 0; j < 32; ++j)
            sum[j] += static_cast<Sum>(windowFirst[j]) * first[j] + static_cast<Sum>(windowSecond[j]) * second[j];
    }
    if (unrounded != nullptr) {
        const double scale = 1.0 / (static_cast<double>(Sum{1} << shift) * 32768.0);
        for (int j = 0; j < 32; ++j) unrounded[j * stride] = static_cast<float>(static_cast<double>(sum[j]) * scale);
    }
    Sum round = Sum{1} << (shift - 1);
    int16_t samples[32];
    for (int j = 0; j < 32; ++j) {
        Sum value = (sum[j] + round) >> shift;
        samples[j] = static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
    if (stride == 1) {
        std::memcpy(pcm, samples, sizeof samples);
    } else if (stride == 2) {
        for (int j = 0; j < 32; ++j) pcm[2 * j] = samples[j];
    } else {
        for (int j = 0; j < 32; ++j) pcm[j * stride] = samples[j];
    }
}

// The standard step, built for several instruction sets (32-bit vector
// multiplies make it several times faster where the processor has them).
VOK_TARGET_CLONES void standardWindowStep(const int32_t* blocks, int16_t* pcm,
                                                                          int32_t stride, float* unrounded) {
    windowStep<int32_t>(blocks, kSynthesisWindow, 14, pcm, stride, unrounded);
}

// Ring values: V[i] = A[16+i] (0..15), 0 (16), -A[48-i] (17..47), -A[i-48]
// (48..63), rounded to the ring's unit and held within `limit`. The shift
// is at least 4 (12 less a block shift of at most 8).
inline int32_t toRing(int32_t a, int32_t shift, int32_t limit) {
    a = (a + ((1 << shift) >> 1)) >> shift;
    return a > limit ? limit : a < -limit ? -limit : a;
}

// The fine variant's: the shift is negative for blocks scaled down by more
// than 4 (inputs beyond 16 times full scale), which then move up.
inline int32_t toRing(int64_t a, int32_t shift, int32_t limit) {
    a = shift >= 0 ? (a + ((int64_t{1} << shift) >> 1)) >> shift : a * (int64_t{1} << -shift);
    return static_cast<int32_t>(a > limit ? limit : a < -limit ? -limit : a);
}

template <typename Value>
inline void storeBlock(const Value* transformed, int32_t shift, int32_t limit, int32_t* v) {
    // Each of the 32 transform outputs lands in the ring once or twice with
    // a sign: convert each once.
    int32_t r[32];
    for (int k = 0; k < 32; ++k) r[k] = toRing(transformed[k], shift, limit);
    for (int i = 0; i < 16; ++i) v[i] = r[16 + i];
    v[16] = 0;
    for (int i = 17; i < 48; ++i) v[i] = -r[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -r[i - 48];
}

// Built for several instruction sets like the window step; internal, so the
// clone resolver stays out of the library's exports.
VOK_TARGET_CLONES void synthesizeClones(SynthesisChannel& channel,
                                                                        const int32_t* subbands, int16_t* pcm,
                                                                        int32_t stride, bool fineWindow,
                                                                        float* unrounded) {
    // Callers keep subband samples within +-kSpectralLimit (2^27), so the
    // block shift is at most 8 (5 for the fine variant).
    // The transform's gain of 32 comes off with the shift to the ring's
    // unit, less the block shift.
    channel.offset = (channel.offset - 64) & 1023;
    int32_t* block = channel.ring + channel.offset;
    int32_t input[32];
    if (!fineWindow) {
        int32_t scale = blockShift(subbands, kTransformInputLimit);
        scaleBlock(subbands, scale, input);
        int32_t transformed[32];
        cosineTransform<32>(input, transformed, kSynthesisCosine);
        storeBlock(transformed, kSampleFraction - 15 + 5 - scale, kSynthesisSampleLimit, block);
        std::memcpy(block + 1024, block, 64 * sizeof(int32_t));
        standardWindowStep(block, pcm, stride, unrounded);
    } else {
        int32_t scale = blockShift(subbands, kFineTransformInputLimit);
        scaleBlock(subbands, scale, input);
        int64_t wide[32], transformed[32];
        for (int k = 0; k < 32; ++k) wide[k] = input[k];
        cosineTransform<32>(wide, transformed, kSynthesisCosineFine);
        storeBlock(transformed, kSampleFraction - 15 - 8 + 5 - scale, kSynthesisSampleLimit << 8, block);
        std::memcpy(block + 1024, block, 64 * sizeof(int32_t));
        windowStep<int64_t>(block, kSynthesisWindowFine, 24, pcm, stride, unrounded);
    }
}

} // namespace

void synthesize(SynthesisChannel& channel, const int32_t* subbands, int16_t* pcm, int32_t stride, bool fineWindow,
                float* unrounded) {
    synthesizeClones(channel, subbands, pcm, stride, fineWindow, unrounded);
}

} // namespace vok::mpeg
