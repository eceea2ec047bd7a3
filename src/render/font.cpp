// Font characters read in place (see font.h).
#include "render/font.h"

#include "movie/stream_reader.h"
#include "movie/tag_codes.h"
#include "util/little_endian.h"

namespace vok::render {

namespace {

// Bits of the DefineFont2 flags byte: 4-byte glyph offsets, 16-bit character codes, and a layout
// block after the code table.
constexpr uint8_t kFont2WideOffsets = 0x08;
constexpr uint8_t kFont2WideCodes = 0x04;
constexpr uint8_t kFont2Layout = 0x80;


// The offset table of a DefineFont: its first entry is the table's own size,
// so it also gives the glyph count.
void readFont1(const movie::Character* font, FontView& view) {
    view.offsetTable = font->data;
    view.tableLength = font->dataLength;
    if (view.tableLength >= 2) {
        // The first offset is the table's size in bytes, so half of it is the glyph count, clamped
        // to the entries the tag holds. For example, a first entry of 20 gives 10 glyphs, but a
        // 12-byte tag gives only 6.
        int32_t first = static_cast<int32_t>(little16(font->data));
        int32_t count = first / 2;
        if (count * 2 > view.tableLength) count = view.tableLength / 2;
        view.glyphCount = count;
    }
    // DefineFontInfo: name length, name, flags, then one code per glyph.
    const uint8_t* info = font->fontInfo;
    int32_t infoLength = font->fontInfoLength;
    // At least the name-length byte and the flags byte are needed, or no name, style or codes are
    // set.
    if (info == nullptr || infoLength < 2) return;
    int32_t nameLength = info[0];
    if (1 + nameLength + 1 > infoLength) return;
    view.name = info + 1;
    view.nameLength = nameLength;
    uint8_t flags = info[1 + nameLength];
    view.bold = (flags & 0x02) != 0;
    view.italic = (flags & 0x04) != 0;
    view.wideCodes = (flags & 0x01) != 0;
    int32_t codeBytes = view.glyphCount * (view.wideCodes ? 2 : 1);
    // The codes are used only if one code for every glyph fits. A 5-byte name with 10 wide codes
    // needs 2 + 5 + 20 = 27 bytes. Otherwise codes stays null and glyphForCode finds nothing.
    if (2 + nameLength + codeBytes <= infoLength) view.codes = info + 2 + nameLength;
}

void readFont2(const movie::Character* font, FontView& view) {
    StreamReader reader;
    readerInit(reader, font->data, font->dataLength, 0, font->dataLength);
    uint8_t flags = readByte(reader);
    readByte(reader); // language
    int32_t nameLength = readByte(reader);
    int32_t nameAt = reader.position;
    skipBytes(reader, nameLength);
    int32_t count = read16(reader);
    // A header cut short leaves the view as fontViewOf reset it: no name and zero glyphs.
    if (reader.overrun) return;
    view.name = font->data + nameAt;
    view.nameLength = nameLength;
    view.bold = (flags & 0x01) != 0;
    view.italic = (flags & 0x02) != 0;
    view.shiftJis = (flags & 0x40) != 0;
    view.wideOffsets = (flags & kFont2WideOffsets) != 0;
    view.wideCodes = (flags & kFont2WideCodes) != 0;
    view.offsetTable = font->data + reader.position;
    view.tableLength = font->dataLength - reader.position;
    int32_t offsetBytes = view.wideOffsets ? 4 : 2;
    // The table holds count glyph offsets plus one more entry, the code table's offset.
    if (static_cast<int64_t>(count + 1) * offsetBytes > view.tableLength) {
        // No room for the code table offset: the glyphs that fit stay usable.
        view.glyphCount = view.tableLength / offsetBytes;
        return;
    }
    view.glyphCount = count;
    // The code table offset follows the last glyph offset and, like the glyph offsets, counts from
    // offsetTable.
    const uint8_t* codeOffsetAt = view.offsetTable + count * offsetBytes;
    uint32_t codeOffset = view.wideOffsets ? little32(codeOffsetAt) : little16(codeOffsetAt);
    int64_t codeBytes = static_cast<int64_t>(count) * (view.wideCodes ? 2 : 1);
    if (codeOffset + codeBytes > static_cast<int64_t>(view.tableLength)) return;
    view.codes = view.offsetTable + codeOffset;
    // Without the layout flag, or without room for 6 metric bytes and one 16-bit advance per
    // glyph, advances stays null.
    if ((flags & kFont2Layout) == 0) return;
    int64_t layoutAt = codeOffset + codeBytes;
    if (layoutAt + 6 + 2 * static_cast<int64_t>(count) > view.tableLength) return;
    const uint8_t* layout = view.offsetTable + layoutAt;
    view.ascent = static_cast<int32_t>(little16(layout));
    view.descent = static_cast<int32_t>(little16(layout + 2));
    // Only leading is sign-extended through int16_t; ascent and descent are converted directly
    // from the 16-bit read.
    view.leading = static_cast<int16_t>(little16(layout + 4));
    view.advances = layout + 6;
}

} // namespace

bool fontViewOf(const movie::Character* font, FontView& view) {
    // The reset leaves every pointer null and every count zero, so tables a font lacks read as
    // absent.
    view = {};
    if (font == nullptr || font->kind != movie::kKindFont || font->data == nullptr) return false;
    view.character = font;
    // Any font tag other than DefineFont2 is read as DefineFont. The result is true even when the
    // tables were too short to yield glyphs.
    if (font->tagCode == kTagDefineFont2) readFont2(font, view);
    else readFont1(font, view);
    return true;
}

bool glyphRecords(const FontView& view, int32_t index, const uint8_t** data, int32_t* length) {
    if (index < 0 || index >= view.glyphCount) return false;
    int32_t offsetBytes = view.wideOffsets ? 4 : 2;
    int64_t entryAt = static_cast<int64_t>(index) * offsetBytes;
    if (entryAt + offsetBytes > view.tableLength) return false;
    const uint8_t* entry = view.offsetTable + entryAt;
    uint32_t offset = view.wideOffsets ? little32(entry) : little16(entry);
    // The offset must point inside the table, and the length runs to the tag's end. For example,
    // with tableLength 100 and offset 40 the records get 60 bytes.
    if (offset >= static_cast<uint32_t>(view.tableLength)) return false;
    *data = view.offsetTable + offset;
    *length = view.tableLength - static_cast<int32_t>(offset);
    return true;
}

int32_t glyphForCode(const FontView& view, uint32_t code) {
    if (view.codes == nullptr) return -1;
    // A linear scan where the first match wins for duplicate codes. With narrow codes, a code
    // above 255 never matches.
    for (int32_t i = 0; i < view.glyphCount; i++) {
        uint32_t c = view.wideCodes ? little16(view.codes + 2 * i) : view.codes[i];
        if (c == code) return i;
    }
    return -1;
}

int32_t glyphAdvance(const FontView& view, int32_t index) {
    if (view.advances == nullptr || index < 0 || index >= view.glyphCount) return -1;
    // Advances are signed 16-bit little-endian values, one per glyph, in glyph order.
    return static_cast<int16_t>(little16(view.advances + 2 * index));
}

} // namespace vok::render
