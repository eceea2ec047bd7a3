// The memory stream: reads clamp to what is there, writes grow an owned
// buffer in 1024-byte steps and never write past it.
#include "cdb/memory_stream.h"

#include <cstring>

#include "util/memory.h"

namespace vok::cdb {
namespace {

// Always returns more than wanted, rounded up to the next step. Example: 1500 or 1024 both give
// 2048, and 0 gives 1024.
size_t roundedCapacity(size_t wanted) { return wanted / kStreamGrowthStep * kStreamGrowthStep + kStreamGrowthStep; }

void destroyStream(MemoryStream* stream) {
    // Only an owned buffer is freed; a buffer given to streamOverBuffer stays with its caller.
    if (stream->ownsBuffer) vokFree(stream->buffer);
    stream->buffer = nullptr;
    stream->capacity = stream->size = stream->position = 0;
    stream->pushedBack = kNoPushedBackUnit;
}

// Copies no more than what lies between position and size, and returns the number of bytes
// actually read.
size_t readStream(MemoryStream* stream, void* buffer, size_t count) {
    size_t available = stream->size - stream->position;
    if (count > available) count = available;
    if (count != 0) std::memcpy(buffer, stream->buffer + stream->position, count);
    stream->position += count;
    return count;
}

size_t writeStream(MemoryStream* stream, const void* buffer, size_t count) {
    if (count == 0) return 0;
    // Fails on a stream that does not own its buffer, or when the end position would wrap. Once
    // failed, the stream stays failed.
    if (stream->failed || !stream->ownsBuffer || stream->position + count < stream->position) {
        stream->failed = true;
        return 0;
    }
    size_t end = stream->position + count;
    // The null test makes the first write allocate even when the capacity was only set in advance
    // by streamForWriting.
    if (end > stream->capacity || stream->buffer == nullptr) {
        size_t wanted = roundedCapacity(end);
        // Keeps a larger requested capacity. Example: an initial capacity of 5000 rounds to 5120,
        // and a first 10-byte write allocates 5120 rather than 1024.
        if (wanted < stream->capacity) wanted = stream->capacity;
        void* grown = vokRealloc(stream->buffer, wanted);
        if (grown == nullptr) {
            reportAllocationFailure(kAllocSmall);
            stream->failed = true;
            return 0;
        }
        stream->buffer = static_cast<uint8_t*>(grown);
        stream->capacity = wanted;
    }
    std::memcpy(stream->buffer + stream->position, buffer, count);
    stream->position = end;
    // After a seek back, a write overwrites bytes in place, and size grows only if the write
    // passes the old end.
    if (stream->position > stream->size) stream->size = stream->position;
    return count;
}

// An origin that is neither current nor end counts from the start. The target is clamped to
// 0..size, so seeking never extends the stream.
size_t seekStream(MemoryStream* stream, int64_t offset, int origin) {
    int64_t base = origin == kSeekCurrent ? static_cast<int64_t>(stream->position)
                   : origin == kSeekEnd   ? static_cast<int64_t>(stream->size)
                                          : 0;
    int64_t target = base + offset;
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(stream->size)) target = static_cast<int64_t>(stream->size);
    stream->position = static_cast<size_t>(target);
    return stream->position;
}

size_t tellStream(const MemoryStream* stream) { return stream->position; }
size_t sizeOfStream(const MemoryStream* stream) { return stream->size; }

const MemoryStreamOps kMemoryStreamOps = {destroyStream, readStream, writeStream, seekStream, tellStream, sizeOfStream};

} // namespace

// The stream reads over the caller's bytes without owning them, so writes fail on it and releasing
// it frees nothing. Null data makes an empty stream.
void streamOverBuffer(MemoryStream* stream, const void* data, size_t length) {
    *stream = MemoryStream{&kMemoryStreamOps, kNoPushedBackUnit, length, false, length, 0,
                           static_cast<uint8_t*>(const_cast<void*>(data)), false};
    if (data == nullptr) stream->capacity = stream->size = 0;
}

void streamForWriting(MemoryStream* stream, size_t initialCapacity) {
    // The buffer itself comes with the first write, so creating a stream
    // cannot fail; its first size honours the requested capacity.
    *stream = MemoryStream{&kMemoryStreamOps, kNoPushedBackUnit, 0, true, 0, 0, nullptr, false};
    // Only the capacity is set here; the buffer stays null until the first write allocates it.
    stream->capacity = initialCapacity != 0 ? roundedCapacity(initialCapacity) : kStreamGrowthStep;
}

void streamRelease(MemoryStream* stream) { stream->ops->destroy(stream); }

bool streamReadUnit(MemoryStream* stream, uint32_t* unit) {
    if (stream->pushedBack != kNoPushedBackUnit) {
        *unit = stream->pushedBack;
        stream->pushedBack = kNoPushedBackUnit;
        return true;
    }
    uint8_t bytes[2];
    // Needs two bytes. A single trailing byte is never read as a unit.
    if (stream->size - stream->position < 2) return false;
    stream->ops->read(stream, bytes, 2);
    *unit = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
    return true;
}

// Holds one unit only; a second push before a read replaces the first.
void streamPushBack(MemoryStream* stream, uint32_t unit) { stream->pushedBack = unit; }

void streamWriteUnits(MemoryStream* stream, const char16_t* units, size_t count) {
    uint8_t chunk[256];
    while (count > 0) {
        // Converts up to 128 units at a time into little-endian byte pairs. Write failures are not
        // checked here; they are left recorded in the stream's failed flag.
        size_t take = count < sizeof(chunk) / 2 ? count : sizeof(chunk) / 2;
        for (size_t i = 0; i < take; i++) {
            chunk[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
            chunk[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
        }
        stream->ops->write(stream, chunk, take * 2);
        units += take;
        count -= take;
    }
}

void streamWriteAscii(MemoryStream* stream, const char* text) {
    while (*text != '\0') {
        // Each byte becomes one unit of the same value, so bytes above 0x7F turn into units
        // 0x80..0xFF.
        char16_t unit = static_cast<unsigned char>(*text++);
        streamWriteUnits(stream, &unit, 1);
    }
}

} // namespace vok::cdb
