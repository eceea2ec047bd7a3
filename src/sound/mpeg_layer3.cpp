// Layer III frame decoding: side information, the bit reservoir, scale
// factors (MPEG-1 and MPEG-2 low-sampling-rate forms), Huffman decoding of
// the big-value and count1 regions, requantisation, mid/side and intensity
// stereo, reordering of short blocks, alias reduction, the IMDCT with its
// windows and overlap, frequency inversion, then the synthesis.
//
// Fixed point: requantised spectral values are Q22 within +-2^27; the IMDCT
// and alias constants are Q30 with 64-bit products. A frame whose side
// information contradicts itself (regions past the granule, data past the
// reservoir) is reported as undecodable; a frame whose reservoir bytes were
// never seen (the stream was cut in the middle) plays as silence.
#include "sound/mpeg_core.h"
#include "sound/mpeg_tables.h"

namespace vok::mpeg {
namespace {

struct BandTable {
    int16_t longBands[23];
    int16_t shortBands[14];
};

// Scale factor band boundaries for rate indexes 0..5 (44.1, 48, 32, 22.05, 24, 16 kHz).
const BandTable kBandTables[6] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
};

const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// MPEG-1 scalefac_compress -> bits of the first and second band groups.
const uint8_t kScalefactorBits[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// MPEG-2: scale factors per part, by scalefac_compress range and block kind
// (long, short, mixed).
const uint8_t kLsfBandCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr int32_t kInverseSqrt2 = 759250125; // 1/sqrt(2), Q30

// The intensity position that means "no intensity stereo in this band". The
// MPEG-2 form reads it the same way: positions run 0..31 there and 7 is
// still "none" (not the all-ones value of the band's field), which is also
// how the reference decoder we test against reads it.
constexpr int32_t kNoIntensity = 7;

struct GranuleInfo {
    int32_t part23Length;
    int32_t bigValues;
    int32_t globalGain;
    int32_t scalefacCompress;
    bool windowSwitching;
    int32_t blockType;
    bool mixed;
    int32_t tableSelect[3];
    int32_t subblockGain[3];
    int32_t region1Start;
    int32_t region2Start;
    bool preflag;
    int32_t scalefacScale;
    int32_t count1Table;
};

struct SideInfo {
    int32_t mainDataBegin;
    uint8_t scfsi[2][4];
    GranuleInfo granules[2][2];
};

struct Scalefactors {
    uint8_t longs[22];
    uint8_t shorts[13][3];
    int32_t intensityScale;
};

bool readSideInfo(BitReader& reader, const FrameHeader& header, const BandTable& bands, SideInfo& side) {
    int32_t channels = header.channels;
    bool lsf = header.lowSamplingRate;
    side.mainDataBegin = static_cast<int32_t>(readBits(reader, lsf ? 8 : 9));
    readBits(reader, lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
    if (!lsf) {
        for (int32_t ch = 0; ch < channels; ++ch)
            for (int32_t group = 0; group < 4; ++group) side.scfsi[ch][group] = static_cast<uint8_t>(readBits(reader, 1));
    }
    int32_t granuleCount = lsf ? 1 : 2;
    for (int32_t gr = 0; gr < granuleCount; ++gr) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = side.granules[gr][ch];
            g.part23Length = static_cast<int32_t>(readBits(reader, 12));
            g.bigValues = static_cast<int32_t>(readBits(reader, 9));
            g.globalGain = static_cast<int32_t>(readBits(reader, 8));
            g.scalefacCompress = static_cast<int32_t>(readBits(reader, lsf ? 9 : 4));
            g.windowSwitching = readBits(reader, 1) != 0;
            if (g.bigValues > 288) return false;
            if (g.windowSwitching) {
                g.blockType = static_cast<int32_t>(readBits(reader, 2));
                g.mixed = readBits(reader, 1) != 0;
                g.tableSelect[0] = static_cast<int32_t>(readBits(reader, 5));
                g.tableSelect[1] = static_cast<int32_t>(readBits(reader, 5));
                g.tableSelect[2] = 0;
                for (int32_t w = 0; w < 3; ++w) g.subblockGain[w] = static_cast<int32_t>(readBits(reader, 3));
                if (g.blockType == 0) return false; // window switching with a normal block is not allowed
                if (g.blockType != 2) g.mixed = false;
                g.region1Start = (g.blockType == 2 && !g.mixed) ? 3 * bands.shortBands[3] : bands.longBands[8];
                g.region2Start = 576;
            } else {
                g.blockType = 0;
                g.mixed = false;
                for (int32_t r = 0; r < 3; ++r) g.tableSelect[r] = static_cast<int32_t>(readBits(reader, 5));
                int32_t region0 = static_cast<int32_t>(readBits(reader, 4));
                int32_t region1 = static_cast<int32_t>(readBits(reader, 3));
                for (int32_t w = 0; w < 3; ++w) g.subblockGain[w] = 0;
                int32_t first = region0 + 1 < 22 ? region0 + 1 : 22;
                int32_t second = region0 + region1 + 2 < 22 ? region0 + region1 + 2 : 22;
                g.region1Start = bands.longBands[first];
                g.region2Start = bands.longBands[second];
            }
            g.preflag = lsf ? false : readBits(reader, 1) != 0;
            g.scalefacScale = static_cast<int32_t>(readBits(reader, 1));
            g.count1Table = static_cast<int32_t>(readBits(reader, 1));
        }
    }
    return true;
}

void readScalefactorsMpeg1(BitReader& reader, const GranuleInfo& g, const uint8_t scfsi[4], int32_t gr, Scalefactors& sf) {
    int32_t bits1 = kScalefactorBits[0][g.scalefacCompress];
    int32_t bits2 = kScalefactorBits[1][g.scalefacCompress];
    if (g.blockType == 2) {
        int32_t firstShort = 0;
        if (g.mixed) {
            for (int32_t sfb = 0; sfb < 8; ++sfb) sf.longs[sfb] = static_cast<uint8_t>(readBits(reader, bits1));
            firstShort = 3;
        }
        for (int32_t sfb = firstShort; sfb < 12; ++sfb)
            for (int32_t w = 0; w < 3; ++w) sf.shorts[sfb][w] = static_cast<uint8_t>(readBits(reader, sfb < 6 ? bits1 : bits2));
        for (int32_t w = 0; w < 3; ++w) sf.shorts[12][w] = 0;
        return;
    }
    static const int32_t kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int32_t group = 0; group < 4; ++group) {
        if (gr == 1 && scfsi[group]) continue;
        int32_t bits = group < 2 ? bits1 : bits2;
        for (int32_t sfb = kGroupStart[group]; sfb < kGroupStart[group + 1]; ++sfb)
            sf.longs[sfb] = static_cast<uint8_t>(readBits(reader, bits));
    }
    sf.longs[21] = 0;
}

// Returns the preflag the scale factor coding implies.
bool readScalefactorsLsf(BitReader& reader, const GranuleInfo& g, bool intensityChannel, Scalefactors& sf) {
    int32_t compress = g.scalefacCompress;
    int32_t bits[4] = {0, 0, 0, 0};
    int32_t row;
    bool preflag = false;
    if (!intensityChannel) {
        if (compress < 400) {
            bits[0] = (compress >> 4) / 5;
            bits[1] = (compress >> 4) % 5;
            bits[2] = (compress & 15) >> 2;
            bits[3] = compress & 3;
            row = 0;
        } else if (compress < 500) {
            compress -= 400;
            bits[0] = (compress >> 2) / 5;
            bits[1] = (compress >> 2) % 5;
            bits[2] = compress & 3;
            row = 1;
        } else {
            compress -= 500;
            bits[0] = compress / 3;
            bits[1] = compress % 3;
            row = 2;
            preflag = true;
        }
        sf.intensityScale = 0;
    } else {
        sf.intensityScale = compress & 1;
        compress >>= 1;
        if (compress < 180) {
            bits[0] = compress / 36;
            bits[1] = (compress % 36) / 6;
            bits[2] = (compress % 36) % 6;
            row = 3;
        } else if (compress < 244) {
            compress -= 180;
            bits[0] = (compress & 63) >> 4;
            bits[1] = (compress & 15) >> 2;
            bits[2] = compress & 3;
            row = 4;
        } else {
            compress -= 244;
            bits[0] = compress / 3;
            bits[1] = compress % 3;
            row = 5;
        }
    }
    int32_t kind = g.blockType == 2 ? (g.mixed ? 2 : 1) : 0;
    uint8_t values[40] = {};
    int32_t count = 0;
    for (int32_t part = 0; part < 4; ++part) {
        for (int32_t i = 0; i < kLsfBandCounts[row][kind][part]; ++i) {
            values[count] = static_cast<uint8_t>(readBits(reader, bits[part]));
            ++count;
        }
    }
    std::memset(sf.longs, 0, sizeof sf.longs);
    std::memset(sf.shorts, 0, sizeof sf.shorts);
    int32_t n = 0;
    if (kind == 0) {
        for (int32_t sfb = 0; sfb < 21 && n < count; ++sfb, ++n) sf.longs[sfb] = values[n];
    } else {
        int32_t firstShort = 0;
        if (kind == 2) {
            for (int32_t sfb = 0; sfb < 6; ++sfb, ++n) sf.longs[sfb] = values[n];
            firstShort = 3;
        }
        for (int32_t sfb = firstShort; sfb < 12 && n + 2 < count; ++sfb)
            for (int32_t w = 0; w < 3; ++w, ++n) sf.shorts[sfb][w] = values[n];
    }
    return preflag;
}

// Decodes the Huffman-coded values of one granule and channel into `values`
// (signed integers); returns the index after the last nonzero value, or -1
// when the data runs past the end of the part.
int32_t decodeHuffman(BitReader& reader, int32_t partEnd, const GranuleInfo& g, int32_t* values) {
    int32_t bigEnd = g.bigValues * 2;
    int32_t regionEnd[3] = {g.region1Start < bigEnd ? g.region1Start : bigEnd,
                            g.region2Start < bigEnd ? g.region2Start : bigEnd, bigEnd};
    int32_t i = 0;
    int32_t lastNonzero = 0;
    for (int32_t region = 0; region < 3; ++region) {
        int32_t end = regionEnd[region];
        if (i >= end) continue;
        const HuffmanTableInfo& info = kHuffmanTables[g.tableSelect[region]];
        if (info.rootBits == 0) {
            for (; i < end; ++i) values[i] = 0;
            continue;
        }
        const uint16_t* table = kHuffmanLookup + info.start;
        int32_t rootBits = info.rootBits;
        int32_t linbits = info.linbits;
        for (; i < end; i += 2) {
            // One pair takes at most 19 + 2 * (13 + 1) bits; check the part's
            // end only when the cache runs low.
            if (reader.bits < 48) {
                if (bitReaderPosition(reader) > partEnd) return -1;
                bitReaderRefill(reader);
            }
            uint32_t entry = table[bitReaderPeek(reader, rootBits)];
            if (entry & 0x8000) {
                bitReaderSkip(reader, rootBits);
                do {
                    int32_t bits = (entry >> 11) & 15;
                    uint32_t next = table[(entry & 0x7FF) + bitReaderPeek(reader, bits)];
                    if (next & 0x8000) bitReaderSkip(reader, bits);
                    entry = next;
                } while (entry & 0x8000);
            }
            int32_t length = static_cast<int32_t>((entry >> 8) & 31);
            int32_t x = static_cast<int32_t>((entry >> 4) & 15);
            int32_t y = static_cast<int32_t>(entry & 15);
            if (linbits != 0 && (x == 15 || y == 15)) {
                // Extra bits follow a value of 15, each before its sign.
                bitReaderSkip(reader, length);
                if (x == 15) x += static_cast<int32_t>(bitReaderPeek(reader, linbits)), bitReaderSkip(reader, linbits);
                if (x != 0) {
                    int32_t negative = -static_cast<int32_t>(reader.cache >> 63);
                    x = (x ^ negative) - negative;
                    bitReaderSkip(reader, 1);
                }
                if (y == 15) y += static_cast<int32_t>(bitReaderPeek(reader, linbits)), bitReaderSkip(reader, linbits);
                if (y != 0) {
                    int32_t negative = -static_cast<int32_t>(reader.cache >> 63);
                    y = (y ^ negative) - negative;
                    bitReaderSkip(reader, 1);
                }
            } else {
                // The sign bits (one per nonzero value) follow the code word:
                // read them from a copy and step over everything at once, so
                // the next code word waits for one shift only. Zero or not
                // is data-dependent and poorly predicted, hence no branches.
                uint64_t signs = reader.cache << length;
                int32_t xNonzero = x != 0;
                int32_t yNonzero = y != 0;
                int32_t xNegative = -static_cast<int32_t>((signs >> 63) & static_cast<uint64_t>(xNonzero));
                int32_t yNegative = -static_cast<int32_t>(((signs << xNonzero) >> 63) & static_cast<uint64_t>(yNonzero));
                bitReaderSkip(reader, length + xNonzero + yNonzero);
                x = (x ^ xNegative) - xNegative;
                y = (y ^ yNegative) - yNegative;
            }
            lastNonzero = y != 0 ? i + 2 : x != 0 ? i + 1 : lastNonzero;
            values[i] = x;
            values[i + 1] = y;
        }
    }
    if (bitReaderPosition(reader) > partEnd) return -1;

    // count1 region: quadruples of -1, 0, 1 until the part ends.
    const HuffmanTableInfo& quadInfo = kHuffmanTables[32 + g.count1Table];
    const uint16_t* quadTable = kHuffmanLookup + quadInfo.start;
    while (i + 4 <= 576 && bitReaderPosition(reader) < partEnd) {
        // A quadruple takes at most 6 + 4 bits.
        if (reader.bits < 32) bitReaderRefill(reader);
        uint32_t entry = quadTable[bitReaderPeek(reader, quadInfo.rootBits)];
        if (entry & 0x8000) {
            bitReaderSkip(reader, quadInfo.rootBits);
            entry = quadTable[(entry & 0x7FF) + bitReaderPeek(reader, (entry >> 11) & 15)];
        }
        // Sign bits follow the code word, one per nonzero value: read them
        // from a copy, without branches, and step over everything at once.
        int32_t length = static_cast<int32_t>((entry >> 8) & 31);
        uint64_t signs = reader.cache << length;
        int32_t quad[4];
        for (int32_t k = 0; k < 4; ++k) {
            int32_t nonzero = static_cast<int32_t>((entry >> (3 - k)) & 1);
            int32_t negative = static_cast<int32_t>(signs >> 63) & nonzero;
            quad[k] = nonzero - 2 * negative;
            signs <<= nonzero;
            length += nonzero;
        }
        bitReaderSkip(reader, length);
        // A quadruple that ends beyond the part was never meant to be there.
        if (bitReaderPosition(reader) > partEnd) break;
        for (int32_t k = 0; k < 4; ++k) values[i + k] = quad[k];
        lastNonzero = (entry & 15) == 0 ? lastNonzero : i + 4 - __builtin_ctz(entry & 15);
        i += 4;
    }
    for (; i < 576; ++i) values[i] = 0;
    return lastNonzero;
}

// |value|^(4/3) * 2^(exponent/4) in Q22 with the sign of value. Small
// values (most of them) come from one table of n^(4/3) * 2^(f/4); larger
// ones from the normalised n^(4/3) times 2^(f/4), one 64-bit product.
struct BandScale {
    uint32_t factor;
    int32_t shiftBase;
    const uint32_t* small; // kSmallPow43 row of this band's quarter step
    int32_t smallShift;
};

inline BandScale bandScale(int32_t exponent) {
    BandScale scale;
    scale.factor = kQuarterPower[exponent & 3];
    scale.shiftBase = 60 - (exponent >> 2) - kSampleFraction;
    scale.small = kSmallPow43 + 16 * (exponent & 3);
    scale.smallShift = 24 - kSampleFraction - (exponent >> 2);
    return scale;
}

// The magnitude of a value beyond the small table (or of any value in a
// band too loud for it).
inline int32_t requantizeLarge(int32_t magnitude, const BandScale& scale) {
    if (magnitude >= kPow43Size) magnitude = kPow43Size - 1;
    int32_t shift = scale.shiftBase - kPow43Exponent[magnitude];
    if (shift >= 63) return 0;
    if (shift <= 0) return kSpectralLimit;
    uint64_t product = static_cast<uint64_t>(kPow43Mantissa[magnitude]) * scale.factor;
    uint64_t scaled = (product + (uint64_t{1} << (shift - 1))) >> shift;
    return scaled > static_cast<uint64_t>(kSpectralLimit) ? kSpectralLimit : static_cast<int32_t>(scaled);
}

// Requantises one band. Zero or not and the signs are poorly predicted, so
// the common path (magnitudes below 16) has no branch on them: a zero value
// reads the table's zero entry.
void requantizeBand(const int32_t* values, int32_t* xr, int32_t count, const BandScale& scale) {
    if (scale.smallShift <= 0) {
        for (int32_t k = 0; k < count; ++k) {
            int32_t value = values[k];
            int32_t negative = value >> 31;
            int32_t result = value == 0 ? 0 : requantizeLarge((value ^ negative) - negative, scale);
            xr[k] = (result ^ negative) - negative;
        }
        return;
    }
    // Shifts of 40 or more leave nothing of a small table entry (below 2^31).
    int32_t shift = scale.smallShift < 63 ? scale.smallShift : 63;
    uint64_t round = uint64_t{1} << (shift - 1);
    for (int32_t k = 0; k < count; ++k) {
        int32_t value = values[k];
        int32_t negative = value >> 31;
        int32_t magnitude = (value ^ negative) - negative;
        int32_t result;
        if (magnitude < 16) {
            uint64_t scaled = (static_cast<uint64_t>(scale.small[magnitude]) + round) >> shift;
            result = scaled > static_cast<uint64_t>(kSpectralLimit) ? kSpectralLimit : static_cast<int32_t>(scaled);
        } else {
            result = requantizeLarge(magnitude, scale);
        }
        xr[k] = (result ^ negative) - negative;
    }
}

void requantizeGranule(const GranuleInfo& g, const Scalefactors& sf, const BandTable& bands, const int32_t* values,
                       int32_t nonzeroEnd, int32_t* xr) {
    int32_t shiftBy = 1 + g.scalefacScale;
    int32_t base = g.globalGain - 210;
    int32_t line = 0;
    if (g.blockType != 2 || g.mixed) {
        int32_t longEnd = g.blockType == 2 ? 36 : 576;
        for (int32_t sfb = 0; sfb < 22 && line < longEnd; ++sfb) {
            int32_t end = bands.longBands[sfb + 1];
            if (end > longEnd) end = longEnd;
            if (line >= nonzeroEnd) {
                for (; line < end; ++line) xr[line] = 0;
                continue;
            }
            int32_t scalefactor = sf.longs[sfb] + (g.preflag ? kPretab[sfb] : 0);
            requantizeBand(values + line, xr + line, end - line, bandScale(base - (scalefactor << shiftBy)));
            line = end;
        }
        if (g.blockType != 2) return;
    }
    for (int32_t sfb = g.mixed ? 3 : 0; sfb < 13; ++sfb) {
        int32_t width = bands.shortBands[sfb + 1] - bands.shortBands[sfb];
        for (int32_t w = 0; w < 3; ++w) {
            int32_t start = 3 * bands.shortBands[sfb] + w * width;
            if (start >= nonzeroEnd) {
                for (int32_t k = 0; k < width; ++k) xr[start + k] = 0;
                continue;
            }
            requantizeBand(values + start, xr + start, width,
                           bandScale(base - 8 * g.subblockGain[w] - (sf.shorts[sfb][w] << shiftBy)));
        }
    }
}

inline int32_t multiplyQ30(int64_t value, int32_t constant) {
    return clampSpectral((value * constant + (int64_t{1} << 29)) >> 30);
}

void midSideBand(int32_t* left, int32_t* right, int32_t start, int32_t count) {
    for (int32_t k = start; k < start + count; ++k) {
        int64_t mid = left[k];
        int64_t side = right[k];
        left[k] = multiplyQ30(mid + side, kInverseSqrt2);
        right[k] = multiplyQ30(mid - side, kInverseSqrt2);
    }
}

// One band of intensity stereo.
void intensityBand(int32_t* left, int32_t* right, int32_t start, int32_t count, int32_t position, bool lsf,
                   int32_t intensityScale, bool midSide) {
    // MPEG-1 positions above 7 only come from damaged streams (a 4-bit
    // scale factor field): they mean "none" like 7 itself.
    if (position == kNoIntensity || (!lsf && position > kNoIntensity)) {
        if (midSide) midSideBand(left, right, start, count);
        return;
    }
    int32_t leftFactor, rightFactor;
    if (!lsf) {
        leftFactor = kIntensityLeft[position];
        rightFactor = kIntensityRight[position];
    } else {
        const int32_t* powers = kIntensityLsf + 32 * intensityScale;
        if (position == 0) {
            leftFactor = rightFactor = 1 << 30;
        } else if (position & 1) {
            leftFactor = powers[(position + 1) >> 1];
            rightFactor = 1 << 30;
        } else {
            leftFactor = 1 << 30;
            rightFactor = powers[position >> 1];
        }
    }
    for (int32_t k = start; k < start + count; ++k) {
        int64_t value = left[k];
        left[k] = multiplyQ30(value, leftFactor);
        right[k] = multiplyQ30(value, rightFactor);
    }
}

void processStereo(const FrameHeader& header, const GranuleInfo& right, const Scalefactors& rightSf, const BandTable& bands,
                   int32_t* xrLeft, int32_t* xrRight, const int32_t* rightValues, int32_t rightNonzeroEnd,
                   int32_t processedEnd) {
    bool midSide = header.mode == 1 && (header.modeExtension & 2);
    bool intensity = header.mode == 1 && (header.modeExtension & 1);
    if (!midSide && !intensity) return;
    if (!intensity) {
        midSideBand(xrLeft, xrRight, 0, processedEnd);
        return;
    }
    bool lsf = header.lowSamplingRate;
    auto longBand = [&](int32_t sfb) {
        int32_t start = bands.longBands[sfb];
        int32_t count = bands.longBands[sfb + 1] - start;
        int32_t source = sfb == 21 ? 20 : sfb;
        int32_t position = rightSf.longs[source];
        intensityBand(xrLeft, xrRight, start, count, position, lsf, rightSf.intensityScale, midSide);
    };
    if (right.blockType != 2) {
        int32_t firstIntensity = 0;
        if (rightNonzeroEnd > 0) {
            while (firstIntensity < 22 && bands.longBands[firstIntensity + 1] < rightNonzeroEnd) ++firstIntensity;
            ++firstIntensity;
        }
        if (midSide) midSideBand(xrLeft, xrRight, 0, bands.longBands[firstIntensity > 22 ? 22 : firstIntensity]);
        for (int32_t sfb = firstIntensity; sfb < 22; ++sfb) longBand(sfb);
        return;
    }
    int32_t firstShort = right.mixed ? 3 : 0;
    int32_t firstIntensity[3];
    bool anyShortNonzero = false;
    for (int32_t w = 0; w < 3; ++w) {
        firstIntensity[w] = firstShort;
        for (int32_t sfb = 12; sfb >= firstShort; --sfb) {
            int32_t width = bands.shortBands[sfb + 1] - bands.shortBands[sfb];
            int32_t start = 3 * bands.shortBands[sfb] + w * width;
            bool nonzero = false;
            for (int32_t k = 0; k < width && !nonzero; ++k) nonzero = rightValues[start + k] != 0;
            if (nonzero) {
                firstIntensity[w] = sfb + 1;
                anyShortNonzero = true;
                break;
            }
        }
    }
    if (right.mixed) {
        if (anyShortNonzero) {
            if (midSide) midSideBand(xrLeft, xrRight, 0, 36);
        } else {
            int32_t firstLong = 0;
            if (rightNonzeroEnd > 0) {
                while (bands.longBands[firstLong + 1] < rightNonzeroEnd) ++firstLong;
                ++firstLong;
            }
            if (midSide) midSideBand(xrLeft, xrRight, 0, bands.longBands[firstLong]);
            for (int32_t sfb = firstLong; bands.longBands[sfb] < 36; ++sfb) longBand(sfb);
        }
    }
    for (int32_t sfb = firstShort; sfb < 13; ++sfb) {
        int32_t width = bands.shortBands[sfb + 1] - bands.shortBands[sfb];
        for (int32_t w = 0; w < 3; ++w) {
            int32_t start = 3 * bands.shortBands[sfb] + w * width;
            if (sfb < firstIntensity[w]) {
                if (midSide) midSideBand(xrLeft, xrRight, start, width);
                continue;
            }
            int32_t source = sfb == 12 ? 11 : sfb;
            intensityBand(xrLeft, xrRight, start, width, rightSf.shorts[source][w], lsf, rightSf.intensityScale,
                          midSide);
        }
    }
}

void reorderShort(const GranuleInfo& g, const BandTable& bands, int32_t* xr) {
    int32_t scratch[576];
    int32_t firstShort = g.mixed ? 3 : 0;
    int32_t begin = 3 * bands.shortBands[firstShort];
    for (int32_t sfb = firstShort; sfb < 13; ++sfb) {
        int32_t width = bands.shortBands[sfb + 1] - bands.shortBands[sfb];
        int32_t start = 3 * bands.shortBands[sfb];
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t k = 0; k < width; ++k) scratch[3 * (bands.shortBands[sfb] + k) + w] = xr[start + w * width + k];
    }
    std::memcpy(xr + begin, scratch + begin, sizeof(int32_t) * (576 - begin));
}

VOK_SCALAR_64 void aliasReduce(int32_t* xr, int32_t boundaries) {
    for (int32_t sb = 1; sb <= boundaries; ++sb) {
        int32_t* lower = xr + 18 * sb - 1;
        int32_t* upper = xr + 18 * sb;
        for (int32_t i = 0; i < 8; ++i) {
            int64_t a = lower[-i];
            int64_t b = upper[i];
            lower[-i] = clampSpectral((a * kAliasCs[i] - b * kAliasCa[i] + (int64_t{1} << 29)) >> 30);
            upper[i] = clampSpectral((b * kAliasCs[i] + a * kAliasCa[i] + (int64_t{1} << 29)) >> 30);
        }
    }
}

inline int64_t roundQ30(int64_t value) { return (value + (int64_t{1} << 29)) >> 30; }

// Unnormalised 9-point DCT-II, out[m] = sum x[k] cos(pi (2k+1) m / 18),
// from the sums and differences of mirrored inputs. The cosines repeat
// (exactly, in the Q30 tables) across rows, and halves and ones are shifts,
// so each row multiplies only by its distinct constants: 20 products
// instead of 36, with the same sums and the same rounding.
inline void dct9(const int64_t* x, int64_t* out) {
    int64_t s0 = x[0] + x[8], s1 = x[1] + x[7], s2 = x[2] + x[6], s3 = x[3] + x[5];
    int64_t d0 = x[0] - x[8], d1 = x[1] - x[7], d2 = x[2] - x[6], d3 = x[3] - x[5];
    int64_t middle = x[4];
    const int64_t cos1 = kDct9Even[4], cos2 = kDct9Even[8], cos4 = kDct9Even[16];      // cos(pi/9 * k)
    const int64_t oddCos1 = kDct9Odd[0], oddCos3 = kDct9Odd[1], oddCos5 = kDct9Odd[2], oddCos7 = kDct9Odd[3];
    int64_t halfS1 = s1 * (int64_t{1} << 29);
    out[0] = s0 + s1 + s2 + s3 + middle;
    out[2] = roundQ30(s0 * cos1 + halfS1 - s2 * cos4 - s3 * cos2) - middle;
    out[4] = roundQ30(s0 * cos2 - halfS1 - s2 * cos1 + s3 * cos4) + middle;
    out[6] = roundQ30((s0 + s2 + s3) * (int64_t{1} << 29)) - s1 - middle;
    out[8] = roundQ30(s0 * cos4 - halfS1 + s2 * cos2 - s3 * cos1) + middle;
    int64_t d1Term = d1 * oddCos3;
    out[1] = roundQ30(d0 * oddCos1 + d1Term + d2 * oddCos5 + d3 * oddCos7);
    out[3] = roundQ30((d0 - d2 - d3) * oddCos3);
    out[5] = roundQ30(d0 * oddCos5 - d1Term - d2 * oddCos7 + d3 * oddCos1);
    out[7] = roundQ30(d0 * oddCos7 - d1Term + d2 * oddCos1 - d3 * oddCos5);
}

// 36-point IMDCT of one subband with window and overlap-add; `out` gets 18
// samples 32 apart. The transform is the 18-point DCT-IV
// y[n] = sum X[k] cos(pi/18 (n+1/2)(k+1/2)), computed as a DCT-II of the
// pre-scaled input (y[n] = d[n] + d[n+1]) split into two 9-point halves;
// then x[i] = y[i+9] (i < 9), -y[26-i] (9 <= i < 27), -y[i-27] (i >= 27).
VOK_SCALAR_64 void imdctLong(const int32_t* in, int32_t* overlap, const int32_t* window, int32_t* out) {
    int64_t scaled[18];
    for (int32_t k = 0; k < 18; ++k) scaled[k] = roundQ30(in[k] * kImdctPrescale[k]);
    int64_t even[9], odd[9], evenOut[9], oddOut[9];
    for (int32_t k = 0; k < 9; ++k) {
        even[k] = scaled[k] + scaled[17 - k];
        odd[k] = roundQ30((scaled[k] - scaled[17 - k]) * kImdctSplit[k]);
    }
    dct9(even, evenOut);
    dct9(odd, oddOut);
    // y[n] = d[n] + d[n + 1] with d[2m] = evenOut[m] and d[2m + 1] =
    // oddOut[m] + oddOut[m + 1] (both zero past the end).
    int64_t y[18];
    for (int32_t m = 0; m < 9; ++m) {
        int64_t oddPair = oddOut[m] + (m < 8 ? oddOut[m + 1] : 0);
        y[2 * m] = evenOut[m] + oddPair;
        y[2 * m + 1] = oddPair + (m < 8 ? evenOut[m + 1] : 0);
    }
    // The window and overlap halves, each with fixed indexes.
    for (int32_t i = 0; i < 9; ++i) {
        out[32 * i] = clampSpectral(roundQ30(y[i + 9] * window[i]) + overlap[i]);
        overlap[i] = clampSpectral(roundQ30(-y[8 - i] * window[18 + i]));
    }
    for (int32_t i = 9; i < 18; ++i) {
        out[32 * i] = clampSpectral(roundQ30(-y[26 - i] * window[i]) + overlap[i]);
        overlap[i] = clampSpectral(roundQ30(-y[i - 9] * window[18 + i]));
    }
}

constexpr int32_t kCosPiOver6 = 929887697; // cos(pi/6), Q30

// Unnormalised 3-point DCT-II.
inline void dct3(const int64_t* x, int64_t* out) {
    out[0] = x[0] + x[1] + x[2];
    out[1] = roundQ30((x[0] - x[2]) * kCosPiOver6);
    out[2] = ((x[0] + x[2]) >> 1) - x[1];
}

// Three 12-point IMDCTs (one per short window, inputs in[3k + w]), windowed
// and overlapped at 6 + 6w within the 36 outputs. Each is the 6-point DCT-IV
// y[n] = sum X[k] cos(pi/6 (n+1/2)(k+1/2)) computed like the long one, then
// x[i] = y[i+3] (i < 3), -y[8-i] (3 <= i < 9), -y[i-9] (i >= 9).
VOK_SCALAR_64 void imdctShort(const int32_t* in, int32_t* overlap, int32_t* out) {
    // Windowed outputs of the three windows; window w covers 6 + 6w .. 17 + 6w.
    int64_t windowed[3][12];
    const int32_t* window = kImdctWindow + 2 * 36;
    for (int32_t w = 0; w < 3; ++w) {
        int64_t scaled[6];
        for (int32_t k = 0; k < 6; ++k) scaled[k] = roundQ30(in[3 * k + w] * kShortPrescale[k]);
        int64_t even[3], odd[3], evenOut[3], oddOut[3];
        for (int32_t k = 0; k < 3; ++k) {
            even[k] = scaled[k] + scaled[5 - k];
            odd[k] = roundQ30((scaled[k] - scaled[5 - k]) * kShortSplit[k]);
        }
        dct3(even, evenOut);
        dct3(odd, oddOut);
        int64_t d[7] = {evenOut[0], oddOut[0] + oddOut[1], evenOut[1], oddOut[1] + oddOut[2], evenOut[2], oddOut[2], 0};
        int64_t y[6];
        for (int32_t n = 0; n < 6; ++n) y[n] = d[n] + d[n + 1];
        for (int32_t i = 0; i < 12; ++i) {
            int64_t x = i < 3 ? y[i + 3] : i < 9 ? -y[8 - i] : -y[i - 9];
            windowed[w][i] = (x * window[i]) >> 30; // truncation: far below an output LSB
        }
    }
    for (int32_t i = 0; i < 6; ++i) {
        out[32 * i] = overlap[i];
        out[32 * (6 + i)] = clampSpectral(windowed[0][i] + overlap[6 + i]);
        out[32 * (12 + i)] = clampSpectral(windowed[0][6 + i] + windowed[1][i] + overlap[12 + i]);
        overlap[i] = clampSpectral(windowed[1][6 + i] + windowed[2][i]);
        overlap[6 + i] = clampSpectral(windowed[2][6 + i]);
        overlap[12 + i] = 0;
    }
}

// Alias reduction, IMDCT, overlap and frequency inversion of one granule and
// channel; `subbandSamples` is [18][32].
VOK_TARGET_CLONES void hybridSynthesis(const GranuleInfo& g, const BandTable& bands, int32_t* xr, int32_t nonzeroEnd,
                     int32_t (*overlap)[18], int32_t* subbandSamples) {
    if (g.blockType == 2) reorderShort(g, bands, xr);
    int32_t usedSubbands = (nonzeroEnd + 17) / 18;
    if (g.blockType != 2) {
        int32_t boundaries = usedSubbands < 31 ? usedSubbands : 31;
        aliasReduce(xr, boundaries);
        if (usedSubbands < 32 && nonzeroEnd > 0) ++usedSubbands;
    } else if (g.mixed) {
        aliasReduce(xr, 1);
        if (usedSubbands < 2) usedSubbands = 2;
    }
    if (g.blockType == 2 && nonzeroEnd > 36) {
        // Reordering spreads a short band over its three windows' range.
        int32_t sfb = 0;
        while (sfb < 12 && 3 * bands.shortBands[sfb + 1] < nonzeroEnd) ++sfb;
        usedSubbands = (3 * bands.shortBands[sfb + 1] + 17) / 18;
    }
    for (int32_t sb = 0; sb < 32; ++sb) {
        int32_t* out = subbandSamples + sb;
        // A subband without any nonzero line transforms to zeros: its
        // output is the overlap alone (exactly what the transforms give).
        int32_t lines = 0;
        if (sb < usedSubbands)
            for (int32_t i = 0; i < 18; ++i) lines |= xr[18 * sb + i];
        if (lines == 0) {
            for (int32_t i = 0; i < 18; ++i) {
                out[32 * i] = overlap[sb][i];
                overlap[sb][i] = 0;
            }
        } else if (g.blockType == 2 && !(g.mixed && sb < 2)) {
            imdctShort(xr + 18 * sb, overlap[sb], out);
        } else {
            int32_t type = g.blockType == 2 ? 0 : g.blockType;
            imdctLong(xr + 18 * sb, overlap[sb], kImdctWindow + 36 * type, out);
        }
        if (sb & 1)
            for (int32_t i = 1; i < 18; i += 2) out[32 * i] = -out[32 * i];
    }
}

} // namespace

bool decodeLayer3(CodecState& state, const uint8_t* frame, const ControlBlock& control) {
    const FrameHeader& header = state.header;
    Layer3State& layer3 = state.layer3;
    int32_t channels = header.channels;
    bool lsf = header.lowSamplingRate;
    const BandTable& bands = kBandTables[header.rateIndex];
    int32_t sideStart = 4 + (header.protectedByCrc ? 2 : 0);
    int32_t sideBytes = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
    int32_t samples = header.samplesPerFrame;
    std::memset(state.pcm, 0, sizeof(int16_t) * samples * channels);
    if (header.frameBytes < sideStart + sideBytes) return false;

    SideInfo side;
    BitReader reader;
    bitReaderInit(reader, frame + sideStart, sideBytes);
    if (!readSideInfo(reader, header, bands, side)) return false;

    // Append this frame's main data to the reservoir, dropping the oldest
    // bytes beyond what a back pointer can reach.
    int32_t mainBytes = header.frameBytes - sideStart - sideBytes;
    bool reachable = side.mainDataBegin <= layer3.reservoirBytes;
    if (layer3.reservoirBytes + mainBytes > kReservoirBytes) {
        int32_t keep = kReservoirBytes - mainBytes;
        std::memmove(layer3.reservoir, layer3.reservoir + layer3.reservoirBytes - keep, keep);
        layer3.reservoirBytes = keep;
    }
    int32_t mainStart = layer3.reservoirBytes - side.mainDataBegin;
    std::memcpy(layer3.reservoir + layer3.reservoirBytes, frame + sideStart + sideBytes, mainBytes);
    layer3.reservoirBytes += mainBytes;
    std::memset(layer3.reservoir + layer3.reservoirBytes, 0, kReadPadding);
    if (!reachable) return true; // silence: the data this frame needs came before the stream began

    int32_t granules = lsf ? 1 : 2;
    int32_t dataEnd = layer3.reservoirBytes * 8;
    int32_t bitPosition = mainStart * 8;
    Scalefactors scalefactors[2];
    std::memset(scalefactors, 0, sizeof scalefactors);
    int32_t values[2][576];
    int32_t xr[2][576];
    int32_t subbandSamples[18 * 32];
    for (int32_t gr = 0; gr < granules; ++gr) {
        int32_t nonzeroEnd[2] = {0, 0};
        for (int32_t ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = side.granules[gr][ch];
            int32_t partEnd = bitPosition + g.part23Length;
            if (partEnd > dataEnd) return false;
            bitReaderInit(reader, layer3.reservoir, layer3.reservoirBytes, bitPosition);
            if (!lsf) {
                readScalefactorsMpeg1(reader, g, side.scfsi[ch], gr, scalefactors[ch]);
            } else {
                bool intensityChannel = ch == 1 && header.mode == 1 && (header.modeExtension & 1);
                g.preflag = readScalefactorsLsf(reader, g, intensityChannel, scalefactors[ch]);
            }
            int32_t end = decodeHuffman(reader, partEnd, g, values[ch]);
            if (end < 0) return false;
            nonzeroEnd[ch] = end;
            requantizeGranule(g, scalefactors[ch], bands, values[ch], end, xr[ch]);
            bitPosition = partEnd;
        }
        if (channels == 2 && header.mode == 1) {
            int32_t processed = nonzeroEnd[0] > nonzeroEnd[1] ? nonzeroEnd[0] : nonzeroEnd[1];
            processStereo(header, side.granules[gr][1], scalefactors[1], bands, xr[0], xr[1], values[1], nonzeroEnd[1],
                          processed);
            if (header.modeExtension & 1) processed = 576;
            nonzeroEnd[0] = nonzeroEnd[1] = processed;
        }
        for (int32_t ch = 0; ch < channels; ++ch) {
            hybridSynthesis(side.granules[gr][ch], bands, xr[ch], nonzeroEnd[ch], layer3.overlap[ch], subbandSamples);
            int32_t offset = gr * 576 * channels + ch;
            int16_t* pcm = state.pcm + offset;
            float* unrounded = control.unroundedPcm != nullptr ? control.unroundedPcm + offset : nullptr;
            for (int32_t t = 0; t < 18; ++t)
                synthesize(state.synthesis[ch], subbandSamples + 32 * t, pcm + 32 * t * channels, channels,
                           control.fineWindow, unrounded != nullptr ? unrounded + 32 * t * channels : nullptr);
        }
    }
    return true;
}

} // namespace vok::mpeg
