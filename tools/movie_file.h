// Reading movie files for the tools: containers ("VOK"/"VOZ") as they are,
// and plain movies ("FWS", version 5 or lower), which become a "VOK"
// container in memory by taking that signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vok::tool {

enum class SourceKind { kContainerPlain, kContainerCompressed, kPlainMovie };

struct MovieFile {
    std::vector<uint8_t> bytes; // a container, ready for DllVokCreate
    SourceKind source;
};

// Reads `path`; on failure returns false with a one-line reason.
bool readMovieFile(const std::string& path, MovieFile* movie, std::string* reason);

// The header values a tool drives the player with, read from the movie
// bytes as the player's loader reads them.
struct MovieTiming {
    uint32_t frameIntervalMs; // 1000 for a movie of rate 0, as the player steps it
    uint32_t frameCount;      // frames the header declares
    uint32_t declaredLength;  // movie bytes the header declares, header included
    uint32_t availableLength; // movie bytes the file really holds (after inflating)
};

// Opens the container (inflating a compressed body) and reads its header;
// on failure returns false with a one-line reason.
bool readMovieTiming(const MovieFile& movie, MovieTiming* timing, std::string* reason);
// A file that ends before the length its header declares; the player still
// plays what arrived, and the tools say so and exit 1.
bool isTruncated(const MovieTiming& timing);
// "truncated: the header declares D bytes, the file holds A".
std::string truncationReason(const MovieTiming& timing);

// Reads a whole file; a directory fails with "is a directory".
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason);
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason);

// Prints "vok: FILE: reason" on stderr and returns 1.
int failFile(const std::string& path, const std::string& reason);

} // namespace vok::tool
