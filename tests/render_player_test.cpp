// The renderer behind the player calls: a builder movie drawn into the
// host's buffer through VokSetBuffer, frame ticks and VokGetUpdateRect.
#include <gtest/gtest.h>

#include <vector>

#include "movie_builder.h"
#include "vok.h"

namespace vok::test {
namespace {

// In the colour word, red sits in the low byte. The 32-bit pixels read back through `Host::pixel`
// show it as 0xFFFF0000.
constexpr ColourWord kRedWord = 0xFF0000FF;

// The stage is 2000 twips across, so in a 100-pixel buffer one pixel is 20 twips. The 200-twip
// square therefore covers pixels 10..19 in the first frame and moves to pixels 50..59 in the
// second.
Bytes movingSquareMovie() {
    MovieBuilder movie(5, {0, 2000, 0, 2000});
    movie.setBackground(0, 0, 255);
    ShapeBuilder square;
    square.solidFill(kRedWord).style(1, 0, 0).rectangle(0, 0, 200, 200);
    movie.defineShape(1, square, {0, 200, 0, 200});
    movie.placeObject2(PlaceOptions::place(1, 1).at(200, 200));
    movie.showFrame();
    movie.placeObject2(PlaceOptions::moveDepth(1).at(1000, 1000));
    movie.showFrame();
    return movie.finishContainer(false);
}

// `Host` owns the pixel buffer the player draws into. `setBuffer` sizes it as width × height ×
// bytes per pixel and passes a tightly packed stride. `pixel` reads values little-endian, 2 bytes
// at 16 bits and 4 otherwise.
struct Host {
    VokHostContext context{};
    VokPlayer* player = nullptr;
    std::vector<uint8_t> pixels;
    int bits = 32;
    explicit Host(const Bytes& movie, int bitsPerPixel = 32) : bits(bitsPerPixel) {
        player = DllVokCreate(movie.data(), static_cast<int>(movie.size()), 0, 0, &context);
    }
    ~Host() {
        if (player != nullptr) VokClose(player);
    }
    void setBuffer(int width, int height) {
        pixels.assign(static_cast<size_t>(width) * height * (bits / 8), 0);
        VokSetBuffer(player, width, height, width * (bits / 8), bits, pixels.data());
    }
    uint32_t pixel(int x, int y, int width) const {
        if (bits == 16) return static_cast<uint32_t>(pixels[(y * width + x) * 2] | pixels[(y * width + x) * 2 + 1] << 8);
        const uint8_t* p = &pixels[(y * width + x) * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    }
};

// Setting the buffer draws the first frame at once. The first `VokGetUpdateRect` reports the whole
// 100-by-100 buffer, and reading it clears it, so the second call reports an empty rectangle.
TEST(PlayerRendering, SetBufferDrawsTheFirstFrameAndReportsIt) {
    Host host(movingSquareMovie());
    ASSERT_NE(host.player, nullptr);
    host.setBuffer(100, 100);
    EXPECT_EQ(host.pixel(15, 15, 100), 0xFFFF0000u); // the red square at (10, 10)
    EXPECT_EQ(host.pixel(50, 50, 100), 0xFF0000FFu); // blue background
    int left, top, width, height;
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 100);
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

// The update rectangle is read once before the tick to clear the first frame's area. After the
// tick it spans 8..62, which covers the square's old pixels 10..19 and new pixels 50..59 with a
// margin on each side.
TEST(PlayerRendering, AFrameTickRedrawsOnlyWhatMoved) {
    Host host(movingSquareMovie());
    ASSERT_NE(host.player, nullptr);
    host.setBuffer(100, 100);
    VokPlay(host.player);
    int left, top, width, height;
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    VokHandleEvent(host.player, VOK_EVENT_FRAME_TICK, 0, 1);
    EXPECT_EQ(host.pixel(15, 15, 100), 0xFF0000FFu);
    EXPECT_EQ(host.pixel(55, 55, 100), 0xFFFF0000u);
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    EXPECT_EQ(left, 8);
    EXPECT_EQ(top, 8);
    EXPECT_EQ(left + width, 62);
    EXPECT_EQ(top + height, 62);
}

// Setting quality 2 returns 1 but marks nothing for redraw, so the player was already at quality
// 2. Quality 0 and quality 1 each redraw the full buffer. The value 0x7C00 is the five red bits at
// bits 10..14.
TEST(PlayerRendering, QualityChangesRedrawAndTheSameQualityDoesNot) {
    Host host(movingSquareMovie(), 16);
    ASSERT_NE(host.player, nullptr);
    host.setBuffer(100, 100);
    int left, top, width, height;
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    EXPECT_EQ(VokSetQuality(host.player, 2), 1);
    VokGetUpdateRect(host.player, &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
    for (int quality : {0, 1}) {
        EXPECT_EQ(VokSetQuality(host.player, quality), 1);
        VokGetUpdateRect(host.player, &left, &top, &width, &height);
        EXPECT_EQ(width, 100) << "quality " << quality;
        EXPECT_EQ(host.pixel(15, 15, 100), 0x7C00u) << "quality " << quality; // red in 5-5-5
    }
}

} // namespace
} // namespace vok::test
