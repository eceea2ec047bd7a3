// The block cipher of the database files: 16-byte blocks, a 16-byte key,
// cipher-block chaining with the key bytes as the first chaining value.
//
// Its parts are those of Twofish (the maximum-distance-separable matrix, the
// Reed-Solomon key encoding, key-dependent tables) mixed with a different
// byte permutation, a field-multiplication byte function and data-dependent
// rotations; the exact rules are the file format, so every table is built
// here from first principles and nothing is cached between files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok::cdb {

constexpr size_t kCipherBlockSize = 16;
constexpr size_t kCipherKeySize = 16;

struct CipherKey {
    uint8_t bytes[kCipherKeySize];
};

// The expanded key: 40 round-key words and four key-dependent tables.
struct CipherSchedule {
    uint32_t roundKeys[40];
    uint32_t tables[4][256];
};

// Field and matrix helpers, exposed for tests that check them against
// plain arithmetic.
uint8_t fieldByteFunction(uint8_t a, uint8_t b);  // F(a, b) over GF(2^8)/0x11B
uint8_t multiplyBy5B(uint8_t x);                   // over GF(2^8)/0x169
uint8_t multiplyByEF(uint8_t x);
uint32_t reedSolomonWord(uint32_t x, uint32_t y);  // remainder started at y, x fed in

void expandKey(const CipherKey& key, CipherSchedule* schedule);
void encryptBlock(const CipherSchedule& schedule, uint32_t words[4]);
void decryptBlock(const CipherSchedule& schedule, uint32_t words[4]);

// CBC over whole blocks in place; `size` is cut down to whole blocks.
// False only when the schedule cannot be allocated.
[[nodiscard]] bool encipherChained(const CipherKey& key, uint8_t* data, size_t size);
[[nodiscard]] bool decipherChained(const CipherKey& key, uint8_t* data, size_t size);

} // namespace vok::cdb
