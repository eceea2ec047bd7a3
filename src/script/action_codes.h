// The action codes the engine knows, in one table: each code with its name,
// the shape of its operands and the family of handlers it belongs to. The
// interpreter's switches, the decoder of action lists and the names tests
// print are all made from these lists, so a code is added or moved in one
// place only.
//
// A record is one byte of code; codes from 0x80 up are followed by a 16-bit
// little-endian payload length and that many payload bytes. The end code
// (0) closes a list.
//
// The operators are split into their own lists (two operands, one operand)
// because the loops and the decoder treat each list as one case: the X-macro
// lists expand to case labels where a switch needs them and to the lookup
// table below where a test is enough.
#pragma once

#include <cstdint>

namespace vok::script {

// What follows the code byte of a record.
enum class ActionOperands : uint8_t {
    kNone,            // no payload
    kFrame,           // 16-bit frame number (0-based)
    kTwoStrings,      // two zero-terminated strings (URL and window)
    kString,          // one zero-terminated string (target path or frame label)
    kRegister,        // one register number
    kConstantPool,    // 16-bit count, then that many zero-terminated strings
    kWaitFrame,       // 16-bit frame number, then the count of records to skip
    kSkipCount,       // the count of records to skip (the frame is popped)
    kBlockSize,       // 16-bit size of the block that follows the record
    kPushValues,      // typed values (see PushValueType)
    kBranchOffset,    // signed 16-bit offset from the end of the record
    kUrlFlags,        // one byte of request flags
    kFunction,        // name, parameter count and names, 16-bit body size (the body follows)
    kGotoFlags,       // flags (1: play, 2: a 16-bit frame bias follows)
};

// Which group of handlers runs the action.
enum class ActionFamily : uint8_t {
    kUnknown,         // not an action of the engine: skipped by its length
    kStack,           // operand stack and registers
    kVariables,       // variables, members and targets
    kBinaryOperator,  // two operands popped, one result pushed
    kUnaryOperator,   // one operand popped, one result pushed
    kOperator,        // other arithmetic, string and conversion actions
    kControl,         // branches and frame waits
    kCalls,           // calls, functions and scopes
    kClip,            // timeline, clip and player actions
    kIgnored,         // known, read and skipped: no effect in this engine
};

// The two-operand actions: X(code, name, operands, family).
#define VOK_BINARY_ACTIONS(X)                                   \
    X(0x0A, Add, kNone, kBinaryOperator)                        \
    X(0x0B, Subtract, kNone, kBinaryOperator)                   \
    X(0x0C, Multiply, kNone, kBinaryOperator)                   \
    X(0x0D, Divide, kNone, kBinaryOperator)                     \
    X(0x0E, Equals, kNone, kBinaryOperator)                     \
    X(0x0F, Less, kNone, kBinaryOperator)                       \
    X(0x10, And, kNone, kBinaryOperator)                        \
    X(0x11, Or, kNone, kBinaryOperator)                         \
    X(0x13, StringEquals, kNone, kBinaryOperator)               \
    X(0x21, StringAdd, kNone, kBinaryOperator)                  \
    X(0x29, StringLess, kNone, kBinaryOperator)                 \
    X(0x3F, Modulo, kNone, kBinaryOperator)                     \
    X(0x47, Add2, kNone, kBinaryOperator)                       \
    X(0x48, Less2, kNone, kBinaryOperator)                      \
    X(0x49, Equals2, kNone, kBinaryOperator)                    \
    X(0x60, BitAnd, kNone, kBinaryOperator)                     \
    X(0x61, BitOr, kNone, kBinaryOperator)                      \
    X(0x62, BitXor, kNone, kBinaryOperator)                     \
    X(0x63, BitLeftShift, kNone, kBinaryOperator)               \
    X(0x64, BitRightShift, kNone, kBinaryOperator)              \
    X(0x65, BitUnsignedRightShift, kNone, kBinaryOperator)      \
    X(0x66, StrictEquals, kNone, kBinaryOperator)

// The one-operand actions.
#define VOK_UNARY_ACTIONS(X)                                    \
    X(0x12, Not, kNone, kUnaryOperator)                         \
    X(0x14, StringLength, kNone, kUnaryOperator)                \
    X(0x18, ToInteger, kNone, kUnaryOperator)                   \
    X(0x32, CharToAscii, kNone, kUnaryOperator)                 \
    X(0x33, AsciiToChar, kNone, kUnaryOperator)                 \
    X(0x44, TypeOf, kNone, kUnaryOperator)                      \
    X(0x4A, ToNumber, kNone, kUnaryOperator)                    \
    X(0x4B, ToString, kNone, kUnaryOperator)                    \
    X(0x50, Increment, kNone, kUnaryOperator)                   \
    X(0x51, Decrement, kNone, kUnaryOperator)

// Actions that are read and skipped: they have no effect in this engine.
#define VOK_IGNORED_ACTIONS(X)                                  \
    X(0x35, MultibyteStringExtract, kNone, kIgnored)            \
    X(0x36, MultibyteCharToAscii, kNone, kIgnored)              \
    X(0x37, MultibyteAsciiToChar, kNone, kIgnored)

// Every other action, in code order: each has a handler of its own.
#define VOK_OTHER_ACTIONS(X)                                    \
    X(0x04, NextFrame, kNone, kClip)                            \
    X(0x05, PreviousFrame, kNone, kClip)                        \
    X(0x06, Play, kNone, kClip)                                 \
    X(0x07, Stop, kNone, kClip)                                 \
    X(0x09, StopSounds, kNone, kClip)                           \
    X(0x15, StringExtract, kNone, kOperator)                    \
    X(0x17, Pop, kNone, kStack)                                 \
    X(0x1C, GetVariable, kNone, kVariables)                     \
    X(0x1D, SetVariable, kNone, kVariables)                     \
    X(0x20, SetTarget2, kNone, kVariables)                      \
    X(0x22, GetProperty, kNone, kClip)                          \
    X(0x23, SetProperty, kNone, kClip)                          \
    X(0x24, CloneSprite, kNone, kClip)                          \
    X(0x25, RemoveSprite, kNone, kClip)                         \
    X(0x26, Trace, kNone, kClip)                                \
    X(0x27, StartDrag, kNone, kClip)                            \
    X(0x28, EndDrag, kNone, kClip)                              \
    X(0x2D, DeviceCommand, kNone, kClip)                        \
    X(0x30, RandomNumber, kNone, kOperator)                     \
    X(0x34, GetTime, kNone, kOperator)                          \
    X(0x3A, Delete, kNone, kVariables)                          \
    X(0x3B, Delete2, kNone, kVariables)                         \
    X(0x3C, DefineLocal, kNone, kVariables)                     \
    X(0x3D, CallFunction, kNone, kCalls)                        \
    X(0x3E, Return, kNone, kCalls)                              \
    X(0x40, NewObject, kNone, kCalls)                           \
    X(0x41, DefineLocal2, kNone, kVariables)                    \
    X(0x42, InitArray, kNone, kVariables)                       \
    X(0x43, InitObject, kNone, kVariables)                      \
    X(0x45, TargetPath, kNone, kClip)                           \
    X(0x46, Enumerate, kNone, kVariables)                       \
    X(0x4C, PushDuplicate, kNone, kStack)                       \
    X(0x4D, StackSwap, kNone, kStack)                           \
    X(0x4E, GetMember, kNone, kVariables)                       \
    X(0x4F, SetMember, kNone, kVariables)                       \
    X(0x52, CallMethod, kNone, kCalls)                          \
    X(0x81, GotoFrame, kFrame, kClip)                           \
    X(0x83, GetURL, kTwoStrings, kClip)                         \
    X(0x87, StoreRegister, kRegister, kStack)                   \
    X(0x88, ConstantPool, kConstantPool, kStack)                \
    X(0x8A, WaitForFrame, kWaitFrame, kControl)                 \
    X(0x8B, SetTarget, kString, kVariables)                     \
    X(0x8C, GoToLabel, kString, kClip)                          \
    X(0x8D, WaitForFrame2, kSkipCount, kControl)                \
    X(0x94, With, kBlockSize, kCalls)                           \
    X(0x96, Push, kPushValues, kStack)                          \
    X(0x99, Jump, kBranchOffset, kControl)                      \
    X(0x9A, GetURL2, kUrlFlags, kClip)                          \
    X(0x9B, DefineFunction, kFunction, kCalls)                  \
    X(0x9D, If, kBranchOffset, kControl)                        \
    X(0x9E, Call, kNone, kCalls)                                \
    X(0x9F, GotoFrame2, kGotoFlags, kClip)

#define VOK_ALL_ACTIONS(X) VOK_BINARY_ACTIONS(X) VOK_UNARY_ACTIONS(X) VOK_OTHER_ACTIONS(X) VOK_IGNORED_ACTIONS(X)

enum ActionCode : uint8_t {
    kActionEnd = 0x00,
#define VOK_ACTION_ENUM(code, name, operands, family) kAction##name = code,
    VOK_ALL_ACTIONS(VOK_ACTION_ENUM)
#undef VOK_ACTION_ENUM
};

// Codes from here up carry a payload length.
constexpr uint8_t kFirstActionWithPayload = 0x80;

// A case label per action of a list: `switch (code) { VOK_BINARY_ACTIONS(VOK_ACTION_CASE) ... }`.
#define VOK_ACTION_CASE(code, name, operands, family) case kAction##name:

// The type byte before each value of a Push record.
enum PushValueType : uint8_t {
    kPushString = 0,      // zero-terminated text
    kPushFloat = 1,       // 32-bit float
    kPushNull = 2,
    kPushUndefined = 3,
    kPushRegister = 4,    // register number
    kPushBoolean = 5,     // one byte
    kPushDouble = 6,      // 64-bit double, high word first
    kPushInteger = 7,     // 32-bit integer
    kPushConstant8 = 8,   // constant pool index, one byte
    kPushConstant16 = 9,  // constant pool index, two bytes
};

struct ActionCodeInfo {
    const char* name;       // null for a code the engine does not know
    ActionOperands operands;
    ActionFamily family;
};

namespace detail {
struct ActionCodeTable {
    ActionCodeInfo entries[256];
};
constexpr ActionCodeTable makeActionCodeTable() {
    ActionCodeTable table{};
    for (ActionCodeInfo& entry : table.entries) entry = {nullptr, ActionOperands::kNone, ActionFamily::kUnknown};
#define VOK_ACTION_ENTRY(code, name, operands, family) \
    table.entries[code] = {#name, ActionOperands::operands, ActionFamily::family};
    VOK_ALL_ACTIONS(VOK_ACTION_ENTRY)
#undef VOK_ACTION_ENTRY
    return table;
}
inline constexpr ActionCodeTable kActionCodeTable = makeActionCodeTable();
} // namespace detail

constexpr const ActionCodeInfo& actionCodeInfo(uint8_t code) { return detail::kActionCodeTable.entries[code]; }

// The record's name ("GetVariable"); null for a code the engine does not know.
constexpr const char* actionName(uint8_t code) { return actionCodeInfo(code).name; }

constexpr bool isBinaryAction(uint8_t code) { return actionCodeInfo(code).family == ActionFamily::kBinaryOperator; }
constexpr bool isUnaryAction(uint8_t code) { return actionCodeInfo(code).family == ActionFamily::kUnaryOperator; }
constexpr bool hasPayload(uint8_t code) { return code >= kFirstActionWithPayload; }

// Checks of the lists: no code twice, and operands only on codes that carry
// a payload.
constexpr bool actionListsConsistent() {
    int listed = 0;
#define VOK_ACTION_COUNT(code, name, operands, family) listed++;
    VOK_ALL_ACTIONS(VOK_ACTION_COUNT)
#undef VOK_ACTION_COUNT
    int known = 0;
    for (int code = 0; code < 256; code++) {
        const ActionCodeInfo& info = detail::kActionCodeTable.entries[code];
        if (info.name == nullptr) continue;
        known++;
        if (!hasPayload(static_cast<uint8_t>(code)) && info.operands != ActionOperands::kNone) return false;
    }
    return known == listed;
}
static_assert(actionListsConsistent(), "an action code listed twice, or operands on a code without payload");

// Little-endian readers of record payloads (callers check the length).
inline int32_t readUint16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t readUint32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace vok::script
