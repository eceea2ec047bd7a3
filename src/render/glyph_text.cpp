// Static text drawn from glyph outlines (see glyph_text.h).
//
// The text body is read as stored: a MATRIX, the glyph index and advance
// bit widths, then text records. A record's flags byte selects a font, a
// colour and x / y offsets; its glyph entries are bit-packed from the next
// byte boundary. Reads are bounded by the tag: a record cut short ends the
// text where it stops.
#include "render/glyph_text.h"

#include "movie/stream_reader.h"
#include "movie/tag_codes.h"
#include "util/memory.h"

namespace vok::render {

namespace {

constexpr uint8_t kRecordHasFont = 0x08;
constexpr uint8_t kRecordHasColour = 0x04;
constexpr uint8_t kRecordHasY = 0x02;
constexpr uint8_t kRecordHasX = 0x01;

// The colour paint of a colour record: transformed, premultiplied, after
// the paints made before it so that later glyphs cover earlier ones.
Paint* colourPaint(Raster& raster, ObjectGeometry& geometry, const ShapeBuildOptions& options, ColourWord colour, uint32_t order) {
    Paint* paint = paintCreate(raster);
    if (paint == nullptr) return nullptr;
    if (!colourTransformIsIdentity(options.colourTransform)) colour = applyColourTransform(options.colourTransform, colour);
    paintSetSolid(*paint, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24);
    paint->order = order & 0xFFFF;
    paint->next = geometry.paints;
    geometry.paints = paint;
    return paint;
}

Paint* clipPaintOf(Raster& raster, ObjectGeometry& geometry) {
    if (geometry.clipPaint != nullptr) return geometry.clipPaint;
    Paint* clip = paintCreate(raster);
    if (clip == nullptr) return nullptr;
    clip->kind = kPaintClip;
    clip->transparent = 1;
    clip->next = geometry.paints;
    geometry.paints = clip;
    geometry.clipPaint = clip;
    return clip;
}

// The decoded steps of one glyph; count -1 until it is decoded.
struct GlyphOutline {
    GlyphStep* steps;
    int32_t count;
};

// The decoded glyphs of a font, one outline slot per glyph of the font.
struct GlyphTable {
    int32_t glyphCount;
    GlyphOutline* outlines;
};

void freeGlyphTable(GlyphTable* table) {
    for (int32_t i = 0; i < table->glyphCount; i++) vokFree(table->outlines[i].steps);
    vokFree(table->outlines);
    vokFree(table);
}

// The decoded outline of a glyph, decoding it on first use; null when
// memory ran out (the caller reads the records instead).
const GlyphOutline* outlineOf(const FontView& font, int32_t index, const uint8_t* records, int32_t length) {
    if (font.character == nullptr || font.character->kind != movie::kKindFont || index >= font.glyphCount) return nullptr;
    // The slot belongs to the renderer; the table only caches what the
    // font's immutable bytes hold.
    auto* character = const_cast<movie::Character*>(font.character);
    auto* table = static_cast<GlyphTable*>(character->decoded);
    if (table == nullptr) {
        table = allocZeroed<GlyphTable>(kAllocRenderer);
        if (table == nullptr) return nullptr;
        table->outlines = allocZeroed<GlyphOutline>(kAllocRenderer, static_cast<size_t>(font.glyphCount));
        if (table->outlines == nullptr) {
            vokFree(table);
            return nullptr;
        }
        table->glyphCount = font.glyphCount;
        for (int32_t i = 0; i < font.glyphCount; i++) table->outlines[i].count = -1;
        character->decoded = table;
    }
    if (index >= table->glyphCount) return nullptr;
    GlyphOutline& outline = table->outlines[index];
    if (outline.count < 0) outline.count = decodeGlyphSteps(records, length, &outline.steps);
    return outline.count >= 0 ? &outline : nullptr;
}

} // namespace

void glyphCharacterRemoved(movie::Character* character) {
    if (character == nullptr || character->kind != movie::kKindFont || character->decoded == nullptr) return;
    freeGlyphTable(static_cast<GlyphTable*>(character->decoded));
    character->decoded = nullptr;
}

bool addGlyph(EdgeBuilder& builder, const FontView& font, int32_t index, Paint* paint, const Matrix& textMatrix, int32_t height,
              int32_t x, int32_t y) {
    const uint8_t* records = nullptr;
    int32_t length = 0;
    if (paint == nullptr || !glyphRecords(font, index, &records, &length)) return true;
    // height / 1024 in 16.16 is height * 64.
    Fixed scale = height * 64;
    Matrix glyphMatrix = {scale, 0, 0, scale, x, y};
    Matrix toDevice = matrixConcatenate(glyphMatrix, textMatrix);
    // A glyph whose records are damaged is drawn as far as they go.
    // The decoded steps hold no line styles: a stroke the caller left open,
    // which the record reader carries on with, reads the records.
    const GlyphOutline* outline = builder.stroke.open ? nullptr : outlineOf(font, index, records, length);
    if (outline != nullptr) (void)traceGlyphSteps(builder, outline->steps, outline->count, paint, toDevice);
    else (void)traceGlyph(builder, records, length, paint, toDevice);
    return !builder.failed;
}

bool buildTextGeometry(Raster& raster, ObjectGeometry& geometry, const movie::Character& text, const ShapeBuildOptions& options) {
    if (text.data == nullptr || text.dataLength <= 0 || text.movie == nullptr) return false;
    StreamReader reader;
    readerInit(reader, text.data, text.dataLength, 0, text.dataLength);
    Matrix textMatrix = matrixConcatenate(readMatrix(reader), options.matrix);
    int glyphBits = readByte(reader);
    int advanceBits = readByte(reader);
    if (reader.overrun || glyphBits > 32 || advanceBits > 32) return false;
    bool alpha = text.tagCode == kTagDefineText2;

    EdgeBuilder builder;
    edgeBuilderInit(builder, raster, geometry, options.farCoordinates);
    Paint* clip = nullptr;
    if (options.clipLayer) {
        clip = clipPaintOf(raster, geometry);
        if (clip == nullptr) return false;
    }
    FontView font = {};
    bool hasFont = false;
    Paint* paint = clip;
    int32_t height = 0, x = 0, y = 0;
    uint32_t paintsMade = 0;
    for (;;) {
        uint8_t flags = readByte(reader);
        if (reader.overrun || flags == 0) break;
        if (flags & kRecordHasFont) hasFont = fontViewOf(lookupCharacter(*text.movie, read16(reader)), font);
        if (flags & kRecordHasColour) {
            ColourWord colour = readColour(reader, alpha);
            if (clip == nullptr) {
                paint = colourPaint(raster, geometry, options, colour, paintsMade++);
                if (paint == nullptr) return false;
            }
        }
        if (flags & kRecordHasX) x = static_cast<int16_t>(read16(reader));
        if (flags & kRecordHasY) y = static_cast<int16_t>(read16(reader));
        if (flags & kRecordHasFont) height = read16(reader);
        int32_t count = readByte(reader);
        startBits(reader);
        for (int32_t i = 0; i < count && !reader.overrun; i++) {
            int32_t index = static_cast<int32_t>(readUnsignedBits(reader, glyphBits));
            int32_t advance = readSignedBits(reader, advanceBits);
            if (reader.overrun) break;
            if (hasFont && !addGlyph(builder, font, index, paint, textMatrix, height, x, y)) return false;
            x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(advance));
        }
        if (reader.overrun) return false;
    }
    return !reader.overrun;
}

} // namespace vok::render
