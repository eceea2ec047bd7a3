// Pictures of the host buffer for the tools: the buffer's pixels as RGB,
// and PNG files written row by row (vok render's frames and contact sheet,
// vok play's screenshots).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vok::tool {

// An RGB picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The host buffer (16-bit RGB555 or 32-bit ARGB words) as RGB.
void pictureFromBuffer(const std::vector<uint8_t>& pixels, int width, int height, int pitch, int bitsPerPixel,
                       Picture* picture);

// Writes `height` rows of `width` RGB pixels that `rowAt(y)` hands out one
// at a time, so a picture never has to exist whole.
template <typename RowSource>
inline bool writePngRows(const std::string& path, int width, int height, RowSource rowAt) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, const_cast<png_bytep>(rowAt(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool writePng(const std::string& path, const Picture& picture);

} // namespace vok::tool
