// Pictures of the host buffer for the tools (see picture.h).
#include "picture.h"

namespace vok::tool {

// Source rows start every `pitch` bytes, which may be more than the row's pixels need. The output
// is packed at width * 3 bytes per row.
void pictureFromBuffer(const std::vector<uint8_t>& pixels, int width, int height, int pitch, int bitsPerPixel,
                       Picture* picture) {
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; y++) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * pitch;
        uint8_t* out = picture->rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; x++) {
            // Byte 2 of each 4-byte pixel becomes red, byte 1 green and byte 0 blue; byte 3 is
            // dropped.
            if (bitsPerPixel == 32) {
                out[3 * x] = row[4 * x + 2];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x];
            } else {
                // Any depth other than 32 is read as a little-endian 16-bit word with 5-bit
                // fields; bit 15 is ignored.
                uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Scales 5 bits to 8 by repeating the top bits in the low ones: 31 becomes 248 | 7
                // = 255, and 16 becomes 128 | 4 = 132.
                out[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
                out[3 * x + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
                out[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
            }
        }
    }
}

bool writePng(const std::string& path, const Picture& picture) {
    // Each row is handed out directly from `rgb`, tightly packed, with no copy made.
    return writePngRows(path, picture.width, picture.height, [&](int y) {
        return picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
    });
}


} // namespace vok::tool
