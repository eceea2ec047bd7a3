// Pixel tests of the rasteriser, fills and frame-buffer writers on small
// hand-built scenes.
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

#include "allocation_sweep.h"
#include "render/shape.h"
#include "render_scene.h"
#include "util/memory.h"

namespace vok::test {
namespace {

using render::Renderer;

// Colour words keep red in the low byte. So `kRed` (0xFF0000FF) reads back as the 32-bit pixel
// 0xFFFF0000, and `kBlue` as 0xFF0000FF.
constexpr ColourWord kRed = 0xFF0000FF;
constexpr ColourWord kBlue = 0xFFFF0000;
constexpr ColourWord kWhite = 0xFFFFFFFF;

// Twips of a pixel coordinate given in quarters of a pixel.
constexpr int32_t quarters(int32_t q) { return q * 5; }

// The rectangle is given in twips, 20 to a pixel, and filled by its only solid fill, which
// `style(1, 0, 0)` selects as fill 1.
ShapeBuilder filledRectangle(ColourWord colour, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ShapeBuilder shape;
    shape.solidFill(colour).style(1, 0, 0).rectangle(left, top, right, bottom);
    return shape;
}

class Qualities : public ::testing::TestWithParam<int> {};

TEST_P(Qualities, SharedEdgesLeaveNoGapAndNoDoubleColumn) {
    // Two translucent rectangles meet at x = 20.35 pixels; a gap would show
    // the white background, a doubly painted column a darker green.
    RenderScene scene(64, 16, 32, GetParam());
    // 407 twips is 20.35 pixels, so the seam falls inside pixel 20. Both rectangles share the
    // colour 0x8000C000, so a missed or doubled column there would differ from the reference
    // pixel; the loop over x 1..48 spans the seam.
    int32_t shared = 407;
    auto* left = scene.shape(filledRectangle(0x8000C000, 0, 0, shared, 200), {0, shared, 0, 200});
    auto* right = scene.shape(filledRectangle(0x8000C000, shared, 0, 1000, 200), {shared, 1000, 0, 200});
    scene.place(left, 1);
    scene.place(right, 2);
    scene.draw();
    uint32_t reference = scene.pixel(5, 5);
    EXPECT_NE(reference, 0xFFFFFFFFu);
    for (int y = 1; y < 9; y++) {
        for (int x = 1; x < 49; x++) {
            uint32_t p = scene.pixel(x, y);
            EXPECT_NEAR(static_cast<int>(RenderScene::green(p)), static_cast<int>(RenderScene::green(reference)), 1) << x << "," << y;
            EXPECT_NEAR(static_cast<int>(RenderScene::red(p)), static_cast<int>(RenderScene::red(reference)), 1) << x << "," << y;
        }
    }
}

// The 700-pixel row is long enough to cross internal span borders. Every pixel must equal pixel 0,
// so a border composited differently shows up as a mismatch.
TEST_P(Qualities, SpansOverChunkBordersCompositeIdentically) {
    RenderScene scene(700, 8, 32, GetParam());
    auto* wide = scene.shape(filledRectangle(0x80FF0000, 0, 0, 700 * 20, 160), {0, 700 * 20, 0, 160});
    scene.place(wide, 1);
    scene.draw();
    uint32_t first = scene.pixel(0, 3);
    EXPECT_NE(first, 0xFFFFFFFFu);
    for (int x = 0; x < 700; x++) ASSERT_EQ(scene.pixel(x, 3), first) << "pixel " << x;
}

// Both clip objects clip every depth up to 10, so the content at depth 3 shows only where the left
// half and the top half overlap: pixels 0..19 in both directions. The probe at 45 / 2 = 22 lies
// outside that area.
TEST_P(Qualities, NestedClipLayersIntersect) {
    RenderScene scene(40, 40, 32, GetParam());
    auto* leftHalf = scene.shape(filledRectangle(kBlue, 0, 0, 400, 800), {0, 400, 0, 800});
    auto* topHalf = scene.shape(filledRectangle(kBlue, 0, 0, 800, 400), {0, 800, 0, 400});
    auto* content = scene.shape(filledRectangle(kRed, 0, 0, 800, 800), {0, 800, 0, 800});
    auto* outerClip = scene.place(leftHalf, 1);
    outerClip->clipDepth = 10;
    auto* innerClip = scene.place(topHalf, 2);
    innerClip->clipDepth = 10;
    scene.place(content, 3);
    scene.draw();
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000u);   // inside both clips: red
    EXPECT_EQ(scene.pixel(30, 5), 0xFFFFFFFFu);  // outside the left half
    EXPECT_EQ(scene.pixel(5, 30), 0xFFFFFFFFu);  // outside the top half
    EXPECT_EQ(scene.pixel(30, 30), 0xFFFFFFFFu);
    EXPECT_EQ(scene.pixel(45 / 2, 45 / 2), 0xFFFFFFFFu);
}

// The clip at depth 1 covers depths up to 2 only. The blue strip at depth 3 (rows 30..39) is
// therefore drawn over the whole width, including x 30, which lies outside the clip.
TEST_P(Qualities, ObjectsAboveTheClipDepthAreNotClipped) {
    RenderScene scene(40, 40, 32, GetParam());
    auto* leftHalf = scene.shape(filledRectangle(kBlue, 0, 0, 400, 800), {0, 400, 0, 800});
    auto* content = scene.shape(filledRectangle(kRed, 0, 0, 800, 800), {0, 800, 0, 800});
    auto* blue = scene.shape(filledRectangle(kBlue, 0, 600, 800, 800), {0, 800, 600, 800});
    scene.place(leftHalf, 1)->clipDepth = 2;
    scene.place(content, 2);
    scene.place(blue, 3);
    scene.draw();
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(scene.pixel(30, 5), 0xFFFFFFFFu);
    EXPECT_EQ(scene.pixel(30, 35), 0xFF0000FFu); // depth 3 is outside the clip
}

// Two overlapping squares in a clipping sprite, and a third one in a sprite
// inside it moved right by 30 pixels, clipping a red square over the stage.
void placeSpriteClipScene(RenderScene& scene) {
    // The sprite at depth 1 is a clip layer for depths up to 5. Its children at depths 1..3 form
    // the clip shape, and the inner sprite is shifted 600 twips (30 pixels), so its 8-pixel square
    // covers x 30..37, y 0..7. The red content is placed at the stage's own depth 2, so it falls
    // under that clip.
    auto* topLeft = scene.shape(filledRectangle(kBlue, 0, 0, 400, 400), {0, 400, 0, 400});
    auto* middle = scene.shape(filledRectangle(kBlue, 200, 200, 600, 600), {200, 600, 200, 600});
    auto* small = scene.shape(filledRectangle(kBlue, 0, 0, 160, 160), {0, 160, 0, 160});
    auto* content = scene.shape(filledRectangle(kRed, 0, 0, 800, 800), {0, 800, 0, 800});
    auto* clip = scene.place(scene.sprite(), 1);
    clip->clipDepth = 5;
    scene.place(topLeft, 1, kIdentityMatrix, clip);
    scene.place(middle, 2, kIdentityMatrix, clip);
    auto* inner = scene.place(scene.sprite(), 3, {0x10000, 0, 0, 0x10000, 600, 0}, clip);
    scene.place(small, 1, kIdentityMatrix, inner);
    scene.place(content, 2);
}

TEST_P(Qualities, SpriteClipLayerClipsWithTheUnionOfItsShapes) {
    RenderScene scene(40, 40, 32, GetParam());
    placeSpriteClipScene(scene);
    scene.draw();
    struct Probe {
        int x, y;
        uint32_t expected;
    };
    const Probe probes[] = {
        {5, 5, 0xFFFF0000u},   // first square only
        {25, 25, 0xFFFF0000u}, // second square only
        {15, 15, 0xFFFF0000u}, // both squares: a union, not an exclusive or
        {34, 4, 0xFFFF0000u},  // the nested sprite's square
        {34, 12, 0xFFFFFFFFu}, // below it
        {25, 5, 0xFFFFFFFFu},  // beside the first square, above the second
        {5, 35, 0xFFFFFFFFu},
        {35, 35, 0xFFFFFFFFu},
    };
    // The probes distinguish a union of the clip shapes from an exclusive or: pixel (15, 15) lies
    // in both squares and must still show red. They also check that the nested sprite's offset is
    // applied.
    for (const Probe& probe : probes) EXPECT_EQ(scene.pixel(probe.x, probe.y), probe.expected) << probe.x << "," << probe.y;
    // The clip layer's own shapes are never drawn.
    EXPECT_NE(scene.pixel(5, 5), 0xFF0000FFu);
}

// A sprite with no children used as a clip covers nothing, so the red content at depth 2
// disappears entirely. The blue shape at depth 3, rows 10..19, is beyond the clip depth and shows.
TEST_P(Qualities, EmptySpriteClipLayerHidesWhatItClips) {
    RenderScene scene(20, 20, 32, GetParam());
    auto* content = scene.shape(filledRectangle(kRed, 0, 0, 400, 400), {0, 400, 0, 400});
    auto* blue = scene.shape(filledRectangle(kBlue, 0, 200, 400, 400), {0, 400, 200, 400});
    scene.place(scene.sprite(), 1)->clipDepth = 2;
    scene.place(content, 2);
    scene.place(blue, 3);
    scene.draw();
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFFFFFFu);  // clipped away
    EXPECT_EQ(scene.pixel(5, 15), 0xFF0000FFu); // above the clip depth
}

// Failures are switched on only around `draw` and `redrawAll`, so building the scene always
// succeeds. Each round must come through both drawing calls.
TEST_P(Qualities, SpriteClipLayerSurvivesAllocationFailures) {
    sweepAllocationFailures([&](SweepRound& round) {
        RenderScene scene(40, 40, 32, GetParam());
        placeSpriteClipScene(scene);
        startFailing(round);
        scene.draw();
        scene.redrawAll();
        stopFailing(round);
    });
}

// Each test in `Qualities` runs at quality 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Render, Qualities, ::testing::Values(0, 1, 2));

// 42 quarters is 10.5 pixels, so pixel 10 is half covered at quality 2. Red over white then leaves
// green and blue near 128 while red and alpha stay at 255.
TEST(Raster, HalfCoveredPixelAtHighQualityIsTheAverage) {
    RenderScene scene(20, 8, 32, 2);
    auto* shape = scene.shape(filledRectangle(kRed, 0, 0, quarters(42), 160), {0, quarters(42), 0, 160});
    scene.place(shape, 1);
    scene.draw();
    EXPECT_EQ(scene.pixel(9, 2), 0xFFFF0000u);
    uint32_t edge = scene.pixel(10, 2);
    EXPECT_EQ(RenderScene::alpha(edge), 255u);
    EXPECT_EQ(RenderScene::red(edge), 255u);
    EXPECT_NEAR(static_cast<int>(RenderScene::green(edge)), 128, 1);
    EXPECT_NEAR(static_cast<int>(RenderScene::blue(edge)), 128, 1);
    EXPECT_EQ(scene.pixel(11, 2), 0xFFFFFFFFu);
}

// With no background drawn, a partly covered pixel keeps full red and carries its coverage in
// alpha. 10 quarters is 2.5 pixels, so row 2 is half covered and its alpha is near 128.
TEST(Raster, PartlyCoveredRowWithoutBackgroundHasHalfAlpha) {
    RenderScene scene(20, 8, 32, 2);
    scene.renderer().hideBackground = true;
    auto* shape = scene.shape(filledRectangle(kRed, 0, 0, 400, quarters(10)), {0, 400, 0, quarters(10)});
    scene.place(shape, 1);
    scene.redrawAll();
    EXPECT_EQ(scene.pixel(5, 1), 0xFFFF0000u);
    uint32_t edge = scene.pixel(5, 2); // rows 8 and 9 of 8..11 are covered
    EXPECT_NEAR(static_cast<int>(RenderScene::alpha(edge)), 128, 2);
    EXPECT_EQ(RenderScene::red(edge), 255u);
}

TEST(Raster, OverlappingContoursUnderTheWindingRuleStayFilled) {
    // Two overlapping squares drawn in the same direction: toggling leaves
    // a hole where they overlap, winding fills it.
    ShapeBuilder twoSquares;
    twoSquares.solidFill(kRed).style(1, 0, 0).rectangle(0, 0, 400, 400).rectangle(200, 200, 600, 600);
    for (bool winding : {false, true}) {
        RenderScene scene(40, 40, 32, 0);
        render::Raster& raster = scene.renderer().raster;
        // The geometry is built by hand so that `options.winding` can be set. It is then drawn
        // with the same attach, begin, add and paint order as the stroke outline test, and
        // discarded each round.
        Bytes bytes = twoSquares.write(3);
        render::ObjectGeometry geometry{};
        render::ShapeBuildOptions options{};
        options.matrix = scene.renderer().stageMatrix;
        options.colourTransform = kIdentityColourTransform;
        options.winding = winding;
        ASSERT_TRUE(render::buildShapeGeometry(raster, geometry, {bytes.data(), static_cast<int32_t>(bytes.size()), 32, false}, options));
        Rectangle clip = {0, 40, 0, 40};
        ASSERT_TRUE(render::rasterAttach(raster, &scene.renderer().buffer, &clip, 0));
        ASSERT_TRUE(render::rasterBeginFrame(raster));
        render::rasterAddObject(raster, geometry.edges, geometry.paints, nullptr);
        render::rasterPaintFrame(raster);
        EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000u);
        // Pixel (15, 15) lies where the two squares overlap, pixels 10..19. Under winding both
        // contours add up and the pixel stays filled; under toggle the second crossing empties it.
        EXPECT_EQ(scene.pixel(15, 15), winding ? 0xFFFF0000u : 0xFFFFFFFFu) << "winding " << winding;
        render::geometryDiscard(raster, geometry);
    }
}

// Each hairline starts at (100, 100) twips, which is pixel 5, and ends at slopes ranging from
// almost flat to almost upright. Along the major axis, from pixel 7 to two pixels short of the
// end, every column (or row) must hold exactly one non-white pixel.
TEST(Raster, HairlineIsOnePixelWideAtAnySlope) {
    struct Line {
        int32_t x1, y1;
    } lines[] = {{700, 20}, {700, 230}, {700, 500}, {690, 700}, {450, 700}, {150, 700}, {100, 710}, {15, 700}};
    for (const Line& line : lines) {
        RenderScene scene(40, 40, 32, 0);
        ShapeBuilder stroke;
        stroke.lineStyle(0, 0xFF000000).moveTo(100, 100).style(0, 0, 1).lineTo(line.x1, line.y1);
        scene.place(scene.shape(stroke, {0, 720, 0, 720}), 1);
        scene.draw();
        bool xMajor = std::abs(line.x1 - 100) >= std::abs(line.y1 - 100);
        int from = 7, to = (xMajor ? line.x1 : line.y1) / 20 - 2;
        for (int major = from; major < to; major++) {
            int count = 0;
            for (int minor = 0; minor < 40; minor++) {
                uint32_t p = xMajor ? scene.pixel(major, minor) : scene.pixel(minor, major);
                if (p != 0xFFFFFFFFu) count++;
            }
            EXPECT_EQ(count, 1) << "line to " << line.x1 << "," << line.y1 << " at " << major;
        }
    }
}

TEST(Raster, ThickLineEndsAreRoundAndWidthZeroIsOnePixelAtHighQuality) {
    RenderScene scene(60, 30, 32, 2);
    ShapeBuilder thick;
    // The line is 200 twips (10 pixels) wide and runs from x 10 to x 40 pixels on row 15, so a
    // round cap reaches 5 pixels past each end. The hairline sits on row 25, and the count at x 30
    // over rows 20..29 must find exactly one row.
    thick.lineStyle(200, 0xFF000000).moveTo(200, 300).style(0, 0, 1).lineTo(800, 300);
    scene.place(scene.shape(thick, {100, 900, 200, 400}), 1);
    ShapeBuilder hair;
    hair.lineStyle(0, 0xFF000000).moveTo(100, 500).style(0, 0, 1).lineTo(1000, 500);
    scene.place(scene.shape(hair, {100, 1000, 500, 520}), 2);
    scene.draw();
    EXPECT_EQ(scene.pixel(25, 15) & 0xFFFFFF, 0u);        // inside the thick line
    EXPECT_NE(scene.pixel(7, 15), 0xFFFFFFFFu);          // round cap beyond the start point
    EXPECT_EQ(scene.pixel(5, 10), 0xFFFFFFFFu);          // but not the square corner
    EXPECT_NE(scene.pixel(43, 15), 0xFFFFFFFFu);         // round cap beyond the end point
    EXPECT_EQ(scene.pixel(45, 10), 0xFFFFFFFFu);
    int rows = 0;
    for (int y = 20; y < 30; y++) rows += scene.pixel(30, y) != 0xFFFFFFFFu;
    EXPECT_EQ(rows, 1);
}

// Translucent white over a white background stays white, 0x7FFF in the 5-5-5 format. Blending must
// never carry into bit 15.
TEST(Raster, TranslucentWhiteIn555NeverSetsTheTopBit) {
    RenderScene scene(32, 8, 16, 2);
    auto* shape = scene.shape(filledRectangle(0x80FFFFFF, 0, 0, quarters(70), 160), {0, quarters(70), 0, 160});
    scene.place(shape, 1);
    scene.draw();
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 32; x++) {
            ASSERT_EQ(scene.pixel(x, y) & 0x8000u, 0u);
            ASSERT_EQ(scene.pixel(x, y), 0x7FFFu) << x << "," << y;
        }
    }
}

TEST(Raster, PixelFormatsPackTheSameColour) {
    struct Case {
        int bits;
        uint32_t expected;
    } cases[] = {{32, 0xFFFF8000u}, {24, 0xFF8000u}, {16, (31u << 10) | (16u << 5)}, {12, 0xF80u}, {8, 0xE0u | 0x10u}};
    for (const Case& c : cases) {
        RenderScene scene(8, 8, c.bits, 0);
        scene.place(scene.shape(filledRectangle(0xFF0080FF, 0, 0, 160, 160), {0, 160, 0, 160}), 1);
        scene.draw();
        EXPECT_EQ(scene.pixel(3, 3), c.expected) << c.bits << " bits";
    }
}

TEST(Raster, OpaqueSpansFillExactlyTheirPixelsAtEveryStartAndLength) {
    // Whole-pixel spans of one opaque colour are stored with a wide fill
    // (16-bit pixels two to a word once aligned): every start and length
    // must cover its pixels and nothing beside them.
    for (int bits : {8, 16, 24, 32}) {
        for (int quality : {0, 2}) {
            for (int start = 0; start < 4; start++) {
                for (int length = 1; length <= 9; length++) {
                    RenderScene scene(16, 4, bits, quality);
                    // Spans start on pixels 0..3 and are 1..9 pixels long, so they end by pixel 12
                    // at most. Pixel 15 is therefore always background and serves as the outside
                    // reference.
                    int32_t left = start * 20, right = (start + length) * 20;
                    scene.place(scene.shape(filledRectangle(kBlue, left, 0, right, 80), {left, right, 0, 80}), 1);
                    scene.draw();
                    uint32_t inside = scene.pixel(start, 1), outside = scene.pixel(15, 1);
                    ASSERT_NE(inside, outside) << bits << " bits";
                    for (int x = 0; x < 16; x++) {
                        bool covered = x >= start && x < start + length;
                        ASSERT_EQ(scene.pixel(x, 1), covered ? inside : outside)
                            << bits << " bits, quality " << quality << ", start " << start << ", length " << length << ", x " << x;
                    }
                }
            }
        }
    }
}

TEST(Raster, SolidRowsResolveAsTheGeneralMergeDoes) {
    // Pixel rows whose spans each hold one opaque solid paint take a lighter
    // merge, and their sub-scanlines replay the crossings of the one walked
    // in full. A fully transparent rectangle over the whole stage sends
    // every row through the general merge and every sub-scanline through a
    // full walk instead, and changes no colour, so both pictures must be
    // equal: runs inside one pixel, runs starting and ending inside pixels
    // or on their borders, neighbours sharing a pixel, and slanted and
    // curved edges that cross each sub-scanline elsewhere and overtake
    // each other.
    struct Case {
        const char* name;
        std::vector<ShapeBuilder> shapes;
    };
    ShapeBuilder triangle, lens;
    triangle.solidFill(kRed).style(1, 0, 0).moveTo(quarters(4), quarters(2));
    triangle.lineTo(quarters(80), quarters(11)).lineTo(quarters(21), quarters(45)).lineTo(quarters(4), quarters(2));
    lens.solidFill(kBlue).style(1, 0, 0).moveTo(quarters(6), quarters(24));
    lens.curveTo(quarters(50), quarters(-10), quarters(90), quarters(23)).curveTo(quarters(47), quarters(47), quarters(6), quarters(24));
    const Case cases[] = {
        {"inside one pixel", {filledRectangle(kRed, quarters(41), quarters(9), quarters(42), quarters(30))}},
        {"starts and ends inside pixels", {filledRectangle(kRed, quarters(13), quarters(3), quarters(58), quarters(33))}},
        {"on pixel borders", {filledRectangle(kBlue, quarters(16), quarters(4), quarters(40), quarters(36))}},
        {"neighbours sharing a pixel",
         {filledRectangle(kRed, quarters(10), quarters(5), quarters(27), quarters(31)), filledRectangle(kBlue, quarters(27), quarters(2), quarters(45), quarters(29))}},
        {"slanted and curved edges", {triangle, lens}},
    };
    for (const Case& c : cases) {
        for (int quality : {1, 2}) {
            RenderScene solid(24, 12, 32, quality), layered(24, 12, 32, quality);
            uint16_t depth = 1;
            for (const ShapeBuilder& shape : c.shapes) {
                solid.place(solid.shape(shape, {-100, 600, -100, 300}), depth);
                layered.place(layered.shape(shape, {-100, 600, -100, 300}), depth);
                depth++;
            }
            // The fully transparent stage-sized rectangle is placed above all the shapes in
            // `layered` only. It is what sends that copy through the general merge.
            layered.place(layered.shape(filledRectangle(0x00000000, 0, 0, 24 * 20, 12 * 20), {0, 24 * 20, 0, 12 * 20}), depth);
            solid.draw();
            layered.draw();
            for (int y = 0; y < 12; y++) {
                for (int x = 0; x < 24; x++) {
                    ASSERT_EQ(solid.pixel(x, y), layered.pixel(x, y)) << c.name << ", quality " << quality << ", pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(Raster, LinearGradientRampAndRadialCentre) {
    RenderScene scene(64, 64, 32, 0);
    // The gradient square (-16384..16384) scaled to 64 pixels: 1280 twips.
    Matrix toStage = {1280 * 65536 / 32768, 0, 0, 1280 * 65536 / 32768, 640, 640};
    ShapeBuilder linear;
    linear.linearGradient(toStage, {{0, 0xFF000000}, {255, 0xFFFFFFFF}}).style(1, 0, 0).rectangle(0, 0, 1280, 640);
    ShapeBuilder radial;
    radial.radialGradient(toStage, {{0, 0xFF0000FF}, {255, 0xFF00FF00}}).style(1, 0, 0).rectangle(0, 640, 1280, 1280);
    scene.place(scene.shape(linear, {0, 1280, 0, 640}), 1);
    scene.place(scene.shape(radial, {0, 1280, 640, 1280}), 2);
    scene.draw();
    // The linear ramp goes from black to white left to right, so red is near 0 at pixel 0, near
    // 128 at pixel 32 and near 255 at pixel 63.
    EXPECT_LT(RenderScene::red(scene.pixel(0, 10)), 8u);
    EXPECT_NEAR(static_cast<int>(RenderScene::red(scene.pixel(32, 10))), 128, 6);
    EXPECT_GT(RenderScene::red(scene.pixel(63, 10)), 247u);
    uint32_t centre = scene.pixel(32, 32);
    // At the radial centre the first point's colour, red, shows. Pixel (32, 63) is 31 pixels out,
    // close to the edge, where green dominates.
    EXPECT_GT(RenderScene::red(centre), 240u); // ratio 0 colour at the centre
    uint32_t corner = scene.pixel(32, 63);
    EXPECT_GT(RenderScene::green(corner), 200u);
}

// The ramp holds 257 entries of four bytes each, stored blue, green, red, alpha. For black to
// white, entry 128 is 128 and entry 256 is 255. The paint is made outside any geometry, so the
// test releases it and returns it to the pool itself.
TEST(Raster, GradientRampIsBuiltFromItsPoints) {
    RenderScene scene(8, 8, 32, 0);
    render::Raster& raster = scene.renderer().raster;
    render::Paint* paint = render::paintCreate(raster);
    ASSERT_NE(paint, nullptr);
    paint->kind = render::kPaintGradient;
    paint->pointCount = 2;
    paint->ratios[0] = 0;
    paint->ratios[1] = 255;
    paint->colours[0] = 0xFF000000;
    paint->colours[1] = 0xFFFFFFFF;
    render::paintBuild(raster, *paint);
    ASSERT_NE(paint->ramp, nullptr);
    EXPECT_EQ(paint->ramp[128 * 4], 128);
    EXPECT_EQ(paint->ramp[128 * 4 + 2], 128);
    EXPECT_EQ(paint->ramp[256 * 4], 255);
    EXPECT_EQ(paint->ramp[256 * 4 + 3], 255);
    render::paintRelease(raster, *paint);
    render::renderPoolGive(raster.paintPool, paint);
}

// Every ramp entry interpolates its two points with a truncating division
// and premultiplies; the lane copy the gradient loops read holds the same.
TEST(Raster, GradientRampEntriesInterpolateTheirPointsInBothForms) {
    struct Points {
        int32_t count;
        uint8_t ratios[3];
        uint32_t colours[3];
    };
    const Points cases[] = {
        {2, {0, 255, 0}, {0xFF000000, 0xFFFFFFFF, 0}},
        {3, {0, 7, 200}, {0x80FF4010, 0xFF00FF00, 0x10203040}},
        {3, {30, 31, 254}, {0xFF0000FF, 0x7F7F7F7F, 0xC0FFFFFF}},
        {2, {1, 254, 0}, {0x01FFFFFF, 0xFEFFFFFF, 0}},
    };
    RenderScene scene(8, 8, 32, 0);
    render::Raster& raster = scene.renderer().raster;
    for (const Points& points : cases) {
        render::Paint* paint = render::paintCreate(raster);
        ASSERT_NE(paint, nullptr);
        paint->kind = render::kPaintGradient;
        paint->pointCount = points.count;
        for (int32_t k = 0; k < points.count; k++) {
            paint->ratios[k] = points.ratios[k];
            paint->colours[k] = points.colours[k];
        }
        render::paintBuild(raster, *paint);
        ASSERT_NE(paint->ramp, nullptr);
        for (int32_t i = 0; i <= 256; i++) {
            int32_t next = 0;
            while (next < points.count && points.ratios[next] < i) next++;
            int32_t low = next == 0 ? 0 : next >= points.count ? points.count - 1 : next - 1;
            int32_t high = next >= points.count ? points.count - 1 : next;
            uint32_t channel[4];
            for (int c = 0; c < 4; c++) {
                int32_t a = (points.colours[low] >> (8 * c)) & 0xFF, b = (points.colours[high] >> (8 * c)) & 0xFF;
                int32_t r0 = points.ratios[low], r1 = points.ratios[high];
                channel[c] = static_cast<uint32_t>(low != high && r1 > r0 ? (b * (i - r0) + a * (r1 - i)) / (r1 - r0) : a);
            }
            uint32_t alpha = channel[3];
            // Premultiplying scales a channel by (alpha + 1) >> 8 unless alpha is 0 or 255. For
            // example, 255 at alpha 128 becomes 255 · 129 >> 8 = 128.
            for (int c = 0; c < 3; c++) channel[c] = alpha == 0 ? 0 : alpha < 255 ? channel[c] * (alpha + 1) >> 8 : channel[c];
            const uint8_t* entry = paint->ramp + 4 * i;
            ASSERT_EQ(entry[0], channel[2]) << "blue at " << i;
            ASSERT_EQ(entry[1], channel[1]) << "green at " << i;
            ASSERT_EQ(entry[2], channel[0]) << "red at " << i;
            ASSERT_EQ(entry[3], alpha) << "alpha at " << i;
            render::LanePixel lane = paint->laneRamp[i];
            // The lane copy packs two channels to a 32-bit word, each in 16 bits: blue | green <<
            // 16 and red | alpha << 16.
            ASSERT_EQ(lane.blueGreen, entry[0] | static_cast<uint32_t>(entry[1]) << 16) << i;
            ASSERT_EQ(lane.redAlpha, entry[2] | static_cast<uint32_t>(entry[3]) << 16) << i;
        }
        render::paintRelease(raster, *paint);
        render::renderPoolGive(raster.paintPool, paint);
    }
}

// A radial gradient pixel shows the ramp entry of the largest index i in
// 0..256 with min(i^2, 65535) not above the squared distance of the pixel's
// gradient point (in whole gradient units), and the span and the
// single-pixel paths agree. The matrices reach the centre, fractional
// steps, a rotation, the last indices below the saturation and the
// saturated outside.
TEST(Raster, RadialGradientIndexIsTheLargestWhoseSquareFits) {
    struct Case {
        int32_t a, b, c, d, tx, ty;
    };
    const Case cases[] = {
        {1 << 22, 0, 0, 1 << 22, -(32 << 14), -(4 << 14)},
        {(1 << 22) + 12345, 0, 0, (1 << 22) - 54321, -(20 << 14), 3 << 14},
        {5 << 22, 0, 0, 5 << 22, -(160 << 14), -(20 << 14)},
        {9 << 22, 0, 0, 9 << 22, -(100 << 14), 200 << 14},
        {3 << 22, 2 << 22, -(2 << 22), 3 << 22, -(90 << 14), -(70 << 14)},
        {-(7 << 21), 5 << 21, 0, 1 << 20, 255 << 14, 0},
        {1 << 21, 0, 0, 1 << 20, 240 << 14, 22 << 14},
    };
    const int32_t width = 64, height = 8;
    RenderScene scene(width, height, 32, 0);
    scene.draw();
    render::Raster& raster = scene.renderer().raster;
    // Gradient coordinates carry 30 fraction bits, so shifting by 30 gives whole units, and
    // anything beyond ±65536 saturates to 256. The loop stops before the first index whose square
    // exceeds the distance. A distance of 100 gives index 10 because 11² = 121 is too large, and
    // since 256² is capped at 65535, a distance of 65535 reaches 256.
    auto expectedIndex = [](int64_t gx, int64_t gy) {
        int64_t sx = gx >> 30, sy = gy >> 30;
        if (sx > 65536 || sx < -65536 || sy > 65536 || sy < -65536) return 256;
        int64_t distance = sx * sx + sy * sy;
        int32_t index = 0;
        while (index < 256 && std::min<int64_t>(int64_t{index + 1} * (index + 1), 65535) <= distance) index++;
        return index;
    };
    for (const Case& c : cases) {
        render::Paint* paint = render::paintCreate(raster);
        ASSERT_NE(paint, nullptr);
        paint->kind = render::kPaintGradient;
        paint->fillType = 0x12;
        paint->pointCount = 3;
        paint->ratios[0] = 0;
        paint->ratios[1] = 128;
        paint->ratios[2] = 255;
        paint->colours[0] = 0xFF000000;
        paint->colours[1] = 0xFF00FFFF;
        paint->colours[2] = 0xFFFF00FF;
        // The expected gradient point is computed in 64 bits from pixel coordinates shifted left
        // by 8 and translations shifted left by 16, matching `expectedIndex`'s 30-bit fraction.
        paint->inverse = {c.a, c.b, c.c, c.d, c.tx, c.ty};
        render::paintBuild(raster, *paint);
        ASSERT_NE(paint->ramp, nullptr);
        for (int32_t y = 0; y < height; y++) {
            // `run` paints a whole row into the buffer through the span path, while `sample`
            // evaluates one pixel on its own. Both must pick the same ramp entry.
            render::rasterSetRow(raster, y);
            paint->run(raster, *paint, 0, width);
            for (int32_t x = 0; x < width; x++) {
                int64_t px = int64_t{x} << 8, py = int64_t{y} << 8;
                int64_t gx = c.a * px + c.c * py + (int64_t{c.tx} << 16), gy = c.b * px + c.d * py + (int64_t{c.ty} << 16);
                int32_t index = expectedIndex(gx, gy);
                const uint8_t* entry = paint->ramp + 4 * index;
                uint32_t expected = entry[0] | uint32_t{entry[1]} << 8 | uint32_t{entry[2]} << 16 | uint32_t{entry[3]} << 24;
                ASSERT_EQ(scene.pixel(x, y), expected) << "span, case " << (&c - cases) << " at " << x << "," << y;
                render::LanePixel sample = paint->sample(raster, *paint, x);
                ASSERT_EQ(sample.blueGreen, paint->laneRamp[index].blueGreen) << "pixel, case " << (&c - cases) << " at " << x << "," << y;
                ASSERT_EQ(sample.redAlpha, paint->laneRamp[index].redAlpha) << "pixel, case " << (&c - cases) << " at " << x << "," << y;
            }
        }
        render::paintRelease(raster, *paint);
        render::renderPoolGive(raster.paintPool, paint);
    }
}

TEST(Raster, ColourTransformClampsEachChannel) {
    ColourTransform t = kIdentityColourTransform;
    t.flags = 3;
    t.redMultiply = 512;
    t.redAdd = -255;
    // A multiply of 512 doubles the channel, so 200 · 2 − 255 = 145. 100 · 2 − 255 = −55 clamps to
    // 0, and 10 + 300 = 310 clamps to 255.
    EXPECT_EQ(render::applyColourTransform(t, makeColour(200, 10, 20, 255)) & 0xFF, 145u);
    EXPECT_EQ(render::applyColourTransform(t, makeColour(100, 10, 20, 255)) & 0xFF, 0u);
    ColourTransform add = kIdentityColourTransform;
    add.flags = 2;
    add.greenAdd = 300;
    EXPECT_EQ((render::applyColourTransform(add, makeColour(0, 10, 0, 255)) >> 8) & 0xFF, 255u);
}

// No bitmap with id 77 exists in the scene, so the fill is drawn as opaque red.
TEST(Raster, MissingBitmapFillIsOpaqueRed) {
    RenderScene scene(16, 16, 32, 1);
    ShapeBuilder shape;
    shape.bitmapFill(77, kIdentityMatrix).style(1, 0, 0).rectangle(0, 0, 320, 320);
    scene.place(scene.shape(shape, {0, 320, 0, 320}), 1);
    scene.draw();
    EXPECT_EQ(scene.pixel(8, 8), 0xFFFF0000u);
}

TEST(Raster, TranslucentShape3ColoursArePremultiplied) {
    RenderScene scene(8, 8, 32, 0);
    ShapeBuilder shape;
    shape.solidFill(makeColour(200, 100, 50, 128)).style(1, 0, 0).rectangle(0, 0, 160, 160);
    Bytes bytes = shape.write(3);
    render::ObjectGeometry geometry{};
    render::ShapeBuildOptions options{};
    options.matrix = scene.renderer().stageMatrix;
    options.colourTransform = kIdentityColourTransform;
    ASSERT_TRUE(render::buildShapeGeometry(scene.renderer().raster, geometry, {bytes.data(), static_cast<int32_t>(bytes.size()), 32, false}, options));
    ASSERT_NE(geometry.paints, nullptr);
    EXPECT_TRUE(geometry.paints->transparent);
    // The written-3 colour keeps alpha 128, so the paint is marked transparent and red is
    // premultiplied to 200 · 129 / 256 = 100. Written with 1, the same shape gives an opaque paint
    // with red left at 200 and alpha 255.
    EXPECT_EQ(geometry.paints->colour.redAlpha & 0xFF, 200u * 129 / 256);
    EXPECT_EQ(geometry.paints->colour.redAlpha >> 16, 128u);
    render::geometryDiscard(scene.renderer().raster, geometry);
    Bytes opaque = shape.write(1);
    ASSERT_TRUE(render::buildShapeGeometry(scene.renderer().raster, geometry, {opaque.data(), static_cast<int32_t>(opaque.size()), 2, false}, options));
    EXPECT_FALSE(geometry.paints->transparent);
    EXPECT_EQ(geometry.paints->colour.redAlpha, 200u | 255u << 16);
    render::geometryDiscard(scene.renderer().raster, geometry);
}

// The rectangle uses the last of `count` fills, so its colour is (count − 1) & 255: 253 for 254
// styles and 43 for 300. Only the two vertical sides become edge records.
TEST(Raster, ManyStylesUseAHeapTable) {
    for (int count : {254, 300}) {
        ShapeBuilder shape;
        for (int i = 0; i < count; i++) shape.solidFill(makeColour(i & 255, 0, 0, 255));
        shape.style(count, 0, 0).rectangle(0, 0, 200, 200);
        long before = liveAllocationCount();
        {
        RenderScene scene(16, 16, 32, 0);
        Bytes bytes = shape.write(3);
        render::ObjectGeometry geometry{};
        render::ShapeBuildOptions options{};
        options.matrix = scene.renderer().stageMatrix;
        options.colourTransform = kIdentityColourTransform;
        ASSERT_TRUE(render::buildShapeGeometry(scene.renderer().raster, geometry, {bytes.data(), static_cast<int32_t>(bytes.size()), 32, false}, options));
        int paints = 0;
        for (render::Paint* p = geometry.paints; p != nullptr; p = p->next) paints++;
        EXPECT_EQ(paints, count);
        int edges = 0;
        for (render::EdgeRecord* e = geometry.edges; e != nullptr; e = e->next) edges++;
        EXPECT_EQ(edges, 2);
        EXPECT_EQ(geometry.edges->first->colour.redAlpha & 0xFF, static_cast<uint32_t>((count - 1) & 255));
        render::geometryDiscard(scene.renderer().raster, geometry);
        }
        // The scene and geometry are destroyed inside the block. The live allocation count
        // afterwards must match the count from before, so everything the build allocated has been
        // freed.
        EXPECT_EQ(liveAllocationCount(), before) << "the style table and pools are freed";
    }
}

} // namespace
} // namespace vok::test
