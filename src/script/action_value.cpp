// Conversions and operators of action values. No floating point: literals
// arrive as IEEE bit patterns and are decoded with integer arithmetic.
#include "script/action_value.h"

#include <cstring>

#include "script/action_context.h"
#include "script/script_object.h"
#include "util/memory.h"

namespace vok::script {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 10^k as a 64-bit factor, saturated so that exponents far out of range
// still give a defined (infinite or zero) result.
int64_t powerOfTen(int32_t k) {
    // Multiplies by ten until the product passes 2^40, then returns 2^44 at once. So 10^13 is the
    // largest exact factor, every k of 14 or more gives 2^44, and a k of zero or less gives 1.
    int64_t result = 1;
    for (int32_t i = 0; i < k; i++) {
        if (result > (INT64_C(1) << 40)) return INT64_C(1) << 44;
        result *= 10;
    }
    return result;
}

// Shared reading of both parsers. `strict` refuses trailing text, a bad
// exponent and (through the caller) a leading blank.
Number parseNumberText(const char* text, bool strict) {
    // Reads an optional sign, decimal digits, an optional fraction and an optional exponent into a
    // 16.16 fixed value, or an integer when neither fraction nor exponent appears. Without strict,
    // reading stops at the first unexpected character, so "12px" gives integer 12 and text with no
    // digits gives integer 0.
    if (text == nullptr || *text == '\0') return numberNone();
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
    }
    // The integer digits wrap modulo 2^32 as they accumulate; nothing tests them for overflow.
    uint32_t integerPart = 0;
    while (isDigit(*p)) integerPart = integerPart * 10u + static_cast<uint32_t>(*p++ - '0');
    // Each weight approximates 65536 divided by 10, 100, 1000 and 10000. Example: "1.5" gives
    // fraction 5 * 6554 = 32770, so fixed 98306, just above the 98304 of an exact 1.5.
    static const int32_t kFractionWeights[4] = {6554, 656, 66, 7};
    int32_t fraction = 0;
    int fractionDigits = 0;
    if (*p == '.') {
        p++;
        while (isDigit(*p)) {
            // Digits past the fourth still advance p and count, but they add nothing, so "0.12345"
            // weighs only 1, 2, 3 and 4.
            if (fractionDigits < 4) fraction += (*p - '0') * kFractionWeights[fractionDigits];
            fractionDigits++;
            p++;
        }
    }
    bool hasExponent = false;
    int32_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        p++;
        bool exponentNegative = false;
        if (*p == '+' || *p == '-') {
            exponentNegative = (*p == '-');
            p++;
        }
        // In strict mode an "e" needs at least one digit after its optional sign. In lenient mode
        // "3e" reads as exponent 0 but still yields a fixed result, because hasExponent is set.
        if (strict && !isDigit(*p)) return numberNone();
        while (isDigit(*p)) {
            // Digits stop accumulating once the exponent reaches 100000, which keeps it inside
            // int32; any exponent that large already saturates powerOfTen.
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
            p++;
        }
        hasExponent = true;
        if (exponentNegative) exponent = -exponent;
    }
    // Strict parsing refuses anything left after the number, including a trailing blank or a
    // second sign.
    if (strict && *p != '\0') return numberNone();
    // "5" and "5." both end here as integers, since a dot without digits leaves fractionDigits at
    // zero. "-5" is negated in unsigned arithmetic, so the wrap of large magnitudes is defined.
    if (fractionDigits == 0 && !hasExponent) {
        uint32_t value = negative ? 0u - integerPart : integerPart;
        return {kNumberInteger, static_cast<int32_t>(value)};
    }
    // Scaled in 64 bits; without a positive exponent the result wraps to 32
    // bits like every fixed value.
    int64_t fixed = static_cast<int64_t>(integerPart) * 65536 + fraction;
    if (exponent > 0) {
        // Scaled in 64 bits; a result beyond the fixed range is infinite.
        int64_t factor = powerOfTen(exponent);
        // A zero value never overflows, so "0e999" stays fixed zero. Otherwise the 64-bit product
        // is tested before it is formed, and a saturated factor counts as overflow.
        if (fixed != 0 && (factor >= (INT64_C(1) << 44) || fixed > INT64_MAX / factor)) {
            return {kNumberFixed, negative ? kNegativeInfinity : kPositiveInfinity};
        }
        fixed *= factor;
        // A scaled result above INT32_MAX becomes infinite instead of wrapping. "1e4" gives
        // 655360000 and stays fixed 10000, while "1e5" gives 6553600000 and becomes infinite.
        if (fixed > INT32_MAX) return {kNumberFixed, negative ? kNegativeInfinity : kPositiveInfinity};
    } else if (exponent < 0) {
        // A negative exponent divides and truncates toward zero: "5e-1" gives 327680 / 10 = 32768,
        // which is fixed 0.5.
        fixed /= powerOfTen(-exponent);
    }
    // The low 32 bits are kept first and the sign is applied afterwards in unsigned arithmetic, so
    // the wrap acts on the magnitude.
    int32_t value = static_cast<int32_t>(static_cast<uint32_t>(fixed));
    if (negative) value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
    return {kNumberFixed, value};
}

// Shifts the mantissa, whose leading bit the caller has already set, so that its units become
// 1/65536; bits below that are cut off, not rounded. Example: float 0.5 has exponent -1, shift -1
// - 23 + 16 = -8, and 2^23 >> 8 = 32768, fixed 0.5.
Number fromMantissa(bool negative, int32_t exponent, uint64_t mantissa, int mantissaBits) {
    // value = mantissa * 2^(exponent - mantissaBits); fixed = value * 2^16.
    if (exponent < -16) return {kNumberInteger, 0};
    // An exponent of 16 or more means a magnitude of at least 2^16, beyond any fixed value. With
    // the exponent capped at 15, a float shift is at most 8 and a double shift at most -21, so the
    // magnitude stays below 2^32.
    if (exponent >= 16) return {kNumberFixed, negative ? kNegativeInfinity : kPositiveInfinity};
    int shift = exponent - mantissaBits + 16;
    uint64_t magnitude = shift >= 0 ? (mantissa << shift) : (mantissa >> -shift);
    uint32_t wrapped = static_cast<uint32_t>(magnitude);   // 32768..65535.99 wrap, as they must
    if (negative) wrapped = 0u - wrapped;
    return {kNumberFixed, static_cast<int32_t>(wrapped)};
}

// Aligns two numbers: both integers stay, otherwise both become fixed.
bool alignNumbers(Number& a, Number& b) {
    // Returns false and changes nothing when both are integers, so integer arithmetic stays exact.
    // Otherwise each integer goes through integerToFixed, leaving both payloads in fixed units.
    if (a.kind == kNumberInteger && b.kind == kNumberInteger) return false;
    if (a.kind == kNumberInteger) a = {kNumberFixed, integerToFixed(a.payload)};
    if (b.kind == kNumberInteger) b = {kNumberFixed, integerToFixed(b.payload)};
    return true;
}

// A missing number counts as integer 0 in the arithmetic and comparison operators that call this.
Number noneAsZero(Number n) { return n.kind == kNumberNone ? Number{kNumberInteger, 0} : n; }

// Division by zero: the infinity of the dividend's sign, NaN for 0 / 0.
ActionValue quotientByZero(const Number& dividend) {
    // The sign comes from the raw payload, which works for both kinds because a fixed payload has
    // the same sign as its value; the infinity is returned as an integer-kind value.
    if (dividend.payload > 0) return makeInteger(kPositiveInfinity);
    if (dividend.payload < 0) return makeInteger(kNegativeInfinity);
    return makeNaN();
}

// Integer plus integer stays integer, and any fixed operand makes the sum fixed; both wrap modulo
// 2^32 through unsigned arithmetic. Example: integer 1 plus fixed 0.5 aligns to 65536 + 32768 =
// 98304, fixed 1.5.
ActionValue addNumbers(Number a, Number b, bool subtract) {
    a = noneAsZero(a);
    b = noneAsZero(b);
    if (a.kind == kNumberInteger && b.kind == kNumberInteger) {
        uint32_t r = subtract ? static_cast<uint32_t>(a.payload) - static_cast<uint32_t>(b.payload)
                              : static_cast<uint32_t>(a.payload) + static_cast<uint32_t>(b.payload);
        return makeInteger(static_cast<int32_t>(r));
    }
    alignNumbers(a, b);
    uint32_t r = subtract ? static_cast<uint32_t>(a.payload) - static_cast<uint32_t>(b.payload)
                          : static_cast<uint32_t>(a.payload) + static_cast<uint32_t>(b.payload);
    return makeFixed(static_cast<int32_t>(r));
}

// Gives the text behind a string or string wrapper. It gives null for every other kind and for a
// wrapper without an object, so callers test for null before strcmp.
const char* stringOfLike(const ActionValue& value) {
    if (value.kind == kString) return value.string;
    if (value.kind == kStringWrapper && value.object != nullptr) return value.object->inner.string;
    return nullptr;
}

// Two infinities are equal when they are the same sentinel; an infinity never
// equals a finite number.
bool infinitiesEqual(int32_t a, int32_t b) { return a == b; }

} // namespace

// ---- Numbers ----------------------------------------------------------------

ActionValue numberToValue(Number n) {
    // Both kNumberNone and kNumberNaN come back as a NaN value.
    switch (n.kind) {
    case kNumberInteger: return makeInteger(n.payload);
    case kNumberFixed: return makeFixed(n.payload);
    default: return makeNaN();
    }
}

// Lenient reading: text after the number is ignored.
Number parseNumberOld(const char* text) {
    if (text == nullptr || *text == '\0') return numberNone();
    return parseNumberText(text, false);
}

Number parseNumberStrict(const char* text) { return parseNumberText(text, true); }

// Movies before version 5 parse leniently, so "12abc" is 12 there but kNumberNone from version 5
// on.
Number parseNumber(const char* text, int movieVersion) {
    return movieVersion < 5 ? parseNumberOld(text) : parseNumberStrict(text);
}

// Splits the IEEE single into sign, 8-bit biased exponent and 23-bit mantissa, restores the
// implicit leading bit and removes the bias of 127. A NaN pattern gives kNumberNaN and an infinity
// pattern the signed sentinel.
Number floatBitsToNumber(uint32_t bits) {
    bool negative = (bits >> 31) != 0;
    int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFF);
    uint64_t mantissa = bits & 0x7FFFFF;
    if (biased == 0) return {kNumberInteger, 0};   // zero and denormals are far below 2^-16
    if (biased == 0xFF) return mantissa != 0 ? numberNaN() : Number{kNumberFixed, negative ? kNegativeInfinity : kPositiveInfinity};
    return fromMantissa(negative, biased - 127, mantissa | (UINT64_C(1) << 23), 23);
}

// Applies the same steps to an IEEE double: an 11-bit exponent with bias 1023 and a 52-bit
// mantissa, with zero and denormals becoming integer 0.
Number doubleBitsToNumber(uint64_t bits) {
    bool negative = (bits >> 63) != 0;
    int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((UINT64_C(1) << 52) - 1);
    if (biased == 0) return {kNumberInteger, 0};
    if (biased == 0x7FF) return mantissa != 0 ? numberNaN() : Number{kNumberFixed, negative ? kNegativeInfinity : kPositiveInfinity};
    return fromMantissa(negative, biased - 1023, mantissa | (UINT64_C(1) << 52), 52);
}

// Builds the digits in reverse from the unsigned magnitude, so INT32_MIN, whose negation does not
// fit in int32, still prints as "-2147483648". out needs 12 bytes (sign, ten digits, terminator),
// and the returned length excludes the terminator.
int integerToText(int32_t n, char* out) {
    char digits[12];
    int count = 0;
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (n < 0) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    out[length] = '\0';
    return length;
}

// Prints the sign, the integer part (magnitude >> 16) and up to four decimal digits of the low 16
// bits. Trailing zero digits are dropped, and so is the dot when none remain. At most 12 bytes are
// written, terminator included.
int fixedToText(int32_t v, char* out) {
    // The sentinels stand for the infinities in either number kind and print
    // as their digits, like the integer ones.
    if (isInfinitePayload(v)) return integerToText(v, out);
    if (v == 0) {
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    // The magnitude is taken unsigned so that INT32_MIN works; the sign is written separately
    // below.
    uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    uint32_t integerPart = magnitude >> 16;
    int32_t fraction = static_cast<int32_t>(magnitude & 0xFFFF);
    // Fraction digits by the weights of 1/10, 1/100, 1/1000, 1/10000 in
    // units of 1/65536. A remainder after the fourth digit rounds it up. The
    // weights can give a quotient of 10 (0.25 gives 2, 4, 10): such digits
    // carry into the digit before, as in decimal addition.
    static const int32_t kWeights[4] = {6553, 656, 65, 7};
    int digits[4] = {0, 0, 0, 0};
    int digitCount = 0;
    // The loop stops as soon as the remainder is zero, and digitCount records how many digits were
    // taken. Example: a fraction of 32765 is exactly 5 * 6553, leaving one digit and printing
    // "0.5".
    for (int i = 0; i < 4 && fraction != 0; i++) {
        digits[i] = fraction / kWeights[i];
        fraction -= digits[i] * kWeights[i];
        digitCount = i + 1;
    }
    if (fraction != 0 && digitCount == 4) digits[3]++;
    // Carries run from the last digit to the first, so a digit raised by a carry is checked on the
    // next step; a carry out of the first digit raises the integer part.
    for (int i = digitCount - 1; i >= 0; i--) {
        if (digits[i] < 10) continue;
        digits[i] -= 10;
        if (i > 0) digits[i - 1]++;
        else integerPart++;
    }
    while (digitCount > 0 && digits[digitCount - 1] == 0) digitCount--;
    int length = 0;
    if (v < 0) out[length++] = '-';
    // The integer part is at most 32768 even after a carry, so the cast cannot change it.
    length += integerToText(static_cast<int32_t>(integerPart), out + length);
    if (digitCount > 0) {
        out[length++] = '.';
        for (int i = 0; i < digitCount; i++) out[length++] = static_cast<char>('0' + digits[i]);
    }
    out[length] = '\0';
    return length;
}

// ---- Conversions --------------------------------------------------------------

Number toNumber(const ActionContext& context, const ActionValue& value) {
    // Maps every value kind to kNumberInteger, kNumberFixed, kNumberNaN or kNumberNone. The
    // wrapper cases read value.object without a null test. Strings follow the movie version's
    // parsing, while string wrappers always parse strictly.
    switch (value.kind) {
    case kInteger: return {kNumberInteger, value.number};
    case kFixed: return {kNumberFixed, value.number};
    case kBoolean: return {kNumberInteger, value.number != 0 ? 1 : 0};
    case kBooleanWrapper: return {kNumberInteger, value.object->inner.number != 0 ? 1 : 0};
    case kNumberWrapper: {
        const ActionValue& inner = value.object->inner;
        if (inner.kind == kFixed) return {kNumberFixed, inner.number};
        if (inner.kind == kNaN) return numberNaN();
        return {kNumberInteger, inner.number};
    }
    case kString: return parseNumber(value.string, context.movieVersion);
    case kStringWrapper: return parseNumberStrict(value.object->inner.string);
    // NaN counts as a missing number only in version 4 movies, and undefined only before version
    // 7; otherwise both give kNumberNaN.
    case kNaN: return context.movieVersion == 4 ? numberNone() : numberNaN();
    case kUndefined: return context.movieVersion < 7 ? numberNone() : numberNaN();
    case kNull: return numberNone();
    case kObject:
    case kArray:
    case kClipReference:
    case kSoundObject:
    case kColorObject:
    case kDateObject: return numberNaN();
    default: return numberNone();   // function kinds, class objects, property slots
    }
}

// A fixed value is cut to an integer by truncateFixed, and NaN and missing numbers give 0.
int32_t toInteger32(const ActionContext& context, const ActionValue& value) {
    Number n = toNumber(context, value);
    if (n.kind == kNumberInteger) return n.payload;
    if (n.kind == kNumberFixed) return truncateFixed(n.payload);
    return 0;
}

// Long texts cost the run's budget too (one action per KiB), so a loop
// copying a huge string cannot run far longer than the budget means.
inline uint32_t textCopyCharge(size_t length) { return static_cast<uint32_t>(length >> 10); }

// Charges one action per whole KiB: 3000 bytes charge 2, texts under 1024 bytes charge nothing,
// and a null text charges nothing.
uint32_t textCopyCharge(const char* text) { return text != nullptr ? textCopyCharge(std::strlen(text)) : 0; }

// Copies exactly length bytes, so the source need not end there, and adds a terminator; the budget
// is charged before allocating. On failure the allocation is reported, abortFlag is set and null
// returned. On success the caller owns the copy, which is counted through countTextMemory and
// freed in this file with vokFree.
char* copyTextLength(ActionContext& context, const char* text, size_t length) {
    context.actionsThisRun += textCopyCharge(length);
    char* copy = static_cast<char*>(vokMalloc(length + 1));
    if (copy == nullptr) {
        reportAllocationFailure(kAllocSmall);
        context.abortFlag = true;
        return nullptr;
    }
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    countTextMemory(context, length + 1);
    return copy;
}

// A null text copies as the empty text, so null comes back only when allocation fails.
char* copyText(ActionContext& context, const char* text) {
    if (text == nullptr) text = "";
    return copyTextLength(context, text, std::strlen(text));
}

// Charges the budget for a text without copying it.
void chargeTextCopy(ActionContext& context, const char* text) { context.actionsThisRun += textCopyCharge(text); }

// Null inputs join as empty texts. The caller owns the result, which is null only after an
// allocation failure; that failure also sets abortFlag.
char* concatenateTexts(ActionContext& context, const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    size_t lengthA = std::strlen(a);
    size_t lengthB = std::strlen(b);
    // A script that doubles a string in a loop would take all memory before
    // its run limit: a text longer than kMaxTextLength is not made. That is
    // no allocation failure: the operation alone fails, with the empty text
    // as its result, and the run goes on.
    if (lengthA + lengthB > kMaxTextLength) {
        callErrorHook(0, kErrorCategoryScriptStop, kScriptTextLimitCode);
        return copyText(context, "");
    }
    char* joined = static_cast<char*>(vokMalloc(lengthA + lengthB + 1));
    // The charge is made after the allocation attempt but before its null test, so a failed join
    // still costs its share.
    context.actionsThisRun += static_cast<uint32_t>((lengthA + lengthB) >> 10);
    if (joined == nullptr) {
        reportAllocationFailure(kAllocSmall);
        context.abortFlag = true;
        return nullptr;
    }
    std::memcpy(joined, a, lengthA);
    std::memcpy(joined + lengthA, b, lengthB);
    joined[lengthA + lengthB] = '\0';
    countTextMemory(context, lengthA + lengthB + 1);
    return joined;
}

// Returns text owned by the caller, or null. Null can come from undefined outside version 4
// (without abortFlag), from a failing targetPath callback (with abortFlag) or from an allocation
// failure. The 24-byte buffer holds the at most 12 bytes either number printer writes.
char* toStringValue(ActionContext& context, const ActionValue& value) {
    char buffer[24];
    switch (value.kind) {
    case kString: return copyText(context, value.string);
    case kInteger: integerToText(value.number, buffer); return copyText(context, buffer);
    case kFixed: fixedToText(value.number, buffer); return copyText(context, buffer);
    case kNaN: return copyText(context, context.movieVersion == 4 ? "" : "NaN");
    case kBoolean: return copyText(context, value.number != 0 ? "true" : "false");
    case kBooleanWrapper: return copyText(context, value.object->inner.number != 0 ? "true" : "false");
    // Only version 4 turns undefined into ""; later versions return null, which several string
    // operators below treat differently from the empty text.
    case kUndefined: return context.movieVersion == 4 ? copyText(context, "") : nullptr;
    case kNull: return copyText(context, "");
    case kObject: return copyText(context, "[object object]");
    case kArray: return arrayJoin(context, value.object, ",");
    case kNumberWrapper: {
        const ActionValue& inner = value.object->inner;
        if (inner.kind == kNaN) return copyText(context, "NaN");
        if (inner.kind == kFixed) fixedToText(inner.number, buffer);
        else integerToText(inner.number, buffer);
        return copyText(context, buffer);
    }
    case kStringWrapper: return copyText(context, value.object->inner.string);
    case kClipReference:
        // A clip reference prints its target path only when the host provides targetPath and the
        // clip still exists; otherwise it prints as the empty text.
        if (context.host.targetPath != nullptr && clipExists(value.object)) {
            char* path = context.host.targetPath(&context, value.object);
            if (path == nullptr) context.abortFlag = true;
            return path;
        }
        return copyText(context, "");
    default: return copyText(context, "");
    }
}

// Property slots report "number", like the integer and fixed kinds.
const char* typeOfName(const ActionValue& value) {
    switch (value.kind) {
    case kNativeFunction:
    case kFunctionClassValue: return "function";
    case kPropertySlot:
    case kInteger:
    case kFixed: return "number";
    case kString: return "string";
    case kBoolean: return "boolean";
    case kUndefined: return "undefined";
    case kNull: return "null";
    default: return "object";   // objects, wrappers, script functions, class objects, NaN
    }
}

// ---- Ownership -----------------------------------------------------------------

void releaseValueSlow(ActionContext& context, ActionValue& value) {
    // Frees owned text or drops one reference to a counted object. It then resets the value to
    // undefined, so the value no longer points at released memory.
    if (value.kind == kString) {
        vokFree(value.string);
    } else if (isCountedKind(value.kind) && value.object != nullptr) {
        releaseObject(context, value.object);
    }
    value = makeUndefined();
}

// Strings are duplicated so that each value owns its own text, and a null string stays a null
// string. If the copy fails, the target becomes undefined and copyText has already set abortFlag.
// Every other kind is copied as it is, and counted objects gain one reference.
void copyValueSlow(ActionContext& context, const ActionValue& from, ActionValue* to) {
    if (from.kind == kString) {
        if (from.string == nullptr) {
            *to = makeOwnedString(nullptr);
            return;
        }
        char* copy = copyText(context, from.string);
        *to = copy != nullptr ? makeOwnedString(copy) : makeUndefined();
        return;
    }
    *to = from;
    if (isCountedKind(from.kind) && from.object != nullptr) retainObject(from.object);
}

// ---- Operators -------------------------------------------------------------------

ActionValue operatorAdd(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    // aValue is the left operand and bValue the right, so the result is a + b. b is checked first,
    // so an infinite b is returned even when a is NaN, and it wins when both are infinite. Missing
    // numbers add as zero.
    Number b = toNumber(c, bValue);
    if (isInfinite(b)) return makeInteger(b.payload);
    if (b.kind == kNumberNaN) return makeNaN();
    Number a = toNumber(c, aValue);
    if (isInfinite(a)) return makeInteger(a.payload);
    if (a.kind == kNumberNaN) return makeNaN();
    return addNumbers(a, b, false);
}

// Runs the same checks in the same order as operatorAdd, and the result is a - b; an infinite
// operand is returned as it stands.
ActionValue operatorSubtract(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    if (isInfinite(b)) return makeInteger(b.payload);
    if (b.kind == kNumberNaN) return makeNaN();
    Number a = toNumber(c, aValue);
    if (isInfinite(a)) return makeInteger(a.payload);
    if (a.kind == kNumberNaN) return makeNaN();
    return addNumbers(a, b, true);
}

ActionValue operatorMultiply(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    if (b.kind == kNumberNaN) return makeNaN();
    // Zero is tested before infinity, so 0 times an infinity gives 0. Two integers multiply modulo
    // 2^32, and any fixed operand sends the product through multiplyFixed.
    if (b.payload == 0) return makeInteger(0);
    if (isInfinitePayload(b.payload)) return makeInteger(b.payload);
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN) return makeNaN();
    if (a.payload == 0) return makeInteger(0);
    if (isInfinitePayload(a.payload)) return makeInteger(a.payload);
    if (a.kind == kNumberInteger && b.kind == kNumberInteger) {
        return makeInteger(static_cast<int32_t>(static_cast<uint32_t>(a.payload) * static_cast<uint32_t>(b.payload)));
    }
    alignNumbers(a, b);
    return makeFixed(multiplyFixed(a.payload, b.payload));
}

// a is the dividend and b the divisor. A missing dividend counts as 0, and a missing or zero
// divisor goes to quotientByZero. An infinite divisor gives 0 for a finite dividend, and 1 or -1
// for an infinite one, depending on whether the sentinels match.
ActionValue operatorDivide(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN) return makeNaN();
    a = noneAsZero(a);
    Number b = toNumber(c, bValue);
    if (b.kind == kNumberNaN) return makeNaN();
    if (b.kind == kNumberNone || b.payload == 0) return quotientByZero(a);
    if (isInfinitePayload(b.payload)) {
        if (!isInfinitePayload(a.payload)) return makeInteger(0);
        return makeInteger(a.payload == b.payload ? 1 : -1);
    }
    // Quotients are taken in 64 bits: -2147483648 / -1 wraps instead of
    // trapping.
    if (a.kind == kNumberInteger && b.kind == kNumberInteger) {
        int64_t numerator = a.payload;
        int64_t divisor = b.payload;
        // An exact quotient stays an integer; otherwise it is taken in 16.16 units: 7 / 2 gives (7
        // * 65536) / 2 = 229376, fixed 3.5. The numerator times 65536 stays below 2^48.
        if (numerator % divisor == 0) return makeInteger(static_cast<int32_t>(static_cast<uint64_t>(numerator / divisor)));
        return makeFixed(static_cast<int32_t>(static_cast<uint64_t>((numerator * 65536) / divisor)));
    }
    alignNumbers(a, b);
    // An integer divisor aligned to fixed can wrap to 0 (65536 << 16).
    if (b.payload == 0) return quotientByZero(a);
    int64_t quotient = (static_cast<int64_t>(a.payload) * 65536) / b.payload;
    // A fixed quotient with no fraction becomes an integer: 1.5 / 0.5 gives 98304 * 65536 / 32768
    // = 196608, whose low 16 bits are zero, so integer 3.
    if ((quotient & 0xFFFF) == 0) return makeInteger(static_cast<int32_t>(static_cast<uint64_t>(quotient >> 16)));
    return makeFixed(static_cast<int32_t>(static_cast<uint64_t>(quotient)));
}

// Gives a % b with the sign of the dividend, as C++ remainder does; a missing or NaN divisor gives
// NaN. Remainders are taken in 64 bits, so INT32_MIN % -1 gives 0.
ActionValue operatorModulo(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    if (b.kind == kNumberNone || b.kind == kNumberNaN) return makeNaN();
    Number a = toNumber(c, aValue);
    if (b.kind == kNumberInteger) {
        if (a.kind == kNumberNone || a.kind == kNumberNaN) return makeNaN();
        // A zero divisor has no remainder: NaN, as the division rules give
        // for 0 / 0.
        if (b.payload == 0) return makeNaN();
        if (a.kind == kNumberInteger) {
            return makeInteger(static_cast<int32_t>(static_cast<int64_t>(a.payload) % b.payload));
        }
        // The divisor aligned to fixed can wrap to 0 (65536 << 16).
        int32_t divisor = integerToFixed(b.payload);
        if (divisor == 0) return makeNaN();
        // Example: fixed 5.5 % integer 2 gives 360448 % 131072 = 98304, fixed 1.5.
        return makeFixed(static_cast<int32_t>(static_cast<int64_t>(a.payload) % divisor));
    }
    if (b.payload == 0) return makeNaN();
    // With a fixed divisor a missing or NaN dividend counts as 0, whereas the integer-divisor
    // branch above answers NaN.
    if (a.kind == kNumberNone || a.kind == kNumberNaN) a = {kNumberInteger, 0};
    if (a.kind == kNumberInteger) a = {kNumberFixed, integerToFixed(a.payload)};
    return makeFixed(static_cast<int32_t>(static_cast<int64_t>(a.payload) % b.payload));
}

// NaN on either side gives false and missing numbers count as 0. Infinities are equal only to the
// same sentinel. Mixed kinds are aligned, so integer 1 equals fixed 65536.
ActionValue operatorEquals(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    if (b.kind == kNumberNaN) return makeBoolean(false);
    b = noneAsZero(b);
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN) return makeBoolean(false);
    a = noneAsZero(a);
    if (isInfinitePayload(a.payload) || isInfinitePayload(b.payload)) {
        return makeBoolean(infinitiesEqual(a.payload, b.payload));
    }
    if (a.kind != b.kind) alignNumbers(a, b);
    return makeBoolean(a.payload == b.payload);
}

// Either side NaN gives undefined, not false. Missing numbers count as 0, and the comparison runs
// in aligned units, so integer 1 is less than fixed 1.5.
ActionValue operatorLess(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN || b.kind == kNumberNaN) return makeUndefined();
    a = noneAsZero(a);
    b = noneAsZero(b);
    alignNumbers(a, b);
    return makeBoolean(a.payload < b.payload);
}

ActionValue operatorAnd(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN || b.kind == kNumberNaN) return makeNaN();
    return makeBoolean(a.payload != 0 && b.payload != 0);
}

ActionValue operatorOr(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    Number b = toNumber(c, bValue);
    Number a = toNumber(c, aValue);
    if (a.kind == kNumberNaN || b.kind == kNumberNaN) return makeNaN();
    return makeBoolean(a.payload != 0 || b.payload != 0);
}

// Reference kinds are never converted and always give false; missing and NaN numbers give true.
ActionValue operatorNot(ActionContext& c, const ActionValue& a) {
    if (isReferenceKind(a.kind)) return makeBoolean(false);
    Number n = toNumber(c, a);
    if (n.kind == kNumberNone || n.kind == kNumberNaN) return makeBoolean(true);
    return makeBoolean(n.payload == 0);
}

// Booleans and integers are read directly, and reference kinds are true. A fixed value counts only
// if roundFixed gives nonzero, and NaN and missing numbers are false.
bool conditionIsTrue(const ActionContext& c, const ActionValue& value) {
    if (value.kind == kBoolean || value.kind == kInteger) return value.number != 0;
    if (isReferenceKind(value.kind)) return true;
    Number n = toNumber(c, value);
    if (n.kind == kNumberInteger) return n.payload != 0;
    if (n.kind == kNumberFixed) return roundFixed(n.payload) != 0;
    return false;
}

// If either side is a string or string wrapper, both are converted to text and joined, with a null
// text joining as empty. The temporary texts are freed, and a failed join gives undefined.
// Otherwise missing and NaN operands count as 0, unlike operatorAdd, and b's infinity is checked
// first.
ActionValue operatorAdd2(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    if (isStringLike(aValue.kind) || isStringLike(bValue.kind)) {
        char* a = toStringValue(c, aValue);
        char* b = toStringValue(c, bValue);
        char* joined = concatenateTexts(c, a, b);
        vokFree(a);
        vokFree(b);
        return joined != nullptr ? makeOwnedString(joined) : makeUndefined();
    }
    auto operand = [&c](const ActionValue& v) -> Number {
        if (v.kind == kInteger || v.kind == kBoolean) return {kNumberInteger, v.number};
        if (v.kind == kFixed) return {kNumberFixed, v.number};
        Number n = toNumber(c, v);
        if (n.kind == kNumberNone || n.kind == kNumberNaN) return {kNumberInteger, 0};
        return n;
    };
    Number b = operand(bValue);
    if (isInfinitePayload(b.payload)) return numberToValue(b);
    Number a = operand(aValue);
    if (isInfinitePayload(a.payload)) return numberToValue(a);
    return addNumbers(a, b, false);
}

// Two string-like sides compare by strcmp, except that a null or empty right side is greater than
// any non-empty left side, and a null left side is never less.
ActionValue operatorLess2(ActionContext& c, const ActionValue& bValue, const ActionValue& aValue) {
    if (isStringLike(aValue.kind) && isStringLike(bValue.kind)) {
        const char* a = stringOfLike(aValue);
        const char* b = stringOfLike(bValue);
        if (b == nullptr && a != nullptr) return makeBoolean(true);
        if (a == nullptr) return makeBoolean(false);
        if (*b == '\0' && *a != '\0') return makeBoolean(true);
        return makeBoolean(std::strcmp(a, b) < 0);
    }
    // Undefined counts as 0 here, and string wrappers follow the movie version's parsing instead
    // of toNumber's strict one. A missing or NaN operand makes the result undefined.
    auto operand = [&c](const ActionValue& v) -> Number {
        switch (v.kind) {
        case kInteger:
        case kBoolean: return {kNumberInteger, v.number};
        case kFixed: return {kNumberFixed, v.number};
        case kNumberWrapper: return toNumber(c, v);
        case kUndefined: return {kNumberInteger, 0};
        case kStringWrapper: return parseNumber(v.object->inner.string, c.movieVersion);
        default: return toNumber(c, v);
        }
    };
    Number b = operand(bValue);
    Number a = operand(aValue);
    if (a.kind == kNumberNone || a.kind == kNumberNaN || b.kind == kNumberNone || b.kind == kNumberNaN) {
        return makeUndefined();
    }
    // Infinities are settled before alignment in this order, so -inf < +inf is true and two equal
    // infinities give false.
    if (a.payload == kPositiveInfinity) return makeBoolean(false);
    if (b.payload == kPositiveInfinity) return makeBoolean(true);
    if (b.payload == kNegativeInfinity) return makeBoolean(false);
    if (a.payload == kNegativeInfinity) return makeBoolean(true);
    alignNumbers(a, b);
    return makeBoolean(a.payload < b.payload);
}

// Loose equality. Same-kind values are equal at once when their raw words match, except strings,
// which compare content. A null string equals only a null string, and undefined, null and NaN each
// equal their own kind.
ActionValue operatorEquals2(ActionContext& c, const ActionValue& b, const ActionValue& a) {
    if (a.kind == b.kind) {
        if (a.word == b.word && a.kind != kString) return makeBoolean(true);
        switch (a.kind) {
        case kString:
            if (a.string == nullptr || b.string == nullptr) return makeBoolean(a.string == b.string);
            return makeBoolean(std::strcmp(a.string, b.string) == 0);
        case kBooleanWrapper: return makeBoolean(a.object->inner.number == b.object->inner.number);
        case kNumberWrapper: return makeBoolean(a.object->inner.number == b.object->inner.number);
        case kStringWrapper: {
            const char* x = a.object->inner.string != nullptr ? a.object->inner.string : "";
            const char* y = b.object->inner.string != nullptr ? b.object->inner.string : "";
            return makeBoolean(std::strcmp(x, y) == 0);
        }
        case kUndefined:
        case kNaN:
        case kNull: return makeBoolean(true);
        default: return makeBoolean(false);
        }
    }
    if (isStringLike(a.kind) && isStringLike(b.kind)) {
        const char* x = stringOfLike(a);
        const char* y = stringOfLike(b);
        return makeBoolean(std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0);
    }
    auto isPlainNumber = [](uint32_t kind) { return kind == kInteger || kind == kFixed || kind == kBoolean; };
    // A number wrapper's inner payload is compared with a plain number's raw payload without
    // alignment, so a wrapped integer 1 does not equal fixed 65536.
    if (a.kind == kNumberWrapper && isPlainNumber(b.kind)) return makeBoolean(a.object->inner.number == b.number);
    if (b.kind == kNumberWrapper && isPlainNumber(a.kind)) return makeBoolean(b.object->inner.number == a.number);
    if (a.kind == kBooleanWrapper || b.kind == kBooleanWrapper) {
        Number x = toNumber(c, a);
        Number y = toNumber(c, b);
        return makeBoolean(x.kind == kNumberInteger && y.kind == kNumberInteger && x.payload == y.payload);
    }
    // A null b, or undefined on either side, gives false here. A string met by a reference kind
    // compares the two as text.
    if (b.kind == kNull) return makeBoolean(false);
    if (b.kind == kUndefined || a.kind == kUndefined) return makeBoolean(false);
    if ((a.kind == kString && isReferenceKind(b.kind)) || (b.kind == kString && isReferenceKind(a.kind))) {
        char* x = toStringValue(c, a);
        char* y = toStringValue(c, b);
        bool equal = std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0;
        vokFree(x);
        vokFree(y);
        return makeBoolean(equal);
    }
    Number x = toNumber(c, a);
    Number y = toNumber(c, b);
    if (x.kind == kNumberNone || x.kind == kNumberNaN || y.kind == kNumberNone || y.kind == kNumberNaN) {
        return makeBoolean(false);
    }
    if (isInfinitePayload(x.payload) || isInfinitePayload(y.payload)) {
        return makeBoolean(infinitiesEqual(x.payload, y.payload));
    }
    if (x.kind == y.kind) return makeBoolean(x.payload == y.payload);
    alignNumbers(x, y);
    // Mixed integer and fixed values count as equal when y exceeds x by 0 to 511 units of 1/65536.
    // A y below x makes the unsigned difference wrap large, so they compare unequal. Example: a
    // integer 1 (65536) and b fixed 65540 differ by 4 and are equal.
    return makeBoolean(static_cast<uint32_t>(y.payload) - static_cast<uint32_t>(x.payload) < 512u);
}

// Kinds must match. Strings compare by content with null read as empty, the number-like kinds and
// property slots by their number field, and every other kind by raw word.
ActionValue operatorStrictEquals(ActionContext&, const ActionValue& b, const ActionValue& a) {
    if (a.kind != b.kind) return makeBoolean(false);
    if (a.kind == kString) {
        return makeBoolean(std::strcmp(a.string != nullptr ? a.string : "", b.string != nullptr ? b.string : "") == 0);
    }
    if (a.kind == kInteger || a.kind == kFixed || a.kind == kBoolean || a.kind == kPropertySlot) {
        return makeBoolean(a.number == b.number);
    }
    return makeBoolean(a.word == b.word);
}

// When either side is not string-like, both are converted to text. A null conversion (undefined
// outside version 4) makes the result false, even against another null.
ActionValue operatorStringEquals(ActionContext& c, const ActionValue& b, const ActionValue& a) {
    if (isStringLike(a.kind) && isStringLike(b.kind)) {
        const char* x = stringOfLike(a);
        const char* y = stringOfLike(b);
        if (x == nullptr || y == nullptr) return makeBoolean(x == y);
        return makeBoolean(std::strcmp(x, y) == 0);
    }
    char* x = toStringValue(c, a);
    char* y = toStringValue(c, b);
    bool equal = x != nullptr && y != nullptr && std::strcmp(x, y) == 0;
    vokFree(x);
    vokFree(y);
    return makeBoolean(equal);
}

// A null text sorts before any text, and two null texts are not less.
ActionValue operatorStringLess(ActionContext& c, const ActionValue& b, const ActionValue& a) {
    char* x = toStringValue(c, a);
    char* y = toStringValue(c, b);
    bool less = false;
    if (x == nullptr && y != nullptr) less = true;
    else if (x != nullptr && y != nullptr) less = std::strcmp(x, y) < 0;
    vokFree(x);
    vokFree(y);
    return makeBoolean(less);
}

// A failed join gives an owned null string instead of undefined, unlike operatorAdd2.
ActionValue operatorStringAdd(ActionContext& c, const ActionValue& b, const ActionValue& a) {
    char* x = toStringValue(c, a);
    char* y = toStringValue(c, b);
    char* joined = concatenateTexts(c, x, y);
    vokFree(x);
    vokFree(y);
    return joined != nullptr ? makeOwnedString(joined) : makeOwnedString(nullptr);
}

// Counts bytes with strlen, not characters; a value whose conversion gives null has length 0.
ActionValue operatorStringLength(ActionContext& c, const ActionValue& a) {
    if (a.kind == kString) return makeInteger(a.string != nullptr ? static_cast<int32_t>(std::strlen(a.string)) : 0);
    char* text = toStringValue(c, a);
    int32_t length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    vokFree(text);
    return makeInteger(length);
}

// The index is 1-based and raised to 1 when smaller, and the count is cut to what remains.
// Example: "hello" with index 2 and count 10 has 5 - 2 + 1 = 4 bytes available and gives "ello".
// An index past the end or a count of 0 or less gives "", and an allocation failure gives a null
// text.
ActionValue operatorStringExtract(ActionContext& c, const ActionValue& countValue, const ActionValue& indexValue,
                                  const ActionValue& textValue) {
    int32_t count = toInteger32(c, countValue);
    int32_t index = toInteger32(c, indexValue);
    char* text = toStringValue(c, textValue);
    const char* source = text != nullptr ? text : "";
    int32_t length = static_cast<int32_t>(std::strlen(source));
    if (index < 1) index = 1;
    char* result;
    if (index > length || count <= 0) {
        result = copyText(c, "");
    } else {
        int32_t available = length - index + 1;
        result = copyTextLength(c, source + index - 1, static_cast<size_t>(count < available ? count : available));
    }
    vokFree(text);
    return makeOwnedString(result);
}

// Adds step, which may be negative, in unsigned arithmetic so the wrap is defined. A fixed value
// gets the step in 1/65536 units, so fixed 1.5 plus 1 is 98304 + 65536 = 163840, fixed 2.5.
// Undefined starts from 0, and anything that is not a number gives NaN.
ActionValue operatorIncrement(ActionContext& c, const ActionValue& a, int32_t step) {
    Number n;
    if (a.kind == kUndefined) n = {kNumberInteger, 0};
    else if (a.kind == kStringWrapper) n = parseNumber(a.object->inner.string, c.movieVersion);
    else n = toNumber(c, a);
    if (n.kind == kNumberInteger) return makeInteger(static_cast<int32_t>(static_cast<uint32_t>(n.payload) + static_cast<uint32_t>(step)));
    if (n.kind == kNumberFixed) return makeFixed(static_cast<int32_t>(static_cast<uint32_t>(n.payload) + static_cast<uint32_t>(step) * 0x10000u));
    return makeNaN();
}

ActionValue operatorToInteger(ActionContext& c, const ActionValue& a) { return makeInteger(toInteger32(c, a)); }

// Undefined converts to 0 here in every movie version, while NaN and missing numbers become a NaN
// value.
ActionValue operatorToNumber(ActionContext& c, const ActionValue& a) {
    Number n;
    if (a.kind == kUndefined) n = {kNumberInteger, 0};
    else n = toNumber(c, a);
    if (n.kind == kNumberInteger || n.kind == kNumberFixed) return numberToValue(n);
    return makeNaN();
}

// The result holds a null text whenever toStringValue returns null.
ActionValue operatorToString(ActionContext& c, const ActionValue& a) { return makeOwnedString(toStringValue(c, a)); }

ActionValue operatorTypeOf(ActionContext& c, const ActionValue& a) {
    // The name is copied so that the result owns its text like every other string value.
    char* name = copyText(c, typeOfName(a));
    return makeOwnedString(name);
}

// Gives the first byte as 0 to 255; an empty or null text gives 0.
ActionValue operatorCharToAscii(ActionContext& c, const ActionValue& a) {
    if (a.kind == kString) return makeInteger(a.string != nullptr ? static_cast<uint8_t>(a.string[0]) : 0);
    char* text = toStringValue(c, a);
    int32_t code = text != nullptr ? static_cast<uint8_t>(text[0]) : 0;
    vokFree(text);
    return makeInteger(code);
}

// Keeps the low 8 bits of the integer or truncated fixed value, so 321 gives byte 65. A zero byte
// makes the empty text instead of a one-byte string, and NaN and missing numbers leave the byte at
// 0.
ActionValue operatorAsciiToChar(ActionContext& c, const ActionValue& a) {
    Number n = toNumber(c, a);
    char byte[2] = {0, 0};
    if (n.kind == kNumberInteger) byte[0] = static_cast<char>(n.payload & 0xFF);
    else if (n.kind == kNumberFixed) byte[0] = static_cast<char>(truncateFixed(n.payload) & 0xFF);
    return makeOwnedString(copyTextLength(c, byte, byte[0] != 0 ? 1 : 0));
}

// Both operands pass through toInteger32. The shift count is b's low 8 bits, so 256 counts as 0.
// Counts from 32 to 255 are answered directly, because shifting by them is undefined in C++, and
// left shifts run unsigned to avoid signed overflow.
ActionValue operatorBits(ActionContext& c, BitOperation operation, const ActionValue& bValue, const ActionValue& aValue) {
    int32_t b = toInteger32(c, bValue);
    int32_t a = toInteger32(c, aValue);
    uint32_t ua = static_cast<uint32_t>(a);
    uint32_t count = static_cast<uint32_t>(b) & 0xFF;
    switch (operation) {
    case kBitAnd: return makeInteger(a & b);
    case kBitOr: return makeInteger(a | b);
    case kBitXor: return makeInteger(a ^ b);
    case kBitLeftShift: return makeInteger(count >= 32 ? 0 : static_cast<int32_t>(ua << count));
    case kBitRightShift: return makeInteger(count >= 32 ? (a < 0 ? -1 : 0) : (a >> count));
    case kBitUnsignedRightShift:
        if (count >= 32) return makeInteger(0);
        // An unsigned shift by 0 clears the sign bit, so -1 >>> 0 gives 2147483647.
        if (count == 0) return makeInteger(static_cast<int32_t>(ua & 0x7FFFFFFFu));
        return makeInteger(static_cast<int32_t>(ua >> count));
    }
    return makeInteger(0);
}

} // namespace vok::script
