// The interpreter loops: runs the action queue, one action list at a time,
// with a table of scope frames for calls, tell-targets, with blocks and frame
// calls. The byte loop (executeRecord) reads one record at a time and hands
// it to the handler of its action; lists that loop and functions that run
// again are decoded (action_program.h) and run by the decoded loop, which
// does the common actions itself and leaves every other record to the same
// byte handlers. Handlers pop their operands (owning them) and push their
// results.
//
// Every record is bounds-checked against its list: a record whose payload
// would reach past the list's end ends the list, and payload readers never
// read past the payload.
#include "script/interpreter_internal.h"

namespace vok::script {
namespace engine {

// The loops and their helpers are this file's own: internal linkage lets
// the compiler inline the helpers the decoded loop calls once.
namespace {

// Executes one record whose payload has been read; `position` is already
// the position after it. kNext means the list goes on at `position`.
ExecuteResult executeRecord(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                            const uint8_t* start, int32_t length, int32_t& position, int32_t& skipCount,
                            ScriptObject* target, uint8_t code, const uint8_t* payload, int32_t payloadSize) {
    ActionStep step{state, frame, queue, slot, start, length, position, skipCount, target, code, payload, payloadSize};
    switch (code) {
    VOK_BINARY_ACTIONS(VOK_ACTION_CASE) actionBinary(c, code); return ExecuteResult::kNext;
    VOK_UNARY_ACTIONS(VOK_ACTION_CASE) actionUnary(c, code); return ExecuteResult::kNext;
#define VOK_ACTION_DISPATCH(code, name, operands, family) \
    case kAction##name: return action##name(c, step);
    VOK_OTHER_ACTIONS(VOK_ACTION_DISPATCH)
#undef VOK_ACTION_DISPATCH
    default: return ExecuteResult::kNext;   // skipped by its length (the ignored family and unknown codes)
    }
}

// ---- The decoded loop ----------------------------------------------------------------------------------------------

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
    actionBinary(c, code);
    return true;
}

// The same with the literal operand of `ins`.
template <ActionCode kFastCode>
[[gnu::always_inline]] inline bool binaryOnStackWithLiteral(ActionContext& c, const ActionInstruction& ins) {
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
[[gnu::always_inline]] inline bool binaryStorePop(ActionContext& c, const ActionInstruction& ins) {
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

// True when every pooled name of a kOpInitObjectLiteral's pairs is an entry
// of the running pool that copies without a charge, as the literal names are.
bool objectLiteralNamesPresent(const ActionQueue* queue, const ActionInstruction* ins) {
    const ConstantPool* pool = queue->pool;
    for (const ActionInstruction* name = ins + 1; name < ins + 1 + 2 * ins->value.number; name += 2) {
        if (name->op != kOpPushPool) continue;
        int32_t entry = name->value.number;
        if (pool == nullptr || entry >= pool->present || (pool->flags[entry] & kPoolEntryShort) == 0) return false;
    }
    return true;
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
        const ActionInstruction& name = operands[2 * k];
        const char* key = name.op == kOpPushPool ? queue->pool->strings[name.value.number] : name.value.string;
        if (object != nullptr) (void)setPropertyMove(c, object, key, value);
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
// A pooled name stands for the parameter only while the running pool is the
// one of the function's record, for which it was marked.
inline const ActionValue* heldParameter(const ScopeFrame& frame, const ActionQueue* queue, const ActionProgram& program,
                                        const ActionInstruction& read) {
    if ((frame.kind == kFrameFunction || frame.kind == kFrameConstructor) && frame.locals == nullptr &&
        read.reg < frame.parameterCount && frame.parameters[read.reg].name == read.parameterName &&
        ((read.flags & kPoolName) == 0 || queue->pool == program.pool)) {
        return &frame.parameters[read.reg].value;
    }
    return nullptr;
}

// The name of a named instruction: its literal, or its entry of the running
// pool with the hash and flag measured when the pool was read. False when
// the pool has no such entry (the byte handlers then push null or
// undefined and look that up).
struct InstructionName {
    const char* text;
    uint32_t hash;
    bool plain;
};
inline bool instructionName(const ActionQueue* queue, const ActionInstruction& ins, InstructionName* name) {
    if ((ins.flags & kPoolName) == 0) {
        *name = {ins.value.string, ins.hash, (ins.flags & kPlainName) != 0};
        return true;
    }
    const ConstantPool* pool = queue->pool;
    int32_t entry = ins.value.number;
    if (pool == nullptr || entry >= pool->present) return false;
    *name = {pool->strings[entry], pool->hashes[entry], (pool->flags[entry] & kPoolEntryPlain) != 0};
    return true;
}

// The text of a kNameForSet push when it can go on the stack as a
// kDeferredName (short, and room on the stack); null when a copy is pushed.
inline const char* deferrableName(const ActionContext& c, const ActionQueue* queue, const ActionInstruction& ins) {
    if ((ins.flags & kNameForSet) == 0 || c.stackTop >= c.stackCapacity) return nullptr;
    if (ins.op == kOpPushString) return ins.value.string;   // marked only when short
    const ConstantPool* pool = queue->pool;
    int32_t entry = ins.value.number;
    if (pool == nullptr || entry >= pool->present || (pool->flags[entry] & kPoolEntryShort) == 0) return nullptr;
    return pool->strings[entry];
}

// Replaces the `deferred` kDeferredName values on the stack by copies of
// their texts, as the pushes would have made them (short texts: no charge).
[[gnu::noinline]] void copyDeferredNames(ActionContext& c, int32_t& deferred) {
    for (uint32_t i = c.stackTop; i-- > 0 && deferred > 0;) {
        ActionValue& value = c.stack[i];
        if (value.kind != kDeferredName) continue;
        char* text = copyText(c, value.string);
        value = text != nullptr ? makeOwnedString(text) : makeUndefined();
        deferred--;
    }
    deferred = 0;
}

ExecuteResult runDecodedLoop(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                             const ActionProgram& program, int32_t index, int32_t& position, int32_t& skipCount,
                             int32_t& deferred);

// GetMember of a name on the top value when that is a plain script object
// (no array, clip or string, whose members have rules of their own), with
// the node found through `cache` (keyed by the object): pops the object and
// pushes the member as getMember would. False, with nothing done, for any
// other value.
inline bool readMemberCached(ActionContext& c, const InstructionName& name, LookupCache& cache) {
    const ActionValue& top = c.stack[c.stackTop - 1];
    if (!isReferenceKind(top.kind) || top.kind == kArray || top.kind == kClipReference || top.object == nullptr ||
        top.object->classKind == kClipReference) {
        return false;
    }
    ScriptObject* object = top.object;
    PropertyNode* node;
    if (cache.epoch == c.propertyEpoch && cache.target == object && cache.name == name.text) {
        node = cache.node;
    } else {
        node = lookupChain(object, name.text, name.hash);
        if (node != nullptr) {
            cache = LookupCache{};
            cache.epoch = c.propertyEpoch;
            cache.target = object;
            cache.node = node;
            cache.name = name.text;
            markLookupPath(object);
        }
    }
    ActionValue result = makeUndefined();
    if (node != nullptr && node->value.kind != kPropertySlot) readNode(c, object, node, &result);
    ActionValue popped = pop(c);
    drop(c, popped);
    push(c, result);
    return true;
}

// Runs a decoded list from instruction `index` (an entry point). Returns
// kNext with `position` (and `skipCount`) set when the byte interpreter is
// to go on from a record start; any other result ends the list's turn as the
// byte interpreter's would. Names still deferred on the stack when the loop
// leaves are copied, so nothing else meets one.
ExecuteResult runDecoded(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                         const ActionProgram& program, int32_t index, int32_t& position, int32_t& skipCount) {
    int32_t deferred = 0;
    ExecuteResult result = runDecodedLoop(c, state, frame, queue, slot, program, index, position, skipCount, deferred);
    if (deferred > 0) copyDeferredNames(c, deferred);
    return result;
}

// The loop of runDecoded. `deferred` counts the kDeferredName values it has
// on the stack; they are copied before any record or call runs.
ExecuteResult runDecodedLoop(ActionContext& c, RunState& state, ScopeFrame* frame, ActionQueue* queue, uint32_t slot,
                             const ActionProgram& program, int32_t index, int32_t& position, int32_t& skipCount,
                             int32_t& deferred) {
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
        if (static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(ins->cost) > c.actionCheckpoint) \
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
        &&op_kOpSetVariableNamed,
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
#define VOK_NEXT_CHECKED()                                       \
    do {                                                         \
        if (c.abortFlag) return ExecuteResult::kAborted;         \
        if (c.actionsThisRun > c.actionCheckpoint) goto recheck; \
        VOK_NEXT();                                              \
    } while (false)

// Entering after an instruction that ran no host code (a branch of the list,
// a frame parameter read): the target clip checked on entering the block
// stands, only the budget and the abort flag are checked again.
#define VOK_ENTER_SAME_TARGET(instruction)                                                                \
    do {                                                                                                  \
        ins = (instruction);                                                                              \
        if (c.abortFlag) return ExecuteResult::kAborted;                                                  \
        if (static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(ins->cost) > c.actionCheckpoint) \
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
            if (const char* name = deferrableName(c, queue, *ins)) {
                ActionValue& slotValue = c.stack[c.stackTop++];
                slotValue.kind = kDeferredName;
                slotValue.string = const_cast<char*>(name);
                deferred++;
                ins++;
                VOK_NEXT();
            }
            if ((ins->op == kOpPushPool || (ins->flags & kLongText)) &&
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(pushedText(queue, *ins)) > c.actionCheckpoint) {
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
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(value.string) > c.actionCheckpoint) {
                goto rewindRecord;
            }
            pushCopy(c, value);
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpPop)
            actionPop(c);
            ins++;
            VOK_NEXT();
        VOK_CASE(kOpStoreRegister)
            actionStoreRegister(c, ins->reg);
            ins++;
            VOK_NEXT_CHECKED();
        VOK_CASE(kOpStorePop)
        storeAndPop:
            if (c.stackTop > 0 && c.stack[c.stackTop - 1].kind == kString) {
                // A text is charged as StoreRegister's copy would be.
                const ActionValue& top = c.stack[c.stackTop - 1];
                uint32_t charge = textCopyCharge(top.string);
                if (static_cast<uint64_t>(c.actionsThisRun) + charge > c.actionCheckpoint) {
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
            actionBinary(c, ins->code);
            if (c.actionsThisRun > c.actionCheckpoint) {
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
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(reg.string) > c.actionCheckpoint) {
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
                if (static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(slotValue.string) > c.actionCheckpoint) {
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
            actionBinary(c, ins->code);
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
        VOK_CASE(kOpUnary)
            actionUnary(c, ins->code);
            ins++;
            VOK_NEXT_CHECKED();
        VOK_CASE(kOpJump) goto takeBranch;
        VOK_CASE(kOpIf)
            if (actionIf(c)) goto takeBranch;
            VOK_ENTER(ins + 1);
            VOK_NEXT();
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
                static_cast<uint64_t>(c.actionsThisRun) + textCopyCharge(reg.string) > c.actionCheckpoint) {
                goto rewindRecord;
            }
            if (compareAndTest(c, *ins)) goto takeBranch;
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpGetVariableNamed) {
            if ((ins->flags & kParameterName) && heldParameter(*frame, queue, program, *ins) != nullptr) {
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
            }
            InstructionName name;
            if (!instructionName(queue, *ins, &name)) goto rewindRecord;
            if (name.plain) {
                // A number or other value that owns nothing, found through the
                // cache, is pushed as it stands: no host code runs.
                const LookupCache& cache = program.caches[ins->cache];
                if (cache.epoch == c.propertyEpoch && cache.name == name.text && sameScope(cache, *frame) &&
                    cache.node->value.kind >= kInteger && c.stackTop < c.stackCapacity) {
                    push(c, cache.node->value);
                    VOK_ENTER_SAME_TARGET(ins + 1);
                    VOK_NEXT();
                }
                ActionValue result = makeUndefined();
                readPlainVariable(c, *frame, target, name.text, name.hash, &result, &program.caches[ins->cache]);
                push(c, result);
            } else {
                actionGetVariable(c, *frame, target, makeOwnedString(const_cast<char*>(name.text)), false);
            }
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpGetMemberNamed) {
            InstructionName name;
            if (!instructionName(queue, *ins, &name)) goto rewindRecord;
            if (c.stackTop > 0 && readMemberCached(c, name, program.caches[ins->cache])) {
                VOK_ENTER(ins + 1);
                VOK_NEXT();
            }
            ActionValue nameValue = makeOwnedString(const_cast<char*>(name.text));
            actionGetMember(c, nameValue);
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        VOK_CASE(kOpCallFunctionNamed)
        VOK_CASE(kOpCallMethodNamed) {
            InstructionName name;
            if (!instructionName(queue, *ins, &name)) goto rewindRecord;
            if (deferred > 0) copyDeferredNames(c, deferred);
            ListOutcome outcome = ListOutcome::kSuspended;
            LookupCache& cache = program.caches[ins->cache];
            bool fromStack = ins->op == kOpCallFunctionNamed
                                 ? callFunctionFromStack(c, *frame, name.text, name.hash, cache)
                                 : callMethodFromStack(c, *frame, name.text, name.hash, cache);
            if (!fromStack) {
                if (ins->op == kOpCallMethodNamed &&
                    callNativeMethodFromStack(c, name.text, name.hash, cache, state.arguments)) {
                    outcome = ListOutcome::kContinue;
                } else {
                    outcome = ins->op == kOpCallFunctionNamed
                                  ? actionCallFunction(c, *frame, target, state.arguments, name.text, name.hash)
                                  : actionCallMethod(c, *frame, target, state.arguments, name.text, name.hash);
                }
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
        VOK_CASE(kOpSetVariableNamed) {
            InstructionName name;
            if (!instructionName(queue, *ins, &name) || !name.plain || c.stackTop < 2) goto setByRecord;
            const ActionValue& pushedName = c.stack[c.stackTop - 2];
            if (pushedName.kind == kDeferredName) {
                if (pushedName.string != name.text) goto setByRecord;
                deferred--;
            } else if (pushedName.kind != kString || pushedName.string == nullptr || std::strcmp(pushedName.string, name.text) != 0) {
                goto setByRecord;
            }
            ActionValue value = pop(c);
            ActionValue nameValue = pop(c);
            setPlainVariable(c, *frame, target, name.text, name.hash, value, &program.caches[ins->cache]);
            drop(c, nameValue);
            VOK_ENTER(ins + 1);
            VOK_NEXT();
        }
        setByRecord:
            // The byte handler takes the name: it must be a copy.
            if (deferred > 0) copyDeferredNames(c, deferred);
            goto runRecord;
        VOK_CASE(kOpInitObjectLiteral)
            // Its values are copied in the Push record, before InitObject
            // (each copy charges at most kMaxTextLength >> 10).
            if (!objectLiteralNamesPresent(queue, ins)) goto rewindRecord;
            if (static_cast<uint64_t>(c.actionsThisRun) + (kMaxTextLength >> 10) * 2 * ins->value.number > c.actionCheckpoint &&
                static_cast<uint64_t>(c.actionsThisRun) + objectLiteralCharge(c, queue, ins) > c.actionCheckpoint) {
                goto rewindRecord;
            }
            ins = pushObjectLiteral(c, queue, ins);
            VOK_NEXT_CHECKED();
        VOK_CASE(kOpRecord)
        runRecord: {
            // The four records the stack model knows take only their own
            // operands, above any deferred name; any other may read deeper.
            if (deferred > 0 && ins->code != kActionGetVariable && ins->code != kActionGetMember &&
                ins->code != kActionSetMember && ins->code != kActionSetVariable) {
                copyDeferredNames(c, deferred);
            }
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
        const ActionValue* parameter = heldParameter(*frame, queue, program, ins[1]);                                       \
        const ActionInstruction* user = ins + 2;                                                            \
        ActionValue result;                                                                                 \
        if (parameter != nullptr && c.stackTop < c.stackCapacity &&                                         \
            numericBinary<fastCode>(user->value, *parameter, &result) && !c.abortFlag &&                  \
            static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionCheckpoint) { \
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
            const ActionValue* parameter = heldParameter(*frame, queue, program, ins[1]);
            const ActionInstruction* user = ins + 2;
            ActionValue result;
            if (parameter != nullptr && c.stackTop < c.stackCapacity &&
                numericBinary<kActionLess2>(user->value, *parameter, &result) && !c.abortFlag &&
                static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionCheckpoint) {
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
            const ActionValue* parameter = heldParameter(*frame, queue, program, ins[1]);
            const ActionInstruction* user = ins + 2;
            if (parameter != nullptr && !ownsSomething(*parameter) && parameter->kind != kPropertySlot &&
                c.stackTop < c.stackCapacity && !c.abortFlag &&
                static_cast<uint64_t>(c.actionsThisRun) + static_cast<uint32_t>(user->cost) <= c.actionCheckpoint) {
                c.actionsThisRun += static_cast<uint32_t>(user->cost);
                push(c, *parameter);
                frame->returned = true;
                return ExecuteResult::kEnded;
            }
            ins++;
            VOK_NEXT();
        }
        VOK_CASE(kOpReturn)
            return actionReturn(*frame);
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
            if (value.kind == kDeferredName) deferred--;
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
        if (code == kActionEnd) return ExecuteResult::kEnded;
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
        if (++c.actionsThisRun > c.actionCheckpoint && !passRunCheckpoint(c)) return ExecuteResult::kBudget;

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
    // Bodies start at their first instruction (as findEntry answers for 0).
    const ActionProgram& program = *record->program;
    int32_t entry = !program.instructions.empty() && program.instructions[0].position == 0 ? 0 : findEntry(program, 0);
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
} // namespace engine

using namespace engine;

int runActions(ActionContext& c) {
    if (c.queue == nullptr || c.rootClip == nullptr || *c.runGuard > 0) return 0;
    ++*c.runGuard;
    c.depth = 1;
    ScopeFrame& base = c.frames[1];
    clearFrame(c, base);
    base.queue = c.queue;
    base.scope = makeUndefined();
    base.savedScope = makeUndefined();
    beginRunLimit(c);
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
        reportRunStop(c);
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
