// Calls, functions and scopes: argument lists, native and script calls
// (with the frame-held parameters of small functions), CallFunction,
// CallMethod, NewObject, DefineFunction, Return, With and Call.
#include <cstring>

#include "script/interpreter_internal.h"

namespace vok::script::engine {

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

// Calls a script function as CallFunction and CallMethod do (`scope` is the
// this-object of a method, undefined for a plain call): undefined is pushed
// when the recursion guard refuses the call, and the list waits when the
// call started a frame.
ListOutcome callScriptFunction(ActionContext& c, ScopeFrame& frame, ScriptObject* function, const ActionValue& scope,
                               ScriptObject* runner, Vector<ActionValue>& arguments) {
    uint32_t before = static_cast<uint32_t>(c.depth);
    if (!startFunction(c, frame, function, kFrameFunction, scope, runner, arguments)) {
        releaseArguments(c, arguments);
        push(c, makeUndefined());
        return ListOutcome::kContinue;
    }
    return static_cast<uint32_t>(c.depth) > before ? ListOutcome::kSuspended : ListOutcome::kContinue;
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
    if (cache.epoch == c.propertyEpoch && cache.target == object.object && cache.name == name) {
        node = cache.node;
    } else {
        node = lookupChain(object.object, name, hash);
        if (node != nullptr) {
            cache = LookupCache{};
            cache.epoch = c.propertyEpoch;
            cache.target = object.object;
            cache.node = node;
            cache.name = name;
            markLookupPath(object.object);
        }
    }
    if (node == nullptr || node->value.kind != kScriptFunction || node->value.object == nullptr) return false;
    ScriptObject* runner = object.kind == kClipReference ? object.object : frame.target;
    return startCallFromStack(c, frame, node->value.object, runner, 2);
}

// CallMethod of a native method (those of the built-in classes) through the
// instruction's lookup cache; false, with nothing changed, when the general
// path must make it. The object is a reference, or a string, number or
// boolean primitive whose methods live in its class's prototype; the cache
// is keyed by the object (references) or by the primitive's kind.
[[gnu::noinline]] bool callNativeMethodFromStack(ActionContext& c, const char* name, uint32_t hash, LookupCache& cache,
                                                 Vector<ActionValue>& arguments) {
    if (c.stackTop < 2) return false;
    const ActionValue& object = c.stack[c.stackTop - 1];
    ScriptObject* reference = nullptr;
    if (isReferenceKind(object.kind)) {
        reference = object.object;
        if (reference == nullptr || (reference->classKind == kClipReference && !clipExists(reference))) return false;
    } else if (object.kind != kString && object.kind != kInteger && object.kind != kFixed && object.kind != kBoolean) {
        return false;
    }
    PropertyNode* node;
    if (cache.epoch == c.propertyEpoch && cache.target == reference && cache.scopeKind == object.kind && cache.name == name) {
        node = cache.node;
    } else {
        ScriptObject* holder = reference;
        if (holder == nullptr) {
            holder = classPrototype(c, object.kind == kString    ? kClassString
                                       : object.kind == kBoolean ? kClassBoolean
                                                                 : kClassNumber);
        }
        node = holder != nullptr ? lookupChain(holder, name, hash) : nullptr;
        if (node == nullptr) return false;
        cache = LookupCache{};
        cache.epoch = c.propertyEpoch;
        cache.target = reference;
        cache.scopeKind = object.kind;
        cache.node = node;
        cache.name = name;
        markLookupPath(holder);
    }
    if (!isNativeCallable(node->value)) return false;
    ActionValue thisValue = pop(c);
    ScriptObject* function = node->value.object;
    retainObject(function);
    if (popArguments(c, arguments)) callNative(c, function, &thisValue, arguments);
    else push(c, makeUndefined());
    releaseObject(c, function);
    drop(c, thisValue);
    return true;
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
ListOutcome actionCallFunction(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments,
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
            outcome = callScriptFunction(c, frame, callee.object, makeUndefined(), frame.target, arguments);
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

ListOutcome actionCallMethod(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments,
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
        } else if (object.kind == kBoolean) {
            lookupObject = classPrototype(c, kClassBoolean);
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
            outcome = callScriptFunction(c, frame, node->value.object, object, runner, arguments);
        } else {
            releaseArguments(c, arguments);
            push(c, makeUndefined());
        }
    }
    drop(c, nameValue);
    drop(c, object);
    return outcome;
}

ListOutcome actionNewObject(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments) {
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
            // Color and Sound find their clip from the target that runs the list.
            if (callee.kind == kClassColor || callee.kind == kClassSound) {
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

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionCallFunction(ActionContext& c, ActionStep& step) {
    if (actionCallFunction(c, *step.frame, step.target, step.state.arguments, nullptr, 0) == ListOutcome::kSuspended) {
        suspendEntry(step.queue, step.slot, step.position);
        return ExecuteResult::kSuspended;
    }
    return ExecuteResult::kNext;
}

ExecuteResult actionCallMethod(ActionContext& c, ActionStep& step) {
    if (actionCallMethod(c, *step.frame, step.target, step.state.arguments, nullptr, 0) == ListOutcome::kSuspended) {
        suspendEntry(step.queue, step.slot, step.position);
        return ExecuteResult::kSuspended;
    }
    return ExecuteResult::kNext;
}

ExecuteResult actionNewObject(ActionContext& c, ActionStep& step) {
    if (actionNewObject(c, *step.frame, step.target, step.state.arguments) == ListOutcome::kSuspended) {
        suspendEntry(step.queue, step.slot, step.position);
        return ExecuteResult::kSuspended;
    }
    return ExecuteResult::kNext;
}

ExecuteResult actionReturn(ActionContext&, ActionStep& step) { return actionReturn(*step.frame); }

ExecuteResult actionWith(ActionContext& c, ActionStep& step) {
    int32_t blockSize = step.payloadSize >= 2 ? readUint16(step.payload) : 0;
    if (blockSize > step.length - step.position) blockSize = step.length - step.position;
    ActionValue object = pop(c);
    ScriptObject* clip = nullptr;
    if (object.kind == kClipReference) clip = clipExists(object.object) ? object.object : nullptr;
    else if (const char* text = textOf(object)) clip = resolveClipPath(c, step.target, text);
    drop(c, object);
    if (clip == nullptr || blockSize <= 0) return ExecuteResult::kNext;   // the block runs as ordinary code
    materialiseActivation(c, *step.frame);
    FrameKind runningKind = step.frame->kind;
    ScriptObject* locals = step.frame->locals;
    ScriptObject* activation = step.frame->activation;
    ScriptObject* runner = step.frame->target;
    ScopeFrame* with = pushFrame(c, kFrameWith);
    if (with == nullptr) return ExecuteResult::kNext;   // recursion guard: run the block inline
    with->savedKind = runningKind;
    setCounted(c, with->locals, locals);
    setCounted(c, with->activation, activation);
    setCountedValue(c, with->scope, makeObjectValue(kClipReference, clip));
    enqueueActions(c, with->queue, step.start + step.position, blockSize, runner);
    suspendEntry(step.queue, step.slot, step.position + blockSize);
    return ExecuteResult::kSuspended;
}

ExecuteResult actionDefineFunction(ActionContext& c, ActionStep& step) {
    // The body size is the last field of the payload.
    int32_t bodySize = step.payloadSize >= 2 ? readUint16(step.payload + step.payloadSize - 2) : 0;
    if (bodySize > step.length - step.position) bodySize = step.length - step.position;
    char* name = nullptr;
    ScriptObject* function = defineFunction(c, step.queue, step.payload, step.payloadSize - 2, step.start + step.position, bodySize, &name);
    step.position += bodySize;
    if (function != nullptr) {
        retainObject(function);
        ActionValue value = makeObjectValue(kScriptFunction, function);
        if (name != nullptr && *name != '\0') setVariable(c, *step.frame, step.target, name, value);
        else push(c, value);
    }
    vokFree(name);
    return ExecuteResult::kNext;
}

ExecuteResult actionCall(ActionContext& c, ActionStep& step) {
    ActionValue frameValue = pop(c);
    ScriptObject* clip = step.target;
    int32_t frameNumber = -2;
    if (const char* text = textOf(frameValue)) {
        if (!resolveFrameReference(c, step.target, text, &clip, &frameNumber)) frameNumber = -2;
    } else if (frameValue.kind == kInteger || frameValue.kind == kBoolean) {
        frameNumber = wrappingAdd(frameValue.number, -1);
    } else if (frameValue.kind == kNumberWrapper) {
        const ActionValue& inner = frameValue.object->inner;
        frameNumber = wrappingAdd(inner.kind == kFixed ? roundFixed(inner.number) : inner.number, -1);
    } else if (frameValue.kind == kFixed) {
        frameNumber = wrappingAdd(roundFixed(frameValue.number), -1);
    }
    drop(c, frameValue);
    if (frameNumber < 0 || c.host.gatherFrameActions == nullptr || !clipExists(clip)) return ExecuteResult::kNext;
    ScopeFrame* call = pushFrame(c, kFrameCall);
    if (call == nullptr) return ExecuteResult::kNext;
    setCounted(c, call->target, clip);
    c.host.gatherFrameActions(&c, clip, frameNumber, call->queue);
    if (call->queue->head == call->queue->tail) {
        popFrame(c);
        return ExecuteResult::kNext;
    }
    suspendEntry(step.queue, step.slot, step.position);
    return ExecuteResult::kSuspended;
}

} // namespace vok::script::engine
