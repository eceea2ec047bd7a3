// Full-frame rendering against cairo, measured in the same run.
//
// Three scenes (a few dozen solid shapes; an illustration of about 2,000
// curved edges with strokes; 200 overlapping translucent gradient shapes)
// are drawn at 240 x 320 and 480 x 640 by our renderer at each quality in
// 16 and 32 bits per pixel, and by cairo in ARGB32 and RGB16_565 with
// CAIRO_ANTIALIAS_FAST and CAIRO_ANTIALIAS_NONE. A full frame includes
// building the edges from the shape records (cairo builds its paths too).
// After the run the ratios are printed: our HIGH over cairo's FAST, our LOW
// over cairo's NONE, and an incremental frame (one small object moved) over
// a full frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "render_scene.h"

namespace {

using vok::bench::Contour;
using vok::bench::Segment;

using vok::ColourWord;
using vok::Matrix;
using vok::test::RenderScene;
using vok::test::ShapeBuilder;

// One scene object in twips, kept apart from both renderers so that ours and cairo draw the same
// geometry and colours.
struct BenchShape {
    std::vector<Contour> contours;
    ColourWord colour;         // red in the low byte
    // Any value other than 1 or 2 is drawn as a solid fill by both renderers.
    int gradient;              // 0 solid, 1 linear, 2 radial
    ColourWord colour2;
    // 16.16 fixed-point scale and twip translation that place the gradient square from -16384 to
    // 16384 onto the shape.
    Matrix gradientMatrix;
    int32_t strokeWidth;       // twips, 0 none
    ColourWord strokeColour;
};

// Fixed-seed linear congruential generator: every scene function starts a fresh one, so each call
// rebuilds the identical scene for our renderer and for cairo.
struct Random {
    uint32_t state = 12345;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which cycle with short periods in this generator, leaving a 24-bit
        // value.
        return state >> 8;
    }
    // Returns a value in [low, high); high must exceed low, or the modulus is zero or wraps.
    int32_t range(int32_t low, int32_t high) { return low + static_cast<int32_t>(next() % static_cast<uint32_t>(high - low)); }
};

// Four quadratic curves, one per quadrant, starting at the right-hand point; each control point is
// a corner of the bounding box. For example ellipse(1000, 1000, 300, 200) starts at (1300, 1000)
// and its first curve ends at (1000, 1200) through the control (1300, 1200).
Contour ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
    Contour c{cx + rx, cy, {}};
    c.segments.push_back({true, cx + rx, cy + ry, cx, cy + ry});
    c.segments.push_back({true, cx - rx, cy + ry, cx - rx, cy});
    c.segments.push_back({true, cx - rx, cy - ry, cx, cy - ry});
    c.segments.push_back({true, cx + rx, cy - ry, cx + rx, cy});
    return c;
}

// Closed wobbly outline of `points` quadratic curves; each call consumes random numbers, so scenes
// must draw them in a fixed order to stay reproducible.
Contour blob(Random& random, int32_t cx, int32_t cy, int32_t radius, int points) {
    Contour c{};
    double step = 2 * 3.14159265358979 / points;
    auto at = [&](double angle, double r) { return std::pair<int32_t, int32_t>{cx + static_cast<int32_t>(r * std::cos(angle)), cy + static_cast<int32_t>(r * std::sin(angle))}; };
    auto first = at(0, radius);
    c.x0 = first.first;
    c.y0 = first.second;
    for (int i = 0; i < points; i++) {
        // Control radius lies between 0.7 and just under 1.3 times `radius`, so the outline bulges
        // in and out.
        double r = radius * (0.7 + 0.6 * (random.next() % 1000) / 1000.0);
        auto control = at(step * (i + 0.5), r);
        // The last curve ends exactly on the first point so the contour closes; end points
        // elsewhere sit between 0.8 and 1.0 times `radius`.
        auto end = i + 1 == points ? first : at(step * (i + 1), radius * (0.8 + 0.2 * (random.next() % 1000) / 1000.0));
        c.segments.push_back({true, control.first, control.second, end.first, end.second});
    }
    return c;
}

// Random RGB in the low 24 bits with `alpha` in the top byte, matching the layout in which red is
// the low byte.
ColourWord randomColour(Random& random, uint32_t alpha) {
    return (random.next() & 0xFFFFFF) | alpha << 24;
}

// 36 opaque shapes, alternating ellipses and rectangles, placed inside the 4800 x 6400 twips of a
// 240 x 320 frame.
std::vector<BenchShape> solidScene() {
    Random random;
    std::vector<BenchShape> shapes;
    for (int i = 0; i < 36; i++) {
        BenchShape s{};
        int32_t x = random.range(400, 4400), y = random.range(400, 6000);
        if (i % 2 == 0) {
            s.contours.push_back(ellipse(x, y, random.range(300, 1000), random.range(300, 1000)));
        } else {
            int32_t w = random.range(400, 2000), h = random.range(400, 2000);
            // Rectangle as four straight segments clockwise from (x, y) back to it; the control
            // coordinates are zero because lines ignore them.
            s.contours.push_back({x, y, {{false, 0, 0, x + w, y}, {false, 0, 0, x + w, y + h}, {false, 0, 0, x, y + h}, {false, 0, 0, x, y}}});
        }
        s.colour = randomColour(random, 255);
        shapes.push_back(s);
    }
    return shapes;
}

// 80 blobs of 25 curves each, 2,000 curved edges; every even shape also gets a stroke of 20 to 59
// twips.
std::vector<BenchShape> illustrationScene() {
    Random random;
    std::vector<BenchShape> shapes;
    for (int i = 0; i < 80; i++) {
        BenchShape s{};
        s.contours.push_back(blob(random, random.range(300, 4500), random.range(300, 6100), random.range(200, 900), 25));
        s.colour = randomColour(random, 255);
        if (i % 2 == 0) {
            s.strokeWidth = random.range(20, 60);
            s.strokeColour = randomColour(random, 255);
        }
        shapes.push_back(s);
    }
    return shapes;
}

// 200 translucent ellipses (start alpha 128, end alpha 160), alternating linear and radial
// gradients centred on each ellipse.
std::vector<BenchShape> gradientScene() {
    Random random;
    std::vector<BenchShape> shapes;
    for (int i = 0; i < 200; i++) {
        BenchShape s{};
        int32_t x = random.range(300, 4500), y = random.range(300, 6100), r = random.range(300, 1200);
        s.contours.push_back(ellipse(x, y, r, r * 3 / 4));
        s.gradient = 1 + i % 2;
        s.colour = randomColour(random, 128);
        s.colour2 = randomColour(random, 160);
        // Equals r * 4 in 16.16, so the 32768-wide gradient square spans 2r twips; r = 500 gives
        // 2000 / 65536 * 32768 = 1000 twips, the ellipse's width.
        int32_t scale = r * 2 * 65536 / 32768;
        s.gradientMatrix = {scale, 0, 0, scale, x, y};
        shapes.push_back(s);
    }
    return shapes;
}

// Any index other than 0 or 1 selects the gradient scene.
std::vector<BenchShape> sceneByIndex(int index) {
    switch (index) {
    case 0: return solidScene();
    case 1: return illustrationScene();
    default: return gradientScene();
    }
}
const char* kSceneNames[] = {"solid", "illustration", "gradients"};

// Converts one shape into shape records: the fill style is defined first and the line style only
// when there is a stroke.
ShapeBuilder toShapeBuilder(const BenchShape& shape) {
    ShapeBuilder builder;
    if (shape.gradient == 1) builder.linearGradient(shape.gradientMatrix, {{0, shape.colour}, {255, shape.colour2}});
    else if (shape.gradient == 2) builder.radialGradient(shape.gradientMatrix, {{0, shape.colour}, {255, shape.colour2}});
    else builder.solidFill(shape.colour);
    if (shape.strokeWidth > 0) builder.lineStyle(static_cast<uint16_t>(shape.strokeWidth), shape.strokeColour);
    bool first = true;
    for (const Contour& c : shape.contours) {
        builder.moveTo(c.x0, c.y0);
        // The style change is emitted once, after the first move, so every later contour keeps the
        // same fill and line.
        if (first) builder.style(1, 0, shape.strokeWidth > 0 ? 1 : 0);
        first = false;
        for (const Segment& s : c.segments) {
            // Curves are passed through as quadratics; our renderer takes them as they are, while
            // cairo needs them converted.
            if (s.curve) builder.curveTo(s.cx, s.cy, s.x, s.y);
            else builder.lineTo(s.x, s.y);
        }
    }
    return builder;
}

// Box of all end and control points; a quadratic curve stays inside the hull of its points, so
// this encloses the outline.
vok::Rectangle boundsOf(const BenchShape& shape) {
    vok::Rectangle r = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    auto add = [&](int32_t x, int32_t y) {
        r.xMin = std::min(r.xMin, x);
        r.xMax = std::max(r.xMax, x);
        r.yMin = std::min(r.yMin, y);
        r.yMax = std::max(r.yMax, y);
    };
    for (const Contour& c : shape.contours) {
        add(c.x0, c.y0);
        for (const Segment& s : c.segments) {
            add(s.x, s.y);
            if (s.curve) add(s.cx, s.cy);
        }
    }
    // Grows by half the stroke plus 20 twips, one pixel at scale 1, so strokes and anti-aliased
    // edges stay inside.
    int32_t grow = shape.strokeWidth / 2 + 20;
    return {r.xMin - grow, r.xMax + grow, r.yMin - grow, r.yMax + grow};
}

// Results in nanoseconds per frame, by name.
std::map<std::string, double>& results() { return vok::bench::fastestRuns(); }

// Builds names such as "ours/solid/240x320/2/16"; `mode` is the quality for ours and the antialias
// flag for cairo, and printRatios looks results up by these exact strings.
std::string key(const char* who, int scene, int width, int mode, int bits) {
    char text[96];
    std::snprintf(text, sizeof text, "%s/%s/%dx%d/%d/%d", who, kSceneNames[scene], width, width * 4 / 3, mode, bits);
    return text;
}

template <typename Draw>
void timeFrames(benchmark::State& state, const std::string& name, Draw draw) {
    vok::bench::timeRuns(state, name, draw);
}

// Places shapes in list order at depths 1, 2, 3 and so on, each with the same uniform 16.16 scale.
void placeScene(RenderScene& scene, const std::vector<BenchShape>& shapes, int32_t scale) {
    uint16_t depth = 1;
    for (const BenchShape& shape : shapes) {
        scene.place(scene.shape(toShapeBuilder(shape), boundsOf(shape)), depth++, {scale, 0, 0, scale, 0, 0});
    }
}

void ourRenderer(benchmark::State& state) {
    int sceneIndex = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
    int quality = static_cast<int>(state.range(2)), bits = static_cast<int>(state.range(3));
    RenderScene scene(width, width * 4 / 3, bits, quality);
    // Integer division gives 1.0 (0x10000) at width 240 and 2.0 at width 480, so both sizes show
    // the same twip scene.
    placeScene(scene, sceneByIndex(sceneIndex), width / 240 * 0x10000);
    // The first draw happens before timing starts; only redrawAll frames are measured.
    scene.draw();
    timeFrames(state, key("ours", sceneIndex, width, quality, bits), [&] { scene.redrawAll(); });
}

void cairoRenderer(benchmark::State& state) {
    int sceneIndex = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
    bool antialias = state.range(2) != 0;
    int bits = static_cast<int>(state.range(3));
    int height = width * 4 / 3;
    cairo_surface_t* surface = cairo_image_surface_create(bits == 32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB16_565, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
    // Even-odd filling and round joins and caps applied to every shape drawn below.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Integer width / 240 then / 20 gives 0.05 or 0.1 pixels per twip, so paths and line widths
    // stay in twips.
    double scale = width / 240 / 20.0;
    cairo_scale(cr, scale, scale); // user space in twips
    std::vector<BenchShape> shapes = sceneByIndex(sceneIndex);
    // Takes one byte of a colour word as 0.0 to 1.0; shifts 0, 8, 16 and 24 give red, green, blue
    // and alpha.
    auto channel = [](ColourWord c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
    auto draw = [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const BenchShape& shape : shapes) {
            cairo_new_path(cr);
            for (const Contour& c : shape.contours) {
                cairo_move_to(cr, c.x0, c.y0);
                double px = c.x0, py = c.y0;
                for (const Segment& s : c.segments) {
                    if (s.curve) {
                        // Raises each quadratic to a cubic: controls at two thirds of the way from
                        // each end towards the quadratic control. From (0, 0) through (30, 0) to
                        // (30, 30) that gives (20, 0) and (30, 10).
                        cairo_curve_to(cr, px + 2.0 / 3 * (s.cx - px), py + 2.0 / 3 * (s.cy - py), s.x + 2.0 / 3 * (s.cx - s.x),
                                       s.y + 2.0 / 3 * (s.cy - s.y), s.x, s.y);
                    } else {
                        cairo_line_to(cr, s.x, s.y);
                    }
                    // Tracks the current point, which the next curve's conversion needs.
                    px = s.x;
                    py = s.y;
                }
                cairo_close_path(cr);
            }
            cairo_pattern_t* pattern = nullptr;
            if (shape.gradient != 0) {
                // Gradients are defined on the same square as our gradient records, from -16384 to
                // 16384, before the shape's matrix is applied.
                pattern = shape.gradient == 1 ? cairo_pattern_create_linear(-16384, 0, 16384, 0)
                                              : cairo_pattern_create_radial(0, 0, 0, 0, 0, 16384);
                cairo_pattern_add_color_stop_rgba(pattern, 0, channel(shape.colour, 0), channel(shape.colour, 8), channel(shape.colour, 16),
                                                  channel(shape.colour, 24));
                cairo_pattern_add_color_stop_rgba(pattern, 1, channel(shape.colour2, 0), channel(shape.colour2, 8),
                                                  channel(shape.colour2, 16), channel(shape.colour2, 24));
                const Matrix& m = shape.gradientMatrix;
                cairo_matrix_t matrix;
                cairo_matrix_init(&matrix, m.a / 65536.0, m.b / 65536.0, m.c / 65536.0, m.d / 65536.0, m.tx, m.ty);
                // Cairo's pattern matrix maps user space to pattern space, so the
                // gradient-to-twips matrix is inverted.
                cairo_matrix_invert(&matrix);
                cairo_pattern_set_matrix(pattern, &matrix);
                cairo_set_source(cr, pattern);
            } else {
                cairo_set_source_rgba(cr, channel(shape.colour, 0), channel(shape.colour, 8), channel(shape.colour, 16), channel(shape.colour, 24));
            }
            if (shape.strokeWidth > 0) {
                // Keeps the path so the stroke follows the same outline after the fill.
                cairo_fill_preserve(cr);
                // Strokes are drawn opaque; the stroke colour's alpha byte is not used.
                cairo_set_source_rgba(cr, channel(shape.strokeColour, 0), channel(shape.strokeColour, 8), channel(shape.strokeColour, 16), 1);
                cairo_set_line_width(cr, shape.strokeWidth);
                cairo_stroke(cr);
            } else {
                cairo_fill(cr);
            }
            // Freed each shape after use, so no pattern outlives its frame.
            if (pattern != nullptr) cairo_pattern_destroy(pattern);
        }
        // Completes drawing on the surface before the timed frame ends.
        cairo_surface_flush(surface);
    };
    timeFrames(state, key("cairo", sceneIndex, width, antialias ? 1 : 0, bits), draw);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// One small object moves each frame over the solid scene.
void incrementalFrame(benchmark::State& state) {
    // Arguments are width, quality and whether to draw incrementally; bits are fixed at 16.
    int width = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
    bool incremental = state.range(2) != 0;
    RenderScene scene(width, width * 4 / 3, 16, quality);
    int32_t scale = width / 240 * 0x10000;
    placeScene(scene, solidScene(), scale);
    ShapeBuilder small;
    // Opaque 300 x 300 twip square, moved over the scene each frame.
    small.solidFill(0xFF00FFFF).style(1, 0, 0).rectangle(0, 0, 300, 300);
    // Depth 500 is above all 36 scene shapes.
    auto* mover = scene.place(scene.shape(small, {0, 300, 0, 300}), 500, {scale, 0, 0, scale, 1000, 1000});
    scene.draw();
    int frame = 0;
    char name[64];
    // The timed result name adds size and quality, e.g. "incremental/480x640/2", which is how
    // printRatios finds it.
    std::snprintf(name, sizeof name, "%s/%dx%d/%d", incremental ? "incremental" : "full", width, width * 4 / 3, quality);
    timeFrames(state, name, [&] {
        frame++;
        // Moves 20 twips across and 10 down per frame, wrapping every 200 and 100 frames, so each
        // frame has a change.
        scene.setMatrix(mover, {scale, 0, 0, scale, 1000 + (frame % 200) * 20, 1000 + (frame % 100) * 10});
        // Both variants make the same move; only the redraw call differs.
        if (incremental) scene.draw();
        else scene.redrawAll();
    });
}

constexpr double kMinTime = 0.1;
constexpr int kRepetitions = 5;

// Registers 60 renderer benchmarks (3 scenes, 2 sizes, 2 depths, 3 qualities plus 2 cairo modes)
// and 12 incremental ones.
void registerAll() {
    for (int scene = 0; scene < 3; scene++) {
        for (int width : {240, 480}) {
            for (int bits : {16, 32}) {
                for (int quality = 0; quality < 3; quality++) {
                    benchmark::RegisterBenchmark(key("ours", scene, width, quality, bits).c_str(), ourRenderer)
                        ->Args({scene, width, quality, bits})
                        ->MinTime(kMinTime)
                        ->Repetitions(kRepetitions)
                        ->Unit(benchmark::kMicrosecond);
                }
                for (int antialias = 0; antialias < 2; antialias++) {
                    benchmark::RegisterBenchmark(key("cairo", scene, width, antialias, bits).c_str(), cairoRenderer)
                        ->Args({scene, width, antialias, bits})
                        ->MinTime(kMinTime)
                        ->Repetitions(kRepetitions)
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }
    for (int width : {240, 480}) {
        for (int quality = 0; quality < 3; quality++) {
            for (int incremental = 0; incremental < 2; incremental++) {
                // The registration name is only the prefix; the recorded name comes from
                // incrementalFrame.
                benchmark::RegisterBenchmark(incremental ? "incremental" : "full", incrementalFrame)
                    ->Args({width, quality, incremental})
                    ->MinTime(kMinTime)
                    ->Repetitions(kRepetitions)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

// Pairs quality 2 with cairo FAST and quality 0 with cairo NONE; quality 1 is measured but left
// out of the table.
void printRatios() {
    auto& r = results();
    std::printf("\nRatios measured in this run (below 1.0: we are faster)\n");
    std::printf("%-13s %-8s %-5s %-22s %-22s\n", "scene", "size", "bits", "HIGH / cairo FAST", "LOW / cairo NONE");
    for (int scene = 0; scene < 3; scene++) {
        for (int width : {240, 480}) {
            for (int bits : {16, 32}) {
                // operator[] inserts 0 for a missing result, so a missing denominator prints 0.0
                // instead of dividing by zero.
                double high = r[key("ours", scene, width, 2, bits)], low = r[key("ours", scene, width, 0, bits)];
                double fast = r[key("cairo", scene, width, 1, bits)], none = r[key("cairo", scene, width, 0, bits)];
                char size[16];
                std::snprintf(size, sizeof size, "%dx%d", width, width * 4 / 3);
                std::printf("%-13s %-8s %-5d %-22.3f %-22.3f\n", kSceneNames[scene], size, bits, fast > 0 ? high / fast : 0.0,
                            none > 0 ? low / none : 0.0);
            }
        }
    }
    std::printf("\n%-10s %-8s %-30s\n", "size", "quality", "incremental / full frame");
    for (int width : {240, 480}) {
        for (int quality = 0; quality < 3; quality++) {
            char a[64], b[64];
            std::snprintf(a, sizeof a, "incremental/%dx%d/%d", width, width * 4 / 3, quality);
            std::snprintf(b, sizeof b, "full/%dx%d/%d", width, width * 4 / 3, quality);
            std::printf("%dx%-6d %-8d %-30.3f\n", width, width * 4 / 3, quality, r[b] > 0 ? r[a] / r[b] : 0.0);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    // Ratios are printed only after every benchmark has run and recorded its time.
    vok::bench::runShuffled(argc, argv);
    printRatios();
    return 0;
}
