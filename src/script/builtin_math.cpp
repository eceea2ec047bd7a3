// The Math singleton: its functions as own methods, on integers and 16.16
// fixed values with the fixed-point routines of util/fixed_math.h.
//
// Every function gives NaN for a missing argument, one without a numeric
// meaning, NaN or an infinity sentinel, unless its comment says otherwise.
// Angles arrive in radians; the table routines work in degrees, so
// arguments are turned into degrees in 64 bits and reduced to one turn
// before they meet the 32-bit routines. Powers never loop more than a few
// dozen times per bit of the exponent: integer powers go by squaring, and
// fixed powers stop as soon as the value settles or leaves the fixed range
// (which gives an infinity).
#include <cstdlib>

#include "script/builtins.h"
#include "util/fixed_math.h"

namespace vok::script {

using namespace builtin;

namespace {

constexpr int32_t kPi = 205892;          // 16.16
constexpr int32_t kE = 178140;           // 16.16
constexpr int32_t kLogOfTen = 150903;    // 16.16
constexpr int64_t kFixedMaximum = INT32_MAX - 1;   // largest finite payload
constexpr int64_t kFixedMinimum = INT32_MIN + 2;

// The finite number of argument i; false (the function gives NaN) for a
// missing one, none, NaN and the infinities.
bool finiteArgument(const ActionContext& context, int count, const ActionValue* arguments, int i, Number* out) {
    *out = numberArgument(context, count, arguments, i);
    return isFiniteNumber(*out);
}

int64_t asFixed64(Number n) { return n.kind == kNumberFixed ? n.payload : static_cast<int64_t>(n.payload) * kFixedOne; }

int storeNumber(ActionValue* result, uint32_t kind, int32_t payload) {
    *result = makeNumberValue(kind, payload);
    return 1;
}
int storeNaN(ActionValue* result) {
    *result = makeNaN();
    return 1;
}
int storeFixed(ActionValue* result, int64_t value) {
    if (value > kFixedMaximum) return storeNumber(result, kFixed, kPositiveInfinity);
    if (value < kFixedMinimum) return storeNumber(result, kFixed, kNegativeInfinity);
    return storeNumber(result, kFixed, static_cast<int32_t>(value));
}

uint32_t kindOf(Number n) { return n.kind == kNumberFixed ? kFixed : kInteger; }

int mathAbs(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n = numberArgument(*context, count, arguments, 0);
    if (n.kind != kNumberInteger && n.kind != kNumberFixed) return storeNaN(result);
    if (isInfinitePayload(n.payload)) return storeNumber(result, kindOf(n), kPositiveInfinity);
    return storeNumber(result, kindOf(n), n.payload < 0 ? -n.payload : n.payload);
}

enum class Rounding { kNearest, kDown, kUp };

int roundWith(ActionContext* context, int count, ActionValue* arguments, ActionValue* result, Rounding rounding) {
    Number n = numberArgument(*context, count, arguments, 0);
    if (n.kind != kNumberInteger && n.kind != kNumberFixed) return storeNaN(result);
    if (n.kind == kNumberInteger || isInfinitePayload(n.payload)) return storeNumber(result, kindOf(n), n.payload);
    int32_t whole = n.payload >> 16;
    switch (rounding) {
    case Rounding::kNearest: whole = roundFixed(n.payload); break;
    case Rounding::kDown: break;
    case Rounding::kUp: whole += (n.payload & 0xFFFF) != 0 ? 1 : 0; break;
    }
    return storeNumber(result, kInteger, whole);
}

int mathRound(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return roundWith(c, count, a, r, Rounding::kNearest); }
int mathFloor(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return roundWith(c, count, a, r, Rounding::kDown); }
int mathCeil(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return roundWith(c, count, a, r, Rounding::kUp); }

uint64_t integerSquareRoot(uint64_t value) {
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

// sqrt: 0 gives 0, negative NaN. Integers beyond the fixed range take the
// 64-bit root: fixed while it fits, else the integer root.
int mathSqrt(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n) || n.payload < 0) return storeNaN(result);
    if (n.payload == 0) return storeNumber(result, kInteger, 0);
    if (n.kind == kNumberFixed) return storeNumber(result, kFixed, fixedSquareRoot(n.payload));
    if (n.payload < 32768) return storeNumber(result, kFixed, fixedSquareRoot(n.payload << 16));
    uint64_t root = integerSquareRoot(static_cast<uint64_t>(n.payload) << 32);
    if (root <= static_cast<uint64_t>(kFixedMaximum)) return storeNumber(result, kFixed, static_cast<int32_t>(root));
    return storeNumber(result, kInteger, static_cast<int32_t>(integerSquareRoot(static_cast<uint64_t>(n.payload))));
}

// Radians (16.16, as 64 bits) to degrees: divided by pi, times 180,
// reduced to one turn.
Fixed radiansToDegrees(int64_t radians) {
    // radians / pi in 16.16, in two steps so that no product leaves 64 bits.
    int64_t halfTurns = (radians / kPi) * kFixedOne + (radians % kPi) * kFixedOne / kPi;
    return static_cast<Fixed>((halfTurns * 180) % (int64_t{360} * kFixedOne));
}

enum class Trigonometry { kSine, kCosine, kTangent };

int trigonometry(ActionContext* context, int count, ActionValue* arguments, ActionValue* result, Trigonometry which) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n)) return storeNaN(result);
    if (n.payload == 0 && which != Trigonometry::kCosine) return storeNumber(result, kFixed, 0);
    Fixed degrees = radiansToDegrees(asFixed64(n));
    switch (which) {
    case Trigonometry::kSine: return storeNumber(result, kFixed, fixedSine(degrees));
    case Trigonometry::kCosine: return storeNumber(result, kFixed, fixedCosine(degrees));
    case Trigonometry::kTangent: return storeNumber(result, kFixed, fixedTangent(degrees));
    }
    return 0;
}

int mathSin(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return trigonometry(c, count, a, r, Trigonometry::kSine); }
int mathCos(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return trigonometry(c, count, a, r, Trigonometry::kCosine); }
int mathTan(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return trigonometry(c, count, a, r, Trigonometry::kTangent); }

// asin and acos are defined on -1 .. 1 only; outside it they give NaN.
int mathAsin(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n)) return storeNaN(result);
    int64_t x = asFixed64(n);
    if (x > kFixedOne || x < -kFixedOne) return storeNaN(result);
    return storeNumber(result, kFixed, fixedArcsine(static_cast<Fixed>(x)));
}

int mathAcos(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n)) return storeNaN(result);
    int64_t x = asFixed64(n);
    if (x > kFixedOne || x < -kFixedOne) return storeNaN(result);
    if (x == kFixedOne) return storeNumber(result, kFixed, 0);
    if (x == -kFixedOne) return storeNumber(result, kFixed, kPi);
    return storeNumber(result, kFixed, fixedArccosine(static_cast<Fixed>(x)));
}

int32_t degreesToRadians(Fixed degrees) { return static_cast<int32_t>(static_cast<int64_t>(degrees) * kPi / 180 / kFixedOne); }

int mathAtan(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n)) return storeNaN(result);
    if (n.payload == 0) return storeNumber(result, kInteger, 0);
    int64_t x = asFixed64(n);
    // Beyond the fixed range the angle is 90 degrees within the table's step.
    Fixed clamped = static_cast<Fixed>(x > kFixedMaximum ? kFixedMaximum : x < -kFixedMaximum ? -kFixedMaximum : x);
    return storeNumber(result, kFixed, degreesToRadians(fixedArctangent(clamped)));
}

int mathAtan2(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number y;
    if (!finiteArgument(*context, count, arguments, 0, &y)) return storeNaN(result);
    if (y.payload == 0) return storeNumber(result, kInteger, 0);
    Number x = numberArgument(*context, count, arguments, 1);
    if (x.kind == kNumberNone || ((x.kind == kNumberInteger || x.kind == kNumberFixed) && x.payload == 0)) {
        return storeNumber(result, kFixed, y.payload < 0 ? -kPi / 2 : kPi / 2);
    }
    if (!isFiniteNumber(x)) return storeNaN(result);
    int64_t dy = y.kind == x.kind ? y.payload : asFixed64(y);
    int64_t dx = y.kind == x.kind ? x.payload : asFixed64(x);
    // Only the ratio matters: scale both into 32 bits together.
    while (dy > INT32_MAX / 2 || dy < -(INT32_MAX / 2) || dx > INT32_MAX / 2 || dx < -(INT32_MAX / 2)) {
        dy /= 2;
        dx /= 2;
    }
    if (dx == 0) return storeNumber(result, kFixed, dy < 0 ? -kPi / 2 : kPi / 2);
    return storeNumber(result, kFixed, degreesToRadians(vectorAngle(static_cast<int32_t>(dx), static_cast<int32_t>(dy))));
}

// x^n of a fixed x by repeated 16.16 multiplication. Stops early once the
// value no longer changes (or alternates, for a negative x), so a huge n
// costs what the value needs; a value leaving the fixed range is an
// infinity of its sign.
int64_t fixedRepeatedPower(Fixed x, uint32_t n) {
    int64_t value = kFixedOne;
    int64_t previous = kFixedOne + 1;   // no value before the first
    for (uint32_t i = 0; i < n; i++) {
        int64_t next = (value * x) >> 16;
        if (next > kFixedMaximum || next < kFixedMinimum) return next > 0 ? kPositiveInfinity : kNegativeInfinity;
        if (next == value) return value;
        // Alternating from here on: the parity of the steps left decides.
        if (next == previous) return ((n - i - 1) & 1u) == 0 ? next : value;
        previous = value;
        value = next;
    }
    return value;
}

// 1 / value for a fixed value (infinities give 0, 0 gives +Infinity).
int64_t fixedReciprocal(int64_t value) {
    if (value == kPositiveInfinity || value == kNegativeInfinity) return 0;
    if (value == 0) return kPositiveInfinity;
    return (int64_t{1} << 32) / value;
}

// x^y for an integer y: integers by squaring (wrapping in 32 bits like
// repeated multiplication), fixed values by repeated multiplication; a
// negative y gives the reciprocal.
int integerPower(Number x, int32_t y, ActionValue* result) {
    uint32_t count = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
    if (x.kind == kNumberInteger && y >= 0) {
        uint32_t value = 1;
        uint32_t base = static_cast<uint32_t>(x.payload);
        for (uint32_t e = count; e != 0; e >>= 1) {
            if (e & 1u) value *= base;
            base *= base;
        }
        return storeNumber(result, kInteger, static_cast<int32_t>(value));
    }
    int64_t base = asFixed64(x);
    int64_t value;
    if (base > kFixedMaximum || base < kFixedMinimum) {
        value = count == 0 ? kFixedOne : ((base > 0 || (count & 1u) == 0) ? kPositiveInfinity : kNegativeInfinity);
    } else {
        value = fixedRepeatedPower(static_cast<Fixed>(base), count);
    }
    return storeFixed(result, y < 0 ? fixedReciprocal(value) : value);
}

// x^y for a fixed y: the whole part by repeated multiplication, the
// fraction in tenths through the tenth root; x <= 0 gives 0. A negative y
// gives the reciprocal of x^|y|.
int fractionalPower(Number x, int32_t y, ActionValue* result) {
    int64_t base = asFixed64(x);
    if (base <= 0) return storeNumber(result, kFixed, 0);
    int64_t magnitude = y < 0 ? -static_cast<int64_t>(y) : y;
    if (base > kFixedMaximum) return storeFixed(result, y < 0 ? 0 : kPositiveInfinity);
    int64_t value = fixedRepeatedPower(static_cast<Fixed>(base), static_cast<uint32_t>(magnitude >> 16));
    int32_t tenths = static_cast<int32_t>((10 * (magnitude & 0xFFFF) + 32768) / 65536);
    if (tenths > 0 && value != kPositiveInfinity) {
        int64_t part = fixedRepeatedPower(fixedNthRoot(static_cast<Fixed>(base), 10), static_cast<uint32_t>(tenths));
        value = part == kPositiveInfinity ? part : (value * part) >> 16;
        if (value > kFixedMaximum) value = kPositiveInfinity;
    }
    return storeFixed(result, y < 0 ? fixedReciprocal(value) : value);
}

int power(Number x, Number y, ActionValue* result) {
    if (y.kind == kNumberInteger) return integerPower(x, y.payload, result);
    return fractionalPower(x, y.payload, result);
}

int mathPow(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number x;
    Number y;
    if (!finiteArgument(*context, count, arguments, 0, &x) || !finiteArgument(*context, count, arguments, 1, &y)) {
        return storeNaN(result);
    }
    return power(x, y, result);
}

int mathExp(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number y;
    if (!finiteArgument(*context, count, arguments, 0, &y)) return storeNaN(result);
    return power(Number{kNumberFixed, kE}, y, result);
}

// log: negative NaN, 0 -Infinity. Integers beyond the fixed range are
// divided by ten (adding ln 10 each time) until they fit.
int mathLog(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    Number n;
    if (!finiteArgument(*context, count, arguments, 0, &n) || n.payload < 0) return storeNaN(result);
    if (n.payload == 0) return storeNumber(result, kInteger, kNegativeInfinity);
    if (n.kind == kNumberFixed) return storeNumber(result, kFixed, fixedNaturalLog(n.payload));
    int32_t whole = n.payload;
    int32_t added = 0;
    while (whole >= 32768) {
        whole /= 10;
        added += kLogOfTen;
    }
    return storeNumber(result, kFixed, fixedNaturalLog(whole << 16) + added);
}

int extreme(ActionContext* context, int count, ActionValue* arguments, ActionValue* result, bool larger) {
    Number a;
    Number b;
    if (!finiteArgument(*context, count, arguments, 0, &a) || !finiteArgument(*context, count, arguments, 1, &b)) {
        return storeNaN(result);
    }
    bool takeA = larger ? asFixed64(a) >= asFixed64(b) : asFixed64(a) <= asFixed64(b);
    Number chosen = takeA ? a : b;
    return storeNumber(result, kindOf(chosen), chosen.payload);
}

int mathMin(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return extreme(c, count, a, r, false); }
int mathMax(ActionContext* c, ActionValue*, int count, ActionValue* a, ActionValue* r) { return extreme(c, count, a, r, true); }

int mathRandom(ActionContext* context, ActionValue*, int, ActionValue*, ActionValue* result) {
    int64_t drawn = drawRandom(*context, INT32_MAX);
    return storeNumber(result, kFixed, static_cast<int32_t>((drawn << 16) / INT32_MAX));
}

const MethodEntry kMathMethods[] = {
    {"abs", mathAbs},   {"log", mathLog},     {"tan", mathTan},     {"min", mathMin},     {"cos", mathCos},
    {"max", mathMax},   {"sin", mathSin},     {"exp", mathExp},     {"pow", mathPow},     {"ceil", mathCeil},
    {"atan", mathAtan}, {"acos", mathAcos},   {"asin", mathAsin},   {"sqrt", mathSqrt},   {"atan2", mathAtan2},
    {"floor", mathFloor}, {"round", mathRound}, {"random", mathRandom},
};

} // namespace

bool installMathObject(ActionContext& context) {
    return addMethods(context, context.classObjects[kClassMath], kMathMethods);
}

} // namespace vok::script
