// The built-in classes of the action engine: what the class files share.
//
// createActionContext builds the class objects and their prototypes; then
// installBuiltinClasses hangs the native methods, constructors and constants
// on them, one install function per class family (builtin_*.cpp). Every
// method is a native function object stored as a property, so scripts find
// it through the ordinary prototype chain and may replace it.
//
// Methods follow the native calling convention (script_object.h): the
// arguments stay owned by the caller, a method that keeps one moves it out.
// A method called on a this-value of the wrong kind stores nothing, which
// the caller turns into undefined.
//
// Texts: a result longer than kMaxTextLength is not an allocation failure
// (the engine goes on); the method fails alone and gives undefined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/action_context.h"

namespace vok::script {

// Installs every class's methods; false on allocation failure.
[[nodiscard]] bool installBuiltinClasses(ActionContext& context);

[[nodiscard]] bool installObjectClasses(ActionContext& context);   // Object, Number, Boolean, String constructor
[[nodiscard]] bool installStringMethods(ActionContext& context);
[[nodiscard]] bool installArrayClass(ActionContext& context);
[[nodiscard]] bool installMathObject(ActionContext& context);
[[nodiscard]] bool installKeyColourSound(ActionContext& context);
[[nodiscard]] bool installDateClass(ActionContext& context);

// The player's random generator (RandomNumber and Math.random): a value in
// 0 .. n - 1, 0 when n < 1 (then the state does not move). Seeded from the
// tick count on first use.
int32_t drawRandom(ActionContext& context, int32_t n);

namespace builtin {

struct MethodEntry {
    const char* name;
    NativeFunction function;
};

// Stores one native function object per entry as a property of `holder`.
[[nodiscard]] bool addMethods(ActionContext& context, ScriptObject* holder, const MethodEntry* entries, size_t count);
template <size_t N>
[[nodiscard]] bool addMethods(ActionContext& context, ScriptObject* holder, const MethodEntry (&entries)[N]) {
    return addMethods(context, holder, entries, N);
}

// Argument i as a number: none when it is missing.
Number numberArgument(const ActionContext& context, int count, const ActionValue* arguments, int i);
// A finite integer or fixed number (not none, NaN or an infinity).
inline bool isFiniteNumber(Number n) {
    return (n.kind == kNumberInteger || n.kind == kNumberFixed) && !isInfinitePayload(n.payload);
}
// An index from a number: fixed values rounded (or truncated toward zero
// when `truncate`); false for none and NaN.
bool indexOf(Number n, bool truncate, int32_t* out);

// The text of a string or String wrapper this-value (never null for
// those: a missing string reads as ""); null for any other kind.
const char* thisText(const ActionValue* thisValue);

// Room for a text of `length` bytes plus the terminator. Null when the
// length exceeds the text limit (nothing reported) or when out of memory
// (reported, abort flag raised).
char* newText(ActionContext& context, size_t length);
// Copies `length` bytes of `text` into a new text (see newText).
char* textSlice(ActionContext& context, const char* text, size_t length);
// Stores a text result: undefined when `text` is null.
int storeText(ActionValue* result, char* text);

// A new object of `kind` whose __proto__ is the prototype of `classKind`,
// counted for the caller; null when out of memory.
ScriptObject* createInstance(ActionContext& context, uint32_t kind, uint32_t classKind);

// A fresh wrapper of `classKind` (the Number, String or Boolean wrapper
// kinds) with `inner` moved in, counted for the caller; null when out of
// memory (inner released).
ScriptObject* createWrapper(ActionContext& context, uint32_t wrapperKind, ActionValue& inner);

} // namespace builtin
} // namespace vok::script
