// Script objects, property tables, arrays and object lifetime.
#include "script/script_object.h"

#include <cstring>
#include <new>

#include "script/action_context.h"
#include "script/action_program.h"
#include "util/memory.h"

namespace vok::script {

namespace {

inline char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Orders nodes by hash, then by folded name.
int compareKey(uint32_t hashA, const char* a, uint32_t hashB, const char* b) {
    if (hashA != hashB) return hashA < hashB ? -1 : 1;
    for (;; a++, b++) {
        char x = foldCase(*a);
        char y = foldCase(*b);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (x == '\0') return 0;
    }
}

// Index of the node with this key, or of where it would be inserted.
size_t findSlot(const PropertyTable& table, uint32_t hash, const char* name, bool* found) {
    size_t low = 0;
    size_t high = table.nodes.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        const PropertyNode* node = table.nodes[middle];
        int order = compareKey(node->hash, node->name, hash, name);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    *found = false;
    return low;
}

// Tables up to this size are scanned in order (it beats the branches of a
// binary search on the few properties most objects have).
constexpr size_t kScannedTableSize = 8;

PropertyNode* findNode(const PropertyTable& table, const char* name, uint32_t hash) {
    if (table.nodes.empty() || name == nullptr) return nullptr;
    if (table.nodes.size() <= kScannedTableSize) {
        for (PropertyNode* node : table.nodes) {
            if (node->hash > hash) return nullptr;   // the nodes are in hash order
            if (node->hash == hash && namesEqual(node->name, name)) return node;
        }
        return nullptr;
    }
    bool found = false;
    size_t slot = findSlot(table, hash, name, &found);
    return found ? table.nodes[slot] : nullptr;
}

PropertyNode* findNode(const PropertyTable& table, const char* name) {
    if (table.nodes.empty() || name == nullptr) return nullptr;
    return findNode(table, name, nameHash(name));
}

void freeFunctionRecord(FunctionRecord* record) {
    if (record == nullptr) return;
    releasePool(record->pool);
    freeActionProgram(record->program);
    for (int32_t i = 0; i < record->parameterCount; i++) vokFree(record->parameterNames[i]);
    vokFree(record->parameterNames);
    vokFree(record);
}

// Names up to this size (with the terminator) live in nodes of one size,
// which are kept for reuse.
constexpr size_t kSmallNameSize = 24;

// Element storage a spare object keeps for its next use.
constexpr size_t kKeptElementCapacity = 16;

// What a live node counts against the script memory cap.
int64_t nodeBytes(size_t nameSize) {
    return static_cast<int64_t>(sizeof(PropertyNode) + (nameSize <= kSmallNameSize ? kSmallNameSize : nameSize));
}

PropertyNode* allocateNode(ActionContext& context, size_t nameSize) {
    if (nameSize <= kSmallNameSize && context.spareNodes != nullptr) {
        PropertyNode* node = context.spareNodes;
        context.spareNodes = static_cast<PropertyNode*>(node->binding);
        context.spareNodeCount--;
        countScriptMemory(context, nodeBytes(nameSize));
        return node;
    }
    auto* node = static_cast<PropertyNode*>(vokMalloc(static_cast<size_t>(nodeBytes(nameSize))));
    if (node != nullptr) countScriptMemory(context, nodeBytes(nameSize));
    return node;
}

void freeNode(ActionContext& context, PropertyNode* node) {
    size_t nameSize = std::strlen(node->name) + 1;
    countScriptMemory(context, -nodeBytes(nameSize));
    if (nameSize <= kSmallNameSize && context.spareNodeCount < kSpareLimit && !context.destroying) {
        node->binding = context.spareNodes;   // the spare list's link
        context.spareNodes = node;
        context.spareNodeCount++;
        return;
    }
    vokFree(node);
}

// Frees a table's nodes; references are released unless the engine is being
// torn down (then every object is freed by the list walk). `keepStorage`
// keeps the table's array for an object that will be reused.
void freeTable(ActionContext& context, PropertyTable& table, bool releaseReferences, bool keepStorage) {
    for (PropertyNode* node : table.nodes) {
        if (node->value.kind == kString) vokFree(node->value.string);
        else if (releaseReferences && isCountedKind(node->value.kind) && node->value.object != nullptr) {
            releaseObject(context, node->value.object);
        }
        freeNode(context, node);
    }
    if (keepStorage) table.nodes.clear();
    else table.nodes.release();
}

void unlinkObject(ActionContext& context, ScriptObject* object) {
    if (object->previous != nullptr) object->previous->next = object->next;
    else context.objectList = object->next;
    if (object->next != nullptr) object->next->previous = object->previous;
    context.liveObjects--;
    countScriptMemory(context, -static_cast<int64_t>(sizeof(ScriptObject)));
}

} // namespace

// Frees everything an object holds (its own record stays).
void freeObjectContents(ActionContext& context, ScriptObject* object, bool releaseReferences, bool keepStorage) {
    context.propertyEpoch++;
    object->prototypeLink = nullptr;
    freeTable(context, object->properties, releaseReferences, keepStorage);
    freeTable(context, object->children, releaseReferences, keepStorage);
    for (ArrayElement& element : object->elements) {
        if (element.value.kind == kString) vokFree(element.value.string);
        else if (releaseReferences && isCountedKind(element.value.kind) && element.value.object != nullptr) {
            releaseObject(context, element.value.object);
        }
    }
    // Element storage counts against the script memory cap by its capacity.
    // An object kept for reuse keeps a small storage (and its count: at most
    // kKeptElementCapacity elements per spare object), so arrays made and
    // dropped in a loop do not allocate again; larger storage is given up.
    if (keepStorage && object->elements.capacity() <= kKeptElementCapacity) {
        object->elements.clear();
    } else {
        countScriptMemory(context, -static_cast<int64_t>(object->elements.capacity() * sizeof(ArrayElement)));
        object->elements.release();
    }
    if (object->inner.kind == kString) vokFree(object->inner.string);
    else if (releaseReferences && isCountedKind(object->inner.kind) && object->inner.object != nullptr) {
        // A Color object's clip.
        releaseObject(context, object->inner.object);
    }
    object->inner = makeUndefined();
    freeFunctionRecord(object->function);
    object->function = nullptr;
    if (object->freeClassData != nullptr && object->classData != nullptr) object->freeClassData(object->classData);
    object->classData = nullptr;
}

void freePool(ConstantPool* pool) { vokFree(pool); }

uint32_t nameHash(const char* name) {
    uint32_t hash = 0;
    for (const char* p = name; *p != '\0'; p++) hash += static_cast<unsigned char>(foldCase(*p));
    return hash;
}

bool namesEqual(const char* a, const char* b) {
    for (;; a++, b++) {
        // Names mostly match byte for byte; folding is needed only where
        // they differ.
        char x = *a;
        char y = *b;
        if (x != y && foldCase(x) != foldCase(y)) return false;
        if (x == '\0') return true;
    }
}

bool isPlainName(const char* name) {
    return *name != '\0' && !namesEqual(name, "NaN") && std::strpbrk(name, ":./") == nullptr;
}

ScriptObject* createObject(ActionContext& context, uint32_t classKind) {
    ScriptObject* object = context.spareObjects;
    if (object != nullptr) {
        context.spareObjects = object->nextDying;
        context.spareObjectCount--;
    } else {
        object = vok::createObject<ScriptObject>(kAllocActionEngine);
    }
    if (object == nullptr) {
        context.abortFlag = true;
        return nullptr;
    }
    object->classKind = classKind;
    object->inner = makeUndefined();
    object->classData = nullptr;
    object->function = nullptr;
    object->native = nullptr;
    object->freeClassData = nullptr;
    object->prototypeLink = nullptr;
    object->referenceCount = 0;
    object->previous = nullptr;
    object->nextDying = nullptr;
    object->beingJoined = 0;
    object->onLookupPath = 0;
    object->next = context.objectList;
    if (context.objectList != nullptr) context.objectList->previous = object;
    context.objectList = object;
    context.liveObjects++;
    countScriptMemory(context, static_cast<int64_t>(sizeof(ScriptObject)));
    return object;
}

// Gives an object its own __proto__ node pointing at `prototype`.
static bool linkPrototype(ActionContext& context, ScriptObject* object, ScriptObject* prototype) {
    if (prototype == nullptr) return true;
    ActionValue link;
    link.kind = kPrototypeLink;
    link.object = prototype;
    // Storing the first __proto__ node also sets the link (setPropertyMove).
    return setProperty(context, object, "__proto__", link);
}

static void discardFresh(ActionContext& context, ScriptObject* object) {
    retainObject(object);
    releaseObject(context, object);
}

ScriptObject* createPlainObject(ActionContext& context) {
    ScriptObject* object = createObject(context, kObject);
    if (object == nullptr) return nullptr;
    if (!linkPrototype(context, object, context.objectPrototype)) {
        discardFresh(context, object);
        return nullptr;
    }
    return object;
}

ScriptObject* createArray(ActionContext& context) {
    ScriptObject* array = createObject(context, kArray);
    if (array == nullptr) return nullptr;
    if (!linkPrototype(context, array, classPrototype(context, kClassArray)) ||
        !setProperty(context, array, "length", makeInteger(0))) {
        discardFresh(context, array);
        return nullptr;
    }
    return array;
}

ScriptObject* createNativeFunction(ActionContext& context, NativeFunction native) {
    ScriptObject* function = createObject(context, kNativeFunction);
    if (function != nullptr) function->native = native;
    return function;
}

ScriptObject* createClipObject(ActionContext& context, void* displayObject) {
    ScriptObject* clip = createObject(context, kClipReference);
    if (clip == nullptr) return nullptr;
    clip->classData = displayObject;
    if (!linkPrototype(context, clip, context.movieClipPrototype)) {
        clip->classData = nullptr;
        discardFresh(context, clip);
        return nullptr;
    }
    return clip;
}

void clipGone(ScriptObject* clip) {
    if (clip != nullptr) clip->classData = nullptr;
}

void destroyUnreferenced(ActionContext& context, ScriptObject* object) {
    if (context.destroying) return;   // the teardown walk frees every object
    // Destruction goes through a work list: releasing an object's values may
    // drop further objects, and a long chain must not recurse.
    object->nextDying = context.dyingList;
    context.dyingList = object;
    if (context.drainingDying) return;
    context.drainingDying = true;
    while (context.dyingList != nullptr) {
        ScriptObject* dying = context.dyingList;
        context.dyingList = dying->nextDying;
        bool keep = context.spareObjectCount < kSpareLimit;
        freeObjectContents(context, dying, true, keep);
        unlinkObject(context, dying);
        if (keep) {
            dying->nextDying = context.spareObjects;
            context.spareObjects = dying;
            context.spareObjectCount++;
        } else {
            destroyObject(dying);
        }
    }
    context.drainingDying = false;
}

void freeSpares(ActionContext& context) {
    while (context.spareObjects != nullptr) {
        ScriptObject* object = context.spareObjects;
        context.spareObjects = object->nextDying;
        destroyObject(object);
    }
    while (context.spareNodes != nullptr) {
        PropertyNode* node = context.spareNodes;
        context.spareNodes = static_cast<PropertyNode*>(node->binding);
        vokFree(node);
    }
    context.spareObjectCount = 0;
    context.spareNodeCount = 0;
}

PropertyNode* lookupOwnVariable(ScriptObject* object, const char* name) {
    if (object == nullptr) return nullptr;
    return findNode(object->properties, name);
}

PropertyNode* lookupOwnVariable(ScriptObject* object, const char* name, uint32_t hash) {
    if (object == nullptr) return nullptr;
    return findNode(object->properties, name, hash);
}

PropertyNode* lookupOwn(ScriptObject* object, const char* name, uint32_t hash) {
    if (object == nullptr) return nullptr;
    PropertyNode* node = findNode(object->properties, name, hash);
    if (node == nullptr && object->classKind == kClipReference) node = findNode(object->children, name, hash);
    return node;
}

PropertyNode* lookupOwn(ScriptObject* object, const char* name) {
    if (object == nullptr || name == nullptr) return nullptr;
    return lookupOwn(object, name, nameHash(name));
}

ScriptObject* prototypeOf(const ScriptObject* object) {
    if (object == nullptr || object->prototypeLink == nullptr) return nullptr;
    const ActionValue& link = *object->prototypeLink;
    if (isCountedKind(link.kind)) return link.object;
    return nullptr;
}

void markLookupPath(ScriptObject* object) {
    // As far as lookupChain follows the chain.
    for (int links = 0; object != nullptr && links < 256; links++) {
        object->onLookupPath = 1;
        object = prototypeOf(object);
    }
}

PropertyNode* lookupChain(ScriptObject* object, const char* name) {
    if (object == nullptr || name == nullptr) return nullptr;
    return lookupChain(object, name, nameHash(name));
}

PropertyNode* lookupChain(ScriptObject* object, const char* name, uint32_t hash) {
    // The chain is followed at most 256 links: a script can make it circular.
    for (int steps = 0; object != nullptr && steps < 256; steps++) {
        PropertyNode* node = lookupOwn(object, name, hash);
        if (node != nullptr) return node;
        object = prototypeOf(object);
    }
    return nullptr;
}

void updateNode(ActionContext& context, PropertyNode* node, ActionValue& movedValue) {
    ActionValue old = node->value;
    if (isCountedKind(old.kind) || isCountedKind(movedValue.kind)) context.propertyEpoch++;
    node->value = movedValue;
    movedValue = makeUndefined();
    releaseValue(context, old);
    if (node->binding != nullptr && context.host.variableChanged != nullptr) {
        context.host.variableChanged(&context, node->binding);
    }
}

// `owner` is the object whose property table this is; null for a clip's
// child table, whose changes always move the epoch.
static bool insertNode(ActionContext& context, ScriptObject* owner, PropertyTable& table, const char* name,
                       ActionValue& movedValue, PropertyNode** out) {
    uint32_t hash = nameHash(name);
    bool found = false;
    size_t slot = findSlot(table, hash, name, &found);
    if (found) {
        updateNode(context, table.nodes[slot], movedValue);
        if (out != nullptr) *out = table.nodes[slot];
        return true;
    }
    // The name lives in the node's own block, after the record.
    size_t nameSize = std::strlen(name) + 1;
    PropertyNode* node = allocateNode(context, nameSize);
    if (node == nullptr || !table.nodes.push(nullptr)) {
        reportAllocationFailure(kAllocActionEngine);
        vokFree(node);
        context.abortFlag = true;
        releaseValue(context, movedValue);
        return false;
    }
    if (owner == nullptr || owner->onLookupPath) context.propertyEpoch++;
    node->name = reinterpret_cast<char*>(node + 1);
    std::memcpy(node->name, name, nameSize);
    node->binding = nullptr;
    node->hash = hash;
    node->value = movedValue;
    movedValue = makeUndefined();
    PropertyNode** nodes = table.nodes.data();
    std::memmove(nodes + slot + 1, nodes + slot, (table.nodes.size() - 1 - slot) * sizeof(PropertyNode*));
    nodes[slot] = node;
    if (out != nullptr) *out = node;
    return true;
}

bool setPropertyMove(ActionContext& context, ScriptObject* object, const char* name, ActionValue& value) {
    if (object == nullptr || name == nullptr) {
        releaseValue(context, value);
        return false;
    }
    PropertyNode* node = nullptr;
    if (!insertNode(context, object, object->properties, name, value, &node)) return false;
    // An object without a chain gets one when a script gives it a __proto__.
    static const uint32_t kProtoHash = nameHash("__proto__");
    if (object->prototypeLink == nullptr && node->hash == kProtoHash && namesEqual(node->name, "__proto__")) {
        object->prototypeLink = &node->value;
    }
    return true;
}

bool setProperty(ActionContext& context, ScriptObject* object, const char* name, const ActionValue& value) {
    ActionValue copy;
    copyValue(context, value, &copy);
    if (value.kind == kString && value.string != nullptr && copy.kind != kString) return false;
    return setPropertyMove(context, object, name, copy);
}

bool deleteProperty(ActionContext& context, ScriptObject* object, const char* name) {
    if (object == nullptr || name == nullptr) return false;
    bool found = false;
    size_t slot = findSlot(object->properties, nameHash(name), name, &found);
    if (!found) return false;
    PropertyNode* node = object->properties.nodes[slot];
    // The prototype link points into this node: deleting it ends the chain
    // instead of leaving the link dangling.
    if (object->prototypeLink == &node->value) object->prototypeLink = nullptr;
    context.propertyEpoch++;
    object->properties.nodes.removeAt(slot);
    ActionValue value = node->value;
    freeNode(context, node);
    releaseValue(context, value);
    return true;
}

bool addChild(ActionContext& context, ScriptObject* clip, const char* name, ScriptObject* child) {
    if (clip == nullptr || child == nullptr || name == nullptr) return false;
    if (findNode(clip->children, name) != nullptr) return true;   // the first registered wins
    retainObject(child);
    ActionValue value = makeObjectValue(kClipReference, child);
    return insertNode(context, nullptr, clip->children, name, value, nullptr);
}

void removeChild(ActionContext& context, ScriptObject* clip, const char* name, ScriptObject* child) {
    if (clip == nullptr || name == nullptr) return;
    bool found = false;
    size_t slot = findSlot(clip->children, nameHash(name), name, &found);
    if (!found) return;
    PropertyNode* node = clip->children.nodes[slot];
    if (child != nullptr && node->value.object != child) return;
    context.propertyEpoch++;
    clip->children.nodes.removeAt(slot);
    ActionValue value = node->value;
    freeNode(context, node);
    releaseValue(context, value);
}

// ---- Arrays ----------------------------------------------------------------------

static size_t findElement(const ScriptObject* array, int32_t index, bool* found) {
    size_t low = 0;
    size_t high = array->elements.size();
    // Appending is the common case: check the end first.
    if (high > 0 && array->elements[high - 1].index < index) {
        *found = false;
        return high;
    }
    while (low < high) {
        size_t middle = (low + high) / 2;
        int32_t at = array->elements[middle].index;
        if (at == index) {
            *found = true;
            return middle;
        }
        if (at < index) low = middle + 1;
        else high = middle;
    }
    *found = false;
    return low;
}

size_t arrayLowerBound(const ScriptObject* array, int32_t index) {
    bool found = false;
    return findElement(array, index, &found);
}

ActionValue* arrayElement(ScriptObject* array, int32_t index) {
    bool found = false;
    size_t slot = findElement(array, index, &found);
    return found ? &array->elements[slot].value : nullptr;
}

int32_t arrayLength(ScriptObject* array) {
    PropertyNode* node = lookupOwnVariable(array, "length");
    if (node == nullptr) return 0;
    if (node->value.kind == kInteger) return node->value.number;
    if (node->value.kind == kFixed) return truncateFixed(node->value.number);
    return 0;
}

bool arraySetElement(ActionContext& context, ScriptObject* array, int32_t index, ActionValue& movedValue) {
    bool found = false;
    size_t slot = findElement(array, index, &found);
    if (found) {
        // Element stores count like property stores: the old value is
        // released, the new one is held by the element.
        ActionValue old = array->elements[slot].value;
        array->elements[slot].value = movedValue;
        movedValue = makeUndefined();
        releaseValue(context, old);
    } else {
        ArrayElement element{index, movedValue};
        size_t capacity = array->elements.capacity();
        if (!array->elements.push(element)) {
            reportAllocationFailure(kAllocActionEngine);
            context.abortFlag = true;
            releaseValue(context, movedValue);
            return false;
        }
        movedValue = makeUndefined();
        countScriptMemory(context, static_cast<int64_t>((array->elements.capacity() - capacity) * sizeof(ArrayElement)));
        ArrayElement* elements = array->elements.data();
        size_t count = array->elements.size();
        std::memmove(elements + slot + 1, elements + slot, (count - 1 - slot) * sizeof(ArrayElement));
        elements[slot] = element;
    }
    if (index >= arrayLength(array) && index < INT32_MAX) {
        PropertyNode* length = lookupOwnVariable(array, "length");
        ActionValue newLength = makeInteger(index + 1);
        if (length != nullptr) updateNode(context, length, newLength);
        else if (!setPropertyMove(context, array, "length", newLength)) return false;
    }
    return true;
}

bool parseIndexName(const char* name, int32_t* index) {
    if (name == nullptr) return false;
    const char* p = name;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p == '\0') return false;
    int64_t value = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        if (value < (INT64_C(1) << 32)) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    *index = static_cast<int32_t>(static_cast<uint64_t>(value));
    return true;
}

// Appends `text` to a growing buffer; false on allocation failure.
static bool appendText(Vector<char>& buffer, const char* text) {
    if (text == nullptr) return true;
    return buffer.append(text, std::strlen(text));
}

// Writes one element the way join writes it.
static bool appendElement(ActionContext& context, Vector<char>& buffer, const ActionValue& value) {
    char digits[24];
    switch (value.kind) {
    case kInteger: integerToText(value.number, digits); return appendText(buffer, digits);
    case kFixed: fixedToText(value.number, digits); return appendText(buffer, digits);
    case kNaN: return appendText(buffer, "NaN");
    case kString: return appendText(buffer, value.string);
    case kNumberWrapper:
    case kStringWrapper:
    case kClipReference:
    case kArray: {
        // A cycle writes nothing, and so does nesting deeper than 64 arrays
        // (a chain built by a script must not exhaust the machine stack).
        if (value.kind == kArray && (value.object->beingJoined || context.joinDepth >= 64)) return true;
        char* text = toStringValue(context, value);
        bool ok = appendText(buffer, text);
        vokFree(text);
        return ok;
    }
    case kObject: return appendText(buffer, "[object Object]");
    default: return true;   // booleans, undefined, null, missing elements
    }
}

char* arrayJoin(ActionContext& context, ScriptObject* array, const char* separator) {
    if (separator == nullptr) separator = ",";
    size_t separatorLength = std::strlen(separator);
    int32_t length = arrayLength(array);
    // The separators alone must fit the text limit: a length far beyond the
    // elements (a script may set it to 2^31 - 1) fails at once instead of
    // writing separators for a long time.
    if (length > 0 && static_cast<uint64_t>(length - 1) * separatorLength > kMaxTextLength) return nullptr;
    Vector<char> buffer;
    bool ok = true;
    bool tooLong = false;
    // A nested array that contains itself would join forever: an array
    // already being joined writes nothing.
    array->beingJoined = 1;
    // Arrays shared inside arrays ([b, b] with b = [c, c] ...) make the work
    // grow with the number of paths, not of arrays: joins visit at most
    // kMaxJoinVisits elements per action run (per join outside runs).
    if (context.joinDepth == 0 && *context.runGuard == 0) context.joinWork = kMaxJoinVisits;
    context.joinDepth++;
    // Only the elements present are visited; the holes between them are
    // written as runs of separators.
    int64_t separatorsWritten = 0;
    auto writeSeparatorsUpTo = [&](int64_t wanted) {
        if (separatorLength == 0) separatorsWritten = wanted;
        for (; ok && separatorsWritten < wanted; separatorsWritten++) ok = buffer.append(separator, separatorLength);
    };
    for (size_t next = 0; ok && next < array->elements.size(); next++) {
        const ArrayElement& element = array->elements[next];
        if (element.index < 0) continue;
        if (element.index >= length || --context.joinWork <= 0) break;
        writeSeparatorsUpTo(element.index);
        if (ok) ok = appendElement(context, buffer, element.value);
        if (buffer.size() > kMaxTextLength) {
            tooLong = true;
            break;
        }
    }
    if (!tooLong && length > 0) writeSeparatorsUpTo(length - 1);
    array->beingJoined = 0;
    context.joinDepth--;
    if (tooLong || buffer.size() > kMaxTextLength) return nullptr;
    if (!ok) {
        reportAllocationFailure(kAllocSmall);
        context.abortFlag = true;
        return nullptr;
    }
    return copyTextLength(context, buffer.data() != nullptr ? buffer.data() : "", buffer.size());
}

size_t serialiseProperties(const ScriptObject* object, uint8_t* out, size_t capacity, int32_t* nodeCount) {
    size_t size = 0;
    int32_t count = 0;
    auto write = [&](const void* bytes, size_t length) {
        if (out != nullptr && size + length <= capacity) std::memcpy(out + size, bytes, length);
        size += length;
    };
    for (const PropertyNode* node : object->properties.nodes) {
        if (node->value.kind <= kPropertySlot) continue;
        count++;
        write(node->name, std::strlen(node->name) + 1);
        uint8_t kind[4] = {static_cast<uint8_t>(node->value.kind), static_cast<uint8_t>(node->value.kind >> 8),
                           static_cast<uint8_t>(node->value.kind >> 16), static_cast<uint8_t>(node->value.kind >> 24)};
        write(kind, 4);
        if (node->value.kind == kString) {
            const char* text = node->value.string != nullptr ? node->value.string : "";
            write(text, std::strlen(text) + 1);
        } else {
            uint32_t payload = static_cast<uint32_t>(node->value.number);
            uint8_t bytes[4] = {static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8),
                                static_cast<uint8_t>(payload >> 16), static_cast<uint8_t>(payload >> 24)};
            write(bytes, 4);
        }
    }
    if (nodeCount != nullptr) *nodeCount = count;
    return size;
}

} // namespace vok::script
