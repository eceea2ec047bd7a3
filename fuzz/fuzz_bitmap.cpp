// Arbitrary bytes as the body of a bitmap tag, decoded by the bitmap
// decoder. The first byte picks the tag: DefineBits (the next two bytes are
// the length of a JPEGTables body that follows, then the image), DefineBits-
// JPEG2, DefineBitsJPEG3 (JPEG data and zlib alpha plane), DefineBitsLossless
// or DefineBitsLossless2. The rest is the body after the character id.
//
// A decode must end without a crash, a sanitizer report or a leak, and an
// image it makes must be a valid premultiplied one (no channel above alpha,
// a size inside the pixel limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "movie/dictionary.h"
#include "movie/tag_codes.h"
#include "render/bitmap_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    static const int kTags[] = {vok::kTagDefineBits, vok::kTagDefineBitsJpeg2, vok::kTagDefineBitsJpeg3, vok::kTagDefineBitsLossless,
                                vok::kTagDefineBitsLossless2};
    int tag = kTags[data[0] % 5];
    const uint8_t* body = data + 1;
    size_t length = size - 1;
    const uint8_t* tables = nullptr;
    size_t tablesLength = 0;
    if (tag == vok::kTagDefineBits) {
        if (length < 2) return 0;
        tablesLength = static_cast<size_t>(body[0] | body[1] << 8);
        body += 2;
        length -= 2;
        if (tablesLength > length) tablesLength = length;
        tables = body;
        body += tablesLength;
        length -= tablesLength;
    }
    vok::movie::Character character{};
    character.kind = vok::movie::kKindBitmap;
    vok::render::BitmapImage* image = vok::render::decodeBitmapTag(&character, tag, body, static_cast<int32_t>(length), tables,
                                                                   static_cast<int32_t>(tablesLength));
    if (image != nullptr) {
        if (image->width <= 0 || image->height <= 0 || static_cast<int64_t>(image->width) * image->height > vok::render::kMaxBitmapPixels ||
            image->pixels == nullptr) {
            std::abort();
        }
        size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
        for (size_t i = 0; i < count; i++) {
            uint32_t pixel = image->pixels[i];
            uint32_t alpha = pixel >> 24;
            if (((pixel >> 16) & 0xFF) > alpha || ((pixel >> 8) & 0xFF) > alpha || (pixel & 0xFF) > alpha) std::abort();
        }
    }
    vok::render::releaseBitmapImage(&character);
    return 0;
}
