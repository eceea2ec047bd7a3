// Bitmap fills: a paint that samples a decoded BitmapImage.
//
// The paint keeps the bitmap position of the centre of device pixel
// (x, y) as an affine function of x and y in 16.16 bitmap pixels, so any
// span starts exactly where a full-row walk would be. Sampling is nearest
// (the pixel the centre falls in) or bilinear (the four pixels around the
// centre, 8-bit weights). Clipped fills repeat the edge pixels outside the
// image (bilinear weights that fall outside land on the edge pixels);
// tiled fills wrap both coordinates.
//
// The image is premultiplied. A colour transform is applied to the
// un-premultiplied colour through four 256-entry tables, then the result
// is premultiplied again, so fading an opaque bitmap darkens nothing.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "render/bitmap_image.h"
#include "render/raster.h"

namespace vok::render {

namespace {

constexpr uint32_t kNoSample = 0x80008000u;

// The table slot (taken from the ramp pool) of a transformed bitmap paint:
// red, green, blue and alpha tables, then 256 reciprocals for undoing the
// premultiplication.
constexpr size_t kTableBytes = 4 * 256;
struct TransformTables {
    uint8_t red[256], green[256], blue[256], alpha[256];
    uint32_t reciprocal[256]; // (255 << 16) / a, rounded up
};
static_assert(sizeof(TransformTables) <= kRampSlotBytes, "the tables fit in a ramp slot");
static_assert(offsetof(TransformTables, reciprocal) == kTableBytes, "tables are packed");

inline int64_t floorMod(int64_t value, int64_t modulus) {
    int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

inline int64_t clampCoordinate(int64_t value, int64_t limit) { return value < 0 ? 0 : value > limit ? limit : value; }

// (1 - f) · a + f · b per channel of two 0xAARRGGBB words, f in 1/256.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t f) {
    uint32_t g = 256 - f;
    uint32_t redBlue = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
    uint32_t alphaGreen = (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
    return redBlue | alphaGreen;
}

inline LanePixel laneOfWord(uint32_t word) {
    return {(word & 0xFFu) | (word & 0xFF00u) << 8, ((word >> 16) & 0xFFu) | ((word >> 8) & 0x00FF0000u)};
}

// Samples `count` pixels of device row `row` from x on into 0xAARRGGBB words.
template <bool Smooth, bool Tiled>
void sampleWords(const Paint& paint, int32_t x, int32_t row, int32_t count, uint32_t* out) {
    const BitmapImage& image = *paint.bitmap;
    const uint32_t* pixels = image.pixels;
    const int64_t width = image.width, height = image.height;
    int64_t u = paint.bitmapU[0] * x + paint.bitmapU[1] * row + paint.bitmapU[2];
    int64_t v = paint.bitmapV[0] * x + paint.bitmapV[1] * row + paint.bitmapV[2];
    int64_t du = paint.bitmapU[0], dv = paint.bitmapV[0];
    if constexpr (Smooth) {
        u -= 0x8000;
        v -= 0x8000;
    }
    const int64_t spanU = width << 16, spanV = height << 16;
    if constexpr (Tiled) {
        u = floorMod(u, spanU);
        v = floorMod(v, spanV);
        du = floorMod(du, spanU);
        dv = floorMod(dv, spanV);
    }
    for (int32_t i = 0; i < count; i++) {
        if constexpr (!Smooth) {
            int64_t ix = Tiled ? u >> 16 : clampCoordinate(u >> 16, width - 1);
            int64_t iy = Tiled ? v >> 16 : clampCoordinate(v >> 16, height - 1);
            out[i] = pixels[iy * width + ix];
        } else {
            int64_t x0 = u >> 16, y0 = v >> 16, x1, y1;
            if constexpr (Tiled) {
                x1 = x0 + 1 == width ? 0 : x0 + 1;
                y1 = y0 + 1 == height ? 0 : y0 + 1;
            } else {
                x1 = clampCoordinate(x0 + 1, width - 1);
                y1 = clampCoordinate(y0 + 1, height - 1);
                x0 = clampCoordinate(x0, width - 1);
                y0 = clampCoordinate(y0, height - 1);
            }
            uint32_t fx = static_cast<uint32_t>(u >> 8) & 0xFF, fy = static_cast<uint32_t>(v >> 8) & 0xFF;
            const uint32_t* top = pixels + y0 * width;
            const uint32_t* bottom = pixels + y1 * width;
            out[i] = blend(blend(top[x0], top[x1], fx), blend(bottom[x0], bottom[x1], fx), fy);
        }
        u += du;
        v += dv;
        if constexpr (Tiled) {
            if (u >= spanU) u -= spanU;
            if (v >= spanV) v -= spanV;
        }
    }
}

void applyTables(const TransformTables& tables, uint32_t* words, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        uint32_t word = words[i];
        uint32_t alpha = word >> 24;
        if (alpha == 0) {
            words[i] = 0;
            continue;
        }
        uint32_t red = (word >> 16) & 0xFF, green = (word >> 8) & 0xFF, blue = word & 0xFF;
        if (alpha < 255) {
            uint32_t reciprocal = tables.reciprocal[alpha];
            red = (red * reciprocal) >> 16;
            green = (green * reciprocal) >> 16;
            blue = (blue * reciprocal) >> 16;
            if (red > 255) red = 255;
            if (green > 255) green = 255;
            if (blue > 255) blue = 255;
        }
        uint32_t newAlpha = tables.alpha[alpha];
        red = tables.red[red];
        green = tables.green[green];
        blue = tables.blue[blue];
        if (newAlpha < 255) {
            red = red * (newAlpha + 1) >> 8;
            green = green * (newAlpha + 1) >> 8;
            blue = blue * (newAlpha + 1) >> 8;
        }
        words[i] = newAlpha << 24 | red << 16 | green << 8 | blue;
    }
}

// Samples a chunk of at most kChunkPixels pixels as lane pixels.
void produceBitmap(Raster& raster, Paint& paint, int32_t x, int32_t count, LanePixel* out) {
    uint32_t words[kChunkPixels];
    int32_t row = raster.rowNumber;
    if (paint.smooth) {
        if (paint.bitmapClipped) sampleWords<true, false>(paint, x, row, count, words);
        else sampleWords<true, true>(paint, x, row, count, words);
    } else {
        if (paint.bitmapClipped) sampleWords<false, false>(paint, x, row, count, words);
        else sampleWords<false, true>(paint, x, row, count, words);
    }
    if (paint.ramp != nullptr) applyTables(*reinterpret_cast<const TransformTables*>(paint.ramp), words, count);
    for (int32_t i = 0; i < count; i++) out[i] = laneOfWord(words[i]);
}

void compositeBitmap(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo, LanePixel* span) {
    LanePixel chunk[kChunkPixels];
    int32_t offset = 0;
    while (xFrom + offset < xTo) {
        int32_t count = xTo - xFrom - offset < kChunkPixels ? xTo - xFrom - offset : kChunkPixels;
        produceBitmap(raster, paint, xFrom + offset, count, chunk);
        if (paint.transparent) {
            for (int32_t i = 0; i < count; i++) span[offset + i] = laneOver(chunk[i], span[offset + i]);
        } else {
            std::memcpy(span + offset, chunk, sizeof(LanePixel) * static_cast<size_t>(count));
        }
        offset += count;
    }
}

LanePixel sampleBitmap(Raster& raster, Paint& paint, int32_t x) {
    uint32_t key = sampleKeyOf(x, raster.rowNumber);
    if (paint.sampleKey == key) return paint.sampleCache;
    LanePixel value;
    produceBitmap(raster, paint, x, 1, &value);
    paint.sampleKey = key;
    paint.sampleCache = value;
    return value;
}

uint8_t transformedChannel(int32_t flags, int32_t value, int32_t multiply, int32_t add) {
    int32_t result = value;
    if (flags & 1) result = add + ((value * multiply) >> 8);
    else if (flags & 2) result = value + add;
    return static_cast<uint8_t>(result < 0 ? 0 : result > 255 ? 255 : result);
}

void buildTables(TransformTables& tables, const ColourTransform& t) {
    int32_t flags = t.flags & 3;
    for (int32_t v = 0; v < 256; v++) {
        tables.red[v] = transformedChannel(flags, v, t.redMultiply, t.redAdd);
        tables.green[v] = transformedChannel(flags, v, t.greenMultiply, t.greenAdd);
        tables.blue[v] = transformedChannel(flags, v, t.blueMultiply, t.blueAdd);
        tables.alpha[v] = transformedChannel(flags, v, t.alphaMultiply, t.alphaAdd);
        tables.reciprocal[v] = v == 0 ? 0 : ((255u << 16) + static_cast<uint32_t>(v) - 1) / static_cast<uint32_t>(v);
    }
    tables.alpha[0] = 0; // transparent pixels stay transparent
}

inline double matrixEntry(int32_t fixed) { return static_cast<double>(fixed) / 65536.0; }

} // namespace

void paintSetBitmap(Raster& raster, Paint& paint, const BitmapImage* image, uint8_t fillType, const Matrix& fillMatrix, const Matrix& objectMatrix,
                    const ColourTransform& transform) {
    paint.kind = kPaintBitmap;
    paint.bitmap = image;
    paint.fillType = fillType;
    paint.bitmapClipped = (fillType & 0x01) != 0;
    paint.bitmapTransform = transform;
    // Device pixel from bitmap pixel: object (twips to raster units, then
    // divided by the anti-aliasing factor) after fill (pixels to twips).
    double scale = 1.0 / raster.factor;
    double fa = matrixEntry(fillMatrix.a), fb = matrixEntry(fillMatrix.b), fc = matrixEntry(fillMatrix.c), fd = matrixEntry(fillMatrix.d);
    double ftx = fillMatrix.tx, fty = fillMatrix.ty;
    double oa = matrixEntry(objectMatrix.a) * scale, ob = matrixEntry(objectMatrix.b) * scale;
    double oc = matrixEntry(objectMatrix.c) * scale, od = matrixEntry(objectMatrix.d) * scale;
    double otx = objectMatrix.tx * scale, oty = objectMatrix.ty * scale;
    double a = oa * fa + oc * fb, b = ob * fa + od * fb;
    double c = oa * fc + oc * fd, d = ob * fc + od * fd;
    double tx = oa * ftx + oc * fty + otx, ty = ob * ftx + od * fty + oty;
    double determinant = a * d - b * c;
    double ia = 0, ib = 0, ic = 0, id = 0, itx = 0, ity = 0;
    if (std::fabs(determinant) > 1e-12) {
        ia = d / determinant;
        ic = -c / determinant;
        ib = -b / determinant;
        id = a / determinant;
        itx = -(ia * tx + ic * ty);
        ity = -(ib * tx + id * ty);
    }
    // Sample at pixel centres: (x + 1/2, y + 1/2). A nearly singular matrix
    // has huge inverse entries: steps are held within 2^24 bitmap pixels per
    // device pixel and offsets within 2^30, so that a position (steps times
    // coordinates below 2^15, plus the offset) stays far inside 64 bits.
    auto fixed = [](double value, double limit) {
        value = value > limit ? limit : value < -limit ? -limit : value;
        return static_cast<int64_t>(std::llround(value * 65536.0));
    };
    constexpr double kStepLimit = 1 << 24, kOffsetLimit = 1 << 30;
    paint.bitmapU[0] = fixed(ia, kStepLimit);
    paint.bitmapU[1] = fixed(ic, kStepLimit);
    paint.bitmapU[2] = fixed(itx + 0.5 * (ia + ic), kOffsetLimit);
    paint.bitmapV[0] = fixed(ib, kStepLimit);
    paint.bitmapV[1] = fixed(id, kStepLimit);
    paint.bitmapV[2] = fixed(ity + 0.5 * (ib + id), kOffsetLimit);
    // An unscaled, unrotated placement shows the pixels as they are.
    auto near = [](int64_t value, int64_t target) { return value >= target - 16 && value <= target + 16; };
    bool unscaled = (near(paint.bitmapU[0], 0x10000) || near(paint.bitmapU[0], -0x10000)) &&
                    (near(paint.bitmapV[1], 0x10000) || near(paint.bitmapV[1], -0x10000)) && near(paint.bitmapU[1], 0) &&
                    near(paint.bitmapV[0], 0);
    paint.smooth = raster.smoothing && (fillType & 0x02) == 0 && !unscaled ? 1 : 0;
    bool identity = colourTransformIsIdentity(transform);
    paint.transparent = image->hasAlpha || (!identity && colourTransformReducesAlpha(transform)) ? 1 : 0;
}

void paintBuildBitmap(Raster& raster, Paint& paint) {
    paint.sampleKey = kNoSample;
    paint.run = runByChunks<produceBitmap>;
    paint.composite = compositeBitmap;
    paint.sample = sampleBitmap;
    if (colourTransformIsIdentity(paint.bitmapTransform)) return;
    if (paint.ramp == nullptr) paint.ramp = static_cast<uint8_t*>(renderPoolTake(raster.rampPool));
    // Without a table slot the bitmap is drawn without its colour transform.
    if (paint.ramp != nullptr) buildTables(*reinterpret_cast<TransformTables*>(paint.ramp), paint.bitmapTransform);
}

} // namespace vok::render
