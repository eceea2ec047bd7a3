// Opens arbitrary bytes as a movie container, reads its description lines,
// walks its tags and drives a player over it for a few frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/container.h"
#include "movie/stream_reader.h"
#include "vok.h"

// Runs three separate passes over the same bytes: description look-ups, a raw tag walk and a full
// player, each releasing what it made before the next starts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 16 MiB are skipped, which also keeps the size inside the int length that every
    // call below takes.
    if (size > (1u << 24)) return 0;
    int length = static_cast<int>(size);
    // Selectors 0 through 5 are each asked; any non-null line is freed with vokFree.
    for (int selector = 0; selector <= 5; selector++) {
        VokWideChar* line = VokGetDescription(data, length, selector);
        if (line != nullptr) vokFree(line);
    }

    vok::OpenedMovie movie;
    if (vok::openMovieFile(data, length, &movie)) {
        vok::MovieHeader header;
        if (vok::parseMovieHeader(movie.data, movie.length, &header)) {
            vok::StreamReader reader{};
            int32_t end = static_cast<int32_t>(movie.length);
            vok::readerInit(reader, movie.data, end, static_cast<int32_t>(header.firstTagOffset), end);
            // Each body is read as if it held every record kind; moving the position to the tag's
            // end afterwards makes the next header start at the declared boundary however much the
            // records consumed.
            while (vok::readTagHeader(reader, end) > 0) {
                // Read a few records from every body, as parsers would.
                vok::readRectangle(reader);
                vok::readMatrix(reader);
                vok::readColourTransform(reader, true);
                vok::readString(reader);
                vok::readSoundInfo(reader, nullptr);
                reader.position = reader.tagEnd;
            }
        }
        vok::closeMovieFile(&movie);
    }

    VokHostContext host{};
    VokPlayer* player = DllVokCreate(data, length, 0, 0, &host);
    if (player != nullptr) {
        int width = 0, height = 0;
        VokGetSize(player, &width, &height);
        std::vector<uint32_t> pixels(64 * 64);
        // A 64 by 64 buffer of 32-bit pixels, so the pitch is 64 * 4 = 256 bytes.
        VokSetBuffer(player, 64, 64, 64 * 4, 32, pixels.data());
        VokPlay(player);
        for (int frame = 0; frame < 5; frame++) VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
        int left, top, w, h;
        VokGetUpdateRect(player, &left, &top, &w, &h);
        VokClose(player);
    }
    return 0;
}
