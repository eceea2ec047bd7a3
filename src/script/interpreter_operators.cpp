// Arithmetic, comparison and conversion: the two-operand and one-operand
// actions with their numeric fast paths, StringExtract, RandomNumber and
// GetTime.
#include "platform/platform.h"
#include "script/builtins.h"
#include "script/interpreter_internal.h"

namespace vok::script::engine {

// The full rules of the two-operand actions.
ActionValue operatorByCode(ActionContext& c, uint8_t code, const ActionValue& b, const ActionValue& a) {
    // Each code goes to its full rule. The bit codes pass their offset from kActionBitAnd as the
    // BitOperation, so kActionBitAnd itself gives 0 and the six bit codes must keep their relative
    // order.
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
    // Any code not listed above, kActionStrictEquals included, is handled by strict equality.
    default: return operatorStrictEquals(c, b, a);
    }
}

// The numeric fast path is tried first. The general rule in operatorByCode runs only when
// numericBinary reports that it did not produce a result.
ActionValue binaryOperation(ActionContext& c, uint8_t code, const ActionValue& b, const ActionValue& a) {
    ActionValue result;
    bool fast = false;
    // Only these codes have a numeric fast path; the string, logical and bit codes always take the
    // general rule.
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
    // When fast is false, result is never read.
    return fast ? result : operatorByCode(c, code, b, a);
}

// The one-operand actions, with the integer and boolean shortcuts of Not,
// Increment and Decrement.
ActionValue unaryOperation(ActionContext& c, uint8_t code, const ActionValue& a) {
    switch (code) {
    // A boolean is negated directly from its number (0 gives true, anything else false); every
    // other kind takes the full Not rule.
    case kActionNot: return a.kind == kBoolean ? makeBoolean(a.number == 0) : operatorNot(c, a);
    case kActionStringLength: return operatorStringLength(c, a);
    case kActionToInteger: return operatorToInteger(c, a);
    case kActionCharToAscii: return operatorCharToAscii(c, a);
    case kActionAsciiToChar: return operatorAsciiToChar(c, a);
    case kActionTypeOf: return operatorTypeOf(c, a);
    case kActionToNumber: return operatorToNumber(c, a);
    case kActionToString:
        // A string wrapper yields a fresh owned copy of its inner string rather than going through
        // the general conversion.
        return a.kind == kStringWrapper ? makeOwnedString(copyText(c, a.object->inner.string)) : operatorToString(c, a);
    case kActionIncrement:
        // The increment runs in uint32_t so that overflow wraps instead of being undefined:
        // 2147483647 + 1 gives -2147483648.
        return a.kind == kInteger ? makeInteger(static_cast<int32_t>(static_cast<uint32_t>(a.number) + 1u))
                                  : operatorIncrement(c, a, 1);
    default:
        // Any other code is treated as Decrement, with the same wrapping: -2147483648 - 1 gives
        // 2147483647.
        return a.kind == kInteger ? makeInteger(static_cast<int32_t>(static_cast<uint32_t>(a.number) - 1u))
                                  : operatorIncrement(c, a, -1);
    }
}

// The general forms of the two-operand actions on the operand stack.
void actionBinary(ActionContext& c, uint8_t code) {
    // b is popped first, so it is the top value and a is the value beneath it.
    ActionValue b = pop(c);
    ActionValue a = pop(c);
    ActionValue result = binaryOperation(c, code, b, a);
    // The operands are released only after binaryOperation has read them, and the result is pushed
    // last.
    drop(c, a);
    drop(c, b);
    push(c, result);
}

// The literal stands in the b position, the place of the top operand in actionBinary. It is
// borrowed rather than owned, so it is not dropped.
void binaryWithLiteral(ActionContext& c, uint8_t code, const ActionValue& literal) {
    ActionValue a = pop(c);
    ActionValue result = binaryOperation(c, code, literal, a);
    drop(c, a);
    push(c, result);
}

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionStringExtract(ActionContext& c, ActionStep&) {
    // The operands come off in reverse push order: count was pushed last and text first.
    ActionValue count = pop(c);
    ActionValue index = pop(c);
    ActionValue text = pop(c);
    ActionValue result = operatorStringExtract(c, count, index, text);
    drop(c, count);
    drop(c, index);
    drop(c, text);
    push(c, result);
    return ExecuteResult::kNext;
}

ExecuteResult actionRandomNumber(ActionContext& c, ActionStep&) {
    ActionValue maxValue = pop(c);
    Number n = toNumber(c, maxValue);
    // A fixed-point maximum is rounded and an integer is used as is. Any other kind of number
    // gives a maximum of 0.
    int32_t max = n.kind == kNumberFixed ? roundFixed(n.payload) : (n.kind == kNumberInteger ? n.payload : 0);
    int32_t result = drawRandom(c, max);
    // maxValue is released only after toNumber has finished reading it.
    drop(c, maxValue);
    push(c, makeInteger(result));
    return ExecuteResult::kNext;
}

ExecuteResult actionGetTime(ActionContext& c, ActionStep&) {
    // The result is the number of ticks elapsed since the context's startTick.
    push(c, makeInteger(static_cast<int32_t>(platform::tickCount() - c.startTick)));
    return ExecuteResult::kNext;
}

} // namespace vok::script::engine
