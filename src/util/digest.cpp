// Base64 and the hexadecimal data digest exports.
#include "util/memory.h"
#include "util/sha1.h"

extern "C" {

// Turns each whole group of 3 input bytes into 4 characters, and pads 1 or 2 leftover bytes with
// "==" or "=". The output therefore needs 4·ceil(length/3)+1 bytes. For example, "Ma" (0x4D 0x61)
// gives indices 19, 22 and 4, which is "TWE=".
VOK_API void Base64Encode(const unsigned char* input, int length, char* output) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int written = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        unsigned b0 = input[i], b1 = input[i + 1], b2 = input[i + 2];
        output[written++] = kAlphabet[b0 >> 2];
        output[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[written++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        output[written++] = kAlphabet[b2 & 63];
    }
    // A zero or negative length skips both tails and leaves only the terminator.
    int remaining = length > 0 ? length - i : 0;
    if (remaining == 1) {
        unsigned b0 = input[i];
        output[written++] = kAlphabet[b0 >> 2];
        output[written++] = kAlphabet[(b0 & 3) << 4];
        output[written++] = '=';
        output[written++] = '=';
    } else if (remaining == 2) {
        unsigned b0 = input[i], b1 = input[i + 1];
        output[written++] = kAlphabet[b0 >> 2];
        output[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[written++] = kAlphabet[(b1 & 15) << 2];
        output[written++] = '=';
    }
    output[written] = '\0';
}

// Hashes the bytes with SHA-1 and hands back a new buffer holding the hex digest. Returns 0,
// leaving *digest untouched, when digest is null or the buffer cannot be allocated. Null data or a
// non-positive length hashes as empty input.
VOK_API int GetDataDigest(const char* data, int length, char** digest) {
    if (digest == nullptr) return 0;
    // 41 bytes leave room for the 40 hex digits of the 20-byte hash plus a terminator.
    char* text = static_cast<char*>(vokMalloc(41));
    if (text == nullptr) {
        vok::reportAllocationFailure(vok::kAllocSmall);
        return 0;
    }
    vok::Sha1 context;
    vok::sha1Init(context);
    if (data != nullptr && length > 0) vok::sha1Update(context, data, static_cast<size_t>(length));
    uint8_t bytes[20];
    vok::sha1Final(context, bytes);
    vok::sha1ToHex(bytes, text);
    *digest = text;
    return 1;
}

} // extern "C"
