// Constant tables of the MPEG audio decoder (generated into mpeg_tables.cpp
// by tools/make_mpeg_tables.py, except the small ones written out here).
// Fixed-point forms are stated per table; Qn means n fractional bits.
#pragma once

#include <cstdint>

namespace vok::mpeg {

// Layer III Huffman decoding. Entries of kHuffmanLookup: a leaf holds
// length << 8 | x << 4 | y (count1 tables: length << 8 | vwxy); a link to a
// deeper level holds 0x8000 | bits << 11 | offset from the table's start.
struct HuffmanTableInfo {
    uint16_t start;   // first entry in kHuffmanLookup
    uint8_t rootBits; // bits looked up at the first level (0 = table 0)
    uint8_t linbits;  // extra bits of values 15
};
extern const uint16_t kHuffmanLookup[];
extern const HuffmanTableInfo kHuffmanTables[34]; // 32 and 33 are the count1 tables

// n^(4/3) = kPow43Mantissa[n] * 2^(kPow43Exponent[n] - 30), n < 8207.
constexpr int kPow43Size = 8207;
extern const uint32_t kPow43Mantissa[kPow43Size];
extern const int8_t kPow43Exponent[kPow43Size];
extern const uint32_t kQuarterPower[4]; // 2^(k/4), Q30
extern const uint32_t kSmallPow43[4 * 16]; // n^(4/3) * 2^(f/4) for f < 4, n < 16; Q24

extern const int64_t kImdctPrescale[18];  // 1/(2cos(pi(2k+1)/72)), Q30
extern const int64_t kImdctSplit[9];      // 1/(2cos(pi(2k+1)/36)), Q30
extern const int32_t kDct9Even[5 * 4];    // cos(pi(2k+1)m/18), m = 0,2,4,6,8, k < 4; Q30
extern const int32_t kDct9Odd[4 * 4];     // the same for m = 1,3,5,7; Q30
extern const int64_t kShortPrescale[6];    // 1/(2cos(pi(2k+1)/24)), Q30
extern const int64_t kShortSplit[3];       // 1/(2cos(pi(2k+1)/12)), Q30
extern const int32_t kImdctWindow[4 * 36]; // per block type; type 2 holds the 12-tap window; Q30
extern const int32_t kAliasCs[8];          // Q30
extern const int32_t kAliasCa[8];          // Q30
extern const int32_t kIntensityLeft[7];    // Q30
extern const int32_t kIntensityRight[7];   // Q30
extern const int32_t kIntensityLsf[64];    // [scale][k]: io^k, Q30

extern const int32_t kSynthesisCosine[31]; // 1/cos((2k+1)pi/2N) for N = 32, 16, 8, 4, 2; Q12
extern const int32_t kSynthesisCosineFine[31]; // the same in Q24
extern const int16_t kSynthesisWindow[512];     // Q14
extern const int32_t kSynthesisWindowFine[512]; // Q16
// (2^31 - 1) / the largest sum of |kSynthesisWindow| over one output's taps
// (44736): ring values of the standard step are held within this bound so
// the 32-bit sum cannot overflow. The fine step keeps 8 more fractional bits
// and sums in 64 bits.
constexpr int32_t kSynthesisSampleLimit = 48000;

extern const uint32_t kLayer12Scale[64]; // 2^(1 - i/3), Q29; entry 63 (invalid) is 0

} // namespace vok::mpeg
