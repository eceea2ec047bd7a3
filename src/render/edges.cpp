// The edge builder: orientation, curve splitting, far coordinates and
// strokes (see shape.h).
//
// Every edge that reaches the raster is monotone in y, runs downwards
// (direction records whether it had to be reversed) and fits 16 bits.
// Curves stay quadratic; they are split only at a y extremum, when taller
// than 256 rows (so the forward differences of the raster stay precise) and
// when they reach far outside the 16-bit range.
//
// Strokes become closed outlines drawn with the winding rule on the line
// paint: thin lines (at most 3 raster units) a band shifted across the minor
// axis, thick lines offset curves with round joins and caps.
#include "render/shape.h"

#include <cmath>

namespace vok::render {

namespace {

constexpr int32_t kMaxSplitDepth = 16;
constexpr int32_t kFarLimit = 32000;
constexpr int32_t kFarHalf = 16000;
constexpr int32_t kMaxPieceHeight = 256;

inline int32_t minimum3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
inline int32_t maximum3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int16_t toShort(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void splitCurve(const EdgeDescription& e, Fixed t, EdgeDescription& left, EdgeDescription& right) {
    Point p0 = {e.x0, e.y0}, c = {e.cx, e.cy}, p1 = {e.x1, e.y1};
    Point a = pointInterpolate(p0, c, t), b = pointInterpolate(c, p1, t), m = pointInterpolate(a, b, t);
    left = {p0.x, p0.y, a.x, a.y, m.x, m.y, false};
    right = {m.x, m.y, b.x, b.y, p1.x, p1.y, false};
}

void splitAndAdd(EdgeBuilder& builder, const EdgeDescription& edge, Fixed t, Paint* first, Paint* second, uint8_t rule,
                 int32_t& depth) {
    if (++depth > kMaxSplitDepth) {
        depth--;
        return;
    }
    EdgeDescription left, right;
    splitCurve(edge, t, left, right);
    if (edge.straight) {
        left.straight = right.straight = true;
        left.cx = (left.x0 + left.x1) >> 1;
        left.cy = (left.y0 + left.y1) >> 1;
        right.cx = (right.x0 + right.x1) >> 1;
        right.cy = (right.y0 + right.y1) >> 1;
    }
    addEdgeWith(builder, left, first, second, rule, depth);
    addEdgeWith(builder, right, first, second, rule, depth);
    depth--;
}

void storeEdge(EdgeBuilder& builder, const EdgeDescription& e, Paint* first, Paint* second, uint8_t rule, int8_t direction) {
    if (builder.failed) return;
    // Every field is set below: the slot is taken without clearing it.
    auto* record = static_cast<EdgeRecord*>(renderPoolTakeUncleared(builder.raster->edgePool));
    if (record == nullptr) {
        builder.failed = true;
        return;
    }
    record->bucketNext = nullptr;
    record->x0 = toShort(e.x0);
    record->y0 = toShort(e.y0);
    record->x1 = toShort(e.x1);
    record->y1 = toShort(e.y1);
    bool straight = e.straight || curveFlatness(e) < 2;
    record->straight = straight ? 1 : 0;
    record->cx = toShort(straight ? (e.x0 + e.x1) >> 1 : e.cx);
    record->cy = toShort(straight ? (e.y0 + e.y1) >> 1 : e.cy);
    record->first = first;
    record->second = second;
    record->rule = rule;
    record->direction = direction;
    if (record->y0 == record->y1) {
        // Clamping made it flat: it would never cross a row.
        renderPoolGive(builder.raster->edgePool, record);
        return;
    }
    record->next = builder.geometry->edges;
    builder.geometry->edges = record;
}

} // namespace

int32_t curveFlatness(const EdgeDescription& e) {
    int32_t mx = (e.x0 + e.x1) >> 1, my = (e.y0 + e.y1) >> 1;
    return octagonalDistance(mx - e.cx, my - e.cy);
}

EdgeDescription straightEdge(Point from, Point to) {
    return {from.x, from.y, (from.x + to.x) >> 1, (from.y + to.y) >> 1, to.x, to.y, true};
}

void edgeBuilderInit(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, bool farCoordinates) {
    builder = {};
    builder.raster = &raster;
    builder.geometry = &geometry;
    builder.rule = kRuleToggle;
    builder.farCoordinates = farCoordinates;
}

void addEdge(EdgeBuilder& builder, const EdgeDescription& edge) {
    addEdgeWith(builder, edge, builder.first, builder.second, builder.rule, builder.depth);
}

void addEdgeWith(EdgeBuilder& builder, const EdgeDescription& edge, Paint* first, Paint* second, uint8_t rule, int32_t& depth) {
    if (builder.failed || first == nullptr) return;
    EdgeDescription e = edge;
    // A piece entirely above or below the 16-bit rows never crosses a row
    // the raster scans. Dropping it before any split keeps the work bounded:
    // a curve millions of rows tall would otherwise be halved 65536 times.
    if (maximum3(e.y0, e.cy, e.y1) < -32768 || minimum3(e.y0, e.cy, e.y1) > 32767) return;
    if (!e.straight) {
        int32_t top = e.y0 < e.y1 ? e.y0 : e.y1;
        int32_t bottom = e.y0 < e.y1 ? e.y1 : e.y0;
        bool split = false;
        if (e.cy < top) {
            if (top - e.cy < 3) e.cy = top;
            else split = true;
        } else if (e.cy > bottom) {
            if (e.cy - bottom < 3) e.cy = bottom;
            else split = true;
        }
        if (split) {
            // Split at the y extremum of the curve as drawn.
            int64_t numerator = static_cast<int64_t>(e.y0) - e.cy;
            int64_t denominator = static_cast<int64_t>(e.y0) - 2 * static_cast<int64_t>(e.cy) + e.y1;
            Fixed t = denominator == 0 ? kFixedOne / 2 : static_cast<Fixed>((numerator << 16) / denominator);
            if (t <= 0 || t >= kFixedOne) t = kFixedOne / 2;
            splitAndAdd(builder, e, t, first, second, rule, depth);
            return;
        }
        if (bottom - top > kMaxPieceHeight) {
            splitAndAdd(builder, e, kFixedOne / 2, first, second, rule, depth);
            return;
        }
    }
    int8_t direction = 1;
    if (e.y0 > e.y1) {
        e = {e.x1, e.y1, e.cx, e.cy, e.x0, e.y0, e.straight};
        direction = -1;
    }
    if (e.y0 == e.y1) return;
    if (builder.farCoordinates) {
        int32_t minY = minimum3(e.y0, e.cy, e.y1), maxY = maximum3(e.y0, e.cy, e.y1);
        if (maxY < -kFarHalf || minY > kFarHalf) return;
        int32_t minX = minimum3(e.x0, e.cx, e.x1), maxX = maximum3(e.x0, e.cx, e.x1);
        if (minX < -kFarLimit || maxX > kFarLimit || minY < -kFarLimit || maxY > kFarLimit) {
            if (maxX < -kFarHalf || minX > kFarHalf) {
                // Far to one side only the crossing matters: a vertical edge
                // at the limit keeps the fill on the correct side.
                int32_t x = maxX < -kFarHalf ? -kFarLimit : kFarLimit;
                int32_t y0 = e.y0 < -kFarLimit ? -kFarLimit : e.y0 > kFarLimit ? kFarLimit : e.y0;
                int32_t y1 = e.y1 < -kFarLimit ? -kFarLimit : e.y1 > kFarLimit ? kFarLimit : e.y1;
                if (y0 == y1) return;
                storeEdge(builder, straightEdge({x, y0}, {x, y1}), first, second, rule, direction);
                return;
            }
            if (depth < kMaxSplitDepth) {
                EdgeDescription drawn = direction > 0 ? e : EdgeDescription{e.x1, e.y1, e.cx, e.cy, e.x0, e.y0, e.straight};
                depth++;
                EdgeDescription left, right;
                splitCurve(drawn, kFixedOne / 2, left, right);
                left.straight = right.straight = drawn.straight;
                if (drawn.straight) {
                    left.cx = (left.x0 + left.x1) >> 1;
                    left.cy = (left.y0 + left.y1) >> 1;
                    right.cx = (right.x0 + right.x1) >> 1;
                    right.cy = (right.y0 + right.y1) >> 1;
                }
                addEdgeWith(builder, left, first, second, rule, depth);
                addEdgeWith(builder, right, first, second, rule, depth);
                depth--;
                return;
            }
        }
    }
    storeEdge(builder, e, first, second, rule, direction);
}

// ---- strokes ----

namespace {

inline int32_t halfMaximum(int32_t dx, int32_t dy) {
    dx = absolute(dx);
    dy = absolute(dy);
    return (dx > dy ? dx : dy) / 2;
}

void strokeEdge(EdgeBuilder& builder, const EdgeDescription& edge) {
    addEdgeWith(builder, edge, builder.stroke.paint, nullptr, kRuleWinding, builder.stroke.depth);
}

void strokeLine(EdgeBuilder& builder, Point from, Point to) {
    if (from.x == to.x && from.y == to.y) return;
    strokeEdge(builder, straightEdge(from, to));
}

// A round arc from p to q around centre k, as quadratic pieces of at most
// 45 degrees.
void strokeArc(EdgeBuilder& builder, Point p, Point q, Point k, int32_t radius) {
    if (halfMaximum(q.x - p.x, q.y - p.y) < 4) {
        strokeLine(builder, p, q);
        return;
    }
    Fixed angleP = vectorAngle(p.x - k.x, p.y - k.y);
    Fixed angleQ = vectorAngle(q.x - k.x, q.y - k.y);
    while (angleP < angleQ) angleP += 360 * kFixedOne;
    Fixed sweep = angleP - angleQ;
    if (sweep <= kFixedOne || sweep > 180 * kFixedOne) {
        strokeLine(builder, p, q);
        return;
    }
    int32_t pieces = ((sweep >> 16) + 44) / 45;
    if (pieces < 1) pieces = 1;
    Fixed piece = sweep / pieces;
    Fixed cosine = fixedCosine(piece / 2);
    int32_t controlDistance = cosine > 0 ? fixedDivide(radius, cosine) : radius;
    Point start = p;
    for (int32_t i = 1; i <= pieces; i++) {
        Point end = i == pieces ? q : polarToPoint(k, radius, angleP - piece * i);
        Point control = polarToPoint(k, controlDistance, angleP - piece * i + piece / 2);
        strokeEdge(builder, {start.x, start.y, control.x, control.y, end.x, end.y, false});
        start = end;
    }
}

Point perpendicular(int32_t tx, int32_t ty, int32_t length) { return normaliseVector({ty, -tx}, length); }

// Stroke points stay within +-2^29 (device coordinates are within 2^28 and
// widths within 2^20), so nothing below can overflow.
constexpr int64_t kStrokeLimit = int64_t{1} << 29;
inline int32_t limited(int64_t v) { return static_cast<int32_t>(v < -kStrokeLimit ? -kStrokeLimit : v > kStrokeLimit ? kStrokeLimit : v); }
inline Point add(Point a, Point b) { return {limited(int64_t{a.x} + b.x), limited(int64_t{a.y} + b.y)}; }
inline Point subtract(Point a, Point b) { return {limited(int64_t{a.x} - b.x), limited(int64_t{a.y} - b.y)}; }

// The control point of one offset side of a curve.
Point offsetControl(const EdgeDescription& s, Point offsetStart, Point offsetEnd) {
    Point toStart = {s.cx - s.x0, s.cy - s.y0}, toEnd = {s.cx - s.x1, s.cy - s.y1};
    int32_t sourceChord = vectorLength(s.x1 - s.x0, s.y1 - s.y0);
    int32_t offsetChord = vectorLength(offsetEnd.x - offsetStart.x, offsetEnd.y - offsetStart.y);
    bool fromStart = octagonalDistance(toStart.x, toStart.y) <= octagonalDistance(toEnd.x, toEnd.y);
    Point v = fromStart ? toStart : toEnd;
    if (sourceChord > 0) {
        v.x = limited(static_cast<int64_t>(v.x) * offsetChord / sourceChord);
        v.y = limited(static_cast<int64_t>(v.y) * offsetChord / sourceChord);
    }
    return add(fromStart ? offsetStart : offsetEnd, v);
}

// Moves the centre line of an axis-parallel band of whole pixels so that
// the band covers whole pixels: an odd number of pixels is centred on a
// pixel centre, an even number on the nearest pixel boundary.
int32_t snapCoordinate(int32_t v, int32_t width, int32_t factor) {
    int32_t pixels = width / factor;
    int32_t pixelStart = v >= 0 ? v / factor * factor : -((-v + factor - 1) / factor) * factor;
    if ((pixels & 1) != 0) return pixelStart + factor / 2;
    return v - pixelStart >= factor / 2 ? pixelStart + factor : pixelStart;
}

void thickSegment(EdgeBuilder& builder, EdgeDescription s, int32_t level) {
    StrokeState& stroke = builder.stroke;
    if (!s.straight && level < 5) {
        int32_t d = halfMaximum(s.cx - ((s.x0 + s.x1) >> 1), s.cy - ((s.y0 + s.y1) >> 1));
        if (d >= 7 && halfMaximum(s.x1 - s.x0, s.y1 - s.y0) < 2 * d) {
            EdgeDescription left, right;
            splitCurve(s, kFixedOne / 2, left, right);
            thickSegment(builder, left, level + 1);
            thickSegment(builder, right, level + 1);
            return;
        }
    }
    int32_t h = stroke.width / 2;
    int32_t factor = builder.raster->factor;
    if (s.straight && factor > 1 && stroke.width % factor == 0 && stroke.width <= 3 * 4) {
        // The ends move by the same rule, so that a corner shared with the
        // next axis-parallel segment stays one point whichever way the path
        // runs.
        bool vertical = s.x0 == s.x1 && absolute(s.y1 - s.y0) > 3 * factor;
        bool horizontal = s.y0 == s.y1 && absolute(s.x1 - s.x0) > 3 * factor;
        if (vertical || horizontal) {
            s.x0 = snapCoordinate(s.x0, stroke.width, factor);
            s.x1 = snapCoordinate(s.x1, stroke.width, factor);
            s.y0 = snapCoordinate(s.y0, stroke.width, factor);
            s.y1 = snapCoordinate(s.y1, stroke.width, factor);
        }
        s.cx = (s.x0 + s.x1) >> 1;
        s.cy = (s.y0 + s.y1) >> 1;
    }
    Point start = {s.x0, s.y0}, control = {s.cx, s.cy}, end = {s.x1, s.y1};
    Point chord = subtract(end, start);
    Point startTangent = s.straight || (control.x == start.x && control.y == start.y) ? chord : subtract(control, start);
    Point endTangent = s.straight || (control.x == end.x && control.y == end.y) ? chord : subtract(end, control);
    Point nStart = perpendicular(startTangent.x, startTangent.y, h);
    Point nEnd = perpendicular(endTangent.x, endTangent.y, h);
    if (s.straight) {
        // Both sides lie h from the centre line whichever way the segment
        // runs: an axis-parallel offset is exactly h, and a slanted one is
        // rounded towards zero alike for both signs.
        if (s.x0 == s.x1) nStart = {s.y1 > s.y0 ? h : -h, 0};
        else if (s.y0 == s.y1) nStart = {0, s.x1 > s.x0 ? -h : h};
        nEnd = nStart;
        strokeLine(builder, add(end, nStart), add(start, nStart));
        strokeLine(builder, subtract(start, nStart), subtract(end, nStart));
    } else {
        Point plusStart = add(start, nStart), plusEnd = add(end, nEnd);
        Point minusStart = subtract(start, nStart), minusEnd = subtract(end, nEnd);
        Point plusControl = offsetControl(s, plusStart, plusEnd);
        Point minusControl = offsetControl(s, minusStart, minusEnd);
        strokeEdge(builder, {plusEnd.x, plusEnd.y, plusControl.x, plusControl.y, plusStart.x, plusStart.y, false});
        strokeEdge(builder, {minusStart.x, minusStart.y, minusControl.x, minusControl.y, minusEnd.x, minusEnd.y, false});
    }
    if (stroke.hasSegment) {
        strokeArc(builder, add(start, nStart), add(stroke.lastEnd, stroke.lastOffset), stroke.lastEnd, h);
        strokeArc(builder, subtract(stroke.lastEnd, stroke.lastOffset), subtract(start, nStart), stroke.lastEnd, h);
    } else {
        stroke.firstStart = start;
        stroke.firstOffset = nStart;
        stroke.hasSegment = true;
    }
    stroke.lastEnd = end;
    stroke.lastOffset = nEnd;
}

void thinSegment(EdgeBuilder& builder, const EdgeDescription& s, int32_t level) {
    if (!s.straight && curveFlatness(s) > 2 && level < kMaxSplitDepth) {
        EdgeDescription left, right;
        splitCurve(s, kFixedOne / 2, left, right);
        thinSegment(builder, left, level + 1);
        thinSegment(builder, right, level + 1);
        return;
    }
    int32_t w = builder.stroke.width;
    bool xMajor = absolute(s.x1 - s.x0) >= absolute(s.y1 - s.y0);
    Point shift = xMajor ? Point{0, w} : Point{w, 0};
    EdgeDescription shifted = {s.x1 + shift.x, s.y1 + shift.y, s.cx + shift.x, s.cy + shift.y, s.x0 + shift.x, s.y0 + shift.y, s.straight};
    strokeEdge(builder, s);
    strokeLine(builder, {s.x1, s.y1}, {s.x1 + shift.x, s.y1 + shift.y});
    strokeEdge(builder, shifted);
    strokeLine(builder, {s.x0 + shift.x, s.y0 + shift.y}, {s.x0, s.y0});
    builder.stroke.hasSegment = true;
    builder.stroke.lastEnd = {s.x1, s.y1};
}

} // namespace

int32_t strokeWidthFor(const Matrix& matrix, int32_t widthTwips) {
    // The length of the matrix applied to (w, w), divided by the square
    // root of 2, computed without the rounding of the integer length.
    double x = (static_cast<double>(matrix.a) + matrix.c) / kFixedOne * widthTwips;
    double y = (static_cast<double>(matrix.b) + matrix.d) / kFixedOne * widthTwips;
    double device = std::sqrt((x * x + y * y) / 2);
    if (device > (1 << 20)) device = 1 << 20;
    auto width = static_cast<int32_t>(device + 0.5);
    return widthTwips > 0 && width < 1 ? 1 : width;
}

void strokeBegin(EdgeBuilder& builder, Paint* paint, int32_t width) {
    StrokeState& stroke = builder.stroke;
    int32_t minimum = builder.raster->factor;
    stroke = {};
    stroke.paint = paint;
    // No line is wider than 2^20 raster units (a hostile matrix can ask for more).
    stroke.width = width < minimum ? minimum : width > (1 << 20) ? (1 << 20) : width;
    stroke.thick = stroke.width > 3;
    stroke.open = paint != nullptr;
}

void strokeAddSegment(EdgeBuilder& builder, const EdgeDescription& segment) {
    StrokeState& stroke = builder.stroke;
    if (!stroke.open) return;
    if (segment.x0 == segment.x1 && segment.y0 == segment.y1 && segment.cx == segment.x0 && segment.cy == segment.y0) return;
    if (stroke.thick) thickSegment(builder, segment, 0);
    else thinSegment(builder, segment, 0);
}

void strokeEnd(EdgeBuilder& builder) {
    StrokeState& stroke = builder.stroke;
    if (!stroke.open) return;
    stroke.open = false;
    if (!stroke.hasSegment) return;
    int32_t h = stroke.width / 2;
    if (stroke.thick) {
        if (stroke.lastEnd.x == stroke.firstStart.x && stroke.lastEnd.y == stroke.firstStart.y) {
            strokeArc(builder, add(stroke.firstStart, stroke.firstOffset), add(stroke.lastEnd, stroke.lastOffset), stroke.lastEnd, h);
            strokeArc(builder, subtract(stroke.lastEnd, stroke.lastOffset), subtract(stroke.firstStart, stroke.firstOffset), stroke.lastEnd, h);
        } else {
            strokeArc(builder, add(stroke.firstStart, stroke.firstOffset), subtract(stroke.firstStart, stroke.firstOffset), stroke.firstStart, h);
            strokeArc(builder, subtract(stroke.lastEnd, stroke.lastOffset), add(stroke.lastEnd, stroke.lastOffset), stroke.lastEnd, h);
        }
        return;
    }
    // Thin strokes end with a square of the width on the last point.
    Point p = stroke.lastEnd;
    int32_t w = stroke.width;
    strokeLine(builder, {p.x - h, p.y - h}, {p.x - h, p.y + (w - h)});
    strokeLine(builder, {p.x + (w - h), p.y + (w - h)}, {p.x + (w - h), p.y - h});
}

void strokeRectangleOutline(EdgeBuilder& builder, Paint* paint, const Rectangle& rectangle, const Matrix& matrix) {
    Point topLeft = transformPoint(matrix, {rectangle.xMin, rectangle.yMin});
    Point bottomRight = transformPoint(matrix, {rectangle.xMax, rectangle.yMax});
    // Truncation towards zero to whole groups of 4 raster units keeps
    // borders on the same columns at every quality.
    int32_t left = topLeft.x / 4 * 4, right = bottomRight.x / 4 * 4;
    if (left == right) right += 4;
    Point corners[5] = {{left, topLeft.y}, {left, bottomRight.y}, {right, bottomRight.y}, {right, topLeft.y}, {left, topLeft.y}};
    strokeBegin(builder, paint, 1);
    for (int i = 0; i < 4; i++) strokeAddSegment(builder, straightEdge(corners[i], corners[i + 1]));
    strokeEnd(builder);
}

// ---- point in shape ----

namespace {

int32_t countCrossings(const EdgeDescription& e, Point p, int32_t depth) {
    int32_t minX = minimum3(e.x0, e.cx, e.x1), maxX = maximum3(e.x0, e.cx, e.x1);
    int32_t minY = minimum3(e.y0, e.cy, e.y1), maxY = maximum3(e.y0, e.cy, e.y1);
    if (maxX < p.x || p.y < minY || p.y >= maxY) return 0;
    bool inside = p.x >= minX;
    if (inside && depth < 12 && octagonalDistance(maxX - minX, maxY - minY) > 4) {
        EdgeDescription left, right;
        splitCurve(e, kFixedOne / 2, left, right);
        return countCrossings(left, p, depth + 1) + countCrossings(right, p, depth + 1);
    }
    return 1;
}

} // namespace

bool pointInGeometry(const ObjectGeometry& geometry, Point point) {
    bool crossed = false;
    for (EdgeRecord* edge = geometry.edges; edge != nullptr; edge = edge->next) {
        if (point.y < edge->y0 || point.y >= edge->y1) continue;
        EdgeDescription e = {edge->x0, edge->y0, edge->cx, edge->cy, edge->x1, edge->y1, edge->straight != 0};
        int32_t count = countCrossings(e, point, 0);
        if (count == 0) continue;
        crossed = true;
        {
            switch (edge->rule) {
            case kRuleTwoPaint:
                if (edge->first != nullptr) edge->first->state ^= 1;
                if (edge->second != nullptr) edge->second->state ^= 1;
                break;
            case kRuleToggle:
                if (edge->first != nullptr) edge->first->state ^= 1;
                break;
            default:
                if (edge->first != nullptr) edge->first->state = static_cast<int8_t>(edge->first->state + edge->direction);
                break;
            }
        }
    }
    bool inside = false;
    for (Paint* paint = geometry.paints; paint != nullptr; paint = paint->next) {
        if (paint->state != 0) inside = true;
        paint->state = 0;
    }
    return crossed && inside;
}

} // namespace vok::render
