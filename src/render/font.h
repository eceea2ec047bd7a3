// Font characters (DefineFont with DefineFontInfo, DefineFont2) read in
// place: where a glyph's shape records lie, which glyph shows a character
// code, the advance and the vertical metrics of a glyph.
//
// A FontView points into the movie's bytes (the movie owns them and keeps
// them for its life); every offset and count read from the font is checked
// against the tag's end before it is used, so a view of a damaged font
// simply knows fewer glyphs.
#pragma once

#include <cstdint>

#include "movie/dictionary.h"

namespace vok::render {

struct FontView {
    const uint8_t* offsetTable; // the glyph offset table; offsets count from here
    int32_t tableLength;        // bytes from offsetTable to the end of the tag
    int32_t glyphCount;
    bool wideOffsets;
    // Character codes, one per glyph (DefineFont2, or DefineFontInfo).
    const uint8_t* codes;
    bool wideCodes;
    // DefineFont2 layout block; advances null without one.
    const uint8_t* advances;
    int32_t ascent, descent, leading; // em units (1024 to the em)
    // Names and style.
    const uint8_t* name;
    int32_t nameLength;
    bool bold, italic, shiftJis;
    // The font character itself: its glyph outlines are decoded once and
    // kept on it (see glyph_text.h).
    const movie::Character* character;
};

// Reads the font's tables; false when the character is not a font.
bool fontViewOf(const movie::Character* font, FontView& view);
// The shape records of glyph `index` (running to the end of the tag; the
// records end themselves). False for an index or offset outside the font.
bool glyphRecords(const FontView& view, int32_t index, const uint8_t** data, int32_t* length);
// The glyph showing character `code`, or -1.
int32_t glyphForCode(const FontView& view, uint32_t code);
// The advance of a glyph in em units; -1 when the font has no advances.
int32_t glyphAdvance(const FontView& view, int32_t index);

} // namespace vok::render
