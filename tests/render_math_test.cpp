// Fixed-point arithmetic, matrices, rectangles and the computed tables.
#include <gtest/gtest.h>

#include <cmath>

#include "util/fixed_math.h"

namespace vok::render {
namespace {

// `fixedDivide` by zero yields 0, while `fixedDivideShift` saturates toward the sign of the
// numerator. In 16.16 fixed point, 3.0 / 2.0 = 1.5, which is written 0x18000.
TEST(FixedMath, DivisionByZeroFollowsItsRules) {
    EXPECT_EQ(fixedDivide(1, 0), 0);
    EXPECT_EQ(fixedDivideShift(-5, 0, 16), INT32_MIN);
    EXPECT_EQ(fixedDivideShift(5, 0, 16), INT32_MAX);
    EXPECT_EQ(fixedDivide(3 * kFixedOne, 2 * kFixedOne), 0x18000);
    EXPECT_EQ(fixedMultiply(-kFixedOne / 2, 3 * kFixedOne), -3 * kFixedOne / 2);
}

// `roundingShift` adds half before shifting, so halves round upward: 5 >> 1 gives 2.5 → 3, and -5
// >> 1 gives -2.5 → -2. A negative shift shifts left, so 3 with shift -2 gives 12. `interpolate`
// takes a 16.16 fraction, so a quarter of the way from -100 to 100 is -50.
TEST(FixedMath, RoundingShiftAndInterpolation) {
    struct Case {
        int32_t value;
        int shift;
        int32_t expected;
    } cases[] = {{5, 1, 3}, {4, 1, 2}, {-5, 1, -2}, {7, 0, 7}, {3, -2, 12}, {0x18000, 16, 2}};
    for (const Case& c : cases) EXPECT_EQ(roundingShift(c.value, c.shift), c.expected) << c.value << " >> " << c.shift;
    EXPECT_EQ(interpolate(100, 200, 0), 100);
    EXPECT_EQ(interpolate(100, 200, kFixedOne / 2), 150);
    EXPECT_EQ(interpolate(-100, 100, kFixedOne / 4), -50);
}

// Index 120 holds half of index 360's 2^31, and that is 30 degrees. So the sine table has four
// entries per degree, and index 360 is 90 degrees. The length table starts at 2^20, reaches
// √2·2^20 at entry 64, and entry 65 repeats entry 64.
TEST(FixedMath, TablesFollowTheirDefinitions) {
    const uint32_t* sine = sineTable();
    EXPECT_EQ(sine[0], 0u);
    EXPECT_EQ(sine[360], 0x80000000u);
    EXPECT_NEAR(static_cast<double>(sine[120]), 0.5 * 2147483648.0, 2.0); // 30 degrees
    const int32_t* length = lengthTable();
    EXPECT_EQ(length[0], 1 << 20);
    EXPECT_NEAR(length[64], std::sqrt(2.0) * (1 << 20), 1.0);
    EXPECT_EQ(length[65], length[64]);
}

// The tangent at 90 degrees saturates to `INT32_MAX`. The sweep in steps of 17 degrees over ±720
// lands on angles off the table's grid and checks that the functions wrap around beyond one turn.
TEST(FixedMath, SineCosineTangent) {
    EXPECT_EQ(fixedSine(90 * kFixedOne), kFixedOne);
    EXPECT_EQ(fixedSine(0), 0);
    EXPECT_EQ(fixedSine(270 * kFixedOne), -kFixedOne);
    EXPECT_EQ(fixedCosine(0), kFixedOne);
    EXPECT_EQ(fixedTangent(90 * kFixedOne), INT32_MAX);
    for (int degrees = -720; degrees <= 720; degrees += 17) {
        double radians = degrees * 3.14159265358979 / 180.0;
        EXPECT_NEAR(fixedSine(degrees * kFixedOne) / 65536.0, std::sin(radians), 2e-4) << degrees;
        EXPECT_NEAR(fixedCosine(degrees * kFixedOne) / 65536.0, std::cos(radians), 2e-4) << degrees;
    }
}

// `fixedArctangent` and `vectorAngle` return degrees, and `vectorAngle` covers all four quadrants,
// for example (-10, -10) → -135. `fixedArcsine` is compared against `std::asin` directly, so it
// returns radians.
TEST(FixedMath, ArctangentAndAngles) {
    for (double x : {-8.0, -1.0, -0.3, 0.0, 0.01, 0.25, 0.5, 0.75, 1.0, 2.5, 100.0}) {
        double expected = std::atan(x) * 180.0 / 3.14159265358979;
        EXPECT_NEAR(fixedArctangent(static_cast<Fixed>(x * 65536)) / 65536.0, expected, 0.01) << x;
    }
    EXPECT_EQ(vectorAngle(0, 5), 90 * kFixedOne);
    EXPECT_EQ(vectorAngle(0, -5), -90 * kFixedOne);
    EXPECT_NEAR(vectorAngle(-10, 10) / 65536.0, 135.0, 0.01);
    EXPECT_NEAR(vectorAngle(-10, -10) / 65536.0, -135.0, 0.01);
    EXPECT_NEAR(fixedArcsine(kFixedOne / 2) / 65536.0, std::asin(0.5), 1e-3);
}

// `vectorLength(-1000, 1)` gives about 1000 with no fixed scaling, so it works in whatever units
// it is given. In `fixedPower` the flags mark whether the base and the exponent are 16.16 values:
// an integer 3^4 gives 81, and a fixed 2.0^-2 gives 0.25 in fixed point.
TEST(FixedMath, LengthsAndRoots) {
    EXPECT_NEAR(vectorLength(3 * kFixedOne, 4 * kFixedOne) / 65536.0, 5.0, 0.001);
    EXPECT_EQ(vectorLength(0, 0), 0);
    EXPECT_NEAR(vectorLength(-1000, 1) , 1000, 1);
    EXPECT_NEAR(fixedSquareRoot(4 * kFixedOne) / 65536.0, 2.0, 1e-4);
    EXPECT_NEAR(fixedSquareRoot(12345 * kFixedOne) / 65536.0, std::sqrt(12345.0), 1e-2);
    EXPECT_NEAR(fixedSquareRoot(kFixedOne / 4) / 65536.0, 0.5, 1e-3);
    EXPECT_NEAR(fixedNthRoot(27 * kFixedOne, 3) / 65536.0, 3.0, 1e-3);
    EXPECT_NEAR(fixedNaturalLog(100 * kFixedOne) / 65536.0, std::log(100.0), 5e-3);
    EXPECT_NEAR(fixedNaturalLog(kFixedOne / 2) / 65536.0, std::log(0.5), 5e-3);
    EXPECT_EQ(fixedPower(3, false, 4, false), 81);
    EXPECT_NEAR(fixedPower(2 * kFixedOne, true, -2, false) / 65536.0, 0.25, 1e-4);
    EXPECT_NEAR(fixedPower(4 * kFixedOne, true, kFixedOne / 2, true) / 65536.0, 2.0, 0.01);
}

TEST(FixedMath, MatrixInversion) {
    Matrix scaled = {0x20000, 0, 0, 0x10000, 1000, -600};
    Matrix inverse = matrixInvert(scaled);
    EXPECT_EQ(inverse.a, 0x8000);
    EXPECT_EQ(inverse.d, 0x10000);
    EXPECT_EQ(inverse.tx, -500);
    EXPECT_EQ(inverse.ty, 600);
    Matrix singular = {0x20000, 0x10000, 0x40000, 0x20000, 7, 9};
    Matrix identity = matrixIdentity();
    Matrix result = matrixInvert(singular);
    EXPECT_TRUE(matrixNearEqual(result, identity, 0));
    // A rotation composed with its inverse is the identity within rounding.
    Fixed c = fixedCosine(30 * kFixedOne), s = fixedSine(30 * kFixedOne);
    Matrix rotation = {c, s, -s, c, 2000, 3000};
    Matrix product = matrixConcatenate(rotation, matrixInvert(rotation));
    EXPECT_TRUE(matrixNearEqual(product, identity, 4)) << product.a << " " << product.b << " " << product.tx;
}

// The point maps as x = 2·5 + 10 = 20 and y = 3·7 + 20 = 41. The rotation matrix {0, 1, −1, 0}
// sends (x, y) to (−y, x), so x 0..10, y 0..20 becomes x −20..0, y 0..10. A nonzero width never
// transforms to less than 1, while zero stays zero.
TEST(FixedMath, TransformsAndWidths) {
    Matrix m = {0x20000, 0, 0, 0x30000, 10, 20};
    Point p = transformPoint(m, {5, 7});
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 41);
    Rectangle r = transformRectangle({0, 0x10000, -0x10000, 0, 0, 0}, {0, 10, 0, 20});
    EXPECT_EQ(r.xMin, -20);
    EXPECT_EQ(r.xMax, 0);
    EXPECT_EQ(r.yMin, 0);
    EXPECT_EQ(r.yMax, 10);
    EXPECT_NEAR(transformWidth(matrixIdentity(), 100), 100, 1);
    EXPECT_EQ(transformWidth(matrixScale(100, 100), 1), 1); // never thinner than one unit
    EXPECT_EQ(transformWidth(matrixIdentity(), 0), 0);
}

// An inset of 6 on a 10-wide rectangle crosses its sides and leaves it empty. The distance to {13,
// 20, 14, 20} has gaps of 3 and 4, giving 5. `rectangleContains` accepts the corner (10, 10) even
// though `rectanglesOverlap` treats maxima as exclusive.
TEST(FixedMath, Rectangles) {
    Rectangle empty = rectangleEmpty();
    Rectangle r = {0, 10, 0, 10};
    Rectangle u = rectangleUnion(empty, r);
    EXPECT_EQ(u.xMin, 0);
    EXPECT_EQ(u.xMax, 10);
    EXPECT_TRUE(rectangleIsEmpty(rectangleIntersect(r, {20, 30, 0, 10})));
    EXPECT_FALSE(rectanglesOverlap(r, {10, 20, 0, 10})); // maxima are exclusive
    EXPECT_TRUE(rectangleIsEmpty(rectangleInset(r, 6)));
    Rectangle grown = rectangleInset(r, -2);
    EXPECT_EQ(grown.xMin, -2);
    EXPECT_EQ(grown.yMax, 12);
    EXPECT_EQ(rectangleArea(r), 100);
    EXPECT_EQ(rectangleHandle(r, 0).y, 10);
    EXPECT_EQ(rectangleHandle(r, 5).x, 10);
    EXPECT_EQ(rectangleHandle(r, 5).y, 5);
    EXPECT_NEAR(rectangleDistance(r, {13, 20, 14, 20}), 5, 1);
    EXPECT_TRUE(rectangleContains(r, {10, 10}));
}

} // namespace
} // namespace vok::render
