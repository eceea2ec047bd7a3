// Bitmaps against reference libraries, measured in the same run.
//
// Decoding: a 640 x 480 photo-like JPEG (DefineBitsJPEG2 body) decoded by
// our bitmap decoder into a premultiplied image, and by libjpeg-turbo's own
// tjDecompress2 into BGRA pixels, from the same bytes.
//
// Filling: a 240 x 320 bitmap scaled by 2 and turned slightly so that it
// covers a 480 x 640 frame, drawn by our renderer at HIGH (smoothed, 4 x 4
// anti-aliasing) and LOW (nearest, no anti-aliasing), and by cairo with a
// bilinear (FAST antialias) and a nearest (no antialias) surface pattern.
// A frame includes building the shape's edges and paint.
//
// After the run the ratios are printed (below 1.0: we are faster).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "movie/dictionary.h"
#include "movie/tag_codes.h"
#include "render/bitmap_decode.h"
#include "bench_timing.h"
#include "render_scene.h"

namespace {

using vok::test::Bytes;
using vok::test::RenderScene;
using vok::test::ShapeBuilder;

constexpr int kImageWidth = 640, kImageHeight = 480;
constexpr int kFillWidth = 240, kFillHeight = 320;
constexpr int kFrameWidth = 480, kFrameHeight = 640;
constexpr double kMinTime = 0.3;
constexpr int kRepetitions = 5;

using vok::bench::timeRuns;

std::map<std::string, double>& results() { return vok::bench::fastestRuns(); }

// Smooth shading with some texture: what photographs in movies look like to
// a JPEG coder (mostly low frequencies, some detail).
std::vector<uint8_t> photoPixels(int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t noise = 99;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            noise = noise * 1664525u + 1013904223u;
            int grain = static_cast<int>((noise >> 24) & 15) - 8;
            double fx = x / static_cast<double>(width), fy = y / static_cast<double>(height);
            int red = static_cast<int>(128 + 100 * std::sin(fx * 6.0 + fy * 2.0)) + grain;
            int green = static_cast<int>(128 + 90 * std::cos(fy * 5.0 - fx)) + grain;
            int blue = static_cast<int>(128 + 80 * std::sin((fx + fy) * 9.0)) + grain;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(red < 0 ? 0 : red > 255 ? 255 : red);
            p[1] = static_cast<uint8_t>(green < 0 ? 0 : green > 255 ? 255 : green);
            p[2] = static_cast<uint8_t>(blue < 0 ? 0 : blue > 255 ? 255 : blue);
        }
    }
    return rgb;
}

const Bytes& photoJpeg() {
    static Bytes jpeg = [] {
        std::vector<uint8_t> rgb = photoPixels(kImageWidth, kImageHeight);
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, rgb.data(), kImageWidth, 0, kImageHeight, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
        Bytes bytes(out, out + size);
        tjFree(out);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

void ourJpeg(benchmark::State& state) {
    const Bytes& jpeg = photoJpeg();
    vok::movie::Character character{};
    character.kind = vok::movie::kKindBitmap;
    timeRuns(state, "jpeg/ours", [&] {
        vok::render::BitmapImage* image =
            vok::render::decodeBitmapTag(&character, vok::kTagDefineBitsJpeg2, jpeg.data(), static_cast<int32_t>(jpeg.size()), nullptr, 0);
        benchmark::DoNotOptimize(image);
        vok::render::releaseBitmapImage(&character);
    });
}

void turboJpeg(benchmark::State& state) {
    const Bytes& jpeg = photoJpeg();
    tjhandle handle = tjInitDecompress();
    timeRuns(state, "jpeg/turbo", [&] {
        // Like our decoder, a fresh pixel store per image.
        std::vector<uint8_t> pixels(static_cast<size_t>(kImageWidth) * kImageHeight * 4);
        tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), kImageWidth, 0, kImageHeight, TJPF_BGRA, TJFLAG_ACCURATEDCT);
        benchmark::DoNotOptimize(pixels.data());
    });
    tjDestroy(handle);
}

// The fill bitmap as a DefineBitsLossless2 body of 32-bit pixels (opaque).
Bytes fillBitmapBody() {
    std::vector<uint8_t> rgb = photoPixels(kFillWidth, kFillHeight);
    Bytes argb;
    for (size_t i = 0; i < rgb.size(); i += 3) argb.insert(argb.end(), {0xFF, rgb[i], rgb[i + 1], rgb[i + 2]});
    uLongf size = compressBound(static_cast<uLong>(argb.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, argb.data(), static_cast<uLong>(argb.size()));
    compressed.resize(size);
    Bytes body(5 + compressed.size());
    const uint8_t header[5] = {5, kFillWidth & 0xFF, kFillWidth >> 8, kFillHeight & 0xFF, kFillHeight >> 8};
    std::memcpy(body.data(), header, sizeof header);
    std::memcpy(body.data() + sizeof header, compressed.data(), compressed.size());
    return body;
}

// Bitmap pixels to frame pixels: scale 2 turned by 3 degrees about the
// frame centre, and a little larger so that the frame stays covered.
constexpr double kAngle = 3.0 * 3.14159265358979 / 180.0;
constexpr double kScale = 2.2;

void ourFill(benchmark::State& state) {
    int quality = static_cast<int>(state.range(0));
    RenderScene scene(kFrameWidth, kFrameHeight, 32, quality);
    scene.bitmap(1, vok::kTagDefineBitsLossless2, fillBitmapBody());
    double cosine = std::cos(kAngle) * kScale, sine = std::sin(kAngle) * kScale;
    double centreX = kFillWidth / 2.0, centreY = kFillHeight / 2.0;
    // Twips: the fill matrix maps bitmap pixels into the frame's twips.
    double tx = kFrameWidth / 2.0 - (cosine * centreX - sine * centreY), ty = kFrameHeight / 2.0 - (sine * centreX + cosine * centreY);
    vok::Matrix fill = {static_cast<int32_t>(cosine * 20 * 65536), static_cast<int32_t>(sine * 20 * 65536),
                        static_cast<int32_t>(-sine * 20 * 65536), static_cast<int32_t>(cosine * 20 * 65536),
                        static_cast<int32_t>(tx * 20), static_cast<int32_t>(ty * 20)};
    ShapeBuilder shape;
    shape.bitmapFill(1, fill, true).style(1, 0, 0).rectangle(0, 0, kFrameWidth * 20, kFrameHeight * 20);
    scene.place(scene.shape(shape, {0, kFrameWidth * 20, 0, kFrameHeight * 20}), 1);
    scene.draw();
    timeRuns(state, quality == 2 ? "fill/ours/high" : "fill/ours/low", [&] { scene.redrawAll(); });
}

void cairoFill(benchmark::State& state) {
    bool smooth = state.range(0) != 0;
    std::vector<uint8_t> rgb = photoPixels(kFillWidth, kFillHeight);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kFillWidth, kFillHeight);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < kFillHeight; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < kFillWidth; x++) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * kFillWidth + x) * 3];
            row[x] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kFrameHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    double cosine = std::cos(kAngle) * kScale, sine = std::sin(kAngle) * kScale;
    double centreX = kFillWidth / 2.0, centreY = kFillHeight / 2.0;
    cairo_matrix_t toFrame;
    cairo_matrix_init(&toFrame, cosine, sine, -sine, cosine, kFrameWidth / 2.0 - (cosine * centreX - sine * centreY),
                      kFrameHeight / 2.0 - (sine * centreX + cosine * centreY));
    cairo_matrix_invert(&toFrame);
    cairo_pattern_set_matrix(pattern, &toFrame);
    timeRuns(state, smooth ? "fill/cairo/bilinear" : "fill/cairo/nearest", [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, kFrameWidth, kFrameHeight);
        cairo_set_source(cr, pattern);
        cairo_fill(cr);
        cairo_surface_flush(surface);
    });
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(image);
}

void registerAll() {
    benchmark::RegisterBenchmark("jpeg/ours", ourJpeg)->MinTime(kMinTime)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("jpeg/turbo", turboJpeg)->MinTime(kMinTime)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
    for (int quality : {0, 2}) {
        benchmark::RegisterBenchmark("fill/ours", ourFill)->Arg(quality)->MinTime(kMinTime)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
    }
    for (int smooth : {0, 1}) {
        benchmark::RegisterBenchmark("fill/cairo", cairoFill)->Arg(smooth)->MinTime(kMinTime)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
    }
}

void printRatios() {
    auto& r = results();
    auto ratio = [&](const char* a, const char* b) { return r[b] > 0 ? r[a] / r[b] : 0.0; };
    std::printf("\nRatios measured in this run (below 1.0: we are faster)\n");
    std::printf("%-50s %8.3f\n", "JPEG 640x480 decode / tjDecompress2", ratio("jpeg/ours", "jpeg/turbo"));
    std::printf("%-50s %8.3f\n", "bitmap fill 480x640 HIGH / cairo bilinear FAST", ratio("fill/ours/high", "fill/cairo/bilinear"));
    std::printf("%-50s %8.3f\n", "bitmap fill 480x640 LOW / cairo nearest NONE", ratio("fill/ours/low", "fill/cairo/nearest"));
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    vok::bench::runShuffled(argc, argv);
    printRatios();
    return 0;
}
