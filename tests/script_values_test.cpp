// Action values: number parsing, literal conversion, text forms and every
// operator's exact result, in tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/action_context.h"
#include "util/memory.h"

namespace {

using namespace vok::script;

// A value described in a table: kind and payload, or text for strings.
struct V {
    // One of the value kinds the script code defines. Integer, fixed and boolean cases keep their
    // payload in number, and only string cases read text.
    uint32_t kind;
    int32_t number;
    const char* text;
};
// Builders for table entries. F takes a raw 16.16 payload rather than a real number, so F(kOne +
// kHalf) means 1.5, stored as 98304.
V I(int32_t n) { return {kInteger, n, nullptr}; }
V F(int32_t raw) { return {kFixed, raw, nullptr}; }
V S(const char* text) { return {kString, 0, text}; }
// A boolean is stored as payload 1 or 0. describe tests the payload for nonzero, so any nonzero
// payload would print "true".
V B(bool b) { return {kBoolean, b ? 1 : 0, nullptr}; }
// Undefined, NaN and null carry no payload. Their number is zero only so that make has something
// to copy.
const V U = {kUndefined, 0, nullptr};
const V N = {kNaN, 0, nullptr};
const V Null = {kNull, 0, nullptr};
// One half and one in 16.16 fixed form: 0x8000 is 32768 and 0x10000 is 65536. F(3 * kOne) is
// therefore 3.0, payload 196608.
constexpr int32_t kHalf = 0x8000;
constexpr int32_t kOne = 0x10000;

// Ties an action context, created for one movie version, to a scope. Each loop iteration builds
// its own Values, so the context and the version-dependent conversions are fresh per case. The
// destructor destroys the context when the iteration ends.
class Values {
public:
    explicit Values(int version) : context(createActionContext(version)) {}
    ~Values() { destroyActionContext(context); }
    // Turns a table entry into a real ActionValue. The whole word is cleared before kind and
    // payload are set, so bits the payload does not cover start at zero. String text is copied
    // into the context with copyText, and a null text leaves the string pointer null, which
    // describe prints as "<no string>". The tests release each made value with releaseValue.
    ActionValue make(const V& v) {
        ActionValue value;
        value.word = 0;
        value.kind = v.kind;
        if (v.kind == kString) value.string = v.text != nullptr ? copyText(*context, v.text) : nullptr;
        else value.number = v.number;
        return value;
    }
    // Created in the constructor and destroyed in the destructor. Tests pass it by reference to
    // every conversion and operator.
    ActionContext* context;
};

// Renders a result for comparison with the expected table text. Integer and fixed values print
// their raw payload, so fixed 1.5 reads "fixed 98304". Any kind outside the switch prints its kind
// number, so an unexpected kind shows up in the failure message.
std::string describe(const ActionValue& value) {
    switch (value.kind) {
    case kInteger: return "int " + std::to_string(value.number);
    case kFixed: return "fixed " + std::to_string(value.number);
    case kBoolean: return value.number ? "true" : "false";
    case kNaN: return "NaN";
    case kUndefined: return "undefined";
    case kNull: return "null";
    case kString: return value.string != nullptr ? "\"" + std::string(value.string) + "\"" : "<no string>";
    default: return "kind " + std::to_string(value.kind);
    }
}

// The same rendering for table inputs, used only in failure messages. Unknown kinds print "?".
std::string describe(const V& v) {
    switch (v.kind) {
    case kInteger: return "int " + std::to_string(v.number);
    case kFixed: return "fixed " + std::to_string(v.number);
    case kBoolean: return v.number ? "true" : "false";
    case kNaN: return "NaN";
    case kUndefined: return "undefined";
    case kNull: return "null";
    case kString: return v.text != nullptr ? "\"" + std::string(v.text) + "\"" : "<no string>";
    default: return "?";
    }
}

// Renders a Number from parsing or conversion. kNumberNone (no number) prints as "none", and every
// kind other than none, integer and fixed prints as "NaN".
std::string describe(Number n) {
    switch (n.kind) {
    case kNumberNone: return "none";
    case kNumberInteger: return "int " + std::to_string(n.payload);
    case kNumberFixed: return "fixed " + std::to_string(n.payload);
    default: return "NaN";
    }
}

// Version 5 parsing rejects leading blanks, trailing text and empty input, returning none. Version
// 4 reads a leading numeric prefix, gives 0 for text with no digits, and still gives none for the
// empty string. Exponents scale to fixed: "1e2" is 100 * 65536 = 6553600, and "1e9" saturates at
// kPositiveInfinity.
TEST(ActionValues, StringsParseByTheParserOfTheMovieVersion) {
    struct Case {
        const char* text;
        int version;
        const char* expected;
    } cases[] = {
        {"12", 5, "int 12"},
        {"-12", 5, "int -12"},
        {"+7", 5, "int 7"},
        {"12abc", 5, "none"},
        {"12abc", 4, "int 12"},
        {"abc", 4, "int 0"},
        {"abc", 5, "none"},
        {"", 4, "none"},
        {"", 5, "none"},
        {" 12", 5, "none"},
        {"1e2", 5, "fixed 6553600"},
        {"1.5", 5, "fixed 98306"},       // 1 + 5 * 6554
        {"-0.25", 5, "fixed -16388"},    // 2 * 6554 + 5 * 656
        {"3.14159", 5, "fixed 205887"},  // digits past the fourth are skipped
        {"1e-1", 5, "fixed 6553"},
        {"1e", 5, "none"},
        {"1e", 4, "fixed 65536"},
        {"2.5e1x", 4, "fixed 1638420"},  // (2 * 65536 + 32770) * 10, trailing text ignored
        {"5.", 5, "int 5"},
        {"1e9", 5, "fixed 2147483647"},  // beyond the fixed range: +Infinity
    };
    // The failure message names the text and the version, because the same text appears under both
    // versions.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(parseNumber(c.text, c.version)), c.expected) << '"' << c.text << "\" v" << c.version;
    }
}

// Reinterprets the float's IEEE bits through memcpy, so the conversion under test receives the raw
// pattern rather than a float value.
uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
// The 64-bit counterpart of floatBits, for the double form of a literal.
uint64_t doubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// The double and float bit patterns of each value must yield the same Number. Values truncate
// toward zero: 0.1 * 65536 = 6553.6 gives 6553. 40000 * 65536 = 2621440000 lies past 2^31, and
// minus 2^32 it wraps to -1673527296.
TEST(ActionValues, LiteralsBecomeFixedValuesWithoutFloatingPointArithmetic) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "int 0"},
        {0.000001, "int 0"},            // below 2^-16
        {0.5, "fixed 32768"},
        {-0.5, "fixed -32768"},
        {1.0, "fixed 65536"},
        {0.1, "fixed 6553"},
        {32767.5, "fixed 2147450880"},
        {40000.0, "fixed -1673527296"}, // does not fit 16.16 and wraps
        {70000.0, "fixed 2147483647"},  // exponent 16: +Infinity
        {-70000.0, "fixed -2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(doubleBitsToNumber(doubleBits(c.value))), c.expected) << "double " << c.value;
        // Narrowing to float changes 0.1 and 0.000001 slightly, yet both still convert to the same
        // payload as the double.
        EXPECT_EQ(describe(floatBitsToNumber(floatBits(static_cast<float>(c.value)))), c.expected) << "float " << c.value;
    }
}

// Integers print in plain decimal, and the infinity sentinels print their raw payload. Fixed
// values print at most four fraction digits: 0.5 reads "0.5001", and whole values such as 3.0 drop
// the point.
TEST(ActionValues, NumbersPrintInBothKinds) {
    struct Case {
        bool fixed;
        int32_t payload;
        const char* expected;
    } cases[] = {
        {false, 0, "0"},
        {false, -42, "-42"},
        {false, kPositiveInfinity, "2147483647"},
        {false, kNegativeInfinity, "-2147483648"},
        {true, 0, "0"},
        {true, kHalf, "0.5001"},
        {true, -kHalf, "-0.5001"},
        {true, 6554, "0.1001"},
        {true, -6554, "-0.1001"},
        {true, 205887, "3.1416"},
        {true, 43690, "0.6667"},
        {true, 7, "0.0001"},
        {true, 3 * kOne, "3"},
        {true, 16384, "0.2501"},         // the digit quotient 10 carries into the digit before
        {true, -32767 * kOne, "-32767"},
        {true, kPositiveInfinity, "2147483647"},
    };
    for (const Case& c : cases) {
        // Sized well above the longest text; the check below caps output at 15 characters.
        char text[24];
        if (c.fixed) fixedToText(c.payload, text);
        else integerToText(c.payload, text);
        EXPECT_STREQ(text, c.expected) << (c.fixed ? "fixed " : "int ") << c.payload;
        EXPECT_LE(std::strlen(text), 15u);
    }
}

// toStringValue gives null for undefined from version 5 on, and "" for NaN and undefined in
// version 4. toNumber gives none for NaN in version 4 but NaN in version 5, and undefined becomes
// NaN only in version 7. Hex text "0x10" does not parse.
TEST(ActionValues, ToStringAndToNumberFollowTheKindTable) {
    struct Case {
        V value;
        int version;
        const char* text;    // null: no string
        const char* number;
    } cases[] = {
        {N, 4, "", "none"},
        {N, 5, "NaN", "NaN"},
        {U, 4, "", "none"},
        {U, 5, nullptr, "none"},
        {U, 7, nullptr, "NaN"},
        {Null, 5, "", "none"},
        {B(true), 5, "true", "int 1"},
        {B(false), 5, "false", "int 0"},
        {F(3 * kOne), 5, "3", "fixed 196608"},
        {S("0x10"), 5, "0x10", "none"},
    };
    for (const Case& c : cases) {
        Values values(c.version);
        ActionValue value = values.make(c.value);
        // The returned text belongs to the caller and is freed with vokFree after the check.
        char* text = toStringValue(*values.context, value);
        // A null expectation means no string at all, which differs from an empty string.
        if (c.text == nullptr) EXPECT_EQ(text, nullptr) << describe(c.value);
        else EXPECT_STREQ(text != nullptr ? text : "<nothing>", c.text) << describe(c.value) << " v" << c.version;
        vokFree(text);
        // The same value is converted again after the string test, so both conversions read the
        // unchanged input.
        EXPECT_EQ(describe(toNumber(*values.context, value)), c.number) << describe(c.value) << " v" << c.version;
        releaseValue(*values.context, value);
    }
}

using Binary = ActionValue (*)(ActionContext&, const ActionValue&, const ActionValue&);

// One row of a binary-operator table, run by runBinary.
struct BinaryCase {
    const char* name;
    // Receives the popped-first operand b before a, and computes a op b.
    Binary operation;
    V a;
    V b;   // pushed last, popped first
    // Selects the context version, which changes how NaN and undefined convert.
    int version;
    const char* expected;
};

// Calls the operation with b before a, matching pop order. For subtract with a = I(5) and b =
// F(kHalf), the result is 4.5 * 65536 = 294912, so the operation computes a - b.
void runBinary(const BinaryCase& c) {
    Values values(c.version);
    ActionValue a = values.make(c.a);
    ActionValue b = values.make(c.b);
    // The result may own a fresh string (for concatenation), so it is released with the operands.
    ActionValue result = c.operation(*values.context, b, a);
    EXPECT_EQ(describe(result), c.expected) << c.name << "(" << describe(c.a) << ", " << describe(c.b) << ") v" << c.version;
    releaseValue(*values.context, a);
    releaseValue(*values.context, b);
    releaseValue(*values.context, result);
}

TEST(ActionOperators, ArithmeticAndDivisionRules) {
    // Mixed operands align the integer to fixed: 1 + 0.5 gives 65536 + 32768 = 98304. A quotient
    // that divides exactly stays an integer, 6 / 2 = 3, while 7 / 2 becomes fixed 3.5 = 229376. x
    // / 0 gives the signed infinity, or NaN when x is 0. For modulo, a NaN dividend against a
    // fixed divisor yields fixed 0, but against an integer divisor it yields NaN.
    const BinaryCase cases[] = {
        {"add", operatorAdd, I(2), I(3), 5, "int 5"},
        {"add", operatorAdd, I(0x7FFFFFFE), I(2), 5, "int -2147483648"},   // wraps, no overflow test
        {"add", operatorAdd, F(kOne + kHalf), F(kOne + kHalf), 5, "fixed 196608"},
        {"add", operatorAdd, I(1), F(kHalf), 5, "fixed 98304"},
        {"add", operatorAdd, S("abc"), I(1), 5, "int 1"},
        {"add", operatorAdd, S("abc"), I(1), 4, "int 1"},
        {"add", operatorAdd, U, I(1), 5, "int 1"},
        {"add", operatorAdd, U, I(1), 7, "NaN"},
        {"add", operatorAdd, N, I(1), 5, "NaN"},
        {"add", operatorAdd, I(5), I(kPositiveInfinity), 5, "int 2147483647"},
        {"subtract", operatorSubtract, I(5), I(kPositiveInfinity), 5, "int 2147483647"},   // b's sentinel as is
        {"subtract", operatorSubtract, I(5), F(kHalf), 5, "fixed 294912"},
        {"multiply", operatorMultiply, N, I(0), 5, "int 0"},              // b zero is tested before a NaN
        {"multiply", operatorMultiply, I(0), N, 5, "NaN"},
        {"multiply", operatorMultiply, I(3), F(kHalf), 5, "fixed 98304"},
        {"multiply", operatorMultiply, I(-3), I(kPositiveInfinity), 5, "int 2147483647"},
        {"multiply", operatorMultiply, I(65536), I(65536), 5, "int 0"},    // wraps
        {"divide", operatorDivide, I(1), I(0), 5, "int 2147483647"},
        {"divide", operatorDivide, I(-1), I(0), 5, "int -2147483648"},
        {"divide", operatorDivide, I(0), I(0), 5, "NaN"},
        {"divide", operatorDivide, I(7), I(2), 5, "fixed 229376"},
        {"divide", operatorDivide, I(6), I(2), 5, "int 3"},
        {"divide", operatorDivide, F(3 * kHalf), F(kHalf), 5, "int 3"},
        {"divide", operatorDivide, I(1), F(3 * kOne), 5, "fixed 21845"},
        {"divide", operatorDivide, I(5), I(kPositiveInfinity), 5, "int 0"},
        {"divide", operatorDivide, I(kPositiveInfinity), I(kPositiveInfinity), 5, "int 1"},
        {"divide", operatorDivide, I(kNegativeInfinity), I(kPositiveInfinity), 5, "int -1"},
        {"divide", operatorDivide, I(kNegativeInfinity), I(-1), 5, "int -2147483648"},   // no trap
        {"divide", operatorDivide, S("x"), I(0), 5, "NaN"},
        // An integer divisor aligned to fixed wraps to 0 (65536 << 16) and
        // divides as zero does.
        {"divide", operatorDivide, F(5 * kOne + kHalf), I(65536), 5, "int 2147483647"},
        {"divide", operatorDivide, F(-kHalf), I(65536), 5, "int -2147483648"},
        {"divide", operatorDivide, F(0), I(65536), 5, "NaN"},
        {"modulo", operatorModulo, I(7), I(3), 5, "int 1"},
        {"modulo", operatorModulo, I(-7), I(3), 5, "int -1"},
        {"modulo", operatorModulo, I(7), I(0), 5, "NaN"},
        {"modulo", operatorModulo, F(5 * kOne + kHalf), I(2), 5, "fixed 98304"},
        {"modulo", operatorModulo, I(7), F(2 * kOne), 5, "fixed 65536"},
        {"modulo", operatorModulo, N, F(2 * kOne), 5, "fixed 0"},
        {"modulo", operatorModulo, N, I(2), 5, "NaN"},
        {"modulo", operatorModulo, I(kNegativeInfinity), I(-1), 5, "int 0"},
    };
    // Each row creates its own context inside runBinary.
    for (const BinaryCase& c : cases) runBinary(c);
}

TEST(ActionOperators, TypedAddConcatenatesOrAddsWithoutNaN) {
    // add2 treats NaN and undefined as 0 in either version and concatenates whenever either side
    // is a string, in push order: "a" then 1 gives "a1". String add prints numbers in their text
    // form, so 0.5 appears as "0.5001".
    const BinaryCase cases[] = {
        {"add2", operatorAdd2, U, I(1), 5, "int 1"},
        {"add2", operatorAdd2, U, I(1), 7, "int 1"},
        {"add2", operatorAdd2, N, I(1), 5, "int 1"},
        {"add2", operatorAdd2, B(true), I(1), 5, "int 2"},
        {"add2", operatorAdd2, S("a"), I(1), 5, "\"a1\""},
        {"add2", operatorAdd2, I(1), S("a"), 5, "\"1a\""},
        {"add2", operatorAdd2, S(""), S(""), 5, "\"\""},
        {"add2", operatorAdd2, U, S("x"), 5, "\"x\""},
        {"add2", operatorAdd2, I(3), F(kPositiveInfinity), 5, "fixed 2147483647"},
        {"stringadd", operatorStringAdd, I(1), F(kHalf), 5, "\"10.5001\""},
    };
    for (const BinaryCase& c : cases) runBinary(c);
}

TEST(ActionOperators, ComparisonsWithNaNInfinitiesAndStrings) {
    // less returns undefined when either side is NaN. equals2 depends on order, as the two rows
    // comparing 1 with kOne + 327 show. less2 counts any non-empty string as below "" in both
    // orders. stringequals and stringless treat undefined, which has no string, as unequal to ""
    // and below "a".
    const BinaryCase cases[] = {
        {"equals", operatorEquals, I(3), F(3 * kOne), 5, "true"},
        {"equals", operatorEquals, N, I(0), 5, "false"},
        {"equals", operatorEquals, I(0), N, 5, "false"},
        {"equals", operatorEquals, S("x"), I(0), 5, "true"},               // none counts as 0
        {"equals", operatorEquals, I(kPositiveInfinity), I(kPositiveInfinity), 5, "true"},
        {"equals", operatorEquals, I(5), I(kPositiveInfinity), 5, "false"},
        {"equals", operatorEquals, I(kNegativeInfinity), I(kPositiveInfinity), 5, "false"},
        {"less", operatorLess, I(1), I(2), 5, "true"},
        {"less", operatorLess, F(kHalf), I(1), 5, "true"},
        {"less", operatorLess, N, I(1), 5, "undefined"},
        {"less", operatorLess, I(1), N, 5, "undefined"},
        {"and", operatorAnd, I(1), I(2), 5, "true"},
        {"and", operatorAnd, I(1), I(0), 5, "false"},
        {"and", operatorAnd, I(1), N, 5, "NaN"},
        {"or", operatorOr, I(0), F(1), 5, "true"},
        {"or", operatorOr, N, I(1), 5, "NaN"},
        {"equals2", operatorEquals2, I(1), F(kOne + 327), 5, "true"},      // the fixed value pushed last
        {"equals2", operatorEquals2, F(kOne + 327), I(1), 5, "false"},
        {"equals2", operatorEquals2, S("ab"), S("ab"), 5, "true"},
        {"equals2", operatorEquals2, U, U, 5, "true"},
        {"equals2", operatorEquals2, N, N, 5, "true"},
        {"equals2", operatorEquals2, U, Null, 5, "false"},
        {"equals2", operatorEquals2, S("5"), I(5), 5, "true"},
        {"equals2", operatorEquals2, S("5x"), I(5), 5, "false"},
        {"equals2", operatorEquals2, I(5), I(kPositiveInfinity), 5, "false"},
        {"less2", operatorLess2, S("abc"), S(""), 5, "true"},             // any non-empty string is below ""
        {"less2", operatorLess2, S(""), S("abc"), 5, "true"},
        {"less2", operatorLess2, S("b"), S("a"), 5, "false"},
        {"less2", operatorLess2, U, I(1), 5, "true"},
        {"less2", operatorLess2, S("x"), I(1), 5, "undefined"},
        {"less2", operatorLess2, I(kPositiveInfinity), I(kPositiveInfinity), 5, "false"},
        {"less2", operatorLess2, I(kNegativeInfinity), I(-5), 5, "true"},
        {"less2", operatorLess2, I(1), I(kNegativeInfinity), 5, "false"},
        {"strictequals", operatorStrictEquals, I(1), F(kOne), 5, "false"},
        {"strictequals", operatorStrictEquals, S("a"), S("a"), 5, "true"},
        {"stringequals", operatorStringEquals, I(1), S("1"), 5, "true"},
        {"stringequals", operatorStringEquals, U, S(""), 5, "false"},     // no string is unequal to anything
        {"stringless", operatorStringLess, U, S("a"), 5, "true"},
        {"stringless", operatorStringLess, S("a"), S("b"), 5, "true"},
        {"stringless", operatorStringLess, S("b"), U, 5, "false"},
    };
    for (const BinaryCase& c : cases) runBinary(c);
}

// Fixed operands truncate toward zero and NaN counts as 0. Shift counts wrap modulo 256: 257
// shifts by 1, so 1 << 257 is 2. Counts from 32 up clear left shifts and sign-fill right shifts.
TEST(ActionOperators, BitActionsWorkOnTruncatedIntegers) {
    struct Case {
        BitOperation operation;
        V a;
        V b;
        int32_t expected;
    } cases[] = {
        {kBitAnd, I(12), I(10), 8},
        {kBitOr, I(12), I(10), 14},
        {kBitXor, I(12), I(10), 6},
        {kBitAnd, F(-(kOne + kHalf)), I(-1), -1},   // -1.5 truncates toward zero
        {kBitOr, N, I(3), 3},
        {kBitLeftShift, I(1), I(31), static_cast<int32_t>(0x80000000u)},
        {kBitLeftShift, I(1), I(32), 0},
        {kBitLeftShift, I(1), I(257), 2},               // count modulo 256
        {kBitRightShift, I(-8), I(1), -4},
        {kBitRightShift, I(-8), I(40), -1},
        {kBitRightShift, I(8), I(40), 0},
        {kBitUnsignedRightShift, I(-1), I(0), 2147483647},
        {kBitUnsignedRightShift, I(-1), I(28), 15},
        {kBitUnsignedRightShift, I(-1), I(32), 0},
    };
    for (const Case& c : cases) {
        Values values(5);
        ActionValue a = values.make(c.a);
        ActionValue b = values.make(c.b);
        // Operands again go in popped order, b before a, after the operation code.
        ActionValue result = operatorBits(*values.context, c.operation, b, a);
        EXPECT_EQ(describe(result), "int " + std::to_string(c.expected)) << "op " << c.operation << " " << describe(c.a) << ", " << describe(c.b);
    }
}

// Each row names its operator, and a single loop dispatches on that name.
TEST(ActionOperators, UnaryActions) {
    struct Case {
        const char* name;
        V a;
        int version;
        const char* expected;
    } cases[] = {
        {"not", S("abc"), 5, "true"},
        {"not", S("0"), 5, "true"},
        {"not", I(2), 5, "false"},
        {"not", N, 5, "true"},
        {"toint", F(-(kOne + kHalf)), 5, "int -1"},
        {"toint", S("3.75"), 5, "int 3"},
        {"toint", N, 5, "int 0"},
        {"tonumber", U, 5, "int 0"},
        {"tonumber", S("x"), 5, "NaN"},
        {"tonumber", S("2.5"), 5, "fixed 163842"},
        {"increment", U, 5, "int 1"},
        {"increment", N, 5, "NaN"},
        {"increment", F(kHalf), 5, "fixed 98304"},
        {"increment", I(kPositiveInfinity), 5, "int -2147483648"},   // no special case
        {"typeof", N, 5, "\"object\""},
        {"typeof", U, 5, "\"undefined\""},
        {"typeof", Null, 5, "\"null\""},
        {"typeof", F(1), 5, "\"number\""},
        {"typeof", S(""), 5, "\"string\""},
        {"typeof", B(false), 5, "\"boolean\""},
        {"length", S("héllo"), 5, "int 6"},
        {"length", U, 5, "int 0"},
        {"chartoascii", S("A"), 5, "int 65"},
        {"chartoascii", S(""), 5, "int 0"},
        {"asciitochar", I(0x141), 5, "\"A\""},
        {"asciitochar", N, 5, "\"\""},
    };
    for (const Case& c : cases) {
        Values values(c.version);
        ActionContext& context = *values.context;
        ActionValue a = values.make(c.a);
        ActionValue result;
        // Names matching no branch fall through to asciiToChar. Only the low byte of its code is
        // used: 0x141 gives 0x41, "A". Length counts bytes, so "héllo" with a two-byte é in UTF-8
        // gives 6.
        std::string name = c.name;
        if (name == "not") result = operatorNot(context, a);
        else if (name == "toint") result = operatorToInteger(context, a);
        else if (name == "tonumber") result = operatorToNumber(context, a);
        else if (name == "increment") result = operatorIncrement(context, a, 1);
        else if (name == "typeof") result = operatorTypeOf(context, a);
        else if (name == "length") result = operatorStringLength(context, a);
        else if (name == "chartoascii") result = operatorCharToAscii(context, a);
        else result = operatorAsciiToChar(context, a);
        EXPECT_EQ(describe(result), c.expected) << c.name << "(" << describe(c.a) << ")";
        releaseValue(context, a);
        releaseValue(context, result);
    }
}

// Indexes count from 1, and indexes at or below 0 act as 1: both 0 and 1 give "he". Counts past
// the end clip to the remaining text, and an index past the end, or a count of 0 or less, gives an
// empty string.
TEST(ActionOperators, StringExtractCountsFromOne) {
    struct Case {
        int32_t index;
        int32_t count;
        const char* expected;
    } cases[] = {
        {0, 2, "he"}, {1, 2, "he"}, {-3, 1, "h"}, {2, 10, "ello"}, {5, 1, "o"}, {6, 1, ""}, {1, 0, ""}, {1, -1, ""},
    };
    for (const Case& c : cases) {
        Values values(5);
        ActionValue text = values.make(S("hello"));
        // Arguments follow pop order: count, then index, then the string pushed first.
        ActionValue result = operatorStringExtract(*values.context, makeInteger(c.count), makeInteger(c.index), text);
        EXPECT_STREQ(result.string, c.expected) << c.index << ", " << c.count;
        releaseValue(*values.context, text);
        releaseValue(*values.context, result);
    }
}

TEST(ActionOperators, IfRoundsFixedConditions) {
    Values values(5);
    EXPECT_FALSE(conditionIsTrue(*values.context, makeFixed(26214)));    // 0.4
    EXPECT_TRUE(conditionIsTrue(*values.context, makeFixed(39322)));     // 0.6
    EXPECT_FALSE(conditionIsTrue(*values.context, makeFixed(-kHalf)));   // -0.5 rounds to 0
    EXPECT_TRUE(conditionIsTrue(*values.context, makeFixed(kHalf)));
    EXPECT_FALSE(conditionIsTrue(*values.context, makeNaN()));
    ActionValue text = values.make(S("1"));
    EXPECT_TRUE(conditionIsTrue(*values.context, text));
    releaseValue(*values.context, text);
}

} // namespace

namespace {

// An integer divisor aligned to fixed is shifted left 16, so 65536 becomes 0, and modulo then
// behaves as modulo by zero.
TEST(ActionOperators, FixedModuloByAnIntegerThatWrapsToZeroIsNaN) {
    Values values(5);
    // 5.5 as a raw fixed payload: 5 * 65536 + 32768.
    ActionValue a = makeFixed(5 * kOne + kHalf);
    ActionValue b = makeInteger(65536);   // 65536 << 16 wraps to 0
    EXPECT_EQ(describe(operatorModulo(*values.context, b, a)), "NaN");
}

} // namespace
