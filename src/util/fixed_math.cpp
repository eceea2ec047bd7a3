// Fixed-point arithmetic, points, matrices and rectangles (see fixed_math.h).
#include "util/fixed_math.h"

#include <cmath>
#include <initializer_list>

namespace vok {

namespace {

// Nodes of the arctangent polynomial, x in units of 2^-25 over [0, 1].
constexpr int32_t kArctangentNodes[11] = {0,        3355,     16777,    33554,    335544,  3355443,
                                          10066329, 16777216, 23488102, 30198988, 33554432};
// Highest-order term of the nested evaluation (the value it starts from).
constexpr int32_t kArctangentStart = static_cast<int32_t>(0xFE34E3A5u);
// The polynomial works in units of 2^-25; results are shifted down by 9 bits to reach 16.16.
constexpr int kArctangentScale = 25;

// Holds three tables. The sine table has one entry per quarter degree, scaled by 2^31. The length
// table holds sqrt(1+t²) for t in 64ths, scaled by 2^20. The arctangent table holds Newton
// coefficients scaled by 2^25.
struct MathTables {
    bool built = false;
    uint32_t sine[512];
    int32_t length[66];
    int32_t arctangent[11];
};
MathTables gTables;

// The tables are made from their definitions once; the only floating point
// of the drawing code runs here, before any value is used.
const MathTables& tables() {
    // Built on the first call; later calls return the cached tables.
    if (gTables.built) return gTables;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 512; i++) {
        double value = std::sin(i / 4.0 * pi / 180.0) * 2147483648.0;
        if (value < 0) value = 0;
        // Entries 0..361 cover 0 to 90.25 degrees, since fixedSine reads index+1 up to 361. Higher
        // entries stay zero.
        gTables.sine[i] = i <= 361 ? static_cast<uint32_t>(std::llround(value)) : 0;
    }
    // Pins the 90-degree entry to exactly 2^31.
    gTables.sine[360] = 0x80000000u;
    for (int i = 0; i <= 64; i++) {
        gTables.length[i] = static_cast<int32_t>(std::llround(std::sqrt(1.0 + (i / 64.0) * (i / 64.0)) * 1048576.0));
    }
    // Duplicated so that vectorLength's index+1 stays inside the table when the ratio is exactly 1
    // (index 64).
    gTables.length[65] = gTables.length[64];
    // Newton divided differences of atan (in degrees) over the nodes; the
    // coefficient j is f[n0..nj], scaled by 2^25 as the evaluation expects.
    double nodes[11], differences[11];
    for (int i = 0; i < 11; i++) {
        nodes[i] = kArctangentNodes[i] / 33554432.0;
        differences[i] = std::atan(nodes[i]) * 180.0 / pi;
    }
    gTables.arctangent[0] = static_cast<int32_t>(std::llround(differences[0] * 33554432.0));
    for (int order = 1; order < 11; order++) {
        for (int i = 10; i >= order; i--) {
            differences[i] = (differences[i] - differences[i - 1]) / (nodes[i] - nodes[i - order]);
        }
        gTables.arctangent[order] = static_cast<int32_t>(std::llround(differences[order] * 33554432.0));
    }
    gTables.built = true;
    return gTables;
}

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

const uint32_t* sineTable() { return tables().sine; }
const int32_t* lengthTable() { return tables().length; }
const int32_t* arctangentCoefficients() { return tables().arctangent; }

// Widens to 64 bits before the 16-bit shift; a zero divisor yields 0. Example: 1.5/0.5 is
// 98304·65536/32768 = 196608, which is 3.0.
Fixed fixedDivide(Fixed a, Fixed b) {
    if (b == 0) return 0;
    return static_cast<Fixed>((static_cast<int64_t>(a) * 65536) / b);
}

int32_t fixedDivideShift(int32_t a, int32_t b, int shift) {
    // A zero divisor saturates toward the sign of the dividend.
    if (b == 0) return a >= 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>((static_cast<int64_t>(a) * (int64_t{1} << shift)) / b);
}

// Approximates Euclidean length as sum minus half the smaller component; (3, 4) gives 7−1 = 6.
int32_t octagonalDistance(int32_t dx, int32_t dy) {
    dx = absolute(dx);
    dy = absolute(dy);
    int32_t smaller = dx < dy ? dx : dy;
    return saturate(static_cast<int64_t>(dx) + dy - (smaller >> 1));
}

// Works out to half the larger component; (3, 4) gives (7−3)>>1 = 2.
int32_t closenessDistance(int32_t dx, int32_t dy) {
    dx = absolute(dx);
    dy = absolute(dy);
    int32_t smaller = dx < dy ? dx : dy;
    return static_cast<int32_t>((static_cast<int64_t>(dx) + dy - smaller) >> 1);
}

// Scales the larger component by an interpolated sqrt(1+(smaller/larger)²). For (3, 4), the ratio
// 49152 gives index 48 and fraction 0. Then table[48] is 1.25·2^20, the factor is 81920 (1.25) and
// the result is 4·1.25 = 5.
int32_t vectorLength(int32_t x, int32_t y) {
    int64_t ax = x < 0 ? -static_cast<int64_t>(x) : x, ay = y < 0 ? -static_cast<int64_t>(y) : y;
    int64_t larger = ax > ay ? ax : ay;
    int64_t smaller = ax > ay ? ay : ax;
    if (larger == 0) return 0;
    const int32_t* table = tables().length;
    int32_t ratio = static_cast<int32_t>((smaller << 16) / larger); // 0..0x10000
    int32_t index = ratio >> 10, fraction = ratio & 1023;
    // The sum of the two weighted entries carries a scale of 2^30; shifting by 14 leaves a 16.16
    // factor.
    int64_t factor = (static_cast<int64_t>(table[index]) * (1024 - fraction) + static_cast<int64_t>(table[index + 1]) * fraction) >> 14;
    return saturate((larger * factor) >> 16);
}

// A zero-length vector returns (0, 0) rather than dividing.
Point normaliseVector(Point v, int32_t length) {
    int32_t current = vectorLength(v.x, v.y);
    if (current == 0) return {0, 0};
    return {saturate(static_cast<int64_t>(v.x) * length / current), saturate(static_cast<int64_t>(v.y) * length / current)};
}

Point polarToPoint(Point origin, int32_t length, Fixed degrees) {
    return {origin.x + fixedMultiply(length, fixedCosine(degrees)), origin.y + fixedMultiply(length, fixedSine(degrees))};
}

// Reduces the angle to 0..360, then folds it into 0..90 with a sign. This gives the table index in
// quarter degrees. Example: 210° becomes 30°, negative; 30° is index 120 with fraction 0, and
// table[120] = 2^30 rounds to 32768, so the result is −0.5.
Fixed fixedSine(Fixed degrees) {
    const uint32_t* table = tables().sine;
    int64_t angle = degrees % (360 * kFixedOne);
    if (angle < 0) angle += 360 * kFixedOne;
    bool negative = false;
    if (angle <= 90 * kFixedOne) {
    } else if (angle <= 180 * kFixedOne) {
        angle = 180 * kFixedOne - angle;
    } else if (angle <= 270 * kFixedOne) {
        angle -= 180 * kFixedOne;
        negative = true;
    } else {
        angle = 360 * kFixedOne - angle;
        negative = true;
    }
    int64_t quarters = angle * 4;
    int32_t index = static_cast<int32_t>(quarters >> 16);
    int32_t fraction = static_cast<int32_t>(quarters & 0xFFFF);
    int64_t value;
    // In the upper half of a quarter degree the next entry is taken as is; only the lower half is
    // interpolated.
    if (fraction >= 0x8000) {
        value = table[index + 1];
    } else {
        value = table[index] + (((static_cast<int64_t>(table[index + 1]) - table[index]) * fraction) >> 16);
    }
    // Rounds from the table's 2^31 scale down to 16.16.
    int32_t result = static_cast<int32_t>((value + (1 << 14)) >> 15);
    return negative ? -result : result;
}

Fixed fixedCosine(Fixed degrees) {
    // Uses cos d = sin(90 − d); fixedSine itself handles the negative remainder.
    int64_t angle = static_cast<int64_t>(90) * kFixedOne - degrees;
    return fixedSine(static_cast<Fixed>(angle % (360 * kFixedOne)));
}

Fixed fixedTangent(Fixed degrees) {
    Fixed cosine = fixedCosine(degrees);
    // A cosine from 0 to 6 (within 7/65536 of zero, from above) returns INT32_MAX; other cosines
    // divide with saturation.
    if (cosine >= 0 && cosine < 7) return INT32_MAX;
    return saturate((static_cast<int64_t>(fixedSine(degrees)) << 16) / cosine);
}

// Uses the first four terms of the arcsine series. c3, c5 and c7 are built as 0.5, 0.375 and
// 0.3125 in 16.16, so after the divisions the terms are x³/6, 3x⁵/40 and 5x⁷/112.
Fixed fixedArcsine(Fixed x) {
    Fixed x2 = fixedMultiply(x, x);
    Fixed x3 = fixedMultiply(x2, x);
    Fixed x5 = fixedMultiply(x3, x2);
    Fixed x7 = fixedMultiply(x5, x2);
    Fixed c3 = 32768;
    Fixed c5 = fixedMultiply(c3, 49152);
    Fixed c7 = fixedMultiply(c5, 54613);
    return x + fixedMultiply(c3, x3) / 3 + fixedMultiply(c5, x5) / 5 + fixedMultiply(c7, x7) / 7;
}

// fixedDivide halves 205892 in 16.16 terms to 102946; the arcsine is subtracted from that.
Fixed fixedArccosine(Fixed x) { return fixedDivide(205892, 0x20000) - fixedArcsine(x); }

// Evaluates the Newton-form polynomial, in degrees, for |x| ≤ 1, and reflects larger values. The
// sign is restored last.
Fixed fixedArctangent(Fixed x) {
    bool negative = x < 0;
    int64_t magnitude = x < 0 ? -static_cast<int64_t>(x) : x;
    Fixed result;
    if (magnitude <= kFixedOne) {
        const int32_t* coefficients = tables().arctangent;
        int64_t scaled = magnitude << (kArctangentScale - 16);
        int64_t value = kArctangentStart;
        for (int j = 10; j >= 0; j--) {
            // Nested evaluation over the nodes, one coefficient per step, at 2^-25 scale.
            value = (((scaled - kArctangentNodes[j]) * value) >> kArctangentScale) + coefficients[j];
        }
        result = static_cast<Fixed>((value + (int64_t{1} << (kArctangentScale - 17))) >> (kArctangentScale - 16));
    } else {
        // Uses atan x = 90 − atan(1/x), where 2^32/magnitude is 1/x in 16.16. Example: 2.0 gives
        // 0.5, and 90 − 26.57 = 63.43.
        result = 90 * kFixedOne - fixedArctangent(static_cast<Fixed>((int64_t{1} << 32) / magnitude));
    }
    return negative ? -result : result;
}

// dx = 0 gives ±90 directly. A negative dx moves the arctangent into the left half-plane, so (−1,
// 1) gives −45 + 180 = 135 and (−1, 0) gives 180.
Fixed vectorAngle(int32_t dx, int32_t dy) {
    if (dx == 0) return dy < 0 ? -90 * kFixedOne : 90 * kFixedOne;
    Fixed angle = fixedArctangent(saturate((static_cast<int64_t>(dy) << 16) / dx));
    if (dx < 0) angle += dy >= 0 ? 180 * kFixedOne : -180 * kFixedOne;
    return angle;
}

// Starts from the integer square root of the whole part, at least 1, then takes up to 8 Newton
// steps g = (x/g + g)/2. For 2.0 the steps run 1.0, 1.5, 1.4167, 1.4142.
Fixed fixedSquareRoot(Fixed x) {
    if (x <= 0) return 0;
    int32_t whole = x >> 16;
    int32_t guess = 1;
    // Multiplies the guess by 10 for every factor of 100, so the increment loop below only has to
    // climb one decimal digit.
    for (int32_t digits = whole; digits >= 100; digits /= 100) guess *= 10;
    while (static_cast<int64_t>(guess + 1) * (guess + 1) <= whole) guess++;
    Fixed g = guess << 16;
    for (int step = 0; step < 8; step++) {
        Fixed next = static_cast<Fixed>((static_cast<int64_t>(fixedDivide(x, g)) + g) / 2);
        // A step that changes nothing repeats itself: the rest are the same.
        if (next <= 0 || next == g) break;
        g = next;
    }
    return g;
}

namespace {
// A non-positive n runs no steps and returns 1.0.
Fixed fixedPowerInteger(Fixed x, int32_t n) {
    Fixed result = kFixedOne;
    for (int32_t i = 0; i < n; i++) result = fixedMultiply(result, x);
    return result;
}
} // namespace

// Takes the largest integer g with (g+1)^n not above the whole part, then applies Newton steps g =
// ((n−1)g + x/g^(n−1))/n. For example, the cube root of 8.0 starts at 2 and stays at 2.0. n ≤ 1
// returns x, and a non-positive x returns 0.
Fixed fixedNthRoot(Fixed x, int n) {
    if (n <= 1) return x;
    if (x <= 0) return 0;
    int32_t whole = x >> 16;
    int32_t guess = 1;
    while (guess < 46341) {
        int64_t power = 1;
        // Stops multiplying once the power passes the whole part, which keeps the 64-bit product
        // small.
        for (int i = 0; i < n && power <= whole; i++) power *= guess + 1;
        if (power > whole) break;
        guess++;
    }
    Fixed g = guess << 16;
    for (int step = 0; step < 8; step++) {
        Fixed power = fixedPowerInteger(g, n - 1);
        if (power == 0) break;
        int64_t next = (static_cast<int64_t>(n - 1) * g + fixedDivide(x, power)) / n;
        if (next <= 0) break;
        g = saturate(next);
    }
    return g;
}

// Two integer operands multiply y times, with each product cut to 32 bits. A fixed base with an
// integer exponent uses |y| and takes the reciprocal when y < 0. A fixed exponent applies its
// whole part by repetition and its fraction as a count of tenth roots.
int32_t fixedPower(int32_t x, bool xIsFixed, int32_t y, bool yIsFixed) {
    if (y == 0) return xIsFixed || yIsFixed ? kFixedOne : 1;
    if (!yIsFixed) {
        if (!xIsFixed) {
            int64_t result = 1;
            for (int32_t i = 0; i < y; i++) result = static_cast<int32_t>(result * x);
            return static_cast<int32_t>(result);
        }
        int32_t count = y < 0 ? -y : y;
        Fixed result = fixedPowerInteger(x, count);
        return y < 0 ? fixedDivide(kFixedOne, result) : result;
    }
    Fixed base = xIsFixed ? x : saturate(static_cast<int64_t>(x) << 16);
    if (base <= 0) return 0;
    int32_t whole = y / kFixedOne; // truncated towards zero
    Fixed result = whole < 1 ? kFixedOne : fixedPowerInteger(base, whole);
    int32_t fraction = y & 0xFFFF;
    // Rounds the fraction to tenths. For 4^2.5, the fraction 0x8000 gives 5, and (10th root of
    // 4)^5 ≈ 2.0 times 16.0 gives about 32.
    int32_t tenths = (10 * fraction + 32768) / 65536;
    if (tenths > 0) result = fixedMultiply(result, fixedPowerInteger(fixedNthRoot(base, 10), tenths));
    return result;
}

// A non-positive x gives INT32_MIN. Values below 1.0 use ln x = −ln(1/x). Each division by 10 adds
// the constant 150903 to the result.
Fixed fixedNaturalLog(Fixed x) {
    if (x <= 0) return INT32_MIN;
    bool negative = false;
    if (x < kFixedOne) {
        x = fixedDivide(kFixedOne, x);
        negative = true;
    }
    int32_t result = 0;
    while (x >= 10 * kFixedOne) {
        x /= 10;
        result += 150903;
    }
    int32_t factor = 1;
    // Each square root halves the logarithm; factor counts the halvings, and the loop stops at
    // 72089 (about 1.1).
    while (x > 72089) {
        x = fixedSquareRoot(x);
        factor *= 2;
    }
    Fixed u = x - kFixedOne;
    Fixed u2 = fixedMultiply(u, u), u3 = fixedMultiply(u2, u), u4 = fixedMultiply(u3, u);
    // Four terms of ln(1+u) for the small u that remains, multiplied back by factor.
    result += (u - u2 / 2 + u3 / 3 - u4 / 4) * factor;
    return negative ? -result : result;
}

Matrix matrixIdentity() { return {kFixedOne, 0, 0, kFixedOne, 0, 0}; }
Matrix matrixScale(Fixed sx, Fixed sy) { return {sx, 0, 0, sy, 0, 0}; }

// Sums of products saturate: hostile matrices must not wrap into the
// opposite corner (and signed overflow is not allowed to happen at all).
namespace {
inline int32_t sum(int64_t a, int64_t b, int64_t c = 0) { return saturate(a + b + c); }
inline int64_t product(int32_t a, int32_t b) { return fixedMultiply(a, b); }
} // namespace

// Applies m first and then n: the result maps p to n(m(p)).
Matrix matrixConcatenate(const Matrix& m, const Matrix& n) {
    Matrix r;
    // Scale-and-translate matrices skip the cross terms.
    if (m.b == 0 && m.c == 0 && n.b == 0 && n.c == 0) {
        r.a = fixedMultiply(n.a, m.a);
        r.b = r.c = 0;
        r.d = fixedMultiply(n.d, m.d);
        r.tx = sum(product(n.a, m.tx), n.tx);
        r.ty = sum(product(n.d, m.ty), n.ty);
        return r;
    }
    r.a = sum(product(n.a, m.a), product(n.c, m.b));
    r.b = sum(product(n.b, m.a), product(n.d, m.b));
    r.c = sum(product(n.a, m.c), product(n.c, m.d));
    r.d = sum(product(n.b, m.c), product(n.d, m.d));
    r.tx = sum(product(n.a, m.tx), product(n.c, m.ty), n.tx);
    r.ty = sum(product(n.b, m.tx), product(n.d, m.ty), n.ty);
    return r;
}

namespace {
// Left shifts go through unsigned so that no signed overflow occurs; a negative n shifts right
// arithmetically.
int32_t shiftBy(int32_t v, int n) {
    if (n >= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << n);
    return v >> -n;
}
} // namespace

// Diagonal matrices invert entry by entry. For general matrices, all-zero entries or a zero
// determinant return the identity.
Matrix matrixInvert(const Matrix& m) {
    Matrix r;
    if (m.b == 0 && m.c == 0) {
        r.a = fixedDivide(kFixedOne, m.a);
        r.d = fixedDivide(kFixedOne, m.d);
        r.b = r.c = 0;
        r.tx = saturate(-product(r.a, m.tx));
        r.ty = saturate(-product(r.d, m.ty));
        return r;
    }
    uint32_t largest = 0;
    for (int32_t v : {m.a, m.b, m.c, m.d}) {
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        if (magnitude > largest) largest = magnitude;
    }
    if (largest == 0) return matrixIdentity();
    // Bring the largest entry into [2^29, 2^30) so the determinant keeps
    // as many significant bits as a 64-bit product allows.
    int k = 0;
    uint64_t scaled = largest;
    // Finds k such that largest·2^k falls in [2^29, 2^30), first in steps of 6 bits and then one
    // bit at a time.
    while (scaled < (1u << 24)) {
        scaled <<= 6;
        k += 6;
    }
    while (scaled < (1u << 29)) {
        scaled <<= 1;
        k++;
    }
    while (scaled >= (1u << 30)) {
        scaled >>= 1;
        k--;
    }
    // The determinant keeps a scale of 2^(32−s). Entries near 1.0 (2^16) give k = 13 and s = 6;
    // the numerators are then shifted by 16−s = 10, so with a = d = 1.0 and b = 1 the quotient is
    // 2^26/2^26, which is 1.0.
    int s = 2 * (16 - k);
    int32_t determinant;
    if (s > 0) {
        int64_t ad = static_cast<int64_t>(m.a) * m.d, bc = static_cast<int64_t>(m.b) * m.c;
        determinant = saturate((ad >> s) - (bc >> s));
    } else {
        // This branch runs only when every entry is below 2^14, so the 32-bit products hold the
        // whole determinant.
        determinant = static_cast<int32_t>(static_cast<uint32_t>(m.a) * static_cast<uint32_t>(m.d) -
                                           static_cast<uint32_t>(m.b) * static_cast<uint32_t>(m.c));
        s = 0;
    }
    if (determinant == 0) return matrixIdentity();
    r.a = fixedDivide(shiftBy(m.d, 16 - s), determinant);
    r.b = saturate(-static_cast<int64_t>(fixedDivide(shiftBy(m.b, 16 - s), determinant)));
    r.c = saturate(-static_cast<int64_t>(fixedDivide(shiftBy(m.c, 16 - s), determinant)));
    r.d = fixedDivide(shiftBy(m.a, 16 - s), determinant);
    r.tx = saturate(-(product(r.a, m.tx) + product(r.c, m.ty)));
    r.ty = saturate(-(product(r.b, m.tx) + product(r.d, m.ty)));
    return r;
}

Point transformPoint(const Matrix& m, Point p) {
    return {sum(product(m.a, p.x), product(m.c, p.y), m.tx), sum(product(m.b, p.x), product(m.d, p.y), m.ty)};
}

Point transformVector(const Matrix& m, Point v) {
    return {sum(product(m.a, v.x), product(m.c, v.y)), sum(product(m.b, v.x), product(m.d, v.y))};
}

// Transforms all four corners and returns their bounding box, so rotations grow the box. An empty
// rectangle is returned unchanged.
Rectangle transformRectangle(const Matrix& m, const Rectangle& r) {
    if (rectangleIsEmpty(r)) return r;
    Point corners[4] = {{r.xMin, r.yMin}, {r.xMax, r.yMin}, {r.xMin, r.yMax}, {r.xMax, r.yMax}};
    Rectangle result = rectangleEmpty();
    for (Point corner : corners) {
        Point p = transformPoint(m, corner);
        if (rectangleIsEmpty(result)) {
            result = {p.x, p.x, p.y, p.y};
        } else {
            if (p.x < result.xMin) result.xMin = p.x;
            if (p.x > result.xMax) result.xMax = p.x;
            if (p.y < result.yMin) result.yMin = p.y;
            if (p.y > result.yMax) result.yMax = p.y;
        }
    }
    return result;
}

int32_t transformWidth(const Matrix& m, int32_t width) {
    Point v = transformVector(m, {width, width});
    // For the identity, (w, w) has length w·1.4142, and the factor 46341/65536 ≈ 0.7071 brings it
    // back to w. A positive width never drops below 1.
    int32_t device = fixedMultiply(vectorLength(v.x, v.y), 46341);
    if (width > 0 && device < 1) device = 1;
    return device;
}

bool matrixNearEqual(const Matrix& m, const Matrix& n, int32_t tolerance) {
    return absolute(m.a - n.a) <= tolerance && absolute(m.b - n.b) <= tolerance && absolute(m.c - n.c) <= tolerance &&
           absolute(m.d - n.d) <= tolerance && absolute(m.tx - n.tx) <= tolerance && absolute(m.ty - n.ty) <= tolerance;
}

bool matrixIsIdentity(const Matrix& m) {
    return m.a == kFixedOne && m.d == kFixedOne && m.b == 0 && m.c == 0 && m.tx == 0 && m.ty == 0;
}

// All four coordinates set to kEmptyCoordinate serve as the empty value that the other rectangle
// functions test for.
Rectangle rectangleEmpty() { return {kEmptyCoordinate, kEmptyCoordinate, kEmptyCoordinate, kEmptyCoordinate}; }

Rectangle rectangleFromCorners(Point p, Point q) {
    return {p.x < q.x ? p.x : q.x, p.x < q.x ? q.x : p.x, p.y < q.y ? p.y : q.y, p.y < q.y ? q.y : p.y};
}

Rectangle rectangleUnion(const Rectangle& r, const Rectangle& s) {
    if (rectangleIsEmpty(r)) return s;
    if (rectangleIsEmpty(s)) return r;
    return {r.xMin < s.xMin ? r.xMin : s.xMin, r.xMax > s.xMax ? r.xMax : s.xMax, r.yMin < s.yMin ? r.yMin : s.yMin,
            r.yMax > s.yMax ? r.yMax : s.yMax};
}

// Rectangles that only touch, or that miss each other, give the empty rectangle.
Rectangle rectangleIntersect(const Rectangle& r, const Rectangle& s) {
    if (rectangleIsEmpty(r) || rectangleIsEmpty(s)) return rectangleEmpty();
    Rectangle result = {r.xMin > s.xMin ? r.xMin : s.xMin, r.xMax < s.xMax ? r.xMax : s.xMax,
                        r.yMin > s.yMin ? r.yMin : s.yMin, r.yMax < s.yMax ? r.yMax : s.yMax};
    if (result.xMin >= result.xMax || result.yMin >= result.yMax) return rectangleEmpty();
    return result;
}

bool rectanglesOverlap(const Rectangle& r, const Rectangle& s) { return !rectangleIsEmpty(rectangleIntersect(r, s)); }

bool rectangleContains(const Rectangle& r, Point p) {
    // Edges count as inside.
    return !rectangleIsEmpty(r) && p.x >= r.xMin && p.x <= r.xMax && p.y >= r.yMin && p.y <= r.yMax;
}

// A negative n grows the rectangle; an inset that crosses over yields the empty rectangle, though
// zero width is kept.
Rectangle rectangleInset(const Rectangle& r, int32_t n) {
    if (rectangleIsEmpty(r)) return r;
    Rectangle result = {r.xMin + n, r.xMax - n, r.yMin + n, r.yMax - n};
    if (result.xMin > result.xMax || result.yMin > result.yMax) return rectangleEmpty();
    return result;
}

// The product is taken in 64 bits so that large twip rectangles do not overflow.
int64_t rectangleArea(const Rectangle& r) {
    if (rectangleIsEmpty(r)) return 0;
    return static_cast<int64_t>(r.xMax - r.xMin) * (r.yMax - r.yMin);
}

Point rectangleHandle(const Rectangle& r, int index) {
    int32_t midX = r.xMin + ((r.xMax - r.xMin) >> 1), midY = r.yMin + ((r.yMax - r.yMin) >> 1);
    // Indices 0–3 are corners and 4–7 are edge midpoints; only the low 3 bits count.
    switch (index & 7) {
    case 0: return {r.xMin, r.yMax};
    case 1: return {r.xMax, r.yMax};
    case 2: return {r.xMax, r.yMin};
    case 3: return {r.xMin, r.yMin};
    case 4: return {midX, r.yMax};
    case 5: return {r.xMax, midY};
    case 6: return {midX, r.yMin};
    default: return {r.xMin, midY};
    }
}

bool rectangleNearEqual(const Rectangle& r, const Rectangle& s, int32_t tolerance) {
    return absolute(r.xMin - s.xMin) <= tolerance && absolute(r.xMax - s.xMax) <= tolerance &&
           absolute(r.yMin - s.yMin) <= tolerance && absolute(r.yMax - s.yMax) <= tolerance;
}

// Measures the gap on each axis (0 where the ranges overlap), so overlapping rectangles are 0
// apart.
int32_t rectangleDistance(const Rectangle& r, const Rectangle& s) {
    int32_t dx = 0, dy = 0;
    if (s.xMin > r.xMax) dx = s.xMin - r.xMax;
    else if (r.xMin > s.xMax) dx = r.xMin - s.xMax;
    if (s.yMin > r.yMax) dy = s.yMin - r.yMax;
    else if (r.yMin > s.yMax) dy = r.yMin - s.yMax;
    return vectorLength(dx, dy);
}

} // namespace vok
