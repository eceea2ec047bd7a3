// The database block cipher: field tables, key schedule, block functions
// and chaining. All word arithmetic is modulo 2^32; rotations take their
// amount modulo 32.
#include "cdb/cipher.h"

#include <cstring>

#include "util/memory.h"

namespace vok::cdb {
namespace {

// The fixed byte permutation.
constexpr uint8_t kPermutation[256] = {
    0x93, 0x92, 0x1E, 0x65, 0x58, 0xC1, 0xE8, 0x42, 0x7B, 0xDC, 0xBA, 0x53, 0x23, 0x72, 0x76, 0x54,
    0xE7, 0x27, 0x39, 0xD8, 0x0A, 0xB8, 0xF3, 0xCC, 0xCB, 0xAC, 0x6E, 0x5F, 0x6C, 0xD3, 0x7D, 0x21,
    0xA9, 0xFD, 0xC9, 0x62, 0xC6, 0xDE, 0x3B, 0x5A, 0x52, 0x99, 0x0B, 0x86, 0xA3, 0xD7, 0x31, 0x51,
    0xBF, 0xD6, 0x01, 0xFF, 0x60, 0xAA, 0xF5, 0xD1, 0x61, 0xA6, 0xB3, 0xFC, 0xE4, 0x28, 0xCA, 0x8A,
    0x8E, 0x6D, 0xA4, 0xF4, 0xBE, 0xA2, 0x66, 0xFA, 0x34, 0xF7, 0x38, 0x80, 0xC7, 0xB6, 0x7A, 0x9A,
    0x7E, 0xCF, 0x96, 0x59, 0xDF, 0xB7, 0x14, 0x2C, 0x8B, 0xAD, 0xB1, 0x63, 0xC2, 0x7F, 0xF2, 0x84,
    0x85, 0xCD, 0x3C, 0x40, 0xDA, 0x35, 0xA5, 0xD0, 0x67, 0xD4, 0x02, 0x4C, 0xA0, 0x00, 0xB2, 0xA8,
    0xEA, 0x24, 0x04, 0x16, 0x83, 0x26, 0x29, 0xAF, 0x25, 0xE3, 0x43, 0x95, 0x32, 0x69, 0x12, 0x11,
    0x10, 0xED, 0xEC, 0x13, 0x05, 0xE0, 0x2D, 0xC5, 0x08, 0x0D, 0x06, 0x4A, 0x64, 0x91, 0x2A, 0x37,
    0x4D, 0xF9, 0xA1, 0xFE, 0x4B, 0x19, 0x17, 0xE1, 0xB9, 0x87, 0x0C, 0x1B, 0x6A, 0x4F, 0x1A, 0x09,
    0x68, 0xEF, 0xBD, 0x50, 0x1C, 0x2B, 0xF6, 0xDB, 0xB5, 0x5B, 0x81, 0xD9, 0x5D, 0x74, 0x41, 0xF1,
    0x9F, 0x73, 0x8C, 0x7C, 0x82, 0xE6, 0xEB, 0xE2, 0x36, 0x1D, 0xE5, 0xAE, 0x2E, 0x2F, 0x15, 0xC4,
    0x98, 0xBB, 0xBC, 0x30, 0x49, 0x47, 0x77, 0x9C, 0x3A, 0xB4, 0xC0, 0x97, 0x88, 0x6F, 0x3F, 0x75,
    0xE9, 0x94, 0x3D, 0xF0, 0x56, 0x48, 0x71, 0x79, 0x07, 0x18, 0x57, 0x46, 0x0E, 0x6B, 0x03, 0xF8,
    0x22, 0x9E, 0x45, 0x78, 0x55, 0x9D, 0x5C, 0x3E, 0x9B, 0xDD, 0x44, 0x70, 0xCE, 0xC3, 0x8D, 0x20,
    0xC8, 0xB0, 0xAB, 0xA7, 0xFB, 0xD5, 0x90, 0x1F, 0x4E, 0x0F, 0xEE, 0x33, 0x5E, 0x89, 0xD2, 0x8F,
};

// Correction bytes for multiplyBy5B, indexed by the two low bits of the input, which the right
// shifts there drop.
constexpr uint8_t kTimes5BLow[4] = {0x00, 0x5A, 0xB4, 0xEE};
// Correction bytes for multiplyByEF, indexed the same way by the input's two low bits.
constexpr uint8_t kTimesEFLow[4] = {0x00, 0xEE, 0xB4, 0x5A};

// Logarithms in GF(2^8) with the reduction polynomial 0x11B and the
// generator 0x03, built once per call like every other table.
struct FieldTables {
    // logarithm[v] is the power of 0x03 that gives v; entry 0 has no logarithm and is only a
    // placeholder.
    uint8_t logarithm[256];
    // antilogarithm[i] is 0x03 raised to the power i; entry 255 repeats entry 0 so that an index
    // of 255 still gives a value.
    uint8_t antilogarithm[256];
};

// Walks the 255 powers of 0x03 and fills both tables at once. Example: starting at 1, doubling
// gives 2 and 2 ^ 1 = 3; then 3 doubles to 6, and 6 ^ 3 = 5, so antilogarithm[2] is 5. A value of
// 0x80 doubles to 0x100, which the reduction turns into 0x1B.
void buildFieldTables(FieldTables* field) {
    uint32_t value = 1;
    for (int i = 0; i < 255; i++) {
        field->antilogarithm[i] = static_cast<uint8_t>(value);
        field->logarithm[value] = static_cast<uint8_t>(i);
        // value * 3 = value * 2 + value, with the doubling reduced by 0x11B.
        uint32_t doubled = value << 1;
        if (doubled & 0x100) doubled ^= 0x11B;
        value = doubled ^ value;
    }
    // Lets a logarithm sum that reduces to 255 index the table.
    field->antilogarithm[255] = field->antilogarithm[0];
    // Zero has no logarithm; fieldProduct never looks this entry up because it returns 0 for a
    // zero factor first.
    field->logarithm[0] = 0;
}

// Multiplies by adding logarithms modulo 255. Example: 3 * 3 has logarithms 1 + 1 = 2, and
// antilogarithm[2] is 5.
uint8_t fieldProduct(const FieldTables& field, uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return field.antilogarithm[(field.logarithm[a] + field.logarithm[b]) % 255];
}

// A zero argument makes the result the square of the other one, so a single zero does not zero the
// byte. Both zero still gives 0.
uint8_t byteFunction(const FieldTables& field, uint8_t a, uint8_t b) {
    if (b == 0) return fieldProduct(field, a, a);
    if (a == 0) return fieldProduct(field, b, b);
    return fieldProduct(field, a, b);
}

uint8_t byteOf(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }

// A zero amount is handled apart because a shift by 32 is undefined for a 32-bit word in C++.
uint32_t rotateLeft(uint32_t word, uint32_t amount) {
    amount &= 31;
    return amount == 0 ? word : (word << amount) | (word >> (32 - amount));
}
uint32_t rotateRight(uint32_t word, uint32_t amount) {
    amount &= 31;
    return amount == 0 ? word : (word >> amount) | (word << (32 - amount));
}

// Byte 0 becomes the lowest byte of the word, so words are little-endian throughout.
uint32_t packBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2) << 16 |
           static_cast<uint32_t>(b3) << 24;
}

// The matrix columns for every byte: mds[j][x] is column j times Q[x].
void buildMatrixTables(uint32_t mds[4][256]) {
    for (int x = 0; x < 256; x++) {
        uint8_t q = kPermutation[x];
        uint8_t a = multiplyBy5B(q);
        uint8_t e = multiplyByEF(q);
        mds[0][x] = packBytes(q, a, e, e);
        mds[1][x] = packBytes(e, e, a, q);
        mds[2][x] = packBytes(a, e, q, e);
        mds[3][x] = packBytes(a, q, e, a);
    }
}

// The counter byte is copied into all four bytes of v. Each byte of u is combined with the
// matching byte of that result through byteFunction, and the value picks an entry from column j.
// The four column words are XORed together.
uint32_t keyFunction(const FieldTables& field, const uint32_t mds[4][256], uint32_t counter, uint32_t u, uint32_t v) {
    uint32_t x = v ^ (counter * 0x01010101u);
    uint32_t result = 0;
    for (int j = 0; j < 4; j++) result ^= mds[j][byteFunction(field, byteOf(u, j), byteOf(x, j))];
    return result;
}

// The product is taken modulo 2^32 and then rotated by 5. Its value sets the data-dependent
// rotation amounts in both block functions.
uint32_t mixFunction(uint32_t w) { return rotateLeft(w * (2 * w + 1), 5); }

// Looks up each byte of w in the key-dependent table with the same index and XORs the four
// results.
uint32_t tableFunction(const CipherSchedule& schedule, uint32_t w) {
    return schedule.tables[0][byteOf(w, 0)] ^ schedule.tables[1][byteOf(w, 1)] ^ schedule.tables[2][byteOf(w, 2)] ^
           schedule.tables[3][byteOf(w, 3)];
}

uint32_t readWord(const uint8_t* bytes) { return packBytes(bytes[0], bytes[1], bytes[2], bytes[3]); }
void writeWord(uint8_t* bytes, uint32_t word) {
    for (int i = 0; i < 4; i++) bytes[i] = byteOf(word, i);
}

// Whitening of words 2 and 3: subtract from an odd key word, add an even one.
uint32_t whitenForward(uint32_t key, uint32_t w) { return (key & 1) ? key - w : key + w; }
// Inverts whitenForward. For an odd key, key - (key - w) gives w back. For an even key, (key + w)
// - key gives w back.
uint32_t whitenBackward(uint32_t key, uint32_t w) { return (key & 1) ? key - w : w - key; }

} // namespace

uint8_t fieldByteFunction(uint8_t a, uint8_t b) {
    FieldTables field;
    buildFieldTables(&field);
    return byteFunction(field, a, b);
}

uint8_t multiplyBy5B(uint8_t x) { return static_cast<uint8_t>(x ^ (x >> 2) ^ kTimes5BLow[x & 3]); }
uint8_t multiplyByEF(uint8_t x) { return static_cast<uint8_t>(x ^ (x >> 1) ^ (x >> 2) ^ kTimesEFLow[x & 3]); }

// Runs eight steps. Each step shifts the remainder left by a byte, brings in the top byte of x,
// and folds the byte pushed out back in through g2 and g3. By the fifth step x has been shifted
// empty, so steps five to eight bring in zero bytes.
uint32_t reedSolomonWord(uint32_t x, uint32_t y) {
    uint32_t remainder = y;
    for (int step = 0; step < 8; step++) {
        uint32_t top = remainder >> 24;
        uint32_t g2 = ((top << 1) ^ (top >= 0x80 ? 0x14Du : 0u)) & 0xFF;
        uint32_t g3 = (top >> 1) ^ g2 ^ ((top & 1) ? 0xA6u : 0u);
        remainder = ((remainder << 8) | (x >> 24)) ^ (g3 << 24) ^ (g2 << 16) ^ (g3 << 8) ^ top;
        x <<= 8;
    }
    return remainder;
}

void expandKey(const CipherKey& key, CipherSchedule* schedule) {
    FieldTables field;
    buildFieldTables(&field);
    static_assert(sizeof(uint32_t[4][256]) == 4096);
    uint32_t mds[4][256];
    buildMatrixTables(mds);
    uint32_t m[4];
    for (int i = 0; i < 4; i++) m[i] = readWord(key.bytes + 4 * i);

    // Twenty steps give all 40 round keys. Even counters use key words 0 and 2, odd counters use
    // words 1 and 3. Words 0..3 whiten the input, 4..7 whiten the output, and 8..39 are two per
    // round for the 16 rounds.
    for (uint32_t i = 0; i < 20; i++) {
        uint32_t a = keyFunction(field, mds, 2 * i, m[0], m[2]);
        uint32_t b = rotateLeft(keyFunction(field, mds, 2 * i + 1, m[1], m[3]), 8);
        schedule->roundKeys[2 * i] = a + b;
        schedule->roundKeys[2 * i + 1] = rotateLeft(a + 2 * b, 9);
    }
    // Two Reed-Solomon words, one from each pair of key words. Their bytes select the
    // key-dependent tables built below.
    uint32_t r0 = reedSolomonWord(m[2], m[3]);
    uint32_t r1 = reedSolomonWord(m[0], m[1]);
    for (int j = 0; j < 4; j++) {
        for (uint32_t x = 0; x < 256; x++) {
            // Entry x of table j is the matrix column j entry picked by F(byte j of r0, byte j of
            // r1 ^ x).
            uint8_t z = byteFunction(field, byteOf(r0, j), static_cast<uint8_t>(byteOf(r1, j) ^ x));
            schedule->tables[j][x] = mds[j][z];
        }
    }
}

// Whitens the input with round keys 0..3 and applies two rotation layers whose amounts come from
// the data. It then runs 16 rounds and applies the matching output layers, whitening with keys
// 4..7. decryptBlock has to mirror this order step for step.
void encryptBlock(const CipherSchedule& schedule, uint32_t w[4]) {
    const uint32_t* k = schedule.roundKeys;
    w[0] += k[0];
    w[1] += k[1];
    w[2] = whitenForward(k[2], w[2]);
    w[3] = whitenForward(k[3], w[3]);

    uint32_t f1 = mixFunction(w[1]), f3 = mixFunction(w[3]);
    w[0] = rotateLeft(w[0] ^ f1, f3);
    w[2] = rotateLeft(w[2] ^ f3, f1);
    uint32_t f0 = mixFunction(w[0]), f2 = mixFunction(w[2]);
    w[1] = rotateLeft(w[1] ^ f2, f0);
    w[3] = rotateLeft(w[3] ^ f0, f2);

    // Each round changes words 2 and 3 from the table values of words 0 and 1. The halves are then
    // swapped, except after the last round, so decryptBlock can run the rounds backwards with the
    // swap placed first.
    for (int round = 0; round < 16; round++) {
        uint32_t t0 = tableFunction(schedule, w[0]);
        uint32_t t1 = tableFunction(schedule, rotateLeft(w[1], 8));
        w[2] = rotateRight(w[2] ^ (t0 + t1 + k[8 + 2 * round]), 1);
        w[3] = rotateLeft(w[3], 1) ^ (t0 + 2 * t1 + k[9 + 2 * round]);
        if (round < 15) {
            uint32_t s0 = w[0], s1 = w[1];
            w[0] = w[2], w[1] = w[3], w[2] = s0, w[3] = s1;
        }
    }

    f0 = mixFunction(w[0]), f2 = mixFunction(w[2]);
    w[3] = f0 ^ rotateRight(w[3], f2);
    w[1] = f2 ^ rotateRight(w[1], f0);
    f1 = mixFunction(w[1]), f3 = mixFunction(w[3]);
    w[2] = f3 ^ rotateRight(w[2], f1);
    w[0] = f1 ^ rotateRight(w[0], f3);

    w[0] -= k[4];
    w[1] -= k[5];
    w[2] = whitenBackward(k[6], w[2]);
    w[3] = whitenBackward(k[7], w[3]);
}

// Runs encryptBlock in reverse. The output whitening with keys 4..7 is undone first, and the
// rotation layers are undone in the opposite word order. The rounds run from 15 down to 0, and the
// input whitening with keys 0..3 is undone last.
void decryptBlock(const CipherSchedule& schedule, uint32_t w[4]) {
    const uint32_t* k = schedule.roundKeys;
    w[0] += k[4];
    w[1] += k[5];
    w[2] = whitenForward(k[6], w[2]);
    w[3] = whitenForward(k[7], w[3]);

    uint32_t f1 = mixFunction(w[1]), f3 = mixFunction(w[3]);
    w[2] = rotateLeft(w[2] ^ f3, f1);
    w[0] = rotateLeft(w[0] ^ f1, f3);
    uint32_t f0 = mixFunction(w[0]), f2 = mixFunction(w[2]);
    w[3] = rotateLeft(w[3] ^ f0, f2);
    w[1] = rotateLeft(w[1] ^ f2, f0);

    // Swapping before each round except round 15 undoes the swap that encryptBlock makes after
    // every round except its last.
    for (int round = 15; round >= 0; round--) {
        if (round < 15) {
            uint32_t s0 = w[0], s1 = w[1];
            w[0] = w[2], w[1] = w[3], w[2] = s0, w[3] = s1;
        }
        uint32_t t0 = tableFunction(schedule, w[0]);
        uint32_t t1 = tableFunction(schedule, rotateLeft(w[1], 8));
        w[2] = rotateLeft(w[2], 1) ^ (t0 + t1 + k[8 + 2 * round]);
        w[3] = rotateRight(w[3] ^ (t0 + 2 * t1 + k[9 + 2 * round]), 1);
    }

    f0 = mixFunction(w[0]), f2 = mixFunction(w[2]);
    w[1] = rotateRight(w[1], f0) ^ f2;
    w[3] = rotateRight(w[3], f2) ^ f0;
    f1 = mixFunction(w[1]), f3 = mixFunction(w[3]);
    w[0] = rotateRight(w[0], f3) ^ f1;
    w[2] = rotateRight(w[2], f1) ^ f3;

    w[0] -= k[0];
    w[1] -= k[1];
    w[2] = whitenBackward(k[2], w[2]);
    w[3] = whitenBackward(k[3], w[3]);
}

namespace {

// The schedule is about 4 KiB: it comes from the library heap so that a
// failure is reported and fails the file instead of the stack.
CipherSchedule* newSchedule(const CipherKey& key) {
    // allocZeroed returns null on failure, and both chaining functions then return false without
    // touching the data.
    CipherSchedule* schedule = allocZeroed<CipherSchedule>(kAllocSmall);
    if (schedule != nullptr) expandKey(key, schedule);
    return schedule;
}

} // namespace

// Each block is XORed with the previous ciphertext block, with the key bytes standing in for the
// first, and then enciphered. A trailing partial block stays as it is. Example: with 40 bytes,
// blocks at 0 and 16 are enciphered and bytes 32..39 are left alone.
bool encipherChained(const CipherKey& key, uint8_t* data, size_t size) {
    CipherSchedule* schedule = newSchedule(key);
    if (schedule == nullptr) return false;
    uint8_t previous[kCipherBlockSize];
    std::memcpy(previous, key.bytes, kCipherBlockSize);
    for (size_t offset = 0; offset + kCipherBlockSize <= size; offset += kCipherBlockSize) {
        uint8_t* block = data + offset;
        uint32_t words[4];
        for (int i = 0; i < 4; i++) words[i] = readWord(block + 4 * i) ^ readWord(previous + 4 * i);
        encryptBlock(*schedule, words);
        for (int i = 0; i < 4; i++) writeWord(block + 4 * i, words[i]);
        // The enciphered block is the chaining value for the next block.
        std::memcpy(previous, block, kCipherBlockSize);
    }
    // A new schedule is built for each call and freed here, so nothing carries over from one file
    // to the next.
    vokFree(schedule);
    return true;
}

// The ciphertext of each block is kept in current before the block is overwritten, because that
// ciphertext is the next chaining value.
bool decipherChained(const CipherKey& key, uint8_t* data, size_t size) {
    CipherSchedule* schedule = newSchedule(key);
    if (schedule == nullptr) return false;
    uint8_t previous[kCipherBlockSize], current[kCipherBlockSize];
    std::memcpy(previous, key.bytes, kCipherBlockSize);
    for (size_t offset = 0; offset + kCipherBlockSize <= size; offset += kCipherBlockSize) {
        uint8_t* block = data + offset;
        std::memcpy(current, block, kCipherBlockSize);
        uint32_t words[4];
        for (int i = 0; i < 4; i++) words[i] = readWord(block + 4 * i);
        decryptBlock(*schedule, words);
        for (int i = 0; i < 4; i++) writeWord(block + 4 * i, words[i] ^ readWord(previous + 4 * i));
        std::memcpy(previous, current, kCipherBlockSize);
    }
    vokFree(schedule);
    return true;
}

} // namespace vok::cdb
