// The Object, Number and Boolean classes, the String constructor, the
// helpers every class file shares, the random generator, and the install
// step that hangs all class methods on the class objects.
//
// Wrappers: a Number wrapper holds an integer, fixed or NaN value in
// `inner`; a String wrapper an owned string (null reads as ""); a Boolean
// wrapper an integer 0 or 1. Their __proto__ is their class's prototype.
#include <cstring>

#include "platform/platform.h"
#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

namespace builtin {

// Each entry becomes a native function stored on holder under the entry's name. The loop stops at
// the first failure and returns false, leaving the entries already stored in place; a null holder
// fails before anything is created.
bool addMethods(ActionContext& context, ScriptObject* holder, const MethodEntry* entries, size_t count) {
    if (holder == nullptr) return false;
    for (size_t i = 0; i < count; i++) {
        ScriptObject* function = createNativeFunction(context, entries[i].function);
        if (function == nullptr) return false;
        // A failed store releases the count it took, which frees the function.
        ActionValue value = makeObjectValue(kNativeFunction, function);
        if (!setProperty(context, holder, entries[i].name, value)) return false;
    }
    return true;
}

// A missing argument yields numberNone instead of a conversion, so callers can tell "not passed"
// apart from a passed value that converts to something.
Number numberArgument(const ActionContext& context, int count, const ActionValue* arguments, int i) {
    if (i >= count) return numberNone();
    return toNumber(context, arguments[i]);
}

// Integers pass through unchanged, and fixed values are either truncated toward zero or rounded,
// as truncate selects. Any other kind (NaN, none) returns false and leaves *out untouched, so a
// caller's preset default survives. For example, a fixed 2.7 with truncate set gives 2.
bool indexOf(Number n, bool truncate, int32_t* out) {
    if (n.kind == kNumberInteger) *out = n.payload;
    else if (n.kind == kNumberFixed) *out = truncate ? truncateFixed(n.payload) : roundFixed(n.payload);
    else return false;
    return true;
}

// The returned pointer is borrowed from the value itself and is not a copy. Null means this is not
// a string at all, and callers then return 0.
const char* thisText(const ActionValue* thisValue) {
    if (thisValue == nullptr) return nullptr;
    if (thisValue->kind == kString) return thisValue->string != nullptr ? thisValue->string : "";
    if (thisValue->kind == kStringWrapper && thisValue->object != nullptr) {
        const ActionValue& inner = thisValue->object->inner;
        return inner.kind == kString && inner.string != nullptr ? inner.string : "";
    }
    return nullptr;
}

// Allocates length + 1 bytes, places only the terminator (the content is left for the caller to
// fill) and charges the bytes to the context's text memory. A request above kMaxTextLength returns
// null without setting abortFlag; only a failed allocation sets it.
char* newText(ActionContext& context, size_t length) {
    if (length > kMaxTextLength) return nullptr;
    char* text = static_cast<char*>(vokMalloc(length + 1));
    if (text == nullptr) {
        reportAllocationFailure(kAllocSmall);
        context.abortFlag = true;
        return nullptr;
    }
    text[length] = '\0';
    countTextMemory(context, length + 1);
    return text;
}

// Copies exactly length bytes starting at text, so the source need not end there. The copy is
// terminated by newText.
char* textSlice(ActionContext& context, const char* text, size_t length) {
    char* copy = newText(context, length);
    if (copy != nullptr && length > 0) std::memcpy(copy, text, length);
    return copy;
}

// Ownership of text passes to result. A null text returns 0, so `return storeText(result,
// copyText(...))` reports a failed copy as a failed call.
int storeText(ActionValue* result, char* text) {
    if (text == nullptr) return 0;
    *result = makeOwnedString(text);
    return 1;
}

// The new object carries one retained count, which belongs to the caller. __proto__ is linked only
// when the class prototype exists; if storing that link fails, the count is released and null is
// returned.
ScriptObject* createInstance(ActionContext& context, uint32_t kind, uint32_t classKind) {
    ScriptObject* object = createObject(context, kind);
    if (object == nullptr) return nullptr;
    retainObject(object);
    ActionValue link;
    link.kind = kPrototypeLink;
    link.object = classPrototype(context, classKind);
    if (link.object != nullptr && !setProperty(context, object, "__proto__", link)) {
        releaseObject(context, object);
        return nullptr;
    }
    return object;
}

// Takes over inner. On success the value moves into the wrapper and the caller's variable becomes
// undefined, so it is not released twice. On failure inner is released here. Any kind other than
// the Number and String wrappers maps to the Boolean class.
ScriptObject* createWrapper(ActionContext& context, uint32_t wrapperKind, ActionValue& inner) {
    uint32_t classKind = wrapperKind == kNumberWrapper ? kClassNumber
                         : wrapperKind == kStringWrapper ? kClassString
                                                         : kClassBoolean;
    ScriptObject* wrapper = createInstance(context, wrapperKind, classKind);
    if (wrapper == nullptr) {
        releaseValue(context, inner);
        return nullptr;
    }
    wrapper->inner = inner;
    inner = makeUndefined();
    return wrapper;
}

} // namespace builtin

using namespace builtin;

// Returns a value from 0 to n - 1, and 0 for n < 1 without advancing the state. The state is
// seeded from the tick count on first use; the `| 1` keeps the seed nonzero, because a zero state
// is what marks the generator as unseeded.
int32_t drawRandom(ActionContext& context, int32_t n) {
    if (n < 1) return 0;
    if (context.randomState == 0) {
        context.randomState = platform::tickCount() | 1u;
        context.randomTap = 0xA3000000u;
    }
    uint32_t s = context.randomState;
    // One step of a Galois-style shift register: shift right, and XOR in the tap when the bit
    // shifted out was 1.
    s = (s & 1u) ? (context.randomTap ^ (s >> 1)) : (s >> 1);
    context.randomState = s;
    // A hash of the register's state, in 32-bit wrapping arithmetic; the
    // shifts right of signed values are arithmetic.
    auto noise = [](uint32_t x) {
        uint32_t y = (x ^ (x << 13)) - static_cast<uint32_t>(static_cast<int32_t>(x) >> 21);
        uint32_t z = ((789221u + y * y * 15731u) * y - 771171059u) & 0x7FFFFFFFu;
        z += y;
        return (z ^ (z << 13)) - static_cast<uint32_t>(static_cast<int32_t>(z) >> 21);
    };
    // The register state is hashed, masked to 31 bits and reduced mod n. For example, n = 6 keeps
    // h % 6, a value from 0 to 5.
    uint32_t h = noise(s * 71u);
    return static_cast<int32_t>((h & 0x7FFFFFFFu) % static_cast<uint32_t>(n));
}

namespace {

// The result receives a wrapper value that holds createWrapper's count. inner is consumed whether
// the call succeeds or fails.
int storeWrapper(ActionContext* context, uint32_t wrapperKind, ActionValue inner, ActionValue* result) {
    ScriptObject* wrapper = createWrapper(*context, wrapperKind, inner);
    if (wrapper == nullptr) return 0;
    *result = makeObjectValue(wrapperKind, wrapper);
    return 1;
}

// ---- Object ----------------------------------------------------------------------

// Object(x): references and NaN come back as they are, primitives get their
// wrapper; anything else (or nothing) makes a new plain object.
int constructObject(ActionContext* context, ActionValue*, int argumentCount, ActionValue* arguments, ActionValue* result) {
    if (argumentCount > 0) {
        ActionValue& argument = arguments[0];
        // References and NaN are moved into the result, and the argument slot is cleared so the
        // value is not held by both.
        if (isReferenceKind(argument.kind) || argument.kind == kNaN) {
            *result = argument;
            argument = makeUndefined();
            return 1;
        }
        // The string is moved into the wrapper in the same way, and the argument slot no longer
        // owns it.
        if (argument.kind == kString) {
            ActionValue inner = argument;
            argument = makeUndefined();
            return storeWrapper(context, kStringWrapper, inner, result);
        }
        // Number primitives are plain values and are copied into the wrapper as they are.
        if (argument.kind == kInteger || argument.kind == kFixed) return storeWrapper(context, kNumberWrapper, argument, result);
        // A boolean becomes an integer inner of 0 or 1, matching the layout that thisFlag reads.
        if (argument.kind == kBoolean) return storeWrapper(context, kBooleanWrapper, makeInteger(argument.number), result);
    }
    // Reached with no argument or an argument of another kind, such as undefined. The new object
    // is retained for the result.
    ScriptObject* object = createPlainObject(*context);
    if (object == nullptr) return 0;
    retainObject(object);
    *result = makeObjectValue(kObject, object);
    return 1;
}

// Ignores this entirely: every object gets the same text.
int objectToString(ActionContext* context, ActionValue*, int, ActionValue*, ActionValue* result) {
    return storeText(result, copyText(*context, "[object Object]"));
}

// Reference kinds are copied into the result through copyValue. A String wrapper yields a fresh
// copy of its text, and other kinds yield no result.
int objectValueOf(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    if (thisValue == nullptr) return 0;
    switch (thisValue->kind) {
    case kObject:
    case kArray:
    case kClipReference: copyValue(*context, *thisValue, result); return 1;
    case kStringWrapper: return storeText(result, copyText(*context, thisText(thisValue)));
    default: return 0;
    }
}

// ---- Number ----------------------------------------------------------------------

// The number a Number method works on: a wrapper's inner value or a number
// primitive; false for anything else.
bool thisNumber(const ActionValue* thisValue, ActionValue* out) {
    // Copies the value as it is, with no count taken. That works only because number values own
    // nothing.
    if (thisValue == nullptr) return false;
    if (thisValue->kind == kInteger || thisValue->kind == kFixed || thisValue->kind == kNaN) {
        *out = *thisValue;
        return true;
    }
    if (thisValue->kind == kNumberWrapper && thisValue->object != nullptr) {
        *out = thisValue->object->inner;
        return true;
    }
    return false;
}

int constructNumber(ActionContext* context, ActionValue*, int argumentCount, ActionValue* arguments, ActionValue* result) {
    // With no argument the wrapper holds 0. Any conversion that is neither integer nor fixed
    // becomes NaN.
    ActionValue inner = makeInteger(0);
    if (argumentCount > 0) {
        Number n = toNumber(*context, arguments[0]);
        inner = n.kind == kNumberInteger ? makeInteger(n.payload) : n.kind == kNumberFixed ? makeFixed(n.payload) : makeNaN();
    }
    return storeWrapper(context, kNumberWrapper, inner, result);
}

// The integer part of `value` (fixed truncated toward zero) in a radix of 2
// to 36, lower-case digits.
char* integerInRadix(ActionContext& context, int32_t value, uint32_t radix) {
    // Digits are produced least significant first and reversed while copying. 40 bytes hold the 32
    // binary digits plus a sign. The magnitude is taken in unsigned arithmetic so that INT32_MIN
    // converts. For example, -255 in radix 16 collects 'f', 'f', '-' and yields "-ff".
    char digits[40];
    int length = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        uint32_t digit = magnitude % radix;
        digits[length++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= radix;
    } while (magnitude != 0);
    if (value < 0) digits[length++] = '-';
    char* text = newText(context, static_cast<size_t>(length));
    if (text == nullptr) return nullptr;
    for (int i = 0; i < length; i++) text[i] = digits[length - 1 - i];
    return text;
}

int numberToString(ActionContext* context, ActionValue* thisValue, int argumentCount, ActionValue* arguments,
                   ActionValue* result) {
    ActionValue number;
    if (!thisNumber(thisValue, &number)) return 0;
    if (number.kind == kNaN) return storeText(result, copyText(*context, "NaN"));
    // The infinity sentinels are matched before the radix is read, so they never reach the digit
    // loop.
    if (number.number == kPositiveInfinity) return storeText(result, copyText(*context, "Infinity"));
    if (number.number == kNegativeInfinity) return storeText(result, copyText(*context, "-Infinity"));
    int32_t radix = 10;
    Number radixNumber = numberArgument(*context, argumentCount, arguments, 0);
    // The radix is truncated, so 16.9 becomes 16. A missing or NaN radix, or one outside 2 to 36,
    // falls back to 10.
    if (!indexOf(radixNumber, true, &radix) || radix < 2 || radix > 36) radix = 10;
    // Radix 10 goes through toStringValue, which keeps a fixed value's fraction; other radices
    // print only the truncated integer part, so 255 in radix 16 gives "ff".
    if (radix == 10) return storeText(result, toStringValue(*context, number));
    int32_t whole = number.kind == kFixed ? truncateFixed(number.number) : number.number;
    return storeText(result, integerInRadix(*context, whole, static_cast<uint32_t>(radix)));
}

// The result receives the unwrapped number, or nothing when this is not a number.
int numberValueOf(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    return thisNumber(thisValue, result) ? 1 : 0;
}

// ---- Boolean ---------------------------------------------------------------------

int constructBoolean(ActionContext* context, ActionValue*, int argumentCount, ActionValue* arguments, ActionValue* result) {
    bool flag = false;
    if (argumentCount > 0) {
        // Any reference is true. Other values are converted, and any fixed value, NaN or nonzero
        // integer counts as true.
        if (isReferenceKind(arguments[0].kind)) {
            flag = true;
        } else {
            Number n = toNumber(*context, arguments[0]);
            flag = n.kind == kNumberFixed || n.kind == kNumberNaN || (n.kind == kNumberInteger && n.payload != 0);
        }
    }
    return storeWrapper(context, kBooleanWrapper, makeInteger(flag ? 1 : 0), result);
}

// The flag of a Boolean wrapper or boolean primitive; false for other kinds.
bool thisFlag(const ActionValue* thisValue, bool* flag) {
    if (thisValue == nullptr) return false;
    // Wrapper flags are compared with 1 because constructBoolean only ever stores 0 or 1.
    if (thisValue->kind == kBoolean) *flag = thisValue->number != 0;
    else if (thisValue->kind == kBooleanWrapper && thisValue->object != nullptr) *flag = thisValue->object->inner.number == 1;
    else return false;
    return true;
}

int booleanToString(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    bool flag = false;
    // When this is not a boolean, the text produced is "false" rather than a failure.
    bool known = thisFlag(thisValue, &flag);
    return storeText(result, copyText(*context, known && flag ? "true" : "false"));
}

int booleanValueOf(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    bool flag = false;
    if (!thisFlag(thisValue, &flag)) return 0;
    *result = makeBoolean(flag);
    return 1;
}

// ---- String constructor -------------------------------------------------------------

int constructString(ActionContext* context, ActionValue*, int argumentCount, ActionValue* arguments, ActionValue* result) {
    // The inner value starts as an owned null string, which reads as "", so String() with no
    // argument wraps empty text. A conversion that returns null without aborting also reads as "".
    ActionValue inner = makeOwnedString(nullptr);
    if (argumentCount > 0) {
        inner.string = toStringValue(*context, arguments[0]);
        // An aborted conversion frees whatever it returned and reports failure, and no wrapper is
        // made.
        if (context->abortFlag) {
            vokFree(inner.string);
            return 0;
        }
    }
    return storeWrapper(context, kStringWrapper, inner, result);
}

const MethodEntry kObjectMethods[] = {{"toString", objectToString}, {"valueOf", objectValueOf}};
const MethodEntry kNumberMethods[] = {{"toString", numberToString}, {"valueOf", numberValueOf}};
const MethodEntry kBooleanMethods[] = {{"toString", booleanToString}, {"valueOf", booleanValueOf}};

} // namespace

bool installObjectClasses(ActionContext& context) {
    // The constructors are attached to the class objects, and the methods go on the prototypes,
    // which instances reach through their __proto__ link.
    context.classObjects[kClassObject]->native = constructObject;
    context.classObjects[kClassNumber]->native = constructNumber;
    context.classObjects[kClassBoolean]->native = constructBoolean;
    context.classObjects[kClassString]->native = constructString;
    return addMethods(context, classPrototype(context, kClassObject), kObjectMethods) &&
           addMethods(context, classPrototype(context, kClassNumber), kNumberMethods) &&
           addMethods(context, classPrototype(context, kClassBoolean), kBooleanMethods);
}

// The && chain stops at the first installer that fails, so later classes are then never installed.
bool installBuiltinClasses(ActionContext& context) {
    return installObjectClasses(context) && installStringMethods(context) && installArrayClass(context) &&
           installMathObject(context) && installKeyColourSound(context) && installDateClass(context);
}

} // namespace vok::script
