// Allocation and release of bitmap images.
#include "render/bitmap_image.h"

#include "movie/dictionary.h"
#include "util/memory.h"

namespace vok::render {

BitmapImage* ensureBitmapImage(movie::Character* character, int32_t width, int32_t height) {
    // The size is multiplied in 64 bits, so 65536 x 65536 cannot overflow before the comparison; a
    // rejected size leaves the character's current image untouched.
    if (character == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height > kMaxBitmapPixels) {
        return nullptr;
    }
    auto* image = static_cast<BitmapImage*>(character->decoded);
    // A matching size returns the existing image with its old pixels and hasAlpha, not zeroed
    // ones.
    if (image != nullptr && image->width == width && image->height == height && image->pixels != nullptr) {
        return image;
    }
    // The old image goes first, so if allocation then fails the character is left with no image at
    // all.
    releaseBitmapImage(character);
    image = allocZeroed<BitmapImage>(kAllocRenderer);
    if (image == nullptr) return nullptr;
    image->pixels = allocZeroed<uint32_t>(kAllocRenderer, static_cast<size_t>(width) * static_cast<size_t>(height));
    if (image->pixels == nullptr) {
        vokFree(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    // Zeroed pixels are fully transparent, so a new image starts marked as having alpha.
    image->hasAlpha = 1;
    character->decoded = image;
    return image;
}

void releaseBitmapImage(movie::Character* character) {
    if (character == nullptr || character->decoded == nullptr) return;
    auto* image = static_cast<BitmapImage*>(character->decoded);
    vokFree(image->pixels);
    vokFree(image);
    character->decoded = nullptr;
}

} // namespace vok::render
