// A full frame of static text against cairo, measured in the same run.
//
// About 1,800 glyphs of small text (36 lines at 240 x 320) in one DefineText
// record per line, drawn from DefineFont glyphs made from Liberation Sans's
// outlines (read with FreeType at 1024 units to the em). Our frame is a full
// redraw of the player's renderer (every object's geometry discarded: the
// glyph edges are built every frame, from the glyph outlines the font keeps
// decoded since the first frame, as a player drawing text again does);
// cairo fills the same outlines, as one path per frame built from the same
// points, with the winding rule. Printed after the run: our HIGH over
// cairo's FAST and our LOW over cairo's NONE, in 16 and 32 bits per pixel.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "host/player.h"
#include "movie_builder.h"
#include "render/renderer.h"
#include "vok.h"

namespace {

using vok::bench::Contour;
using vok::bench::Segment;

using vok::test::Body;
using vok::test::BitWriter;
using vok::test::Bytes;
using vok::test::MovieBuilder;
using vok::test::PlaceOptions;
using vok::test::ShapeBuilder;

// Builds one movie, once, from a font's glyph outlines: loadGlyphs walks each outline through
// FreeType into contours, layOut places pseudo-random glyphs on 36 lines, and textMovie writes one
// font and one text record. ourText loads that movie into the player and times full renderer
// rebuilds at quality 0 and 2. cairoText fills the same contours as a single path with cairo, with
// and without antialiasing. Both run at 16 and 32 bits per pixel, and printRatios divides our
// times by cairo's from the times fastestRuns keeps.
constexpr int kWidth = 240, kHeight = 320;
constexpr int kTextHeight = 170;   // twips
// 176 twips between baselines; 36 lines from y = 150 put the last at 6310, inside the 6400-twip
// stage.
constexpr int kLineStep = 176;     // twips
constexpr int kLines = 36;
// 94 codes, indices 0 to 93, which fit the 7 glyph-index bits that textMovie writes.
constexpr int kFirstCode = 33, kLastCode = 126;

// A glyph outline in contours at 1024 units to the em; a code whose glyph failed to load has no
// contours.
struct Glyph {
    std::vector<Contour> contours;
    int32_t advance; // em units
};

// Outline walk at 1024 units to the em, y down.
struct Walk {
    std::vector<Contour>* contours;
    // 1024 / units_per_EM: 0.5 for a 2048-unit font, so a coordinate of 1000 becomes 500.
    double scale;
};
// The cast truncates toward zero after scaling.
int32_t em(const Walk& walk, FT_Pos v) { return static_cast<int32_t>(v * walk.scale); }
int moveTo(const FT_Vector* to, void* user) {
    auto* walk = static_cast<Walk*>(user);
    // Starts a new contour; y is negated to turn the font's upward y into the movie's downward y.
    walk->contours->push_back({em(*walk, to->x), -em(*walk, to->y), {}});
    return 0;
}
int lineTo(const FT_Vector* to, void* user) {
    auto* walk = static_cast<Walk*>(user);
    // Appends to the contour that the last moveTo opened.
    walk->contours->back().segments.push_back({false, 0, 0, em(*walk, to->x), -em(*walk, to->y)});
    return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* walk = static_cast<Walk*>(user);
    walk->contours->back().segments.push_back({true, em(*walk, control->x), -em(*walk, control->y), em(*walk, to->x), -em(*walk, to->y)});
    return 0;
}
// A cubic becomes a straight line to its end point, and both control points are dropped.
int cubicTo(const FT_Vector*, const FT_Vector*, const FT_Vector* to, void* user) { return lineTo(to, user); }

std::vector<Glyph> loadGlyphs() {
    std::vector<Glyph> glyphs;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) return glyphs;
    if (FT_New_Face(library, "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0, &face) != 0) return glyphs;
    // A shift of 0 and a delta of 0 pass FreeType's coordinates to the callbacks unchanged, and
    // the callbacks scale them.
    static const FT_Outline_Funcs funcs = {moveTo, lineTo, conicTo, cubicTo, 0, 0};
    for (int code = kFirstCode; code <= kLastCode; code++) {
        Glyph glyph;
        // FT_LOAD_NO_SCALE leaves the outline and the advance in font units, which Walk's scale
        // then converts.
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_NO_SCALE) == 0) {
            Walk walk = {&glyph.contours, 1024.0 / face->units_per_EM};
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk);
            glyph.advance = static_cast<int32_t>(face->glyph->advance.x * walk.scale);
        }
        // Pushed even when loading fails, so a glyph's index is always code - 33.
        glyphs.push_back(glyph);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return glyphs;
}

Bytes glyphRecords(const Glyph& glyph) {
    ShapeBuilder builder;
    // One solid fill for every glyph. The style change goes only with the first moveTo, so later
    // contours keep it.
    builder.solidFill(0xFF000000);
    bool first = true;
    for (const Contour& c : glyph.contours) {
        builder.moveTo(c.x0, c.y0);
        if (first) builder.style(0, 1, 0);
        first = false;
        for (const Segment& s : c.segments) {
            if (s.curve) builder.curveTo(s.cx, s.cy, s.x, s.y);
            else builder.lineTo(s.x, s.y);
        }
    }
    return builder.writeGlyph();
}

// One placed glyph: index and origin in twips.
struct Placed {
    int index;
    int32_t x, y;
};

// Lines of pseudo-random words, wrapped at the stage width.
std::vector<std::vector<Placed>> layOut(const std::vector<Glyph>& glyphs) {
    std::vector<std::vector<Placed>> lines(kLines);
    // A fixed seed gives the same layout and glyph count in every run, for both renderers.
    uint32_t state = 12345;
    for (int line = 0; line < kLines; line++) {
        int32_t x = 40, y = 150 + line * kLineStep;
        for (;;) {
            state = state * 1664525u + 1013904223u;
            int index = static_cast<int>((state >> 8) % glyphs.size());
            // Converts the em advance to twips at the text height: 569 * 170 / 1024 = 94.
            int32_t advance = glyphs[index].advance * kTextHeight / 1024;
            // A line ends at the first glyph that would pass 4760 twips, 40 short of the right
            // edge, matching the 40-twip start.
            if (x + advance > kWidth * 20 - 40) break;
            lines[line].push_back({index, x, y});
            x += advance;
        }
    }
    return lines;
}

Bytes textMovie(const std::vector<Glyph>& glyphs, const std::vector<std::vector<Placed>>& lines) {
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    Body font;
    // The font takes id 1, which the first text record names.
    font.u16(1);
    std::vector<Bytes> records;
    for (const Glyph& glyph : glyphs) records.push_back(glyphRecords(glyph));
    // Offsets count from the start of the table, which holds one u16 per glyph, so with 94 glyphs
    // the first record starts at 188.
    uint32_t offset = static_cast<uint32_t>(2 * records.size());
    for (const Bytes& r : records) {
        font.u16(offset);
        offset += static_cast<uint32_t>(r.size());
    }
    for (const Bytes& r : records) font.bytes(r);
    movie.tag(10, font);
    Body text;
    text.u16(2).rectangle({0, kWidth * 20, 0, kHeight * 20}).matrix(vok::kIdentityMatrix);
    constexpr int kGlyphBits = 7, kAdvanceBits = 12;
    text.u8(kGlyphBits).u8(kAdvanceBits);
    bool first = true;
    for (const std::vector<Placed>& line : lines) {
        if (line.empty()) continue;
        // Font and colour once; every line moves the pen.
        text.u8(first ? 0x80 | 0x08 | 0x04 | 0x02 | 0x01 : 0x80 | 0x02 | 0x01);
        if (first) text.u16(1).rgb(0xFF000000);
        // Every record sets the pen to its line's first glyph, so later glyphs need only their
        // advances.
        text.u16(static_cast<uint16_t>(line[0].x)).u16(static_cast<uint16_t>(line[0].y));
        if (first) text.u16(kTextHeight);
        first = false;
        // The glyph count takes one byte, so a line must stay under 256 glyphs.
        text.u8(static_cast<uint32_t>(line.size()));
        BitWriter bits;
        for (size_t i = 0; i < line.size(); i++) {
            // Each advance is the gap to the next glyph's x, and 0 for a line's last glyph.
            int32_t advance = i + 1 < line.size() ? line[i + 1].x - line[i].x : 0;
            bits.bits(static_cast<uint32_t>(line[i].index), kGlyphBits);
            bits.signedBits(advance, kAdvanceBits);
        }
        text.bytes(bits.flush());
    }
    text.u8(0);
    movie.tag(11, text);
    // Places the text, id 2, so the single frame draws it.
    movie.placeObject2(PlaceOptions::place(2, 1));
    movie.showFrame();
    return movie.finishContainer(false);
}

// Members are built in declaration order, each from the one above, so glyphs, lines and movie must
// keep this order.
struct Scene {
    std::vector<Glyph> glyphs = loadGlyphs();
    std::vector<std::vector<Placed>> lines = layOut(glyphs);
    Bytes movie = textMovie(glyphs, lines);
    size_t glyphCount() const {
        size_t n = 0;
        for (const auto& line : lines) n += line.size();
        return n;
    }
};

const Scene& scene() {
    // Built on the first call, so the font is read and the movie made once, then shared by every
    // benchmark and by printRatios.
    static Scene s;
    return s;
}

// Gives both the benchmark name and the key that timeRuns and printRatios use, such as
// "ours/text/2/16", so all three agree.
std::string key(const char* who, int mode, int bits) {
    char text[64];
    std::snprintf(text, sizeof text, "%s/text/%d/%d", who, mode, bits);
    return text;
}

void ourText(benchmark::State& state) {
    int quality = static_cast<int>(state.range(0)), bits = static_cast<int>(state.range(1));
    const Bytes& movie = scene().movie;
    VokHostContext context{};
    VokPlayer* player = DllVokCreate(movie.data(), static_cast<int>(movie.size()), 0, 0, &context);
    if (player == nullptr) {
        state.SkipWithError("the movie did not load");
        return;
    }
    // One buffer of width * height * (bits / 8) bytes, with a row stride of width * (bits / 8), as
    // VokSetBuffer is told below.
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * (bits / 8));
    VokSetBuffer(player, kWidth, kHeight, kWidth * (bits / 8), bits, pixels.data());
    VokSetQuality(player, quality);
    // Only rendererRebuildAll goes to timeRuns; loading the movie and setting up the buffer happen
    // before.
    vok::bench::timeRuns(state, key("ours", quality, bits), [&] { vok::render::rendererRebuildAll(player->renderer); });
    VokClose(player);
}

void cairoText(benchmark::State& state) {
    bool antialias = state.range(0) != 0;
    int bits = static_cast<int>(state.range(1));
    const Scene& s = scene();
    cairo_surface_t* surface = cairo_image_surface_create(bits == 32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB16_565, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // The path is built in twips, and the scale of 1/20 maps it onto pixels.
    cairo_scale(cr, 1.0 / 20, 1.0 / 20); // user space in twips
    // Converts em units to twips at the text height, as layOut does for advances.
    double scale = kTextHeight / 1024.0;
    auto draw = [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The whole frame is one path, filled once below with the winding rule.
        cairo_new_path(cr);
        for (const auto& line : s.lines) {
            for (const Placed& p : line) {
                for (const Contour& c : s.glyphs[p.index].contours) {
                    double px = c.x0, py = c.y0;
                    cairo_move_to(cr, p.x + px * scale, p.y + py * scale);
                    for (const Segment& g : c.segments) {
                        if (g.curve) {
                            // Turns the conic into a cubic by putting each control 2/3 of the way
                            // from an end point toward the conic control. From (0,0) via (30,0) to
                            // (30,30) the controls are (20,0) and (30,10).
                            double c1x = px + 2.0 / 3 * (g.cx - px), c1y = py + 2.0 / 3 * (g.cy - py);
                            double c2x = g.x + 2.0 / 3 * (g.cx - g.x), c2y = g.y + 2.0 / 3 * (g.cy - g.y);
                            cairo_curve_to(cr, p.x + c1x * scale, p.y + c1y * scale, p.x + c2x * scale, p.y + c2y * scale,
                                           p.x + g.x * scale, p.y + g.y * scale);
                        } else {
                            cairo_line_to(cr, p.x + g.x * scale, p.y + g.y * scale);
                        }
                        // The current point stays in em units for the next segment's conversion.
                        px = g.x;
                        py = g.y;
                    }
                    cairo_close_path(cr);
                }
            }
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
        // Flushes the surface so the drawing is part of the timed frame.
        cairo_surface_flush(surface);
    };
    vok::bench::timeRuns(state, key("cairo", antialias ? 1 : 0, bits), draw);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

constexpr double kMinTime = 0.1;
constexpr int kRepetitions = 5;

void registerAll() {
    for (int bits : {16, 32}) {
        // Only quality 0 and 2 are measured, matching the LOW and HIGH columns of printRatios.
        for (int quality = 0; quality < 3; quality += 2) {
            benchmark::RegisterBenchmark(key("ours", quality, bits).c_str(), ourText)
                ->Args({quality, bits})
                ->MinTime(kMinTime)
                ->Repetitions(kRepetitions)
                ->Unit(benchmark::kMicrosecond);
        }
        for (int antialias = 0; antialias < 2; antialias++) {
            benchmark::RegisterBenchmark(key("cairo", antialias, bits).c_str(), cairoText)
                ->Args({antialias, bits})
                ->MinTime(kMinTime)
                ->Repetitions(kRepetitions)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

void printRatios() {
    // A cairo time of 0 prints 0.000 instead of a ratio.
    auto& r = vok::bench::fastestRuns();
    std::printf("\nStatic text, %zu glyphs at %d x %d; ratios measured in this run (below 1.0: we are faster)\n",
                scene().glyphCount(), kWidth, kHeight);
    std::printf("%-5s %-22s %-22s\n", "bits", "HIGH / cairo FAST", "LOW / cairo NONE");
    for (int bits : {16, 32}) {
        double high = r[key("ours", 2, bits)], low = r[key("ours", 0, bits)];
        double fast = r[key("cairo", 1, bits)], none = r[key("cairo", 0, bits)];
        std::printf("%-5d %-22.3f %-22.3f\n", bits, fast > 0 ? high / fast : 0.0, none > 0 ? low / none : 0.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Registration must come before runShuffled runs the benchmarks, and printRatios reads the
    // times after.
    registerAll();
    vok::bench::runShuffled(argc, argv);
    printRatios();
    return 0;
}
