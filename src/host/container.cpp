#include "host/container.h"

#include <cstring>
#include <zlib.h>

#include "movie/stream_reader.h"
#include "util/memory.h"

namespace vok {
namespace {

constexpr uint64_t kMaximumInflateRatio = 1032;

uint32_t readLittle32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool hasSignature(const uint8_t* bytes, const char* signature) { return std::memcmp(bytes, signature, 3) == 0; }

// zlib's working memory comes from the library allocator like everything else.
voidpf zlibAllocate(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return vokMalloc(static_cast<size_t>(items) * size);
}
void zlibFree(voidpf, voidpf address) { vokFree(address); }

bool fail(OpenedMovie* out, int error, const char* reason) {
    out->error = error;
    out->reason = reason;
    return false;
}

} // namespace

uint8_t* inflateCompressedFile(const uint8_t* data, uint64_t size, uint32_t* outLength) {
    if (size < 8) return nullptr;
    uint32_t total = readLittle32(data + 4);
    if (total < 8) return nullptr;
    // Deflate expands at most 1032:1, so a declared length beyond that from
    // the bytes given cannot be real; refusing it up front keeps a damaged
    // header from reserving and clearing gigabytes.
    if (static_cast<uint64_t>(total - 8) > (size - 8) * kMaximumInflateRatio + 64) return nullptr;
    uint8_t* buffer = static_cast<uint8_t*>(vokMalloc(total));
    if (buffer == nullptr) {
        reportAllocationFailure(kAllocRenderer);
        return nullptr;
    }
    std::memset(buffer, 0, total);
    std::memcpy(buffer, data, 8);

    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    stream.zalloc = zlibAllocate;
    stream.zfree = zlibFree;
    int status = inflateInit(&stream);
    if (status != Z_OK) {
        if (status == Z_MEM_ERROR) reportAllocationFailure(kAllocRenderer);
        vokFree(buffer);
        return nullptr;
    }
    // All bytes after the header are offered: a small, poorly compressible
    // body can be longer than its inflated size, and capping the input at
    // the inflated size would refuse such a valid file.
    uint64_t available = size - 8;
    if (available > 0xFFFFFFFFu) available = 0xFFFFFFFFu;
    stream.next_in = const_cast<Bytef*>(data + 8);
    stream.avail_in = static_cast<uInt>(available);
    stream.next_out = buffer + 8;
    stream.avail_out = total - 8;
    do {
        status = inflate(&stream, Z_FINISH);
    } while (status == Z_OK);
    inflateEnd(&stream);
    // A stream that runs out of input or is corrupt is a damaged file. One
    // that ends before filling the declared length leaves zeros behind.
    if (status != Z_STREAM_END) {
        vokFree(buffer);
        return nullptr;
    }
    buffer[0] = 'V';
    buffer[1] = 'O';
    buffer[2] = 'K';
    buffer[3] = 5;
    *outLength = total;
    return buffer;
}

bool openMovieFile(const void* data, int64_t size, OpenedMovie* out) {
    std::memset(out, 0, sizeof(*out));
    out->error = kOpenOk;
    if (data == nullptr || size < 0) return fail(out, kOpenNoData, "no data");
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t length = static_cast<uint64_t>(size);
    if (length < 4) return fail(out, kOpenBadSignature, "not a movie container (too short for a signature)");
    if (hasSignature(bytes, "VOZ") && bytes[3] == 5) {
        out->kind = kContainerCompressed;
        uint32_t plainLength = 0;
        uint8_t* plain = inflateCompressedFile(bytes, length, &plainLength);
        if (plain == nullptr) return fail(out, kOpenNoData, "compressed body is truncated or corrupt");
        out->ownedCopy = plain;
        bytes = plain;
        length = plainLength;
    }
    if (!hasSignature(bytes, "VOK") || bytes[3] > 5) {
        closeMovieFile(out);
        if (hasSignature(bytes, "VOZ")) return fail(out, kOpenBadSignature, "compressed container must be version 5");
        if (hasSignature(bytes, "VOK")) return fail(out, kOpenBadSignature, "movie version above 5");
        return fail(out, kOpenBadSignature, "not a VOK/VOZ container");
    }
    if (length < kMinimumMovieLength) {
        closeMovieFile(out);
        return fail(out, kOpenNoData, "file shorter than the 29-byte minimum header");
    }
    if (length > 0x7FFFFFFF) {
        closeMovieFile(out);
        return fail(out, kOpenNoData, "file too large");
    }
    out->data = bytes;
    out->length = static_cast<uint32_t>(length);
    return true;
}

void closeMovieFile(OpenedMovie* movie) {
    if (movie->ownedCopy != nullptr) vokFree(movie->ownedCopy);
    movie->ownedCopy = nullptr;
    movie->data = nullptr;
    movie->length = 0;
}

uint32_t frameIntervalForRate(uint32_t frameRate16) {
    if (frameRate16 == 0) return 1000;
    return 65536000u / frameRate16;
}

bool parseMovieHeader(const uint8_t* data, uint32_t length, MovieHeader* header) {
    if (data == nullptr || length < kMinimumMovieLength) return false;
    StreamReader reader{};
    readerInit(reader, data, static_cast<int32_t>(length), 8, static_cast<int32_t>(length));
    header->version = data[3];
    header->declaredLength = readLittle32(data + 4);
    header->frameRectangle = readRectangle(reader);
    header->frameRate16 = static_cast<uint32_t>(read16(reader)) << 8;
    header->frameIntervalMs = frameIntervalForRate(header->frameRate16);
    header->frameCount = read16(reader);
    header->firstTagOffset = static_cast<uint32_t>(reader.position);
    return !reader.overrun;
}

} // namespace vok
