// Static text drawn from embedded glyph outlines: builder movies with a
// DefineFont of hand-made glyphs and DefineText / DefineText2 records,
// drawn through the player into a 32-bit host buffer; and the decoded
// glyph outlines a font keeps, against the records they come from.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "allocation_sweep.h"
#include "movie/dictionary.h"
#include "movie/tag_codes.h"
#include "movie_builder.h"
#include "render/font.h"
#include "render/glyph_text.h"
#include "render/shape.h"
#include "util/memory.h"
#include "vok.h"

namespace vok::test {
namespace {

constexpr int kSize = 100; // stage and buffer, pixels
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// A glyph of axis-aligned boxes (em units, y up from the baseline is
// negative), each drawn clockwise on screen.
Bytes boxGlyph(const std::vector<Rectangle>& boxes) {
    ShapeBuilder glyph;
    glyph.solidFill(0xFF000000);
    for (const Rectangle& box : boxes) glyph.style(0, 1, 0).rectangle(box.xMin, box.yMin, box.xMax, box.yMax);
    return glyph.writeGlyph();
}

// DefineFont 1 with the given glyphs.
Body font(uint16_t id, const std::vector<Bytes>& glyphs) {
    Body body;
    body.u16(id);
    uint32_t offset = static_cast<uint32_t>(2 * glyphs.size());
    for (const Bytes& glyph : glyphs) {
        body.u16(offset);
        offset += static_cast<uint32_t>(glyph.size());
    }
    for (const Bytes& glyph : glyphs) body.bytes(glyph);
    return body;
}

struct GlyphEntry {
    uint32_t index;
    int32_t advance;
};

// DefineText (RGB) or DefineText2 (RGBA) with one record that selects the
// font, colour and pen position, then the glyphs.
Body text(uint16_t id, bool withAlpha, uint16_t fontId, ColourWord colour, int16_t x, int16_t y, uint16_t height,
          const std::vector<GlyphEntry>& glyphs) {
    Body body;
    body.u16(id).rectangle({0, 2000, 0, 2000}).matrix(kIdentityMatrix);
    constexpr int kGlyphBits = 4, kAdvanceBits = 12;
    body.u8(kGlyphBits).u8(kAdvanceBits);
    body.u8(0x80 | 0x08 | 0x04 | 0x02 | 0x01).u16(fontId);
    if (withAlpha) body.rgba(colour);
    else body.rgb(colour);
    body.u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y)).u16(height);
    body.u8(static_cast<uint32_t>(glyphs.size()));
    BitWriter bits;
    for (const GlyphEntry& glyph : glyphs) {
        bits.bits(glyph.index, kGlyphBits);
        bits.signedBits(glyph.advance, kAdvanceBits);
    }
    body.bytes(bits.flush());
    body.u8(0);
    return body;
}

struct TextHost {
    VokHostContext context{};
    VokPlayer* player = nullptr;
    std::vector<uint8_t> pixels;

    TextHost(const Body& fontTag, const Body& textTag, int textCode, int quality) {
        MovieBuilder movie(5, {0, kSize * 20, 0, kSize * 20});
        movie.setBackground(255, 255, 255);
        movie.tag(10, fontTag).tag(textCode, textTag);
        movie.placeObject2(PlaceOptions::place(2, 1));
        movie.showFrame();
        Bytes file = movie.finishContainer(false);
        player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &context);
        if (player == nullptr) return;
        VokSetQuality(player, quality);
        pixels.assign(static_cast<size_t>(kSize) * kSize * 4, 0);
        VokSetBuffer(player, kSize, kSize, kSize * 4, 32, pixels.data());
    }
    ~TextHost() {
        if (player != nullptr) VokClose(player);
    }
    uint32_t pixel(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * kSize + x) * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    }
};

class GlyphText : public ::testing::TestWithParam<int> {};

// A full em box at height 240 twips is 12 pixels square: with its origin at
// (10, 30) pixels it covers x 10..22 and y 18..30.
TEST_P(GlyphText, HeightScalesTheEmSquare) {
    TextHost host(font(1, {boxGlyph({{0, 1024, -1024, 0}})}), text(2, false, 1, 0xFF000000, 200, 600, 240, {{0, 0}}), 11,
                  GetParam());
    ASSERT_NE(host.player, nullptr);
    EXPECT_EQ(host.pixel(11, 19), kBlack);
    EXPECT_EQ(host.pixel(21, 29), kBlack);
    EXPECT_EQ(host.pixel(23, 19), kWhite); // right of the box
    EXPECT_EQ(host.pixel(11, 16), kWhite); // above it
    EXPECT_EQ(host.pixel(11, 31), kWhite); // below the baseline
}

// Two contours of one glyph that overlap stay filled where they overlap:
// glyphs are filled by the winding rule, not by toggling.
TEST_P(GlyphText, OverlappingContoursStayFilled) {
    Bytes glyph = boxGlyph({{0, 600, -1024, -424}, {300, 900, -724, -124}});
    TextHost host(font(1, {glyph}), text(2, false, 1, 0xFF000000, 200, 1200, 1024, {{0, 0}}), 11, GetParam());
    ASSERT_NE(host.player, nullptr);
    EXPECT_EQ(host.pixel(32, 31), kBlack); // inside both boxes
    EXPECT_EQ(host.pixel(15, 15), kBlack); // inside the first only
    EXPECT_EQ(host.pixel(50, 50), kBlack); // inside the second only
    EXPECT_EQ(host.pixel(50, 15), kWhite); // inside neither
}

// A negative advance moves the next glyph left of the first one.
TEST_P(GlyphText, NegativeAdvanceMovesLeft) {
    Bytes narrow = boxGlyph({{0, 256, -1024, 0}});
    TextHost host(font(1, {narrow}), text(2, false, 1, 0xFF000000, 1000, 1200, 1024, {{0, -600}, {0, 0}}), 11, GetParam());
    ASSERT_NE(host.player, nullptr);
    EXPECT_EQ(host.pixel(55, 40), kBlack); // first glyph, x 50..62.8
    EXPECT_EQ(host.pixel(25, 40), kBlack); // second glyph, x 20..32.8
    EXPECT_EQ(host.pixel(40, 40), kWhite); // between them
    EXPECT_EQ(host.pixel(70, 40), kWhite); // where a positive advance would have put it
}

// DefineText2 black at alpha 128 is composited over the white background.
TEST_P(GlyphText, Text2AlphaBlendsOverTheBackground) {
    TextHost host(font(1, {boxGlyph({{0, 1024, -1024, 0}})}), text(2, true, 1, 0x80000000, 200, 1200, 1024, {{0, 0}}), 33,
                  GetParam());
    ASSERT_NE(host.player, nullptr);
    uint32_t p = host.pixel(30, 30);
    for (int shift : {0, 8, 16}) {
        uint32_t channel = (p >> shift) & 0xFF;
        EXPECT_GE(channel, 126u);
        EXPECT_LE(channel, 129u);
    }
    EXPECT_EQ(host.pixel(5, 5), kWhite);
}

// A font id that names no font selects no font: its glyphs are not drawn.
TEST_P(GlyphText, MissingFontDrawsNothing) {
    TextHost host(font(1, {boxGlyph({{0, 1024, -1024, 0}})}), text(2, false, 9, 0xFF000000, 200, 1200, 1024, {{0, 0}}), 11,
                  GetParam());
    ASSERT_NE(host.player, nullptr);
    EXPECT_EQ(host.pixel(30, 30), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Qualities, GlyphText, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(info.param == 0 ? "Low" : info.param == 1 ? "Medium" : "High"); });

// ---- decoded glyphs ----

// The glyphs of the decoding cases: what the record reader meets in fonts.
std::vector<Bytes> decodingGlyphs() {
    std::vector<Bytes> glyphs;
    glyphs.push_back(boxGlyph({{0, 600, -1024, -424}, {300, 900, -724, -124}}));
    // A round contour of curves, and a hole drawn the other way round that
    // starts straight below where the contour ended.
    ShapeBuilder round;
    round.solidFill(0xFF000000).moveTo(512, -1024).style(0, 1, 0);
    round.curveTo(1024, -1024, 1024, -512).curveTo(1024, 0, 512, 0).curveTo(0, 0, 0, -512).curveTo(0, -1024, 512, -1024);
    round.moveTo(512, -600).lineTo(400, -600).lineTo(400, -400).curveTo(512, -300, 624, -400).lineTo(624, -600).lineTo(512, -600);
    glyphs.push_back(round.writeGlyph());
    // Fill 0 selected, then both fills, then none (a move without a fill),
    // then fill 1 again.
    ShapeBuilder fills;
    fills.solidFill(0xFF000000).moveTo(0, 0).style(1, 0, 0).lineTo(0, -800).lineTo(500, -800).lineTo(0, 0);
    fills.style(1, 1, 0).lineTo(700, -300).curveTo(900, -900, 100, -1000);
    fills.style(0, 0, 0).lineTo(50, -50).moveTo(600, -100).style(0, 1, 0).lineTo(900, -100).lineTo(600, -700).lineTo(600, -100);
    glyphs.push_back(fills.writeGlyph());
    return glyphs;
}

// Every edge of a geometry, its paints named by whether they are the fill.
std::vector<std::array<int32_t, 11>> edgeList(const render::ObjectGeometry& geometry, const render::Paint* fill) {
    std::vector<std::array<int32_t, 11>> list;
    for (const render::EdgeRecord* e = geometry.edges; e != nullptr; e = e->next) {
        list.push_back({e->x0, e->y0, e->cx, e->cy, e->x1, e->y1, e->straight, e->rule, e->direction, e->first == fill ? 1 : 0,
                        e->second == fill ? 1 : (e->second == nullptr ? 0 : 2)});
    }
    return list;
}

// A raster with one fill paint and geometries built through it.
struct EdgeBench {
    render::Raster raster;
    render::Paint* fill = nullptr;
    EdgeBench() {
        render::rasterInit(raster);
        fill = render::paintCreate(raster);
    }
    ~EdgeBench() { render::rasterRelease(raster); }
    template <typename Build>
    std::vector<std::array<int32_t, 11>> edges(bool farCoordinates, Build build) {
        render::ObjectGeometry geometry{};
        render::EdgeBuilder builder;
        render::edgeBuilderInit(builder, raster, geometry, farCoordinates);
        build(builder);
        auto list = edgeList(geometry, fill);
        // The paint is not the geometry's: only the edges go back.
        geometry.paints = nullptr;
        render::geometryDiscard(raster, geometry);
        return list;
    }
};

// Decoded steps build exactly the edges their records build: under small
// text scales and large ones (curves split), a rotation, far coordinates,
// and for records cut short.
TEST(DecodedGlyphs, BuildTheEdgesOfTheirRecords) {
    struct MatrixCase {
        const char* name;
        Matrix matrix;
        bool farCoordinates;
    };
    const MatrixCase matrices[] = {
        {"small text", {15360, 0, 0, 15360, 4301, 9177}, false},
        {"large, split curves", {2 << 16, 0, 0, 3 << 16, -700, 2100}, false},
        {"rotated", {50000, 30000, -30000, 50000, 12000, 3000}, false},
        {"far", {40 << 16, 0, 0, 40 << 16, -200000, 20000}, true},
    };
    EdgeBench bench;
    ASSERT_NE(bench.fill, nullptr);
    for (const Bytes& glyph : decodingGlyphs()) {
        for (size_t length : {glyph.size(), glyph.size() / 2}) {
            render::GlyphStep* steps = nullptr;
            int32_t count = render::decodeGlyphSteps(glyph.data(), static_cast<int32_t>(length), &steps);
            ASSERT_GT(count, 0);
            for (const MatrixCase& m : matrices) {
                SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(length) + " of " + std::to_string(glyph.size()) + " bytes");
                auto fromRecords = bench.edges(m.farCoordinates, [&](render::EdgeBuilder& builder) {
                    render::traceGlyph(builder, glyph.data(), static_cast<int32_t>(length), bench.fill, m.matrix);
                });
                auto fromSteps = bench.edges(m.farCoordinates, [&](render::EdgeBuilder& builder) {
                    EXPECT_TRUE(render::traceGlyphSteps(builder, steps, count, bench.fill, m.matrix));
                });
                EXPECT_FALSE(fromRecords.empty());
                EXPECT_EQ(fromSteps, fromRecords);
            }
            vokFree(steps);
        }
    }
}

// A loose DefineFont character over the given glyphs.
struct LooseFont {
    Bytes table;
    movie::Character character{};
    explicit LooseFont(const std::vector<Bytes>& glyphs) {
        Body body = font(1, glyphs);
        table.assign(body.data().begin() + 2, body.data().end()); // the offset table on, as the dictionary keeps it
        character.kind = movie::kKindFont;
        character.tagCode = kTagDefineFont;
        character.data = table.data();
        character.dataLength = static_cast<int32_t>(table.size());
    }
    ~LooseFont() { render::glyphCharacterRemoved(&character); }
};

// Glyphs drawn through the font's decoded outlines, drawn again from them,
// and read from their records when the outlines cannot be allocated, all
// build the same edges; the outlines go with the font character.
TEST(DecodedGlyphs, KeptOnTheFontAndRecordsReadWithoutMemory) {
    std::vector<Bytes> glyphs = decodingGlyphs();
    Matrix textMatrix = {1 << 16, 0, 0, 1 << 16, 3000, 5000};
    EdgeBench bench;
    ASSERT_NE(bench.fill, nullptr);
    auto drawAll = [&](render::EdgeBuilder& builder, const render::FontView& view) {
        for (int32_t index = 0; index < static_cast<int32_t>(glyphs.size()); index++) {
            if (!render::addGlyph(builder, view, index, bench.fill, textMatrix, 240, 100 + 300 * index, 400)) return;
        }
    };
    // The reference: the records read as they are, glyph by glyph.
    std::vector<std::array<int32_t, 11>> expected;
    {
        LooseFont plain(glyphs);
        render::FontView view;
        ASSERT_TRUE(render::fontViewOf(&plain.character, view));
        view.character = nullptr; // no character to keep outlines on
        expected = bench.edges(false, [&](render::EdgeBuilder& builder) { drawAll(builder, view); });
        EXPECT_EQ(plain.character.decoded, nullptr);
    }
    ASSERT_FALSE(expected.empty());
    {
        LooseFont kept(glyphs);
        render::FontView view;
        ASSERT_TRUE(render::fontViewOf(&kept.character, view));
        for (int pass = 0; pass < 2; pass++) {
            EXPECT_EQ(bench.edges(false, [&](render::EdgeBuilder& builder) { drawAll(builder, view); }), expected);
            EXPECT_NE(kept.character.decoded, nullptr);
        }
    }
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        LooseFont swept(glyphs);
        render::FontView view;
        ASSERT_TRUE(render::fontViewOf(&swept.character, view));
        bool builderFailed = false;
        startFailing(round);
        auto edges = bench.edges(false, [&](render::EdgeBuilder& builder) {
            drawAll(builder, view);
            builderFailed = builder.failed;
        });
        stopFailing(round);
        if (!builderFailed) {
            EXPECT_EQ(edges, expected);
        }
    });
    EXPECT_GT(completed, 1);
}

// A player keeps its fonts' decoded glyphs while it draws them and frees
// them with the movie.
TEST(DecodedGlyphs, GoWithThePlayersMovie) {
    long before = liveAllocationCount();
    {
        TextHost host(font(1, decodingGlyphs()), text(2, false, 1, 0xFF000000, 200, 1200, 240, {{0, 300}, {1, 300}, {2, 0}}), 11, 2);
        ASSERT_NE(host.player, nullptr);
        VokSetQuality(host.player, 0); // drawn again from the kept outlines
        EXPECT_EQ(host.pixel(12, 50), kBlack); // inside the first glyph's first box
    }
    EXPECT_EQ(liveAllocationCount(), before);
}

} // namespace
} // namespace vok::test
