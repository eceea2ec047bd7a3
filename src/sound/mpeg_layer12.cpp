// Layers I and II: bit allocation, scale factors (with layer II's selection
// information), sample grouping and requantisation, then the synthesis.
//
// A sample v of a quantiser with L levels stands for (2v + 1 - L) / L of the
// scale factor 2^(1 - i/3). The factor scale / L is computed once per
// subband and part as a Q42 integer, so each sample costs one 64-bit
// multiply; results are Q22 like every subband sample of the decoder.
#include "sound/mpeg_core.h"
#include "sound/mpeg_tables.h"

namespace vok::mpeg {
namespace {

// One layer II quantiser class. When grouped, three samples share one code word of `bits` bits,
// split by repeated division by `levels`; for example, 3 levels give 27 combinations, which fit in
// 5 bits.
struct Quantizer {
    int32_t levels;
    int32_t bits;  // per sample, or per group of three when grouped
    bool grouped;
};

const Quantizer kQuantizers[17] = {
    {3, 5, true},     {5, 7, true},     {7, 3, false},    {9, 10, true},    {15, 4, false},   {31, 5, false},
    {63, 6, false},   {127, 7, false},  {255, 8, false},  {511, 9, false},  {1023, 10, false}, {2047, 11, false},
    {4095, 12, false}, {8191, 13, false}, {16383, 14, false}, {32767, 15, false}, {65535, 16, false},
};

// Allocation rows: the allocation field's width and the quantiser (index
// into kQuantizers) of each nonzero allocation value.
struct AllocationRow {
    // Width of the allocation field read for each subband and channel. A field value of 0 means no
    // allocation, and a value v selects quantizer[v - 1].
    int32_t bits;
    int8_t quantizer[15];
};

// Each row lists exactly 2^bits - 1 quantisers, so every value the field can hold has an explicit
// entry.
const AllocationRow kRowA = {4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const AllocationRow kRowB = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};
const AllocationRow kRowC = {3, {0, 1, 2, 3, 4, 5, 16}};
const AllocationRow kRowD = {2, {0, 1, 16}};
const AllocationRow kRowE = {4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const AllocationRow kRowF = {3, {0, 1, 3, 4, 5, 6, 7}};
const AllocationRow kRowG = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
const AllocationRow kRowI = {2, {0, 1, 3}};

// Subbands from subbandLimit up carry no allocation, scale factors or samples, and rows is read
// only below it.
struct AllocationTable {
    int32_t subbandLimit;
    const AllocationRow* rows[32];
};

const AllocationTable kTableHighRate27 = {27, {&kRowA, &kRowA, &kRowA, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB,
                                               &kRowB, &kRowB, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC,
                                               &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowD, &kRowD, &kRowD, &kRowD}};
const AllocationTable kTableHighRate30 = {30, {&kRowA, &kRowA, &kRowA, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB, &kRowB,
                                               &kRowB, &kRowB, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowC,
                                               &kRowC, &kRowC, &kRowC, &kRowC, &kRowC, &kRowD, &kRowD, &kRowD, &kRowD,
                                               &kRowD, &kRowD, &kRowD}};
const AllocationTable kTableLowRate8 = {8, {&kRowE, &kRowE, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF}};
const AllocationTable kTableLowRate12 = {12, {&kRowE, &kRowE, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF,
                                              &kRowF, &kRowF, &kRowF}};
const AllocationTable kTableLsf = {30, {&kRowG, &kRowG, &kRowG, &kRowG, &kRowF, &kRowF, &kRowF, &kRowF, &kRowF,
                                        &kRowF, &kRowF, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI,
                                        &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI, &kRowI,
                                        &kRowI, &kRowI, &kRowI}};

const AllocationTable& selectTable(const FrameHeader& header) {
    if (header.lowSamplingRate) return kTableLsf;
    int32_t perChannel = header.bitRate / header.channels;
    if (perChannel <= 48) return header.sampleRate == 32000 ? kTableLowRate12 : kTableLowRate8;
    if (perChannel <= 80 || header.sampleRate == 48000) return kTableHighRate27;
    return kTableHighRate30;
}

// scale(index) / levels as Q42.
inline int64_t sampleFactor(int32_t scaleIndex, int32_t levels) {
    // The table index is masked to 6 bits so it stays within the scale table. The value is divided
    // by levels before the final shift, which keeps the low bits that the left shift added.
    return (static_cast<int64_t>(kLayer12Scale[scaleIndex & 63]) << 31) / levels >> 18;
}

// Maps code v to (2v + 1 - L) times the factor, then rounds Q42 down to Q22. For L = 3, codes 0, 1
// and 2 give -2, 0 and +2 times scale/3.
inline int32_t dequantize(int32_t value, int32_t levels, int64_t factor) {
    return clampSpectral((static_cast<int64_t>(2 * value + 1 - levels) * factor + (int64_t{1} << 19)) >> 20);
}

// Writes one block of 32 samples per channel into interleaved PCM. Channel ch of block b starts at
// 32 * b * channels + ch with a stride of channels; for stereo, block 3 of channel 1 starts at
// 193. The unrounded output uses the same offsets.
void synthesizeBlock(CodecState& state, int32_t channels, int32_t (*samples)[32], int32_t block,
                     const ControlBlock& control) {
    for (int32_t ch = 0; ch < channels; ++ch) {
        int32_t offset = 32 * block * channels + ch;
        synthesize(state.synthesis[ch], samples[ch], state.pcm + offset, channels, control.fineWindow,
                   control.unroundedPcm != nullptr ? control.unroundedPcm + offset : nullptr);
    }
}

} // namespace

// Decodes 12 blocks of 32 subbands, which makes 384 samples per channel. Allocations come first,
// then scale factors, then the samples, all in subband-major order with the channel inner.
bool decodeLayer1(CodecState& state, const uint8_t* frame, const ControlBlock& control) {
    const FrameHeader& header = state.header;
    int32_t channels = header.channels;
    // Cleared before anything is read, so a false return from the allocation check leaves silence.
    std::memset(state.pcm, 0, sizeof(int16_t) * 384 * channels);
    // In joint stereo, subbands from bound up carry a single allocation and a single sample that
    // both channels share. modeExtension 0..3 gives a bound of 4, 8, 12 or 16.
    int32_t bound = header.mode == 1 ? 4 * (header.modeExtension + 1) : 32;
    BitReader reader;
    // Reading starts after the 4 header bytes, plus the 2 CRC bytes when the frame carries them.
    bitReaderInit(reader, frame, header.frameBytes, (4 + (header.protectedByCrc ? 2 : 0)) * 8);
    int32_t allocation[2][32];
    for (int32_t sb = 0; sb < 32; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            allocation[ch][sb] = (sb < bound || ch == 0) ? static_cast<int32_t>(readBits(reader, 4)) : allocation[0][sb];
            // Allocation 15 has no quantiser in layer I, so the frame is reported undecodable.
            if (allocation[ch][sb] == 15) return false;
        }
    }
    // Allocation a means a + 1 bits and 2^(a+1) - 1 levels; a = 1 gives 2 bits and 3 levels. Scale
    // factors are read only for allocated subbands, and each channel reads its own, even above
    // bound.
    int64_t factor[2][32];
    for (int32_t sb = 0; sb < 32; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            factor[ch][sb] = allocation[ch][sb] ? sampleFactor(static_cast<int32_t>(readBits(reader, 6)),
                                                               (1 << (allocation[ch][sb] + 1)) - 1)
                                                : 0;
    int32_t samples[2][32];
    for (int32_t s = 0; s < 12; ++s) {
        for (int32_t sb = 0; sb < 32; ++sb) {
            // Above bound, channel 1's allocation equals channel 0's, so `shared` still holds
            // channel 0's code. Channel 1 then dequantises that code with its own factor.
            int32_t shared = 0;
            for (int32_t ch = 0; ch < channels; ++ch) {
                int32_t bits = allocation[ch][sb] ? allocation[ch][sb] + 1 : 0;
                if (bits == 0) {
                    samples[ch][sb] = 0;
                    continue;
                }
                int32_t value = (sb < bound || ch == 0) ? static_cast<int32_t>(readBits(reader, bits)) : shared;
                shared = value;
                samples[ch][sb] = dequantize(value, (1 << bits) - 1, factor[ch][sb]);
            }
        }
        synthesizeBlock(state, channels, samples, s, control);
    }
    // The frame counts as decoded only if every field fit inside its frameBytes * 8 bits.
    return bitReaderPosition(reader) <= header.frameBytes * 8;
}

// Decodes 12 granules of three blocks each, which makes 1152 samples per channel. Each of the
// three scale factor parts covers four granules.
bool decodeLayer2(CodecState& state, const uint8_t* frame, const ControlBlock& control) {
    const FrameHeader& header = state.header;
    int32_t channels = header.channels;
    std::memset(state.pcm, 0, sizeof(int16_t) * 1152 * channels);
    const AllocationTable& table = selectTable(header);
    int32_t limit = table.subbandLimit;
    int32_t bound = header.mode == 1 ? 4 * (header.modeExtension + 1) : limit;
    // Keeps bound within the table. For example, modeExtension 3 gives 16, but the 8-subband table
    // caps it at 8.
    if (bound > limit) bound = limit;
    BitReader reader;
    bitReaderInit(reader, frame, header.frameBytes, (4 + (header.protectedByCrc ? 2 : 0)) * 8);

    int32_t quantizer[2][32]; // -1 = no allocation
    for (int32_t sb = 0; sb < limit; ++sb) {
        const AllocationRow& row = *table.rows[sb];
        for (int32_t ch = 0; ch < channels; ++ch) {
            // readBits yields no negative value, so -2 marks a subband whose allocation is copied
            // from channel 0.
            int32_t value = (sb < bound || ch == 0) ? static_cast<int32_t>(readBits(reader, row.bits)) : -2;
            if (value == -2) {
                quantizer[ch][sb] = quantizer[0][sb];
                continue;
            }
            quantizer[ch][sb] = value == 0 ? -1 : row.quantizer[value - 1];
        }
    }
    int32_t selection[2][32];
    for (int32_t sb = 0; sb < limit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            selection[ch][sb] = quantizer[ch][sb] >= 0 ? static_cast<int32_t>(readBits(reader, 2)) : 0;
    int64_t factor[2][32][3];
    for (int32_t sb = 0; sb < limit; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            if (quantizer[ch][sb] < 0) continue;
            int32_t scale[3];
            // Decides which of the three parts share a scale factor. Selections 0 to 3 read 3, 2,
            // 1 and 2 six-bit fields: all distinct, the first two shared, one for all, or the last
            // two shared.
            switch (selection[ch][sb]) {
            case 0:
                for (int32_t part = 0; part < 3; ++part) scale[part] = static_cast<int32_t>(readBits(reader, 6));
                break;
            case 1:
                scale[0] = scale[1] = static_cast<int32_t>(readBits(reader, 6));
                scale[2] = static_cast<int32_t>(readBits(reader, 6));
                break;
            case 2:
                scale[0] = scale[1] = scale[2] = static_cast<int32_t>(readBits(reader, 6));
                break;
            default:
                scale[0] = static_cast<int32_t>(readBits(reader, 6));
                scale[1] = scale[2] = static_cast<int32_t>(readBits(reader, 6));
                break;
            }
            int32_t levels = kQuantizers[quantizer[ch][sb]].levels;
            for (int32_t part = 0; part < 3; ++part) factor[ch][sb][part] = sampleFactor(scale[part], levels);
        }
    }
    int32_t samples[2][3][32];
    // Cleared once, because subbands from limit up are never written and must reach the synthesis
    // as zeros.
    std::memset(samples, 0, sizeof samples);
    for (int32_t gr = 0; gr < 12; ++gr) {
        int32_t part = gr >> 2;
        for (int32_t sb = 0; sb < limit; ++sb) {
            // Declared outside the channel loop, so above bound channel 1 reuses channel 0's codes
            // without reading any bits.
            int32_t codes[3] = {0, 0, 0};
            for (int32_t ch = 0; ch < channels; ++ch) {
                int32_t q = quantizer[ch][sb];
                if (q < 0) {
                    for (int32_t j = 0; j < 3; ++j) samples[ch][j][sb] = 0;
                    continue;
                }
                const Quantizer& quant = kQuantizers[q];
                if (sb < bound || ch == 0) {
                    // The first sample is the least significant digit. With 3 levels, code 17
                    // splits into 2, 2 and 1.
                    if (quant.grouped) {
                        int32_t code = static_cast<int32_t>(readBits(reader, quant.bits));
                        for (int32_t j = 0; j < 3; ++j) {
                            codes[j] = code % quant.levels;
                            code /= quant.levels;
                        }
                    } else {
                        for (int32_t j = 0; j < 3; ++j) codes[j] = static_cast<int32_t>(readBits(reader, quant.bits));
                    }
                }
                for (int32_t j = 0; j < 3; ++j) samples[ch][j][sb] = dequantize(codes[j], quant.levels, factor[ch][sb][part]);
            }
        }
        // Copies the j-th of the three blocks into the [2][32] layout that synthesizeBlock
        // expects. Block index 3 * gr + j runs from 0 to 35, and 36 * 32 makes 1152.
        for (int32_t j = 0; j < 3; ++j) {
            int32_t block[2][32];
            for (int32_t ch = 0; ch < channels; ++ch) std::memcpy(block[ch], samples[ch][j], sizeof block[ch]);
            synthesizeBlock(state, channels, block, 3 * gr + j, control);
        }
    }
    return bitReaderPosition(reader) <= header.frameBytes * 8;
}

} // namespace vok::mpeg
