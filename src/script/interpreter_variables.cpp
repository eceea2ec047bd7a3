// Variables, members and targets: path walks, the scope chain of a frame,
// the built-in names, GetVariable, SetVariable, members, locals, object and
// array literals and the tell-target actions.
//
// Paths are walked segment by segment from a copy that holds the whole path
// (see PathScratch), so no name is cut, however long.
#include <cstring>

#include "script/interpreter_internal.h"
#include "util/ascii.h"

namespace vok::script::engine {

ScriptObject* parentOf(ActionContext& c, ScriptObject* clip) {
    if (!clipExists(clip) || c.host.parentClip == nullptr) return nullptr;
    ScriptObject* parent = c.host.parentClip(&c, clip);
    return clipExists(parent) ? parent : nullptr;
}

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

// scopeLookup through the cache of one decoded instruction. The parameters
// of a frame come from the record of its function, so the cache's function
// and parameter count stand for their names.
PropertyNode* cachedScopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash,
                                LookupCache& cache, ScriptObject** owner) {
    if (cache.epoch == c.propertyEpoch && cache.name == name && sameScope(cache, frame)) {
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
        cache.name = name;
        cache.ownState = 0;
        // Every object the lookup may search: a new node in any of them
        // could hide the one kept.
        if (frame.locals != nullptr) frame.locals->onLookupPath = 1;
        if (frame.activation != nullptr) frame.activation->onLookupPath = 1;
        if (cache.scopeObject != nullptr) markLookupPath(cache.scopeObject);
        markLookupPath(frame.target);
    }
    return node;
}

PropertyNode* scopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, ScriptObject** owner) {
    return scopeLookup(c, frame, name, nameHash(name), owner);
}

// The built-in global names; false when the name is none of them.
bool builtinName(ActionContext& c, ScopeFrame& frame, const char* name, ActionValue* out) {
    // The first byte rules most names out before any comparison (class
    // names, looked up on every use of Math or Key, come last).
    bool underscore = name[0] == '_';
    if (underscore && (std::strcmp(name, "_root") == 0 || std::strcmp(name, "_level0") == 0)) {
        copyValue(c, makeObjectValue(kClipReference, c.rootClip), out);
        if (c.rootClip == nullptr) *out = makeUndefined();
        return true;
    }
    if (name[0] == 't' && std::strcmp(name, "this") == 0) {
        if (frame.kind == kFrameConstructor && isReferenceKind(frame.scope.kind)) copyValue(c, frame.scope, out);
        else if (clipExists(frame.target)) copyValue(c, makeObjectValue(kClipReference, frame.target), out);
        else *out = makeUndefined();
        return true;
    }
    if (underscore && std::strcmp(name, "_parent") == 0) {
        ScriptObject* base = frame.target;
        if (frame.kind == kFrameTellTarget && frame.scope.kind == kClipReference) base = frame.scope.object;
        else if (frame.kind == kFrameFunction && frame.scope.kind == kClipReference) base = frame.scope.object;
        ScriptObject* parent = parentOf(c, base);
        if (parent != nullptr) copyValue(c, makeObjectValue(kClipReference, parent), out);
        else *out = makeUndefined();
        return true;
    }
    if (name[0] == 'a' && std::strcmp(name, "arguments") == 0) {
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
                       ActionValue* result, LookupCache* cache) {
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
void actionGetVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, ActionValue nameValue, bool owned) {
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
    setPlainVariable(c, frame, target, name, nameHash(name), value, nullptr);
}

void setPlainVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, uint32_t hash,
                      ActionValue& value, LookupCache* cache) {
    ScriptObject* owner = nullptr;
    PropertyNode* node = cache != nullptr ? cachedScopeLookup(c, frame, name, hash, *cache, &owner)
                                          : scopeLookup(c, frame, name, hash, &owner);
    if (node != nullptr && node->value.kind == kPropertySlot) {
        writeClipProperty(c, target, node->value.number, value);
        return;
    }
    // Only a node of the owner itself is updated in place; a name found
    // further up a prototype chain is set on the target. While the cache
    // holds the node, no node was added to the objects it searched, so the
    // answer stands.
    bool cached = cache != nullptr && node != nullptr && cache->epoch == c.propertyEpoch && cache->node == node;
    bool own;
    if (cached && cache->ownState != 0) {
        own = cache->ownState == 1;
    } else {
        own = node != nullptr && (owner == nullptr || lookupOwn(owner, name, hash) == node);
        if (cached) cache->ownState = own ? 1 : 2;
    }
    own = own && node->value.kind != kPrototypeLink;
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

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionGetVariable(ActionContext& c, ActionStep& step) {
    actionGetVariable(c, *step.frame, step.target, pop(c));
    return ExecuteResult::kNext;
}

ExecuteResult actionSetVariable(ActionContext& c, ActionStep& step) {
    ActionValue value = pop(c);
    ActionValue name = pop(c);
    if (name.kind == kString && name.string != nullptr) setVariable(c, *step.frame, step.target, name.string, value);
    else drop(c, value);
    drop(c, name);
    return ExecuteResult::kNext;
}

ExecuteResult actionSetTarget2(ActionContext& c, ActionStep& step) {
    ActionValue value = pop(c);
    ScriptObject* clip = nullptr;
    bool stopMovie = false;
    if (value.kind == kClipReference) {
        clip = clipExists(value.object) ? value.object : nullptr;
    } else {
        char* text = toStringValue(c, value);
        if (text == nullptr) stopMovie = true;
        else if (*text == '\0') clip = parentOf(c, step.target);
        else clip = resolveClipPath(c, step.target, text);
        vokFree(text);
    }
    if (stopMovie) {
        if (c.host.stop != nullptr && clipExists(c.rootClip)) c.host.stop(&c, c.rootClip);
    } else if (clip != nullptr) {
        if (step.frame->kind != kFrameTellTarget) {
            step.frame->savedKind = step.frame->kind;
            setCountedValue(c, step.frame->savedScope, step.frame->scope);
            step.frame->kind = kFrameTellTarget;
        }
        setCountedValue(c, step.frame->scope, makeObjectValue(kClipReference, clip));
    }
    drop(c, value);
    return ExecuteResult::kNext;
}

ExecuteResult actionDelete(ActionContext& c, ActionStep&) {
    ActionValue name = pop(c);
    ActionValue object = pop(c);
    if (isReferenceKind(object.kind) && object.object != nullptr) {
        char* text = toStringValue(c, name);
        if (text != nullptr) (void)deleteProperty(c, object.object, text);
        vokFree(text);
    }
    drop(c, name);
    drop(c, object);
    return ExecuteResult::kNext;
}

ExecuteResult actionDelete2(ActionContext& c, ActionStep& step) {
    ActionValue name = pop(c);
    if (name.kind == kString && name.string != nullptr) (void)deleteProperty(c, step.target, name.string);
    drop(c, name);
    return ExecuteResult::kNext;
}

// DefineLocal (name and value) and DefineLocal2 (name only): in a function
// the name goes to the frame's locals, elsewhere it is set as a variable.
ExecuteResult actionDefineLocal(ActionContext& c, ActionStep& step) {
    ActionValue value = step.code == kActionDefineLocal ? pop(c) : makeUndefined();
    ActionValue name = pop(c);
    if (name.kind == kString && name.string != nullptr) {
        if (step.frame->kind == kFrameFunction || step.frame->kind == kFrameConstructor) {
            if (step.frame->locals == nullptr) {
                ScriptObject* locals = createObject(c, kObject);
                if (locals != nullptr) setCounted(c, step.frame->locals, locals);
            }
            if (step.code == kActionDefineLocal2 && lookupOwnVariable(step.frame->locals, name.string) != nullptr) {
                // a second declaration keeps the value
            } else if (step.frame->locals != nullptr) {
                (void)setPropertyMove(c, step.frame->locals, name.string, value);
            }
        } else {
            setVariable(c, *step.frame, step.target, name.string, value);
        }
    }
    drop(c, value);
    drop(c, name);
    return ExecuteResult::kNext;
}

// A second declaration of a local keeps its value (see actionDefineLocal).
ExecuteResult actionDefineLocal2(ActionContext& c, ActionStep& step) { return actionDefineLocal(c, step); }

ExecuteResult actionInitArray(ActionContext& c, ActionStep& step) {
    ActionValue countValue = pop(c);
    if (countValue.kind != kInteger && countValue.kind != kFixed) {
        drop(c, countValue);
        push(c, makeUndefined());
        return ExecuteResult::kNext;
    }
    int32_t count = countValue.kind == kFixed ? truncateFixed(countValue.number) : countValue.number;
    if (count >= 512 || count < 0) count = 0;
    if (static_cast<uint32_t>(count) > c.stackTop) count = static_cast<int32_t>(c.stackTop);
    if (count >= 2) {
        Vector<ActionValue>& elements = step.state.arguments;
        if (!elements.resize(static_cast<size_t>(count))) {
            c.abortFlag = true;
            return ExecuteResult::kNext;
        }
        for (int32_t i = 0; i < count; i++) elements[static_cast<size_t>(i)] = pop(c);
        ScriptObject* arrayClass = c.classObjects[kClassArray];
        if (arrayClass != nullptr && arrayClass->native != nullptr) callNative(c, arrayClass, nullptr, elements);
        else {
            releaseArguments(c, elements);
            push(c, makeUndefined());
        }
        return ExecuteResult::kNext;
    }
    ScriptObject* array = createArray(c);
    if (array == nullptr) {
        if (count == 1) {
            ActionValue lost = pop(c);
            drop(c, lost);
        }
        push(c, makeUndefined());
        return ExecuteResult::kNext;
    }
    retainObject(array);
    if (count == 1) {
        ActionValue element = pop(c);
        (void)arraySetElement(c, array, 0, element);
    }
    push(c, makeObjectValue(kArray, array));
    return ExecuteResult::kNext;
}

ExecuteResult actionInitObject(ActionContext& c, ActionStep&) {
    ActionValue countValue = pop(c);
    Number n = toNumber(c, countValue);
    drop(c, countValue);
    if (n.kind == kNumberNone || n.kind == kNumberNaN) {
        push(c, makeUndefined());
        return ExecuteResult::kNext;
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
    return ExecuteResult::kNext;
}

ExecuteResult actionEnumerate(ActionContext& c, ActionStep&) {
    ActionValue name = pop(c);
    drop(c, name);
    push(c, makeUndefined());
    return ExecuteResult::kNext;
}

ExecuteResult actionGetMember(ActionContext& c, ActionStep&) {
    ActionValue name = pop(c);
    actionGetMember(c, name);
    drop(c, name);
    return ExecuteResult::kNext;
}

ExecuteResult actionSetMember(ActionContext& c, ActionStep&) {
    ActionValue value = pop(c);
    ActionValue name = pop(c);
    ActionValue object = pop(c);
    setMember(c, object, name, value);
    drop(c, name);
    drop(c, object);
    return ExecuteResult::kNext;
}

ExecuteResult actionSetTarget(ActionContext& c, ActionStep& step) {
    int32_t used = 0;
    char* path = readPayloadString(c, step.payload, step.payloadSize, &used);
    if (path != nullptr && *path == '\0') {
        if (step.frame->kind == kFrameTellTarget) {
            step.frame->kind = step.frame->savedKind;
            ActionValue saved = step.frame->savedScope;
            step.frame->savedScope = makeUndefined();
            releaseValue(c, step.frame->scope);
            step.frame->scope = saved;
        }
    } else if (path != nullptr) {
        ScriptObject* clip = resolveClipPath(c, step.target, path);
        if (clip != nullptr) {
            if (step.frame->kind != kFrameTellTarget) {
                step.frame->savedKind = step.frame->kind;
                setCountedValue(c, step.frame->savedScope, step.frame->scope);
                step.frame->kind = kFrameTellTarget;
            }
            setCountedValue(c, step.frame->scope, makeObjectValue(kClipReference, clip));
        }
    }
    vokFree(path);
    return ExecuteResult::kNext;
}

} // namespace vok::script::engine

namespace vok::script {

using namespace engine;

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

} // namespace vok::script
