// Fixed-point arithmetic, points, matrices and rectangles.
//
// The drawing path has no floating point. Values are 32-bit signed with 16
// fractional bits (16.16, 0x10000 = 1.0) unless a name says otherwise;
// products and quotients go through 64-bit intermediates. Matrices map
// x' = a·x + c·y + tx, y' = b·x + d·y + ty with a..d in 16.16 and tx, ty in
// destination units. The empty rectangle has kEmptyCoordinate in every field
// and is recognised by xMin alone.
//
// The trigonometric and root tables are computed once from their
// definitions (ensureMathTables) the first time a function needs them.
#pragma once

#include <cstdint>

#include "util/geometry.h"

namespace vok {

using Fixed = int32_t;
constexpr Fixed kFixedOne = 0x10000;
constexpr int32_t kEmptyCoordinate = INT32_MIN;

// ---- arithmetic ----
inline Fixed fixedMultiply(Fixed a, Fixed b) { return static_cast<Fixed>((static_cast<int64_t>(a) * b) >> 16); }
inline uint32_t fixedHighMultiply(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32);
}
// (a << 16) / b; a zero divisor gives 0.
Fixed fixedDivide(Fixed a, Fixed b);
// (a << shift) / b; a zero divisor saturates by the sign of a.
int32_t fixedDivideShift(int32_t a, int32_t b, int shift);
inline int32_t multiplyShift(int32_t a, int32_t b, int shift) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> shift);
}
// Round to nearest when shifting right; a non-positive n shifts left.
inline int32_t roundingShift(int32_t a, int n) {
    if (n <= 0) return static_cast<int32_t>(static_cast<uint32_t>(a) << -n);
    return static_cast<int32_t>((static_cast<int64_t>(a) + (int64_t{1} << (n - 1))) >> n);
}
// a + (b - a) · r for a 16.16 fraction r.
inline int32_t interpolate(int32_t a, int32_t b, Fixed r) {
    return static_cast<int32_t>(a + ((static_cast<int64_t>(r) * (static_cast<int64_t>(b) - a)) >> 16));
}
// |v|, with the most negative value saturating instead of overflowing.
inline int32_t absolute(int32_t v) { return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v; }

// ---- points ----
struct Point {
    int32_t x, y;
};
inline Point pointMidpoint(Point p, Point q) { return {(p.x + q.x) >> 1, (p.y + q.y) >> 1}; }
inline Point pointInterpolate(Point p, Point q, Fixed t) { return {interpolate(p.x, q.x, t), interpolate(p.y, q.y, t)}; }
// |dx| + |dy| - min/2: a cheap distance within about 12% of the true one.
int32_t octagonalDistance(int32_t dx, int32_t dy);
// (|dx| + |dy| - min) >> 1, used for closeness tests.
int32_t closenessDistance(int32_t dx, int32_t dy);
inline bool pointNearEqual(Point p, Point q, int32_t tolerance) {
    return absolute(p.x - q.x) <= tolerance && absolute(p.y - q.y) <= tolerance;
}
// Length of (x, y) in the units of x and y, from the length table.
int32_t vectorLength(int32_t x, int32_t y);
// The vector scaled to the given length (zero stays zero).
Point normaliseVector(Point v, int32_t length);
// origin + length · (cos, sin) of an angle in 16.16 degrees.
Point polarToPoint(Point origin, int32_t length, Fixed degrees);
// Angle of (dx, dy) in 16.16 degrees, in (-180, 180].
Fixed vectorAngle(int32_t dx, int32_t dy);

// ---- trigonometry and roots (16.16 in and out) ----
Fixed fixedSine(Fixed degrees);
Fixed fixedCosine(Fixed degrees);
Fixed fixedTangent(Fixed degrees);
Fixed fixedArcsine(Fixed x);   // radians
Fixed fixedArccosine(Fixed x); // radians
Fixed fixedArctangent(Fixed x); // degrees
Fixed fixedSquareRoot(Fixed x);
Fixed fixedNthRoot(Fixed x, int n);
// x^y, each operand either an integer or 16.16 as the caller says.
int32_t fixedPower(int32_t x, bool xIsFixed, int32_t y, bool yIsFixed);
Fixed fixedNaturalLog(Fixed x);

// ---- matrices ----
Matrix matrixIdentity();
Matrix matrixScale(Fixed sx, Fixed sy);
// m applied first, then n.
Matrix matrixConcatenate(const Matrix& m, const Matrix& n);
Matrix matrixInvert(const Matrix& m);
Point transformPoint(const Matrix& m, Point p);
Point transformVector(const Matrix& m, Point v);
Rectangle transformRectangle(const Matrix& m, const Rectangle& r);
// A line width in source units to device units (at least 1 when w > 0).
int32_t transformWidth(const Matrix& m, int32_t width);
bool matrixNearEqual(const Matrix& m, const Matrix& n, int32_t tolerance);
bool matrixIsIdentity(const Matrix& m);

// ---- rectangles ----
Rectangle rectangleEmpty();
inline bool rectangleIsEmpty(const Rectangle& r) { return r.xMin == kEmptyCoordinate; }
Rectangle rectangleFromCorners(Point p, Point q);
Rectangle rectangleUnion(const Rectangle& r, const Rectangle& s);
Rectangle rectangleIntersect(const Rectangle& r, const Rectangle& s);
bool rectanglesOverlap(const Rectangle& r, const Rectangle& s);
bool rectangleContains(const Rectangle& r, Point p);
// Shrinks by n on every side (negative n grows); inside-out becomes empty.
Rectangle rectangleInset(const Rectangle& r, int32_t n);
int64_t rectangleArea(const Rectangle& r);
// 0..3 corners, 4..7 side midpoints.
Point rectangleHandle(const Rectangle& r, int index);
bool rectangleNearEqual(const Rectangle& r, const Rectangle& s, int32_t tolerance);
int32_t rectangleDistance(const Rectangle& r, const Rectangle& s);

// The computed tables, exposed for tests.
const uint32_t* sineTable();      // 512 entries, sin(i/4 degrees) · 2^31
const int32_t* lengthTable();     // 66 entries, sqrt(1 + (i/64)^2) · 2^20
const int32_t* arctangentCoefficients(); // 11 Newton-form coefficients

} // namespace vok
