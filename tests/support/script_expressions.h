// Expressions for script tests, written the way the authoring tool compiles
// them: each one pushes one value. They nest, so a test reads like the
// script it stands for: call(text("abc"), "charAt", {integer(1)}).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "script_fixture.h"

namespace vok::test::expr {

using Expression = std::function<void(ActionBuilder&)>;
using Expressions = std::vector<Expression>;

inline Expression integer(int32_t value) { return [=](ActionBuilder& b) { b.pushInteger(value); }; }
inline Expression real(double value) { return [=](ActionBuilder& b) { b.pushDouble(value); }; }
inline Expression text(const std::string& value) { return [=](ActionBuilder& b) { b.pushString(value); }; }
inline Expression boolean(bool value) { return [=](ActionBuilder& b) { b.pushBoolean(value); }; }
inline Expression undefined() { return [](ActionBuilder& b) { b.pushUndefined(); }; }
inline Expression variable(const std::string& name) {
    return [=](ActionBuilder& b) { b.pushString(name).op(op::kGetVariable); };
}

// Arguments go on the stack last first, then their count.
inline void pushArguments(ActionBuilder& b, const Expressions& arguments) {
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) (*it)(b);
    b.pushInteger(static_cast<int32_t>(arguments.size()));
}

inline Expression call(Expression object, const std::string& method, Expressions arguments = {}) {
    return [=](ActionBuilder& b) {
        pushArguments(b, arguments);
        object(b);
        b.pushString(method).op(op::kCallMethod);
    };
}

inline Expression construct(const std::string& className, Expressions arguments = {}) {
    return [=](ActionBuilder& b) {
        pushArguments(b, arguments);
        b.pushString(className).op(op::kNewObject);
    };
}

inline Expression callFunction(const std::string& name, Expressions arguments = {}) {
    return [=](ActionBuilder& b) {
        pushArguments(b, arguments);
        b.pushString(name).op(op::kCallFunction);
    };
}

inline Expression member(Expression object, const std::string& name) {
    return [=](ActionBuilder& b) {
        object(b);
        b.pushString(name).op(op::kGetMember);
    };
}

// Statements: name = value; object.name = value; a value dropped.
inline Expression assign(const std::string& name, Expression value) {
    return [=](ActionBuilder& b) {
        b.pushString(name);
        value(b);
        b.op(op::kSetVariable);
    };
}
inline Expression setMember(Expression object, const std::string& name, Expression value) {
    return [=](ActionBuilder& b) {
        object(b);
        b.pushString(name);
        value(b);
        b.op(op::kSetMember);
    };
}
inline Expression discard(Expression value) {
    return [=](ActionBuilder& b) {
        value(b);
        b.op(op::kPop);
    };
}

// for (register = 0; register < count; register++) { statements }, laid
// out as compilers do (the test at the bottom), so the engine decodes it.
inline Expression loop(uint8_t reg, int32_t count, Expressions statements) {
    return [=](ActionBuilder& out) {
        ActionBuilder step;
        for (const Expression& statement : statements) statement(step);
        step.pushRegister(reg).op(op::kIncrement).op(op::kStoreRegister, Bytes{reg}).op(op::kPop);
        Bytes stepBytes = body(step);
        ActionBuilder test;
        test.pushRegister(reg).pushInteger(count).op(op::kLess2);
        Bytes testBytes = body(test);
        out.pushInteger(0).op(op::kStoreRegister, Bytes{reg}).op(op::kPop);
        out.jump(static_cast<int16_t>(stepBytes.size())).raw(stepBytes).raw(testBytes);
        out.branchIfTrue(static_cast<int16_t>(-static_cast<int>(stepBytes.size() + testBytes.size() + 5)));
    };
}

// The statements in order, as one action list.
inline Bytes program(const Expressions& statements) {
    ActionBuilder b;
    for (const Expression& statement : statements) statement(b);
    return b.finish();
}

// Runs the statements, then the expression, and gives the value it left
// as "typeof:text" (the fixture's stack form); "<empty>" when none.
inline std::string evaluate(ScriptFixture& f, const Expressions& statements, const Expression& value) {
    Expressions all = statements;
    all.push_back(value);
    f.clearStack();
    if (f.run(program(all)) != 1) return "<run failed>";
    std::vector<std::string> stack = f.stack();
    f.clearStack();
    return stack.empty() ? "<empty>" : stack.back();
}

} // namespace vok::test::expr
