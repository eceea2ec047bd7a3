// Fills: solid colours, gradient ramps and the colour transform.
//
// A paint is built once before it is drawn: a solid paint gets a 4 x 4
// block of frame-buffer pixel values (all equal for ordinary colours, a
// pattern for highlight modes), a gradient paint a 257-entry premultiplied
// ramp from the raster's ramp pool. Bitmap paints (bitmap_fill.cpp) whose
// bitmap has no pixels are drawn as their solid colour, opaque red.
#include <cmath>
#include <cstring>
#include <cwchar>

#include "render/bitmap_image.h"
#include "render/raster.h"
#include "util/memory.h"

namespace vok::render {

namespace {

constexpr uint32_t kNoSample = 0x80008000u;

// ---- solid paints ----

// Stores count copies of a 16- or 32-bit pixel value. The library's wide
// fill takes 32-bit words (and two 16-bit pixels as one word once aligned):
// a span loop of our own spends more on its entry and remainder handling,
// which every span pays, than on its stores.
template <typename Pixel>
inline void fillPixels(Pixel* out, Pixel value, int32_t count) {
    static_assert(sizeof(wchar_t) == 4, "the wide fill stores 32-bit words");
    if (count <= 0) return;
    if constexpr (sizeof(Pixel) == 2) {
        if ((reinterpret_cast<uintptr_t>(out) & 2) != 0) {
            *out++ = value;
            count--;
        }
        uint32_t pair = static_cast<uint32_t>(value) | static_cast<uint32_t>(value) << 16;
        if (count >= 2) std::wmemset(reinterpret_cast<wchar_t*>(out), static_cast<wchar_t>(pair), static_cast<size_t>(count / 2));
        if ((count & 1) != 0) out[count - 1] = value;
    } else {
        std::wmemset(reinterpret_cast<wchar_t*>(out), static_cast<wchar_t>(value), static_cast<size_t>(count));
    }
}

template <typename Pixel>
void runSolidPattern(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo) {
    auto* out = reinterpret_cast<Pixel*>(raster.row) + raster.buffer->xOffset;
    if (paint.patternUniform) {
        Pixel value = static_cast<Pixel>(paint.pattern[0][0]);
        if constexpr (sizeof(Pixel) == 1) {
            if (xTo > xFrom) std::memset(out + xFrom, value, static_cast<size_t>(xTo - xFrom));
        } else {
            fillPixels(out + xFrom, value, xTo - xFrom);
        }
        return;
    }
    const uint32_t* patternRow = paint.pattern[(raster.rowNumber + raster.patternRowOffset) & 3];
    for (int32_t x = xFrom; x < xTo; x++) out[x] = static_cast<Pixel>(patternRow[(x + raster.buffer->xOffset) & 3]);
}

void runSolid24(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo) {
    uint8_t* out = raster.row + static_cast<intptr_t>(raster.buffer->xOffset) * 3;
    const uint32_t* patternRow = paint.pattern[(raster.rowNumber + raster.patternRowOffset) & 3];
    for (int32_t x = xFrom; x < xTo; x++) {
        uint32_t value = patternRow[(x + raster.buffer->xOffset) & 3];
        out[3 * x] = static_cast<uint8_t>(value);
        out[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(value >> 16);
    }
}

// The generic run: chunks of the paint's colour through the pixel writer.
void runColourChunks(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo) {
    LanePixel chunk[kChunkPixels];
    while (xFrom < xTo) {
        int32_t count = xTo - xFrom < kChunkPixels ? xTo - xFrom : kChunkPixels;
        for (int32_t i = 0; i < count; i++) chunk[i] = paint.colour;
        raster.writer(raster, xFrom, count, chunk);
        xFrom += count;
    }
}

void compositeSolid(Raster&, Paint& paint, int32_t xFrom, int32_t xTo, LanePixel* span) {
    for (int32_t x = xFrom; x < xTo; x++) span[x - xFrom] = laneOver(paint.colour, span[x - xFrom]);
}

LanePixel sampleSolid(Raster&, Paint& paint, int32_t) { return paint.colour; }

uint32_t invertColour(uint32_t red, uint32_t green, uint32_t blue) { return (red ^ 255) | (green ^ 255) << 8 | (blue ^ 255) << 16; }

void buildSolidPattern(Raster& raster, Paint& paint) {
    uint32_t red = paint.colour.redAlpha & 0xFF, green = (paint.colour.blueGreen >> 16) & 0xFF, blue = paint.colour.blueGreen & 0xFF;
    uint32_t second = red | green << 8 | blue << 16;
    uint32_t bits = 0xFFFF;
    switch (paint.highlightMode) {
    case 1:
        second = 0xFFFFFF;
        bits = 0xA5A5;
        break;
    case 2:
        second = invertColour(red, green, blue);
        bits = 0x33CC;
        break;
    case 3:
        second = invertColour(red, green, blue);
        bits = 0x39C6;
        break;
    default: break;
    }
    const ColourTable* table = raster.buffer != nullptr ? raster.buffer->colourTable : nullptr;
    uint32_t firstValue = packPixel(raster.format, red, green, blue, table);
    uint32_t secondValue = packPixel(raster.format, second & 0xFF, (second >> 8) & 0xFF, (second >> 16) & 0xFF, table);
    if (raster.format == kFormatBgr24) {
        firstValue = blue | green << 8 | red << 16;
        secondValue = ((second >> 16) & 0xFF) | (second & 0xFF00) | (second & 0xFF) << 16;
    }
    int phase = raster.patternPhase & 3;
    for (int r = 0; r < 4; r++) {
        uint32_t nibble = (bits >> (12 - 4 * r)) & 15;
        nibble = ((nibble << phase) | (nibble >> (4 - phase))) & 15;
        for (int c = 0; c < 4; c++) paint.pattern[r][c] = (nibble >> (3 - c)) & 1 ? firstValue : secondValue;
    }
    paint.patternUniform = bits == 0xFFFF;
}

// ---- gradient paints ----

inline LanePixel rampEntry(const Paint& paint, int32_t index) { return paint.laneRamp[index]; }

// Gradient coordinates of a device pixel, with 16 more fraction bits than
// the gradient square's 2^22 units, computed exactly for any pixel so that a
// span gives each pixel the same value wherever the span starts.
struct GradientPoint {
    int64_t gx, gy;
};
GradientPoint gradientPoint(const Paint& paint, int32_t x, int32_t row) {
    int64_t px = static_cast<int64_t>(x) << 8, py = static_cast<int64_t>(row) << 8;
    return {paint.inverse.a * px + paint.inverse.c * py + (static_cast<int64_t>(paint.inverse.tx) << 16),
            paint.inverse.b * px + paint.inverse.d * py + (static_cast<int64_t>(paint.inverse.ty) << 16)};
}

inline int32_t clampIndex(int64_t index) { return static_cast<int32_t>(index < 0 ? 0 : index > 256 ? 256 : index); }

inline int32_t linearIndex(int64_t gx) { return clampIndex((gx >> 31) + 128); }

// The radial index of a point: the largest i in 0..256 with min(i^2, 65535)
// not above the squared distance. From 65535 on that is 256; below, it is
// the integer square root, which the float square root gives exactly (the
// distance is exact in a float, and a root just below an integer k stays
// more than 1/512 below it, far above a float's resolution there). Each
// pixel is computed on its own, so a span's loop carries no dependency from
// pixel to pixel.
inline int32_t radialIndex(int64_t gx, int64_t gy) {
    int64_t sx = gx >> 30, sy = gy >> 30;
    if (sx > 65536 || sx < -65536 || sy > 65536 || sy < -65536) return 256;
    int64_t distance = sx * sx + sy * sy;
    if (distance >= 65535) return 256;
    return static_cast<int32_t>(std::sqrt(static_cast<float>(distance)));
}

int32_t gradientIndex(const Paint& paint, int32_t x, int32_t row) {
    GradientPoint p = gradientPoint(paint, x, row);
    if (paint.fillType != 0x12) return linearIndex(p.gx);
    return radialIndex(p.gx, p.gy);
}

LanePixel sampleGradient(Raster& raster, Paint& paint, int32_t x) {
    uint32_t key = sampleKeyOf(x, raster.rowNumber);
    if (paint.sampleKey == key) return paint.sampleCache;
    LanePixel value = rampEntry(paint, gradientIndex(paint, x, raster.rowNumber));
    paint.sampleKey = key;
    paint.sampleCache = value;
    return value;
}

// Highlight modes on a produced span (modes 1..3).
void applyHighlight(const Raster& raster, const Paint& paint, int32_t xFrom, int32_t count, LanePixel* span) {
    if (paint.highlightMode == 0) return;
    if (paint.highlightMode == 1) {
        for (int32_t i = 0; i < count; i++) {
            span[i].blueGreen = ((span[i].blueGreen >> 1) & 0x007F007F) + 0x00800080;
            span[i].redAlpha = (((span[i].redAlpha & 0xFF) >> 1) + 128) | 0x00FF0000;
        }
        return;
    }
    uint32_t pattern = paint.highlightMode == 2 ? 0x33CC : 0x39C6;
    uint32_t bits = (pattern >> (4 * (raster.rowNumber & 3))) & 15;
    for (int32_t i = 0; i < count; i++) {
        if (((bits >> ((xFrom + i) & 3)) & 1) == 0) continue;
        span[i].blueGreen ^= 0x00FF00FF;
        span[i].redAlpha = ((span[i].redAlpha & 0xFF) ^ 0xFF) | 0x00FF0000;
    }
}

// Calls emit(i, colour) for the pixels xFrom .. xFrom + count - 1 of the
// current row. The gradient point steps exactly along the row (the
// transform is linear in the pixel).
template <typename Emit>
inline void forEachGradientPixel(const Raster& raster, const Paint& paint, int32_t xFrom, int32_t count, Emit emit) {
    GradientPoint p = gradientPoint(paint, xFrom, raster.rowNumber);
    int64_t stepX = static_cast<int64_t>(paint.inverse.a) << 8, stepY = static_cast<int64_t>(paint.inverse.b) << 8;
    if (paint.fillType != 0x12) {
        for (int32_t i = 0; i < count; i++) {
            emit(i, rampEntry(paint, linearIndex(p.gx)));
            p.gx += stepX;
        }
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        emit(i, rampEntry(paint, radialIndex(p.gx, p.gy)));
        p.gx += stepX;
        p.gy += stepY;
    }
}

void produceGradient(Raster& raster, Paint& paint, int32_t xFrom, int32_t count, LanePixel* span) {
    forEachGradientPixel(raster, paint, xFrom, count, [span](int32_t i, LanePixel colour) { span[i] = colour; });
    applyHighlight(raster, paint, xFrom, count, span);
}

void compositeGradient(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo, LanePixel* span) {
    if (paint.highlightMode == 0) {
        // Without a highlight each gradient pixel goes straight over the span.
        forEachGradientPixel(raster, paint, xFrom, xTo - xFrom, [span](int32_t i, LanePixel colour) { span[i] = laneOver(colour, span[i]); });
        return;
    }
    LanePixel chunk[kChunkPixels];
    int32_t offset = 0;
    while (xFrom + offset < xTo) {
        int32_t count = xTo - xFrom - offset < kChunkPixels ? xTo - xFrom - offset : kChunkPixels;
        produceGradient(raster, paint, xFrom + offset, count, chunk);
        for (int32_t i = 0; i < count; i++) span[offset + i] = laneOver(chunk[i], span[offset + i]);
        offset += count;
    }
}

void buildRamp(Paint& paint) {
    uint8_t* ramp = paint.ramp;
    int32_t next = 0;
    int32_t segment = -1; // the value of next that c0 .. reciprocal below belong to
    uint32_t c0 = 0, c1 = 0;
    int32_t r0 = 0, r1 = 0;
    uint64_t reciprocal = 0;
    for (int32_t i = 0; i <= 256; i++) {
        while (next < paint.pointCount && paint.ratios[next] < i) next++;
        if (next != segment) {
            segment = next;
            if (next == 0) {
                c0 = c1 = paint.colours[0];
                r0 = r1 = 0;
            } else if (next >= paint.pointCount) {
                c0 = c1 = paint.colours[paint.pointCount - 1];
                r0 = r1 = 0;
            } else {
                c0 = paint.colours[next - 1];
                c1 = paint.colours[next];
                r0 = paint.ratios[next - 1];
                r1 = paint.ratios[next];
            }
            // The four channels of every entry of the segment divide by the
            // same span: one reciprocal, worked out once per segment, serves
            // them. With numerators below 2^16 and divisors below 2^8,
            // (n * (2^32 / d + 1)) >> 32 is exactly n / d.
            reciprocal = r1 > r0 ? (uint64_t{1} << 32) / static_cast<uint64_t>(r1 - r0) + 1 : 0;
        }
        uint32_t channel[4]; // red, green, blue, alpha
        for (int k = 0; k < 4; k++) {
            int32_t a = (c0 >> (8 * k)) & 0xFF, b = (c1 >> (8 * k)) & 0xFF;
            uint64_t numerator = static_cast<uint64_t>(b * (i - r0) + a * (r1 - i));
            channel[k] = r1 > r0 ? static_cast<uint32_t>((numerator * reciprocal) >> 32) : static_cast<uint32_t>(a);
        }
        uint32_t alpha = channel[3];
        if (alpha == 0) {
            channel[0] = channel[1] = channel[2] = 0;
        } else if (alpha < 255) {
            for (int k = 0; k < 3; k++) channel[k] = channel[k] * (alpha + 1) >> 8;
        }
        ramp[i * 4] = static_cast<uint8_t>(channel[2]);
        ramp[i * 4 + 1] = static_cast<uint8_t>(channel[1]);
        ramp[i * 4 + 2] = static_cast<uint8_t>(channel[0]);
        ramp[i * 4 + 3] = static_cast<uint8_t>(alpha);
        paint.laneRamp[i] = lanePixelFromChannels(channel[0], channel[1], channel[2], alpha);
    }
}

} // namespace

Paint* paintCreate(Raster& raster) {
    auto* paint = static_cast<Paint*>(renderPoolTake(raster.paintPool));
    if (paint == nullptr) return nullptr;
    paint->sampleKey = kNoSample;
    paint->colour = lanePixelFromChannels(255, 0, 0, 255);
    return paint;
}

void paintSetSolid(Paint& paint, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    if (alpha < 255) {
        red = red * (alpha + 1) >> 8;
        green = green * (alpha + 1) >> 8;
        blue = blue * (alpha + 1) >> 8;
        paint.transparent = 1;
    }
    paint.colour = lanePixelFromChannels(red, green, blue, alpha);
}

void paintFinishGradient(Raster& raster, Paint& paint, const Matrix& objectMatrix) {
    Matrix device = objectMatrix;
    if (raster.factor > 1) device = matrixConcatenate(objectMatrix, matrixScale(kFixedOne >> raster.factorShift, kFixedOne >> raster.factorShift));
    device.tx = static_cast<int32_t>(static_cast<uint32_t>(device.tx) << 8);
    device.ty = static_cast<int32_t>(static_cast<uint32_t>(device.ty) << 8);
    Matrix gradient = paint.fillMatrix;
    gradient.tx = static_cast<int32_t>(static_cast<uint32_t>(gradient.tx) << 8);
    gradient.ty = static_cast<int32_t>(static_cast<uint32_t>(gradient.ty) << 8);
    paint.inverse = matrixInvert(matrixConcatenate(gradient, device));
}

void paintBuild(Raster& raster, Paint& paint) {
    if (paint.built) return;
    paint.built = 1;
    paint.sampleKey = kNoSample;
    switch (paint.kind) {
    case kPaintClip:
        paint.run = nullptr;
        paint.composite = nullptr;
        paint.sample = nullptr;
        return;
    case kPaintGradient:
        if (paint.ramp == nullptr) paint.ramp = static_cast<uint8_t*>(renderPoolTake(raster.rampPool));
        if (paint.ramp != nullptr && paint.pointCount > 0) {
            paint.laneRamp = reinterpret_cast<LanePixel*>(paint.ramp + kLaneRampOffset);
            buildRamp(paint);
            paint.run = runByChunks<produceGradient>;
            paint.composite = compositeGradient;
            paint.sample = sampleGradient;
            return;
        }
        // Without a ramp the paint shows its last point's colour as a solid.
        if (paint.pointCount > 0) {
            uint32_t c = paint.colours[paint.pointCount - 1];
            paintSetSolid(paint, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        }
        paint.run = runColourChunks;
        paint.composite = compositeSolid;
        paint.sample = sampleSolid;
        return;
    case kPaintBitmap:
        if (paint.bitmap != nullptr && paint.bitmap->pixels != nullptr) {
            paintBuildBitmap(raster, paint);
            return;
        }
        break;
    default: break;
    }
    // Solid paints, and bitmap paints without pixels drawn as their solid
    // colour (opaque red).
    paint.composite = compositeSolid;
    paint.sample = sampleSolid;
    buildSolidPattern(raster, paint);
    switch (raster.format) {
    case kFormatIndexed: paint.run = runSolidPattern<uint8_t>; break;
    case kFormatRgb444:
    case kFormatRgb555:
    case kFormatRgb565: paint.run = runSolidPattern<uint16_t>; break;
    case kFormatBgr24: paint.run = runSolid24; break;
    case kFormatArgb32:
    case kFormatArgb32Alternate: paint.run = runSolidPattern<uint32_t>; break;
    default: paint.run = runColourChunks; break;
    }
}

void paintRelease(Raster& raster, Paint& paint) {
    if (paint.ramp != nullptr) {
        renderPoolGive(raster.rampPool, paint.ramp);
        paint.ramp = nullptr;
    }
    paint.built = 0;
}

// ---- colour transforms ----

ColourTransform colourTransformIdentity() {
    ColourTransform t{};
    t.alphaMultiply = t.redMultiply = t.greenMultiply = t.blueMultiply = 256;
    return t;
}

bool colourTransformIsIdentity(const ColourTransform& t) {
    if ((t.flags & 3) == 0) return true;
    bool multipliersIdentity = (t.flags & 1) == 0 || (t.alphaMultiply == 256 && t.redMultiply == 256 && t.greenMultiply == 256 && t.blueMultiply == 256);
    bool offsetsIdentity = t.alphaAdd == 0 && t.redAdd == 0 && t.greenAdd == 0 && t.blueAdd == 0;
    return multipliersIdentity && offsetsIdentity;
}

bool colourTransformReducesAlpha(const ColourTransform& t) {
    return ((t.flags & 1) != 0 && t.alphaMultiply < 256) || ((t.flags & 3) != 0 && t.alphaAdd < 0);
}

namespace {
uint32_t transformChannel(int32_t flags, int32_t value, int32_t multiply, int32_t add) {
    int32_t result;
    if (flags & 1) result = add + ((value * multiply) >> 8);
    else if (flags & 2) result = value + add;
    else return static_cast<uint32_t>(value);
    if (result & 0xFF00 || result < 0 || result > 255) result = result < 1 ? 0 : 255;
    return static_cast<uint32_t>(result);
}
} // namespace

uint32_t applyColourTransform(const ColourTransform& t, uint32_t colour) {
    int32_t flags = t.flags & 3;
    if (flags == 0) return colour;
    uint32_t red = transformChannel(flags, colour & 0xFF, t.redMultiply, t.redAdd);
    uint32_t green = transformChannel(flags, (colour >> 8) & 0xFF, t.greenMultiply, t.greenAdd);
    uint32_t blue = transformChannel(flags, (colour >> 16) & 0xFF, t.blueMultiply, t.blueAdd);
    uint32_t alpha = transformChannel(flags, colour >> 24, t.alphaMultiply, t.alphaAdd);
    return red | green << 8 | blue << 16 | alpha << 24;
}

ColourTransform colourTransformConcatenate(const ColourTransform& m, const ColourTransform& n) {
    auto multiplier = [](const ColourTransform& t, int16_t v) -> int32_t { return (t.flags & 1) ? v : 256; };
    auto offset = [](const ColourTransform& t, int16_t v) -> int32_t { return (t.flags & 3) ? v : 0; };
    ColourTransform r{};
    auto combine = [&](int16_t mm, int16_t ma, int16_t nm, int16_t na, int16_t& rm, int16_t& ra) {
        int32_t m1 = multiplier(m, mm), a1 = offset(m, ma), m2 = multiplier(n, nm), a2 = offset(n, na);
        rm = static_cast<int16_t>((m1 * m2) >> 8);
        ra = static_cast<int16_t>(((a1 * m2) >> 8) + a2);
    };
    combine(m.alphaMultiply, m.alphaAdd, n.alphaMultiply, n.alphaAdd, r.alphaMultiply, r.alphaAdd);
    combine(m.redMultiply, m.redAdd, n.redMultiply, n.redAdd, r.redMultiply, r.redAdd);
    combine(m.greenMultiply, m.greenAdd, n.greenMultiply, n.greenAdd, r.greenMultiply, r.greenAdd);
    combine(m.blueMultiply, m.blueAdd, n.blueMultiply, n.blueAdd, r.blueMultiply, r.blueAdd);
    if (r.alphaMultiply != 256 || r.redMultiply != 256 || r.greenMultiply != 256 || r.blueMultiply != 256) r.flags |= 1;
    if (r.alphaAdd != 0 || r.redAdd != 0 || r.greenAdd != 0 || r.blueAdd != 0) r.flags |= 2;
    // With only offsets the multipliers must still read as 256 for readers
    // that apply the multiply form whenever bit 0 is set.
    return r;
}

} // namespace vok::render
