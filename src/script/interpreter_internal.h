// The action engine's own declarations, shared by the files of the
// interpreter (interpreter_*.cpp) and by nothing else: the run state, the
// record a byte handler sees, the hot stack and counting helpers (inline, so
// that splitting the engine into files costs the loops nothing) and the
// functions each file offers the others.
//
// Files by family (see ActionFamily in action_codes.h):
//   interpreter.cpp            the byte loop, the decoded loop and the run driver
//   interpreter_stack.cpp      operand stack, registers, Push and the constant pool
//   interpreter_variables.cpp  paths, scopes, variables, members and targets
//   interpreter_operators.cpp  arithmetic, comparison and conversion
//   interpreter_control.cpp    scope frames, branches and frame waits
//   interpreter_calls.cpp      calls, functions, With and Call
//   interpreter_clips.cpp      clip, timeline and player actions, URL requests
#pragma once

#include <cstdint>

#include "script/action_codes.h"
#include "script/action_context.h"
#include "script/action_program.h"
#include "util/memory.h"
#include "util/vector.h"

namespace vok::script {

void resetActionQueue(ActionContext& context, ActionQueue* queue);
void clearQueuePool(ActionQueue* queue);

namespace engine {

struct RunState {
    Vector<ActionValue> arguments;   // scratch for calls, reused
};

// How a record or a run of instructions ended: kNext goes on at the
// position handed back; the others end the list's turn.
enum class ExecuteResult { kNext, kEnded, kSuspended, kAborted, kBudget };

// How a call left the running list: going on, ended, or waiting for the
// frame the call started.
enum class ListOutcome { kContinue, kEnded, kSuspended };

// The record a byte handler runs, and where its list goes on.
struct ActionStep {
    RunState& state;
    ScopeFrame* frame;         // the running frame
    ActionQueue* queue;        // its queue, and the slot of the running list
    uint32_t slot;
    const uint8_t* start;      // the list
    int32_t length;
    int32_t& position;         // after the record; branches move it
    int32_t& skipCount;        // records a frame wait skips
    ScriptObject* target;      // the clip the actions act on
    uint8_t code;
    const uint8_t* payload;
    int32_t payloadSize;
};

// ---- Hot helpers ----------------------------------------------------------------

// A push that grows the stack. The value comes in its two fields, so that
// the inlined push need not keep a copy of it in memory for this call.
[[gnu::noinline]] void pushGrowing(ActionContext& c, uint32_t kind, uintptr_t word);

// Frame arithmetic on script numbers wraps in 32 bits like the number model.
inline int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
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

// Text of a value that is a string (or a String wrapper); null otherwise.
inline const char* textOf(const ActionValue& value) {
    if (value.kind == kString) return value.string != nullptr ? value.string : "";
    if (value.kind == kStringWrapper) return value.object->inner.string != nullptr ? value.object->inner.string : "";
    return nullptr;
}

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

// Inlined: the decoded loop asks on entering every block.
[[gnu::always_inline]] inline ScriptObject* currentTarget(ScopeFrame& frame) {
    if ((frame.kind == kFrameTellTarget || frame.kind == kFrameWith || frame.kind == kFrameFunction) &&
        frame.scope.kind == kClipReference) {
        return clipExists(frame.scope.object) ? frame.scope.object : nullptr;
    }
    return frame.target;
}

// Remembers where the running list resumes when the frame above is
// finished.
inline void suspendEntry(ActionQueue* queue, uint32_t slot, int32_t resumeAt) { queue->positions[slot] = resumeAt; }

// ---- Numeric fast paths -----------------------------------------------------------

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

// ---- Stack and registers (interpreter_stack.cpp) ------------------------------------------

void pushCopy(ActionContext& c, const ActionValue& value);
char* readPayloadString(ActionContext& c, const uint8_t* data, int32_t size, int32_t* used);
void readConstantPool(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size);
void pushLiterals(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size, const char** deferred);

// ---- Variables, members and targets (interpreter_variables.cpp) ----------------------------

ScriptObject* parentOf(ActionContext& c, ScriptObject* clip);
// The clip a "path:name" reference names: the path before `colon` resolved
// from `target` (an empty path is the target itself).
ScriptObject* clipBeforeColon(ActionContext& c, ScriptObject* target, const char* text, const char* colon);
void materialiseActivation(ActionContext& c, ScopeFrame& frame);
uint32_t protoNameHash();
PropertyNode* frameParameter(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash);
PropertyNode* scopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, ScriptObject** owner);
// True when `cache` was filled on a frame whose scope matches `frame` in
// everything scopeLookup depends on besides the property tables.
inline bool sameScope(const LookupCache& cache, const ScopeFrame& frame) {
    return cache.target == frame.target && cache.locals == frame.locals && cache.activation == frame.activation &&
           cache.function == frame.function && cache.scopeKind == frame.scope.kind &&
           cache.scopeObject == (isReferenceKind(frame.scope.kind) ? frame.scope.object : nullptr) &&
           cache.parameterCount == frame.parameterCount && cache.kind == frame.kind && cache.savedKind == frame.savedKind;
}
PropertyNode* cachedScopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash,
                                LookupCache& cache, ScriptObject** owner);
PropertyNode* scopeLookup(ActionContext& c, ScopeFrame& frame, const char* name, ScriptObject** owner);
bool builtinName(ActionContext& c, ScopeFrame& frame, const char* name, ActionValue* out);
void readNode(ActionContext& c, ScriptObject* owner, PropertyNode* node, ActionValue* out);
void readPlainVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, uint32_t hash,
                       ActionValue* result, LookupCache* cache = nullptr);
void actionGetVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, ActionValue nameValue,
                       bool owned = true);
void setVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, ActionValue& value);
// The same for a name that isPlainName, with its hash known and the lookup
// through `cache` when one is given.
void setPlainVariable(ActionContext& c, ScopeFrame& frame, ScriptObject* target, const char* name, uint32_t hash,
                      ActionValue& value, LookupCache* cache);
void getMember(ActionContext& c, ActionValue& object, ActionValue& nameValue, ActionValue* out);
void setMember(ActionContext& c, ActionValue& object, ActionValue& nameValue, ActionValue& value);

// ---- Arithmetic, comparison and conversion (interpreter_operators.cpp) -------------------

ActionValue binaryOperation(ActionContext& c, uint8_t code, const ActionValue& b, const ActionValue& a);
ActionValue unaryOperation(ActionContext& c, uint8_t code, const ActionValue& a);
void actionBinary(ActionContext& c, uint8_t code);
void binaryWithLiteral(ActionContext& c, uint8_t code, const ActionValue& literal);

// ---- Scope frames and control flow (interpreter_control.cpp) ------------------------------

ScopeFrame* pushFrame(ActionContext& c, FrameKind kind);
bool resolveFrameReference(ActionContext& c, ScriptObject* target, const char* text, ScriptObject** clip,
                           int32_t* frame);
void abandonRun(ActionContext& c);

// ---- Calls, functions and scopes (interpreter_calls.cpp) ---------------------------------

bool popArguments(ActionContext& c, Vector<ActionValue>& arguments);
void releaseArguments(ActionContext& c, Vector<ActionValue>& arguments);
bool isNativeCallable(const ActionValue& value);
void callNative(ActionContext& c, ScriptObject* function, ActionValue* thisValue, Vector<ActionValue>& arguments);
bool startFunction(ActionContext& c, ScopeFrame& caller, ScriptObject* function, FrameKind kind,
                   const ActionValue& scope, ScriptObject* runner, Vector<ActionValue>& arguments);
bool callFunctionFromStack(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, LookupCache& cache);
bool callMethodFromStack(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, LookupCache& cache);
bool callNativeMethodFromStack(ActionContext& c, const char* name, uint32_t hash, LookupCache& cache,
                               Vector<ActionValue>& arguments);
bool lookupCallable(ActionContext& c, ScopeFrame& frame, const char* name, uint32_t hash, ActionValue* out);
ListOutcome actionCallFunction(ActionContext& c, ScopeFrame& frame, ScriptObject* target,
                               Vector<ActionValue>& arguments, const char* borrowedName, uint32_t borrowedHash);
ListOutcome actionCallMethod(ActionContext& c, ScopeFrame& frame, ScriptObject* target,
                             Vector<ActionValue>& arguments, const char* borrowedName, uint32_t borrowedHash);
ListOutcome actionNewObject(ActionContext& c, ScopeFrame& frame, ScriptObject* target, Vector<ActionValue>& arguments);
ScriptObject* defineFunction(ActionContext& c, ActionQueue* queue, const uint8_t* payload, int32_t size,
                             const uint8_t* body, int32_t bodySize, char** nameOut);

// ---- Clips, timelines and URL requests (interpreter_clips.cpp) ----------------------------

bool clipPropertyIndex(ActionContext& c, const ActionValue& index, int32_t* code);
void readClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue* out);
void writeClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue& value);
void gotoFrame(ActionContext& c, ScriptObject* clip, int32_t frame);
int32_t currentFrameOf(ActionContext& c, ScriptObject* clip);
ScriptObject* clipFromValue(ActionContext& c, ScriptObject* start, const ActionValue& value);
void recordUrl(ActionContext& c, char* url, char* target, uint8_t flags);
void dispatchPendingUrls(ActionContext& c);

// ---- Frame lifecycle ------------------------------------------------------------------------
// Every call starts and ends a frame: inline, so that the loops pay no call
// for it.

// The decoded form of a frame's head list goes when that list does.
inline void dropListProgram(ScopeFrame& frame) {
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

inline void popFrame(ActionContext& c) {
    ScopeFrame& frame = c.frames[c.depth];
    if (c.depth > 1) {
        ActionQueue* queue = frame.queue;
        if (queue->head != queue->tail) {
            resetActionQueue(c, queue);
        } else {
            // Nothing queued: only the pool goes (what the reset would do).
            queue->head = queue->tail = 0;
            releasePool(queue->pool);
            queue->pool = nullptr;
        }
    }
    clearFrame(c, frame);
    c.depth--;
}

// The caller of a function or constructor frame sees exactly one result:
// the returned value (or undefined) for a function, the new object alone
// for a constructor.
[[gnu::always_inline]] inline void passResult(ActionContext& c, ScopeFrame& frame) {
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
[[gnu::always_inline]] inline void finishList(ActionContext& c, ScopeFrame& frame) {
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

// ---- Action handlers both loops call -------------------------------------------------------

// Pop: the top value goes.
inline void actionPop(ActionContext& c) {
    ActionValue a = pop(c);
    drop(c, a);
}

// StoreRegister: a copy of the top value (undefined on an empty stack) goes
// into register `reg` (below kRegisterCount).
inline void actionStoreRegister(ActionContext& c, uint8_t reg) {
    ActionValue top = makeUndefined();
    if (c.stackTop > 0) {
        top.kind = c.stack[c.stackTop - 1].kind;
        top.word = c.stack[c.stackTop - 1].word;
    }
    setCountedValue(c, c.registers[reg], top);
}

// If: pops the condition; true when the branch is taken.
inline bool actionIf(ActionContext& c) {
    ActionValue condition = pop(c);
    bool jump = condition.kind == kBoolean ? condition.number != 0 : conditionIsTrue(c, condition);
    drop(c, condition);
    return jump;
}

// Return: the running list ends with the value on the stack as its result.
inline ExecuteResult actionReturn(ScopeFrame& frame) {
    frame.returned = true;
    return ExecuteResult::kEnded;
}

// GetMember with its name given (popped by the caller, or a literal of the
// list, either way still the caller's): pops the object, pushes the member.
inline void actionGetMember(ActionContext& c, ActionValue& name) {
    ActionValue object = pop(c);
    ActionValue result;
    getMember(c, object, name, &result);
    drop(c, object);
    push(c, result);
}

// The one-operand actions on the top value.
inline void actionUnary(ActionContext& c, uint8_t code) {
    ActionValue a = pop(c);
    ActionValue result = unaryOperation(c, code, a);
    drop(c, a);
    push(c, result);
}

// ---- Byte handlers -------------------------------------------------------------------------

// One per action of VOK_OTHER_ACTIONS, named after it (actionGetVariable,
// actionDefineFunction, ...) and defined in the file of its family; the byte
// loop dispatches to them by code. The operators and the ignored actions
// have no handler of their own.
#define VOK_ACTION_HANDLER(code, name, operands, family) ExecuteResult action##name(ActionContext& c, ActionStep& step);
VOK_OTHER_ACTIONS(VOK_ACTION_HANDLER)
#undef VOK_ACTION_HANDLER

} // namespace engine
} // namespace vok::script
