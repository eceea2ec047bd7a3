/*
 * Implements the cursor's out-of-line reads: setup, skips, bounded copies, in-place and copied
 * strings, bit fields, tag headers and the primitive records. Byte reads go through readByte, and
 * skips, copies and string scans are bounded by size (copies also by tagEnd), so a short buffer
 * yields zeros and a sticky overrun instead of bytes past the end. The bit-packed readers
 * (rectangle, matrix, colour transform) each call startBits first, so they begin on a byte
 * boundary whatever bits the previous record left. Colour and sound records are read byte by byte
 * with the inline readers.
 */
#include "movie/stream_reader.h"

#include <cstring>

#include "util/memory.h"

namespace vok {

// A null base or a negative size gives a size of 0, so every later read overruns at once; position
// and tagEnd are stored as given, without checks.
void readerInit(StreamReader& reader, const uint8_t* base, int32_t size, int32_t position, int32_t tagEnd) {
    reader.base = base;
    reader.size = base == nullptr || size < 0 ? 0 : size;
    reader.position = position;
    reader.tagEnd = tagEnd;
    reader.overrun = false;
}

// On a negative count, or one past the buffer end, the position moves to the end (never back when
// it was already past it) and overrun is set; either way the old position is returned. Example:
// size 10, position 8, count 5 sets the position to 10 and returns 8.
int32_t skipBytes(StreamReader& reader, int32_t count) {
    int32_t before = reader.position;
    if (count < 0 || count > bytesRemaining(reader)) {
        reader.overrun = true;
        if (reader.position < reader.size) reader.position = reader.size;
        return before;
    }
    reader.position += count;
    return before;
}

int32_t copyOut(StreamReader& reader, uint8_t* destination, int32_t count) {
    // The copy stops at whichever is nearer, the tag end or the buffer end. Example: size 100,
    // tagEnd 40, position 30, count 25 copies 10 bytes and leaves the position at 40.
    int32_t limit = reader.tagEnd < reader.size ? reader.tagEnd : reader.size;
    int32_t available = limit - reader.position;
    // When the cursor is at or past that limit, or count is not positive, nothing is copied, 0 is
    // returned and overrun stays as it was.
    if (available <= 0 || count <= 0) return 0;
    if (count > available) count = available;
    std::memcpy(destination, reader.base + reader.position, static_cast<size_t>(count));
    reader.position += count;
    return count;
}

const char* readString(StreamReader& reader) {
    int32_t remaining = bytesRemaining(reader);
    if (remaining <= 0 || reader.position < 0) {
        reader.overrun = true;
        return nullptr;
    }
    // The returned pointer is into the buffer itself, so it lives only as long as that buffer
    // does.
    const uint8_t* start = reader.base + reader.position;
    const void* terminator = std::memchr(start, 0, static_cast<size_t>(remaining));
    if (terminator == nullptr) {
        reader.overrun = true;
        // Without a terminator the whole rest of the buffer counts as consumed.
        reader.position = reader.size;
        return nullptr;
    }
    // The position moves past the terminator. Example: at position 4 over the bytes 'a', 'b', 0 it
    // becomes 7.
    reader.position += static_cast<int32_t>(static_cast<const uint8_t*>(terminator) - start) + 1;
    return reinterpret_cast<const char*>(start);
}

char* readStringCopy(StreamReader& reader, int allocationCode) {
    const char* text = readString(reader);
    if (text == nullptr) return nullptr;
    // The copy includes the terminator; the reader already points past the string in the buffer.
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(vokMalloc(length + 1));
    if (copy == nullptr) {
        reportAllocationFailure(allocationCode);
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

uint32_t readUnsignedBitsFetching(StreamReader& reader, int count) {
    if (count <= 0) return 0;
    // Most fields lie in the byte already fetched, or need one or two more:
    // the bits are gathered in one 64-bit word (at most 32 + 7 bits), and
    // no byte is fetched before it is needed, so byte reads after the bit
    // field start where it ended.
    if (count <= 32) {
        if (count <= reader.bitsLeft) {
            reader.bitsLeft -= count;
            // The field lies inside the bits already fetched: the top count of the bitsLeft low
            // bits are returned and cleared from the buffer.
            uint32_t value = (reader.bitBuffer >> reader.bitsLeft) & ((1u << count) - 1);
            reader.bitBuffer &= (1u << reader.bitsLeft) - 1;
            return value;
        }
        // startBits leaves old bits in the buffer: only bitsLeft of them count.
        uint64_t gathered = reader.bitBuffer & ((1u << reader.bitsLeft) - 1);
        // Whole bytes are appended below the leftover bits until there are enough. Example:
        // bitsLeft 3, buffer 0b101, count 10, next byte 0xC3: gathered becomes 0x5C3 with 11 bits,
        // 737 is returned, and 1 bit (value 1) is kept.
        int have = reader.bitsLeft;
        while (have < count) {
            gathered = gathered << 8 | readByte(reader);
            have += 8;
        }
        reader.bitsLeft = have - count;
        // Only the bits not yet returned, always fewer than 8, stay as the new buffer.
        reader.bitBuffer = static_cast<uint32_t>(gathered & ((1u << reader.bitsLeft) - 1));
        return static_cast<uint32_t>(gathered >> reader.bitsLeft);
    }
    // Fields wider than 32 bits are taken at most a byte at a time, and only the last 32 bits read
    // stay in the value.
    uint32_t value = 0;
    while (count > 0) {
        if (reader.bitsLeft == 0) {
            reader.bitBuffer = readByte(reader);
            reader.bitsLeft = 8;
        }
        int take = count < reader.bitsLeft ? count : reader.bitsLeft;
        int shift = reader.bitsLeft - take;
        uint32_t bits = (reader.bitBuffer >> shift) & ((1u << take) - 1);
        value = (take == 32 ? 0 : value << take) | bits;
        reader.bitsLeft -= take;
        reader.bitBuffer &= (1u << reader.bitsLeft) - 1;
        count -= take;
    }
    return value;
}

int32_t readSignedBits(StreamReader& reader, int count) {
    if (count <= 0) return 0;
    uint32_t value = readUnsignedBits(reader, count);
    // Sign extension from the field's top bit. Example: count 5 and bits 0b11100 (28) give -4; a
    // 32-bit field needs no extension.
    if (count < 32 && (value & (1u << (count - 1))) != 0) value |= ~0u << count;
    return static_cast<int32_t>(value);
}

int32_t readTagHeader(StreamReader& reader, int32_t limit) {
    // The limit is clamped to the buffer, so a larger caller limit cannot let a header claim bytes
    // that are not there.
    if (limit > reader.size) limit = reader.size;
    reader.tagStart = reader.position;
    // Fewer than two bytes left gives -1 with nothing read, tagStart already set to the position.
    if (reader.position < 0 || limit - reader.position < 2) return -1;
    uint32_t header = read16(reader);
    // The low 6 bits are the length and the upper 10 the code; a length of 63 means a 32-bit
    // length follows. Example: header 0x0043 is code 1 with a 3-byte body.
    uint32_t length = header & 0x3F;
    if (length == 0x3F) {
        if (limit - reader.position < 4) {
            // A long header cut short is put back, so a later call with more data starts again at
            // the same header.
            reader.position = reader.tagStart;
            return -1;
        }
        length = static_cast<uint32_t>(read32(reader));
    }
    // A declared length that passes the limit (or is negative as a signed
    // word) means the tag is not all there yet.
    if (length > static_cast<uint32_t>(limit - reader.position)) {
        reader.position = reader.tagStart;
        return -1;
    }
    // The position here is the first body byte, so tagEnd is where the body ends.
    reader.tagEnd = reader.position + static_cast<int32_t>(length);
    reader.tagCode = static_cast<int32_t>(header >> 6);
    return reader.tagCode;
}

ColourWord readColour(StreamReader& reader, bool withAlpha) {
    // Bytes come red, green, blue, then alpha, which is 255 when the record has none.
    uint32_t red = readByte(reader);
    uint32_t green = readByte(reader);
    uint32_t blue = readByte(reader);
    uint32_t alpha = withAlpha ? readByte(reader) : 255;
    return makeColour(red, green, blue, alpha);
}

WideColour readWideColour(StreamReader& reader, bool withAlpha) {
    WideColour colour;
    // The bytes are read red, green, blue whatever the field order of the struct; each 16-bit
    // channel holds a single byte's value.
    colour.red = readByte(reader);
    colour.green = readByte(reader);
    colour.blue = readByte(reader);
    colour.alpha = withAlpha ? readByte(reader) : 255;
    return colour;
}

Rectangle readRectangle(StreamReader& reader) {
    // All four coordinates share the 5-bit width; a width of 0 makes them all 0.
    startBits(reader);
    int bits = static_cast<int>(readUnsignedBits(reader, 5));
    Rectangle rectangle;
    rectangle.xMin = readSignedBits(reader, bits);
    rectangle.xMax = readSignedBits(reader, bits);
    rectangle.yMin = readSignedBits(reader, bits);
    rectangle.yMax = readSignedBits(reader, bits);
    return rectangle;
}

Matrix readMatrix(StreamReader& reader) {
    startBits(reader);
    // A part whose flag is clear keeps its identity values; the translation width is always
    // present, so a matrix takes at least 7 bits (two clear flags and a zero width).
    Matrix matrix = kIdentityMatrix;
    if (readUnsignedBits(reader, 1) != 0) {
        int bits = static_cast<int>(readUnsignedBits(reader, 5));
        matrix.a = readSignedBits(reader, bits);
        matrix.d = readSignedBits(reader, bits);
    }
    if (readUnsignedBits(reader, 1) != 0) {
        int bits = static_cast<int>(readUnsignedBits(reader, 5));
        matrix.b = readSignedBits(reader, bits);
        matrix.c = readSignedBits(reader, bits);
    }
    int bits = static_cast<int>(readUnsignedBits(reader, 5));
    matrix.tx = readSignedBits(reader, bits);
    matrix.ty = readSignedBits(reader, bits);
    return matrix;
}

ColourTransform readColourTransform(StreamReader& reader, bool withAlpha) {
    startBits(reader);
    ColourTransform transform = kIdentityColourTransform;
    // Two flag bits, then a 4-bit width shared by every value; alpha terms exist only in the
    // withAlpha form, and a part whose flag is clear keeps its identity values.
    transform.flags = static_cast<int32_t>(readUnsignedBits(reader, 2));
    int bits = static_cast<int>(readUnsignedBits(reader, 4));
    if ((transform.flags & kTransformMultiply) != 0) {
        transform.redMultiply = static_cast<int16_t>(readSignedBits(reader, bits));
        transform.greenMultiply = static_cast<int16_t>(readSignedBits(reader, bits));
        transform.blueMultiply = static_cast<int16_t>(readSignedBits(reader, bits));
        if (withAlpha) transform.alphaMultiply = static_cast<int16_t>(readSignedBits(reader, bits));
    }
    if ((transform.flags & kTransformAdd) != 0) {
        transform.redAdd = static_cast<int16_t>(readSignedBits(reader, bits));
        transform.greenAdd = static_cast<int16_t>(readSignedBits(reader, bits));
        transform.blueAdd = static_cast<int16_t>(readSignedBits(reader, bits));
        if (withAlpha) transform.alphaAdd = static_cast<int16_t>(readSignedBits(reader, bits));
    }
    return transform;
}

void readSoundInfo(StreamReader& reader, SoundInfo* info) {
    SoundInfo scratch;
    // A null info still reads the record into scratch, so the cursor ends past it either way.
    SoundInfo& record = info != nullptr ? *info : scratch;
    // Zeroed first, so every field whose presence bit is clear reads as 0.
    std::memset(&record, 0, sizeof(record));
    uint32_t flags = readByte(reader);
    // The high nibble holds the sync flags; bits 0 to 3 say whether the in point, out point, loop
    // count and envelope follow, in that order.
    record.syncFlags = flags >> 4;
    if ((flags & 1) != 0) record.inPoint = static_cast<uint32_t>(read32(reader));
    if ((flags & 2) != 0) record.outPoint = static_cast<uint32_t>(read32(reader));
    if ((flags & 4) != 0) record.loopCount = read16(reader);
    if ((flags & 8) != 0) {
        int points = readByte(reader);
        // The record holds 8 points; further ones are read past and dropped.
        for (int i = 0; i < points && !reader.overrun; i++) {
            EnvelopePoint point;
            point.position = static_cast<uint32_t>(read32(reader));
            point.leftLevel = read16(reader);
            point.rightLevel = read16(reader);
            if (i < kMaxEnvelopePoints) record.envelope[i] = point;
        }
        // Example: 10 points are all read (unless the reader overruns), the first eight are kept
        // and envelopeCount becomes 8.
        record.envelopeCount = static_cast<uint8_t>(points < kMaxEnvelopePoints ? points : kMaxEnvelopePoints);
    }
}

} // namespace vok
