// Static text (DefineText, DefineText2) drawn from embedded glyph outlines.
//
// Every glyph is a small shape: its records go through the shape record
// loop with one fill (the text colour) under the winding rule, so that
// overlapping contours of one glyph stay filled and glyphs are anti-aliased
// exactly like shapes. A glyph's matrix scales the 1024-unit em square to
// the text height and moves it to the pen position of its record.
//
// A glyph's records are decoded the first time it is drawn and the decoded
// steps kept on the font character (its `decoded` slot), so text drawn
// again only transforms points: the edges come out the same as from the
// records. Without memory for them a glyph is read from its records.
#pragma once

#include <cstdint>

#include "movie/dictionary.h"
#include "render/font.h"
#include "render/shape.h"

namespace vok::render {

// Builds the glyph edges and colour paints of a text character into
// `geometry`, under options.matrix (twips to raster units) and the colour
// transform; a clip layer gets one clip paint for all glyphs. Returns false
// when something could not be allocated (the rest of the text is dropped,
// what was built stays) or the text data ended early.
bool buildTextGeometry(Raster& raster, ObjectGeometry& geometry, const movie::Character& text, const ShapeBuildOptions& options);

// Adds one glyph of `font`, `height` twips tall with its origin at (x, y) of
// text space, filled with `paint`. `textMatrix` maps text space to raster
// units. False when the builder ran out of memory.
bool addGlyph(EdgeBuilder& builder, const FontView& font, int32_t index, Paint* paint, const Matrix& textMatrix, int32_t height,
              int32_t x, int32_t y);

// Frees the decoded glyphs of a font character (the renderer's character
// removal hook calls it; other characters are left alone).
void glyphCharacterRemoved(movie::Character* character);

} // namespace vok::render
