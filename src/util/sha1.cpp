// SHA-1 over 64-byte blocks: big-endian words, 80 rounds, the message length
// in bits appended as a 64-bit big-endian number after the 0x80 pad byte.
#include "util/sha1.h"

#include <cstring>

namespace vok {
namespace {

// Computes SHA-1 digests. sha1Init loads the five-word starting state, sha1Update copies input
// into the 64-byte block and compresses each full block with processBlock, and sha1Final pads,
// appends the bit length and writes the state big-endian into the digest. Calls go Init, any
// number of Updates, then Final, which feeds padding through the same context, so reuse needs a
// fresh Init. sha1ToHex turns a digest into lowercase text. rotateLeft is called only with 1, 5
// and 30, so no shift reaches 32.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void processBlock(uint32_t state[5], const uint8_t block[64]) {
    uint32_t words[80];
    for (int i = 0; i < 16; i++) {
        // Each 4-byte group is read big-endian, so bytes 01 02 03 04 become 0x01020304.
        words[i] = static_cast<uint32_t>(block[i * 4]) << 24 | static_cast<uint32_t>(block[i * 4 + 1]) << 16 |
                   static_cast<uint32_t>(block[i * 4 + 2]) << 8 | block[i * 4 + 3];
    }
    for (int i = 16; i < 80; i++) words[i] = rotateLeft(words[i - 3] ^ words[i - 8] ^ words[i - 14] ^ words[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t mix, constant;
        if (i < 20) {
            mix = (b & c) | (~b & d);
            constant = 0x5A827999;
        } else if (i < 40) {
            mix = b ^ c ^ d;
            constant = 0x6ED9EBA1;
        } else if (i < 60) {
            mix = (b & c) | (b & d) | (c & d);
            constant = 0x8F1BBCDC;
        } else {
            mix = b ^ c ^ d;
            constant = 0xCA62C1D6;
        }
        // The mixing function and constant change every 20 rounds; the result rotates through
        // a..e.
        uint32_t next = rotateLeft(a, 5) + mix + e + constant + words[i];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    // The compressed block is added onto the previous state rather than replacing it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

void sha1Init(Sha1& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xEFCDAB89;
    context.state[2] = 0x98BADCFE;
    context.state[3] = 0x10325476;
    context.state[4] = 0xC3D2E1F0;
    context.totalBytes = 0;
    context.blockUsed = 0;
}

void sha1Update(Sha1& context, const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    context.totalBytes += length;
    while (length > 0) {
        // With 60 bytes buffered and 10 arriving, 4 complete the block, which is then compressed,
        // and the remaining 6 start a new one.
        size_t take = 64 - context.blockUsed;
        if (take > length) take = length;
        std::memcpy(context.block + context.blockUsed, bytes, take);
        context.blockUsed += static_cast<uint32_t>(take);
        bytes += take;
        length -= take;
        if (context.blockUsed == 64) {
            processBlock(context.state, context.block);
            context.blockUsed = 0;
        }
    }
}

void sha1Final(Sha1& context, uint8_t digest[20]) {
    // The bit length is captured before padding, because the padding Updates below also raise
    // totalBytes.
    uint64_t bitLength = context.totalBytes * 8;
    uint8_t pad = 0x80;
    sha1Update(context, &pad, 1);
    uint8_t zero = 0;
    while (context.blockUsed != 56) sha1Update(context, &zero, 1);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; i++) lengthBytes[i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    sha1Update(context, lengthBytes, 8);
    for (int i = 0; i < 5; i++) {
        digest[i * 4] = static_cast<uint8_t>(context.state[i] >> 24);
        digest[i * 4 + 1] = static_cast<uint8_t>(context.state[i] >> 16);
        digest[i * 4 + 2] = static_cast<uint8_t>(context.state[i] >> 8);
        digest[i * 4 + 3] = static_cast<uint8_t>(context.state[i]);
    }
}

void sha1ToHex(const uint8_t digest[20], char text[41]) {
    static const char kHexDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        text[i * 2] = kHexDigits[digest[i] >> 4];
        text[i * 2 + 1] = kHexDigits[digest[i] & 15];
    }
    text[40] = '\0';
}

} // namespace vok
