// Script objects: property tables, the prototype link, arrays, functions and
// object lifetime.
//
// Property names are case-insensitive. A table keeps its nodes sorted by
// (hash, case-folded name), where the hash is the sum of the name's bytes with
// a-z folded to upper case; in-order walks (serialisation) follow that order.
// Nodes are allocated one by one and never move, so a pointer to a node's
// value (the prototype link) stays valid until that node is deleted.
//
// Lifetime: every holder of a reference holds one count: the operand stack,
// registers, properties, array elements, locals, activation objects, scope
// frames, queued action lists and the engine's own roots. An object whose
// count drops to zero is destroyed (through a work list, so long chains do not
// recurse). Cycles stay alive until the engine is destroyed, which frees every
// object still in its list.
#pragma once

#include <cstdint>

#include "script/action_value.h"
#include "util/vector.h"

namespace vok::script {

// Native functions and constructors: (context, this-value or null, argument
// count, arguments in call order, result slot). They return non-zero when they
// stored a result. The arguments stay owned by the caller, which releases them
// after the call; a native that keeps one moves it out (leaving undefined).
using NativeFunction = int (*)(ActionContext* context, ActionValue* thisValue, int argumentCount,
                               ActionValue* arguments, ActionValue* result);

struct PropertyNode {
    char* name;
    uint32_t hash;
    ActionValue value;
    // Text-field binding told of every change of the value (see
    // ScriptHost::variableChanged); not owned.
    void* binding;
};

struct PropertyTable {
    Vector<PropertyNode*> nodes;   // sorted by (hash, folded name)
};

struct ArrayElement {
    int32_t index;
    ActionValue value;
};

// A constant pool: one block holding the string pointers and the strings.
// A list may declare more strings than it holds; only those present take
// room, so a short record cannot make a huge pool.
// Shared by the queue that read it and the functions defined under it, and
// freed with its last holder.
// Each present entry carries its nameHash, measured once when the pool is
// read, so that lookups by a pooled name neither measure nor hash it again.
struct ConstantPool {
    int32_t references;
    int32_t count;      // as declared
    int32_t present;    // slots that hold a string; slots from here to `count` are empty
    uint32_t* hashes;   // `present` nameHash values, in the same block
    uint8_t* flags;     // `present` sets of kPoolEntry flags
    char* strings[1];   // `present` slots, then the hashes, the flags and the string bytes
};

// ConstantPool entry flags.
constexpr uint8_t kPoolEntryPlain = 1;   // isPlainName
constexpr uint8_t kPoolEntryShort = 2;   // copying it charges nothing (textCopyCharge)

// Counting is inline: every call of a script function retains and releases
// the pool of its body.
void freePool(ConstantPool* pool);
inline void retainPool(ConstantPool* pool) {
    if (pool != nullptr) pool->references++;
}
inline void releasePool(ConstantPool* pool) {
    if (pool != nullptr && --pool->references <= 0) freePool(pool);
}

struct ActionProgram;

struct FunctionRecord {
    const uint8_t* code;     // into the movie bytes, which outlive the engine's objects
    int32_t size;
    ConstantPool* pool;      // the pool current at definition (counted), or null
    int32_t parameterCount;
    char** parameterNames;   // owned
    // The decoded body (owned), made when the function runs a second time or
    // loops; null until then.
    ActionProgram* program;
    int32_t runs;
    // 0 until the first call; 1 when the parameters can live in the frame
    // (few, named, no name twice), 2 when they need an activation object.
    uint8_t parameterPlacement;
    // nameHash of each parameter held by the frame, set with the placement
    // so that calls do not hash the names again.
    uint32_t parameterHashes[4];
};

struct ScriptObject {
    uint32_t classKind;
    // Class payload, by class.
    ActionValue inner;            // Number wrapper: its number; String wrapper: its owned string; Boolean: flag
    void* classData;              // clip: the host's clip record (null once gone); Sound, Color, Date state
    FunctionRecord* function;     // script function
    NativeFunction native;        // native function, constructor
    void (*freeClassData)(void* data);   // frees Sound/Color/Date state, when set
    Vector<ArrayElement> elements;       // arrays, sorted by index
    PropertyTable properties;
    PropertyTable children;       // clips: named children (clip references)
    ActionValue* prototypeLink;   // value of the own __proto__ node (functions: of `prototype`)
    int32_t referenceCount;
    ScriptObject* previous;       // the engine's object list
    ScriptObject* next;
    ScriptObject* nextDying;      // destruction work list
    uint8_t beingJoined;          // cycle guard of array join
    // Set once a lookup cache has searched this object (markLookupPath): a
    // new node here may then hide a cached node further along, so adding one
    // moves the property epoch. New nodes of other objects leave it alone.
    uint8_t onLookupPath;
};

uint32_t nameHash(const char* name);
bool namesEqual(const char* a, const char* b);   // ignoring the case of a-z
// A name that is neither empty, nor NaN, nor a path or variable reference
// (no ":", "." or "/"): GetVariable takes it straight to the scope chain.
bool isPlainName(const char* name);

// Creation. Every new object is linked into the engine's list with count 0;
// the caller hands it to its first holder (which counts it). Null on
// allocation failure (abort flag raised).
ScriptObject* createObject(ActionContext& context, uint32_t classKind);
// A plain object whose __proto__ is Object.prototype.
ScriptObject* createPlainObject(ActionContext& context);
ScriptObject* createArray(ActionContext& context);
ScriptObject* createNativeFunction(ActionContext& context, NativeFunction native);
// The script object of a movie clip (class 127, __proto__ the movie clip
// prototype); `displayObject` is cleared with clipGone when the clip leaves.
ScriptObject* createClipObject(ActionContext& context, void* displayObject);
void clipGone(ScriptObject* clip);
inline bool clipExists(const ScriptObject* clip) { return clip != nullptr && clip->classData != nullptr; }

// Counting is inline (every push, call and frame change counts); the
// destruction of an object whose count reached zero is not.
void destroyUnreferenced(ActionContext& context, ScriptObject* object);
inline void retainObject(ScriptObject* object) { object->referenceCount++; }
inline void releaseObject(ActionContext& context, ScriptObject* object) {
    if (object == nullptr || --object->referenceCount > 0) return;
    destroyUnreferenced(context, object);
}
// Frees the objects and nodes kept for reuse (engine teardown).
void freeSpares(ActionContext& context);

// Properties. Own lookups of a clip search its variables, then its children.
PropertyNode* lookupOwnVariable(ScriptObject* object, const char* name);
PropertyNode* lookupOwn(ScriptObject* object, const char* name);
PropertyNode* lookupChain(ScriptObject* object, const char* name);
// The same with the name's hash (nameHash) already known.
PropertyNode* lookupOwnVariable(ScriptObject* object, const char* name, uint32_t hash);
PropertyNode* lookupOwn(ScriptObject* object, const char* name, uint32_t hash);
PropertyNode* lookupChain(ScriptObject* object, const char* name, uint32_t hash);
ScriptObject* prototypeOf(const ScriptObject* object);
// Marks `object` and its prototype chain as searched by a cached lookup (see
// ScriptObject::onLookupPath); null does nothing.
void markLookupPath(ScriptObject* object);
// Stores a copy of `value` (strings duplicated, references counted); false on
// allocation failure (abort flag raised, nothing stored).
[[nodiscard]] bool setProperty(ActionContext& context, ScriptObject* object, const char* name,
                               const ActionValue& value);
// As setProperty, but takes over the value (no copy); on failure the value is
// released.
[[nodiscard]] bool setPropertyMove(ActionContext& context, ScriptObject* object, const char* name,
                                   ActionValue& value);
// Replaces the value of an existing node (old released, binding told).
void updateNode(ActionContext& context, PropertyNode* node, ActionValue& movedValue);
bool deleteProperty(ActionContext& context, ScriptObject* object, const char* name);
// Registers a named child clip (a clip reference) in a clip's child table; a
// second child of the same name does not replace the first.
[[nodiscard]] bool addChild(ActionContext& context, ScriptObject* clip, const char* name, ScriptObject* child);
void removeChild(ActionContext& context, ScriptObject* clip, const char* name, ScriptObject* child);

// Array elements (counted like properties). Storing beyond `length` raises it.
ActionValue* arrayElement(ScriptObject* array, int32_t index);
// The position in `elements` of the first element whose index is `index` or
// more.
size_t arrayLowerBound(const ScriptObject* array, int32_t index);
[[nodiscard]] bool arraySetElement(ActionContext& context, ScriptObject* array, int32_t index, ActionValue& movedValue);
int32_t arrayLength(ScriptObject* array);
// Integer names: an optional sign and digits only.
bool parseIndexName(const char* name, int32_t* index);
// Elements joined by `separator` (the Array join); null on failure: out of
// memory (abort flag raised) or a text beyond kMaxTextLength (not an
// allocation failure: nothing is raised).
char* arrayJoin(ActionContext& context, ScriptObject* array, const char* separator);

// Serialised property list of an object (strings, numbers, booleans,
// undefined, null; in table order). Writes up to `capacity` bytes when `out`
// is set; returns the total size and the number of nodes.
size_t serialiseProperties(const ScriptObject* object, uint8_t* out, size_t capacity, int32_t* nodeCount);

} // namespace vok::script
