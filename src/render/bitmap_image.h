// The decoded form of a bitmap character (Character::decoded of a kind-1
// character): premultiplied 32-bit pixels, 0xAARRGGBB as native words, rows
// top to bottom with no padding.
//
// The bitmap decoder fills it from the movie's bitmap tags; the text-field
// layer gets a zeroed one for its pseudo bitmaps and draws device text into
// it. The renderer's characterRemoved hook frees it with the character.
#pragma once

#include <cstdint>

namespace vok::movie {
struct Character;
}

namespace vok::render {

struct BitmapImage {
    int32_t width;
    int32_t height;
    uint32_t* pixels;   // width x height words, owned; null when there are no pixels
    uint8_t hasAlpha;   // some pixel is not opaque
};


// Gives a bitmap character a zeroed image of this size, replacing the one it
// had (a size that is already right keeps the pixels). Null on allocation
// failure (reported) or a size outside 1..kMaxBitmapPixels.
BitmapImage* ensureBitmapImage(movie::Character* character, int32_t width, int32_t height);
// Frees a character's image and clears Character::decoded.
void releaseBitmapImage(movie::Character* character);

// Pixels a bitmap may have (16 megapixels): beyond it a character keeps no image.
constexpr int64_t kMaxBitmapPixels = 16 * 1024 * 1024;

} // namespace vok::render
