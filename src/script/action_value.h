// Action values: the one tagged datum of the script engine.
//
// A value is a 32-bit kind code followed by a payload word. The payload is a
// 32-bit number for the number kinds and a pointer for strings and objects;
// on 64-bit hosts the payload is pointer-sized, the field order is kept.
// Kind codes below 128 are references to script objects (counted, see
// script_object.h); codes from 224 up are primitives.
//
// Numbers never use floating point: an integer is a plain signed 32-bit
// value, a fixed value is signed 16.16. The payloads 0x7FFFFFFF and
// 0x80000000 stand for +Infinity and -Infinity in either number kind, and NaN
// is its own kind. Conversions that depend on the movie version take it as an
// argument (the version of the most recently opened movie).
//
// Ownership: a string payload belongs to the value that holds it; a reference
// payload holds one count on its object. copyValue makes an independent
// copy, releaseValue gives back what a value holds. Failures to allocate a
// string copy raise the engine's abort flag and yield "no string".
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok::script {

struct ActionContext;
struct ScriptObject;

enum ValueKind : uint32_t {
    // Kinds of the global class objects (they are also their values' kinds).
    kClassObject = 0,
    kClassString = 1,
    kClassArray = 2,
    kClassNumber = 3,
    kClassBoolean = 4,
    kClassMath = 5,
    kClassKey = 6,
    kClassMovieClip = 8,
    kClassSound = 9,
    kClassColor = 10,
    kClassDate = 12,
    kNativeFunction = 11,
    kScriptFunction = 13,
    kObject = 64,
    kSoundObject = 65,
    kFunctionClassValue = 66,
    kColorObject = 67,
    kArray = 68,
    kNumberWrapper = 69,
    kStringWrapper = 70,
    kBooleanWrapper = 71,
    kDateObject = 72,
    kClipReference = 127,
    // Internal: the value of an object's own __proto__ node. It holds a
    // counted object pointer but reads like a property slot with no property
    // (undefined) and is never serialised.
    kPrototypeLink = 240,
    kPropertySlot = 241,
    // Internal: a name the decoded loop pushed in place of its copy for the
    // SetVariable that takes it (`string` borrows a literal of the list or a
    // pool entry). It owns nothing and never leaves the decoded loop, which
    // copies any still on the stack before other code can see them.
    kDeferredName = 242,
    kString = 249,
    kInteger = 250,
    kFixed = 251,
    kNaN = 252,
    kBoolean = 253,
    kUndefined = 254,
    kNull = 255,
};

struct ActionValue {
    uint32_t kind;
    union {
        int32_t number;   // integer, fixed, boolean, property slot name code
        char* string;     // string (may be null: reads as "")
        ScriptObject* object;
        uintptr_t word;   // the whole payload, for identity tests
    };
};

constexpr int32_t kPositiveInfinity = 0x7FFFFFFF;
constexpr int32_t kNegativeInfinity = static_cast<int32_t>(0x80000000u);
constexpr int32_t kFixedOne = 0x10000;
// The longest text the engine makes (1 MiB, far more than a phone's whole
// heap of the time); longer results fail like an allocation.
constexpr size_t kMaxTextLength = 1u << 20;
// The most values the operand stack holds (16 MiB); pushing beyond fails
// like an allocation.
constexpr uint32_t kMaxStackValues = 1u << 20;

inline bool isReferenceKind(uint32_t kind) { return kind < 128; }
// Kinds whose payload holds a count on an object.
inline bool isCountedKind(uint32_t kind) { return kind < 128 || kind == kPrototypeLink; }
// The two sentinels are neighbours in unsigned order: one subtraction and
// one comparison.
inline bool isInfinitePayload(int32_t payload) { return static_cast<uint32_t>(payload) - 0x7FFFFFFFu <= 1u; }
inline bool isStringLike(uint32_t kind) { return kind == kString || kind == kStringWrapper; }

inline ActionValue makeUndefined() { ActionValue v; v.kind = kUndefined; v.word = 0; return v; }
inline ActionValue makeNull() { ActionValue v; v.kind = kNull; v.word = 0; return v; }
inline ActionValue makeNaN() { ActionValue v; v.kind = kNaN; v.word = 0; return v; }
// Numbers are written as the whole payload word in one store (the low 32
// bits are `number`): building a value in halves and copying it whole stalls
// the processor's store forwarding in the interpreter's hot path.
inline ActionValue makeNumberValue(uint32_t kind, int32_t n) {
    ActionValue v;
    v.kind = kind;
    v.word = static_cast<uint32_t>(n);
    return v;
}
inline ActionValue makeInteger(int32_t n) { return makeNumberValue(kInteger, n); }
inline ActionValue makeFixed(int32_t n) { return makeNumberValue(kFixed, n); }
inline ActionValue makeBoolean(bool b) { return makeNumberValue(kBoolean, b ? 1 : 0); }
// Takes ownership of `text` (null is the missing string).
inline ActionValue makeOwnedString(char* text) { ActionValue v; v.kind = kString; v.string = text; return v; }
// Does not count: the caller hands over a count it already holds.
inline ActionValue makeObjectValue(uint32_t kind, ScriptObject* object) { ActionValue v; v.kind = kind; v.object = object; return v; }

// ---- Number model ---------------------------------------------------------

enum NumberKind : uint8_t { kNumberNone, kNumberInteger, kNumberFixed, kNumberNaN };

struct Number {
    NumberKind kind;
    int32_t payload;   // 0 for none and NaN
};

inline Number numberNone() { return {kNumberNone, 0}; }
inline Number numberNaN() { return {kNumberNaN, 0}; }
inline bool isInfinite(Number n) { return n.kind != kNumberNone && n.kind != kNumberNaN && isInfinitePayload(n.payload); }

// Integers meet fixed values by shifting left 16 (wrapping in 32 bits).
inline int32_t integerToFixed(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }
// Nearest integer of a fixed value, halves up: (v + 0.5) >> 16.
inline int32_t roundFixed(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 0x8000) >> 16); }
// Integer part of a fixed value, truncated toward zero.
inline int32_t truncateFixed(int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) / 65536); }
// 16.16 product with a 64-bit intermediate, wrapping to 32 bits.
inline int32_t multiplyFixed(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16); }

ActionValue numberToValue(Number n);   // none and NaN give NaN

// String parsers: the old one (movie version below 5) accepts trailing text,
// the strict one refuses it.
Number parseNumberOld(const char* text);
Number parseNumberStrict(const char* text);
Number parseNumber(const char* text, int movieVersion);

// Push literals: IEEE single and double bit patterns to integer 0 or fixed.
Number floatBitsToNumber(uint32_t bits);
Number doubleBitsToNumber(uint64_t bits);

// Text forms. Both write into `out` (at least 16 bytes) and return the length.
int integerToText(int32_t n, char* out);
int fixedToText(int32_t v, char* out);

// ---- Conversions ------------------------------------------------------------

Number toNumber(const ActionContext& context, const ActionValue& value);
// An owned string, or null for "nothing" (undefined outside version 4) and on
// allocation failure (which also raises the abort flag).
char* toStringValue(ActionContext& context, const ActionValue& value);
const char* typeOfName(const ActionValue& value);
// Integer conversion of the bit actions and StringExtract: fixed truncated,
// none and NaN 0.
int32_t toInteger32(const ActionContext& context, const ActionValue& value);

// ---- Ownership --------------------------------------------------------------

void releaseValueSlow(ActionContext& context, ActionValue& value);
void copyValueSlow(ActionContext& context, const ActionValue& from, ActionValue* to);
inline bool ownsSomething(const ActionValue& value) { return value.kind == kString || isCountedKind(value.kind); }
inline void releaseValue(ActionContext& context, ActionValue& value) {
    if (ownsSomething(value)) releaseValueSlow(context, value);
    else value = makeUndefined();
}
// Copies `from` into `to` (a fresh slot): strings duplicated, references
// counted. A failed string copy raises the abort flag and gives undefined.
inline void copyValue(ActionContext& context, const ActionValue& from, ActionValue* to) {
    if (ownsSomething(from)) {
        copyValueSlow(context, from, to);
    } else {
        // Field by field: see makeNumberValue.
        to->kind = from.kind;
        to->word = from.word;
    }
}

// Owned copies of byte strings through the library allocator; null (and the
// abort flag raised) when out of memory.
char* copyText(ActionContext& context, const char* text);
// What copying `text` (null: nothing) charges the run's budget, and the
// charge itself, for a text moved where the byte handlers copy it and free
// the original.
uint32_t textCopyCharge(const char* text);
void chargeTextCopy(ActionContext& context, const char* text);
char* copyTextLength(ActionContext& context, const char* text, size_t length);
char* concatenateTexts(ActionContext& context, const char* a, const char* b);

// ---- Operators --------------------------------------------------------------
// Each takes its operands as popped (b the one pushed last), borrows them, and
// returns the result value that the action pushes.

ActionValue operatorAdd(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorSubtract(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorMultiply(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorDivide(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorModulo(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorEquals(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorLess(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorAnd(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorOr(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorNot(ActionContext& c, const ActionValue& a);
ActionValue operatorAdd2(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorLess2(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorEquals2(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorStrictEquals(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorStringEquals(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorStringLess(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorStringAdd(ActionContext& c, const ActionValue& b, const ActionValue& a);
ActionValue operatorStringLength(ActionContext& c, const ActionValue& a);
ActionValue operatorStringExtract(ActionContext& c, const ActionValue& count, const ActionValue& index,
                                  const ActionValue& text);
ActionValue operatorIncrement(ActionContext& c, const ActionValue& a, int32_t step);
ActionValue operatorToInteger(ActionContext& c, const ActionValue& a);
ActionValue operatorToNumber(ActionContext& c, const ActionValue& a);
ActionValue operatorToString(ActionContext& c, const ActionValue& a);
ActionValue operatorTypeOf(ActionContext& c, const ActionValue& a);
ActionValue operatorCharToAscii(ActionContext& c, const ActionValue& a);
ActionValue operatorAsciiToChar(ActionContext& c, const ActionValue& a);

enum BitOperation : uint8_t { kBitAnd, kBitOr, kBitXor, kBitLeftShift, kBitRightShift, kBitUnsignedRightShift };
ActionValue operatorBits(ActionContext& c, BitOperation operation, const ActionValue& b, const ActionValue& a);

// Truth of If: references true; none and NaN false; fixed values rounded.
bool conditionIsTrue(const ActionContext& c, const ActionValue& value);

} // namespace vok::script
