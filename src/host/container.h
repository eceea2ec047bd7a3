// The movie container: a movie of version 5 or lower whose signature is
// "VOK" (plain body) or "VOZ" (zlib body, version 5 only). Opening checks the
// signature and version, inflates a compressed body, and yields the plain
// file; the header parse gives the values the loader keeps.
#pragma once

#include <cstdint>

#include "util/geometry.h"

namespace vok {

enum ContainerKind : int {
    kContainerPlain = 0,      // "VOK"
    kContainerCompressed = 1, // "VOZ"
};

// Why opening failed. The player reports only success or failure; the tools
// print the reason.
enum OpenError : int {
    kOpenOk = -1,
    kOpenNoData = 0,        // null pointer, short file, or a bad compressed body
    kOpenBadSignature = 3,  // not "VOK"/"VOZ" or version out of range
};

struct OpenedMovie {
    const uint8_t* data;  // the plain file ("VOK" signature)
    uint32_t length;
    uint8_t* ownedCopy;   // the inflated buffer, when one was made (free with closeMovieFile)
    ContainerKind kind;
    int error;            // OpenError code when opening failed
    const char* reason;   // one-line description of the failure
};

// Minimum plain length: 8 header bytes, the largest RECT (17) and two words.
constexpr uint32_t kMinimumMovieLength = 29;

// Opens a container in memory. On success `out` holds the plain file; the
// caller releases it with closeMovieFile.
[[nodiscard]] bool openMovieFile(const void* data, int64_t size, OpenedMovie* out);
void closeMovieFile(OpenedMovie* movie);

// Inflates a "VOZ" file into a new buffer of its declared total length.
// Null (with the error hook called for a failed allocation) on failure.
uint8_t* inflateCompressedFile(const uint8_t* data, uint64_t size, uint32_t* outLength);

struct MovieHeader {
    int version;
    uint32_t declaredLength;
    Rectangle frameRectangle;   // twips
    uint32_t frameRate16;       // frames per second, 16.16
    uint32_t frameIntervalMs;
    uint32_t frameCount;
    uint32_t firstTagOffset;
};

// Frame interval for a 16.16 rate. A rate of 0 has no interval; such movies
// advance once a second so that nothing divides by zero.
uint32_t frameIntervalForRate(uint32_t frameRate16);

// Parses the header of a plain file (at least kMinimumMovieLength bytes).
[[nodiscard]] bool parseMovieHeader(const uint8_t* data, uint32_t length, MovieHeader* header);

} // namespace vok
