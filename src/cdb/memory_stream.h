// A growable byte buffer read and written like a file: the input of the XML
// reader and the output of the XML writer and the db container.
//
// A stream either reads over a buffer it does not own (parsing) or writes
// into a buffer of its own that grows in steps of 1024 bytes. One UTF-16 unit
// can be pushed back, which is all the look-ahead the XML reader needs.
// A failed growth leaves the contents intact, writes nothing and raises the
// sticky `failed` flag, so a writer can finish cheaply and its caller check
// once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok::cdb {

struct MemoryStream;

// The stream's operations, as a table so that another kind of stream could
// stand in for the memory buffer.
struct MemoryStreamOps {
    void (*destroy)(MemoryStream* stream);
    size_t (*read)(MemoryStream* stream, void* buffer, size_t count);
    size_t (*write)(MemoryStream* stream, const void* buffer, size_t count);
    size_t (*seek)(MemoryStream* stream, int64_t offset, int origin);
    size_t (*tell)(const MemoryStream* stream);
    size_t (*size)(const MemoryStream* stream);
};

constexpr uint32_t kNoPushedBackUnit = 0xFFFFFFFFu;
constexpr size_t kStreamGrowthStep = 1024;

enum SeekOrigin : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

struct MemoryStream {
    const MemoryStreamOps* ops;
    uint32_t pushedBack;  // kNoPushedBackUnit when none
    size_t capacity;
    bool ownsBuffer;
    size_t size;
    size_t position;
    uint8_t* buffer;
    bool failed;          // a write could not grow the buffer
};

// Reads over `length` bytes at `data` (not copied, not owned).
void streamOverBuffer(MemoryStream* stream, const void* data, size_t length);
// An empty owned stream; the first buffer is allocated on the first write
// (`initialCapacity` rounded down to 1024 plus 1024, 1024 by default).
void streamForWriting(MemoryStream* stream, size_t initialCapacity = 0);
// Frees an owned buffer; the stream is empty afterwards.
void streamRelease(MemoryStream* stream);

// Reads one little-endian UTF-16 unit (or the pushed-back one); false at the
// end of the input (fewer than two bytes left).
bool streamReadUnit(MemoryStream* stream, uint32_t* unit);
void streamPushBack(MemoryStream* stream, uint32_t unit);
// Writes units as little-endian bytes.
void streamWriteUnits(MemoryStream* stream, const char16_t* units, size_t count);
void streamWriteAscii(MemoryStream* stream, const char* text);

} // namespace vok::cdb
