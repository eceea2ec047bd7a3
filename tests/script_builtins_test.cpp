// The built-in classes: each method's edge cases as tables of script
// expressions and the values they leave, the fixed-point Math functions
// against their mathematical definitions, Key, Color and Sound through host
// doubles, Date on the fake clock in two time zones, the bounds that keep
// extreme arguments cheap, and the out-of-memory sweep over every class.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "platform/platform.h"
#include "script/builtins.h"
#include "script_expressions.h"

namespace {

using namespace vok::test;
using namespace vok::test::expr;

// One table row: the setup statements run first, then the expression whose value is rendered as
// its kind and text.
struct Case {
    const char* description;
    Expressions setup;
    Expression value;
    const char* expected;   // "typeof:text"
};

// Each row gets its own ScriptFixture, so variables set by one row's setup never reach the next,
// and the description labels any failure.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        ScriptFixture f;
        EXPECT_EQ(evaluate(f, c.setup, c.value), c.expected) << c.description;
    }
}

Expression abc = text("abc");

TEST(BuiltinString, MethodsCountBytesAndClampEveryPosition) {
    Expression abcde = text("abcde");
    // Worked rows: charAt(0.6) rounds to position 1, while charCodeAt(1.9) truncates to 1.
    // fromCharCode(65.6, 321) rounds the first to 66, B, and keeps the low byte of 321, 65, A.
    // substr from -2147483648 clamps to position 0 and gives ab, and a count of 2147483647 stops
    // at the end. An indexOf start of 99 still finds c at 2.
    expectCases({
        {"charAt integer", {}, call(abc, "charAt", {integer(1)}), "string:b"},
        {"charAt fixed", {}, call(abc, "charAt", {real(1.0)}), "string:b"},
        {"charAt rounds", {}, call(abc, "charAt", {real(0.6)}), "string:b"},
        {"charAt negative", {}, call(abc, "charAt", {integer(-1)}), "string:"},
        {"charAt at length", {}, call(abc, "charAt", {integer(3)}), "string:"},
        {"charAt huge", {}, call(abc, "charAt", {integer(2147483647)}), "string:"},
        {"charAt no number", {}, call(abc, "charAt", {text("x")}), "string:"},
        {"charCodeAt", {}, call(abc, "charCodeAt", {integer(0)}), "number:97"},
        {"charCodeAt truncates", {}, call(abc, "charCodeAt", {real(1.9)}), "number:98"},
        {"charCodeAt negative", {}, call(abc, "charCodeAt", {integer(-1)}), "string:NaN"},
        {"charCodeAt beyond", {}, call(abc, "charCodeAt", {integer(100)}), "object:NaN"},
        {"indexOf", {}, call(abc, "indexOf", {text("bc")}), "number:1"},
        {"indexOf missing", {}, call(abc, "indexOf", {text("z")}), "number:-1"},
        {"indexOf from start", {}, call(abc, "indexOf", {text("a"), integer(1)}), "number:-1"},
        {"indexOf start beyond", {}, call(abc, "indexOf", {text("c"), integer(99)}), "number:2"},
        {"indexOf start negative", {}, call(abc, "indexOf", {text("b"), integer(-5)}), "number:1"},
        {"indexOf without arguments", {}, call(abc, "indexOf"), "undefined:<nothing>"},
        {"lastIndexOf", {}, call(text("abca"), "lastIndexOf", {text("a")}), "number:3"},
        {"lastIndexOf before start", {}, call(text("abca"), "lastIndexOf", {text("a"), integer(2)}), "number:0"},
        {"lastIndexOf negative start", {}, call(text("abca"), "lastIndexOf", {text("a"), integer(-3)}), "number:0"},
        {"lastIndexOf longer pattern", {}, call(abc, "lastIndexOf", {text("abcd")}), "number:-1"},
        {"fromCharCode", {}, call(variable("String"), "fromCharCode", {integer(72), integer(105)}), "string:Hi"},
        {"fromCharCode rounds and masks", {}, call(variable("String"), "fromCharCode", {real(65.6), integer(321)}), "string:BA"},
        {"fromCharCode stops at no number", {}, call(variable("String"), "fromCharCode", {integer(65), text("x"), integer(66)}), "string:A"},
        {"toUpperCase", {}, call(text("aBz-1"), "toUpperCase"), "string:ABZ-1"},
        {"toLowerCase", {}, call(text("AbZ@["), "toLowerCase"), "string:abz@["},
        {"slice from", {}, call(abcde, "slice", {integer(1)}), "string:bcde"},
        {"slice range", {}, call(abcde, "slice", {integer(1), integer(3)}), "string:bc"},
        {"slice from end", {}, call(abcde, "slice", {integer(-2)}), "string:de"},
        {"slice negative end", {}, call(abcde, "slice", {integer(2), integer(-1)}), "string:cd"},
        {"slice start beyond", {}, call(abcde, "slice", {integer(9)}), "string:"},
        {"slice end before start", {}, call(abcde, "slice", {integer(3), integer(1)}), "string:"},
        {"slice clamps", {}, call(abcde, "slice", {integer(-99), integer(99)}), "string:abcde"},
        {"substr", {}, call(abcde, "substr", {integer(1), integer(2)}), "string:bc"},
        {"substr from end", {}, call(abcde, "substr", {integer(-3), integer(2)}), "string:cd"},
        {"substr zero count", {}, call(abcde, "substr", {integer(1), integer(0)}), "string:"},
        {"substr rest", {}, call(abcde, "substr", {integer(3)}), "string:de"},
        {"substr huge count", {}, call(abcde, "substr", {integer(2), integer(2147483647)}), "string:cde"},
        {"substr most negative start", {}, call(abcde, "substr", {integer(-2147483647 - 1), integer(2)}), "string:ab"},
        {"substring swaps", {}, call(abcde, "substring", {integer(3), integer(1)}), "string:bc"},
        {"substring clamps", {}, call(abcde, "substring", {integer(-5), integer(2)}), "string:ab"},
        {"concat", {}, call(text("ab"), "concat", {integer(1), text("c"), boolean(true)}), "string:ab1ctrue"},
        {"String wrapper", {}, call(construct("String", {text("xyz")}), "charAt", {integer(2)}), "string:z"},
        {"number primitive has no string methods", {}, call(integer(5), "charAt", {integer(0)}), "undefined:<nothing>"},
    });
}

TEST(BuiltinString, SplitCutsAtOneCharacterOnly) {
    // split is checked through join with |, so the boundaries of each part show in one string.
    auto split = [](const std::string& textValue, Expressions arguments) {
        return call(call(text(textValue), "split", arguments), "join", {text("|")});
    };
    // Only a one-character separator cuts: "a, b" split at comma-space stays one part. An empty or
    // absent separator also gives the whole text, and empty fields around commas are kept. A limit
    // of 2 keeps the first two parts, negative or huge limits keep all of them, and zero leaves an
    // empty array.
    expectCases({
        {"one character", {}, split("a,b", {text(",")}), "string:a|b"},
        {"two characters", {}, member(call(text("a, b"), "split", {text(", ")}), "length"), "number:1"},
        {"two characters keep the text", {}, split("a, b", {text(", ")}), "string:a, b"},
        {"empty separator", {}, split("abc", {text("")}), "string:abc"},
        {"no separator", {}, split("abc", {}), "string:abc"},
        {"empty parts", {}, split(",a,", {text(",")}), "string:|a|"},
        {"limit", {}, split("a,b,c", {text(","), integer(2)}), "string:a|b"},
        {"limit beyond the parts", {}, split("a,b,c", {text(","), integer(2147483647)}), "string:a|b|c"},
        {"negative limit", {}, split("a,b,c", {text(","), integer(-1)}), "string:a|b|c"},
        {"zero limit", {}, member(call(text("a,b"), "split", {text(","), integer(0)}), "length"), "number:0"},
    });
}

TEST(BuiltinObject, ConstructorsWrapPrimitivesAndConvert) {
    // These rows pin the conversions. Number(255).toString(16) gives ff, -5 in base 2 keeps its
    // sign as -101, and 9.75 in base 8 is truncated to 9 and gives 11. The int32 extremes
    // 2147483647 and -2147483648 print as Infinity and -Infinity, and a Boolean is false only for
    // zero or no argument.
    expectCases({
        {"Object of a string", {}, call(construct("Object", {text("hi")}), "valueOf"), "string:hi"},
        {"Object of a number", {}, call(construct("Object", {integer(4)}), "valueOf"), "number:4"},
        {"Object typeof", {}, callFunction("Object", {integer(4)}), "object:4"},
        {"Object toString", {}, call(construct("Object"), "toString"), "string:[object Object]"},
        {"Object valueOf of a plain object", {}, call(construct("Object"), "valueOf"), "object:[object object]"},
        {"Number wrapper", {}, call(construct("Number", {text("12")}), "valueOf"), "number:12"},
        {"Number of no number", {}, call(construct("Number", {text("x")}), "valueOf"), "object:NaN"},
        {"Number without argument", {}, call(construct("Number"), "valueOf"), "number:0"},
        {"radix 16", {}, call(construct("Number", {integer(255)}), "toString", {integer(16)}), "string:ff"},
        {"radix 2 negative", {}, call(construct("Number", {integer(-5)}), "toString", {integer(2)}), "string:-101"},
        {"radix 8 truncates fixed", {}, call(construct("Number", {real(9.75)}), "toString", {integer(8)}), "string:11"},
        {"radix 16 of zero", {}, call(construct("Number", {integer(0)}), "toString", {integer(16)}), "string:0"},
        {"radix 10 fixed", {}, call(construct("Number", {real(1.5)}), "toString"), "string:1.5001"},
        {"Infinity", {}, call(construct("Number", {integer(2147483647)}), "toString"), "string:Infinity"},
        {"-Infinity", {}, call(construct("Number", {integer(-2147483647 - 1)}), "toString"), "string:-Infinity"},
        {"primitive number method", {}, call(integer(10), "toString", {integer(16)}), "string:a"},
        {"Boolean of zero", {}, call(construct("Boolean", {integer(0)}), "toString"), "string:false"},
        {"Boolean of a fixed value", {}, call(construct("Boolean", {real(0.5)}), "toString"), "string:true"},
        {"Boolean of an object", {}, call(construct("Boolean", {construct("Object")}), "valueOf"), "boolean:true"},
        {"Boolean without argument", {}, call(construct("Boolean"), "valueOf"), "boolean:false"},
        {"Boolean primitive", {}, call(boolean(true), "toString"), "string:true"},
    });
}

// Setup that assigns a new Array of the given elements to the named variable.
Expressions arrayOf(const std::string& name, Expressions elements) {
    return {assign(name, construct("Array", elements))};
}

TEST(BuiltinArray, ConstructorAndMethodsFollowTheElementModel) {
    Expression a = variable("a");
    // threeTwoOne is a one-statement setup. Rows that need a further step rebuild it from
    // threeTwoOne[0] plus that statement.
    Expressions threeTwoOne = arrayOf("a", {integer(3), integer(2), integer(1)});
    // An Array of one number takes it as a length, rounded (2.6 gives 3) and floored at 0, while a
    // single string becomes an element. push and unshift return the new length: 3 plus 2 gives 5.
    // sort compares as strings, so 10 comes before 9. A boolean element joins as empty text.
    // concat spreads an Array(4) argument into four holes, so the result has five commas before z.
    expectCases({
        {"length only", {}, member(construct("Array", {integer(3)}), "length"), "number:3"},
        {"length only joins separators", {}, call(construct("Array", {integer(3)}), "join"), "string:,,"},
        {"one string element", {}, member(construct("Array", {text("3")}), "length"), "number:1"},
        {"fixed length rounds", {}, member(construct("Array", {real(2.6)}), "length"), "number:3"},
        {"negative length", {}, member(construct("Array", {integer(-4)}), "length"), "number:0"},
        {"elements", {}, call(construct("Array", {integer(1), text("b")}), "toString"), "string:1,b"},
        {"push", threeTwoOne, call(a, "push", {integer(7), integer(8)}), "number:5"},
        {"push without arguments", threeTwoOne, call(a, "push"), "undefined:<nothing>"},
        {"pop", threeTwoOne, call(a, "pop"), "number:1"},
        {"pop shortens", {threeTwoOne[0], discard(call(a, "pop"))}, call(a, "join"), "string:3,2"},
        {"pop of an empty array", arrayOf("a", {}), call(a, "pop"), "undefined:<nothing>"},
        {"shift", threeTwoOne, call(a, "shift"), "number:3"},
        {"shift renumbers", {threeTwoOne[0], discard(call(a, "shift"))}, call(a, "join"), "string:2,1"},
        {"unshift", threeTwoOne, call(a, "unshift", {text("x"), text("y")}), "number:5"},
        {"unshift renumbers", {threeTwoOne[0], discard(call(a, "unshift", {text("x")}))}, call(a, "join"), "string:x,3,2,1"},
        {"reverse", threeTwoOne, call(call(a, "reverse"), "join"), "string:1,2,3"},
        {"reverse keeps holes", {assign("a", construct("Array", {integer(3)})), setMember(a, "0", text("x"))},
         call(call(a, "reverse"), "join", {text("-")}), "string:--x"},
        {"join with a number", threeTwoOne, call(a, "join", {integer(0)}), "string:30201"},
        {"join with an object", threeTwoOne, call(a, "join", {construct("Object")}), "string:321"},
        {"join of true and 1", arrayOf("a", {boolean(true), integer(1)}), call(a, "join"), "string:,1"},
        {"join of nested arrays", arrayOf("a", {construct("Array", {integer(1), integer(2)}), integer(3)}),
         call(a, "join", {text(";")}), "string:1,2;3"},
        {"sort in string order", arrayOf("a", {integer(10), integer(9), integer(1)}), call(call(a, "sort"), "join"),
         "string:1,10,9"},
        {"sort moves holes to the front",
         {assign("a", construct("Array", {integer(5)})), setMember(a, "1", text("b")), setMember(a, "3", text("a"))},
         call(call(a, "sort"), "join"), "string:,,,a,b"},
        {"slice", threeTwoOne, call(call(a, "slice", {integer(1)}), "join"), "string:2,1"},
        {"slice negative", threeTwoOne, call(call(a, "slice", {integer(-2), integer(-1)}), "join"), "string:2"},
        {"slice beyond", threeTwoOne, member(call(a, "slice", {integer(7)}), "length"), "number:0"},
        {"splice removes", threeTwoOne, call(call(a, "splice", {integer(1), integer(1)}), "join"), "string:2"},
        {"splice closes the gap", {threeTwoOne[0], discard(call(a, "splice", {integer(0), integer(2)}))},
         call(a, "join"), "string:1"},
        {"splice inserts", {threeTwoOne[0], discard(call(a, "splice", {integer(1), integer(1), text("x"), text("y")}))},
         call(a, "join"), "string:3,x,y,1"},
        {"splice negative count", threeTwoOne, call(a, "splice", {integer(0), integer(-1)}), "undefined:<nothing>"},
        {"splice to the end", threeTwoOne, call(call(a, "splice", {integer(-2)}), "join"), "string:2,1"},
        {"concat", threeTwoOne, call(call(a, "concat", {construct("Array", {integer(4)}), text("z")}), "join"),
         "string:3,2,1,,,,,z"},
        {"concat of elements", threeTwoOne,
         call(call(a, "concat", {construct("Array", {integer(4), integer(5)})}), "join"), "string:3,2,1,4,5"},
        {"methods need an array", {}, call(construct("Object"), "push", {integer(1)}), "undefined:<nothing>"},
    });
}

TEST(BuiltinCalls, DecodedLoopsSeeAMethodReplacedMidway) {
    // r = r + "abc".charAt(0) + n.toString(); then String.prototype.charAt
    // and Number.prototype.toString are replaced by other natives, so the
    // cached lookups of the loop must be dropped.
    Expression stringPrototype = member(variable("String"), "prototype");
    Expression numberPrototype = member(variable("Number"), "prototype");
    Expressions statements = {
        assign("r", text("")),
        loop(1, 3, {assign("r", [](ActionBuilder& b) {
                         variable("r")(b);
                         call(text("abc"), "charAt", {integer(0)})(b);
                         b.op(op::kAdd2);
                         call(integer(10), "toString", {integer(16)})(b);
                         b.op(op::kAdd2);
                     }),
                     setMember(stringPrototype, "charAt", member(stringPrototype, "toUpperCase")),
                     setMember(numberPrototype, "toString", member(member(variable("Object"), "prototype"), "toString"))}),
    };
    // The same program runs with byteInterpreterOnly set and then cleared, each time in a fresh
    // fixture.
    for (bool bytesOnly : {true, false}) {
        ScriptFixture f;
        f.context->byteInterpreterOnly = bytesOnly;
        f.run(program(statements));
        // Three passes: the first appends a and a, and each later pass appends ABC and [object
        // Object], which appear only if the replaced methods are looked up again.
        EXPECT_EQ(f.variable("r"), "aaABC[object Object]ABC[object Object]") << bytesOnly;
    }
}

// ---- Math --------------------------------------------------------------------------

// The number a script left in `r`, as a double (NaN for anything else,
// infinities for the sentinels).
double numberResult(ScriptFixture& f, const Expression& value) {
    // Runs the expression as an assignment to r at the root, then reads r back from the root's own
    // properties.
    f.run(program({assign("r", value)}));
    vok::script::PropertyNode* node = vok::script::lookupOwn(f.root->object, "r");
    if (node == nullptr) return std::nan("");
    const vok::script::ActionValue& v = node->value;
    if (v.kind != vok::script::kInteger && v.kind != vok::script::kFixed) return std::nan("");
    // The infinity sentinels are checked before the fixed-point scaling, which would otherwise
    // turn them into large finite numbers.
    if (v.number == vok::script::kPositiveInfinity) return INFINITY;
    if (v.number == vok::script::kNegativeInfinity) return -INFINITY;
    // Fixed values are 16.16, so 0x18000 comes back as 1.5.
    return v.kind == vok::script::kFixed ? v.number / 65536.0 : v.number;
}

// A call of the named method on the global Math object.
Expression math(const char* name, Expressions arguments) { return call(variable("Math"), name, arguments); }

// The sine the fixed-point routine stands for: radians turned into degrees
// with pi as 205892 / 65536, a table of quarter degrees, linear steps
// between entries in the lower half of a step and the next entry in the
// upper half.
double tableSine(double radians) {
    const double pi = 3.14159265358979;
    // Radians become degrees through the routine's approximate pi, and fmod brings them within one
    // turn: 0.5 radians gives about 28.6478.
    double degrees = std::fmod(radians / (205892.0 / 65536) * 180, 360);
    if (degrees < 0) degrees += 360;
    // Sine is negated past 180 degrees and mirrored about 90, so only 0 to 90 degrees need the
    // table.
    double sign = degrees > 180 ? -1 : 1;
    if (degrees > 180) degrees -= 180;
    if (degrees > 90) degrees = 180 - degrees;
    double quarters = degrees * 4;
    double index = std::floor(quarters);
    double fraction = quarters - index;
    auto entry = [&](double k) { return std::sin(k / 4 * pi / 180); };
    // Worked: 28.6478 degrees are 114.59 quarters. The fraction 0.59 falls in the upper half, so
    // the value is entry 115, the sine of 28.75 degrees.
    double value = fraction >= 0.5 ? entry(index + 1) : entry(index) + (entry(index + 1) - entry(index)) * fraction;
    return sign * value;
}
// Cosine is the sine of half the approximate pi minus the angle, so it takes the same table steps.
double tableCosine(double radians) { return tableSine(205892.0 / 65536 / 2 - radians); }

// The arcsine the fixed-point routine stands for: its series to the x^7 term.
double seriesArcsine(double x) { return x + x * x * x / 6 + 3 * std::pow(x, 5) / 40 + 15 * std::pow(x, 7) / 336; }

TEST(BuiltinMath, FunctionsMatchTheirDefinitionsWithinTheFixedPointError) {
    struct MathCase {
        const char* name;
        Expressions arguments;
        double expected;
        double tolerance;
    };
    const double pi = 3.14159265358979;
    // Tolerances near 1e-4 apply against the table model and are wider where a case is compared
    // with the true function, has a huge argument, or uses exp or pow. A tolerance of 0 marks an
    // exact result, such as sqrt(2000000000) giving the whole number 44721.
    const MathCase cases[] = {
        {"sin", {real(0.5)}, tableSine(0.5), 1e-4},
        {"sin", {integer(2)}, tableSine(2.0), 1e-4},
        {"sin", {real(-1)}, tableSine(-1.0), 1e-4},
        {"sin", {integer(100)}, tableSine(100.0), 1e-4},
        {"sin", {integer(1000000)}, tableSine(1000000.0), 2e-3},
        {"sin", {real(0.5)}, std::sin(0.5), 3e-3},
        {"cos", {real(1)}, tableCosine(1.0), 1e-4},
        {"cos", {real(3)}, tableCosine(3.0), 1e-4},
        {"tan", {real(0.5)}, tableSine(0.5) / tableCosine(0.5), 2e-4},
        {"tan", {real(-1.2)}, tableSine(-1.2) / tableCosine(-1.2), 1e-3},
        {"asin", {real(0.5)}, seriesArcsine(0.5), 2e-4},
        {"acos", {real(0.25)}, 1.5708 - seriesArcsine(0.25), 2e-4},
        {"acos", {integer(1)}, 0, 0},
        {"acos", {integer(-1)}, pi, 1e-4},
        {"atan", {real(0.5)}, std::atan(0.5), 3e-4},
        {"atan", {integer(3)}, std::atan(3.0), 3e-4},
        {"atan", {integer(1000000)}, pi / 2, 1e-3},
        {"atan2", {integer(1), integer(-1)}, std::atan2(1.0, -1.0), 5e-4},
        {"atan2", {integer(-2), real(-2)}, std::atan2(-2.0, -2.0), 5e-4},
        {"atan2", {real(0.5), integer(0)}, pi / 2, 1e-4},
        {"atan2", {integer(-3)}, -pi / 2, 1e-4},
        {"sqrt", {integer(2)}, std::sqrt(2.0), 1e-4},
        {"sqrt", {real(0.25)}, 0.5, 1e-4},
        {"sqrt", {integer(100000)}, std::sqrt(100000.0), 1e-3},
        {"sqrt", {integer(2000000000)}, 44721, 0},
        {"exp", {integer(1)}, std::exp(1.0), 1e-3},
        {"exp", {real(2.5)}, std::exp(2.5), 0.02},
        {"exp", {integer(-100)}, 0, 0},
        {"exp", {integer(100)}, INFINITY, 0},
        {"pow", {integer(2), integer(10)}, 1024, 0},
        {"pow", {integer(2), integer(-1)}, 0.5, 0},
        {"pow", {real(1.5), integer(3)}, 3.375, 1e-3},
        {"pow", {integer(4), real(0.5)}, 2, 1e-3},
        {"pow", {integer(4), real(-0.5)}, 0.5, 1e-3},
        {"pow", {integer(2), real(0.3)}, std::pow(2.0, 0.3), 1e-3},
        {"pow", {real(0.5), integer(2000000000)}, 0, 0},
        {"pow", {real(-1), integer(2000000001)}, -1, 0},
        {"pow", {real(1.001), integer(2000000000)}, INFINITY, 0},
        {"pow", {integer(-8), real(0.5)}, 0, 0},
        {"log", {integer(1)}, 0, 0},
        {"log", {integer(10)}, std::log(10.0), 1e-3},
        {"log", {real(0.5)}, std::log(0.5), 1e-3},
        {"log", {integer(1000000)}, std::log(1000000.0), 1e-3},
        {"log", {integer(0)}, -INFINITY, 0},
        {"abs", {integer(-3)}, 3, 0},
        {"abs", {real(-2.5)}, 2.5, 0},
        {"abs", {integer(-2147483647 - 1)}, INFINITY, 0},
        {"round", {real(2.5)}, 3, 0},
        {"round", {real(-2.5)}, -2, 0},
        {"floor", {real(-2.5)}, -3, 0},
        {"ceil", {real(2.1)}, 3, 0},
        {"ceil", {real(-2.5)}, -2, 0},
        {"ceil", {real(4.0)}, 4, 0},
        {"min", {integer(2), real(1.5)}, 1.5, 0},
        {"max", {integer(2), real(1.5)}, 2, 0},
        {"sqrt", {integer(0)}, 0, 0},
    };
    for (const MathCase& c : cases) {
        ScriptFixture f;
        double got = numberResult(f, math(c.name, c.arguments));
        // Infinities are compared exactly, because EXPECT_NEAR would take their difference, which
        // is NaN.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            EXPECT_NEAR(got, c.expected, c.tolerance) << c.name << " gives " << got;
        }
    }
}

TEST(BuiltinMath, BadArgumentsGiveNaNAndKindsAreKept) {
    // Domain errors, absent or non-numeric arguments, and min with a single argument all give NaN
    // of kind object. round and sin keep an integer argument's result a number.
    expectCases({
        {"sqrt of a negative", {}, math("sqrt", {integer(-1)}), "object:NaN"},
        {"acos above one", {}, math("acos", {integer(2)}), "object:NaN"},
        {"asin below minus one", {}, math("asin", {real(-1.5)}), "object:NaN"},
        {"log of a negative", {}, math("log", {integer(-1)}), "object:NaN"},
        {"min of one argument", {}, math("min", {integer(1)}), "object:NaN"},
        {"sin without argument", {}, math("sin", {}), "object:NaN"},
        {"sin of no number", {}, math("sin", {text("x")}), "object:NaN"},
        {"max with an infinity", {}, math("max", {integer(2147483647), integer(1)}), "object:NaN"},
        {"round keeps an integer", {}, math("round", {integer(7)}), "number:7"},
        {"sin of zero", {}, math("sin", {integer(0)}), "number:0"},
        {"atan2 of zero y", {}, math("atan2", {integer(0), text("x")}), "number:0"},
        {"Math is no constructor", {}, construct("Math"), "undefined:<nothing>"},
    });
}

TEST(BuiltinMath, RandomDrawsFromThePlayersGenerator) {
    ScriptFixture f;
    // The generator state and tap are set by hand so the draws repeat.
    f.context->randomState = 12345;
    f.context->randomTap = 0xA3000000u;
    std::set<double> seen;
    for (int i = 0; i < 50; i++) {
        double r = numberResult(f, math("random", {}));
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        seen.insert(r);
    }
    // Fifty draws with more than forty distinct values rule out a generator stuck on one output.
    EXPECT_GT(seen.size(), 40u);
    // The same state gives the same draws as RandomNumber.
    ScriptFixture g;
    // Fresh fixtures g and h start from the same state, so drawRandom on one and Math.random on
    // the other take the same first draw. The 1/65536 tolerance is one step of a 16.16 result.
    g.context->randomState = 12345;
    g.context->randomTap = 0xA3000000u;
    int32_t drawn = vok::script::drawRandom(*g.context, 2147483647);
    ScriptFixture h;
    h.context->randomState = 12345;
    h.context->randomTap = 0xA3000000u;
    EXPECT_NEAR(numberResult(h, math("random", {})), drawn / 2147483647.0, 1.0 / 65536);
}

// ---- Key, Color and Sound through host doubles ----------------------------------------------

struct HostDoubles {
    // Holds the keys held down, the last key code, the colour transform written for each clip, and
    // a log of sound calls in the forms start id owner, stop owner, stop all and volume n.
    std::set<int32_t> held;
    int32_t lastKey = 0;
    std::map<vok::script::ScriptObject*, vok::ColourTransform> transforms;
    std::vector<std::string> calls;
};
// The host callbacks capture nothing, so they reach the current fixture's state through this
// pointer. Only one HostedFixture may live at a time, since each constructor repoints it and each
// destructor clears it.
HostDoubles* doubles = nullptr;

// A ScriptFixture whose host callbacks are all doubles backed by state, with a child clip to serve
// as a Color and Sound target.
class HostedFixture : public ScriptFixture {
public:
    HostedFixture() {
        doubles = &state;
        vok::script::ScriptHost& host = context->host;
        host.keyIsDown = [](vok::script::ActionContext*, int32_t code) { return doubles->held.count(code) > 0; };
        host.lastKey = [](vok::script::ActionContext*) { return doubles->lastKey; };
        host.getColourTransform = [](vok::script::ActionContext*, vok::script::ScriptObject* clip, vok::ColourTransform* out) {
            auto it = doubles->transforms.find(clip);
            *out = it != doubles->transforms.end() ? it->second : vok::kIdentityColourTransform;
            return true;
        };
        host.setColourTransform = [](vok::script::ActionContext*, vok::script::ScriptObject* clip,
                                     const vok::ColourTransform& transform) { doubles->transforms[clip] = transform; };
        host.findExportedSound = [](vok::script::ActionContext*, const char* name) {
            // Only beep, in any case, is exported, as sound 7; any other name gives -1.
            return strcasecmp(name, "beep") == 0 ? 7 : -1;
        };
        host.startSound = [](vok::script::ActionContext* c, int32_t id, const void* owner) {
            doubles->calls.push_back("start " + std::to_string(id) + " " + ownerName(c, owner));
        };
        host.stopOwnerSounds = [](vok::script::ActionContext* c, const void* owner) {
            doubles->calls.push_back("stop " + ownerName(c, owner));
        };
        host.stopSounds = [](vok::script::ActionContext*) { doubles->calls.push_back("stop all"); };
        host.setVolume = [](vok::script::ActionContext*, int32_t volume) {
            doubles->calls.push_back("volume " + std::to_string(volume));
        };
        // A clip named child under the root, which the logs show as _level0.child.
        child = addClip("child", root);
    }
    ~HostedFixture() { doubles = nullptr; }

    // A clip by its path, the Sound object in variable `s` as "s".
    static std::string ownerName(vok::script::ActionContext* c, const void* owner) {
        // An owner is named by clip path first, then as s when it is the object held in the root
        // variable s; anything else logs as ?.
        ScriptFixture* f = fixtureOf(c);
        for (auto& clip : f->clips) {
            if (clip->object == owner) return f->pathOf(clip.get());
        }
        vok::script::PropertyNode* s = vok::script::lookupOwn(f->root->object, "s");
        if (s != nullptr && s->value.object == owner) return "s";
        return "?";
    }

    HostDoubles state;
    FakeClip* child = nullptr;
};

TEST(BuiltinKey, CodesTranslateTheArrowsAndIsDownReadsTheKeyState) {
    struct KeyCase {
        std::set<int32_t> held;
        int32_t lastKey;
        Expression value;
        const char* expected;
    };
    Expression key = variable("Key");
    // Host code 1 is the left arrow: getCode reads it as 37 and getAscii as 0. Code 15 is held for
    // DOWN and 13 for ENTER. A plain code such as 50 passes through as both code and ASCII, and
    // isDown(37.2) still finds the left arrow.
    const KeyCase cases[] = {
        {{1}, 1, call(key, "isDown", {member(key, "LEFT")}), "boolean:true"},
        {{1}, 1, call(key, "isDown", {member(key, "RIGHT")}), "boolean:false"},
        {{1}, 1, call(key, "isDown", {real(37.2)}), "boolean:true"},
        {{1}, 1, call(key, "isDown", {text("x")}), "boolean:false"},
        {{1}, 1, call(key, "getCode"), "number:37"},
        {{1}, 1, call(key, "getAscii"), "number:0"},
        {{15}, 15, call(key, "isDown", {member(key, "DOWN")}), "boolean:true"},
        {{}, 50, call(key, "getCode"), "number:50"},
        {{}, 50, call(key, "getAscii"), "number:50"},
        {{}, 50, call(key, "isDown", {integer(50)}), "boolean:false"},
        {{13}, 13, call(key, "isDown", {member(key, "ENTER")}), "boolean:true"},
        {{13}, 13, call(key, "isToggled", {integer(13)}), "undefined:<nothing>"},
        {{}, 0, member(key, "up"), "number:38"},
    };
    for (const KeyCase& c : cases) {
        HostedFixture f;
        f.state.held = c.held;
        f.state.lastKey = c.lastKey;
        // The last key labels a failing row.
        EXPECT_EQ(evaluate(f, {}, c.value), c.expected) << c.lastKey;
    }
}

TEST(BuiltinColor, SetRGBWritesTheOffsetsOfTheClipsTransform) {
    HostedFixture f;
    Expression colour = variable("c");
    // 0x336699 is 3368601, so getRGB rebuilds the number from the offsets that setRGB wrote.
    EXPECT_EQ(evaluate(f, {assign("c", construct("Color", {text("child")})), discard(call(colour, "setRGB", {integer(0x336699)}))},
                       call(colour, "getRGB")),
              "number:3368601");
    // setRGB sets the three offsets, zeroes the red multiplier, leaves alpha at 256 and raises the
    // add flag.
    const vok::ColourTransform& written = f.state.transforms[f.child->object];
    EXPECT_EQ(written.redAdd, 0x33);
    EXPECT_EQ(written.greenAdd, 0x66);
    EXPECT_EQ(written.blueAdd, 0x99);
    EXPECT_EQ(written.redMultiply, 0);
    EXPECT_EQ(written.alphaMultiply, 256);
    EXPECT_TRUE(written.flags & vok::kTransformAdd);

    // A clip reference works as well as a path; without a clip nothing is written.
    EXPECT_EQ(evaluate(f, {assign("c", construct("Color", {variable("child")})), discard(call(colour, "setRGB", {real(255.4)}))},
                       call(colour, "getRGB")),
              "number:255");
    // A path that names no clip gets nothing written, and getRGB gives undefined.
    EXPECT_EQ(evaluate(f, {assign("c", construct("Color", {text("nothing")})), discard(call(colour, "setRGB", {integer(1)}))},
                       call(colour, "getRGB")),
              "undefined:<nothing>");
    // Both successful writes, 0x336699 and 255.4 read back as 255, went to child, so one entry
    // holds.
    EXPECT_EQ(f.state.transforms.size(), 1u);
    // A Color built without a target gives no getTransform result.
    EXPECT_EQ(evaluate(f, {assign("c", construct("Color"))}, call(colour, "getTransform")), "undefined:<nothing>");
}

TEST(BuiltinColor, AColorObjectOutlivesItsClipSafely) {
    HostedFixture f;
    EXPECT_EQ(evaluate(f, {assign("c", construct("Color", {text("child")}))}, call(variable("c"), "getRGB")), "number:0");
    // Once the clip is removed the Color has no usable target: setRGB writes nothing and getRGB
    // gives undefined.
    f.removeClip(f.child);
    EXPECT_EQ(evaluate(f, {discard(call(variable("c"), "setRGB", {integer(5)}))}, call(variable("c"), "getRGB")),
              "undefined:<nothing>");
}

TEST(BuiltinSound, TargetsDecideWhereSoundsStartAndStop) {
    struct SoundCase {
        const char* description;
        Expressions constructorArguments;
        std::vector<std::string> calls;
    };
    // Global targets, which here include the root clip, THIS and _root, start with the Sound
    // object as owner and stop everything. A child target starts and stops on the clip and also
    // stops the Sound's own sounds. When the target names no clip, start logs nothing.
    const SoundCase cases[] = {
        {"global", {}, {"start 7 s", "stop all"}},
        {"undefined is global", {undefined()}, {"start 7 s", "stop all"}},
        {"a clip", {variable("child")}, {"start 7 _level0.child", "stop _level0.child", "stop s"}},
        {"the root clip", {variable("_root")}, {"start 7 s", "stop all"}},
        {"this", {text("THIS")}, {"start 7 s", "stop all"}},
        {"_root alone", {text("_root")}, {"start 7 s", "stop all"}},
        {"_level0 path", {text("_level0.child")}, {"start 7 _level0.child", "stop _level0.child", "stop s"}},
        // Appended without a separator: the path names no clip.
        {"relative name", {text("child")}, {"stop s"}},
        {"a number", {integer(5)}, {"stop s"}},
    };
    // Each row attaches BEEP, matched to the export beep, then starts and stops once in a fresh
    // fixture.
    for (const SoundCase& c : cases) {
        HostedFixture f;
        Expression s = variable("s");
        f.run(program({assign("s", construct("Sound", c.constructorArguments)), discard(call(s, "attachSound", {text("BEEP")})),
                       discard(call(s, "start")), discard(call(s, "stop"))}));
        EXPECT_EQ(f.state.calls, c.calls) << c.description;
    }
}

TEST(BuiltinSound, AttachSoundNeedsAnExportAndVolumeIsClamped) {
    HostedFixture f;
    Expression s = variable("s");
    // An unexported name leaves start silent. setVolume clamps -5 to 0 and rounds 50.6 to 51, and
    // calls with no argument or on a plain Object log nothing.
    f.run(program({assign("s", construct("Sound")), discard(call(s, "attachSound", {text("missing")})),
                   discard(call(s, "start")), discard(call(s, "setVolume", {integer(-5)})),
                   discard(call(s, "setVolume", {real(50.6)})), discard(call(s, "setVolume")),
                   discard(call(construct("Object"), "setVolume", {integer(3)}))}));
    EXPECT_EQ(f.state.calls, (std::vector<std::string>{"volume 0", "volume 51"}));
    // getVolume gives no value.
    EXPECT_EQ(evaluate(f, {}, call(s, "getVolume")), "undefined:<nothing>");
}

// ---- Date --------------------------------------------------------------------------

// 2026-01-05 01:03:07 UTC, a Monday.
constexpr int64_t kMondayMorningUtc = 1767225600 + 4 * 86400 + 3787;

struct ZoneClock {
    // Puts the platform on the fake clock at the fixed moment with a zone bias in minutes, and
    // restores the real clock when it goes out of scope. Local time is UTC minus the bias, so -480
    // reads as GMT+0800.
    explicit ZoneClock(int32_t biasMinutes) {
        vok::platform::useFakeClock(0);
        vok::platform::setFakeWallClock(kMondayMorningUtc, biasMinutes);
    }
    ~ZoneClock() { vok::platform::useRealClock(); }
};

TEST(BuiltinDate, TheClockIsReadInTheLocalZone) {
    struct ZoneCase {
        int32_t bias;
        const char* text;
        const char* hours;
        const char* day;
    };
    // Worked: 01:03:07 UTC with bias -480 is 09:03:07 on Monday, and with bias 300 it is 20:03:07
    // on Sunday. getDay gives 1 and 0, while the UTC fields and getTime match in both zones.
    const ZoneCase zones[] = {
        {-480, "string:Mon Jan 5 09:03:07 GMT+0800 2026", "number:9", "number:1"},
        {300, "string:Sun Jan 4 20:03:07 GMT-0500 2026", "number:20", "number:0"},
    };
    std::vector<std::string> times;
    for (const ZoneCase& zone : zones) {
        ZoneClock clock(zone.bias);
        ScriptFixture f;
        Expressions now = {assign("d", construct("Date"))};
        Expression d = variable("d");
        EXPECT_EQ(evaluate(f, now, call(d, "toString")), zone.text);
        EXPECT_EQ(evaluate(f, now, call(d, "getHours")), zone.hours);
        EXPECT_EQ(evaluate(f, now, call(d, "getDay")), zone.day);
        EXPECT_EQ(evaluate(f, now, call(d, "getUTCHours")), "number:1");
        EXPECT_EQ(evaluate(f, now, call(d, "getUTCDate")), "number:5");
        EXPECT_EQ(evaluate(f, now, call(d, "getTimezoneOffset")), "number:" + std::to_string(zone.bias));
        times.push_back(evaluate(f, now, call(d, "getTime")));
    }
    // The same moment in both zones.
    EXPECT_EQ(times[0], times[1]);
}

TEST(BuiltinDate, TimeValuesMeasureElapsedMilliseconds) {
    ZoneClock clock(-480);
    ScriptFixture f;
    f.run(program({assign("d", construct("Date"))}));
    // Advancing the fake clock 1500 ms between the two Dates makes their getTime difference
    // exactly 1500. The raw builder leaves that difference on the stack instead of in a variable.
    vok::platform::advanceFakeClock(1500);
    ActionBuilder elapsed;
    call(construct("Date"), "getTime")(elapsed);
    call(variable("d"), "getTime")(elapsed);
    elapsed.op(op::kSubtract);
    f.run(elapsed.finish());
    EXPECT_EQ(f.stack(), (std::vector<std::string>{"number:1500"}));
}

TEST(BuiltinDate, FieldsAreNormalisedAndSettersStayInRange) {
    ZoneClock clock(-480);
    // Built from local fields, monday is the same moment as the fake clock at +0800.
    Expressions monday = {assign("d", construct("Date", {integer(2026), integer(0), integer(5), integer(9), integer(3), integer(7)}))};
    Expression d = variable("d");
    auto after = [&](Expression setter) {
        Expressions statements = monday;
        statements.push_back(discard(setter));
        return statements;
    };
    // Month 13 of 2026 rolls into 2027, and a day left out acts as day 0, landing on the 31st of
    // the month before. setHours(25) moves to 01:03 the next day, getYear counts from 1900, and
    // setTime(0) reads 08:00 at +0800. setMinutes(2147483647) adds about 4083 years, reaching
    // 6109, and setSeconds(2147483647) about 68 years, reaching 2094.
    expectCases({
        {"fields", monday, call(d, "toString"), "string:Mon Jan 5 09:03:07 GMT+0800 2026"},
        {"leap day", {assign("d", construct("Date", {integer(2024), integer(1), integer(29)}))}, call(d, "getDate"), "number:29"},
        {"no leap day", {assign("d", construct("Date", {integer(2023), integer(1), integer(29)}))}, call(d, "getMonth"), "number:2"},
        {"month beyond the year", {assign("d", construct("Date", {integer(2026), integer(13), integer(1)}))},
         call(d, "getFullYear"), "number:2027"},
        {"day zero", {assign("d", construct("Date", {integer(2026), integer(0)}))}, call(d, "getDate"), "number:31"},
        {"fixed fields are floored", {assign("d", construct("Date", {real(2026.7), real(0.9), integer(5)}))},
         call(d, "getMonth"), "number:0"},
        {"no number", {assign("d", construct("Date", {text("x")}))}, call(d, "getDate"), "object:NaN"},
        {"no number prints NaN", {assign("d", construct("Date", {text("x")}))}, call(d, "toString"), "object:NaN"},
        {"setDate 0", after(call(d, "setDate", {integer(0)})), call(d, "toString"), "string:Wed Dec 31 09:03:07 GMT+0800 2025"},
        {"setMonth -1", after(call(d, "setMonth", {integer(-1)})), call(d, "getFullYear"), "number:2025"},
        {"setHours 25", after(call(d, "setHours", {integer(25)})), call(d, "toString"), "string:Tue Jan 6 01:03:07 GMT+0800 2026"},
        {"setYear two digits", after(call(d, "setYear", {integer(99)})), call(d, "getFullYear"), "number:1999"},
        {"getYear", monday, call(d, "getYear"), "number:126"},
        {"setTime 0", after(call(d, "setTime", {integer(0)})), call(d, "getHours"), "number:8"},
        {"setTime result", monday, call(d, "setTime", {integer(0)}), "number:0"},
        {"setUTCHours", after(call(d, "setUTCHours", {integer(0)})), call(d, "getHours"), "number:8"},
        {"extreme year", after(call(d, "setFullYear", {integer(2147483647)})), call(d, "getDate"), "object:NaN"},
        {"extreme year result", monday, call(d, "setFullYear", {integer(2147483647)}), "object:NaN"},
        {"extreme minutes stay in range", after(call(d, "setMinutes", {integer(2147483647)})), call(d, "getFullYear"),
         "number:6109"},
        {"extreme seconds", after(call(d, "setSeconds", {integer(2147483647)})), call(d, "getFullYear"), "number:2094"},
        {"setter without a number", monday, call(d, "setDate", {text("x")}), "object:NaN"},
        {"UTC has no behaviour", monday, call(d, "UTC"), "undefined:<nothing>"},
        {"methods need a Date", {}, call(construct("Object"), "getDate"), "undefined:<nothing>"},
    });
}

// ---- Bounds ---------------------------------------------------------------------------

TEST(BuiltinBounds, HugeLengthsAndLongTextsCostWhatTheyHold) {
    Expression a = variable("a");
    // Setting length to the largest int32 leaves a sparse array. push and unshift there return
    // 2147483647, and only y is stored afterwards, so joining with an empty separator gives y.
    Expressions huge = {assign("a", construct("Array")), setMember(a, "length", integer(2147483647))};
    Expressions pushed = huge;
    pushed.push_back(discard(call(a, "unshift", {text("y")})));
    pushed.push_back(discard(call(a, "push", {text("x")})));
    // Array(300001) joined with ab has 300000 separators, 600000 characters, so charAt(599999) is
    // the last b. Concatenated with itself it would reach 1200000 characters, past the text limit,
    // and gives undefined.
    Expressions half = {assign("s", call(construct("Array", {integer(300001)}), "join", {text("ab")}))};
    // Each result that would exceed the text limit gives undefined, such as a comma join over more
    // than two billion slots.
    expectCases({
        {"push at the largest length", huge, call(a, "push", {text("x")}), "number:2147483647"},
        {"unshift at the largest length", huge, call(a, "unshift", {text("y")}), "number:2147483647"},
        {"join without a separator visits the elements", pushed, call(a, "join", {text("")}), "string:y"},
        {"join beyond the text limit fails alone", pushed, call(a, "join"), "undefined:<nothing>"},
        {"pop of an empty last slot", pushed, call(a, "pop"), "undefined:<nothing>"},
        {"Array of a hundred million", {}, member(construct("Array", {integer(100000000)}), "length"), "number:100000000"},
        {"its join", {}, call(construct("Array", {integer(100000000)}), "join", {text("")}), "string:"},
        {"half the text limit", half, call(variable("s"), "charAt", {integer(599999)}), "string:b"},
        {"concat beyond the text limit", half, call(variable("s"), "concat", {variable("s")}), "undefined:<nothing>"},
        {"sort of a sparse huge array", pushed, call(call(a, "sort"), "join", {text("")}), "string:y"},
        {"slice of a huge array", pushed, member(call(a, "slice", {integer(-3)}), "length"), "number:3"},
    });
    // The run goes on after a text that would exceed the limit.
    ScriptFixture f;
    Expressions statements = half;
    statements.push_back(assign("t", call(variable("s"), "concat", {variable("s")})));
    statements.push_back(assign("after", text("ran")));
    // run returns 1, the statement after the failed concat still runs, and the abort flag stays
    // clear.
    EXPECT_EQ(f.run(program(statements)), 1);
    EXPECT_EQ(f.variable("after"), "ran");
    EXPECT_FALSE(f.context->abortFlag);
}

// ---- Out of memory --------------------------------------------------------------------

TEST(BuiltinClasses, AllocationFailureInEveryClassLeaksNothing) {
    Expression a = variable("a");
    Expression d = variable("d");
    // One script touches every class, so the failures injected at successive allocations land
    // inside each of them in turn.
    Bytes script = program({
        assign("a", construct("Array", {integer(3), text("b"), integer(1)})),
        discard(call(a, "push", {text("x")})),
        discard(call(call(a, "sort"), "join", {text("-")})),
        discard(call(a, "splice", {integer(1), integer(1), text("y")})),
        discard(call(a, "concat", {a})),
        discard(call(text("a,b,c"), "split", {text(",")})),
        discard(call(call(text("Hello"), "toUpperCase"), "substr", {integer(1), integer(3)})),
        discard(call(text("abc"), "concat", {integer(1), real(0.5)})),
        discard(call(construct("Number", {integer(255)}), "toString", {integer(16)})),
        discard(call(construct("Boolean", {integer(1)}), "toString")),
        discard(call(construct("Object", {text("w")}), "valueOf")),
        discard(math("sqrt", {integer(2)})),
        discard(call(variable("Key"), "getCode")),
        discard(call(construct("Color", {text("child")}), "getRGB")),
        assign("s", construct("Sound", {text("_root.child")})),
        discard(call(variable("s"), "attachSound", {text("beep")})),
        discard(call(variable("s"), "start")),
        assign("d", construct("Date", {integer(2026), integer(0), integer(5)})),
        discard(call(d, "setDate", {integer(40)})),
        assign("result", call(d, "toString")),
    });
    // Bias 0 makes the Date print as GMT+0000.
    ZoneClock clock(0);
    long rounds = vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
        HostedFixture f;
        vok::test::startFailing(round);
        f.run(script);
        // Only rounds where stopFailing returns false are held to the full results. setDate(40)
        // rolls past January's 31 days to day 9 of the next month, and the one logged call starts
        // sound 7 on the child that the Sound targets through _root.child.
        if (!vok::test::stopFailing(round)) {
            EXPECT_EQ(f.variable("result"), "Mon Feb 9 00:00:00 GMT+0000 2026");
            EXPECT_EQ(f.state.calls, (std::vector<std::string>{"start 7 _level0.child"}));
        }
    });
    // Every class allocates on the way: the sweep met many failure points.
    EXPECT_GT(rounds, 50);
}

} // namespace
