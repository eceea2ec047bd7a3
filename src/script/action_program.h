// Decoded action lists: the records of a list read once into an array of
// instructions with their operands already parsed, so that loops and
// functions that run many times do not decode the same bytes again.
//
// The decoded form is an accelerator of the byte interpreter, never a second
// meaning of the bytes:
// - It is read by walking the records from the list's start exactly as the
//   byte interpreter advances (function bodies skipped, a truncated record or
//   an end code stops it); the last instruction hands control back to the
//   byte interpreter at that position.
// - Every instruction knows the byte position of its record and of the
//   record after it. Whatever the decoded loop does not do itself (rare
//   actions, branch targets inside a record or outside the list, a pending
//   WaitForFrame skip, a budget about to run out) it leaves to the byte
//   interpreter at a record start, which carries on with identical effects.
// - Neighbouring records are fused (a Push literal with the operator or
//   lookup that consumes it, StoreRegister with Pop, a register increment,
//   a comparison with the If that tests it, an object literal's pairs with
//   InitObject) only when no branch of the list lands between them, so
//   every path through the bytes meets the same instructions. Values from
//   one Push record (a register and a literal for an operator) are fused
//   freely: nothing can land inside a record's values.
// - A read of a frame-held parameter followed by a literal operator, a
//   comparison with its If or a Return gets a guard instruction before it that does
//   both in one step when the value is a number (for the Return, owns
//   nothing); the two stay in the list,
//   so branches land on them as before and the guard falls through to them
//   in any other case.
// - The walk stops at the first end code, so a list queued with the
//   "unknown" length must still end with one within its buffer (as every
//   list the movie layer queues does, with its real length).
//
// Budget: each instruction carries the number of actions it stands for.
// `cost` of an instruction that control can enter at is the sum of the
// actions up to the next instruction that ends a block (a branch, a call or
// any action that may reach the host); the decoded loop takes the whole sum
// from the budget on entry, or hands over to the byte interpreter when the
// budget cannot pay it, so a spent budget stops at the same action as before.
// Copying and joining long texts charge more on the way (an action per KiB,
// see copyTextLength); the decoded loop checks the count again after such a
// charge and leaves the rest to the byte interpreter at the record where it
// would stop. String literals longer than that unit are left to Push
// instructions, which copy them as the byte handlers do.
//
// Lookups: each named GetVariable, GetMember, SetVariable, CallFunction and
// CallMethod has a LookupCache in the program, which keeps the node its last
// lookup found and is trusted only while the context's propertyEpoch has not
// moved and the lookup's other inputs (the name's text among them) are the
// same (see LookupCache). A name may be a literal of the list or an entry of
// the running constant pool (kPoolName), whose hash was taken when the pool
// was read.
//
// Names for SetVariable: a model of the stack along each stretch of
// instructions with known effects finds the Push that supplies a
// SetVariable's name; that Push leaves a borrowed kDeferredName instead of a
// copy, which only the SetVariable takes. The decoded loop copies any such
// name still on the stack before it runs a record that may read deeper, a
// call, or leaves, so no other code meets one.
//
// Ownership: a program borrows the list bytes (and the string literals in
// them), which outlive it; it is owned by the function record of a body or by
// the scope frame running a list, and freed with it.
#pragma once

#include <cstdint>

#include "script/action_value.h"
#include "util/vector.h"

namespace vok::script {

struct ActionContext;
struct ConstantPool;
struct FunctionRecord;

enum DecodedOp : uint8_t {
    kOpRecord,              // run the record at `position` through the byte handlers
    kOpExit,                // hand over to the byte interpreter at `position`
    kOpPushValue,           // push `value` (a primitive that owns nothing)
    kOpPushString,          // push a copy of the literal `value.string`
    kOpPushPool,            // push constant pool entry `value.number` of the running queue
    kOpPushRegister,        // push a copy of register `reg`
    kOpPop,
    kOpStoreRegister,       // copy the top value into register `reg`
    kOpStorePop,            // StoreRegister then Pop: move the top value into register `reg`
    kOpIncrementRegister,   // Push reg, Increment/Decrement (`code`), StoreRegister reg, Pop
    kOpBinary,              // two-operand action `code` on the two top values
    kOpBinaryLiteral,       // the same with `value` as the operand pushed last
    // Two-operand actions with a numeric fast path of their own (`code`
    // still tells Add from Add2, Less from Less2, and so on).
    kOpAdd,
    kOpSubtract,
    kOpMultiply,
    kOpModulo,
    kOpLess,
    kOpEquals,
    kOpAddLiteral,
    kOpSubtractLiteral,
    kOpMultiplyLiteral,
    kOpModuloLiteral,
    kOpLessLiteral,
    kOpEqualsLiteral,
    // The same with the left operand read from register `reg` (a Push of
    // the register and the literal) and the result pushed.
    kOpAddRegisterLiteral,
    kOpSubtractRegisterLiteral,
    kOpMultiplyRegisterLiteral,
    kOpModuloRegisterLiteral,
    kOpLessRegisterLiteral,
    kOpEqualsRegisterLiteral,
    // The same on the two top values, then StoreRegister `reg` and Pop: the
    // result goes to the register, both operands leave the stack.
    kOpAddStorePop,
    kOpSubtractStorePop,
    kOpMultiplyStorePop,
    kOpModuloStorePop,
    kOpLessStorePop,
    kOpEqualsStorePop,
    kOpUnary,               // one-operand action `code`
    kOpJump,                // to `target` (an instruction) or, when -1, to byte position `jumpTo`
    kOpIf,                  // pops a condition, then as kOpJump when true
    kOpCompareBranch,       // Less/Less2 (`code`), optional Not, If; `flags` says which parts
    kOpCompareRegisterBranch,   // the same with register `reg` as the left operand and a literal
    kOpGetVariableNamed,    // Push name + GetVariable
    kOpGetMemberNamed,      // Push name + GetMember
    kOpCallFunctionNamed,   // Push name + CallFunction
    kOpCallMethodNamed,     // Push name + CallMethod
    // A SetVariable record whose name was pushed, in the same stretch of
    // instructions with known stack effects, by the string literal or pool
    // entry in `value` (with kPoolName); it runs as kOpRecord unless the name
    // on the stack is that very text.
    kOpSetVariableNamed,
    // Push of name-value pairs and their count + InitObject: `value.number`
    // pairs follow as operand instructions (names are string literals),
    // which the handler reads and skips.
    kOpInitObjectLiteral,
    kOpReturn,
    // A read of a frame-held parameter (the kParameterName
    // kOpGetVariableNamed after it) whose value is the left operand of the
    // literal operator or compare-and-branch after that: when the frame holds
    // the parameter, its value is a number and the stack has room, both run
    // here in one step; otherwise control goes on to the two instructions,
    // which stay in the list as they were (branches may enter at either).
    kOpParameterAddLiteral,
    kOpParameterSubtractLiteral,
    kOpParameterMultiplyLiteral,
    kOpParameterModuloLiteral,
    kOpParameterLessLiteral,
    kOpParameterEqualsLiteral,
    kOpParameterCompareBranch,
    kOpParameterReturn,     // the same for a Return of the value read
    kOpCount,
};

// kOpGetVariableNamed flag: the name is neither empty, nor NaN, nor a path,
// so it goes straight to the scope chain.
constexpr uint8_t kPlainName = 4;

// Named instruction flag: the name is entry `value.number` of the running
// constant pool (with its hash and isPlainName flag from the pool), not a
// literal of the list.
constexpr uint8_t kPoolName = 128;

// kOpGetVariableNamed flag: the name is parameter `reg` of the function
// whose body this is (`parameterName` is the record's own copy of it), so a
// frame that holds that parameter answers without a lookup.
constexpr uint8_t kParameterName = 16;

// kOpCompareBranch flags.
constexpr uint8_t kCompareLiteral = 1;   // the right operand is `value`
constexpr uint8_t kCompareNegated = 2;   // a Not stands between the comparison and the If
constexpr uint8_t kCompareRegister = 8;  // the left operand is register `reg` (pushed by the same record)

// kOpPushString and kOpPushPool flag: the value is the name that a
// kOpSetVariableNamed takes, and nothing else reads it on the way, so a short
// text is pushed as a kDeferredName instead of a copy.
constexpr uint8_t kNameForSet = 1;

// kOpPushString: the literal is long enough for its copy to charge the
// budget (see copyTextLength).
constexpr uint8_t kLongText = 64;

// Literal operators and comparisons: `value` is a finite integer that the
// operator's integer form takes as it is (for Modulo neither 0 nor -1), so
// when the other operand is a finite integer too the decoded loop computes
// the result without looking at the literal again.
constexpr uint8_t kIntegerLiteral = 32;

struct ScriptObject;
struct PropertyNode;

// What a name lookup of one instruction found last time, and the inputs it
// depended on: the name's text, the running frame's scope (its kind, locals, activation,
// function and parameter count, scope object and target) or, for a method,
// the object. The node is reused while the context's propertyEpoch is still
// `epoch` and the inputs are the same; only nodes of objects are kept, never
// a frame-held parameter.
struct LookupCache {
    uint64_t epoch;          // 0: empty
    ScriptObject* locals;
    ScriptObject* activation;
    ScriptObject* function;
    ScriptObject* scopeObject;   // null unless the scope is a reference
    ScriptObject* target;        // the frame's target, or the method's object
    uint32_t scopeKind;
    int32_t parameterCount;
    uint8_t kind;
    uint8_t savedKind;
    PropertyNode* node;
    ScriptObject* owner;
    // The name text looked up: a literal of the list or an entry of a pool
    // (a pooled instruction may run under another pool than last time).
    const char* name;
    // SetVariable: 0 not known yet, 1 when `node` is the owner's own node
    // (updated in place), 2 when it is not (the name is set on the target).
    uint8_t ownState;
};

struct ActionInstruction {
    DecodedOp op;
    uint8_t code;        // the action code of the operator or record
    uint8_t reg;         // register number of the register instructions
    uint8_t flags;
    int32_t position;    // start of the record this instruction begins in
    int32_t next;        // byte position after the records it covers
    int32_t actions;     // actions it stands for (records that start in it)
    int32_t cost;        // actions from here to the end of its block (see above)
    int32_t target;      // branch target instruction, -1 when it is not one
    int32_t jumpTo;      // branch target byte position
    uint32_t hash;       // named instructions: nameHash of the name
    const char* parameterName;   // see kParameterName
    int32_t cache;       // named lookups and calls: index of their LookupCache, else -1
    bool recordStart;    // the first instruction of its record: control may enter here
    bool endsBlock;
    ActionValue value;   // literal operand; strings point into the list bytes
};

struct ActionProgram {
    const uint8_t* start;   // the list decoded (for a consistency check by the owner)
    int32_t length;
    // The pool of the function whose body this is (held by its record), for
    // which pooled parameter names were marked; null for other lists.
    const ConstantPool* pool;
    Vector<ActionInstruction> instructions;
    // Filled while the program runs, so writable through a const program.
    mutable Vector<LookupCache> caches;
};

// Decodes a list; null when out of memory (the failure is reported and the
// engine's abort flag raised). `function` is the record whose body the list
// is, or null.
ActionProgram* decodeActionList(ActionContext& context, const uint8_t* start, int32_t length,
                                const FunctionRecord* function);
void freeActionProgram(ActionProgram* program);
// The instruction at which control can enter at byte position `position`;
// -1 when no record of the decoded walk starts there.
int32_t findEntry(const ActionProgram& program, int32_t position);

} // namespace vok::script
