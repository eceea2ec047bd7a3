// Device text: FreeType with the installed system faces (the fonts are
// installed wherever the library builds), the screen font size, and the
// caption band drawn into the device layer with the box double.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "movie/caption.h"
#include "platform/device_text.h"
#include "platform/platform.h"
#include "render_scene.h"
#include "util/memory.h"

namespace vok::test {
namespace {

struct FontCase {
    int32_t width, height, expected;
};

class ScreenFontSize : public ::testing::TestWithParam<FontCase> {};

// 176 x 208 starts at 12 and the sample fits; a screen without size gives
// 12; a wide screen scales up; a narrow one that even the smallest device
// font overflows ends at 1.
TEST_P(ScreenFontSize, FitsTheSampleToTheWidth) {
    const FontCase& c = GetParam();
    EXPECT_EQ(platform::screenFontSize(c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFontSize,
                         ::testing::Values(FontCase{176, 208, 12}, FontCase{0, 208, 12}, FontCase{240, 320, 16},
                                           FontCase{100, 208, 1}));

struct Canvas {
    std::vector<uint32_t> pixels;
    platform::DeviceTextTarget target;
    Canvas(int width, int height) : pixels(static_cast<size_t>(width) * height, 0) {
        target = {pixels.data(), width, height, width};
    }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * target.width + x]; }
};

// Coverage becomes alpha: black text ends black and opaque where a glyph
// covers a pixel fully, and its edges are partly transparent, not hard.
TEST(DeviceText, CoverageBecomesAlpha) {
    platform::DeviceFont* font = platform::deviceFontCreate(40);
    ASSERT_NE(font, nullptr);
    Canvas canvas(80, 50);
    platform::deviceTextDraw(font, u"HO", 2, 0x000000, platform::kAlignLeft, 0, 0, 80, 50, canvas.target);
    int opaque = 0, partial = 0;
    for (uint32_t p : canvas.pixels) {
        uint32_t alpha = p >> 24;
        if (alpha == 255) {
            opaque++;
            EXPECT_EQ(p & 0xFFFFFF, 0u);
        } else if (alpha > 0) {
            partial++;
        }
    }
    EXPECT_GT(opaque, 40);
    EXPECT_GT(partial, 10);
    platform::deviceFontDelete(font);
}

// Characters the Latin face lacks come from the CJK face: the middle
// stroke of U+4E2D is ink (the Latin face's missing-glyph box is hollow).
TEST(DeviceText, CjkFallsBackToTheCjkFace) {
    platform::DeviceFont* font = platform::deviceFontCreate(40);
    ASSERT_NE(font, nullptr);
    int32_t advance = platform::deviceTextWidth(font, u"\u4E2D", 1);
    Canvas canvas(80, 50);
    platform::deviceTextDraw(font, u"\u4E2D", 1, 0xFFFFFF, platform::kAlignLeft, 0, 0, 80, 50, canvas.target);
    uint32_t strongest = 0;
    for (int x = advance / 2 - 2; x <= advance / 2 + 2; x++) strongest = std::max(strongest, canvas.at(x, 32) >> 24);
    EXPECT_GT(strongest, 200u);
    platform::deviceFontDelete(font);
}

// Alignment places the run inside the rectangle: right-aligned text ends at
// the right edge, centred text is centred (box double, advance 7).
TEST(DeviceText, AlignmentInTheRectangle) {
    platform::useBoxDeviceText(true);
    platform::DeviceFont* font = platform::deviceFontCreate(14);
    ASSERT_NE(font, nullptr);
    struct Case {
        int32_t alignment, firstInk, lastInk;
    } cases[] = {{platform::kAlignLeft, 11, 22}, {platform::kAlignRight, 47, 58}, {platform::kAlignCentre, 29, 40}};
    for (const Case& c : cases) {
        Canvas canvas(70, 20);
        platform::deviceTextDraw(font, u"ab", 2, 0x0000FF, c.alignment, 10, 0, 60, 20, canvas.target);
        int first = -1, last = -1;
        for (int x = 0; x < 70; x++) {
            if (canvas.at(x, 8) != 0) {
                if (first < 0) first = x;
                last = x;
            }
        }
        EXPECT_EQ(first, c.firstInk) << "alignment " << c.alignment;
        EXPECT_EQ(last, c.lastInk) << "alignment " << c.alignment;
        EXPECT_EQ(canvas.at(first, 8), 0xFFFF0000u);
    }
    platform::deviceFontDelete(font);
    platform::useBoxDeviceText(false);
}

// A caption entry from 1.0 s to 3.0 s with the text a, b, ~, c, d shows as
// "abcd" and, at 2.0 s, has "ab" in the highlight colour and "cd" in the
// entry's colour; the next entry waits on the lower line, two spaces in.
TEST(CaptionBand, DrawsTheHighlightedPrefix) {
    platform::useBoxDeviceText(true);
    platform::useFakeClock(10000);
    {
        RenderScene scene(176, 208, 32, 2);
        MovieBuilder movie;
        movie.captions({{10, 30, 0xFF0000, u"ab~cd"}, {30, 50, 0x00FF00, u"xy"}});
        Bytes body = tagBody(movie.finish(), 202);
        auto* caption = allocZeroed<movie::Caption>(kAllocCaption);
        ASSERT_NE(caption, nullptr);
        ASSERT_TRUE(movie::readCaptionTrack(*caption, body.data(), static_cast<int32_t>(body.size())));
        scene.player().level0.caption = caption;
        movie::captionClockNotify(*caption, 2, platform::tickCount());
        platform::advanceFakeClock(2000);
        scene.redrawAll();
        // Font 12 (made 14 tall, boxes 7 wide); the upper line starts at
        // x = 5, y = 153; boxes are inset 1 pixel and 2 rows.
        constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;
        EXPECT_EQ(scene.pixel(8, 160), kRed);   // a
        EXPECT_EQ(scene.pixel(15, 160), kRed);  // b
        EXPECT_EQ(scene.pixel(22, 160), kBlue); // c
        EXPECT_EQ(scene.pixel(29, 160), kBlue); // d
        EXPECT_EQ(scene.pixel(36, 160), kWhite);
        // Lower line: top 166 + 4, left 5 + 2 x 7.
        EXPECT_EQ(scene.pixel(22, 176), kGreen); // x
        EXPECT_EQ(scene.pixel(29, 176), kGreen); // y
        EXPECT_EQ(scene.pixel(15, 176), kWhite);
        scene.player().level0.caption = nullptr;
        movie::destroyCaption(caption);
    }
    platform::useRealClock();
    platform::useBoxDeviceText(false);
}

} // namespace
} // namespace vok::test
