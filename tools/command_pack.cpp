// vok pack IN OUT [--compress]: writes a movie as a VOK container, or as a
// VOZ container with its body deflated.
#include <cstdio>
#include <cstring>
#include <string>
#include <zlib.h>

#include "command_line.h"
#include "commands.h"
#include "host/container.h"
#include "movie_file.h"
#include "vok.h"

namespace vok::tool {

const CommandInfo kPackCommand = {
    "pack", "write a movie as a VOK (or deflated VOZ) container",
    "usage: vok pack IN OUT [--compress]\n"
    "Writes IN (a container or a plain movie of version 5 or lower) as a VOK\n"
    "container, or with --compress as a VOZ container with its body deflated\n"
    "(version 5 movies only). The written file is opened again as a check.\n",
    runPack};

// Opens IN as a movie to get its plain body and sets the body's total length. It then either
// copies the body as it is or deflates everything after the 8-byte header into a VOZ container.
// The result is opened again before anything is written, so a packed file that does not open is
// never written to OUT.
int runPack(int argc, char** argv) {
    bool compress = false;
    std::string paths[2];
    int pathCount = 0;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--compress") == 0) {
            compress = true;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            // A lone "-" is not taken as an option; it falls through and counts as a path.
            return failUnknownOption(kPackCommand, argv[i]);
        } else if (pathCount < 2) {
            paths[pathCount++] = argv[i];
        } else {
            // A third path pins the count at 3, which only selects the "takes one IN and one OUT"
            // message below.
            pathCount = 3;
        }
    }
    if (pathCount != 2) return failUsage(kPackCommand, pathCount < 2 ? "needs IN and OUT" : "takes one IN and one OUT");
    MovieFile file;
    std::string reason;
    if (!readMovieFile(paths[0], &file, &reason)) return failFile(paths[0], reason);
    OpenedMovie movie;
    if (!openMovieFile(file.bytes.data(), static_cast<int64_t>(file.bytes.size()), &movie)) {
        return failFile(paths[0], movie.reason);
    }
    // The body is copied into a buffer of its own, so everything after closeMovieFile works on
    // that copy.
    std::vector<uint8_t> plain(movie.data, movie.data + movie.length);
    closeMovieFile(&movie);
    // The header's total length always states what the file really holds.
    uint32_t total = static_cast<uint32_t>(plain.size());
    // Bytes 4 to 7 take the length least significant byte first: a 1000-byte body (0x3E8) gets E8
    // 03 00 00.
    for (int i = 0; i < 4; i++) plain[4 + i] = static_cast<uint8_t>(total >> (8 * i));

    std::vector<uint8_t> output;
    if (!compress) {
        output = plain;
    } else {
        // Byte 3 of the header is the movie version, as the message below reports it.
        if (plain[3] != 5) {
            return failFile(paths[0], "a compressed container holds version 5 movies only (this is version " +
                                          std::to_string(plain[3]) + "); pack it without --compress");
        }
        // compressBound gives the worst case for the body after the header, so the buffer is large
        // enough. compress2 then overwrites bound with the length it used, and the resize below
        // trims to that length.
        uLongf bound = compressBound(static_cast<uLong>(plain.size() - 8));
        output.resize(8 + bound);
        // The header is kept as it is, with the uncompressed total and the version byte. Only its
        // first three bytes are replaced by the VOZ tag.
        std::memcpy(output.data(), plain.data(), 8);
        std::memcpy(output.data(), "VOZ", 3);
        if (compress2(output.data() + 8, &bound, plain.data() + 8, static_cast<uLong>(plain.size() - 8),
                      Z_BEST_COMPRESSION) != Z_OK) {
            return failFile(paths[0], "compression failed");
        }
        output.resize(8 + bound);
    }
    // The written file must open as a player would open it.
    OpenedMovie check;
    if (!openMovieFile(output.data(), static_cast<int64_t>(output.size()), &check)) {
        return failFile(paths[1], std::string("packed file does not open: ") + check.reason);
    }
    closeMovieFile(&check);
    if (!writeWholeFile(paths[1], output, &reason)) return failFile(paths[1], reason);
    // The printed movie body size is the uncompressed total, even for a VOZ output.
    std::printf("%s: %s container, version %d, %zu bytes (movie body %u bytes)\n", paths[1].c_str(),
                compress ? "VOZ" : "VOK", plain[3], output.size(), total);
    return 0;
}

} // namespace vok::tool
