// Writes the bundled demo movie: a small animated ring-tone screen with a
// sky gradient, a moving sun, a spinning star sprite, two captions and the
// four description lines. Run: make_demo examples/demo.vok
#include <cmath>
#include <cstdio>
#include <vector>

#include "movie_builder.h"

using namespace vok::test;

namespace {

// Scene units per pixel, so the 240 by 320 pixel screen below measures 4800 by 6400 units.
constexpr int kTwips = 20;

// A circle of eight quadratic curves around (cx, cy).
ShapeBuilder& circle(ShapeBuilder& shape, int cx, int cy, int radius) {
    const double step = M_PI / 4;
    // Each eighth of the circle gets one quadratic control point on its middle angle at radius /
    // cos(π/8), where the tangents at the arc's two ends meet. For radius 600 that is about 649.
    const double control = radius / std::cos(step / 2);
    // The path starts at angle 0, and the eighth curve, ending at 2π, returns to this point.
    shape.moveTo(cx + radius, cy);
    for (int i = 1; i <= 8; i++) {
        double middle = (i - 0.5) * step, end = i * step;
        shape.curveTo(cx + static_cast<int>(std::lround(control * std::cos(middle))),
                      cy + static_cast<int>(std::lround(control * std::sin(middle))),
                      cx + static_cast<int>(std::lround(radius * std::cos(end))),
                      cy + static_cast<int>(std::lround(radius * std::sin(end))));
    }
    return shape;
}

// Fills 16.16 fixed-point scales that map the 32768-unit gradient span onto the box. A width of
// 1200 gives 1200 * 65536 / 32768 = 2400. The product with 65536 is formed first, so sizes must
// stay below 32768 to fit an int. The vertical case turns the gradient's axis a quarter turn, so
// it runs down the box.
vok::Matrix gradientBox(int left, int top, int width, int height, bool vertical) {
    // Gradients span -16384..16384 twips in their own space.
    vok::Matrix m = vok::kIdentityMatrix;
    m.a = vertical ? 0 : width * 65536 / 32768;
    m.d = vertical ? 0 : height * 65536 / 32768;
    if (vertical) {
        m.b = height * 65536 / 32768;
        m.c = -width * 65536 / 32768;
    }
    // Gradient space is centred on its origin, so the offset is the box's middle.
    m.tx = left + width / 2;
    m.ty = top + height / 2;
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo OUT.vok\n");
        return 2;
    }
    const int width = 240 * kTwips, height = 320 * kTwips;
    MovieBuilder movie(5, {0, width, 0, height}, 12 << 8);
    movie.description(u"Vok demo\nThe Vok team\nExamples\nA small animated ring tone screen\nmade with the project's own movie builder.");
    movie.setBackground(0x10, 0x18, 0x40);

    ShapeBuilder sky;
    sky.linearGradient(gradientBox(0, 0, width, height, true),
                       {{0, 0xFF502010}, {128, 0xFF9040C0}, {255, 0xFF60C0FF}})
        .style(0, 1, 0)
        .rectangle(0, 0, width, height);
    movie.defineShape(1, sky, {0, width, 0, height}, 2);

    ShapeBuilder sun;
    sun.radialGradient(gradientBox(-600, -600, 1200, 1200, false), {{0, 0xFF80FFFF}, {200, 0xFF00A0FF}, {255, 0x0000A0FF}});
    sun.style(0, 1, 0);
    circle(sun, 0, 0, 600);
    // The sun is drawn around its own origin and positioned at placement, so its bounds are ±600.
    movie.defineShape(2, sun, {-600, 600, -600, 600}, 3);

    ShapeBuilder star;
    // Ten points alternate between an inner radius of 160 at odd i and an outer radius of 400 at
    // even i, stepping 36°. The tenth lands back on the top point (0, -400). The ±420 bounds leave
    // half of the 40-wide line outside the outer points.
    star.solidFill(0xFFFFFFFF).lineStyle(40, 0xFF2020FF).moveTo(0, -400).style(0, 1, 1);
    for (int i = 1; i <= 10; i++) {
        double angle = -M_PI / 2 + i * M_PI / 5;
        int radius = i % 2 == 1 ? 160 : 400;
        star.lineTo(static_cast<int>(std::lround(radius * std::cos(angle))),
                    static_cast<int>(std::lround(radius * std::sin(angle))));
    }
    movie.defineShape(3, star, {-420, 420, -420, 420}, 2);

    ShapeBuilder hill;
    // The quadratic's peak is a quarter of each end plus half the control: height - 2600. The
    // bounds start 100 units above that, at height - 2700.
    hill.solidFill(0xFF206020).style(0, 1, 0).moveTo(0, height).lineTo(0, height - 1600)
        .curveTo(width / 2, height - 3600, width, height - 1600).lineTo(width, height).lineTo(0, height);
    movie.defineShape(4, hill, {0, width, height - 2700, height}, 1);

    // The star spins in its own timeline: 12 frames a turn.
    TagList spin;
    // Frame k turns the star by 30°·k. Frame 3, for example, gives a = d = 0, b = 65536 and c =
    // -65536. Only the first frame places character 3; the others move depth 1.
    for (int frame = 0; frame < 12; frame++) {
        double angle = frame * M_PI / 6;
        vok::Matrix m = vok::kIdentityMatrix;
        m.a = m.d = static_cast<int32_t>(std::lround(std::cos(angle) * 65536));
        m.b = static_cast<int32_t>(std::lround(std::sin(angle) * 65536));
        m.c = -m.b;
        spin.placeObject2(frame == 0 ? PlaceOptions::place(3, 1).withMatrix(m) : PlaceOptions::moveDepth(1).withMatrix(m));
        spin.showFrame();
    }
    movie.defineSprite(5, spin);

    movie.captions({{0, 20, 0x00FFFFFF, u"Vok plays this screen"}, {20, 40, 0x0000FFFF, u"frame by frame"}});

    const int frames = 24;
    for (int frame = 0; frame < frames; frame++) {
        double t = static_cast<double>(frame) / frames;
        // The sun crosses from 0.15 to about 0.85 of the width, and sin(πt) lifts it highest
        // mid-way. At frame 12 it sits at (2400, 1280).
        int sunX = static_cast<int>(width * (0.15 + 0.7 * t));
        int sunY = static_cast<int>(height * (0.45 - 0.25 * std::sin(M_PI * t)));
        if (frame == 0) {
            // Depths 1 to 4 hold the sky, sun, hill and star.
            movie.placeObject2(PlaceOptions::place(1, 1));
            movie.placeObject2(PlaceOptions::place(2, 2).at(sunX, sunY).named("sun"));
            movie.placeObject2(PlaceOptions::place(4, 3));
            movie.placeObject2(PlaceOptions::place(5, 4).at(width / 2, height * 3 / 4).named("star"));
            movie.frameLabel("start");
        } else {
            vok::ColourTransform fade = vok::kIdentityColourTransform;
            fade.flags = vok::kTransformMultiply;
            // The sun fades as it moves; by frame 23 its alpha multiplier is 256 - 92 = 164.
            fade.alphaMultiply = static_cast<int16_t>(256 - frame * 4);
            movie.placeObject2(PlaceOptions::moveDepth(2).at(sunX, sunY).withColourTransform(fade));
        }
        movie.showFrame();
    }
    std::vector<uint8_t> file = movie.finishContainer(false);
    FILE* out = std::fopen(argv[1], "wb");
    // The result of fclose is checked as well, since buffered bytes may only fail to reach the
    // file when it is closed.
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes, %d frames\n", argv[1], file.size(), frames);
    return 0;
}
