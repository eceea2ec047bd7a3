// The geometry and colour records shared by the movie data, the renderer
// and the host: rectangles in twips (or raster units), 2 x 3 matrices,
// colour words and colour transforms. Plain values, no functions beyond the
// colour-word packer; the fixed-point arithmetic on them lives in the
// renderer's fixed_math.h.
#pragma once

#include <cstdint>

namespace vok {

// Twips (1/20 pixel). An empty rectangle has 0x80000000 in xMin.
struct Rectangle {
    int32_t xMin;
    int32_t xMax;
    int32_t yMin;
    int32_t yMax;
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty; a..d are 16.16 fixed, tx/ty twips.
struct Matrix {
    int32_t a;
    int32_t b;
    int32_t c;
    int32_t d;
    int32_t tx;
    int32_t ty;
};

constexpr Matrix kIdentityMatrix = {0x10000, 0, 0, 0x10000, 0, 0};

// Colour word: red bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using ColourWord = uint32_t;

inline ColourWord makeColour(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return red | green << 8 | blue << 16 | alpha << 24;
}

enum ColourTransformFlags : int32_t {
    kTransformMultiply = 1,
    kTransformAdd = 2,
};

// Multiply terms are 8.8 fixed (256 = 1.0); results clamp to 0..255.
struct ColourTransform {
    int32_t flags;
    int16_t alphaMultiply;
    int16_t alphaAdd;
    int16_t redMultiply;
    int16_t redAdd;
    int16_t greenMultiply;
    int16_t greenAdd;
    int16_t blueMultiply;
    int16_t blueAdd;
};

constexpr ColourTransform kIdentityColourTransform = {0, 256, 0, 256, 0, 256, 0, 256, 0};

} // namespace vok
