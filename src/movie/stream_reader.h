// The cursor every parser reads movie bytes through: byte and bit reads,
// tag headers and the primitive records.
//
// Positions are byte offsets from `base`. Every read is bounded by `size`,
// the length of the buffer the reader was given: a read past it yields zeros
// and sets the sticky `overrun` flag, which parsers check and stop on. The
// tag end is only a marker for callers; reads are not clipped to it.
#pragma once

#include <cstdint>

#include "movie/records.h"

namespace vok {

struct StreamReader {
    const uint8_t* base;
    int32_t size;       // bytes readable from base
    int32_t position;   // offset of the next byte
    uint32_t bitBuffer; // not yet consumed low bits of the last fetched byte
    int32_t bitsLeft;   // 0..8
    int32_t tagStart;
    int32_t tagEnd;
    int32_t tagCode;
    bool overrun;
};

// An effectively unbounded tag end, for walking action lists outside tags.
constexpr int32_t kUnboundedTagEnd = 0x20000000;

// Sets the buffer, position and tag end; leaves the bit state as it was
// (a new reader starts with it cleared).
void readerInit(StreamReader& reader, const uint8_t* base, int32_t size, int32_t position, int32_t tagEnd);

inline uint8_t readByte(StreamReader& reader) {
    if (reader.position < 0 || reader.position >= reader.size) {
        reader.overrun = true;
        return 0;
    }
    return reader.base[reader.position++];
}

inline uint16_t read16(StreamReader& reader) {
    uint32_t low = readByte(reader);
    uint32_t high = readByte(reader);
    return static_cast<uint16_t>(low | high << 8);
}

inline int32_t read32(StreamReader& reader) {
    uint32_t value = read16(reader);
    value |= static_cast<uint32_t>(read16(reader)) << 16;
    return static_cast<int32_t>(value);
}

// Bytes left before the end of the buffer.
inline int32_t bytesRemaining(const StreamReader& reader) {
    return reader.position >= reader.size ? 0 : reader.size - reader.position;
}

// Moves on n bytes; returns the position before. Skipping past the end
// stops at the end and sets the overrun flag.
int32_t skipBytes(StreamReader& reader, int32_t count);

// Copies up to `count` bytes, never past the tag end or the buffer end;
// returns how many were copied.
int32_t copyOut(StreamReader& reader, uint8_t* destination, int32_t count);

// A NUL-terminated string in place; null (and overrun set) when the buffer
// ends before the terminator.
const char* readString(StreamReader& reader);
// The same string as a new vokMalloc copy; null on overrun or no memory
// (the error hook gets `allocationCode`).
char* readStringCopy(StreamReader& reader, int allocationCode);

inline void startBits(StreamReader& reader) { reader.bitsLeft = 0; }
// The bits of a field that lies in the byte already fetched are taken
// inline (most flags and small fields); the rest goes out of line.
uint32_t readUnsignedBitsFetching(StreamReader& reader, int count);
inline uint32_t readUnsignedBits(StreamReader& reader, int count) {
    if (count > 0 && count <= reader.bitsLeft) {
        reader.bitsLeft -= count;
        uint32_t value = (reader.bitBuffer >> reader.bitsLeft) & ((1u << count) - 1);
        reader.bitBuffer &= (1u << reader.bitsLeft) - 1;
        return value;
    }
    return readUnsignedBitsFetching(reader, count);
}
int32_t readSignedBits(StreamReader& reader, int count);

// Reads a tag header when the whole tag lies before `limit`; returns the
// tag code with the position at the body, or -1 with the position unchanged.
int32_t readTagHeader(StreamReader& reader, int32_t limit);

ColourWord readColour(StreamReader& reader, bool withAlpha);
WideColour readWideColour(StreamReader& reader, bool withAlpha);
Rectangle readRectangle(StreamReader& reader);
Matrix readMatrix(StreamReader& reader);
ColourTransform readColourTransform(StreamReader& reader, bool withAlpha);
// Fills `info`, or skips the record when `info` is null.
void readSoundInfo(StreamReader& reader, SoundInfo* info);

} // namespace vok
