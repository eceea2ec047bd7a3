// Static text drawn from embedded glyph outlines: builder movies with a
// DefineFont of hand-made glyphs and DefineText / DefineText2 records,
// drawn through the player into a 32-bit host buffer.
#include <gtest/gtest.h>

#include <vector>

#include "movie_builder.h"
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

} // namespace
} // namespace vok::test
