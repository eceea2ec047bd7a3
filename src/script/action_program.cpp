// Decoding of action lists into instruction arrays (see action_program.h).
#include "script/action_program.h"

#include <cstring>

#include "script/action_codes.h"
#include "script/action_context.h"
#include "script/script_object.h"
#include "util/memory.h"

namespace vok::script {

namespace {

// One record of the linear walk.
struct RecordInfo {
    int32_t position;
    int32_t payload;       // payload offset
    int32_t payloadSize;
    int32_t next;          // where the walk goes on
    uint8_t code;
};

// One parsed Push value.
struct PushItem {
    DecodedOp op;          // kOpPushValue, kOpPushString, kOpPushPool or kOpPushRegister
    uint8_t reg;
    ActionValue value;
};

// The decoded operation of a two-operand action: its own fast path for the
// common arithmetic and comparisons, the general one otherwise.
DecodedOp binaryOp(uint8_t code, bool literal) {
    DecodedOp op = kOpBinary;
    switch (code) {
    case kActionAdd:
    case kActionAdd2: op = kOpAdd; break;
    case kActionSubtract: op = kOpSubtract; break;
    case kActionMultiply: op = kOpMultiply; break;
    case kActionModulo: op = kOpModulo; break;
    case kActionLess:
    case kActionLess2: op = kOpLess; break;
    case kActionEquals:
    case kActionEquals2:
    case kActionStrictEquals: op = kOpEquals; break;
    default: return literal ? kOpBinaryLiteral : kOpBinary;
    }
    return literal ? static_cast<DecodedOp>(op - kOpAdd + kOpAddLiteral) : op;
}

// A string literal that costs nothing to copy, so that using it in place
// charges the budget as the byte handlers' copy does.
bool isShortText(const char* text) { return textCopyCharge(text) == 0; }

// kIntegerLiteral when `literal` suits the integer form of operator `code`.
uint8_t integerLiteralFlag(uint8_t code, const ActionValue& literal) {
    if (literal.kind != kInteger || isInfinitePayload(literal.number)) return 0;
    if (code == kActionModulo && (literal.number == 0 || literal.number == -1)) return 0;
    return kIntegerLiteral;
}

// Walks the records as the byte interpreter advances through them from the
// list's start. Returns false when out of memory; `*end` is where the walk
// stopped (an end code, a truncated record or the list's end).
bool walkRecords(const uint8_t* start, int32_t length, Vector<RecordInfo>& records, int32_t* end) {
    int32_t position = 0;
    while (position < length) {
        uint8_t code = start[position];
        if (code == kActionEnd) break;
        RecordInfo record{position, position + 1, 0, position + 1, code};
        if (hasPayload(code)) {
            if (position + 3 > length) break;
            record.payloadSize = readUint16(start + position + 1);
            record.payload = position + 3;
            record.next = position + 3 + record.payloadSize;
            if (record.next > length) break;
        }
        if (code == kActionDefineFunction) {
            // DefineFunction: the body after the record is not part of the walk.
            const uint8_t* payload = start + record.payload;
            int32_t bodySize = record.payloadSize >= 2 ? readUint16(payload + record.payloadSize - 2) : 0;
            if (bodySize > length - record.next) bodySize = length - record.next;
            record.next += bodySize;
        }
        if (!records.push(record)) return false;
        position = record.next;
    }
    *end = position;
    return true;
}

// The first item whose position is not below `position` (items are in
// position order).
template <typename T>
size_t firstAtOrAfter(const Vector<T>& items, int32_t position) {
    size_t low = 0;
    size_t high = items.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (items[middle].position < position) low = middle + 1;
        else high = middle;
    }
    return low;
}

// Index of the record starting at `position`, or -1.
int32_t recordAt(const Vector<RecordInfo>& records, int32_t position) {
    size_t index = firstAtOrAfter(records, position);
    return index < records.size() && records[index].position == position ? static_cast<int32_t>(index) : -1;
}

// The instruction control can enter at `position`, or -1.
int32_t entryAt(const Vector<ActionInstruction>& instructions, int32_t position) {
    size_t index = firstAtOrAfter(instructions, position);
    if (index < instructions.size() && instructions[index].position == position && instructions[index].recordStart) {
        return static_cast<int32_t>(index);
    }
    return -1;
}

inline bool isBranch(const RecordInfo& record) {
    return (record.code == kActionJump || record.code == kActionIf) && record.payloadSize >= 2;
}

inline int32_t branchTarget(const uint8_t* start, const RecordInfo& record) {
    return record.next + static_cast<int16_t>(readUint16(start + record.payload));
}

// Parses a Push payload as the byte handler reads it. False when a value
// cannot be decoded ahead (an unterminated string, which the handler copies
// to the payload's end): such a record stays with the byte handler.
bool parsePush(const uint8_t* payload, int32_t size, Vector<PushItem>& items, bool* outOfMemory) {
    items.clear();
    int32_t offset = 0;
    while (offset < size) {
        uint8_t type = payload[offset++];
        int32_t left = size - offset;
        const uint8_t* data = payload + offset;
        PushItem item{kOpPushValue, 0, makeUndefined()};
        switch (type) {
        case kPushString: {
            const void* end = std::memchr(data, 0, static_cast<size_t>(left));
            if (end == nullptr) return false;
            item.op = kOpPushString;
            item.value.kind = kString;
            item.value.string = const_cast<char*>(reinterpret_cast<const char*>(data));
            offset += static_cast<int32_t>(static_cast<const uint8_t*>(end) - data) + 1;
            break;
        }
        case kPushFloat:
            if (left < 4) return true;
            item.value = numberToValue(floatBitsToNumber(readUint32(data)));
            offset += 4;
            break;
        case kPushNull:
        case kPushUndefined: break;
        case kPushRegister:
            if (left < 1) return true;
            if (data[0] < kRegisterCount) {
                item.op = kOpPushRegister;
                item.reg = data[0];
            }
            offset += 1;
            break;
        case kPushBoolean:
            if (left < 1) return true;
            item.value = makeBoolean(data[0] != 0);
            offset += 1;
            break;
        case kPushDouble: {
            if (left < 8) return true;
            uint64_t bits = (static_cast<uint64_t>(readUint32(data)) << 32) | readUint32(data + 4);
            item.value = numberToValue(doubleBitsToNumber(bits));
            offset += 8;
            break;
        }
        case kPushInteger:
            if (left < 4) return true;
            item.value = makeInteger(static_cast<int32_t>(readUint32(data)));
            offset += 4;
            break;
        case kPushConstant8:
        case kPushConstant16: {
            int32_t width = type == kPushConstant8 ? 1 : 2;
            if (left < width) return true;
            item.op = kOpPushPool;
            item.value = makeInteger(type == kPushConstant8 ? data[0] : readUint16(data));
            offset += width;
            break;
        }
        default: continue;   // unknown types take only their type byte
        }
        if (!items.push(item)) {
            *outOfMemory = true;
            return false;
        }
    }
    return true;
}

class Decoder {
public:
    Decoder(const uint8_t* start, const Vector<RecordInfo>& records, const Vector<uint8_t>& isTarget,
            Vector<ActionInstruction>& out, const FunctionRecord* function)
        : start_(start), records_(records), isTarget_(isTarget), out_(out), function_(function) {}

    bool outOfMemory = false;
    int32_t caches = 0;   // LookupCache records the instructions ask for

    // Emits the instructions of record `index`; returns the next record.
    size_t emit(size_t index) {
        const RecordInfo& record = records_[index];
        if (record.code == kActionPush) return emitPush(index);
        if (record.code == kActionStoreRegister && record.payloadSize >= 1 && start_[record.payload] < kRegisterCount) {
            uint8_t reg = start_[record.payload];
            if (fusable(index + 1) && records_[index + 1].code == kActionPop) {
                add(instruction(kOpStorePop, record, 2, index + 1)).reg = reg;
                return index + 2;
            }
            add(instruction(kOpStoreRegister, record, 1, index)).reg = reg;
            return index + 1;
        }
        if (record.code == kActionPop) {
            add(instruction(kOpPop, record, 1, index));
            return index + 1;
        }
        if (record.code == kActionReturn) {
            add(instruction(kOpReturn, record, 1, index));
            return index + 1;
        }
        if (isBinaryAction(record.code)) {
            size_t covered = compareBranchEnd(index, index);
            if (covered != index) {
                ActionInstruction& branch = add(instruction(kOpCompareBranch, record, 0, covered));
                finishCompareBranch(branch, index, covered);
                return covered + 1;
            }
            DecodedOp op = binaryOp(record.code, false);
            if (op != kOpBinary && storePopFollows(index + 1)) {
                ActionInstruction& binary = add(instruction(static_cast<DecodedOp>(op - kOpAdd + kOpAddStorePop), record, 3,
                                                            index + 2));
                binary.code = record.code;
                binary.reg = start_[records_[index + 1].payload];
                return index + 3;
            }
            add(instruction(op, record, 1, index)).code = record.code;
            return index + 1;
        }
        if (isUnaryAction(record.code)) {
            add(instruction(kOpUnary, record, 1, index)).code = record.code;
            return index + 1;
        }
        if (isBranch(record)) {
            ActionInstruction& branch = add(instruction(record.code == kActionJump ? kOpJump : kOpIf, record, 1, index));
            branch.jumpTo = branchTarget(start_, record);
            return index + 1;
        }
        add(instruction(kOpRecord, record, 1, index)).code = record.code;
        return index + 1;
    }

private:
    // True when record `index` exists and no branch lands on it, so it may
    // join the instruction before it.
    bool fusable(size_t index) const { return index < records_.size() && isTarget_[index] == 0; }

    // StoreRegister of one of the engine's registers, then Pop, at record
    // `index`, and no branch lands on either.
    bool storePopFollows(size_t index) const {
        if (!fusable(index) || !fusable(index + 1) || records_[index + 1].code != kActionPop) return false;
        const RecordInfo& store = records_[index];
        return store.code == kActionStoreRegister && store.payloadSize >= 1 && start_[store.payload] < kRegisterCount;
    }

    ActionInstruction instruction(DecodedOp op, const RecordInfo& first, int32_t actions, size_t lastRecord) const {
        ActionInstruction result;
        std::memset(&result, 0, sizeof(result));
        result.op = op;
        result.code = first.code;
        result.position = first.position;
        result.next = records_[lastRecord].next;
        result.actions = actions;
        result.target = -1;
        result.jumpTo = -1;
        result.cache = -1;
        result.recordStart = true;
        result.value = makeUndefined();
        return result;
    }

    ActionInstruction& add(const ActionInstruction& instruction) {
        if (!out_.push(instruction)) {
            outOfMemory = true;
            scratch_ = instruction;
            return scratch_;
        }
        return out_.back();
    }

    // For a Less or Less2 at `compare` (its right operand already decided),
    // the If record that ends a compare-and-branch (with an optional Not in
    // between); `none` when the records do not form one.
    size_t compareBranchEnd(size_t compare, size_t none) const {
        uint8_t code = records_[compare].code;
        if (code != kActionLess2 && code != kActionLess) return none;
        size_t next = compare + 1;
        if (fusable(next) && records_[next].code == kActionNot) next++;
        if (fusable(next) && isBranch(records_[next]) && records_[next].code == kActionIf) return next;
        return none;
    }

    void finishCompareBranch(ActionInstruction& branch, size_t compare, size_t ifRecord) {
        branch.code = records_[compare].code;
        if (ifRecord == compare + 2) branch.flags |= kCompareNegated;
        branch.actions += static_cast<int32_t>(ifRecord - compare + 1);
        branch.jumpTo = branchTarget(start_, records_[ifRecord]);
    }

    size_t emitPush(size_t index) {
        const RecordInfo& record = records_[index];
        bool parsed = parsePush(start_ + record.payload, record.payloadSize, items_, &outOfMemory);
        if (!parsed || items_.empty()) {
            add(instruction(kOpRecord, record, 1, index)).code = record.code;
            return index + 1;
        }
        size_t count = items_.size();
        size_t firstInstruction = out_.size();
        size_t pairs = objectLiteralPairs(index);
        size_t next;
        if (pairs > 0) {
            size_t firstPair = count - 1 - 2 * pairs;
            for (size_t i = 0; i < firstPair; i++) addPushItem(record, items_[i], index);
            ActionInstruction& header = add(instruction(kOpInitObjectLiteral, record, 0, index + 1));
            header.value = makeInteger(static_cast<int32_t>(pairs));
            for (size_t i = firstPair; i + 1 < count; i++) addPushItem(record, items_[i], index);
            next = index + 2;
        } else {
            for (size_t i = 0; i + 1 < count; i++) addPushItem(record, items_[i], index);
            next = emitLastPushItem(record, items_[count - 1], index);
            fuseRegisterOperand(firstInstruction);
        }
        // The record's own action and those of the records fused into its
        // last value belong to its first instruction, where control enters.
        if (firstInstruction < out_.size()) {
            ActionInstruction& first = out_[firstInstruction];
            first.actions = 1 + static_cast<int32_t>(next - index - 1);
            for (size_t i = firstInstruction + 1; i < out_.size(); i++) {
                out_[i].actions = 0;
                out_[i].recordStart = false;
            }
        }
        return next;
    }

    // A plain GetVariable name that is one of the function's parameters (the
    // first of that name, as the frame's lookup finds it).
    void markParameter(ActionInstruction& named, const char* name) const {
        if (function_ == nullptr || named.op != kOpGetVariableNamed) return;
        int32_t count = function_->parameterCount < kFrameParameterSlots ? function_->parameterCount : kFrameParameterSlots;
        for (int32_t i = 0; i < count; i++) {
            const char* parameter = function_->parameterNames[i];
            if (parameter != nullptr && namesEqual(parameter, name)) {
                named.flags |= kParameterName;
                named.reg = static_cast<uint8_t>(i);
                named.parameterName = parameter;
                return;
            }
        }
    }

    // The pairs of an object literal: a Push that ends with name-value pairs
    // (names as string literals or pool entries) and their count, and then
    // InitObject; 0
    // when the record is not one.
    size_t objectLiteralPairs(size_t index) const {
        if (!fusable(index + 1) || records_[index + 1].code != kActionInitObject) return 0;
        size_t count = items_.size();
        const PushItem& last = items_[count - 1];
        if (last.op != kOpPushValue || last.value.kind != kInteger) return 0;
        int32_t pairs = last.value.number;
        if (pairs < 1 || pairs >= 512 || static_cast<size_t>(pairs) * 2 > count - 1) return 0;
        size_t firstPair = count - 1 - 2 * static_cast<size_t>(pairs);
        for (size_t i = firstPair; i + 1 < count; i += 2) {
            // Pool entries are checked when the instruction runs.
            bool literal = items_[i].op == kOpPushString && isShortText(items_[i].value.string);
            if (!literal && items_[i].op != kOpPushPool) return 0;
        }
        return static_cast<size_t>(pairs);
    }

    // Push of a register and a literal, then an operator that takes both:
    // the register is read in place instead of being pushed. Both values
    // come from one record, so no branch lands between them.
    void fuseRegisterOperand(size_t firstInstruction) {
        size_t count = out_.size();
        if (count < firstInstruction + 2) return;
        ActionInstruction& pushed = out_[count - 2];
        ActionInstruction& user = out_[count - 1];
        if (pushed.op != kOpPushRegister) return;
        if (user.op >= kOpAddLiteral && user.op <= kOpEqualsLiteral) {
            pushed.op = static_cast<DecodedOp>(user.op - kOpAddLiteral + kOpAddRegisterLiteral);
            pushed.flags = user.flags;
        } else if (user.op == kOpCompareBranch && (user.flags & kCompareLiteral) != 0) {
            pushed.op = kOpCompareRegisterBranch;
            pushed.flags = user.flags | kCompareRegister;
            pushed.jumpTo = user.jumpTo;
        } else {
            return;
        }
        pushed.code = user.code;
        pushed.value = user.value;
        pushed.next = user.next;
        out_.pop();
    }

    void addPushItem(const RecordInfo& record, const PushItem& item, size_t index) {
        ActionInstruction& instruction = add(this->instruction(item.op, record, 0, index));
        instruction.reg = item.reg;
        instruction.value = item.value;
        if (item.op == kOpPushString && !isShortText(item.value.string)) instruction.flags = kLongText;
    }

    size_t emitLastPushItem(const RecordInfo& record, const PushItem& item, size_t index) {
        size_t following = index + 1;
        if (!fusable(following)) {
            addPushItem(record, item, index);
            return following;
        }
        uint8_t code = records_[following].code;
        bool literal = item.op == kOpPushValue || (item.op == kOpPushString && isShortText(item.value.string));
        bool pooled = item.op == kOpPushPool;
        if ((item.op == kOpPushString || pooled) && (code == kActionGetVariable || code == kActionGetMember ||
                                                     code == kActionCallFunction || code == kActionCallMethod)) {
            DecodedOp op = code == kActionGetVariable ? kOpGetVariableNamed
                           : code == kActionGetMember ? kOpGetMemberNamed
                           : code == kActionCallFunction ? kOpCallFunctionNamed
                                          : kOpCallMethodNamed;
            ActionInstruction& named = add(instruction(op, record, 0, following));
            named.code = code;
            named.value = item.value;
            if (pooled) {
                // The entry of the running pool, read when the instruction
                // runs. A function body runs under the pool of its record, so
                // a parameter's name is known here; the instruction checks
                // that pool is still the running one before it trusts that.
                named.flags |= kPoolName;
                const ConstantPool* pool = function_ != nullptr ? function_->pool : nullptr;
                int32_t entry = item.value.number;
                if (pool != nullptr && entry < pool->present && (pool->flags[entry] & kPoolEntryPlain)) markParameter(named, pool->strings[entry]);
            } else {
                const char* name = item.value.string;
                named.hash = nameHash(name);
                if (isPlainName(name)) {
                    named.flags |= kPlainName;
                    markParameter(named, name);
                }
            }
            named.cache = caches++;
            return following + 1;
        }
        if (literal && isBinaryAction(code)) {
            size_t covered = compareBranchEnd(following, following);
            if (covered != following) {
                ActionInstruction& branch = add(instruction(kOpCompareBranch, record, 0, covered));
                branch.value = item.value;
                branch.flags = kCompareLiteral | integerLiteralFlag(kActionLess2, item.value);
                finishCompareBranch(branch, following, covered);
                return covered + 1;
            }
            ActionInstruction& binary = add(instruction(binaryOp(code, true), record, 0, following));
            binary.code = code;
            binary.value = item.value;
            if (binary.op != kOpBinaryLiteral) binary.flags = integerLiteralFlag(code, item.value);
            return following + 1;
        }
        // Push reg; Increment or Decrement; StoreRegister reg; Pop.
        if (item.op == kOpPushRegister && items_.size() == 1 && (code == kActionIncrement || code == kActionDecrement) && fusable(following + 1) &&
            fusable(following + 2)) {
            const RecordInfo& store = records_[following + 1];
            if (store.code == kActionStoreRegister && store.payloadSize >= 1 && start_[store.payload] == item.reg &&
                records_[following + 2].code == kActionPop) {
                ActionInstruction& increment = add(instruction(kOpIncrementRegister, record, 0, following + 2));
                increment.code = code;
                increment.reg = item.reg;
                return following + 3;
            }
        }
        addPushItem(record, item, index);
        return following;
    }

    const uint8_t* start_;
    const Vector<RecordInfo>& records_;
    const Vector<uint8_t>& isTarget_;
    Vector<ActionInstruction>& out_;
    const FunctionRecord* function_;
    Vector<PushItem> items_;
    ActionInstruction scratch_{};
};

// Instructions after which the decoded loop checks the frame again: branches,
// and everything that may call the host, start a frame or end the list.
bool endsBlock(DecodedOp op) {
    switch (op) {
    case kOpPushValue:
    case kOpPushString:
    case kOpPushPool:
    case kOpPushRegister:
    case kOpPop:
    case kOpStoreRegister:
    case kOpStorePop:
    case kOpIncrementRegister:
    case kOpBinary:
    case kOpBinaryLiteral:
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpModulo:
    case kOpLess:
    case kOpEquals:
    case kOpAddLiteral:
    case kOpSubtractLiteral:
    case kOpMultiplyLiteral:
    case kOpModuloLiteral:
    case kOpLessLiteral:
    case kOpEqualsLiteral:
    case kOpAddRegisterLiteral:
    case kOpSubtractRegisterLiteral:
    case kOpMultiplyRegisterLiteral:
    case kOpModuloRegisterLiteral:
    case kOpLessRegisterLiteral:
    case kOpEqualsRegisterLiteral:
    case kOpAddStorePop:
    case kOpSubtractStorePop:
    case kOpMultiplyStorePop:
    case kOpModuloStorePop:
    case kOpLessStorePop:
    case kOpEqualsStorePop:
    case kOpInitObjectLiteral:
    case kOpUnary:
    case kOpParameterAddLiteral:
    case kOpParameterSubtractLiteral:
    case kOpParameterMultiplyLiteral:
    case kOpParameterModuloLiteral:
    case kOpParameterLessLiteral:
    case kOpParameterEqualsLiteral:
    case kOpParameterCompareBranch:
    case kOpParameterReturn:
        return false;
    default: return true;
    }
}

// The guard that joins a frame parameter read with the instruction after
// it, or kOpCount when that instruction does not take the value read.
DecodedOp parameterGuard(const ActionInstruction& read, const ActionInstruction& user) {
    if (read.op != kOpGetVariableNamed || (read.flags & kParameterName) == 0 || !user.recordStart) return kOpCount;
    if (user.op >= kOpAddLiteral && user.op <= kOpEqualsLiteral) {
        return static_cast<DecodedOp>(user.op - kOpAddLiteral + kOpParameterAddLiteral);
    }
    if (user.op == kOpCompareBranch && (user.flags & (kCompareLiteral | kCompareRegister)) == kCompareLiteral) {
        return kOpParameterCompareBranch;
    }
    if (user.op == kOpReturn) return kOpParameterReturn;
    return kOpCount;
}

// Places a guard before each parameter read that feeds a literal operator
// or a Return.
// The guard takes over the read's place as an entry (its position, its
// actions and so the cost paid on entering there); the read and the
// operator stay as they were, for the guard to fall through to and for
// branches that land on the operator's record.
bool joinParameterOperands(Vector<ActionInstruction>& instructions) {
    size_t guards = 0;
    for (size_t i = 0; i + 1 < instructions.size(); i++) {
        if (parameterGuard(instructions[i], instructions[i + 1]) != kOpCount) guards++;
    }
    if (guards == 0) return true;
    // Spread in place from the back: `to` never falls below `from`, so an
    // instruction is read before anything is written over it.
    size_t count = instructions.size();
    if (!instructions.resize(count + guards)) return false;
    size_t to = count + guards;
    ActionInstruction after{};   // the instruction that followed `from`
    for (size_t from = count; from-- > 0;) {
        ActionInstruction read = instructions[from];
        DecodedOp guard = from + 1 < count ? parameterGuard(read, after) : kOpCount;
        after = read;
        if (guard != kOpCount) {
            ActionInstruction entry = read;
            entry.op = guard;
            entry.cache = -1;
            read.actions = 0;
            read.recordStart = false;
            instructions[--to] = read;
            read = entry;
        }
        instructions[--to] = read;
    }
    return true;
}

// How many values an instruction takes from the stack and how many it
// leaves; false when that is not known ahead (calls, branches, most records).
bool stackEffect(const ActionInstruction& ins, int32_t* pops, int32_t* pushes) {
    *pops = 0;
    *pushes = 1;
    switch (ins.op) {
    case kOpPushValue:
    case kOpPushString:
    case kOpPushPool:
    case kOpPushRegister:
    case kOpGetVariableNamed:
    case kOpInitObjectLiteral:
    case kOpAddRegisterLiteral:
    case kOpSubtractRegisterLiteral:
    case kOpMultiplyRegisterLiteral:
    case kOpModuloRegisterLiteral:
    case kOpLessRegisterLiteral:
    case kOpEqualsRegisterLiteral: return true;
    case kOpBinary:
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpModulo:
    case kOpLess:
    case kOpEquals: *pops = 2; return true;
    case kOpBinaryLiteral:
    case kOpAddLiteral:
    case kOpSubtractLiteral:
    case kOpMultiplyLiteral:
    case kOpModuloLiteral:
    case kOpLessLiteral:
    case kOpEqualsLiteral:
    case kOpUnary:
    case kOpGetMemberNamed: *pops = 1; return true;
    case kOpPop:
    case kOpStorePop: *pops = 1; *pushes = 0; return true;
    case kOpAddStorePop:
    case kOpSubtractStorePop:
    case kOpMultiplyStorePop:
    case kOpModuloStorePop:
    case kOpLessStorePop:
    case kOpEqualsStorePop: *pops = 2; *pushes = 0; return true;
    // StoreRegister reads the top value: modelled as taking it and putting
    // back its own.
    case kOpStoreRegister: *pops = 1; return true;
    case kOpIncrementRegister: *pushes = 0; return true;
    // A guard falls through to the read and the operator after it, or does
    // both: the same effect either way, counted on those two.
    case kOpParameterAddLiteral:
    case kOpParameterSubtractLiteral:
    case kOpParameterMultiplyLiteral:
    case kOpParameterModuloLiteral:
    case kOpParameterLessLiteral:
    case kOpParameterEqualsLiteral: *pushes = 0; return true;
    case kOpRecord:
        switch (ins.code) {
        case kActionGetVariable: *pops = 1; return true;
        case kActionGetMember: *pops = 2; return true;
        case kActionSetMember: *pops = 3; *pushes = 0; return true;
        case kActionSetVariable: *pops = 2; *pushes = 0; return true;
        default: return false;
        }
    default: return false;
    }
}

// Finds the SetVariable records whose name is a literal or pool entry pushed
// earlier in a stretch of instructions with known stack effects, and makes
// them kOpSetVariableNamed. Which instruction pushed a value is followed on
// a model of the stack, dropped at anything whose effect is not known; the
// instruction still checks the name on the stack when it runs, so the
// model only has to be right in the common case.
bool findVariableNames(Vector<ActionInstruction>& instructions, int32_t* caches) {
    Vector<int32_t> producers;   // for each modelled stack value, the instruction that pushed it
    for (size_t i = 0; i < instructions.size(); i++) {
        ActionInstruction& ins = instructions[i];
        int32_t pops = 0;
        int32_t pushes = 0;
        if (!stackEffect(ins, &pops, &pushes)) {
            producers.clear();
            continue;
        }
        if (ins.op == kOpRecord && ins.code == kActionSetVariable && producers.size() >= 2) {
            const ActionInstruction& name = instructions[static_cast<size_t>(producers[producers.size() - 2])];
            bool literal = name.op == kOpPushString && (name.flags & kLongText) == 0 && isPlainName(name.value.string);
            if (literal || name.op == kOpPushPool) {
                // The push is the name's only reader: it may defer the copy.
                instructions[static_cast<size_t>(producers[producers.size() - 2])].flags |= kNameForSet;
                ins.op = kOpSetVariableNamed;
                ins.value = name.value;
                ins.flags = literal ? kPlainName : kPoolName;
                if (literal) ins.hash = nameHash(name.value.string);
                ins.cache = (*caches)++;
            }
        }
        if (static_cast<size_t>(pops) > producers.size()) producers.clear();
        else producers.setSize(producers.size() - static_cast<size_t>(pops));
        for (int32_t k = 0; k < pushes; k++) {
            if (!producers.push(static_cast<int32_t>(i))) return false;
        }
        // The pairs of an object literal are its operands, not instructions
        // that run.
        if (ins.op == kOpInitObjectLiteral) i += 2 * static_cast<size_t>(ins.value.number);
    }
    return true;
}

bool resolveBranches(const Vector<RecordInfo>& records, Vector<ActionInstruction>& instructions) {
    for (ActionInstruction& instruction : instructions) {
        instruction.endsBlock = endsBlock(instruction.op);
        if (instruction.op != kOpJump && instruction.op != kOpIf && instruction.op != kOpCompareBranch &&
            instruction.op != kOpCompareRegisterBranch) {
            continue;
        }
        // A target that is not a record start of the walk (inside a record,
        // before the list or past its end) is left to the byte interpreter.
        if (recordAt(records, instruction.jumpTo) >= 0) instruction.target = entryAt(instructions, instruction.jumpTo);
    }
    int32_t cost = 0;
    for (size_t i = instructions.size(); i-- > 0;) {
        ActionInstruction& instruction = instructions[i];
        if (instruction.endsBlock) cost = 0;
        cost += instruction.actions;
        instruction.cost = cost;
    }
    return true;
}

} // namespace

ActionProgram* decodeActionList(ActionContext& context, const uint8_t* start, int32_t length,
                                const FunctionRecord* function) {
    ActionProgram* program = vok::createObject<ActionProgram>(kAllocActionEngine);
    if (program == nullptr) {
        context.abortFlag = true;
        return nullptr;
    }
    program->start = start;
    program->length = length;
    program->pool = function != nullptr ? function->pool : nullptr;
    Vector<RecordInfo> records;
    Vector<uint8_t> isTarget;
    int32_t end = 0;
    bool ok = walkRecords(start, length, records, &end) && isTarget.resize(records.size());
    if (ok) {
        for (const RecordInfo& record : records) {
            if (!isBranch(record)) continue;
            int32_t target = recordAt(records, branchTarget(start, record));
            if (target >= 0) isTarget[static_cast<size_t>(target)] = 1;
        }
        Decoder decoder(start, records, isTarget, program->instructions, function);
        for (size_t index = 0; index < records.size() && !decoder.outOfMemory;) index = decoder.emit(index);
        ActionInstruction exit;
        std::memset(&exit, 0, sizeof(exit));
        exit.op = kOpExit;
        exit.position = end;
        exit.next = end;
        exit.target = -1;
        exit.cache = -1;
        exit.recordStart = true;
        exit.value = makeUndefined();
        ok = !decoder.outOfMemory && program->instructions.push(exit) &&
             joinParameterOperands(program->instructions) && findVariableNames(program->instructions, &decoder.caches) &&
             resolveBranches(records, program->instructions) && program->caches.resize(static_cast<size_t>(decoder.caches));
    }
    if (!ok) {
        reportAllocationFailure(kAllocActionEngine);
        context.abortFlag = true;
        destroyObject(program);
        return nullptr;
    }
    return program;
}

void freeActionProgram(ActionProgram* program) { destroyObject(program); }

int32_t findEntry(const ActionProgram& program, int32_t position) {
    // Lists and function bodies start at their first instruction.
    if (position == 0 && !program.instructions.empty() && program.instructions[0].position == 0) return 0;
    return entryAt(program.instructions, position);
}

} // namespace vok::script
