/*
 * Counts and lower-cases UTF-16 units and converts text between UTF-8 and UTF-16. utf8ToUtf16
 * walks the input through decodeSequence, which accepts only well-formed, shortest-form sequences;
 * any byte it rejects is passed through as a unit of its own value, so decoding never fails.
 * utf16ToUtf8 joins surrogate pairs, turns a lone surrogate into U+FFFD and encodes each code
 * point in one to four bytes. Both stop before a character that does not fully fit the capacity
 * and write no terminator.
 */
#include "util/text.h"

namespace vok {

size_t wideLength(const VokWideChar* text) {
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

int wideToLower(VokWideChar unit) {
    // ASCII capitals sit exactly 32 below their lower-case letters.
    if (unit >= 'A' && unit <= 'Z') return unit + 32;
    // In Latin-1 the capitals 0xC0 to 0xDE map to 0xE0 to 0xFE by adding 32; 0xD7 is the
    // multiplication sign and is left alone.
    if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return unit + 32;
    return unit;
}

namespace {

// Length and code point of the UTF-8 sequence at `source`, or 0 when the
// bytes there are not a valid, shortest-form sequence.
int decodeSequence(const uint8_t* source, size_t available, uint32_t* codePoint) {
    uint8_t lead = source[0];
    int length;
    uint32_t value;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is rejected, so its lead byte falls back to a
    // single unit.
    if (available < static_cast<size_t>(length)) return 0;
    for (int i = 1; i < length; i++) {
        if ((source[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (source[i] & 0x3F);
    }
    // The smallest value allowed for each length rejects overlong forms. Example: C0 80 decodes to
    // 0, which is below 0x80 for length 2, so the sequence is rejected. Values past U+10FFFF and
    // surrogate code points are refused as well.
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

} // namespace

int utf8ToUtf16(const uint8_t* source, size_t length, VokWideChar* destination, int capacity) {
    int produced = 0;
    size_t position = 0;
    while (position < length && produced < capacity) {
        uint32_t codePoint;
        int used = decodeSequence(source + position, length - position, &codePoint);
        // The rejected byte becomes a unit of the same value (a Latin-1 reading), and decoding
        // resumes at the next byte.
        if (used == 0) {
            codePoint = source[position];
            used = 1;
        }
        if (codePoint >= 0x10000) {
            // A supplementary character needs two units. With only one slot left the loop stops,
            // so half a pair is never written.
            if (produced + 2 > capacity) break;
            // Example: U+1F600 less 0x10000 is 0xF600. Its top ten bits (0x3D) give 0xD83D and its
            // low ten bits (0x200) give 0xDE00.
            codePoint -= 0x10000;
            destination[produced++] = static_cast<VokWideChar>(0xD800 + (codePoint >> 10));
            destination[produced++] = static_cast<VokWideChar>(0xDC00 + (codePoint & 0x3FF));
        } else {
            destination[produced++] = static_cast<VokWideChar>(codePoint);
        }
        position += used;
    }
    return produced;
}

int utf16ToUtf8(const VokWideChar* source, size_t units, char* destination, int capacity) {
    int produced = 0;
    for (size_t i = 0; i < units; i++) {
        uint32_t codePoint = source[i];
        // Only a high surrogate followed by a low one is joined. Example: D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600, and i skips the low unit.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < units && source[i + 1] >= 0xDC00 &&
            source[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            i++;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        uint8_t bytes[4];
        int count;
        if (codePoint < 0x80) {
            bytes[0] = static_cast<uint8_t>(codePoint);
            count = 1;
        } else if (codePoint < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | codePoint >> 6);
            bytes[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
            count = 2;
        } else if (codePoint < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | codePoint >> 12);
            bytes[1] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | codePoint >> 18);
            bytes[1] = static_cast<uint8_t>(0x80 | (codePoint >> 12 & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
            count = 4;
        }
        // The whole encoding must fit. Otherwise conversion stops there, and the count covers only
        // the characters already written.
        if (produced + count > capacity) break;
        for (int k = 0; k < count; k++) destination[produced++] = static_cast<char>(bytes[k]);
    }
    return produced;
}

} // namespace vok
