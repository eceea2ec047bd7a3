// Shape and morph definitions turned into paints and edges, and the edge
// builder with its curve handling and strokes.
//
// A shape character is parsed again every time a display object needs its
// edges, under that object's raster matrix (twips to raster units),
// colour transform and, for a morph, ratio. The parse creates one paint per
// fill and line style (linked into the object's geometry) and hands every
// edge record to the edge builder, which orients it, splits curves into
// y-monotone pieces at most 256 rows tall, keeps far coordinates inside the
// 16-bit range of the edge record, and outlines strokes.
#pragma once

#include <cstdint>

#include "util/geometry.h"
#include "render/raster.h"

namespace vok::movie {
struct Movie;
}

namespace vok::render {

// One segment in raster units; a straight edge has its control point at
// the midpoint of its ends.
struct EdgeDescription {
    int32_t x0, y0, cx, cy, x1, y1;
    bool straight;
};

struct StrokeState {
    Paint* paint;
    int32_t width;
    bool thick;
    bool open;
    bool hasSegment;
    Point firstStart, firstOffset;
    Point lastEnd, lastOffset;
    int32_t depth;
};

struct EdgeBuilder {
    Raster* raster;
    ObjectGeometry* geometry;
    Paint* first;
    Paint* second;
    uint8_t rule;
    int32_t depth;
    bool farCoordinates;
    bool failed;
    StrokeState stroke;
};

void edgeBuilderInit(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, bool farCoordinates);
// Adds one fill edge with the builder's current paints and rule.
void addEdge(EdgeBuilder& builder, const EdgeDescription& edge);
// Adds an edge with explicit paints and rule (strokes, rectangles).
void addEdgeWith(EdgeBuilder& builder, const EdgeDescription& edge, Paint* first, Paint* second, uint8_t rule, int32_t& depth);
EdgeDescription straightEdge(Point from, Point to);
// Flatness of a curve: octagonal distance of the control point from the
// chord midpoint.
int32_t curveFlatness(const EdgeDescription& edge);

// A line style's width in raster units under a matrix (twips to raster
// units): the width the author drew, rounded to the nearest unit, at least
// 1 for a non-zero width.
int32_t strokeWidthFor(const Matrix& matrix, int32_t widthTwips);
void strokeBegin(EdgeBuilder& builder, Paint* paint, int32_t width);
void strokeAddSegment(EdgeBuilder& builder, const EdgeDescription& segment);
void strokeEnd(EdgeBuilder& builder);
// The outline of a rectangle (borders, focus bars): corners transformed by
// the matrix, x truncated to multiples of 4, stroked with the thinnest line.
void strokeRectangleOutline(EdgeBuilder& builder, Paint* paint, const Rectangle& rectangle, const Matrix& matrix);

// Where a shape's bytes are: the style arrays of a shape, or the end-edges
// offset of a morph. The bytes belong to the movie.
struct ShapeSource {
    const uint8_t* data;
    int32_t length;
    uint8_t tagCode; // 2, 22, 32 or 46
    bool morph;
};

struct ShapeBuildOptions {
    const movie::Movie* movie;       // whose dictionary bitmap fills name (null: none)
    Matrix matrix;                   // twips to raster units
    ColourTransform colourTransform;
    uint16_t ratio;                  // morph position
    bool clipLayer;
    bool farCoordinates;
    bool winding;                    // glyph outlines
};

// Builds the paints and edges of one shape into `geometry`. Returns false
// when something could not be allocated or the data ended early; what was
// built stays with the geometry.
bool buildShapeGeometry(Raster& raster, ObjectGeometry& geometry, const ShapeSource& source, const ShapeBuildOptions& options);

// Runs the records of one glyph (starting with their 4-bit fill and line
// index widths) through the builder with `fill` as fill 1 and the winding
// rule, under `matrix` (glyph units to raster units). False when the
// records were damaged or the builder ran out of memory.
bool traceGlyph(EdgeBuilder& builder, const uint8_t* data, int32_t length, Paint* fill, const Matrix& matrix);

// A glyph's records decoded once, in glyph units, so that a glyph drawn
// again is not read bit by bit again: its edges, and the fill changes
// between them.
enum GlyphStepKind : uint8_t { kGlyphStraight = 0, kGlyphCurve = 1, kGlyphFills = 2 };
struct GlyphStep {
    int32_t x0, y0, cx, cy, x1, y1; // kGlyphFills: x0, y0 are 1 where fill 0, fill 1 is the glyph's fill
    uint8_t kind;
};
// Decodes the records as traceGlyph reads them into a new array (vokMalloc;
// null when the glyph has no steps). Returns the step count, or -1 when the
// array could not be allocated.
int32_t decodeGlyphSteps(const uint8_t* data, int32_t length, GlyphStep** steps);
// Adds the edges of decoded steps as traceGlyph adds those of the records
// they came from. False when the builder ran out of memory.
bool traceGlyphSteps(EdgeBuilder& builder, const GlyphStep* steps, int32_t count, Paint* fill, const Matrix& matrix);

// True when a point (raster units) lies inside a filled area of the geometry.
bool pointInGeometry(const ObjectGeometry& geometry, Point point);

} // namespace vok::render
