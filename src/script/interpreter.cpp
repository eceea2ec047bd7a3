// The interpreter loop: runs the action queue, one action list at a time,
// with a table of scope frames for calls, tell-targets, with blocks and frame
// calls. Handlers pop their operands (owning them) and push their results.
//
// Every record is bounds-checked against its list: a record whose payload
// would reach past the list's end ends the list, and payload readers never
// read past the payload.
#include <cstring>

#include "movie/loader.h"
#include "platform/debug_hook.h"
#include "platform/platform.h"
#include "script/action_codes.h"
#include "script/action_context.h"
#include "script/action_program.h"
#include "util/ascii.h"
#include "util/memory.h"

namespace vok::script {

void resetActionQueue(ActionContext& context, ActionQueue* queue);
void clearQueuePool(ActionQueue* queue);

namespace {

// ---- Small helpers -----------------------------------------------------------------

// Frame arithmetic on script numbers wraps in 32 bits like the number model.
inline int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A push that grows the stack. The value comes in its two fields, so that
// the inlined push need not keep a copy of it in memory for this call.
[[gnu::noinline]] void pushGrowing(ActionContext& c, uint32_t kind, uintptr_t word) {
    ActionValue value;
    value.kind = kind;
    value.word = word;
    (void)pushValue(c, value);
}

// Values move field by field: a whole-record copy of a value just built in
// two stores makes the processor stall on a wide reload. Always inlined: it
// is the commonest step of the decoded loop.
[[gnu::always_inline]] inline void push(ActionContext& c, const ActionValue& value) {
    if (c.stackTop < c.stackCapacity) {
        ActionValue& slot = c.stack[c.stackTop++];
        slot.kind = value.kind;
        slot.word = value.word;
        return;
    }
    pushGrowing(c, value.kind, value.word);
}

inline ActionValue pop(ActionContext& c) {
    ActionValue value;
    if (c.stackTop == 0) return makeUndefined();
    const ActionValue& slot = c.stack[--c.stackTop];
    value.kind = slot.kind;
    value.word = slot.word;
    return value;
}

inline void drop(ActionContext& c, ActionValue& value) {
    if (value.kind == kString || (isCountedKind(value.kind) && value.object != nullptr)) releaseValue(c, value);
}

void pushCopy(ActionContext& c, const ActionValue& value) {
    ActionValue copy;
    copyValue(c, value, &copy);
    push(c, copy);
}

// Reads a zero-terminated string inside [data, data + size); sets *used to
// the bytes taken (with the terminator). An unterminated string takes the
// rest. Returns an owned copy (null when out of memory).
char* readPayloadString(ActionContext& c, const uint8_t* data, int32_t size, int32_t* used) {
    int32_t length = 0;
    while (length < size && data[length] != 0) length++;
    *used = length < size ? length + 1 : length;
    return copyTextLength(c, reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Text of a value that is a string (or a String wrapper); null otherwise.
const char* textOf(const ActionValue& value) {
    if (value.kind == kString) return value.string != nullptr ? value.string : "";
    if (value.kind == kStringWrapper) return value.object->inner.string != nullptr ? value.object->inner.string : "";
    return nullptr;
}

ScriptObject* parentOf(ActionContext& c, ScriptObject* clip) {
    if (!clipExists(clip) || c.host.parentClip == nullptr) return nullptr;
    ScriptObject* parent = c.host.parentClip(&c, clip);
    return clipExists(parent) ? parent : nullptr;
}

// ---- Frames -----------------------------------------------------------------------------

// Inlined: a call sets two counted slots of its frame.
[[gnu::always_inline]] inline void setCounted(ActionContext& c, ScriptObject*& slot, ScriptObject* object) {
    if (object != nullptr) retainObject(object);
    ScriptObject* old = slot;
    slot = object;
    if (old != nullptr) releaseObject(c, old);
}

// setCounted(c, slot, nullptr), inlined where frames are cleared on every
// call.
inline void clearCounted(ActionContext& c, ScriptObject*& slot) {
    ScriptObject* old = slot;
    if (old == nullptr) return;
    slot = nullptr;
    releaseObject(c, old);
}

// Puts `value` (owned) into `slot` and gives back what the slot held.
inline void replaceValue(ActionContext& c, ActionValue& slot, const ActionValue& value) {
    ActionValue old;
    old.kind = slot.kind;
    old.word = slot.word;
    slot.kind = value.kind;
    slot.word = value.word;
    releaseValue(c, old);
}

inline void setCountedValue(ActionContext& c, ActionValue& slot, const ActionValue& value) {
    ActionValue copy;
    copyValue(c, value, &copy);
    replaceValue(c, slot, copy);
}

// The decoded form of a frame's head list goes when that list does.
void dropListProgram(ScopeFrame& frame) {
    if (frame.listProgram != nullptr) freeActionProgram(frame.listProgram);
    frame.listProgram = nullptr;
    frame.resumePosition = -1;
}

inline void clearFrame(ActionContext& c, ScopeFrame& frame) {
    dropListProgram(frame);
    for (int32_t i = 0; i < frame.parameterCount; i++) drop(c, frame.parameters[i].value);
    frame.parameterCount = 0;
    frame.resumePosition = -1;
    clearCounted(c, frame.locals);
    clearCounted(c, frame.activation);
    clearCounted(c, frame.target);
    clearCounted(c, frame.function);
    releaseValue(c, frame.scope);
    releaseValue(c, frame.savedScope);
    frame.queue = nullptr;
    frame.kind = kFrameTimeline;
    frame.savedKind = kFrameTimeline;
    frame.stackBase = 0;
    frame.returned = false;
}

// The next frame of the table with an empty queue; null at the table's end
// (the recursion guard) or when its queue cannot be made.
ScopeFrame* pushFrame(ActionContext& c, FrameKind kind) {
    int32_t depth = c.depth + 1;
    if (depth >= kFrameTableSize) return nullptr;
    ActionQueue*& queue = c.frameQueues[depth];
    if (queue == nullptr) queue = createActionQueue(c, 1);
    if (queue == nullptr) return nullptr;
    ScopeFrame& frame = c.frames[depth];
    // popFrame leaves a frame and its queue clear; only what an aborted run
    // left behind needs clearing here.
    if (frame.queue != nullptr || queue->head != queue->tail || queue->pool != nullptr) {
        resetActionQueue(c, queue);
        clearFrame(c, frame);
    }
    frame.resumePosition = -1;
    frame.queue = queue;
    frame.kind = kind;
    frame.savedKind = kind;
    frame.scope = makeUndefined();
    frame.savedScope = makeUndefined();
    c.depth = depth;
    return &frame;
}

void popFrame(ActionContext& c) {
    ScopeFrame& frame = c.frames[c.depth];
    if (c.depth > 1) resetActionQueue(c, frame.queue);
    clearFrame(c, frame);
    c.depth--;
}

// Inlined: the decoded loop asks on entering every block.
[[gnu::always_inline]] inline ScriptObject* currentTarget(ScopeFrame& frame) {
    if ((frame.kind == kFrameTellTarget || frame.kind == kFrameWith || frame.kind == kFrameFunction) &&
        frame.scope.kind == kClipReference) {
        return clipExists(frame.scope.object) ? frame.scope.object : nullptr;
    }
    return frame.target;
}

// ---- Paths ------------------------------------------------------------------------------------

// Room for path text: the record's own bytes when the text fits, the
// library allocator otherwise, so that no path or segment is ever cut.
struct PathScratch {
    char local[256];
    char* text = local;
    PathScratch() { local[0] = '\0'; }
    PathScratch(const PathScratch&) = delete;
    PathScratch& operator=(const PathScratch&) = delete;
    ~PathScratch() {
        if (text != local) vokFree(text);
    }
    // Room for `length` characters and a terminator; false (reported) when
    // out of memory, and the path then resolves to nothing.
    [[nodiscard]] bool reserve(size_t length) {
        if (length < sizeof(local)) return true;
        text = static_cast<char*>(vokMalloc(length + 1));
        if (text != nullptr) return true;
        reportAllocationFailure(kAllocActionEngine);
        text = local;
        return false;
    }
    [[nodiscard]] bool copy(const char* from, size_t length) {
        if (!reserve(length)) return false;
        std::memcpy(text, from, length);
        text[length] = '\0';
        return true;
    }
};

// Copies the next path segment (split at "/" and at a "." that is not part
// of ".."); returns the position after its separator. `segment` has room
// for the rest of the path.
const char* nextSegment(const char* p, char* segment, bool* more) {
    int length = 0;
    if (p[0] == '.' && p[1] == '.') {
        segment[0] = segment[1] = '.';
        length = 2;
        p += 2;
    } else {
        while (*p != '\0' && *p != '/' && *p != '.') segment[length++] = *p++;
    }
    segment[length] = '\0';
    *more = false;
    if (*p == '/' || *p == '.') {
        if (*p == '.' && p[1] == '.') {
            *more = true;
            return p;   // a ".." follows directly
        }
        p++;
        *more = *p != '\0';
    }
    return p;
}

// Skips the root prefixes; returns the start object of a path.
const char* pathStart(ActionContext& c, ScriptObject* current, const char* path, ScriptObject** start) {
    *start = current;
    if (path[0] == '/') {
        *start = c.rootClip;
        return path + 1;
    }
    const char* prefixes[] = {"_root", "_level0"};
    for (const char* prefix : prefixes) {
        size_t length = std::strlen(prefix);
        if (startsWithIgnoringAsciiCase(path, prefix) && (path[length] == '\0' || path[length] == '.' || path[length] == '/')) {
            *start = c.rootClip;
            return path[length] == '\0' ? path + length : path + length + 1;
        }
    }
    if (std::strncmp(path, "this", 4) == 0 && (path[4] == '\0' || path[4] == '.' || path[4] == '/')) {
        return path[4] == '\0' ? path + 4 : path + 5;
    }
    return path;
}

} // namespace

// Clip-only paths: children first, then variables; only clips continue.
ScriptObject* resolveClipPath(ActionContext& c, ScriptObject* start, const char* path) {
    if (path == nullptr) return nullptr;
    ScriptObject* current = nullptr;
    const char* p = pathStart(c, start, path, &current);
    PathScratch scratch;
    if (!scratch.reserve(std::strlen(p))) return nullptr;
    char* segment = scratch.text;
    bool more = *p != '\0';
    while (more && current != nullptr) {
        p = nextSegment(p, segment, &more);
        if (segment[0] == '\0') continue;
        if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
            current = parentOf(c, current);
            continue;
        }
        PropertyNode* node = nullptr;
        if (current->classKind == kClipReference) {
            for (PropertyNode* child : current->children.nodes) {
                if (namesEqual(child->name, segment)) {
                    node = child;
                    break;
                }
            }
        }
        if (node == nullptr) node = lookupOwnVariable(current, segment);
        if (node == nullptr || node->value.kind != kClipReference) return nullptr;
        current = node->value.object;
    }
    return clipExists(current) ? current : nullptr;
}

namespace {

// The clip a "path:name" reference names: the path before `colon` resolved
// from `target` (an empty path is the target itself).
ScriptObject* clipBeforeColon(ActionContext& c, ScriptObject* target, const char* text, const char* colon) {
    size_t length = static_cast<size_t>(colon - text);
    if (length == 0) return target;
    PathScratch path;
    return path.copy(text, length) ? resolveClipPath(c, target, path.text) : nullptr;
}

struct VariablePath {
    ScriptObject* object;   // where the last name lives (null when the walk failed)
    PropertyNode* node;     // the node found (null when only the object was found)
    const char* name;       // the last name ("" when the path ended on an object); in `segment`
    PathScratch segment;
};

// Walks a variable path (a/b/c, a.b.c, _root.x, ../x).
void resolveVariablePath(ActionContext& c, ScriptObject* current, const char* path, VariablePath* out, bool chainLast) {
    out->object = nullptr;
    out->node = nullptr;
    out->name = "";
    ScriptObject* object = nullptr;
    const char* p = pathStart(c, current, path, &object);
    if (!out->segment.reserve(std::strlen(p))) return;
    char* segment = out->segment.text;
    bool more = *p != '\0';
    while (object != nullptr) {
        if (!more) {
            out->object = object;
            return;
        }
        p = nextSegment(p, segment, &more);
        if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
            object = parentOf(c, object);
            continue;
        }
        if (!more) {
            out->name = segment;
            out->object = object;
            out->node = chainLast ? lookupChain(object, segment) : lookupOwn(object, segment);
            return;
        }
        if (segment[0] == '\0') continue;
        PropertyNode* node = lookupOwn(object, segment);
        if (node == nullptr) return;
        if (!isReferenceKind(node->value.kind)) {
            out->object = object;
            out->node = node;
            return;
        }
        object = node->value.object;
    }
}

// Moves the parameters a function frame holds into its activation object,
// defined from the last to the first as a call defines them, for whatever
// needs the object itself (the name `arguments`, a with block, __proto__).
void materialiseActivation(ActionContext& c, ScopeFrame& frame) {
    int32_t count = frame.parameterCount;
    if (count == 0) return;
    frame.parameterCount = 0;
    ScriptObject* activation = createPlainObject(c);
    if (activation != nullptr) setCounted(c, frame.activation, activation);
    for (int32_t i = count; i >= 1; i--) {
        PropertyNode& parameter = frame.parameters[i - 1];
        if (activation != nullptr) (void)setPropertyMove(c, activation, parameter.name, parameter.value);
        else drop(c, parameter.value);
    }
}

// The hash of "__proto__", a name the lookups and calls treat apart.
uint32_t protoNameHash() {
    static const uint32_t hash = nameHash("__proto__");
    return hash;
}

// A parameter held by the frame; null when none has this name.
PropertyNode* frameParameter(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash) {
    for (int32_t i = 0; i < frame.parameterCount; i++) {
        PropertyNode& parameter = frame.parameters[i];
        if (parameter.hash == hash && namesEqual(parameter.name, name)) return &parameter;
    }
    // The activation object's own __proto__ node answers this name.
    if (hash == protoNameHash() && namesEqual(name, "__proto__")) materialiseActivation(c, frame);
    return nullptr;
}

// Scope lookup of an unqualified name on the running frame. A parameter
// held by the frame is found with a null owner (it belongs to no object).
PropertyNode* scopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, ScriptObject** owner) {
    FrameKind kind = frame.kind;
    bool functionLike = kind == kFrameFunction || kind == kFrameConstructor ||
                        (kind == kFrameTellTarget && (frame.savedKind == kFrameFunction || frame.savedKind == kFrameConstructor)) ||
                        (kind == kFrameWith && frame.savedKind == kFrameFunction);
    if (functionLike) {
        PropertyNode* node = lookupOwnVariable(frame.locals, name, hash);
        if (node != nullptr) {
            *owner = frame.locals;
            return node;
        }
        if (frame.parameterCount > 0) {
            node = frameParameter(c, frame, name, hash);
            if (node != nullptr) {
                *owner = nullptr;
                return node;
            }
        }
        node = lookupOwnVariable(frame.activation, name, hash);
        if (node != nullptr) {
            *owner = frame.activation;
            return node;
        }
    }
    if (kind == kFrameTellTarget || kind == kFrameWith || kind == kFrameFunction) {
        if (isReferenceKind(frame.scope.kind) && frame.scope.object != nullptr) {
            PropertyNode* node = lookupChain(frame.scope.object, name, hash);
            if (node != nullptr) {
                *owner = frame.scope.object;
                return node;
            }
        }
        if (kind == kFrameTellTarget) return nullptr;
        if (kind == kFrameFunction && frame.scope.kind == kClipReference) return nullptr;
    }
    PropertyNode* node = lookupChain(frame.target, name, hash);
    if (node != nullptr) *owner = frame.target;
    return node;
}

// True when `cache` was filled on a frame whose scope matches `frame` in
// everything scopeLookup depends on besides the property tables.
inline bool sameScope(const LookupCache& cache, const ScopeFrame& frame) {
    return cache.target == frame.target && cache.locals == frame.locals && cache.activation == frame.activation &&
           cache.function == frame.function && cache.scopeKind == frame.scope.kind &&
           cache.scopeObject == (isReferenceKind(frame.scope.kind) ? frame.scope.object : nullptr) &&
           cache.parameterCount == frame.parameterCount && cache.kind == frame.kind && cache.savedKind == frame.savedKind;
}

// scopeLookup through the cache of one decoded instruction. The parameters
// of a frame come from the record of its function, so the cache's function
// and parameter count stand for their names.
PropertyNode* cachedScopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash,
                                LookupCache& cache, ScriptObject** owner) {
    if (cache.epoch == c.propertyEpoch && sameScope(cache, frame)) {
        *owner = cache.owner;
        return cache.node;
    }
    PropertyNode* node = scopeLookup(c, frame, name, hash, owner);
    // A frame-held parameter is no node of a table, and the lookup of
    // __proto__ may make the activation object: neither is kept.
    if (node != nullptr && *owner != nullptr && hash != protoNameHash()) {
        cache.epoch = c.propertyEpoch;
        cache.locals = frame.locals;
        cache.activation = frame.activation;
        cache.function = frame.function;
        cache.scopeObject = isReferenceKind(frame.scope.kind) ? frame.scope.object : nullptr;
        cache.target = frame.target;
        cache.scopeKind = frame.scope.kind;
        cache.parameterCount = frame.parameterCount;
        cache.kind = frame.kind;
        cache.savedKind = frame.savedKind;
        cache.node = node;
        cache.owner = *owner;
    }
    return node;
}

PropertyNode* scopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, ScriptObject** owner) {
    return scopeLookup(c, frame, name, nameHash(name), owner);
}

// The built-in global names; false when the name is none of them.
bool builtinName(ActionContext& c, ScopeFrame& frame, const char* name, ActionValue* out) {
    if (std::strcmp(name, "_root") == 0 || std::strcmp(name, "_level0") == 0) {
        copyValue(c, makeObjectValue(kClipReference, c.rootClip), out);
        if (c.rootClip == nullptr) *out = makeUndefined();
        return true;
    }
    if (std::strcmp(name, "this") == 0) {
        if (frame.kind == kFrameConstructor && isReferenceKind(frame.scope.kind)) copyValue(c, frame.scope, out);
        else if (clipExists(frame.target)) copyValue(c, makeObjectValue(kClipReference, frame.target), out);
        else *out = makeUndefined();
        return true;
    }
    if (std::strcmp(name, "_parent") == 0) {
        ScriptObject* base = frame.target;
        if (frame.kind == kFrameTellTarget && frame.scope.kind == kClipReference) base = frame.scope.object;
        else if (frame.kind == kFrameFunction && frame.scope.kind == kClipReference) base = frame.scope.object;
        ScriptObject* parent = parentOf(c, base);
        if (parent != nullptr) copyValue(c, makeObjectValue(kClipReference, parent), out);
        else *out = makeUndefined();
        return true;
    }
    if (std::strcmp(name, "arguments") == 0) {
        materialiseActivation(c, frame);
        if (frame.activation != nullptr) copyValue(c, makeObjectValue(kObject, frame.activation), out);
        else *out = makeUndefined();
        return true;
    }
    static const struct {
        const char* name;
        uint32_t kind;
    } kClassNames[] = {{"Array", kClassArray}, {"Object", kClassObject}, {"String", kClassString},
                       {"Number", kClassNumber}, {"Boolean", kClassBoolean}, {"Math", kClassMath},
                       {"Key", kClassKey}, {"Sound", kClassSound}, {"Color", kClassColor}, {"Date", kClassDate}};
    for (const auto& entry : kClassNames) {
        if (namesEqual(name, entry.name)) {
            ScriptObject* object = c.classObjects[entry.kind];
            if (object == nullptr) return false;
            copyValue(c, makeObjectValue(entry.kind, object), out);
            return true;
        }
    }
    return false;
}

// The property index of GetProperty/SetProperty: a number, fixed values
// rounded; false for anything that converts to neither kind (NaN, infinity).
bool clipPropertyIndex(ActionContext& c, const ActionValue& index, int32_t* code) {
    Number n = toNumber(c, index);
    if (n.kind != kNumberInteger && n.kind != kNumberFixed) return false;
    *code = n.kind == kNumberFixed ? roundFixed(n.payload) : n.payload;
    return true;
}

void readClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue* out) {
    *out = makeUndefined();
    if (!clipExists(clip) || c.host.getClipProperty == nullptr) return;
    if (!c.host.getClipProperty(&c, clip, code, out)) *out = makeUndefined();
}

void writeClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue& value) {
    if (clipExists(clip) && c.host.setClipProperty != nullptr) {
        c.host.setClipProperty(&c, clip, code, &value);
        value = makeUndefined();
        return;
    }
    releaseValue(c, value);
}

// Copies a found node's value the way GetVariable and GetMember push it.
void readNode(ActionContext& c, ScriptObject* owner, PropertyNode* node, ActionValue* out) {
    const ActionValue& value = node->value;
    if (value.kind == kPropertySlot) {
        readClipProperty(c, owner, value.number, out);
    } else if (value.kind == kPrototypeLink) {
        *out = makeUndefined();
    } else if (value.kind == kClipReference && !clipExists(value.object)) {
        *out = makeUndefined();
    } else {
        copyValue(c, value, out);
    }
}

// ---- Variables ---------------------------------------------------------------------------------

// True when a name is a path or a variable reference (":", "." or "/").
inline bool hasPathCharacters(const char* name) {
    for (const char* p = name; *p != '\0'; p++) {
        if (*p == ':' || *p == '.' || *p == '/') return true;
    }
    return false;
}

// GetVariable of a name that is neither empty, nor NaN, nor a path: the
// scope chain, the built-in names, then the host's capability names.
void readPlainVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, uint32_t hash,
                       ActionValue* result, LookupCache* cache = nullptr) {
    ScriptObject* owner = nullptr;
    PropertyNode* node = cache != nullptr ? cachedScopeLookup(c, frame, name, hash, *cache, &owner)
                                          : scopeLookup(c, frame, name, hash, &owner);
    if (node != nullptr) {
        if (node->value.kind == kPropertySlot) readClipProperty(c, target, node->value.number, result);
        else readNode(c, owner, node, result);
    } else if (!builtinName(c, frame, name, result)) {
        if (c.host.readCapability == nullptr || !c.host.readCapability(&c, name, result)) *result = makeUndefined();
    }
}

// `owned`: the name value belongs to the handler (popped); otherwise it
// borrows a literal of the running list.
void getVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, ActionValue nameValue, bool owned = true) {
    if (nameValue.kind == kClipReference) {
        if (clipExists(nameValue.object)) push(c, nameValue);
        else {
            releaseValue(c, nameValue);
            push(c, makeUndefined());
        }
        return;
    }
    char* ownedName = nullptr;
    const char* name = nameValue.kind == kString ? nameValue.string : (ownedName = toStringValue(c, nameValue));
    ActionValue result = makeUndefined();
    if (name == nullptr || *name == '\0') {
        // undefined
    } else if (namesEqual(name, "NaN")) {
        result = makeNaN();
    } else if (!hasPathCharacters(name)) {
        readPlainVariable(c, frame, target, name, nameHash(name), &result);
    } else if (const char* colon = std::strchr(name, ':')) {
        ScriptObject* clip = clipBeforeColon(c, target, name, colon);
        if (clip != nullptr) {
            PropertyNode* node = lookupChain(clip, colon + 1);
            if (node != nullptr) readNode(c, clip, node, &result);
        }
    } else {   // a variable path
        VariablePath walk;
        resolveVariablePath(c, target, name, &walk, true);
        if (walk.node != nullptr) readNode(c, walk.object, walk.node, &result);
        else if (walk.object != nullptr && *walk.name == '\0' && walk.object->classKind == kClipReference) {
            copyValue(c, makeObjectValue(kClipReference, walk.object), &result);
        } else if (walk.object != nullptr && std::strcmp(walk.name, "_parent") == 0) {
            ScriptObject* parent = parentOf(c, walk.object);
            if (parent != nullptr) copyValue(c, makeObjectValue(kClipReference, parent), &result);
        }
    }
    vokFree(ownedName);
    if (owned) releaseValue(c, nameValue);
    push(c, result);
}

// Stores `value` (moved) under `name` as SetVariable does.
void setVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, ActionValue& value) {
    const char* colon = hasPathCharacters(name) ? std::strchr(name, ':') : nullptr;
    if (colon != nullptr) {
        ScriptObject* clip = clipBeforeColon(c, target, name, colon);
        if (clip == nullptr) {
            releaseValue(c, value);
            return;
        }
        PropertyNode* node = lookupChain(clip, colon + 1);
        if (node != nullptr && node->value.kind == kPropertySlot) writeClipProperty(c, clip, node->value.number, value);
        else (void)setPropertyMove(c, clip, colon + 1, value);
        return;
    }
    if (colon == nullptr && hasPathCharacters(name)) {
        VariablePath walk;
        resolveVariablePath(c, target, name, &walk, true);
        if (walk.node != nullptr && walk.node->value.kind == kPropertySlot) {
            writeClipProperty(c, walk.object, walk.node->value.number, value);
        } else if (walk.node != nullptr && lookupOwn(walk.object, walk.node->name) == walk.node &&
                   walk.node->value.kind != kPrototypeLink) {
            updateNode(c, walk.node, value);
        } else if (walk.object != nullptr && *walk.name != '\0') {
            (void)setPropertyMove(c, walk.object, walk.name, value);
        } else {
            releaseValue(c, value);
        }
        return;
    }
    ScriptObject* owner = nullptr;
    PropertyNode* node = scopeLookup(c, frame, name, &owner);
    if (node != nullptr && node->value.kind == kPropertySlot) {
        writeClipProperty(c, target, node->value.number, value);
        return;
    }
    // Only a node of the owner itself is updated in place; a name found
    // further up a prototype chain is set on the target.
    bool own = node != nullptr && (owner == nullptr || lookupOwn(owner, name) == node) &&
               node->value.kind != kPrototypeLink;
    if (own && node->value.kind != kClipReference && value.kind != kClipReference) {
        updateNode(c, node, value);
        return;
    }
    if (own && value.kind == kClipReference && owner == target) (void)deleteProperty(c, target, name);
    if (target == nullptr) {
        releaseValue(c, value);
        return;
    }
    (void)setPropertyMove(c, target, name, value);
}

// ---- Members ---------------------------------------------------------------------------------------

void getMember(ActionContext& c, ActionValue& object, ActionValue& nameValue, ActionValue* out) {
    *out = makeUndefined();
    if (object.kind == kArray) {
        int32_t index = 0;
        bool isIndex = nameValue.kind == kInteger ? (index = nameValue.number, true)
                                                  : (nameValue.kind == kString && parseIndexName(nameValue.string, &index));
        if (isIndex) {
            ActionValue* element = arrayElement(object.object, index);
            if (element != nullptr) copyValue(c, *element, out);
            return;
        }
    }
    char* owned = nullptr;
    const char* name = nameValue.kind == kString ? nameValue.string : (owned = toStringValue(c, nameValue));
    if (name == nullptr) name = "";
    if (object.kind == kString) {
        if (namesEqual(name, "length")) *out = makeInteger(object.string != nullptr ? static_cast<int32_t>(std::strlen(object.string)) : 0);
    } else if (isReferenceKind(object.kind) && object.object != nullptr) {
        ScriptObject* owner = object.object;
        if (owner->classKind == kClipReference && !clipExists(owner)) {
            // a missing clip reads as undefined
        } else {
            PropertyNode* node = lookupChain(owner, name);
            if (node != nullptr) {
                if (node->value.kind == kPropertySlot && owner->classKind != kClipReference) *out = makeUndefined();
                else readNode(c, owner, node, out);
            } else if (owner->classKind == kClipReference && std::strcmp(name, "_parent") == 0) {
                ScriptObject* parent = parentOf(c, owner);
                if (parent != nullptr) copyValue(c, makeObjectValue(kClipReference, parent), out);
            }
        }
    }
    vokFree(owned);
}

void setMember(ActionContext& c, ActionValue& object, ActionValue& nameValue, ActionValue& value) {
    if (object.kind == kArray) {
        int32_t index = 0;
        bool isIndex = nameValue.kind == kInteger ? (index = nameValue.number, true)
                                                  : (nameValue.kind == kString && parseIndexName(nameValue.string, &index));
        if (isIndex) {
            (void)arraySetElement(c, object.object, index, value);
            return;
        }
    }
    if (!isReferenceKind(object.kind) || object.object == nullptr) {
        releaseValue(c, value);
        return;
    }
    char* owned = nullptr;
    const char* name = nameValue.kind == kString ? nameValue.string : (owned = toStringValue(c, nameValue));
    if (name == nullptr) {
        releaseValue(c, value);
        return;
    }
    ScriptObject* owner = object.object;
    if (owner->classKind == kClipReference) {
        PropertyNode* node = lookupChain(owner, name);
        if (node != nullptr && node->value.kind == kPropertySlot) {
            writeClipProperty(c, owner, node->value.number, value);
            vokFree(owned);
            return;
        }
    }
    (void)setPropertyMove(c, owner, name, value);
    vokFree(owned);
}

// ---- Calls -------------------------------------------------------------------------------------------------

// Pops an argument count (only integers and fixed values count) and that
// many arguments (first popped is argument 1) into `arguments`.
bool popArguments(ActionContext& c, Vector<ActionValue>& arguments) {
    ActionValue countValue = pop(c);
    int32_t count = 0;
    if (countValue.kind == kInteger) count = countValue.number;
    else if (countValue.kind == kFixed) count = truncateFixed(countValue.number);
    drop(c, countValue);
    if (count < 0) count = 0;
    if (static_cast<uint32_t>(count) > c.stackTop) count = static_cast<int32_t>(c.stackTop);
    arguments.clear();
    if (!arguments.reserve(static_cast<size_t>(count))) {
        reportAllocationFailure(kAllocActionEngine);
        c.abortFlag = true;
        for (int32_t i = 0; i < count; i++) {
            ActionValue lost = pop(c);
            drop(c, lost);
        }
        return false;
    }
    // The room is reserved: these pushes cannot fail.
    for (int32_t i = 0; i < count; i++) (void)arguments.push(pop(c));
    return true;
}

void releaseArguments(ActionContext& c, Vector<ActionValue>& arguments) {
    for (ActionValue& value : arguments) drop(c, value);
    arguments.clear();
}

bool isNativeCallable(const ActionValue& value) {
    if (value.kind == kNativeFunction) return value.object->native != nullptr;
    if (value.kind <= kClassDate && value.kind != kNativeFunction && value.object != nullptr) {
        return value.object->native != nullptr;
    }
    return false;
}

void callNative(ActionContext& c, ScriptObject* function, ActionValue* thisValue, Vector<ActionValue>& arguments) {
    ActionValue result = makeUndefined();
    int stored = function->native(&c, thisValue, static_cast<int>(arguments.size()), arguments.data(), &result);
    releaseArguments(c, arguments);
    push(c, stored != 0 ? result : makeUndefined());
}

enum class ListOutcome { kContinue, kEnded, kSuspended };

// True when a function's parameters can stay in its frame until an
// activation object is asked for: few enough, each named, no name twice
// (an activation object would keep only one of them).
bool parametersFitFrame(const FunctionRecord& record) {
    if (record.parameterCount > kFrameParameterSlots) return false;
    for (int32_t i = 0; i < record.parameterCount; i++) {
        const char* name = record.parameterNames[i];
        if (name == nullptr || *name == '\0') return false;
        for (int32_t j = 0; j < i; j++) {
            if (namesEqual(name, record.parameterNames[j])) return false;
        }
    }
    return true;
}

// Decides on the first call where a function's parameters live, and hashes
// the names the frame will hold.
void placeParameters(FunctionRecord& record) {
    static_assert(sizeof(record.parameterHashes) / sizeof(record.parameterHashes[0]) == kFrameParameterSlots,
                  "one hash per frame parameter slot");
    record.parameterPlacement = parametersFitFrame(record) ? 1 : 2;
    if (record.parameterPlacement != 1) return;
    for (int32_t i = 0; i < record.parameterCount; i++) record.parameterHashes[i] = nameHash(record.parameterNames[i]);
}

// Starts a script function frame. `scope` is the this-object of a method or
// constructor (undefined for a plain call). False when refused by the
// recursion guard (the caller pushes undefined).
bool startFunction(ActionContext& c, ScopeFrame& caller, ScriptObject* function, FrameKind kind,
                   const ActionValue& scope, ScriptObject* runner, Vector<ActionValue>& arguments) {
    FunctionRecord* record = function->function;
    if (record == nullptr || !clipExists(runner)) return false;
    FrameKind callerKind = caller.kind;
    ActionValue callerScope = caller.scope;
    ActionValue callerSavedScope = caller.savedScope;
    ScopeFrame* frame = pushFrame(c, kind);
    if (frame == nullptr) return false;
    frame->savedKind = callerKind;
    if (callerKind == kFrameWith && kind == kFrameFunction && scope.kind == kUndefined) {
        setCountedValue(c, frame->scope, callerScope);
        setCountedValue(c, frame->savedScope, callerSavedScope);
    } else {
        setCountedValue(c, frame->scope, scope);
    }
    setCounted(c, frame->function, function);
    ActionQueue* queue = frame->queue;
    clearQueuePool(queue);
    retainPool(record->pool);
    queue->pool = record->pool;
    enqueueActions(c, queue, record->code, record->size, runner);
    if (record->parameterPlacement == 0) placeParameters(*record);
    if (record->parameterCount > 0 && record->parameterPlacement == 1) {
        for (int32_t i = 0; i < record->parameterCount; i++) {
            PropertyNode& parameter = frame->parameters[i];
            parameter.name = record->parameterNames[i];
            parameter.hash = record->parameterHashes[i];
            parameter.binding = nullptr;
            parameter.value = makeUndefined();
            if (static_cast<size_t>(i) < arguments.size()) {
                parameter.value = arguments[static_cast<size_t>(i)];
                arguments[static_cast<size_t>(i)] = makeUndefined();
            }
        }
        frame->parameterCount = record->parameterCount;
    } else if (record->parameterCount > 0) {
        ScriptObject* activation = createPlainObject(c);
        if (activation != nullptr) {
            setCounted(c, frame->activation, activation);
            for (int32_t i = record->parameterCount; i >= 1; i--) {
                ActionValue value = makeUndefined();
                if (static_cast<size_t>(i) <= arguments.size()) {
                    value = arguments[static_cast<size_t>(i - 1)];
                    arguments[static_cast<size_t>(i - 1)] = makeUndefined();
                }
                const char* name = record->parameterNames[i - 1];
                if (name != nullptr && *name != '\0') (void)setPropertyMove(c, activation, name, value);
                else drop(c, value);
            }
        }
    }
    releaseArguments(c, arguments);
    frame->stackBase = c.stackTop;
    if (queue->head == queue->tail) {
        // An empty body: the call yields undefined at once.
        popFrame(c);
        push(c, makeUndefined());
        return true;
    }
    return true;
}

// A call of the decoded loop started straight from the operand stack, when
// nothing about it is unusual: `function` is a script function whose
// parameters already live in the frame (placed by an earlier call), the
// argument count is an integer no larger than its parameter count, the
// caller is no with block and the next frame of the table is free. The
// stack holds the arguments (the first on top) under `operands` values: the
// count, and for a method the object, which becomes the frame's scope.
// Leaves the frame exactly as startFunction leaves it. False, with nothing
// changed, when the general path must make the call. Inlined into its two
// callers, whose work it mostly is.
[[gnu::always_inline]] inline bool startCallFromStack(ActionContext& c, ScopeFrame& caller, ScriptObject* function,
                                                      ScriptObject* runner, uint32_t operands) {
    FunctionRecord* record = function->function;
    if (record == nullptr || record->code == nullptr || record->size <= 0 || function->native != nullptr ||
        !clipExists(runner) || caller.kind == kFrameWith) {
        return false;
    }
    if (record->parameterPlacement == 0 || (record->parameterCount > 0 && record->parameterPlacement != 1)) return false;
    const ActionValue& countValue = c.stack[c.stackTop - operands];
    if (countValue.kind != kInteger || countValue.number < 0 || countValue.number > record->parameterCount ||
        static_cast<uint32_t>(countValue.number) > c.stackTop - operands) {
        return false;
    }
    int32_t depth = c.depth + 1;
    if (depth >= kFrameTableSize) return false;
    ActionQueue* queue = c.frameQueues[depth];
    ScopeFrame& frame = c.frames[depth];
    if (queue == nullptr || frame.queue != nullptr || queue->head != queue->tail || queue->pool != nullptr) return false;
    int32_t count = countValue.number;
    frame.resumePosition = -1;
    frame.queue = queue;
    frame.kind = kFrameFunction;
    frame.savedKind = caller.kind;
    frame.savedScope = makeUndefined();
    frame.scope = makeUndefined();
    if (operands == 2) {
        // The object moves from the stack into the frame.
        const ActionValue& object = c.stack[c.stackTop - 1];
        frame.scope.kind = object.kind;
        frame.scope.word = object.word;
    }
    c.depth = depth;
    setCounted(c, frame.function, function);
    retainPool(record->pool);
    queue->pool = record->pool;
    // The body is the only entry of the empty queue (as enqueueActions
    // would add it).
    queue->head = queue->tail = 0;
    queue->starts[0] = record->code;
    queue->clips[0] = runner;
    queue->lengths[0] = record->size;
    queue->positions[0] = 0;
    retainObject(runner);
    queue->tail = 1;
    const ActionValue* arguments = c.stack + c.stackTop - operands;
    for (int32_t i = 0; i < record->parameterCount; i++) {
        PropertyNode& parameter = frame.parameters[i];
        parameter.name = record->parameterNames[i];
        parameter.hash = record->parameterHashes[i];
        parameter.binding = nullptr;
        parameter.value = makeUndefined();
        if (i < count) {
            parameter.value.kind = arguments[-1 - i].kind;
            parameter.value.word = arguments[-1 - i].word;
        }
    }
    frame.parameterCount = record->parameterCount;
    c.stackTop -= operands + static_cast<uint32_t>(count);
    frame.stackBase = c.stackTop;
    return true;
}

// CallFunction of a name through startCallFromStack; false, with nothing
// changed, when the general path must make it. The call helpers stay out of
// the decoded loop, whose number operations must stay inlined in it.
[[gnu::noinline]] bool callFunctionFromStack(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash,
                                             LookupCache& cache) {
    // The scope lookup of this one name makes the activation object.
    if (c.stackTop < 1 || hash == protoNameHash()) return false;
    ScriptObject* owner = nullptr;
    PropertyNode* node = cachedScopeLookup(c, frame, name, hash, cache, &owner);
    if (node == nullptr || node->value.kind != kScriptFunction || node->value.object == nullptr) return false;
    return startCallFromStack(c, frame, node->value.object, frame.target, 1);
}

// CallMethod of a name on an object through startCallFromStack; false,
// with nothing changed, when the general path must make it.
[[gnu::noinline]] bool callMethodFromStack(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash,
                                           LookupCache& cache) {
    if (c.stackTop < 2) return false;
    const ActionValue& object = c.stack[c.stackTop - 1];
    if (!isReferenceKind(object.kind) || object.object == nullptr) return false;
    if (object.object->classKind == kClipReference && !clipExists(object.object)) return false;
    PropertyNode* node;
    if (cache.epoch == c.propertyEpoch && cache.target == object.object) {
        node = cache.node;
    } else {
        node = lookupChain(object.object, name, hash);
        if (node != nullptr) {
            cache = LookupCache{};
            cache.epoch = c.propertyEpoch;
            cache.target = object.object;
            cache.node = node;
        }
    }
    if (node == nullptr || node->value.kind != kScriptFunction || node->value.object == nullptr) return false;
    ScriptObject* runner = object.kind == kClipReference ? object.object : frame.target;
    return startCallFromStack(c, frame, node->value.object, runner, 2);
}

// Looks a callable name up: the scope chain, then the built-in names.
bool lookupCallable(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, ActionValue* out) {
    ScriptObject* owner = nullptr;
    PropertyNode* node = scopeLookup(c, frame, name, hash, &owner);
    if (node != nullptr) {
        readNode(c, owner, node, out);
        return true;
    }
    return builtinName(c, frame, name, out);
}

// `borrowedName`: the name pushed for this action and used in place (its
// hash is `borrowedHash`), instead of one popped from the stack.
ListOutcome callFunctionAction(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments,
                               const char* borrowedName, uint32_t borrowedHash) {
    ActionValue nameValue = borrowedName != nullptr ? makeUndefined() : pop(c);
    if (!popArguments(c, arguments)) {
        drop(c, nameValue);
        push(c, makeUndefined());
        return ListOutcome::kContinue;
    }
    if (borrowedName == nullptr && nameValue.kind != kString) {
        drop(c, nameValue);
        releaseArguments(c, arguments);
        push(c, makeUndefined());
        return ListOutcome::kContinue;
    }
    const char* name = borrowedName != nullptr ? borrowedName : (nameValue.string != nullptr ? nameValue.string : "");
    ActionValue callee = makeUndefined();
    ListOutcome outcome = ListOutcome::kContinue;
    if (lookupCallable(c, frame, name, borrowedName != nullptr ? borrowedHash : nameHash(name), &callee)) {
        if (isNativeCallable(callee)) {
            ActionValue thisValue = makeObjectValue(kClipReference, target);
            callNative(c, callee.object, &thisValue, arguments);
        } else if (callee.kind == kScriptFunction) {
            uint32_t before = static_cast<uint32_t>(c.depth);
            if (!startFunction(c, frame, callee.object, kFrameFunction, makeUndefined(), frame.target, arguments)) {
                releaseArguments(c, arguments);
                push(c, makeUndefined());
            } else if (static_cast<uint32_t>(c.depth) > before) {
                outcome = ListOutcome::kSuspended;
            }
        } else {
            releaseArguments(c, arguments);
            push(c, makeUndefined());
        }
    } else {
        ActionValue result = makeUndefined();
        if (c.host.callGlobalFunction != nullptr &&
            c.host.callGlobalFunction(&c, name, static_cast<int>(arguments.size()), arguments.data(), &result)) {
            // result stored by the device layer
        } else if (namesEqual(name, "isNaN")) {
            bool notNumber = true;
            if (!arguments.empty()) {
                Number n = toNumber(c, arguments[0]);
                notNumber = n.kind == kNumberNone || n.kind == kNumberNaN;
            }
            result = makeBoolean(notNumber);
        } else if (namesEqual(name, "escape")) {
            if (!arguments.empty() && arguments[0].kind != kUndefined) result = makeOwnedString(toStringValue(c, arguments[0]));
        }
        releaseArguments(c, arguments);
        push(c, result);
    }
    drop(c, callee);
    drop(c, nameValue);
    return outcome;
}

ListOutcome callMethodAction(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments,
                             const char* borrowedName, uint32_t borrowedHash) {
    (void)target;
    ActionValue nameValue = borrowedName != nullptr ? makeUndefined() : pop(c);
    ActionValue object = pop(c);
    ListOutcome outcome = ListOutcome::kContinue;
    if (!popArguments(c, arguments)) {
        drop(c, nameValue);
        drop(c, object);
        push(c, makeUndefined());
        return outcome;
    }
    if (borrowedName == nullptr && nameValue.kind != kString) {
        releaseArguments(c, arguments);
        push(c, makeUndefined());
    } else {
        const char* name = borrowedName != nullptr ? borrowedName : (nameValue.string != nullptr ? nameValue.string : "");
        ScriptObject* lookupObject = nullptr;
        bool primitive = false;
        if (object.kind == kString) {
            lookupObject = classPrototype(c, kClassString);
            primitive = true;
        } else if (object.kind == kInteger || object.kind == kFixed) {
            lookupObject = classPrototype(c, kClassNumber);
            primitive = true;
        } else if (isReferenceKind(object.kind) && object.object != nullptr) {
            lookupObject = object.object;
            if (lookupObject->classKind == kClipReference && !clipExists(lookupObject)) lookupObject = nullptr;
        }
        uint32_t hash = borrowedName != nullptr ? borrowedHash : nameHash(name);
        PropertyNode* node = lookupObject != nullptr ? lookupChain(lookupObject, name, hash) : nullptr;
        if (node != nullptr && isNativeCallable(node->value)) {
            ScriptObject* function = node->value.object;
            retainObject(function);
            callNative(c, function, &object, arguments);
            releaseObject(c, function);
        } else if (node != nullptr && !primitive && node->value.kind == kScriptFunction) {
            ScriptObject* runner = object.kind == kClipReference ? object.object : frame.target;
            uint32_t before = static_cast<uint32_t>(c.depth);
            if (!startFunction(c, frame, node->value.object, kFrameFunction, object, runner, arguments)) {
                releaseArguments(c, arguments);
                push(c, makeUndefined());
            } else if (static_cast<uint32_t>(c.depth) > before) {
                outcome = ListOutcome::kSuspended;
            }
        } else {
            releaseArguments(c, arguments);
            push(c, makeUndefined());
        }
    }
    drop(c, nameValue);
    drop(c, object);
    return outcome;
}

ListOutcome newObjectAction(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments) {
    ActionValue nameValue = pop(c);
    ListOutcome outcome = ListOutcome::kContinue;
    if (!popArguments(c, arguments)) {
        drop(c, nameValue);
        push(c, makeUndefined());
        return outcome;
    }
    ActionValue callee = makeUndefined();
    const char* className = nameValue.kind == kString && nameValue.string != nullptr ? nameValue.string : "";
    if (nameValue.kind == kString && lookupCallable(c, frame, className, nameHash(className), &callee)) {
        if (isNativeCallable(callee)) {
            if (callee.kind == kClassColor) {
                ActionValue thisValue = makeObjectValue(kClipReference, target);
                callNative(c, callee.object, &thisValue, arguments);
            } else {
                callNative(c, callee.object, nullptr, arguments);
            }
        } else if (callee.kind == kScriptFunction) {
            ScriptObject* object = createPlainObject(c);
            if (object == nullptr) {
                releaseArguments(c, arguments);
                push(c, makeUndefined());
            } else {
                retainObject(object);
                ActionValue thisValue = makeObjectValue(kObject, object);
                push(c, thisValue);
                uint32_t before = static_cast<uint32_t>(c.depth);
                if (!startFunction(c, frame, callee.object, kFrameConstructor, thisValue, frame.target, arguments)) {
                    releaseArguments(c, arguments);
                } else if (static_cast<uint32_t>(c.depth) > before) {
                    outcome = ListOutcome::kSuspended;
                } else {
                    // An empty constructor body pushed undefined above the object.
                    ActionValue extra = pop(c);
                    drop(c, extra);
                }
            }
        } else {
            releaseArguments(c, arguments);
            push(c, makeUndefined());
        }
    } else {
        releaseArguments(c, arguments);
        push(c, makeUndefined());
    }
    drop(c, callee);
    drop(c, nameValue);
    return outcome;
}

// ---- Frame references ---------------------------------------------------------------------------------------

// Resolves "path:frame" (or a bare label or number) to a clip and a 0-based
// frame; false when nothing matches.
bool resolveFrameReference(ActionContext& c, ScriptObject* target, const char* text, ScriptObject** clip, int32_t* frame) {
    const char* colon = std::strrchr(text, ':');
    const char* framePart = text;
    ScriptObject* where = target;
    if (colon != nullptr) {
        where = clipBeforeColon(c, target, text, colon);
        framePart = colon + 1;
    }
    if (where == nullptr) return false;
    Number n = parseNumberStrict(framePart);
    if (n.kind == kNumberInteger && *framePart != '\0') {
        *frame = wrappingAdd(n.payload, -1);
    } else {
        if (c.host.findLabel == nullptr) return false;
        *frame = c.host.findLabel(&c, where, framePart);
        if (*frame < 0) return false;
    }
    *clip = where;
    return true;
}

void gotoFrame(ActionContext& c, ScriptObject* clip, int32_t frame) {
    if (clipExists(clip) && c.host.gotoFrame != nullptr) c.host.gotoFrame(&c, clip, frame);
}

int32_t currentFrameOf(ActionContext& c, ScriptObject* clip) {
    return c.host.currentFrame != nullptr && clipExists(clip) ? c.host.currentFrame(&c, clip) : 0;
}

// A clip from a value: a clip reference, or a path resolved from `start`.
ScriptObject* clipFromValue(ActionContext& c, ScriptObject* start, const ActionValue& value) {
    if (value.kind == kClipReference) return clipExists(value.object) ? value.object : nullptr;
    const char* text = textOf(value);
    if (text == nullptr) return nullptr;
    if (*text == '\0') return start;
    return resolveClipPath(c, start, text);
}

// ---- URL requests ------------------------------------------------------------------------------------------------

void recordUrl(ActionContext& c, char* url, char* target, uint8_t flags) {
    int slot = -1;
    for (int i = 0; i < kPendingUrlSlots; i++) {
        if (c.pending[i].url == nullptr || c.pending[i].url[0] == '\0') {
            slot = i;
            break;
        }
    }
    if (slot < 0 || url == nullptr || target == nullptr || c.filledCount >= kPendingUrlSlots) {
        vokFree(url);
        vokFree(target);
        return;
    }
    freePendingSlot(c.pending[slot]);
    c.pending[slot].url = url;
    c.pending[slot].target = target;
    c.pending[slot].flags = flags;
    c.pendingCount++;
    c.filledThisRun[c.filledCount++] = slot;
}

void dispatchPendingUrls(ActionContext& c) {
    for (int32_t i = 0; i < c.filledCount; i++) {
        int slot = c.filledThisRun[i];
        bool keep = c.host.dispatchUrl != nullptr && c.host.dispatchUrl(&c, slot);
        if (!keep && c.pending[slot].url != nullptr) {
            freePendingSlot(c.pending[slot]);
            c.pendingCount--;
        }
    }
    c.filledCount = 0;
}

// ---- Function definition ----------------------------------------------------------------------------------------

ScriptObject* defineFunction(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size,
                             const uint8_t* body, int32_t bodySize, char** nameOut) {
    int32_t used = 0;
    int32_t offset = 0;
    *nameOut = readPayloadString(c, payload, size, &used);
    offset += used;
    int32_t count = 0;
    if (offset + 2 <= size) count = readUint16(payload + offset);
    offset += 2;
    ScriptObject* function = createObject(c, kScriptFunction);
    FunctionRecord* record = allocZeroed<FunctionRecord>(kAllocActionEngine);
    if (function == nullptr || record == nullptr) {
        vokFree(record);
        if (function != nullptr) {
            retainObject(function);
            releaseObject(c, function);
        }
        c.abortFlag = true;
        return nullptr;
    }
    function->function = record;
    record->code = body;
    record->size = bodySize;
    // Every declared name takes at least its terminator in the payload;
    // a count beyond that is cut, so a short record cannot make a function
    // with tens of thousands of parameters.
    if (count > size - offset) count = size - offset > 0 ? size - offset : 0;
    if (count > 0) {
        record->parameterNames = allocZeroed<char*>(kAllocActionEngine, static_cast<size_t>(count));
        if (record->parameterNames == nullptr) c.abortFlag = true;
        else record->parameterCount = count;
    }
    for (int32_t i = 0; i < record->parameterCount; i++) {
        if (offset < size) {
            record->parameterNames[i] = readPayloadString(c, payload + offset, size - offset, &used);
            offset += used;
        } else {
            record->parameterNames[i] = copyText(c, "");
        }
    }
    retainPool(queue->pool);
    record->pool = queue->pool;
    ScriptObject* prototype = createPlainObject(c);
    if (prototype != nullptr) {
        ActionValue value = makeObjectValue(kObject, prototype);
        if (setProperty(c, function, "prototype", value)) {
            function->prototypeLink = &lookupOwnVariable(function, "prototype")->value;
            c.propertyEpoch++;
        }
    }
    return function;
}

void readConstantPool(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size) {
    clearQueuePool(queue);
    if (size < 2) return;
    int32_t count = readUint16(payload);
    if (count == 0) return;
    // One block: the slots, then the strings as they stand in the payload
    // (an unterminated last string gets its terminator here).
    int32_t textBytes = size - 2;
    int32_t present = 0;
    for (int32_t offset = 0; offset < textBytes && present < count; present++) {
        const void* end = std::memchr(payload + 2 + offset, 0, static_cast<size_t>(textBytes - offset));
        offset = end != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - (payload + 2)) + 1 : textBytes;
    }
    size_t bytes = sizeof(ConstantPool) + sizeof(char*) * static_cast<size_t>(present) + static_cast<size_t>(textBytes) + 1;
    ConstantPool* pool = static_cast<ConstantPool*>(vokMalloc(bytes));
    if (pool == nullptr) {
        reportAllocationFailure(kAllocActionEngine);
        c.abortFlag = true;
        return;
    }
    pool->references = 1;
    pool->count = count;
    pool->present = present;
    char* text = reinterpret_cast<char*>(pool->strings + (present > 0 ? present : 1));
    std::memcpy(text, payload + 2, static_cast<size_t>(textBytes));
    text[textBytes] = '\0';
    int32_t offset = 0;
    for (int32_t i = 0; i < present; i++) {
        pool->strings[i] = text + offset;
        offset += static_cast<int32_t>(std::strlen(text + offset)) + 1;
    }
    queue->pool = pool;
}

// ---- Push ---------------------------------------------------------------------------------------------------------


// With `deferred` set, a string literal that is the record's last value is
// not pushed: its text is handed back for the action that follows, which
// uses the name at once (it points into the list or the pool, which outlive
// that action).
void pushLiterals(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size, const char** deferred) {
    int32_t offset = 0;
    while (offset < size) {
        uint8_t type = payload[offset++];
        int32_t left = size - offset;
        const uint8_t* data = payload + offset;
        if (deferred != nullptr) {
            if (type == kPushString) {
                const void* end = std::memchr(data, 0, static_cast<size_t>(left));
                if (end != nullptr && static_cast<const uint8_t*>(end) + 1 == payload + size) {
                    *deferred = reinterpret_cast<const char*>(data);
                    return;
                }
            } else if ((type == kPushConstant8 && left == 1) || (type == kPushConstant16 && left == 2)) {
                int32_t index = type == kPushConstant8 ? data[0] : readUint16(data);
                if (queue->pool != nullptr && index < queue->pool->present) {
                    *deferred = queue->pool->strings[index];
                    return;
                }
            }
        }
        switch (type) {
        case kPushString: {
            int32_t used = 0;
            char* text = readPayloadString(c, data, left, &used);
            push(c, text != nullptr ? makeOwnedString(text) : makeUndefined());
            offset += used;
            break;
        }
        case kPushFloat:
            if (left < 4) return;
            push(c, numberToValue(floatBitsToNumber(readUint32(data))));
            offset += 4;
            break;
        case kPushNull:
        case kPushUndefined: push(c, makeUndefined()); break;
        case kPushRegister:
            if (left < 1) return;
            if (data[0] < kRegisterCount) pushCopy(c, c.registers[data[0]]);
            else push(c, makeUndefined());
            offset += 1;
            break;
        case kPushBoolean:
            if (left < 1) return;
            push(c, makeBoolean(data[0] != 0));
            offset += 1;
            break;
        case kPushDouble: {
            if (left < 8) return;
            uint64_t bits = (static_cast<uint64_t>(readUint32(data)) << 32) | readUint32(data + 4);
            push(c, numberToValue(doubleBitsToNumber(bits)));
            offset += 8;
            break;
        }
        case kPushInteger:
            if (left < 4) return;
            push(c, makeInteger(static_cast<int32_t>(readUint32(data))));
            offset += 4;
            break;
        case kPushConstant8:
        case kPushConstant16: {
            int32_t width = type == kPushConstant8 ? 1 : 2;
            if (left < width) return;
            int32_t index = type == kPushConstant8 ? data[0] : readUint16(data);
            offset += width;
            if (queue->pool == nullptr || index >= queue->pool->count) push(c, makeNull());
            else if (index >= queue->pool->present) push(c, makeUndefined());
            else {
                char* text = copyText(c, queue->pool->strings[index]);
                push(c, text != nullptr ? makeOwnedString(text) : makeUndefined());
            }
            break;
        }
        default: break;   // unknown types take only their type byte
        }
    }
}

// ---- Operators ------------------------------------------------------------------------------------------------------

// The numeric fast path of the two-operand actions: finite integers and
// fixed values give the same results as the full rules of the operator
// functions, without their conversions. False when the operands need the
// full rules. `code` is a constant in the decoded loop, so each use keeps
// only its own branch.
template <ActionCode kCode>
inline bool integerBinary(int32_t x, int32_t y, ActionValue* result) {
    if constexpr (kCode == kActionAdd2 || kCode == kActionAdd) {
        *result = makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionSubtract) {
        *result = makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionMultiply) {
        *result = makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionModulo) {
        if (y == 0) return false;
        *result = makeInteger(y == -1 ? 0 : x % y);
    } else if constexpr (kCode == kActionLess2 || kCode == kActionLess) {
        *result = makeBoolean(x < y);
    } else if constexpr (kCode == kActionEquals || kCode == kActionEquals2 || kCode == kActionStrictEquals) {
        *result = makeBoolean(x == y);
    } else {
        return false;
    }
    return true;
}

template <ActionCode kCode>
[[gnu::always_inline]] inline bool numericBinary(const ActionValue& b, const ActionValue& a, ActionValue* result) {
    // Two finite integers first: the loops of real scripts count with them.
    if (a.kind == kInteger && b.kind == kInteger) {
        if (isInfinitePayload(a.number) || isInfinitePayload(b.number)) return false;
        return integerBinary<kCode>(a.number, b.number, result);
    }
    bool numbers = (a.kind == kInteger || a.kind == kFixed) && (b.kind == kInteger || b.kind == kFixed) &&
                   !isInfinitePayload(a.number) && !isInfinitePayload(b.number);
    if (!numbers) return false;
    bool integers = a.kind == kInteger && b.kind == kInteger;
    int32_t x = a.number;
    int32_t y = b.number;
    if (!integers) {
        if (a.kind == kInteger) x = integerToFixed(x);
        if (b.kind == kInteger) y = integerToFixed(y);
    }
    uint32_t numberKind = integers ? kInteger : kFixed;
    if constexpr (kCode == kActionAdd2 || kCode == kActionAdd) {
        *result = makeNumberValue(numberKind, static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y)));
        return true;
    } else if constexpr (kCode == kActionSubtract) {
        *result = makeNumberValue(numberKind, static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y)));
        return true;
    } else if constexpr (kCode == kActionMultiply) {
        if (a.number == 0 || b.number == 0) *result = makeInteger(0);
        else if (integers) *result = makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y)));
        else *result = makeFixed(multiplyFixed(x, y));
        return true;
    } else if constexpr (kCode == kActionModulo) {
        if (!integers || y == 0) return false;
        *result = makeInteger(y == -1 ? 0 : x % y);
        return true;
    } else if constexpr (kCode == kActionLess2 || kCode == kActionLess) {
        *result = makeBoolean(x < y);
        return true;
    } else if constexpr (kCode == kActionEquals || kCode == kActionEquals2 || kCode == kActionStrictEquals) {
        if (!integers) return false;
        *result = makeBoolean(x == y);
        return true;
    } else {
        return false;
    }
}

// The full rules of the two-operand actions.
ActionValue operatorByCode(ActionContext& c, uint8_t code, const ActionValue& b, const ActionValue& a) {
    switch (code) {
    case kActionAdd: return operatorAdd(c, b, a);
    case kActionSubtract: return operatorSubtract(c, b, a);
    case kActionMultiply: return operatorMultiply(c, b, a);
    case kActionDivide: return operatorDivide(c, b, a);
    case kActionEquals: return operatorEquals(c, b, a);
    case kActionLess: return operatorLess(c, b, a);
    case kActionAnd: return operatorAnd(c, b, a);
    case kActionOr: return operatorOr(c, b, a);
    case kActionStringEquals: return operatorStringEquals(c, b, a);
    case kActionStringAdd: return operatorStringAdd(c, b, a);
    case kActionStringLess: return operatorStringLess(c, b, a);
    case kActionModulo: return operatorModulo(c, b, a);
    case kActionAdd2: return operatorAdd2(c, b, a);
    case kActionLess2: return operatorLess2(c, b, a);
    case kActionEquals2: return operatorEquals2(c, b, a);
    case kActionBitAnd:
    case kActionBitOr:
    case kActionBitXor:
    case kActionBitLeftShift:
    case kActionBitRightShift:
    case kActionBitUnsignedRightShift: return operatorBits(c, static_cast<BitOperation>(code - kActionBitAnd), b, a);
    default: return operatorStrictEquals(c, b, a);
    }
}

ActionValue binaryOperation(ActionContext& c, uint8_t code, const ActionValue& b, const ActionValue& a) {
    ActionValue result;
    bool fast = false;
    switch (code) {
    case kActionAdd: fast = numericBinary<kActionAdd>(b, a, &result); break;
    case kActionAdd2: fast = numericBinary<kActionAdd2>(b, a, &result); break;
    case kActionSubtract: fast = numericBinary<kActionSubtract>(b, a, &result); break;
    case kActionMultiply: fast = numericBinary<kActionMultiply>(b, a, &result); break;
    case kActionModulo: fast = numericBinary<kActionModulo>(b, a, &result); break;
    case kActionLess: fast = numericBinary<kActionLess>(b, a, &result); break;
    case kActionLess2: fast = numericBinary<kActionLess2>(b, a, &result); break;
    case kActionEquals: fast = numericBinary<kActionEquals>(b, a, &result); break;
    case kActionEquals2: fast = numericBinary<kActionEquals2>(b, a, &result); break;
    case kActionStrictEquals: fast = numericBinary<kActionStrictEquals>(b, a, &result); break;
    default: break;
    }
    return fast ? result : operatorByCode(c, code, b, a);
}

// The one-operand actions, with the integer and boolean shortcuts of Not,
// Increment and Decrement.
ActionValue unaryOperation(ActionContext& c, uint8_t code, const ActionValue& a) {
    switch (code) {
    case kActionNot: return a.kind == kBoolean ? makeBoolean(a.number == 0) : operatorNot(c, a);
    case kActionStringLength: return operatorStringLength(c, a);
    case kActionToInteger: return operatorToInteger(c, a);
    case kActionCharToAscii: return operatorCharToAscii(c, a);
    case kActionAsciiToChar: return operatorAsciiToChar(c, a);
    case kActionTypeOf: return operatorTypeOf(c, a);
    case kActionToNumber: return operatorToNumber(c, a);
    case kActionToString:
        return a.kind == kStringWrapper ? makeOwnedString(copyText(c, a.object->inner.string)) : operatorToString(c, a);
    case kActionIncrement:
        return a.kind == kInteger ? makeInteger(static_cast<int32_t>(static_cast<uint32_t>(a.number) + 1u))
                                  : operatorIncrement(c, a, 1);
    default:
        return a.kind == kInteger ? makeInteger(static_cast<int32_t>(static_cast<uint32_t>(a.number) - 1u))
                                  : operatorIncrement(c, a, -1);
    }
}

// The general forms of the two-operand actions on the operand stack.
void binaryFromStack(ActionContext& c, uint8_t code) {
    ActionValue b = pop(c);
    ActionValue a = pop(c);
    ActionValue result = binaryOperation(c, code, b, a);
    drop(c, a);
    drop(c, b);
    push(c, result);
}

void binaryWithLiteral(ActionContext& c, uint8_t code, const ActionValue& literal) {
    ActionValue a = pop(c);
    ActionValue result = binaryOperation(c, code, literal, a);
    drop(c, a);
    push(c, result);
}

// ---- The list executor ------------------------------------------------------------------------------------------------

struct RunState {
    Vector<ActionValue> arguments;   // scratch for calls, reused
};

enum class ExecuteResult { kNext, kEnded, kSuspended, kAborted, kBudget };

// Remembers where the running list resumes when the frame above is
// finished.
void suspendEntry(ActionQueue* queue, uint32_t slot, int32_t resumeAt) { queue->positions[slot] = resumeAt; }

// Executes one record whose payload has been read; `position` is already
// the position after it. kNext means the list goes on at `position`.
ExecuteResult executeRecord(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                            const uint8_t* start, int32_t length, int32_t& position, int32_t& skipCount,
                            ScriptObject* target, uint8_t code, const uint8_t* payload, int32_t payloadSize) {
    switch (code) {
    case kActionNextFrame: gotoFrame(c, target, currentFrameOf(c, target) + 1); break;
    case kActionPreviousFrame: gotoFrame(c, target, currentFrameOf(c, target) - 1); break;
    case kActionPlay:
        if (c.host.play != nullptr) c.host.play(&c, target);
        break;
    case kActionStop:
        if (c.host.stop != nullptr) c.host.stop(&c, target);
        break;
    case kActionStopSounds:
        if (c.host.stopSounds != nullptr) c.host.stopSounds(&c);
        break;
    VOK_BINARY_ACTIONS(VOK_ACTION_CASE) binaryFromStack(c, code); break;
    VOK_UNARY_ACTIONS(VOK_ACTION_CASE) {
        ActionValue a = pop(c);
        ActionValue result = unaryOperation(c, code, a);
        drop(c, a);
        push(c, result);
        break;
    }
    case kActionStringExtract: {
        ActionValue count = pop(c);
        ActionValue index = pop(c);
        ActionValue text = pop(c);
        ActionValue result = operatorStringExtract(c, count, index, text);
        drop(c, count);
        drop(c, index);
        drop(c, text);
        push(c, result);
        break;
    }
    case kActionPop: {
        ActionValue a = pop(c);
        drop(c, a);
        break;
    }
    case kActionGetVariable: getVariable(c, *frame, target, pop(c)); break;
    case kActionSetVariable: {
        ActionValue value = pop(c);
        ActionValue name = pop(c);
        if (name.kind == kString && name.string != nullptr) setVariable(c, *frame, target, name.string, value);
        else drop(c, value);
        drop(c, name);
        break;
    }
    case kActionSetTarget2: {
        ActionValue value = pop(c);
        ScriptObject* clip = nullptr;
        bool stopMovie = false;
        if (value.kind == kClipReference) {
            clip = clipExists(value.object) ? value.object : nullptr;
        } else {
            char* text = toStringValue(c, value);
            if (text == nullptr) stopMovie = true;
            else if (*text == '\0') clip = parentOf(c, target);
            else clip = resolveClipPath(c, target, text);
            vokFree(text);
        }
        if (stopMovie) {
            if (c.host.stop != nullptr && clipExists(c.rootClip)) c.host.stop(&c, c.rootClip);
        } else if (clip != nullptr) {
            if (frame->kind != kFrameTellTarget) {
                frame->savedKind = frame->kind;
                setCountedValue(c, frame->savedScope, frame->scope);
                frame->kind = kFrameTellTarget;
            }
            setCountedValue(c, frame->scope, makeObjectValue(kClipReference, clip));
        }
        drop(c, value);
        break;
    }
    case kActionGetProperty: {
        ActionValue index = pop(c);
        ActionValue targetValue = pop(c);
        ScriptObject* clip = clipFromValue(c, target, targetValue);
        int32_t code32 = 0;
        ActionValue result = makeUndefined();
        if (clip != nullptr && clipPropertyIndex(c, index, &code32)) readClipProperty(c, clip, code32, &result);
        drop(c, index);
        drop(c, targetValue);
        push(c, result);
        break;
    }
    case kActionSetProperty: {
        ActionValue value = pop(c);
        ActionValue index = pop(c);
        ActionValue targetValue = pop(c);
        ScriptObject* clip = clipFromValue(c, target, targetValue);
        int32_t code32 = 0;
        if (clip != nullptr && clipPropertyIndex(c, index, &code32)) writeClipProperty(c, clip, code32, value);
        else drop(c, value);
        drop(c, index);
        drop(c, targetValue);
        break;
    }
    case kActionCloneSprite: {
        ActionValue depthValue = pop(c);
        ActionValue name = pop(c);
        ActionValue source = pop(c);
        Number n = toNumber(c, depthValue);
        ScriptObject* clip = clipFromValue(c, frame->target, source);
        if ((n.kind == kNumberInteger || n.kind == kNumberFixed) && clip != nullptr && c.host.cloneSprite != nullptr) {
            char* text = toStringValue(c, name);
            c.host.cloneSprite(&c, clip, text != nullptr ? text : "",
                               n.kind == kNumberFixed ? roundFixed(n.payload) : n.payload);
            vokFree(text);
        }
        drop(c, depthValue);
        drop(c, name);
        drop(c, source);
        break;
    }
    case kActionRemoveSprite: {
        ActionValue value = pop(c);
        ScriptObject* clip = nullptr;
        if (value.kind == kClipReference) clip = clipExists(value.object) ? value.object : nullptr;
        else if (const char* text = textOf(value)) {
            clip = resolveClipPath(c, frame->target, text);
            if (clip != nullptr && clip == frame->target) {
                // The running clip goes when its list has ended.
                setCounted(c, c.removeAfterList, clip);
                clip = nullptr;
            }
        }
        if (clip != nullptr && c.host.removeSprite != nullptr) c.host.removeSprite(&c, clip);
        drop(c, value);
        break;
    }
    case kActionTrace: {
        ActionValue value = pop(c);
        if (platform::debugHookSet()) {
            char* text = toStringValue(c, value);
            platform::debugOutput("trace", text != nullptr ? text : "");
            vokFree(text);
        }
        drop(c, value);
        break;
    }
    case kActionStartDrag: {
        ActionValue targetValue = pop(c);
        ActionValue lock = pop(c);
        ActionValue constrain = pop(c);
        Number constrainNumber = toNumber(c, constrain);
        Rectangle32 bounds{0, 0, 0, 0};
        int32_t constrained = constrainNumber.payload != 0 ? 1 : 0;
        if (constrained) {
            int32_t* fields[4] = {&bounds.yMax, &bounds.xMax, &bounds.yMin, &bounds.xMin};
            for (int32_t* field : fields) {
                ActionValue v = pop(c);
                Number n = toNumber(c, v);
                if (n.kind == kNumberFixed) *field = roundFixed(static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u));
                else if (n.kind == kNumberInteger) *field = static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u);
                drop(c, v);
            }
        }
        ScriptObject* clip = clipFromValue(c, frame->target, targetValue);
        if (clip != nullptr && c.host.startDrag != nullptr) {
            c.host.startDrag(&c, clip, toNumber(c, lock).payload, constrained, &bounds);
        }
        drop(c, targetValue);
        drop(c, lock);
        drop(c, constrain);
        break;
    }
    case kActionEndDrag:
        if (c.host.endDrag != nullptr) c.host.endDrag(&c);
        break;
    case kActionDeviceCommand:
        if (c.host.deviceCommand != nullptr) {
            c.host.deviceCommand(&c);
        } else {
            Vector<ActionValue>& arguments = state.arguments;
            if (popArguments(c, arguments)) releaseArguments(c, arguments);
            push(c, makeInteger(-1));
        }
        break;
    case kActionRandomNumber: {
        ActionValue maxValue = pop(c);
        Number n = toNumber(c, maxValue);
        int32_t max = n.kind == kNumberFixed ? roundFixed(n.payload) : (n.kind == kNumberInteger ? n.payload : 0);
        int32_t result = 0;
        if (max >= 1) {
            if (c.randomState == 0) {
                c.randomState = platform::tickCount() | 1u;
                c.randomTap = 0xA3000000u;
            }
            c.randomState = (c.randomState & 1u) ? (c.randomTap ^ (c.randomState >> 1)) : (c.randomState >> 1);
            auto noise = [](uint32_t x) {
                int32_t y = static_cast<int32_t>((x ^ (x << 13))) - (static_cast<int32_t>(x) >> 21);
                uint32_t uy = static_cast<uint32_t>(y);
                uint32_t z = ((789221u + uy * uy * 15731u) * uy - 771171059u) & 0x7FFFFFFFu;
                z += uy;
                return static_cast<int32_t>(z ^ (z << 13)) - (static_cast<int32_t>(z) >> 21);
            };
            uint32_t h = static_cast<uint32_t>(noise(c.randomState * 71u));
            result = static_cast<int32_t>((h & 0x7FFFFFFFu) % static_cast<uint32_t>(max));
        }
        drop(c, maxValue);
        push(c, makeInteger(result));
        break;
    }
    case kActionGetTime: push(c, makeInteger(static_cast<int32_t>(platform::tickCount() - c.startTick))); break;
    case kActionDelete: {
        ActionValue name = pop(c);
        ActionValue object = pop(c);
        if (isReferenceKind(object.kind) && object.object != nullptr) {
            char* text = toStringValue(c, name);
            if (text != nullptr) (void)deleteProperty(c, object.object, text);
            vokFree(text);
        }
        drop(c, name);
        drop(c, object);
        break;
    }
    case kActionDelete2: {
        ActionValue name = pop(c);
        if (name.kind == kString && name.string != nullptr) (void)deleteProperty(c, target, name.string);
        drop(c, name);
        break;
    }
    case kActionDefineLocal:
    case kActionDefineLocal2: {
        ActionValue value = code == kActionDefineLocal ? pop(c) : makeUndefined();
        ActionValue name = pop(c);
        if (name.kind == kString && name.string != nullptr) {
            if (frame->kind == kFrameFunction || frame->kind == kFrameConstructor) {
                if (frame->locals == nullptr) {
                    ScriptObject* locals = createObject(c, kObject);
                    if (locals != nullptr) setCounted(c, frame->locals, locals);
                }
                if (code == kActionDefineLocal2 && lookupOwnVariable(frame->locals, name.string) != nullptr) {
                    // a second declaration keeps the value
                } else if (frame->locals != nullptr) {
                    (void)setPropertyMove(c, frame->locals, name.string, value);
                }
            } else {
                setVariable(c, *frame, target, name.string, value);
            }
        }
        drop(c, value);
        drop(c, name);
        break;
    }
    case kActionCallFunction:
        if (callFunctionAction(c, *frame, target, state.arguments, nullptr, 0) == ListOutcome::kSuspended) {
            suspendEntry(queue, slot, position);
            return ExecuteResult::kSuspended;
        }
        break;
    case kActionCallMethod:
        if (callMethodAction(c, *frame, target, state.arguments, nullptr, 0) == ListOutcome::kSuspended) {
            suspendEntry(queue, slot, position);
            return ExecuteResult::kSuspended;
        }
        break;
    case kActionNewObject:
        if (newObjectAction(c, *frame, target, state.arguments) == ListOutcome::kSuspended) {
            suspendEntry(queue, slot, position);
            return ExecuteResult::kSuspended;
        }
        break;
    case kActionReturn:
        frame->returned = true;
        return ExecuteResult::kEnded;
    case kActionInitArray: {
        ActionValue countValue = pop(c);
        if (countValue.kind != kInteger && countValue.kind != kFixed) {
            drop(c, countValue);
            push(c, makeUndefined());
            break;
        }
        int32_t count = countValue.kind == kFixed ? truncateFixed(countValue.number) : countValue.number;
        if (count >= 512 || count < 0) count = 0;
        if (static_cast<uint32_t>(count) > c.stackTop) count = static_cast<int32_t>(c.stackTop);
        if (count >= 2) {
            Vector<ActionValue>& elements = state.arguments;
            if (!elements.resize(static_cast<size_t>(count))) {
                c.abortFlag = true;
                break;
            }
            for (int32_t i = 0; i < count; i++) elements[static_cast<size_t>(i)] = pop(c);
            ScriptObject* arrayClass = c.classObjects[kClassArray];
            if (arrayClass != nullptr && arrayClass->native != nullptr) callNative(c, arrayClass, nullptr, elements);
            else {
                releaseArguments(c, elements);
                push(c, makeUndefined());
            }
            break;
        }
        ScriptObject* array = createArray(c);
        if (array == nullptr) {
            if (count == 1) {
                ActionValue lost = pop(c);
                drop(c, lost);
            }
            push(c, makeUndefined());
            break;
        }
        retainObject(array);
        if (count == 1) {
            ActionValue element = pop(c);
            (void)arraySetElement(c, array, 0, element);
        }
        push(c, makeObjectValue(kArray, array));
        break;
    }
    case kActionInitObject: {
        ActionValue countValue = pop(c);
        Number n = toNumber(c, countValue);
        drop(c, countValue);
        if (n.kind == kNumberNone || n.kind == kNumberNaN) {
            push(c, makeUndefined());
            break;
        }
        int32_t count = n.kind == kNumberFixed ? truncateFixed(n.payload) : n.payload;
        if (count >= 512 || count < 0) count = 0;
        ScriptObject* object = createPlainObject(c);
        if (object != nullptr) retainObject(object);
        for (int32_t i = 0; i < count; i++) {
            ActionValue value = pop(c);
            ActionValue name = pop(c);
            char* text = name.kind == kString ? nullptr : toStringValue(c, name);
            const char* key = name.kind == kString ? name.string : text;
            if (object != nullptr && key != nullptr) (void)setPropertyMove(c, object, key, value);
            else drop(c, value);
            vokFree(text);
            drop(c, name);
        }
        push(c, object != nullptr ? makeObjectValue(kObject, object) : makeUndefined());
        break;
    }
    case kActionTargetPath: {
        ActionValue value = pop(c);
        ActionValue result = makeUndefined();
        if (value.kind == kClipReference && clipExists(value.object)) result = makeOwnedString(toStringValue(c, value));
        drop(c, value);
        push(c, result);
        break;
    }
    case kActionEnumerate: {
        ActionValue name = pop(c);
        drop(c, name);
        push(c, makeUndefined());
        break;
    }
    case kActionPushDuplicate: pushCopy(c, peekValue(c)); break;
    case kActionStackSwap:
        if (c.stackTop >= 2) {
            ActionValue swap = c.stack[c.stackTop - 1];
            c.stack[c.stackTop - 1] = c.stack[c.stackTop - 2];
            c.stack[c.stackTop - 2] = swap;
        } else if (c.stackTop == 1) {
            // b is the only value; a reads as undefined: b goes below it.
            push(c, makeUndefined());
            ActionValue swap = c.stack[1];
            c.stack[1] = c.stack[0];
            c.stack[0] = swap;
        }
        break;
    case kActionGetMember: {
        ActionValue name = pop(c);
        ActionValue object = pop(c);
        ActionValue result;
        getMember(c, object, name, &result);
        drop(c, name);
        drop(c, object);
        push(c, result);
        break;
    }
    case kActionSetMember: {
        ActionValue value = pop(c);
        ActionValue name = pop(c);
        ActionValue object = pop(c);
        setMember(c, object, name, value);
        drop(c, name);
        drop(c, object);
        break;
    }
    case kActionGotoFrame:
        if (payloadSize >= 2) gotoFrame(c, target, readUint16(payload));
        break;
    case kActionGetURL: {
        int32_t used = 0;
        char* url = readPayloadString(c, payload, payloadSize, &used);
        int32_t rest = 0;
        char* window = readPayloadString(c, payload + used, payloadSize - used, &rest);
        uint8_t flags = 0;
        if (movie::hasLevelPrefix(window)) flags = 64;
        recordUrl(c, url, window, flags);
        break;
    }
    case kActionStoreRegister:
        if (payloadSize >= 1 && payload[0] < kRegisterCount) {
            ActionValue top = makeUndefined();
            if (c.stackTop > 0) {
                top.kind = c.stack[c.stackTop - 1].kind;
                top.word = c.stack[c.stackTop - 1].word;
            }
            setCountedValue(c, c.registers[payload[0]], top);
        }
        break;
    case kActionConstantPool: readConstantPool(c, queue, payload, payloadSize); break;
    case kActionWaitForFrame:
        if (payloadSize >= 3 && c.host.frameLoaded != nullptr &&
            !c.host.frameLoaded(&c, target, readUint16(payload))) {
            skipCount = payload[2];
        }
        break;
    case kActionWaitForFrame2: {
        ActionValue frameValue = pop(c);
        if (payloadSize >= 1 && c.host.frameLoaded != nullptr) {
            int32_t frameNumber = -1;
            ScriptObject* clip = target;
            if (frameValue.kind == kInteger) frameNumber = frameValue.number;
            else if (frameValue.kind == kString && frameValue.string != nullptr) {
                if (!resolveFrameReference(c, target, frameValue.string, &clip, &frameNumber)) frameNumber = -1;
                clip = target;
            }
            if (frameNumber >= 0 && !c.host.frameLoaded(&c, clip, frameNumber)) skipCount = payload[0];
        }
        drop(c, frameValue);
        break;
    }
    case kActionSetTarget: {
        int32_t used = 0;
        char* path = readPayloadString(c, payload, payloadSize, &used);
        if (path != nullptr && *path == '\0') {
            if (frame->kind == kFrameTellTarget) {
                frame->kind = frame->savedKind;
                ActionValue saved = frame->savedScope;
                frame->savedScope = makeUndefined();
                releaseValue(c, frame->scope);
                frame->scope = saved;
            }
        } else if (path != nullptr) {
            ScriptObject* clip = resolveClipPath(c, target, path);
            if (clip != nullptr) {
                if (frame->kind != kFrameTellTarget) {
                    frame->savedKind = frame->kind;
                    setCountedValue(c, frame->savedScope, frame->scope);
                    frame->kind = kFrameTellTarget;
                }
                setCountedValue(c, frame->scope, makeObjectValue(kClipReference, clip));
            }
        }
        vokFree(path);
        break;
    }
    case kActionGoToLabel: {
        int32_t used = 0;
        char* label = readPayloadString(c, payload, payloadSize, &used);
        if (label != nullptr && c.host.findLabel != nullptr) {
            int32_t frameNumber = c.host.findLabel(&c, target, label);
            if (frameNumber >= 0) gotoFrame(c, target, frameNumber);
        }
        vokFree(label);
        break;
    }
    case kActionWith: {
        int32_t blockSize = payloadSize >= 2 ? (readUint16(payload)) : 0;
        if (blockSize > length - position) blockSize = length - position;
        ActionValue object = pop(c);
        ScriptObject* clip = nullptr;
        if (object.kind == kClipReference) clip = clipExists(object.object) ? object.object : nullptr;
        else if (const char* text = textOf(object)) clip = resolveClipPath(c, target, text);
        drop(c, object);
        if (clip == nullptr || blockSize <= 0) break;   // the block runs as ordinary code
        materialiseActivation(c, *frame);
        FrameKind runningKind = frame->kind;
        ScriptObject* locals = frame->locals;
        ScriptObject* activation = frame->activation;
        ScriptObject* runner = frame->target;
        ScopeFrame* with = pushFrame(c, kFrameWith);
        if (with == nullptr) break;   // recursion guard: run the block inline
        with->savedKind = runningKind;
        setCounted(c, with->locals, locals);
        setCounted(c, with->activation, activation);
        setCountedValue(c, with->scope, makeObjectValue(kClipReference, clip));
        enqueueActions(c, with->queue, start + position, blockSize, runner);
        suspendEntry(queue, slot, position + blockSize);
        return ExecuteResult::kSuspended;
    }
    case kActionPush: {
        // A name pushed for the action right after (variable, member and
        // call lookups) is used in place instead of being copied.
        uint8_t following = position < length ? start[position] : 0;
        bool fuse = following == kActionGetVariable || following == kActionCallFunction || following == kActionGetMember ||
                    following == kActionCallMethod;
        const char* name = nullptr;
        pushLiterals(c, queue, payload, payloadSize, fuse ? &name : nullptr);
        if (name == nullptr) break;
        if (c.abortFlag) return ExecuteResult::kAborted;
        position += 1;
        ++c.actionsThisRun;
        if (following == kActionGetVariable) {
            getVariable(c, *frame, target, makeOwnedString(const_cast<char*>(name)), false);
        } else if (following == kActionGetMember) {
            ActionValue object = pop(c);
            ActionValue nameValue = makeOwnedString(const_cast<char*>(name));
            ActionValue result;
            getMember(c, object, nameValue, &result);
            drop(c, object);
            push(c, result);
        } else {
            uint32_t hash = nameHash(name);
            ListOutcome outcome = following == kActionCallFunction ? callFunctionAction(c, *frame, target, state.arguments, name, hash)
                                                     : callMethodAction(c, *frame, target, state.arguments, name, hash);
            if (outcome == ListOutcome::kSuspended) {
                suspendEntry(queue, slot, position);
                return ExecuteResult::kSuspended;
            }
        }
        break;
    }
    case kActionJump:
        if (payloadSize >= 2) position += static_cast<int16_t>(readUint16(payload));
        if (position < 0) return ExecuteResult::kEnded;
        break;
    case kActionIf: {
        ActionValue condition = pop(c);
        bool jump = condition.kind == kBoolean ? condition.number != 0 : conditionIsTrue(c, condition);
        drop(c, condition);
        if (jump && payloadSize >= 2) position += static_cast<int16_t>(readUint16(payload));
        if (position < 0) return ExecuteResult::kEnded;
        break;
    }
    case kActionGetURL2: {
        ActionValue targetValue = pop(c);
        ActionValue url = pop(c);
        char* window = nullptr;
        bool valid = true;
        char digits[24];
        switch (targetValue.kind) {
        case kInteger: integerToText(targetValue.number, digits); window = copyText(c, digits); break;
        case kFixed: integerToText(roundFixed(targetValue.number), digits); window = copyText(c, digits); break;
        case kBoolean: window = copyText(c, targetValue.number != 0 ? "TRUE" : "FALSE"); break;
        case kClipReference: window = clipExists(targetValue.object) ? toStringValue(c, targetValue) : nullptr; valid = window != nullptr; break;
        case kString: {
            ScriptObject* clip = targetValue.string != nullptr && *targetValue.string != '\0'
                                     ? resolveClipPath(c, target, targetValue.string) : nullptr;
            window = clip != nullptr ? toStringValue(c, makeObjectValue(kClipReference, clip)) : copyText(c, targetValue.string);
            break;
        }
        default: valid = false; break;
        }
        if (valid && url.kind == kString && payloadSize >= 1) {
            recordUrl(c, copyText(c, url.string), window, payload[0]);
        } else {
            vokFree(window);
        }
        drop(c, targetValue);
        drop(c, url);
        break;
    }
    case kActionDefineFunction: {
        // The body size is the last field of the payload.
        int32_t bodySize = payloadSize >= 2 ? (readUint16(payload + payloadSize - 2)) : 0;
        if (bodySize > length - position) bodySize = length - position;
        char* name = nullptr;
        ScriptObject* function = defineFunction(c, queue, payload, payloadSize - 2, start + position, bodySize, &name);
        position += bodySize;
        if (function != nullptr) {
            retainObject(function);
            ActionValue value = makeObjectValue(kScriptFunction, function);
            if (name != nullptr && *name != '\0') setVariable(c, *frame, target, name, value);
            else push(c, value);
        }
        vokFree(name);
        break;
    }
    case kActionCall: {
        ActionValue frameValue = pop(c);
        ScriptObject* clip = target;
        int32_t frameNumber = -2;
        if (const char* text = textOf(frameValue)) {
            if (!resolveFrameReference(c, target, text, &clip, &frameNumber)) frameNumber = -2;
        } else if (frameValue.kind == kInteger || frameValue.kind == kBoolean) {
            frameNumber = wrappingAdd(frameValue.number, -1);
        } else if (frameValue.kind == kNumberWrapper) {
            const ActionValue& inner = frameValue.object->inner;
            frameNumber = wrappingAdd(inner.kind == kFixed ? roundFixed(inner.number) : inner.number, -1);
        } else if (frameValue.kind == kFixed) {
            frameNumber = wrappingAdd(roundFixed(frameValue.number), -1);
        }
        drop(c, frameValue);
        if (frameNumber < 0 || c.host.gatherFrameActions == nullptr || !clipExists(clip)) break;
        ScopeFrame* call = pushFrame(c, kFrameCall);
        if (call == nullptr) break;
        setCounted(c, call->target, clip);
        c.host.gatherFrameActions(&c, clip, frameNumber, call->queue);
        if (call->queue->head == call->queue->tail) {
            popFrame(c);
            break;
        }
        suspendEntry(queue, slot, position);
        return ExecuteResult::kSuspended;
    }
    case kActionGotoFrame2: {
        ActionValue frameValue = pop(c);
        ScriptObject* clip = target;
        if ((frame->kind == kFrameTellTarget || frame->kind == kFrameWith) && frame->scope.kind == kClipReference) {
            clip = clipExists(frame->scope.object) ? frame->scope.object : nullptr;
        }
        uint8_t flags = payloadSize >= 1 ? payload[0] : 0;
        int32_t bias = (flags & 2) && payloadSize >= 3 ? static_cast<int16_t>(readUint16(payload + 1)) : 0;
        bool valid = true;
        int32_t frameNumber = 1;
        if (frameValue.kind == kString) {
            valid = frameValue.string != nullptr && resolveFrameReference(c, clip, frameValue.string, &clip, &frameNumber);
            frameNumber = wrappingAdd(frameNumber, bias);
        } else {
            if (frameValue.kind == kInteger) frameNumber = frameValue.number;
            else if (frameValue.kind == kFixed) frameNumber = roundFixed(frameValue.number);
            frameNumber = wrappingAdd(wrappingAdd(frameNumber, bias), -1);
        }
        if (valid && clip != nullptr) {
            gotoFrame(c, clip, frameNumber);
            if ((flags & 1) && c.host.play != nullptr) c.host.play(&c, clip);
        }
        drop(c, frameValue);
        break;
    }
    default: break;   // skipped by its length (the ignored family and unknown codes)
    }
    return ExecuteResult::kNext;
}

// ---- The decoded loop ----------------------------------------------------------------------------------------------

ExecuteResult runFrames(ActionContext& c, RunState& state, int32_t floor);
ExecuteResult runCalledFunction(ActionContext& c, RunState& state, int32_t depth, bool fromStack);

inline bool isFiniteInteger(const ActionValue& value) {
    return value.kind == kInteger && !isInfinitePayload(value.number);
}

// The integer form of a two-operand action on a finite integer `x` and a
// literal `y` the decoder marked kIntegerLiteral: what numericBinary gives
// for the two, without the checks the mark makes needless.
template <ActionCode kCode>
[[gnu::always_inline]] inline ActionValue integerWithLiteral(int32_t x, int32_t y) {
    if constexpr (kCode == kActionAdd2) {
        return makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionSubtract) {
        return makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionMultiply) {
        return makeInteger(static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y)));
    } else if constexpr (kCode == kActionModulo) {
        return makeInteger(x % y);
    } else if constexpr (kCode == kActionLess2) {
        return makeBoolean(x < y);
    } else {
        static_assert(kCode == kActionEquals2, "an operator with an integer form");
        return makeBoolean(x == y);
    }
}

// Numbers are combined where they lie on the stack; anything else takes the
// general form. This and the forms below return true when the general form
// ran (which may charge the budget for long texts).
template <ActionCode kFastCode>
inline bool binaryOnStack(ActionContext& c, uint8_t code) {
    if (c.stackTop >= 2) {
        ActionValue& a = c.stack[c.stackTop - 2];
        ActionValue result;
        if (numericBinary<kFastCode>(c.stack[c.stackTop - 1], a, &result)) {
            a.kind = result.kind;
            a.word = result.word;
            c.stackTop--;
            return false;
        }
    }
    binaryFromStack(c, code);
    return true;
}

// The same with the literal operand of `ins`.
template <ActionCode kFastCode>
inline bool binaryOnStackWithLiteral(ActionContext& c, const ActionInstruction& ins) {
    if (c.stackTop >= 1) {
        ActionValue& a = c.stack[c.stackTop - 1];
        ActionValue result;
        if ((ins.flags & kIntegerLiteral) && isFiniteInteger(a)) {
            result = integerWithLiteral<kFastCode>(a.number, ins.value.number);
        } else if (!numericBinary<kFastCode>(ins.value, a, &result)) {
            binaryWithLiteral(c, ins.code, ins.value);
            return true;
        }
        a.kind = result.kind;
        a.word = result.word;
        return false;
    }
    binaryWithLiteral(c, ins.code, ins.value);
    return true;
}

// The value a Push instruction pushes (owned by the caller).
ActionValue pushedValue(ActionContext& c, const ActionQueue* queue, const ActionInstruction& ins) {
    switch (ins.op) {
    case kOpPushString: {
        char* text = copyText(c, ins.value.string);
        return text != nullptr ? makeOwnedString(text) : makeUndefined();
    }
    case kOpPushPool: {
        const ConstantPool* pool = queue->pool;
        int32_t entry = ins.value.number;
        if (pool == nullptr || entry >= pool->count) return makeNull();
        if (entry >= pool->present) return makeUndefined();
        char* text = copyText(c, pool->strings[entry]);
        return text != nullptr ? makeOwnedString(text) : makeUndefined();
    }
    case kOpPushRegister: {
        ActionValue copy;
        copyValue(c, c.registers[ins.reg], &copy);
        return copy;
    }
    default: return ins.value;
    }
}

// The text a kOpPushString or kOpPushPool copies; null when it copies none.
const char* pushedText(const ActionQueue* queue, const ActionInstruction& ins) {
    if (ins.op == kOpPushString) return ins.value.string;
    const ConstantPool* pool = queue->pool;
    int32_t entry = ins.value.number;
    return pool != nullptr && entry < pool->present ? pool->strings[entry] : nullptr;
}

// The same with register `ins.reg` as the left operand, the result pushed,
// for numbers: false, with nothing done, when the general form must run.
template <ActionCode kFastCode>
inline bool binaryRegisterWithLiteral(ActionContext& c, const ActionInstruction& ins) {
    const ActionValue& reg = c.registers[ins.reg];
    ActionValue result;
    if ((ins.flags & kIntegerLiteral) && isFiniteInteger(reg)) {
        push(c, integerWithLiteral<kFastCode>(reg.number, ins.value.number));
    } else if (numericBinary<kFastCode>(ins.value, reg, &result)) {
        push(c, result);
    } else {
        return false;
    }
    return true;
}

// StoreRegister then Pop: the stored copy and the popped original are one
// value, moved into the register.
inline void storePop(ActionContext& c, uint8_t reg) {
    ActionValue moved = pop(c);
    ActionValue& slotValue = c.registers[reg];
    if (slotValue.kind >= kInteger) {
        // The old value owns nothing.
        slotValue.kind = moved.kind;
        slotValue.word = moved.word;
        return;
    }
    replaceValue(c, slotValue, moved);
}

// The two-operand action on the two top values with StoreRegister
// `ins.reg` and Pop after it, for numbers: false, with nothing done, when
// the general form must run.
template <ActionCode kFastCode>
inline bool binaryStorePop(ActionContext& c, const ActionInstruction& ins) {
    ActionValue& slotValue = c.registers[ins.reg];
    if (c.stackTop >= 2 && slotValue.kind >= kInteger) {
        // The old value owns nothing: numbers replace it in place.
        const ActionValue* top = c.stack + c.stackTop;
        ActionValue result;
        if (numericBinary<kFastCode>(top[-1], top[-2], &result)) {
            c.stackTop -= 2;
            slotValue.kind = result.kind;
            slotValue.word = result.word;
            return true;
        }
    }
    return false;
}

// What copying the texts of a kOpInitObjectLiteral's operands charges.
uint32_t objectLiteralCharge(const ActionContext& c, const ActionQueue* queue, const ActionInstruction* ins) {
    uint32_t charge = 0;
    for (const ActionInstruction* operand = ins + 1; operand <= ins + 2 * ins->value.number; operand++) {
        if (operand->op == kOpPushRegister) {
            const ActionValue& value = c.registers[operand->reg];
            if (value.kind == kString) charge += textCopyCharge(value.string);
        } else if (operand->op == kOpPushPool || (operand->flags & kLongText)) {
            charge += textCopyCharge(pushedText(queue, *operand));
        }
    }
    return charge;
}

// Makes the object of a kOpInitObjectLiteral and pushes it; returns the
// instruction after its operands.
const ActionInstruction* pushObjectLiteral(ActionContext& c, const ActionQueue* queue, const ActionInstruction* ins) {
    // InitObject takes the pairs from the top down: the last one first.
    int32_t pairs = ins->value.number;
    const ActionInstruction* operands = ins + 1;
    ScriptObject* object = createPlainObject(c);
    if (object != nullptr) retainObject(object);
    for (int32_t k = pairs - 1; k >= 0; k--) {
        ActionValue value = pushedValue(c, queue, operands[2 * k + 1]);
        if (object != nullptr) (void)setPropertyMove(c, object, operands[2 * k].value.string, value);
        else drop(c, value);
    }
    push(c, object != nullptr ? makeObjectValue(kObject, object) : makeUndefined());
    return operands + 2 * pairs;
}

// Less or Less2, an optional Not and If, as one test: true when the If
// would branch.
bool compareAndTest(ActionContext& c, const ActionInstruction& ins) {
    bool literal = (ins.flags & kCompareLiteral) != 0;
    bool negated = (ins.flags & kCompareNegated) != 0;
    if (ins.flags & kCompareRegister) {
        ActionValue result;
        if (numericBinary<kActionLess2>(ins.value, c.registers[ins.reg], &result)) return (result.number != 0) != negated;
        pushCopy(c, c.registers[ins.reg]);
    }
    uint32_t operands = literal ? 1 : 2;
    if (c.stackTop >= operands) {
        const ActionValue& a = c.stack[c.stackTop - operands];
        const ActionValue& b = literal ? ins.value : c.stack[c.stackTop - 1];
        ActionValue result;
        if (numericBinary<kActionLess2>(b, a, &result)) {
            c.stackTop -= operands;
            return (result.number != 0) != negated;
        }
    }
    ActionValue b = literal ? ins.value : pop(c);
    ActionValue a = pop(c);
    ActionValue result = binaryOperation(c, ins.code, b, a);
    drop(c, a);
    if (!literal) drop(c, b);
    if (negated) result = unaryOperation(c, kActionNot, result);
    bool jump = result.kind == kBoolean ? result.number != 0 : conditionIsTrue(c, result);
    drop(c, result);
    return jump;
}

// The value of the parameter a kParameterName read names when the frame
// holds it (what the scope lookup would find first); null when the lookup
// must answer.
inline const ActionValue* heldParameter(const ScopeFrame& frame, const ActionInstruction& read) {
    if ((frame.kind == kFrameFunction || frame.kind == kFrameConstructor) && frame.locals == nullptr &&
        read.reg < frame.parameterCount && frame.parameters[read.reg].name == read.parameterName) {
        return &frame.parameters[read.reg].value;
    }
    return nullptr;
}

// Runs a decoded list from instruction `index` (an entry point). Returns
// kNext with `position` (and `skipCount`) set when the byte interpreter is
// to go on from a record start; any other result ends the list's turn as the
// byte interpreter's would.
ExecuteResult runDecoded(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                         const ActionProgram& program, int32_t index, int32_t& position, int32_t& skipCount) {
    const ActionInstruction* const instructions = program.instructions.data();
    const uint8_t* const start = program.start;
    const int32_t length = program.length;
    const ActionInstruction* ins = instructions + index;
    ScriptObject* target = nullptr;

// Entering at an instruction: the checks the byte interpreter makes before
// each record, done once for the block, which pays its actions up front.
#define VOK_ENTER(instruction)                                                                            \
    do {                                                                                                  \
        ins = (instruction);                                                                              \
        if (!clipExists(frame->target)) goto handOver;                                                    \
        target = currentTarget(*frame);                                                                   \
        if (target == nullptr) goto handOver;                                                             \
        if (c.abortFlag) return ExecuteResult::kAborted;                                                  \
        if (static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(ins->cost) > c.actionBudget) \
            goto handOver;                                                                                \
        c.actionsThisRun += static_cast<uint32_t>(ins->cost);                                            \
    } while (false)
// Each instruction jumps straight to the next one's handler (one indirect
// branch per handler predicts far better than the one of a shared switch).
#define VOK_CASE(op) \
    case op:         \
    op_##op:
#define VOK_NEXT() goto* kHandlers[ins->op]
    static void* const kHandlers[] = {
        &&op_kOpRecord,
        &&op_kOpExit,
        &&op_kOpPushValue,
        &&op_kOpPushString,
        &&op_kOpPushPool,
        &&op_kOpPushRegister,
        &&op_kOpPop,
        &&op_kOpStoreRegister,
        &&op_kOpStorePop,
        &&op_kOpIncrementRegister,
        &&op_kOpBinary,
        &&op_kOpBinaryLiteral,
        &&op_kOpAdd,
        &&op_kOpSubtract,
        &&op_kOpMultiply,
        &&op_kOpModulo,
        &&op_kOpLess,
        &&op_kOpEquals,
        &&op_kOpAddLiteral,
        &&op_kOpSubtractLiteral,
        &&op_kOpMultiplyLiteral,
        &&op_kOpModuloLiteral,
        &&op_kOpLessLiteral,
        &&op_kOpEqualsLiteral,
        &&op_kOpAddRegisterLiteral,
        &&op_kOpSubtractRegisterLiteral,
        &&op_kOpMultiplyRegisterLiteral,
        &&op_kOpModuloRegisterLiteral,
        &&op_kOpLessRegisterLiteral,
        &&op_kOpEqualsRegisterLiteral,
        &&op_kOpAddStorePop,
        &&op_kOpSubtractStorePop,
        &&op_kOpMultiplyStorePop,
        &&op_kOpModuloStorePop,
        &&op_kOpLessStorePop,
        &&op_kOpEqualsStorePop,
        &&op_kOpUnary,
        &&op_kOpJump,
        &&op_kOpIf,
        &&op_kOpCompareBranch,
        &&op_kOpCompareRegisterBranch,
        &&op_kOpGetVariableNamed,
        &&op_kOpGetMemberNamed,
        &&op_kOpCallFunctionNamed,
        &&op_kOpCallMethodNamed,
        &&op_kOpInitObjectLiteral,
        &&op_kOpReturn,
        &&op_kOpParameterAddLiteral,
        &&op_kOpParameterSubtractLiteral,
        &&op_kOpParameterMultiplyLiteral,
        &&op_kOpParameterModuloLiteral,
        &&op_kOpParameterLessLiteral,
        &&op_kOpParameterEqualsLiteral,
        &&op_kOpParameterCompareBranch,
        &&op_kOpParameterReturn,
    };
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kOpCount, "one handler per decoded operation");
// After a general path, which may have copied or joined long texts: see
// `recheck`.
#define VOK_NEXT_CHECKED()                                   \
    do {                                                     \
        if (c.actionsThisRun > c.actionBudget) goto recheck; \
        VOK_NEXT();                                          \
    } while (false)

// Entering after an instruction that ran no host code (a branch of the list,
// a frame parameter read): the target clip checked on entering the block
// stands, only the budget and the abort flag are checked again.
#define VOK_ENTER_SAME_TARGET(instruction)                                                                \
    do {                                                                                                  \
        ins = (instruction);                                                                              \
        if (c.abortFlag) return ExecuteResult::kAborted;                                                  \
        if (static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(ins->cost) > c.actionBudget) \
            goto handOver;                                                                                \
        c.actionsThisRun += static_cast<uint32_t>(ins->cost);                                            \
    } while (false)

    VOK_ENTER(ins);
    for (;;) {
        switch (ins->op) {
        VOK_CASE(kOpPushValue)
            push(c, ins->value);
            ins++;
            VOK_NEXT();
        VOK_CASE(kOpPushString)
        VOK_CASE(kOpPushPool)
            if ((ins->op == kOpPushPool || (ins->flags & kLongText)) &&
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(pushedText(queue, *ins)) > c.actionBudget) {
                goto rewindRecord;
            }
            push(c, pushedValue(c, queue, *ins));
            ins++;
            VOK_NEXT();
        VOK_CASE(kOpPushRegister) {
            const ActionValue& value = c.registers[ins->reg];
            if (value.kind >= kInteger || !ownsSomething(value)) {
                push(c, value);
                ins++;
                VOK_NEXT();
            }
            if (value.kind == kString &&
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(value.string) > c.actionBudget) {
                goto rewindRecord;
            }
            pushCopy(c, value);
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpPop) {
            ActionValue a = pop(c);
            drop(c, a);
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpStoreRegister) {
            ActionValue top = makeUndefined();
            if (c.stackTop > 0) {
                top.kind = c.stack[c.stackTop - 1].kind;
                top.word = c.stack[c.stackTop - 1].word;
            }
            setCountedValue(c, c.registers[ins->reg], top);
            ins++;
            VOK_NEXT_CHECKED();
        }
        VOK_CASE(kOpStorePop)
        storeAndPop:
            if (c.stackTop > 0 && c.stack[c.stackTop - 1].kind == kString) {
                // A text is charged as StoreRegister's copy would be.
                const ActionValue& top = c.stack[c.stackTop - 1];
                uint32_t charge = textCopyCharge(top.string);
                if (static_cast<uint64_t>(c.actionsThisRun) + charge > c.actionBudget) {
                    // The byte handlers would stop at the Pop or after it:
                    // store a copy as StoreRegister does and leave the rest
                    // to them.
                    setCountedValue(c, c.registers[ins->reg], top);
                    c.actionsThisRun -= 1 + static_cast<uint32_t>(ins[1].cost);
                    position = ins->next - 1;
                    return ExecuteResult::kNext;
                }
                c.actionsThisRun += charge;
            }
            storePop(c, ins->reg);
            ins++;
            VOK_NEXT();
        binaryThenStorePop:
            // The general form of the operator, then as StorePop (the
            // operator's record is one byte, StoreRegister's follows).
            binaryFromStack(c, ins->code);
            if (c.actionsThisRun > c.actionBudget) {
                c.actionsThisRun -= 2 + static_cast<uint32_t>(ins[1].cost);
                position = ins->position + 1;
                return ExecuteResult::kNext;
            }
            goto storeAndPop;
        registerWithLiteral: {
            // The general form: the register's copy pushed (in the Push
            // record), then the operator.
            const ActionValue& reg = c.registers[ins->reg];
            if (reg.kind == kString &&
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(reg.string) > c.actionBudget) {
                goto rewindRecord;
            }
            pushCopy(c, reg);
            binaryWithLiteral(c, ins->code, ins->value);
            ins++;
            VOK_NEXT_CHECKED();
        }
        VOK_CASE(kOpIncrementRegister) {
            ActionValue& slotValue = c.registers[ins->reg];
            if (slotValue.kind == kInteger) {
                int32_t step = ins->code == kActionIncrement ? 1 : -1;
                slotValue.word = static_cast<uint32_t>(slotValue.number) + static_cast<uint32_t>(step);
                ins++;
                VOK_NEXT();
            }
            // The byte handlers push a copy of the register first.
            if (slotValue.kind == kString) {
                if (static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(slotValue.string) > c.actionBudget) {
                    goto rewindRecord;
                }
                chargeTextCopy(c, slotValue.string);
            }
            ActionValue result = unaryOperation(c, ins->code, slotValue);
            drop(c, slotValue);
            slotValue.kind = result.kind;
            slotValue.word = result.word;
            ins++;
            VOK_NEXT_CHECKED();
        }
        VOK_CASE(kOpBinary)
            binaryFromStack(c, ins->code);
            ins++;
            VOK_NEXT_CHECKED();
        VOK_CASE(kOpBinaryLiteral)
            binaryWithLiteral(c, ins->code, ins->value);
            ins++;
            VOK_NEXT_CHECKED();
#define VOK_BINARY(op, fastCode)                                        \
    VOK_CASE(op)                                                        \
        if (binaryOnStack<fastCode>(c, ins->code)) {                    \
            ins++;                                                      \
            VOK_NEXT_CHECKED();                                         \
        }                                                               \
        ins++;                                                          \
        VOK_NEXT();                                                     \
    VOK_CASE(op##Literal)                                               \
        if (binaryOnStackWithLiteral<fastCode>(c, *ins)) {              \
            ins++;                                                      \
            VOK_NEXT_CHECKED();                                         \
        }                                                               \
        ins++;                                                          \
        VOK_NEXT();                                                     \
    VOK_CASE(op##RegisterLiteral)                                       \
        if (binaryRegisterWithLiteral<fastCode>(c, *ins)) {             \
            ins++;                                                      \
            VOK_NEXT();                                                 \
        }                                                               \
        goto registerWithLiteral;                                       \
    VOK_CASE(op##StorePop)                                              \
        if (binaryStorePop<fastCode>(c, *ins)) {                        \
            ins++;                                                      \
            VOK_NEXT();                                                 \
        }                                                               \
        goto binaryThenStorePop;
        VOK_BINARY(kOpAdd, kActionAdd2)
        VOK_BINARY(kOpSubtract, kActionSubtract)
        VOK_BINARY(kOpMultiply, kActionMultiply)
        VOK_BINARY(kOpModulo, kActionModulo)
        VOK_BINARY(kOpLess, kActionLess2)
        VOK_BINARY(kOpEquals, kActionEquals2)
#undef VOK_BINARY
        VOK_CASE(kOpUnary) {
            ActionValue a = pop(c);
            ActionValue result = unaryOperation(c, ins->code, a);
            drop(c, a);
            push(c, result);
            ins++;
            VOK_NEXT_CHECKED();
        }
        VOK_CASE(kOpJump) goto takeBranch;
        VOK_CASE(kOpIf) {
            ActionValue condition = pop(c);
            bool jump = condition.kind == kBoolean ? condition.number != 0 : conditionIsTrue(c, condition);
            drop(c, condition);
            if (jump) goto takeBranch;
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpCompareBranch)
            if (compareAndTest(c, *ins)) goto takeBranch;
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        VOK_CASE(kOpCompareRegisterBranch) {
            const ActionValue& reg = c.registers[ins->reg];
            if ((ins->flags & kIntegerLiteral) && isFiniteInteger(reg)) {
                if ((reg.number < ins->value.number) != ((ins->flags & kCompareNegated) != 0)) goto takeBranch;
                // Comparing two integers ran no host code: the target stands.
                VOK_ENTER_SAME_TARGET(ins + 1);
                VOK_NEXT();
            }
            if (reg.kind == kString &&
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(reg.string) > c.actionBudget) {
                goto rewindRecord;
            }
            if (compareAndTest(c, *ins)) goto takeBranch;
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpGetVariableNamed)
            if ((ins->flags & kParameterName) && heldParameter(*frame, *ins) != nullptr) {
                // The frame's own parameter: what the scope lookup would find
                // first. A value that owns nothing (and is no property slot)
                // is pushed as it is.
                const ActionValue& value = frame->parameters[ins->reg].value;
                if (!ownsSomething(value) && value.kind != kPropertySlot) {
                    push(c, value);
                } else {
                    ActionValue result;
                    readNode(c, nullptr, &frame->parameters[ins->reg], &result);
                    push(c, result);
                }
                VOK_ENTER_SAME_TARGET(ins + 1);
                VOK_NEXT();
            } else if (ins->flags & kPlainName) {
                ActionValue result = makeUndefined();
                readPlainVariable(c, *frame, target, ins->value.string, ins->hash, &result, &program.caches[ins->cache]);
                push(c, result);
            } else {
                getVariable(c, *frame, target, makeOwnedString(ins->value.string), false);
            }
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        VOK_CASE(kOpGetMemberNamed) {
            ActionValue object = pop(c);
            ActionValue name = ins->value;
            ActionValue result;
            getMember(c, object, name, &result);
            drop(c, object);
            push(c, result);
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpCallFunctionNamed)
        VOK_CASE(kOpCallMethodNamed) {
            ListOutcome outcome = ListOutcome::kSuspended;
            LookupCache& cache = program.caches[ins->cache];
            bool fromStack = ins->op == kOpCallFunctionNamed
                                 ? callFunctionFromStack(c, *frame, ins->value.string, ins->hash, cache)
                                 : callMethodFromStack(c, *frame, ins->value.string, ins->hash, cache);
            if (!fromStack) {
                outcome = ins->op == kOpCallFunctionNamed
                              ? callFunctionAction(c, *frame, target, state.arguments, ins->value.string, ins->hash)
                              : callMethodAction(c, *frame, target, state.arguments, ins->value.string, ins->hash);
            }
            if (outcome == ListOutcome::kSuspended) {
                suspendEntry(queue, slot, ins->next);
                frame->resumePosition = ins->next;
                frame->resumeInstruction = static_cast<int32_t>(ins + 1 - instructions);
                // Run the called function from here rather than through the
                // run loop, and go on in place when the loop would resume
                // this very list next (the common case); otherwise leave the
                // resumption to the loop as before.
                int32_t depth = static_cast<int32_t>(frame - c.frames);
                ExecuteResult nested = runCalledFunction(c, state, depth, fromStack);
                if (nested != ExecuteResult::kEnded) return nested;
                if (c.depth == depth && !c.returnPending && queue->head != queue->tail &&
                    (queue->head & (queue->capacity - 1)) == slot && queue->positions[slot] == ins->next &&
                    queue->clips[slot] == frame->target && clipExists(frame->target)) {
                    frame->resumePosition = -1;
                    VOK_ENTER(ins + 1);
                    VOK_NEXT();
                }
                return ExecuteResult::kSuspended;
            }
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpInitObjectLiteral)
            // Its values are copied in the Push record, before InitObject
            // (each copy charges at most kMaxTextLength >> 10).
            if (static_cast<uint64_t>(c.actionsThisRun) + (kMaxTextLength >> 10) * 2 * ins->value.number > c.actionBudget &&
                static_cast<uint64_t>(c.actionsThisRun) + objectLiteralCharge(c, queue, ins) > c.actionBudget) {
                goto rewindRecord;
            }
            ins = pushObjectLiteral(c, queue, ins);
            VOK_NEXT_CHECKED();
        VOK_CASE(kOpRecord) {
            const uint8_t* record = start + ins->position;
            uint8_t code = record[0];
            int32_t payloadSize = 0;
            const uint8_t* payload = record + 1;
            position = ins->position + 1;
            if (hasPayload(code)) {
                payloadSize = readUint16(record + 1);
                payload = record + 3;
                position = ins->position + 3 + payloadSize;
            }
            ExecuteResult result = executeRecord(c, state, frame, queue, slot, start, length, position, skipCount, target,
                                                 code, payload, payloadSize);
            if (result == ExecuteResult::kSuspended && position == ins->next) {
                frame->resumePosition = position;
                frame->resumeInstruction = static_cast<int32_t>(ins + 1 - instructions);
            }
            if (result != ExecuteResult::kNext || skipCount > 0) return result;
            if (position == ins->next) {
                VOK_ENTER(ins + 1);
                VOK_NEXT();
            }
            int32_t entry = findEntry(program, position);
            if (entry < 0) return ExecuteResult::kNext;
            VOK_ENTER(instructions + entry);
            VOK_NEXT();
        }
// A parameter read and the literal operator after it in one step (see
// kOpParameterAddLiteral): the budget of the operator's block is paid as
// entering it after the read would pay it. The stack must have room, so
// that the push cannot fail where the separate read's push would.
#define VOK_PARAMETER_BINARY(op, fastCode)                                                                  \
    VOK_CASE(op) {                                                                                          \
        const ActionValue* parameter = heldParameter(*frame, ins[1]);                                       \
        const ActionInstruction* user = ins + 2;                                                            \
        ActionValue result;                                                                                 \
        if (parameter != nullptr && c.stackTop < c.stackCapacity &&                                         \
            numericBinary<fastCode>(user->value, *parameter, &result) && !c.abortFlag &&                  \
            static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionBudget) { \
            c.actionsThisRun += static_cast<uint32_t>(user->cost);                                         \
            push(c, result);                                                                                \
            ins = user + 1;                                                                                 \
            VOK_NEXT();                                                                                     \
        }                                                                                                   \
        ins++;                                                                                              \
        VOK_NEXT();                                                                                         \
    }
        VOK_PARAMETER_BINARY(kOpParameterAddLiteral, kActionAdd2)
        VOK_PARAMETER_BINARY(kOpParameterSubtractLiteral, kActionSubtract)
        VOK_PARAMETER_BINARY(kOpParameterMultiplyLiteral, kActionMultiply)
        VOK_PARAMETER_BINARY(kOpParameterModuloLiteral, kActionModulo)
        VOK_PARAMETER_BINARY(kOpParameterLessLiteral, kActionLess2)
        VOK_PARAMETER_BINARY(kOpParameterEqualsLiteral, kActionEquals2)
#undef VOK_PARAMETER_BINARY
        VOK_CASE(kOpParameterCompareBranch) {
            const ActionValue* parameter = heldParameter(*frame, ins[1]);
            const ActionInstruction* user = ins + 2;
            ActionValue result;
            if (parameter != nullptr && c.stackTop < c.stackCapacity &&
                numericBinary<kActionLess2>(user->value, *parameter, &result) && !c.abortFlag &&
                static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionBudget) {
                c.actionsThisRun += static_cast<uint32_t>(user->cost);
                ins = user;
                if ((result.number != 0) != ((user->flags & kCompareNegated) != 0)) goto takeBranch;
                // Comparing two numbers ran no host code: the target stands.
                VOK_ENTER_SAME_TARGET(ins + 1);
                VOK_NEXT();
            }
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpParameterReturn) {
            // A value that owns nothing (and is no property slot) is returned
            // as the read would push it.
            const ActionValue* parameter = heldParameter(*frame, ins[1]);
            const ActionInstruction* user = ins + 2;
            if (parameter != nullptr && !ownsSomething(*parameter) && parameter->kind != kPropertySlot &&
                c.stackTop < c.stackCapacity && !c.abortFlag &&
                static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionBudget) {
                c.actionsThisRun += static_cast<uint32_t>(user->cost);
                push(c, *parameter);
                frame->returned = true;
                return ExecuteResult::kEnded;
            }
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpReturn)
            frame->returned = true;
            return ExecuteResult::kEnded;
        VOK_CASE(kOpExit) goto handOver;
        case kOpCount: goto handOver;   // not an operation
        }
    recheck:
        // A block's actions are paid on entering it, but copying or joining
        // long texts charges more on the way (see copyTextLength). After an
        // instruction that ends its record took the count past the budget,
        // the byte interpreter would stop at a record of the block from this
        // one on: the actions paid ahead are given back and it takes over,
        // charging them one by one. (A block entered afresh fails its own
        // check first; copies inside a record are checked before they are
        // made, see rewindRecord.)
        c.actionsThisRun -= static_cast<uint32_t>(ins->cost);
        goto handOver;
    rewindRecord: {
        // A copy in the Push record of `ins` would take the count past the
        // budget, and the byte handlers stop before the record after it: the
        // values the record has pushed so far (all by push instructions) go
        // back, with what their copies charged, and the record goes to the
        // byte interpreter with the actions paid for from there on.
        const ActionInstruction* first = ins;
        while (!first->recordStart) first--;
        for (const ActionInstruction* pushed = first; pushed < ins; pushed++) {
            ActionValue value = pop(c);
            if (value.kind == kString) c.actionsThisRun -= textCopyCharge(value.string);
            drop(c, value);
        }
        c.actionsThisRun -= static_cast<uint32_t>(first->cost);
        ins = first;
        goto handOver;
    }
    takeBranch:
        // To an instruction of the list, or to the byte interpreter for any
        // other position. The branches of the list run no host code, so the
        // target clip checked on entering the block stands.
        if (ins->target >= 0) {
            VOK_ENTER_SAME_TARGET(instructions + ins->target);
            VOK_NEXT();
        }
        if (ins->jumpTo < 0) return ExecuteResult::kEnded;
        position = ins->jumpTo;
        return ExecuteResult::kNext;
    }
handOver:
    position = ins->position;
    return ExecuteResult::kNext;
#undef VOK_ENTER
#undef VOK_ENTER_SAME_TARGET
#undef VOK_NEXT
#undef VOK_NEXT_CHECKED
#undef VOK_CASE
}

// Where the decoded form of the running list is kept: with the function
// record for a function body, with the frame otherwise.
ActionProgram** programSlot(ScopeFrame& frame, const uint8_t* start, int32_t length, bool* functionBody) {
    *functionBody = false;
    if ((frame.kind == kFrameFunction || frame.kind == kFrameConstructor) && frame.function != nullptr) {
        FunctionRecord* record = frame.function->function;
        if (record != nullptr && record->code == start && record->size == length) {
            *functionBody = true;
            return &record->program;
        }
    }
    if (frame.listProgram != nullptr && (frame.listProgram->start != start || frame.listProgram->length != length)) {
        freeActionProgram(frame.listProgram);
        frame.listProgram = nullptr;
    }
    return &frame.listProgram;
}

ExecuteResult continueList(ActionContext& c, RunState& state, uint32_t slot, ActionProgram** programHome,
                           bool functionBody, int32_t position, int32_t skipCount, bool tryDecoded);

ExecuteResult executeList(ActionContext& c, RunState& state, uint32_t slot) {
    ScopeFrame* frame = &c.frames[c.depth];
    ActionQueue* queue = frame->queue;
    const uint8_t* start = queue->starts[slot];
    const int32_t length = queue->lengths[slot];
    int32_t position = queue->positions[slot];
    int32_t skipCount = 0;
    bool functionBody = false;
    ActionProgram** programHome = programSlot(*frame, start, length, &functionBody);
    // A function body is decoded when it runs a second time; any list is
    // decoded when it branches backwards (a loop).
    bool mayDecode = !c.byteInterpreterOnly;
    if (*programHome == nullptr && mayDecode && functionBody && position == 0 && ++frame->function->function->runs >= 2) {
        *programHome = decodeActionList(c, start, length, frame->function->function);
    }
    return continueList(c, state, slot, programHome, functionBody, position, skipCount, *programHome != nullptr);
}

// The rest of executeList from `position` (a record start), with `skipCount`
// records still to skip; `programHome` is the list's programSlot and
// `tryDecoded` says to enter the decoded form there first.
ExecuteResult continueList(ActionContext& c, RunState& state, uint32_t slot, ActionProgram** programHome,
                           bool functionBody, int32_t position, int32_t skipCount, bool tryDecoded) {
    ScopeFrame* frame = &c.frames[c.depth];
    ActionQueue* queue = frame->queue;
    const uint8_t* start = queue->starts[slot];
    const int32_t length = queue->lengths[slot];
    bool mayDecode = !c.byteInterpreterOnly;
    while (position < length) {
        if (tryDecoded && skipCount == 0) {
            tryDecoded = false;
            int32_t entry = position == frame->resumePosition ? frame->resumeInstruction : findEntry(**programHome, position);
            frame->resumePosition = -1;
            if (entry >= 0) {
                ExecuteResult result = runDecoded(c, state, frame, queue, slot, **programHome, entry, position, skipCount);
                if (result != ExecuteResult::kNext) return result;
                continue;
            }
        }
        uint8_t code = start[position];
        if (code == 0) return ExecuteResult::kEnded;
        if (!clipExists(frame->target)) return ExecuteResult::kEnded;
        int32_t recordStart = position;
        int32_t payloadSize = 0;
        const uint8_t* payload = start + position + 1;
        int32_t next = position + 1;
        if (hasPayload(code)) {
            if (position + 3 > length) return ExecuteResult::kEnded;
            payloadSize = readUint16(start + position + 1);
            payload = start + position + 3;
            next = position + 3 + payloadSize;
            if (next > length) return ExecuteResult::kEnded;
        }
        position = next;
        if (skipCount > 0) {
            skipCount--;
            continue;
        }
        ScriptObject* target = currentTarget(*frame);
        if (target == nullptr) continue;
        if (c.abortFlag) return ExecuteResult::kAborted;
        if (++c.actionsThisRun > c.actionBudget) return ExecuteResult::kBudget;

        ExecuteResult result = executeRecord(c, state, frame, queue, slot, start, length, position, skipCount, target,
                                             code, payload, payloadSize);
        if (result != ExecuteResult::kNext) return result;
        if ((code == kActionJump || code == kActionIf) && position <= recordStart && position >= 0) {
            // A loop: from here on it runs decoded.
            if (*programHome == nullptr && mayDecode) {
                *programHome = decodeActionList(c, start, length, functionBody ? frame->function->function : nullptr);
            }
            tryDecoded = *programHome != nullptr;
        }
    }
    return ExecuteResult::kEnded;
}

// The caller of a function or constructor frame sees exactly one result:
// the returned value (or undefined) for a function, the new object alone
// for a constructor.
inline void passResult(ActionContext& c, ScopeFrame& frame) {
    // A function that returned its one value left it where the result goes.
    if (frame.kind == kFrameFunction && frame.returned && c.stackTop == frame.stackBase + 1) return;
    ActionValue result = makeUndefined();
    if (frame.returned && c.stackTop > frame.stackBase) result = pop(c);
    while (c.stackTop > frame.stackBase) {
        ActionValue extra = pop(c);
        drop(c, extra);
    }
    if (frame.kind == kFrameFunction) push(c, result);
    else drop(c, result);
}

// Ends the running list of the frame at the current depth.
void finishList(ActionContext& c, ScopeFrame& frame) {
    if (frame.kind == kFrameTellTarget) {
        frame.kind = frame.savedKind;
        ActionValue saved = frame.savedScope;
        frame.savedScope = makeUndefined();
        releaseValue(c, frame.scope);
        frame.scope = saved;
    }
    if (frame.kind == kFrameFunction || frame.kind == kFrameConstructor) passResult(c, frame);
    if (frame.returned && frame.kind == kFrameWith) c.returnPending = true;
    frame.returned = false;
    if (c.removeAfterList != nullptr) {
        ScriptObject* clip = c.removeAfterList;
        c.removeAfterList = nullptr;
        if (clipExists(clip) && c.host.removeSprite != nullptr) c.host.removeSprite(&c, clip);
        releaseObject(c, clip);
    }
    ActionQueue* queue = frame.queue;
    uint32_t slot = queue->head & (queue->capacity - 1);
    ScriptObject* clip = queue->clips[slot];
    queue->clips[slot] = nullptr;
    queue->head++;
    dropListProgram(frame);
    releaseObject(c, clip);
}

// Drops everything of an unfinished run (the budget was spent).
void abandonRun(ActionContext& c) {
    while (c.depth > 1) popFrame(c);
    if (c.depth == 1) {
        resetActionQueue(c, c.frames[1].queue);
        clearFrame(c, c.frames[1]);
    }
    c.depth = 0;
    c.returnPending = false;
    setCounted(c, c.removeAfterList, nullptr);
}

// Runs the frames above `floor` until the depth is back at `floor` (0: the
// whole run). kAborted and kBudget end it early and are handed back.
ExecuteResult runFrames(ActionContext& c, RunState& state, int32_t floor) {
    while (c.depth > floor) {
        ScopeFrame& frame = c.frames[c.depth];
        ActionQueue* queue = frame.queue;
        if (queue->head == queue->tail && c.depth == 1 && c.host.refillQueue != nullptr) {
            c.host.refillQueue(&c, queue);
        }
        if (queue->head == queue->tail) {
            if (c.depth == 1) {
                clearFrame(c, frame);
                c.depth = 0;
                return ExecuteResult::kEnded;
            }
            popFrame(c);
            continue;
        }
        uint32_t slot = queue->head & (queue->capacity - 1);
        ScriptObject* clip = queue->clips[slot];
        if (!clipExists(clip)) {
            queue->clips[slot] = nullptr;
            queue->head++;
            dropListProgram(frame);
            releaseObject(c, clip);
            continue;
        }
        if (frame.target != clip) setCounted(c, frame.target, clip);
        if (c.returnPending) {
            c.returnPending = false;
            frame.returned = true;
            finishList(c, frame);
            continue;
        }
        ExecuteResult result = executeList(c, state, slot);
        if (result == ExecuteResult::kAborted || result == ExecuteResult::kBudget) return result;
        if (result == ExecuteResult::kSuspended) continue;
        finishList(c, c.frames[c.depth]);
    }
    return ExecuteResult::kEnded;
}

// Runs the function frame a call of the decoded loop has just started above
// `depth` until the depth is back at `depth`. A body that has its decoded
// form and is the frame's only list is entered at once, as executeList would
// enter it, and its frame popped as runFrames would pop it; anything else is
// left to runFrames.
// `fromStack`: startCallFromStack made the frame, so its kind, its one
// queue entry (the body, at slot 0) and the running clip are as checked.
[[gnu::noinline]] ExecuteResult runCalledFunction(ActionContext& c, RunState& state, int32_t depth, bool fromStack) {
    ScopeFrame& frame = c.frames[depth + 1];
    ActionQueue* queue = frame.queue;
    FunctionRecord* record = frame.function != nullptr ? frame.function->function : nullptr;
    if (record == nullptr || record->program == nullptr || c.returnPending) return runFrames(c, state, depth);
    uint32_t slot = 0;
    ScriptObject* clip = queue->clips[0];
    if (!fromStack) {
        if (c.depth != depth + 1 || (frame.kind != kFrameFunction && frame.kind != kFrameConstructor) ||
            queue->tail - queue->head != 1) {
            return runFrames(c, state, depth);
        }
        slot = queue->head & (queue->capacity - 1);
        clip = queue->clips[slot];
        if (!clipExists(clip) || queue->starts[slot] != record->code || queue->lengths[slot] != record->size ||
            queue->positions[slot] != 0) {
            return runFrames(c, state, depth);
        }
    }
    if (frame.target != clip) setCounted(c, frame.target, clip);
    frame.resumePosition = -1;
    int32_t position = 0;
    int32_t skipCount = 0;
    ExecuteResult result = ExecuteResult::kNext;
    int32_t entry = findEntry(*record->program, 0);
    if (entry >= 0) result = runDecoded(c, state, &frame, queue, slot, *record->program, entry, position, skipCount);
    if (result == ExecuteResult::kNext) {
        result = continueList(c, state, slot, &record->program, true, position, skipCount, false);
    }
    if (result == ExecuteResult::kAborted || result == ExecuteResult::kBudget) return result;
    if (result != ExecuteResult::kSuspended) finishList(c, c.frames[c.depth]);
    // A frame above the base whose queue is empty is popped.
    if (c.depth == depth + 1 && c.frames[c.depth].queue->head == c.frames[c.depth].queue->tail) popFrame(c);
    return c.depth == depth ? ExecuteResult::kEnded : runFrames(c, state, depth);
}

} // namespace

int runActions(ActionContext& c) {
    if (c.queue == nullptr || c.rootClip == nullptr || *c.runGuard > 0) return 0;
    ++*c.runGuard;
    c.depth = 1;
    ScopeFrame& base = c.frames[1];
    clearFrame(c, base);
    base.queue = c.queue;
    base.scope = makeUndefined();
    base.savedScope = makeUndefined();
    c.actionsThisRun = 0;
    c.joinWork = kMaxJoinVisits;
    c.returnPending = false;
    RunState state;
    ExecuteResult result = runFrames(c, state, 0);
    if (result == ExecuteResult::kAborted) {
        state.arguments.release();
        return 0;   // the run guard stays held; the player records the failure
    }
    if (result == ExecuteResult::kBudget) {
        c.budgetExceeded++;
        abandonRun(c);
    }
    releaseArguments(c, state.arguments);
    state.arguments.release();
    if (c.actionsThisRun > c.mostActionsInRun) c.mostActionsInRun = c.actionsThisRun;
    if (c.abortFlag) return 0;
    dispatchPendingUrls(c);
    --*c.runGuard;
    return 1;
}

} // namespace vok::script
