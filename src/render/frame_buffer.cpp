// Frame-buffer formats and the pixel writers that store composited pixels.
//
// Writers take premultiplied lane pixels of the current row (raster.row)
// and convert them to the buffer's format. The 16-bit and 12-bit writers
// add a 4 x 4 ordered offset when dithering is on, so that smooth gradients
// do not band; 8-bit buffers map through the colour table's inverse table.
#include <cstring>

#include "render/raster.h"
#include "util/memory.h"

namespace vok::render {

namespace {

// Ordered offsets for the 16-bit formats, indexed by (row & 3) * 4 + (x & 3).
constexpr uint8_t kDither4x4[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};

// An 8 x 8 ordered-dither matrix with values 0..15, made by the recursive
// Bayer construction (each level interleaves four copies of the previous).
struct Dither8x8 {
    // Bayer thresholds 0..15, row-major, eight per row.
    uint8_t values[64];
    Dither8x8() {
        int matrix[8][8] = {{0}};
        // Each pass, with size 1, 2 and 4, expands the top-left size × size block into a block
        // twice as wide. Each cell is multiplied by 4, and 0, 2, 3 or 1 is added for its four
        // copies. The first pass turns 0 into [0 2; 3 1]. Each cell is read before its copies are
        // written, so doing this in place is sound.
        for (int size = 1; size < 8; size *= 2) {
            for (int y = 0; y < size; y++) {
                for (int x = 0; x < size; x++) {
                    int v = matrix[y][x] * 4;
                    matrix[y][x] = v;
                    matrix[y][x + size] = v + 2;
                    matrix[y + size][x] = v + 3;
                    matrix[y + size][x + size] = v + 1;
                }
            }
        }
        // After three passes the values run 0..63. Shifting right by 2 brings them to 0..15.
        for (int i = 0; i < 64; i++) values[i] = static_cast<uint8_t>(matrix[i / 8][i % 8] >> 2);
    }
};
// Built once at static initialisation and shared by every 8-bit writer.
const Dither8x8 kDither8x8;

// The shared 3-3-2 table. It is created on first acquire and cleared when its last reference is
// released.
ColourTable* gDefaultTable = nullptr;

// The current row's start, moved right by the buffer's xOffset plus x whole pixels.
inline uint8_t* pixelAddress(Raster& raster, int32_t x) {
    return raster.row + static_cast<intptr_t>(raster.buffer->xOffset + x) * raster.buffer->bytesPerPixel;
}
// A LanePixel keeps blue in the low byte of blueGreen, green in bits 16..23, and red in the low
// byte of redAlpha.
inline void channels(const LanePixel& p, uint32_t& r, uint32_t& g, uint32_t& b) {
    b = p.blueGreen & 0xFF;
    g = (p.blueGreen >> 16) & 0xFF;
    r = p.redAlpha & 0xFF;
}
inline uint32_t saturateAdd(uint32_t c, uint32_t d) { return c + d > 255 ? 255 : c + d; }

void write444(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    auto* out = reinterpret_cast<uint16_t*>(pixelAddress(raster, x));
    // The dither row is chosen by rowNumber & 3 and the column by (x + i) & 3. The pattern
    // therefore stays fixed to buffer coordinates across separate spans.
    const uint8_t* dither = kDither4x4 + (raster.rowNumber & 3) * 4;
    for (int32_t i = 0; i < count; i++) {
        uint32_t r, g, b;
        channels(pixels[i], r, g, b);
        if (raster.ditherMode != 0) {
            uint32_t d = dither[(x + i) & 3];
            // Offsets of 0..7 are scaled to 0..28 for red and blue and 0..14 for green. They
            // saturate at 255 so bright pixels do not wrap to dark.
            r = saturateAdd(r, 4 * d);
            g = saturateAdd(g, 2 * d);
            b = saturateAdd(b, 4 * d);
        }
        // Packs to 0x0RGB: red in bits 8..11, green in 4..7, blue in 0..3. For example, r 0xFF, g
        // 0x80, b 0x10 give 0x0F81.
        out[i] = static_cast<uint16_t>((g & 0xF0) | (r & 0xF0) << 4 | b >> 4);
    }
}

void write555(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    auto* out = reinterpret_cast<uint16_t*>(pixelAddress(raster, x));
    const uint8_t* dither = kDither4x4 + (raster.rowNumber & 3) * 4;
    for (int32_t i = 0; i < count; i++) {
        uint32_t r, g, b;
        channels(pixels[i], r, g, b);
        if (raster.ditherMode != 0) {
            uint32_t d = dither[(x + i) & 3];
            // The offset of 0..7 is under one 5-bit step of 8, and it is added before the shift.
            // For example, 250 + 7 = 257 shifts to 32, which is clamped to 31.
            r = (r + d) >> 3;
            g = (g + d) >> 3;
            b = (b + d) >> 3;
            if (r > 31) r = 31;
            if (g > 31) g = 31;
            if (b > 31) b = 31;
        } else {
            r >>= 3;
            g >>= 3;
            b >>= 3;
        }
        // Red goes in bits 10..14, green in 5..9 and blue in 0..4, and the top bit stays zero.
        out[i] = static_cast<uint16_t>(r << 10 | g << 5 | b);
    }
}

void write565(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    auto* out = reinterpret_cast<uint16_t*>(pixelAddress(raster, x));
    const uint8_t* dither = kDither4x4 + (raster.rowNumber & 3) * 4;
    for (int32_t i = 0; i < count; i++) {
        uint32_t r, g, b;
        channels(pixels[i], r, g, b);
        if (raster.ditherMode != 0) {
            uint32_t d = dither[(x + i) & 3];
            r = saturateAdd(r, d);
            // Green keeps 6 bits, a step of 4, so it gets half the offset.
            g = saturateAdd(g, d / 2);
            b = saturateAdd(b, d);
        }
        out[i] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
}

void write24(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    uint8_t* out = pixelAddress(raster, x);
    for (int32_t i = 0; i < count; i++) {
        uint32_t r, g, b;
        channels(pixels[i], r, g, b);
        // Bytes are stored blue, green, red, the same order fillPixels gives BGR24.
        out[3 * i] = static_cast<uint8_t>(b);
        out[3 * i + 1] = static_cast<uint8_t>(g);
        out[3 * i + 2] = static_cast<uint8_t>(r);
    }
}

void write32(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    auto* out = reinterpret_cast<uint32_t*>(pixelAddress(raster, x));
    for (int32_t i = 0; i < count; i++) out[i] = argbOfLanePixel(pixels[i]);
}

void write8(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels) {
    uint8_t* out = pixelAddress(raster, x);
    const ColourTable* table = raster.buffer->colourTable;
    // Without a colour table nothing is written, and the row keeps its old pixels.
    if (table == nullptr) return;
    const uint8_t* dither = kDither8x8.values + (raster.rowNumber & 7) * 8;
    for (int32_t i = 0; i < count; i++) {
        uint32_t r, g, b;
        channels(pixels[i], r, g, b);
        // Each channel is cut to 4 bits to index the 4096-entry inverse table.
        r >>= 4;
        g >>= 4;
        b >>= 4;
        if (raster.ditherMode != 0) {
            // The offset is in 1/16 of a 4-bit step.
            uint32_t d = dither[(x + i) & 7];
            // The discarded low nibble is added back with the threshold, so a channel rounds up
            // with a chance that grows with the nibble. For example, red 0x87 with d 10 gives (128
            // + 7 + 10) >> 4 = 9 instead of 8.
            r = (r * 16 + (pixels[i].redAlpha & 15) + d) >> 4;
            g = (g * 16 + ((pixels[i].blueGreen >> 16) & 15) + d) >> 4;
            b = (b * 16 + (pixels[i].blueGreen & 15) + d) >> 4;
            if (r > 15) r = 15;
            if (g > 15) g = 15;
            if (b > 15) b = 15;
        }
        // The index puts red in bits 8..11, green in 4..7 and blue in 0..3, matching how
        // acquireDefaultColourTable fills inverse.
        out[i] = table->inverse[r << 8 | g << 4 | b];
    }
}

} // namespace

int32_t pixelFormatForBits(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return kFormatMono;
    case 4: return kFormatNibble;
    case 8: return kFormatIndexed;
    case 12: return kFormatRgb444;
    // 16 bits maps to 5-5-5, never to 5-6-5.
    case 16: return kFormatRgb555;
    case 24: return kFormatBgr24;
    case 32: return kFormatArgb32;
    default: return -1;
    }
}

int32_t frameBufferDepthFor(const FrameBuffer& buffer, int32_t bitsPerPixel) {
    if (pixelFormatForBits(bitsPerPixel) >= 0) return bitsPerPixel;
    // An unsupported depth keeps the buffer's current depth, but only if its format is at or above
    // kFormatIndexed. Otherwise the result is -1.
    return buffer.format >= kFormatIndexed ? buffer.bitsPerPixel : -1;
}

bool frameBufferSetFormat(FrameBuffer& buffer, int32_t bitsPerPixel) {
    int32_t depth = frameBufferDepthFor(buffer, bitsPerPixel);
    if (depth < 0) return false;
    int32_t format = pixelFormatForBits(depth);
    buffer.format = format;
    // 12-bit pixels are stored in 16-bit words. 1-bit and 4-bit depths give zero bytes per pixel,
    // which frameBufferRenderable rejects.
    buffer.bitsPerPixel = depth == 12 ? 16 : depth;
    buffer.bytesPerPixel = buffer.bitsPerPixel / 8;
    // The default table's reference is taken here. If it cannot be allocated, the table stays null
    // and the buffer is not renderable.
    if (format == kFormatIndexed && buffer.colourTable == nullptr) buffer.colourTable = acquireDefaultColourTable();
    // Mono and nibble formats are still recorded, but the result is false for them.
    return format >= kFormatIndexed;
}

bool frameBufferRenderable(const FrameBuffer& buffer) {
    if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0) return false;
    if (buffer.format < kFormatIndexed || buffer.format > kFormatArgb32Alternate) return false;
    if (buffer.format == kFormatIndexed && buffer.colourTable == nullptr) return false;
    return buffer.bytesPerPixel > 0;
}

void frameBufferAddUpdate(FrameBuffer& buffer, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Empty rectangles are ignored. A zero update width or height means no update is pending yet.
    if (right <= left || bottom <= top) return;
    if (buffer.updateWidth == 0 || buffer.updateHeight == 0) {
        buffer.updateX = left;
        buffer.updateY = top;
        buffer.updateWidth = right - left;
        buffer.updateHeight = bottom - top;
        return;
    }
    // The rectangles are merged into their bounding box. For example, a pending (10,10) 20×20 plus
    // (0,25)–(5,40) becomes (0,10) 30×30.
    int32_t oldRight = buffer.updateX + buffer.updateWidth;
    int32_t oldBottom = buffer.updateY + buffer.updateHeight;
    if (left < buffer.updateX) buffer.updateX = left;
    if (top < buffer.updateY) buffer.updateY = top;
    buffer.updateWidth = (right > oldRight ? right : oldRight) - buffer.updateX;
    buffer.updateHeight = (bottom > oldBottom ? bottom : oldBottom) - buffer.updateY;
}

uint32_t packPixel(int32_t format, uint32_t red, uint32_t green, uint32_t blue, const ColourTable* table) {
    switch (format) {
    case kFormatIndexed:
        // Without a table the 3-3-2 index is packed directly. For example, white gives 0xE0 | 0x1C
        // | 3 = 0xFF, the same layout as the default palette.
        if (table == nullptr) return (red & 0xE0) | ((green >> 3) & 0x1C) | blue >> 6;
        return table->inverse[(red >> 4) << 8 | (green >> 4) << 4 | blue >> 4];
    case kFormatRgb444: return (green & 0xF0) | (red & 0xF0) << 4 | blue >> 4;
    case kFormatRgb555: return (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
    case kFormatRgb565: return (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
    // 24-bit and 32-bit formats get opaque ARGB. BGR24 uses its low three bytes.
    default: return 0xFF000000u | red << 16 | green << 8 | blue;
    }
}

void fillPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t format, ColourWord colour) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    int32_t bytesPerPixel = 0;
    switch (format) {
    case kFormatRgb444:
    case kFormatRgb555:
    case kFormatRgb565: bytesPerPixel = 2; break;
    case kFormatBgr24: bytesPerPixel = 3; break;
    case kFormatArgb32:
    case kFormatArgb32Alternate: bytesPerPixel = 4; break;
    default: return;
    }
    // ColourWord holds red in the low byte, green in the next and blue in the third. Indexed and
    // lower formats have already returned, so no table is needed.
    uint32_t pixel = packPixel(format, colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF, nullptr);
    // Stored little-endian, byte by byte: the rows need not be aligned.
    uint8_t bytes[4] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel >> 16),
                        static_cast<uint8_t>(pixel >> 24)};
    for (int32_t y = 0; y < height; y++) {
        // Rows are pitch bytes apart, and that may be more than width × bytesPerPixel.
        uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < width; x++, out += bytesPerPixel) std::memcpy(out, bytes, static_cast<size_t>(bytesPerPixel));
    }
}

ColourTable* acquireDefaultColourTable() {
    if (gDefaultTable == nullptr) {
        gDefaultTable = allocZeroed<ColourTable>(kAllocRenderer);
        if (gDefaultTable == nullptr) return nullptr;
        // A 3-3-2 palette: index = red & 0xE0 | (green >> 3) & 0x1C | blue >> 6.
        for (int i = 0; i < 256; i++) {
            int red = (i >> 5) & 7, green = (i >> 2) & 7, blue = i & 3;
            // Palette entries are stored blue, green, red, alpha. For example, index 0xFF has red
            // 7, which gives 255.
            gDefaultTable->palette[i][0] = static_cast<uint8_t>(blue * 255 / 3);
            gDefaultTable->palette[i][1] = static_cast<uint8_t>(green * 255 / 7);
            gDefaultTable->palette[i][2] = static_cast<uint8_t>(red * 255 / 7);
            gDefaultTable->palette[i][3] = 255;
        }
        for (int i = 0; i < 4096; i++) {
            // Multiplying by 17 widens 4 bits to 8, so 15 becomes 255.
            uint32_t red = ((i >> 8) & 15) * 17, green = ((i >> 4) & 15) * 17, blue = (i & 15) * 17;
            // Round to the nearest palette level of each channel.
            uint32_t r3 = (red * 7 + 127) / 255, g3 = (green * 7 + 127) / 255, b2 = (blue * 3 + 127) / 255;
            gDefaultTable->inverse[i] = static_cast<uint8_t>(r3 << 5 | g3 << 2 | b2);
        }
    }
    // Every call, the first included, adds a reference that the caller must give back through
    // releaseColourTable.
    gDefaultTable->references++;
    return gDefaultTable;
}

void releaseColourTable(ColourTable* table) {
    if (table == nullptr) return;
    if (--table->references > 0) return;
    // Clearing the global makes the next acquire rebuild the table instead of returning freed
    // memory.
    if (table == gDefaultTable) gDefaultTable = nullptr;
    vokFree(table);
}

PixelWriter pixelWriterForFormat(int32_t format) {
    switch (format) {
    case kFormatIndexed: return write8;
    case kFormatRgb444: return write444;
    case kFormatRgb555: return write555;
    case kFormatRgb565: return write565;
    case kFormatBgr24: return write24;
    case kFormatArgb32:
    case kFormatArgb32Alternate: return write32;
    // Mono, nibble and unknown formats get no writer.
    default: return nullptr;
    }
}

} // namespace vok::render
