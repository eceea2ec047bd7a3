// Text-field layout from arbitrary bytes: the input's first part is a
// DefineEditText body (after the id and bounds: flags, font, colour, limits,
// layout, variable, text) placed on the stage and drawn at two qualities;
// the rest is a run of editing keys handed to the field (two bytes each)
// through the player's key hook (the "_changed" look-up included), words
// from 0xC000 up being pen presses, moves and releases in the field instead,
// each followed by a redraw, and the same bytes broken into lines.
//
// Input: byte 0 bit 0 draws with the box double instead of FreeType; bytes
// 1-2 the field body's length; then the body; then the keys.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/player.h"
#include "movie_builder.h"
#include "platform/device_text.h"
#include "render/renderer.h"
#include "text/text_field.h"
#include "vok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    vok::platform::useBoxDeviceText((data[0] & 1) != 0);
    size_t bodyLength = static_cast<size_t>(data[1] | data[2] << 8);
    if (bodyLength > size - 3) bodyLength = size - 3;
    const uint8_t* body = data + 3;
    const uint8_t* keys = body + bodyLength;
    size_t keyBytes = size - 3 - bodyLength;
    vok::test::MovieBuilder movie(5, {0, 1920, 0, 1440});
    vok::test::Body field;
    field.u16(1).rectangle({0, 1800, 0, 900}).bytes(body, bodyLength);
    movie.tag(37, field);
    movie.placeObject2(vok::test::PlaceOptions::place(1, 1));
    movie.showFrame();
    std::vector<uint8_t> file = movie.finishContainer(false);
    VokHostContext host{};
    VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
    if (player == nullptr) return 0;
    std::vector<uint32_t> pixels(96 * 72);
    VokSetBuffer(player, 96, 72, 96 * 4, 32, pixels.data());
    VokSetQuality(player, 0);
    vok::text::TextField* textField = player->textFields.fields;
    if (textField != nullptr) {
        player->movie.textFields.setFocus(&player->movie, textField->object);
        for (size_t i = 0; i + 1 < keyBytes && i < 64; i += 2) {
            uint16_t code = static_cast<uint16_t>(keys[i] | keys[i + 1] << 8);
            if (code >= 0xC000) {
                // Bits 0-6 x, 7-12 y (both wrapped to the buffer), 13 down.
                int32_t x = (code & 0x7F) % 96, y = ((code >> 7) & 0x3F) % 72;
                vok::text::penSelect(player->textFields, *textField, x, y, (code & 0x2000) != 0);
            } else {
                player->movie.textFields.key(&player->movie, textField->object, code);
            }
            vok::render::rendererDrawUpdate(player->renderer);
        }
    }
    // The same bytes as text, each unit as wide as its low bits say.
    std::vector<char16_t> units;
    std::vector<int32_t> advances;
    for (size_t i = 0; i + 1 < keyBytes; i += 2) {
        units.push_back(static_cast<char16_t>(keys[i] | keys[i + 1] << 8));
        advances.push_back(keys[i] & 31);
    }
    int32_t starts[32];
    (void)vok::text::breakLines(units.data(), static_cast<int32_t>(units.size()), advances.data(), 60, data[0] >> 4, true, starts, 32);
    VokClose(player);
    vok::platform::useBoxDeviceText(false);
    return 0;
}
