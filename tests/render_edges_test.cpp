// Edge building: orientation, curve splitting, far coordinates, strokes and
// morph interpolation.
#include <gtest/gtest.h>

#include <vector>

#include "render/shape.h"
#include "render_scene.h"

namespace vok::test {
namespace {

using render::EdgeDescription;
using render::EdgeRecord;
using vok::Point;

// Sets up one paint and an edge builder that writes into `geometry`. `builder.first` and
// `geometry.paints` both point at that paint, so each added edge refers to it and
// `geometryDiscard` frees it along with the edges. The destructor discards the geometry before
// releasing the raster, because the discard call still takes the raster.
struct EdgeFixture {
    render::Raster raster;
    render::ObjectGeometry geometry{};
    render::EdgeBuilder builder;
    render::Paint* paint;
    // The `far` flag goes straight to `edgeBuilderInit`. The far-coordinate test below shows that
    // with it set, edges left of x -32000 are pinned to that line and edges wholly beyond row
    // 16000 are dropped.
    explicit EdgeFixture(bool far = false) {
        render::rasterInit(raster);
        paint = render::paintCreate(raster);
        render::edgeBuilderInit(builder, raster, geometry, far);
        builder.first = paint;
        geometry.paints = paint;
    }
    ~EdgeFixture() {
        render::geometryDiscard(raster, geometry);
        render::rasterRelease(raster);
    }
    std::vector<EdgeRecord*> edges() const {
        std::vector<EdgeRecord*> list;
        // Each record is inserted at the front, which reverses the chain. The tests read
        // `edges[0]` as the first edge added and the last element as the bottom piece, so the
        // chain is expected to hold the newest record first.
        for (EdgeRecord* e = geometry.edges; e != nullptr; e = e->next) list.insert(list.begin(), e);
        return list;
    }
};

// The first edge runs upward from y 50 to y 10, so it is stored from its top point (30, 10) down
// to y 50, with direction -1 marking the flip. The horizontal edge at y 5 spans no rows and adds
// no record.
TEST(Edges, UpwardEdgesAreStoredReversed) {
    EdgeFixture f;
    render::addEdge(f.builder, render::straightEdge({10, 50}, {30, 10}));
    render::addEdge(f.builder, render::straightEdge({0, 5}, {40, 5})); // horizontal: no record
    auto edges = f.edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->y0, 10);
    EXPECT_EQ(edges[0]->x0, 30);
    EXPECT_EQ(edges[0]->y1, 50);
    EXPECT_EQ(edges[0]->direction, -1);
}

TEST(Edges, ControlPointsJustOutsideAreClampedFartherOnesSplit) {
    EdgeFixture near;
    // The curve starts at y 100 and its control point sits 2 rows above that at y 98. Here the
    // control is clamped to 100 and the curve stays one record. Three rows above, at y 97, the
    // curve is split instead, into two pieces whose controls each lie between their end rows.
    render::addEdge(near.builder, {0, 100, 50, 98, 100, 200, false});
    auto nearEdges = near.edges();
    ASSERT_EQ(nearEdges.size(), 1u);
    EXPECT_EQ(nearEdges[0]->cy, 100);

    EdgeFixture far;
    render::addEdge(far.builder, {0, 100, 50, 97, 100, 200, false});
    auto farEdges = far.edges();
    ASSERT_EQ(farEdges.size(), 2u);
    for (EdgeRecord* e : farEdges) {
        EXPECT_LE(e->y0, e->cy);
        EXPECT_LE(e->cy, e->y1);
    }
}

// The curve spans 600 rows. Every piece must be at most 256 rows tall, and the pieces must join in
// order from row 0 down to row 600; for this curve that takes four pieces.
TEST(Edges, TallCurvesAreSplitInPiecesOfAtMost256Rows) {
    EdgeFixture f;
    render::addEdge(f.builder, {0, 0, 400, 300, 0, 600, false});
    auto edges = f.edges();
    ASSERT_EQ(edges.size(), 4u);
    for (EdgeRecord* e : edges) EXPECT_LE(e->y1 - e->y0, 256);
    EXPECT_EQ(edges.front()->y0, 0);
    EXPECT_EQ(edges.back()->y1, 600);
}

// Both curves run from (0, 0) to (100, 100). The control point (51, 50) is one unit off the chord
// and the curve becomes a straight record; (60, 50) is ten units off and stays a curve.
TEST(Edges, NearlyFlatCurvesBecomeStraight) {
    EdgeFixture f;
    render::addEdge(f.builder, {0, 0, 51, 50, 100, 100, false});
    render::addEdge(f.builder, {0, 0, 60, 50, 100, 100, false});
    auto edges = f.edges();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_TRUE(edges[0]->straight);
    EXPECT_FALSE(edges[1]->straight);
}

// The first edge lies wholly left of x -32000. It is kept as a vertical edge on that limit, over
// its full rows -100..300, so it still counts for any fill to its right.
TEST(Edges, FarLeftEdgesBecomeVerticalEdgesAtTheLimit) {
    EdgeFixture f(true);
    render::addEdge(f.builder, render::straightEdge({-90000, -100}, {-70000, 300}));
    render::addEdge(f.builder, render::straightEdge({100, 20000}, {200, 30000})); // entirely below 16000: dropped
    auto edges = f.edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->x0, -32000);
    EXPECT_EQ(edges[0]->x1, -32000);
    EXPECT_EQ(edges[0]->y0, -100);
    EXPECT_EQ(edges[0]->y1, 300);
}

TEST(Edges, HugeCurvesAreSplitOnlyWhereTheyCanBeSeen) {
    // Millions of rows tall: pieces outside the 16-bit rows are dropped
    // before they are split, so only the visible part is cut to 256 rows.
    EdgeFixture f;
    // The curve spans 8,000,000 rows. Cut whole into 256-row pieces it would give more than 31,000
    // records, so staying under 600 shows the unseen rows were dropped before splitting.
    render::addEdge(f.builder, {0, -4000000, 3000000, 100, 0, 4000000, false});
    auto edges = f.edges();
    EXPECT_GT(edges.size(), 0u);
    EXPECT_LT(edges.size(), 600u);
    for (EdgeRecord* e : edges) EXPECT_LE(e->y1 - e->y0, 256);
}

// Under the toggle rule, the two vertical edges at x 10 and x 60 bound rows 10..50. The point (30,
// 30) lies between them; (70, 30) lies right of both, and (30, 60) lies below their rows.
TEST(Edges, PointInShapeFollowsTheFill) {
    EdgeFixture f;
    f.builder.rule = render::kRuleToggle;
    render::addEdge(f.builder, render::straightEdge({10, 10}, {10, 50}));
    render::addEdge(f.builder, render::straightEdge({60, 50}, {60, 10}));
    EXPECT_TRUE(render::pointInGeometry(f.geometry, {30, 30}));
    EXPECT_FALSE(render::pointInGeometry(f.geometry, {70, 30}));
    EXPECT_FALSE(render::pointInGeometry(f.geometry, {30, 60}));
}

// Stroke sides are straight records, while joins and caps are built from curve pieces. The count
// of curves therefore gives the number of arc pieces.
int countCurves(const std::vector<EdgeRecord*>& edges) {
    int curves = 0;
    for (EdgeRecord* e : edges) curves += e->straight ? 0 : 1;
    return curves;
}

TEST(Strokes, JoinsAreBuiltFromFortyFiveDegreePieces) {
    // A right angle: the outer join sweeps 90 degrees (2 pieces), the inner
    // side is cut straight. A gentle 30-degree bend takes one piece.
    EdgeFixture right;
    // The join between two segments is built when the second segment arrives, which is why two
    // curves exist before `strokeEnd`. The caps are only added by `strokeEnd`.
    render::strokeBegin(right.builder, right.paint, 40);
    render::strokeAddSegment(right.builder, render::straightEdge({100, 100}, {400, 100}));
    render::strokeAddSegment(right.builder, render::straightEdge({400, 100}, {400, 400}));
    int beforeEnd = countCurves(right.edges());
    EXPECT_EQ(beforeEnd, 2);
    render::strokeEnd(right.builder);
    // Two round caps of 180 degrees: 4 pieces each.
    EXPECT_EQ(countCurves(right.edges()) - beforeEnd, 8);

    EdgeFixture gentle;
    render::strokeBegin(gentle.builder, gentle.paint, 400);
    // The second segment leaves (4000, 1000) at 30 degrees, given in 16.16 fixed point, with a
    // length of 3000. So the path bends by 30 degrees, which is less than one 45-degree piece.
    Point end = polarToPoint({4000, 1000}, 3000, 30 * kFixedOne);
    render::strokeAddSegment(gentle.builder, render::straightEdge({1000, 1000}, {4000, 1000}));
    render::strokeAddSegment(gentle.builder, render::straightEdge({4000, 1000}, end));
    EXPECT_EQ(countCurves(gentle.edges()), 1);
}

// The fourth side ends back at the start point (100, 100). `strokeEnd` then treats the path as
// closed: it joins the last side to the first instead of adding caps.
TEST(Strokes, ClosedPathsGetNoCaps) {
    EdgeFixture f;
    render::strokeBegin(f.builder, f.paint, 40);
    Point corners[] = {{100, 100}, {500, 100}, {500, 500}, {100, 500}, {100, 100}};
    for (int i = 0; i < 4; i++) render::strokeAddSegment(f.builder, render::straightEdge(corners[i], corners[i + 1]));
    render::strokeEnd(f.builder);
    // Four outer corners of 90 degrees, 2 pieces each; no caps.
    EXPECT_EQ(countCurves(f.edges()), 8);
}

// The test drives the raster directly rather than through a placed object. The calls must come in
// this order: attach to the buffer with a clip, build the stroke, begin the frame, add the object,
// then paint.
TEST(Strokes, RectangleOutlinesAreOnePixelWideAtLowQuality) {
    RenderScene scene(40, 40, 32, 0);
    render::Raster& raster = scene.renderer().raster;
    render::ObjectGeometry geometry{};
    render::Paint* paint = render::paintCreate(raster);
    render::paintSetSolid(*paint, 0, 0, 0, 255);
    geometry.paints = paint;
    render::EdgeBuilder builder;
    render::edgeBuilderInit(builder, raster, geometry, false);
    // The rectangle fields are xMin, xMax, yMin, yMax, so this clip covers the whole 40-by-40
    // buffer.
    Rectangle clip = {0, 40, 0, 40};
    ASSERT_TRUE(render::rasterAttach(raster, &scene.renderer().buffer, &clip, 0));
    render::strokeRectangleOutline(builder, paint, {9, 31, 10, 30}, kIdentityMatrix);
    ASSERT_TRUE(render::rasterBeginFrame(raster));
    render::rasterAddObject(raster, geometry.edges, geometry.paints, nullptr);
    render::rasterPaintFrame(raster);
    // Left side at x 8 (9 truncated to a multiple of 4), right side at 28.
    EXPECT_EQ(scene.pixel(8, 20), 0xFF000000u);
    EXPECT_EQ(scene.pixel(28, 20), 0xFF000000u);
    // The top and bottom sides lie on rows 10 and 30, the y bounds of the outline.
    EXPECT_EQ(scene.pixel(18, 10), 0xFF000000u);
    EXPECT_EQ(scene.pixel(18, 30), 0xFF000000u);
    EXPECT_EQ(scene.pixel(18, 20), 0xFFFFFFFFu);
    // Pixels 9 and 27 are white, just inside the black columns 8 and 28, which shows each side is
    // one pixel wide.
    EXPECT_EQ(scene.pixel(9, 20), 0xFFFFFFFFu);
    EXPECT_EQ(scene.pixel(27, 20), 0xFFFFFFFFu);
    render::geometryDiscard(raster, geometry);
}

// The line is translucent at alpha 0x80. If the crossing were painted twice it would come out
// darker than a single pass, so matching a plain stretch shows one coverage.
TEST(Strokes, ASelfCrossingThickLineIsPaintedOnce) {
    RenderScene scene(60, 60, 32, 2);
    ShapeBuilder cross;
    // `style(0, 0, 1)` selects line style 1 after the move, so the three segments form a single
    // stroked path that crosses itself.
    cross.lineStyle(100, 0x80FF0000).moveTo(100, 100).style(0, 0, 1).lineTo(1100, 1100).lineTo(1100, 100).lineTo(100, 1100);
    scene.place(scene.shape(cross, {0, 1200, 0, 1200}), 1);
    scene.draw();
    // The crossing point and a plain part of the line have the same colour.
    EXPECT_EQ(scene.pixel(30, 30), scene.pixel(15, 15));
    EXPECT_NE(scene.pixel(30, 30), 0xFFFFFFFFu);
}

// The start rectangle covers 0..400 twips, which is pixels 0..19 at 20 twips a pixel. The end
// rectangle covers 400..1000 twips, pixels 20..49, so pixel 48 is inside and pixel 51 is outside
// at ratio 65535.
TEST(Morphs, RatioZeroIsTheStartShapeAndTheEndIsReached) {
    // Colour words: red in the low byte.
    ShapeBuilder start = ShapeBuilder().solidFill(0xFF0000FF);
    start.style(1, 0, 0).rectangle(0, 0, 400, 400);
    ShapeBuilder end = ShapeBuilder().solidFill(0xFFFF0000);
    end.style(1, 0, 0).rectangle(400, 400, 1000, 1000);
    for (uint16_t ratio : {uint16_t{0}, uint16_t{65535}}) {
        RenderScene scene(60, 60, 32, 0);
        auto* object = scene.place(scene.morph(start, end, {0, 400, 0, 400}, {400, 1000, 400, 1000}), 1);
        scene.setRatio(object, ratio);
        scene.draw();
        if (ratio == 0) {
            EXPECT_EQ(scene.pixel(10, 10), 0xFFFF0000u);
            EXPECT_EQ(scene.pixel(19, 19), 0xFFFF0000u);
            EXPECT_EQ(scene.pixel(20, 20), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(scene.pixel(10, 10), 0xFFFFFFFFu);
            // Within one unit of the end shape and colour.
            EXPECT_NEAR(static_cast<int>(RenderScene::blue(scene.pixel(30, 30))), 255, 1);
            EXPECT_EQ(RenderScene::red(scene.pixel(30, 30)), 0u);
            EXPECT_NE(scene.pixel(48, 48), 0xFFFFFFFFu);
            EXPECT_EQ(scene.pixel(51, 51), 0xFFFFFFFFu);
        }
    }
}

// At ratio 32768 the end's control x of 1400 is blended halfway with the start's straight side at
// 800, giving 1100. The curve's middle is then at 0.25·800 + 0.5·1100 + 0.25·800 = 950 twips, or
// 47.5 pixels, so pixel 45 at mid-height is filled. Near the top the side is still close to x 800
// (pixel 40), so pixel 45 there stays white.
TEST(Morphs, StraightStartAndCurvedEndIsDrawnAsACurve) {
    ShapeBuilder start = ShapeBuilder().solidFill(0xFF000000);
    start.moveTo(0, 0).style(1, 0, 0).lineTo(800, 0).lineTo(800, 800).lineTo(0, 800).lineTo(0, 0);
    ShapeBuilder end = ShapeBuilder().solidFill(0xFF000000);
    end.moveTo(0, 0).style(1, 0, 0).lineTo(800, 0).curveTo(1400, 400, 800, 800).lineTo(0, 800).lineTo(0, 0);
    RenderScene scene(80, 60, 32, 0);
    auto* object = scene.place(scene.morph(start, end, {0, 800, 0, 800}, {0, 1100, 0, 800}), 1);
    scene.setRatio(object, 32768);
    scene.draw();
    // Halfway, the right side bulges out by about 7 pixels at mid-height.
    EXPECT_EQ(scene.pixel(45, 20), 0xFF000000u);
    EXPECT_EQ(scene.pixel(45, 2), 0xFFFFFFFFu);
}

} // namespace
} // namespace vok::test
