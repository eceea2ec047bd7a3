// The operand stack and registers: Push and its literals, the constant
// pool, Pop, PushDuplicate, StackSwap and StoreRegister. Handlers pop their
// operands (owning them) and push their results.
#include <cstring>

#include "script/interpreter_internal.h"

namespace vok::script::engine {

// A push that grows the stack. The value comes in its two fields, so that
// the inlined push need not keep a copy of it in memory for this call.
[[gnu::noinline]] void pushGrowing(ActionContext& c, uint32_t kind, uintptr_t word) {
    ActionValue value;
    value.kind = kind;
    value.word = word;
    (void)pushValue(c, value);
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
    size_t slots = static_cast<size_t>(present > 0 ? present : 1);
    size_t bytes = sizeof(ConstantPool) + (sizeof(char*) + sizeof(uint32_t) + 1) * slots + static_cast<size_t>(textBytes) + 1;
    ConstantPool* pool = static_cast<ConstantPool*>(vokMalloc(bytes));
    if (pool == nullptr) {
        reportAllocationFailure(kAllocActionEngine);
        c.abortFlag = true;
        return;
    }
    pool->references = 1;
    pool->count = count;
    pool->present = present;
    pool->hashes = reinterpret_cast<uint32_t*>(pool->strings + slots);
    pool->flags = reinterpret_cast<uint8_t*>(pool->hashes + slots);
    char* text = reinterpret_cast<char*>(pool->flags + slots);
    std::memcpy(text, payload + 2, static_cast<size_t>(textBytes));
    text[textBytes] = '\0';
    int32_t offset = 0;
    for (int32_t i = 0; i < present; i++) {
        pool->strings[i] = text + offset;
        pool->hashes[i] = nameHash(text + offset);
        pool->flags[i] = static_cast<uint8_t>((isPlainName(text + offset) ? kPoolEntryPlain : 0) |
                                              (textCopyCharge(text + offset) == 0 ? kPoolEntryShort : 0));
        offset += static_cast<int32_t>(std::strlen(text + offset)) + 1;
    }
    queue->pool = pool;
    // Lookup caches of pooled names are keyed by the entry's address: a new
    // pool may take the block of one freed before.
    c.propertyEpoch++;
}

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

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionPop(ActionContext& c, ActionStep&) {
    actionPop(c);
    return ExecuteResult::kNext;
}

ExecuteResult actionPushDuplicate(ActionContext& c, ActionStep&) {
    pushCopy(c, peekValue(c));
    return ExecuteResult::kNext;
}

ExecuteResult actionStackSwap(ActionContext& c, ActionStep&) {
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
    return ExecuteResult::kNext;
}

ExecuteResult actionStoreRegister(ActionContext& c, ActionStep& step) {
    if (step.payloadSize >= 1 && step.payload[0] < kRegisterCount) actionStoreRegister(c, step.payload[0]);
    return ExecuteResult::kNext;
}

ExecuteResult actionConstantPool(ActionContext& c, ActionStep& step) {
    readConstantPool(c, step.queue, step.payload, step.payloadSize);
    return ExecuteResult::kNext;
}

ExecuteResult actionPush(ActionContext& c, ActionStep& step) {
    // A name pushed for the action right after (variable, member and
    // call lookups) is used in place instead of being copied.
    uint8_t following = step.position < step.length ? step.start[step.position] : 0;
    bool fuse = following == kActionGetVariable || following == kActionCallFunction || following == kActionGetMember ||
                following == kActionCallMethod;
    const char* name = nullptr;
    pushLiterals(c, step.queue, step.payload, step.payloadSize, fuse ? &name : nullptr);
    if (name == nullptr) return ExecuteResult::kNext;
    if (c.abortFlag) return ExecuteResult::kAborted;
    step.position += 1;
    ++c.actionsThisRun;
    if (following == kActionGetVariable) {
        actionGetVariable(c, *step.frame, step.target, makeOwnedString(const_cast<char*>(name)), false);
    } else if (following == kActionGetMember) {
        ActionValue nameValue = makeOwnedString(const_cast<char*>(name));
        actionGetMember(c, nameValue);
    } else {
        uint32_t hash = nameHash(name);
        ListOutcome outcome = following == kActionCallFunction ? actionCallFunction(c, *step.frame, step.target, step.state.arguments, name, hash)
                                                 : actionCallMethod(c, *step.frame, step.target, step.state.arguments, name, hash);
        if (outcome == ListOutcome::kSuspended) {
            suspendEntry(step.queue, step.slot, step.position);
            return ExecuteResult::kSuspended;
        }
    }
    return ExecuteResult::kNext;
}

} // namespace vok::script::engine
