// SHA-1 message digest: used by GetDataDigest and by the database files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

struct Sha1 {
    uint32_t state[5];
    uint64_t totalBytes;
    uint8_t block[64];
    uint32_t blockUsed;
};

void sha1Init(Sha1& context);
void sha1Update(Sha1& context, const void* data, size_t length);
void sha1Final(Sha1& context, uint8_t digest[20]);

// Writes the 20 digest bytes as 40 lower-case hex digits and a NUL.
void sha1ToHex(const uint8_t digest[20], char text[41]);

} // namespace vok
