// The String methods. They work on a string primitive or a String wrapper,
// count positions in bytes from 0 and never read outside the text: every
// position is clamped to 0 .. length before it is used, whatever number the
// script passed (negative, huge, fixed, an infinity sentinel).
#include <cstring>

#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

using namespace builtin;

namespace {

// The position is taken as int64 so that length plus a negative start is computed without int32
// overflow.
int32_t clampPosition(int64_t position, int32_t length) {
    if (position < 0) return 0;
    if (position > length) return length;
    return static_cast<int32_t>(position);
}

// A start that counts from the end when negative (slice, substr, arrays):
// clamped to 0 .. length.
int32_t startFromEnd(int32_t start, int32_t length) {
    // Examples with length 5: a start of -2 gives 3, -9 clamps to 0, and 9 clamps to 5.
    return clampPosition(start < 0 ? static_cast<int64_t>(length) + start : start, length);
}

// The first argument of slice and substr: none and NaN 0, fixed rounded,
// negative counted from the end.
int32_t startArgument(const ActionContext& context, int count, ActionValue* arguments, int32_t length) {
    int32_t start = 0;
    if (!indexOf(numberArgument(context, count, arguments, 0), false, &start)) start = 0;
    return startFromEnd(start, length);
}

int32_t textLength(const char* text) {
    // Lengths are capped at INT32_MAX so that every position fits the int32 arithmetic the methods
    // use.
    size_t length = std::strlen(text);
    return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

// The string form of argument i ("" when missing or when it has none); an
// owned copy, null only when out of memory.
char* argumentText(ActionContext& context, int count, ActionValue* arguments, int i) {
    // A null conversion that did not abort becomes "", so callers always get an owned string to
    // free unless memory ran out.
    char* text = i < count ? toStringValue(context, arguments[i]) : nullptr;
    if (text == nullptr && !context.abortFlag) text = copyText(context, "");
    return text;
}

int stringCharAt(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    int32_t index = 0;
    int32_t length = textLength(text);
    // The index is rounded. A non-number index, or one outside the text, yields "" rather than a
    // failure.
    if (!indexOf(numberArgument(*context, count, arguments, 0), false, &index) || index < 0 || index >= length) {
        return storeText(result, copyText(*context, ""));
    }
    return storeText(result, textSlice(*context, text + index, 1));
}

int stringCharCodeAt(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments,
                     ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    // A missing argument reads index 0, and a fixed index is truncated. The result is the byte
    // read as unsigned, from 0 to 255, so the byte 0xE9 gives 233.
    Number n = numberArgument(*context, count, arguments, 0);
    int32_t index = 0;
    if (n.kind != kNumberNone && !indexOf(n, true, &index)) {
        *result = makeNaN();
        return 1;
    }
    if (index < 0) return storeText(result, copyText(*context, "NaN"));
    // An index at or past the end yields NaN.
    if (index >= textLength(text)) {
        *result = makeNaN();
        return 1;
    }
    *result = makeInteger(static_cast<unsigned char>(text[index]));
    return 1;
}

// The start position of indexOf and lastIndexOf: none, NaN or negative 0,
// at or beyond the length length - 1.
int32_t searchStart(Number n, int32_t fallback, int32_t length) {
    // For example, length 5 with a start of 7 gives 4. For empty text, length - 1 is -1 and the
    // final check returns 0, so the search starts at the terminator.
    int32_t start = fallback;
    if (n.kind != kNumberNone && !indexOf(n, false, &start)) start = 0;
    if (start < 0) start = 0;
    if (start >= length) start = length - 1;
    return start < 0 ? 0 : start;
}

int stringIndexOf(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr || count < 1) return 0;
    char* pattern = argumentText(*context, count, arguments, 0);
    if (pattern == nullptr) return 0;
    int32_t length = textLength(text);
    int32_t start = searchStart(numberArgument(*context, count, arguments, 1), 0, length);
    // The search runs from start to the end of the text, but the reported offset counts from the
    // text's beginning. An empty pattern matches at start.
    const char* found = std::strstr(text + start, pattern);
    vokFree(pattern);
    *result = makeInteger(found != nullptr ? static_cast<int32_t>(found - text) : -1);
    return 1;
}

int stringLastIndexOf(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments,
                      ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr || count < 1) return 0;
    char* pattern = argumentText(*context, count, arguments, 0);
    if (pattern == nullptr) return 0;
    int32_t length = textLength(text);
    int32_t patternLength = textLength(pattern);
    // The default start of length - 1 lets the whole text be searched backwards.
    int32_t start = searchStart(numberArgument(*context, count, arguments, 1), length - 1, length);
    int32_t found = -1;
    if (patternLength <= length) {
        // A match must fit inside the text.
        int32_t last = start < length - patternLength ? start : length - patternLength;
        for (int32_t at = last; at >= 0; at--) {
            if (std::memcmp(text + at, pattern, static_cast<size_t>(patternLength)) == 0) {
                found = at;
                break;
            }
        }
    }
    vokFree(pattern);
    *result = makeInteger(found);
    return 1;
}

int stringFromCharCode(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    // One byte is reserved per argument. The loop stops at the first argument that is neither
    // integer nor fixed, keeping the bytes written so far. Codes are masked to a byte, so 321
    // gives 65, 'A'.
    char* text = newText(*context, static_cast<size_t>(count));
    if (text == nullptr) return 0;
    int length = 0;
    for (int i = 0; i < count; i++) {
        int32_t code = 0;
        if (!indexOf(toNumber(*context, arguments[i]), false, &code)) break;
        text[length++] = static_cast<char>(code & 0xFF);
    }
    // The buffer's own terminator sits at count. This one marks the real end when the loop stopped
    // early.
    text[length] = '\0';
    return storeText(result, text);
}

// A copy with the bytes from..to shifted by `delta` (the case mappings).
int mapCase(ActionContext* context, ActionValue* thisValue, ActionValue* result, char from, char to, int delta) {
    // Only bytes inside from..to are shifted. All others, including non-ASCII bytes, are copied
    // unchanged.
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    char* copy = copyText(*context, text);
    if (copy == nullptr) return 0;
    for (char* p = copy; *p != '\0'; p++) {
        if (*p >= from && *p <= to) *p = static_cast<char>(*p + delta);
    }
    return storeText(result, copy);
}

int stringToLowerCase(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    return mapCase(context, thisValue, result, 'A', 'Z', 'a' - 'A');
}

int stringToUpperCase(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    return mapCase(context, thisValue, result, 'a', 'z', 'A' - 'a');
}

// Example: "hello".slice(1, -1) has start 1, and the end -1 counted from 5 becomes 4, yielding
// "ell".
int stringSlice(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    int32_t length = textLength(text);
    int32_t start = startArgument(*context, count, arguments, length);
    int32_t end = length;
    if (count >= 2) {
        // A NaN end counts as 0, and a negative end counts from the end.
        if (!indexOf(toNumber(*context, arguments[1]), false, &end)) end = 0;
        end = startFromEnd(end, length);
    }
    // A start at the end, or an end not past the start, gives "".
    if (start >= length || end <= start) return storeText(result, copyText(*context, ""));
    return storeText(result, textSlice(*context, text + start, static_cast<size_t>(end - start)));
}

// Example: "hello".substr(-3, 2) has start 2, so 3 bytes remain and the request caps the take at
// 2, yielding "ll".
int stringSubstr(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    int32_t length = textLength(text);
    int32_t start = startArgument(*context, count, arguments, length);
    int32_t take = length - start;
    if (count >= 2) {
        int32_t asked = 0;
        // The length is truncated. NaN, or a length under 1, gives "".
        if (!indexOf(toNumber(*context, arguments[1]), true, &asked) || asked < 1) {
            return storeText(result, copyText(*context, ""));
        }
        if (asked < take) take = asked;
    }
    return storeText(result, textSlice(*context, text + start, static_cast<size_t>(take)));
}

// substring(a [, b]): both positions clamped to 0 .. length (none and NaN
// as 0), swapped when a > b; without b the rest of the text.
int stringSubstring(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments,
                    ActionValue* result) {
    // Example: "hello".substring(4, 1) clamps both positions, swaps them to 1 and 4, and yields
    // "ell".
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    int32_t length = textLength(text);
    int32_t start = 0;
    int32_t end = length;
    if (!indexOf(numberArgument(*context, count, arguments, 0), false, &start)) start = 0;
    if (count >= 2 && !indexOf(toNumber(*context, arguments[1]), false, &end)) end = 0;
    start = clampPosition(start, length);
    end = clampPosition(end, length);
    if (start > end) {
        int32_t swap = start;
        start = end;
        end = swap;
    }
    return storeText(result, textSlice(*context, text + start, static_cast<size_t>(end - start)));
}

int stringSplit(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    // A missing or undefined separator leaves it null.
    char* separator = count >= 1 && arguments[0].kind != kUndefined ? toStringValue(*context, arguments[0]) : nullptr;
    if (context->abortFlag) {
        vokFree(separator);
        return 0;
    }
    int32_t limit = INT32_MAX;
    if (count >= 2) {
        int32_t asked = 0;
        // A negative or NaN limit is ignored. A limit of 0 produces an empty array.
        if (indexOf(toNumber(*context, arguments[1]), true, &asked) && asked >= 0) limit = asked;
    }
    ScriptObject* array = createArray(*context);
    if (array == nullptr) {
        vokFree(separator);
        return 0;
    }
    // The array is retained and placed in the result before it is filled, so a failure partway
    // still returns the elements stored so far with 1.
    retainObject(array);
    *result = makeObjectValue(kArray, array);
    // Only a one-byte separator cuts the text. A missing, empty or longer separator produces a
    // single element holding the whole text. For example, "a,b,,c" with "," gives "a", "b", "",
    // "c".
    bool oneCharacter = separator != nullptr && separator[0] != '\0' && separator[1] == '\0';
    char cut = oneCharacter ? separator[0] : '\0';
    vokFree(separator);
    const char* part = text;
    for (int32_t index = 0; index < limit; index++) {
        const char* next = oneCharacter ? std::strchr(part, cut) : nullptr;
        size_t partLength = next != nullptr ? static_cast<size_t>(next - part) : std::strlen(part);
        ActionValue element = makeOwnedString(textSlice(*context, part, partLength));
        // An element that cannot be copied or stored ends the loop.
        if (element.string == nullptr || !arraySetElement(*context, array, index, element)) break;
        if (next == nullptr) break;
        // Steps past the separator byte.
        part = next + 1;
    }
    return 1;
}

int stringConcat(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    const char* text = thisText(thisValue);
    if (text == nullptr) return 0;
    char* joined = copyText(*context, text);
    // Each pass copies the joined text and the next argument's string form into a fresh buffer of
    // their combined length. If that allocation fails, joined becomes null, the loop ends and
    // storeText returns 0.
    for (int i = 0; i < count && joined != nullptr; i++) {
        char* part = toStringValue(*context, arguments[i]);
        // An aborted conversion frees both strings and reports failure.
        if (context->abortFlag) {
            vokFree(part);
            vokFree(joined);
            return 0;
        }
        size_t have = std::strlen(joined);
        size_t add = part != nullptr ? std::strlen(part) : 0;
        char* longer = newText(*context, have + add);
        if (longer != nullptr) {
            std::memcpy(longer, joined, have);
            if (add > 0) std::memcpy(longer + have, part, add);
        }
        vokFree(part);
        vokFree(joined);
        joined = longer;
    }
    return storeText(result, joined);
}

// fromCharCode is installed on the String prototype like the other entries, and it never reads
// this.
const MethodEntry kStringMethods[] = {
    {"slice", stringSlice},         {"split", stringSplit},
    {"charAt", stringCharAt},       {"concat", stringConcat},
    {"substr", stringSubstr},       {"indexOf", stringIndexOf},
    {"charCodeAt", stringCharCodeAt}, {"substring", stringSubstring},
    {"lastIndexOf", stringLastIndexOf}, {"toLowerCase", stringToLowerCase},
    {"toUpperCase", stringToUpperCase}, {"fromCharCode", stringFromCharCode},
};

} // namespace

// The String methods live on the String prototype, where wrappers reach them through __proto__.
bool installStringMethods(ActionContext& context) {
    return addMethods(context, classPrototype(context, kClassString), kStringMethods);
}

} // namespace vok::script
