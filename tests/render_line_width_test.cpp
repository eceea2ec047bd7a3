// Lines are as wide as drawn: rectangle outlines traced clockwise and
// anticlockwise at several widths and every quality. The width of each side
// is measured as the coverage summed across it (a pixel fully covered by
// the black line counts 1), and must be the author's width within one
// raster unit; both directions must give the same pixels.
#include <gtest/gtest.h>

#include <vector>

#include "render_scene.h"

namespace vok::test {
namespace {

constexpr int kSize = 64;
constexpr int32_t kLeft = 12 * 20, kTop = 12 * 20, kRight = 52 * 20, kBottom = 52 * 20;

ShapeBuilder outline(uint16_t widthTwips, bool clockwise) {
    ShapeBuilder shape;
    shape.lineStyle(widthTwips, 0xFF000000).moveTo(kLeft, kTop).style(0, 0, 1);
    if (clockwise) shape.lineTo(kRight, kTop).lineTo(kRight, kBottom).lineTo(kLeft, kBottom).lineTo(kLeft, kTop);
    else shape.lineTo(kLeft, kBottom).lineTo(kRight, kBottom).lineTo(kRight, kTop).lineTo(kLeft, kTop);
    return shape;
}

// Coverage of the black line over the white background, in pixels.
double coverage(uint32_t pixel) { return (255.0 - RenderScene::green(pixel)) / 255.0; }

struct Sides {
    double left, right, top, bottom;
};

Sides measure(const RenderScene& scene) {
    Sides sides{};
    int middle = kSize / 2;
    for (int i = 0; i < middle; i++) {
        sides.left += coverage(scene.pixel(i, middle));
        sides.right += coverage(scene.pixel(kSize - 1 - i, middle));
        sides.top += coverage(scene.pixel(middle, i));
        sides.bottom += coverage(scene.pixel(middle, kSize - 1 - i));
    }
    return sides;
}

struct LineCase {
    double widthPixels;
    int quality;
};

class LineWidths : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineWidths, EverySideIsAsWideAsDrawnInBothDirections) {
    const LineCase& c = GetParam();
    auto twips = static_cast<uint16_t>(c.widthPixels * 20);
    double unit = 1.0 / (1 << c.quality); // one raster unit in pixels
    std::vector<uint8_t> drawn[2];
    for (bool clockwise : {true, false}) {
        RenderScene scene(kSize, kSize, 32, c.quality);
        scene.place(scene.shape(outline(twips, clockwise), {kLeft - twips, kRight + twips, kTop - twips, kBottom + twips}), 1);
        scene.draw();
        Sides sides = measure(scene);
        SCOPED_TRACE(clockwise ? "clockwise" : "anticlockwise");
        EXPECT_NEAR(sides.left, c.widthPixels, unit + 1e-9);
        EXPECT_NEAR(sides.right, c.widthPixels, unit + 1e-9);
        EXPECT_NEAR(sides.top, c.widthPixels, unit + 1e-9);
        EXPECT_NEAR(sides.bottom, c.widthPixels, unit + 1e-9);
        drawn[clockwise ? 0 : 1] = scene.pixels();
    }
    EXPECT_TRUE(drawn[0] == drawn[1]) << "the two directions drew different pixels";
}

INSTANTIATE_TEST_SUITE_P(Strokes, LineWidths,
                         ::testing::Values(LineCase{1.5, 0}, LineCase{1.5, 1}, LineCase{1.5, 2}, LineCase{2, 0}, LineCase{2, 1},
                                           LineCase{2, 2}, LineCase{3, 0}, LineCase{3, 1}, LineCase{3, 2}, LineCase{5, 0},
                                           LineCase{5, 1}, LineCase{5, 2}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return "Width" + std::to_string(static_cast<int>(info.param.widthPixels * 10)) + "Quality" +
                                    std::to_string(info.param.quality);
                         });

} // namespace
} // namespace vok::test
