// Reading and writing movie files for the tools (see movie_file.h).
#include "movie_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "host/container.h"

namespace vok::tool {

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
    // A directory opens for reading here but gives only a read error after.
    struct stat status {};
    // A failing stat is ignored here; fopen then reports the error.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        *reason = "is a directory";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // On a read error, `bytes` keeps the part read so far.
    if (failed) *reason = "read error";
    return !failed;
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short write, so the file is always closed; an error while flushing
    // at close also counts as a failure.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) *reason = "write error";
    return ok;
}

bool readMovieFile(const std::string& path, MovieFile* movie, std::string* reason) {
    if (!readWholeFile(path, &movie->bytes, reason)) return false;
    std::vector<uint8_t>& bytes = movie->bytes;
    // Four bytes are needed: the three-byte signature plus the version byte at index 3.
    if (bytes.size() < 4) {
        *reason = "file too short to be a movie";
        return false;
    }
    if (std::memcmp(bytes.data(), "VOZ", 3) == 0) {
        movie->source = SourceKind::kContainerCompressed;
    } else if (std::memcmp(bytes.data(), "VOK", 3) == 0) {
        movie->source = SourceKind::kContainerPlain;
    } else if (std::memcmp(bytes.data(), "FWS", 3) == 0) {
        if (bytes[3] > 5) {
            *reason = "plain movie of version " + std::to_string(bytes[3]) + " (5 or lower is supported)";
            return false;
        }
        movie->source = SourceKind::kPlainMovie;
        // Only the signature changes; the version byte and all later bytes stay as they were, and
        // the data is then handled as a plain container.
        std::memcpy(bytes.data(), "VOK", 3);
    } else if (std::memcmp(bytes.data(), "CWS", 3) == 0) {
        *reason = "compressed movie of version " + std::to_string(bytes[3]) + " (only version 5 or lower, uncompressed, is supported)";
        return false;
    } else {
        *reason = "not a movie (unknown signature)";
        return false;
    }
    return true;
}

bool readMovieTiming(const MovieFile& movie, MovieTiming* timing, std::string* reason) {
    OpenedMovie opened;
    if (!openMovieFile(movie.bytes.data(), static_cast<int64_t>(movie.bytes.size()), &opened)) {
        *reason = opened.reason;
        return false;
    }
    MovieHeader header{};
    bool parsed = parseMovieHeader(opened.data, opened.length, &header);
    // availableLength is taken from the opened body, which is inflated for "VOZ", before
    // closeMovieFile releases it. It is set even when the header turns out to be truncated.
    timing->availableLength = opened.length;
    // Closing comes before the parse check so that both paths release the opened movie; the header
    // fields have already been copied.
    closeMovieFile(&opened);
    if (!parsed) {
        *reason = "header is truncated";
        return false;
    }
    timing->frameIntervalMs = header.frameIntervalMs;
    timing->frameCount = header.frameCount;
    timing->declaredLength = header.declaredLength;
    return true;
}

// A header declaring 1000 bytes in a file holding 800 is truncated; a file longer than declared is
// not.
bool isTruncated(const MovieTiming& timing) { return timing.declaredLength > timing.availableLength; }

std::string truncationReason(const MovieTiming& timing) {
    return "truncated: the header declares " + std::to_string(timing.declaredLength) + " bytes, the file holds " +
           std::to_string(timing.availableLength);
}

int failFile(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "vok: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

} // namespace vok::tool
