// Static text from arbitrary bytes: the input is a font body and a text
// body, put into a movie as a DefineFont or DefineFont2 and a
// DefineText or DefineText2 (id 2) placed on the stage, then drawn at every
// quality into 16- and 32-bit buffers.
//
// Input: byte 0 bit 0 selects DefineFont2, bit 1 DefineText2; bytes 1-2 the
// font body's length (little-endian); then the font body (with its id, so
// that texts taken from real movies find their font) and the text body
// (after the id: bounds, matrix, bit widths, records).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie_builder.h"
#include "vok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t kind = data[0];
    size_t fontLength = static_cast<size_t>(data[1] | data[2] << 8);
    if (fontLength > size - 3) fontLength = size - 3;
    const uint8_t* font = data + 3;
    const uint8_t* text = font + fontLength;
    size_t textLength = size - 3 - fontLength;
    vok::test::MovieBuilder movie(5, {0, 1920, 0, 1440});
    vok::test::Body fontBody, textBody;
    fontBody.bytes(font, fontLength);
    textBody.u16(2).bytes(text, textLength);
    movie.tag((kind & 1) ? 48 : 10, fontBody);
    movie.tag((kind & 2) ? 33 : 11, textBody);
    movie.placeObject2(vok::test::PlaceOptions::place(2, 1));
    movie.showFrame();
    std::vector<uint8_t> file = movie.finishContainer(false);
    VokHostContext host{};
    VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
    if (player == nullptr) return 0;
    std::vector<uint32_t> pixels(96 * 72);
    for (int quality = 0; quality <= 2; quality++) {
        VokSetQuality(player, quality);
        VokSetBuffer(player, 96, 72, 96 * (quality == 1 ? 2 : 4), quality == 1 ? 16 : 32, pixels.data());
    }
    VokClose(player);
    return 0;
}
