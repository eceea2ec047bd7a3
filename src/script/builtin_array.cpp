// The Array constructor and methods.
//
// Elements are sparse: the array keeps the elements present, sorted by
// index, and a separate `length` property. Every method works on the
// elements present, never index by index up to `length`, so a length of
// 2^31 - 1 (which a script can set) costs what the array holds. Indexes stay
// within 0 .. kMaxArrayIndex; an element that a renumbering would push beyond
// it is dropped, and lengths saturate at INT32_MAX. Elements at negative
// indexes, or at or beyond `length` (left there when a script lowered the
// length), are not elements of the list the methods see; renumberings move
// the ones beyond `length` along so that the order stays sorted.
#include <algorithm>
#include <cstring>

#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

using namespace builtin;

namespace {

constexpr int32_t kMaxArrayIndex = INT32_MAX - 1;

// The array a method works on, with its length (a negative length read as
// 0); null for any other this-value.
ScriptObject* thisArray(ActionValue* thisValue, int32_t* length) {
    if (thisValue == nullptr || thisValue->kind != kArray || thisValue->object == nullptr) return nullptr;
    int32_t have = arrayLength(thisValue->object);
    *length = have < 0 ? 0 : have;
    return thisValue->object;
}

void setLength(ActionContext& context, ScriptObject* array, int64_t length) {
    if (length < 0) length = 0;
    if (length > INT32_MAX) length = INT32_MAX;
    ActionValue value = makeInteger(static_cast<int32_t>(length));
    PropertyNode* node = lookupOwnVariable(array, "length");
    if (node != nullptr) updateNode(context, node, value);
    else (void)setPropertyMove(context, array, "length", value);
}

// Removes the element at vector position `slot`, handing its value over.
ActionValue takeElement(ScriptObject* array, size_t slot) {
    ActionValue value = array->elements[slot].value;
    array->elements.removeAt(slot);
    return value;
}

// Adds `delta` to the index of every element from `fromIndex` on. Growing
// indexes drop the elements pushed beyond kMaxArrayIndex; the caller makes
// sure a shrinking renumbering meets no element below `fromIndex`.
void renumberFrom(ActionContext& context, ScriptObject* array, int32_t fromIndex, int64_t delta) {
    size_t slot = arrayLowerBound(array, fromIndex);
    while (array->elements.size() > slot && array->elements.back().index + delta > kMaxArrayIndex) {
        ActionValue dropped = takeElement(array, array->elements.size() - 1);
        releaseValue(context, dropped);
    }
    for (size_t i = slot; i < array->elements.size(); i++) {
        array->elements[i].index = static_cast<int32_t>(array->elements[i].index + delta);
    }
}

// Inserts `count` values (moved out of `values`) at indexes firstIndex,
// firstIndex + 1, ... where no element lies; values beyond kMaxArrayIndex
// are released. False when out of memory (values released).
bool insertRun(ActionContext& context, ScriptObject* array, int32_t firstIndex, ActionValue* values, int count) {
    int fitting = count;
    if (static_cast<int64_t>(firstIndex) + count - 1 > kMaxArrayIndex) fitting = kMaxArrayIndex - firstIndex + 1;
    if (fitting < 0) fitting = 0;
    for (int i = fitting; i < count; i++) releaseValue(context, values[i]);
    if (fitting == 0) return true;
    size_t slot = arrayLowerBound(array, firstIndex);
    size_t size = array->elements.size();
    if (!array->elements.resize(size + static_cast<size_t>(fitting))) {
        reportAllocationFailure(kAllocActionEngine);
        context.abortFlag = true;
        for (int i = 0; i < fitting; i++) releaseValue(context, values[i]);
        return false;
    }
    ArrayElement* elements = array->elements.data();
    std::memmove(elements + slot + fitting, elements + slot, (size - slot) * sizeof(ArrayElement));
    for (int i = 0; i < fitting; i++) {
        elements[slot + static_cast<size_t>(i)] = ArrayElement{firstIndex + i, values[i]};
        values[i] = makeUndefined();
    }
    return true;
}

// The vector positions [first, last) of the elements with indexes in
// 0 .. length - 1.
void listedElements(const ScriptObject* array, int32_t length, size_t* first, size_t* last) {
    *first = arrayLowerBound(array, 0);
    *last = length > 0 ? arrayLowerBound(array, length) : *first;
}

// A new array counted for the result slot.
ScriptObject* newResultArray(ActionContext& context, ActionValue* result) {
    ScriptObject* array = createArray(context);
    if (array == nullptr) return nullptr;
    retainObject(array);
    *result = makeObjectValue(kArray, array);
    return array;
}

// Copies the elements of `from` with indexes in [start, end) into `to` at
// index - start + offset. False when out of memory.
bool copyRange(ActionContext& context, ScriptObject* from, int32_t start, int32_t end, ScriptObject* to, int64_t offset) {
    for (size_t slot = arrayLowerBound(from, start); slot < from->elements.size(); slot++) {
        const ArrayElement& element = from->elements[slot];
        if (element.index >= end) break;
        int64_t index = element.index - start + offset;
        if (index > kMaxArrayIndex) break;
        ActionValue copy;
        copyValue(context, element.value, &copy);
        if (context.abortFlag) return false;
        if (!arraySetElement(context, to, static_cast<int32_t>(index), copy)) return false;
    }
    return true;
}

// A start position of slice and splice: none and NaN 0, fixed rounded,
// negative counted from the length; clamped to 0 .. length.
int32_t rangeStart(const ActionContext& context, int count, ActionValue* arguments, int i, int32_t length) {
    int32_t start = 0;
    if (!indexOf(numberArgument(context, count, arguments, i), false, &start)) start = 0;
    int64_t position = start < 0 ? static_cast<int64_t>(length) + start : start;
    return static_cast<int32_t>(std::clamp<int64_t>(position, 0, length));
}

// Array(): no argument, empty; one integer n, length max(n, 0) and no
// elements (no storage is made for them); one fixed, rounded the same way;
// one other value, a one-element array; more, the arguments as elements.
int constructArray(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    ScriptObject* array = newResultArray(*context, result);
    if (array == nullptr) return 0;
    if (count == 1 && (arguments[0].kind == kInteger || arguments[0].kind == kFixed)) {
        int32_t length = arguments[0].kind == kFixed ? roundFixed(arguments[0].number) : arguments[0].number;
        setLength(*context, array, length);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        ActionValue element = arguments[i];
        arguments[i] = makeUndefined();
        if (!arraySetElement(*context, array, i, element)) break;
    }
    return 1;
}

int arrayPush(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr || count < 1) return 0;
    for (int i = 0; i < count && static_cast<int64_t>(length) + i <= kMaxArrayIndex; i++) {
        ActionValue element = arguments[i];
        arguments[i] = makeUndefined();
        if (!arraySetElement(*context, array, length + i, element)) return 0;
    }
    int64_t newLength = static_cast<int64_t>(length) + count;
    setLength(*context, array, newLength);
    *result = makeInteger(arrayLength(array));
    return 1;
}

int arrayPop(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    if (length <= 0) return 0;
    size_t slot = arrayLowerBound(array, length - 1);
    int stored = 0;
    if (slot < array->elements.size() && array->elements[slot].index == length - 1) {
        *result = takeElement(array, slot);
        stored = 1;
    }
    setLength(*context, array, length - 1);
    return stored;
}

int arrayShift(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    if (length <= 0) return 0;
    size_t slot = arrayLowerBound(array, 0);
    int stored = 0;
    if (slot < array->elements.size() && array->elements[slot].index == 0) {
        *result = takeElement(array, slot);
        stored = 1;
    }
    renumberFrom(*context, array, 1, -1);
    setLength(*context, array, length - 1);
    return stored;
}

int arrayUnshift(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    if (count > 0) {
        renumberFrom(*context, array, 0, count);
        if (!insertRun(*context, array, 0, arguments, count)) return 0;
        setLength(*context, array, static_cast<int64_t>(length) + count);
    }
    *result = makeInteger(arrayLength(array));
    return 1;
}

int arrayReverse(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    size_t first = 0;
    size_t last = 0;
    listedElements(array, length, &first, &last);
    ArrayElement* elements = array->elements.data();
    std::reverse(elements + first, elements + last);
    for (size_t i = first; i < last; i++) elements[i].index = length - 1 - elements[i].index;
    copyValue(*context, *thisValue, result);
    return 1;
}

// The separator of join: "," by default, a string as it is, a number in
// its string form, "" for anything else.
char* joinSeparator(ActionContext& context, int count, ActionValue* arguments) {
    if (count < 1 || arguments[0].kind == kUndefined) return copyText(context, ",");
    uint32_t kind = arguments[0].kind;
    if (kind == kString || kind == kInteger || kind == kFixed || kind == kNaN) return toStringValue(context, arguments[0]);
    return copyText(context, "");
}

int arrayJoinMethod(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    char* separator = joinSeparator(*context, count, arguments);
    if (separator == nullptr) return 0;
    char* text = arrayJoin(*context, array, separator);
    vokFree(separator);
    return storeText(result, text);
}

int arrayToString(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    return storeText(result, arrayJoin(*context, array, ","));
}

struct SortEntry {
    char* key;   // string form; null when it has none
    ArrayElement element;
};

// Byte-wise order of the string forms; a missing string sorts before any
// present one, two missing strings are equal.
bool sortsBefore(const SortEntry& a, const SortEntry& b) {
    if (a.key == nullptr || b.key == nullptr) return a.key == nullptr && b.key != nullptr;
    return std::strcmp(a.key, b.key) < 0;
}

// sort(): the elements present (arguments ignored) by their string forms;
// they take the last indexes of the array, the holes move to the front.
int arraySort(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    size_t first = 0;
    size_t last = 0;
    listedElements(array, length, &first, &last);
    size_t count = last - first;
    Vector<SortEntry> entries;
    if (!entries.reserve(count)) {
        reportAllocationFailure(kAllocActionEngine);
        context->abortFlag = true;
        return 0;
    }
    bool ok = true;
    for (size_t i = first; i < last; i++) {
        SortEntry entry{nullptr, array->elements[i]};
        if (ok) {
            entry.key = toStringValue(*context, entry.element.value);
            ok = !context->abortFlag;
        }
        (void)entries.push(entry);   // room reserved
    }
    if (ok) {
        std::sort(entries.begin(), entries.end(), sortsBefore);
        int32_t index = length - static_cast<int32_t>(count);
        for (size_t i = 0; i < count; i++) {
            array->elements[first + i] = entries[i].element;
            array->elements[first + i].index = index++;
        }
    }
    for (SortEntry& entry : entries) vokFree(entry.key);
    if (!ok) return 0;
    copyValue(*context, *thisValue, result);
    return 1;
}

int arraySlice(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    int32_t start = rangeStart(*context, count, arguments, 0, length);
    int32_t end = count >= 2 ? rangeStart(*context, count, arguments, 1, length) : length;
    ScriptObject* slice = newResultArray(*context, result);
    if (slice == nullptr) return 0;
    if (start >= length || end <= start) return 1;
    if (!copyRange(*context, array, start, end, slice, 0)) return 1;
    setLength(*context, slice, end - start);
    return 1;
}

// splice(start [, count [, items...]]): removes count elements at start
// (the removed ones are the result), closes the gap and inserts the items
// at start.
int arraySplice(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr || count < 1) return 0;
    int32_t start = rangeStart(*context, count, arguments, 0, length);
    int32_t removing = length - start;
    if (count >= 2) {
        int32_t asked = 0;
        if (!indexOf(toNumber(*context, arguments[1]), false, &asked) || asked < 0) return 0;
        if (asked < removing) removing = asked;
    }
    ScriptObject* removed = newResultArray(*context, result);
    if (removed == nullptr) return 0;
    int64_t end = static_cast<int64_t>(start) + removing;
    size_t slot = arrayLowerBound(array, start);
    while (slot < array->elements.size() && array->elements[slot].index < end) {
        int32_t index = array->elements[slot].index - start;
        ActionValue element = takeElement(array, slot);
        if (!arraySetElement(*context, removed, index, element)) return 1;
    }
    if (removing > 0) setLength(*context, removed, removing);
    int items = count > 2 ? count - 2 : 0;
    renumberFrom(*context, array, static_cast<int32_t>(end), static_cast<int64_t>(items) - removing);
    if (!insertRun(*context, array, start, arguments + 2, items)) return 1;
    setLength(*context, array, static_cast<int64_t>(length) - removing + items);
    return 1;
}

// concat(v...): a new array of this array's elements, then each argument:
// an array its elements, anything else itself.
int arrayConcat(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    int32_t length = 0;
    ScriptObject* array = thisArray(thisValue, &length);
    if (array == nullptr) return 0;
    ScriptObject* joined = newResultArray(*context, result);
    if (joined == nullptr) return 0;
    if (!copyRange(*context, array, 0, length, joined, 0)) return 1;
    int64_t offset = length;
    for (int i = 0; i < count; i++) {
        if (arguments[i].kind == kArray && arguments[i].object != nullptr) {
            ScriptObject* other = arguments[i].object;
            int32_t otherLength = arrayLength(other);
            if (otherLength < 0) otherLength = 0;
            if (!copyRange(*context, other, 0, otherLength, joined, offset)) return 1;
            offset += otherLength;
        } else {
            if (offset <= kMaxArrayIndex) {
                ActionValue copy;
                copyValue(*context, arguments[i], &copy);
                if (context->abortFlag || !arraySetElement(*context, joined, static_cast<int32_t>(offset), copy)) return 1;
            }
            offset++;
        }
    }
    setLength(*context, joined, offset);
    return 1;
}

const MethodEntry kArrayMethods[] = {
    {"pop", arrayPop},         {"join", arrayJoinMethod}, {"push", arrayPush},     {"sort", arraySort},
    {"slice", arraySlice},     {"shift", arrayShift},     {"concat", arrayConcat},     {"splice", arraySplice},
    {"reverse", arrayReverse}, {"unshift", arrayUnshift}, {"toString", arrayToString},
};

} // namespace

bool installArrayClass(ActionContext& context) {
    context.classObjects[kClassArray]->native = constructArray;
    return addMethods(context, classPrototype(context, kClassArray), kArrayMethods);
}

} // namespace vok::script
