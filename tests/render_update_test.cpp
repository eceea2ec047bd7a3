// Dirty rectangles and incremental drawing: what an update redraws, and
// that drawing only the dirty area leaves the same pixels as a full redraw.
#include <gtest/gtest.h>

#include "allocation_sweep.h"
#include "util/fixed_math.h"
#include "render/shape.h"
#include "render_scene.h"
#include "util/memory.h"

namespace vok::test {
namespace {

using render::DirtyState;
using vok::Fixed;

// Corners come as left, top, right, bottom, while the bounds callers hand to scene.shape run xMin,
// xMax, yMin, yMax, so filledRectangle(c, 400, 400, 800, 800) pairs with {400, 800, 400, 800}.
ShapeBuilder filledRectangle(ColourWord colour, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ShapeBuilder shape;
    shape.solidFill(colour).style(1, 0, 0).rectangle(left, top, right, bottom);
    return shape;
}

TEST(DirtyRectangles, MovingObjectRedrawsTheUnionOfOldAndNewBounds) {
    RenderScene scene(240, 240, 32, 0);
    auto* object = scene.place(scene.shape(filledRectangle(0xFF0000FF, 0, 0, 200, 200), {0, 200, 0, 200}), 1,
                               {0x10000, 0, 0, 0x10000, 2000, 2000});
    scene.draw();
    int left, top, width, height;
    // This first fetch takes the update left by the initial draw, so the next fetch holds only
    // what the move made dirty.
    render::rendererTakeUpdate(scene.renderer(), &left, &top, &width, &height);
    // A move of 20 units, which the expectations read as one pixel: the 200-unit square spans
    // pixels 100 to 110 at x 2000 and 101 to 111 at x 2020.
    scene.setMatrix(object, {0x10000, 0, 0, 0x10000, 2020, 2000});
    scene.draw();
    render::rendererTakeUpdate(scene.renderer(), &left, &top, &width, &height);
    // The box is the union of the old and new spans, columns 100 to 111 and rows 100 to 110,
    // widened by a pixel or two on each side.
    EXPECT_EQ(left, 98);
    EXPECT_EQ(left + width - 1, 112);
    EXPECT_EQ(top, 98);
    EXPECT_EQ(top + height - 1, 111);
    // Nothing drawn since: the second fetch is empty.
    render::rendererTakeUpdate(scene.renderer(), &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST(DirtyRectangles, NeverMoreThanFourAndMergedWhenThatWastesNothing) {
    // dirtyAdd is called directly on a bare DirtyState, so its union rectangle is reset with
    // rectangleEmpty before the first add, as with each state below.
    DirtyState dirty{};
    dirty.unionRectangle = rectangleEmpty();
    // Five 10-by-10 boxes 100 units apart on the diagonal: no two overlap, so a count that stays
    // at four or below shows that adds past the limit merge, and the fifth add leaves three.
    for (int i = 0; i < 5; i++) {
        render::dirtyAdd(dirty, {i * 100, i * 100 + 10, i * 100, i * 100 + 10});
        EXPECT_LE(dirty.count, 4);
    }
    EXPECT_EQ(dirty.count, 3);
    DirtyState overlapping{};
    overlapping.unionRectangle = rectangleEmpty();
    // The two boxes share rows and overlap by 50 columns. Their union, 150 by 100, covers 15000
    // square units, exactly 10000 plus 10000 minus the 5000 overlap, so merging wastes nothing and
    // one rectangle reaching xMax 150 remains.
    render::dirtyAdd(overlapping, {0, 100, 0, 100});
    render::dirtyAdd(overlapping, {50, 150, 0, 100});
    EXPECT_EQ(overlapping.count, 1);
    EXPECT_EQ(overlapping.rectangles[0].xMax, 150);
    DirtyState apart{};
    apart.unionRectangle = rectangleEmpty();
    render::dirtyAdd(apart, {0, 10, 0, 10});
    render::dirtyAdd(apart, {500, 510, 500, 510});
    // Two far-apart boxes stay separate even after the final merge, because joining them would
    // mostly cover clean area.
    render::dirtyFinalMerge(apart);
    EXPECT_EQ(apart.count, 2);
}

TEST(DirtyRectangles, RemovingAnObjectRedrawsWhereItWas) {
    RenderScene scene(100, 100, 32, 1);
    // The 400-to-800 square spans pixels 20 to 40. Pixel 30,30 lies inside it, so it must return
    // to the background once the object is removed.
    auto* object = scene.place(scene.shape(filledRectangle(0xFF0000FF, 400, 400, 800, 800), {400, 800, 400, 800}), 1);
    scene.draw();
    EXPECT_EQ(scene.pixel(30, 30), 0xFFFF0000u);
    scene.remove(object);
    scene.draw();
    EXPECT_EQ(scene.pixel(30, 30), 0xFFFFFFFFu);
}

TEST(DirtyRectangles, FocusBarsAreDrawnInsideTheRectangleAndRemoved) {
    RenderScene scene(60, 60, 32, 2);
    // In shape units this covers pixels 10 to 50 across and 10 to 40 down, and the bars are drawn
    // inside that edge.
    Rectangle focus = {200, 1000, 200, 800};
    render::rendererSetFocusRectangle(scene.renderer(), &focus);
    scene.draw();
    EXPECT_EQ(scene.pixel(10, 20), 0xFFFFFF00u); // left bar, 3 pixels wide from x 10
    EXPECT_EQ(scene.pixel(12, 20), 0xFFFFFF00u);
    EXPECT_EQ(scene.pixel(13, 20), 0xFFFFFFFFu);
    EXPECT_EQ(scene.pixel(49, 20), 0xFFFFFF00u); // right bar ends at x 50
    EXPECT_EQ(scene.pixel(30, 10), 0xFFFFFF00u); // top bar
    EXPECT_EQ(scene.pixel(30, 39), 0xFFFFFF00u); // bottom bar ends at y 40
    EXPECT_EQ(scene.pixel(11, 11), 0xFFFFFF00u); // corners where two bars overlap
    EXPECT_EQ(scene.pixel(48, 38), 0xFFFFFF00u);
    EXPECT_EQ(scene.pixel(30, 25), 0xFFFFFFFFu);
    // Passing nullptr clears the focus. The next draw must repaint where the bars were, or their
    // pixels would stay.
    render::rendererSetFocusRectangle(scene.renderer(), nullptr);
    scene.draw();
    EXPECT_EQ(scene.pixel(10, 20), 0xFFFFFFFFu);
    EXPECT_EQ(scene.pixel(30, 10), 0xFFFFFFFFu);
}

// A scene with moving, rotating, morphing, colour-transformed and clipped
// objects, and its animation.
struct Animated {
    // Handles from scene.place that animate changes each frame. Each Animated belongs to the scene
    // that built it, so a and b below are never swapped.
    movie::DisplayObject* mover;
    movie::DisplayObject* spinner;
    movie::DisplayObject* morph;
    movie::DisplayObject* fader;
    movie::DisplayObject* clip;
    movie::DisplayObject* clipped;
};

Animated buildAnimatedScene(RenderScene& scene) {
    Animated a{};
    // One gradient matrix serves both the ball and the bar.
    Matrix gradient = {0x1000, 0, 0, 0x1000, 0, 0};
    ShapeBuilder ball;
    // A circle of radius 600 made from four curves, with a 40-unit outline, so its bounds reach
    // 620: half the line width beyond the path.
    ball.radialGradient(gradient, {{0, 0xFFFFFFFF}, {200, 0xFF0080FF}, {255, 0x000080FF}})
        .lineStyle(40, 0xFF000000)
        .moveTo(-600, 0)
        .style(1, 0, 1)
        .curveTo(-600, -600, 0, -600)
        .curveTo(600, -600, 600, 0)
        .curveTo(600, 600, 0, 600)
        .curveTo(-600, 600, -600, 0);
    // The bar's bounds are ±1010 by ±160, 10 units beyond its path on each side.
    ShapeBuilder bar;
    bar.linearGradient(gradient, {{0, 0xFF00FF00}, {255, 0xFF0000FF}})
        .lineStyle(0, 0xFF202020)
        .moveTo(-1000, -150)
        .style(1, 0, 1)
        .lineTo(1000, -150)
        .lineTo(1000, 150)
        .lineTo(-1000, 150)
        .lineTo(-1000, -150);
    // The start and end shapes of the morph. Their bounds add half of each line width, 30 and 80,
    // to the path extents: 0..800 becomes -30..830, and -200..1000 by -300..1100 becomes
    // -280..1080 by -380..1180.
    ShapeBuilder startShape, endShape;
    startShape.solidFill(0xC0FF00FF).lineStyle(60, 0xFF004000).moveTo(0, 0).style(1, 0, 1).lineTo(800, 0).lineTo(800, 800).lineTo(0, 800).lineTo(0, 0);
    endShape.solidFill(0x80FFFF00).lineStyle(160, 0xFF0000FF).moveTo(200, -300).style(1, 0, 1).curveTo(900, 100, 1000, 400).lineTo(600, 1100).lineTo(-200, 900).lineTo(200, -300);
    ShapeBuilder window = filledRectangle(0xFF000000, 0, 0, 1400, 900);
    ShapeBuilder stripes;
    // Two fills, one per stripe, chosen by style 1 and style 2.
    stripes.solidFill(0xFFFF8000).solidFill(0xFF0080FF).style(1, 0, 0).rectangle(0, 0, 3000, 400).style(2, 0, 0).rectangle(0, 400, 3000, 800);
    ShapeBuilder background = filledRectangle(0xFF6080A0, 0, 0, 4000, 4000);

    // The background at depth 1 lies under everything, and depths 2 to 7 follow in placement
    // order.
    scene.place(scene.shape(background, {0, 4000, 0, 4000}), 1, {0x10000, 0, 0, 0x10000, 200, 3000});
    a.mover = scene.place(scene.shape(ball, {-620, 620, -620, 620}), 2);
    a.spinner = scene.place(scene.shape(bar, {-1010, 1010, -160, 160}), 3);
    a.morph = scene.place(scene.morph(startShape, endShape, {-30, 830, -30, 830}, {-280, 1080, -380, 1180}), 4);
    a.fader = scene.place(scene.shape(filledRectangle(0xFF20C020, 0, 0, 1600, 1600), {0, 1600, 0, 1600}), 5);
    a.clip = scene.place(scene.shape(window, {0, 1400, 0, 900}), 6);
    // With clipDepth 8, the window at depth 6 masks the layers above it up to that depth, which
    // takes in the stripes at depth 7.
    a.clip->clipDepth = 8;
    a.clipped = scene.place(scene.shape(stripes, {0, 3000, 0, 800}), 7);
    return a;
}

void animate(RenderScene& scene, const Animated& a, int frame) {
    // Every setting depends only on frame, so both scenes in the comparison reach identical
    // states. The mover drifts 37 units right per frame, and its y wraps every 2000 units.
    scene.setMatrix(a.mover, {0x10000, 0, 0, 0x10000, 800 + frame * 37, 900 + (frame * 53) % 2000});
    Fixed angle = frame * 7 * kFixedOne;
    Fixed c = fixedCosine(angle), s = fixedSine(angle);
    scene.setMatrix(a.spinner, {c, s, -s, c, 2600, 2200});
    scene.setMatrix(a.morph, {0x10000, 0, 0, 0x10000, 1200, 4000});
    // The ratio wraps at 16 bits: frame 50 gives 65550, which the mask turns into 14.
    scene.setRatio(a.morph, static_cast<uint16_t>((frame * 1311) & 0xFFFF));
    ColourTransform fade = kIdentityColourTransform;
    fade.flags = 3;
    // Alpha steps down 5 per frame and wraps: frame 0 gives 256, frame 51 gives 1 and frame 52
    // gives 252.
    fade.alphaMultiply = static_cast<int16_t>(256 - (frame * 5) % 256);
    fade.redAdd = static_cast<int16_t>((frame * 3) % 100);
    // The fader's colour changes only every third frame and its position every fourth, and the
    // stripes move every second frame, so frames differ in which objects are dirty.
    if (frame % 3 == 0) scene.setColourTransform(a.fader, fade);
    if (frame % 4 == 0) scene.setMatrix(a.fader, {0x10000, 0, 0, 0x10000, 3000 + frame * 11, 400});
    scene.setMatrix(a.clip, {0x10000, 0, 0, 0x10000, 600 + (frame * 29) % 1500, 5200});
    if (frame % 2 == 0) scene.setMatrix(a.clipped, {0x10000, 0, 0, 0x10000, 100 + (frame * 17) % 900, 5100 + frame % 300});
}

// The parameters are the quality and the pixel depth, and every pairing of them is run.
class IncrementalDrawing : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(IncrementalDrawing, EqualsAFullRedrawForEveryFrame) {
    auto [quality, bits] = GetParam();
    // Both scenes are built and animated alike. One draws only its dirty areas while the other
    // repaints everything, so any pixel that differs was missed by the dirty tracking.
    RenderScene incremental(240, 360, bits, quality);
    RenderScene full(240, 360, bits, quality);
    Animated a = buildAnimatedScene(incremental);
    Animated b = buildAnimatedScene(full);
    for (int frame = 0; frame < 100; frame++) {
        animate(incremental, a, frame);
        animate(full, b, frame);
        incremental.draw();
        full.redrawAll();
        // On a mismatch the whole frame is scanned to report how many pixels differ and where the
        // first lies in row order, and FAIL ends the test at that frame.
        if (incremental.pixels() != full.pixels()) {
            int diffs = 0, firstX = -1, firstY = -1;
            for (int y = 0; y < 360; y++)
                for (int x = 0; x < 240; x++)
                    if (incremental.pixel(x, y) != full.pixel(x, y)) {
                        if (diffs++ == 0) firstX = x, firstY = y;
                    }
            FAIL() << "frame " << frame << ": " << diffs << " pixels differ, first at " << firstX << "," << firstY;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Render, IncrementalDrawing, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(16, 32)));

TEST(IncrementalDrawing, AllocationFailuresNeverCrashOrLeak) {
    sweepAllocationFailures([&](SweepRound& round) {
        // Each round builds a fresh scene, and failures start only after it is built, so they land
        // in the drawing of the three frames.
        RenderScene scene(120, 120, 16, 2);
        Animated a = buildAnimatedScene(scene);
        startFailing(round);
        for (int frame = 0; frame < 3; frame++) {
            animate(scene, a, frame);
            scene.draw();
        }
        stopFailing(round);
    });
}

} // namespace
} // namespace vok::test
