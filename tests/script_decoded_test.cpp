// Decoded action lists against the byte interpreter: every program runs
// once through the bytes alone and once with loops and repeated function
// bodies decoded, and both runs must leave the same stack, registers,
// variables and action count, also when the budget stops them mid-loop.
// Then the frame-held parameters of function calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "script/action_program.h"
#include "script_fixture.h"

namespace {

// A count cap for the runs compared below: the odd branches loop until it
// stops them, and the budget sweeps start from the runs it leaves whole.
constexpr uint32_t kMillionActions = 1000000;

using namespace vok::test;

using Strings = std::vector<std::string>;

Bytes branchOffset(int32_t offset) {
    return Bytes{static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
}

Bytes blockSize(const Bytes& block) { return branchOffset(static_cast<int32_t>(block.size())); }

// for (reg = 0; reg < count; reg++) body, with the test at the bottom as
// compilers lay it out.
void countedLoop(ActionBuilder& out, uint8_t reg, int32_t count, const Bytes& loopBody) {
    ActionBuilder step;
    step.raw(loopBody).pushRegister(reg).op(op::kIncrement).op(op::kStoreRegister, Bytes{reg}).op(op::kPop);
    Bytes stepBytes = body(step);
    ActionBuilder test;
    test.pushRegister(reg).pushInteger(count).op(op::kLess2);
    Bytes testBytes = body(test);
    out.pushInteger(0).op(op::kStoreRegister, Bytes{reg}).op(op::kPop);
    out.jump(static_cast<int16_t>(stepBytes.size())).raw(stepBytes).raw(testBytes);
    out.branchIfTrue(static_cast<int16_t>(-static_cast<int>(stepBytes.size() + testBytes.size() + 5)));
}

Bytes integerArithmetic() {
    ActionBuilder b;
    b.pushInteger(0).op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    ActionBuilder step;
    // r0 = r0 + r1 * 3 % 7 - 5 + !(r1 == 2)
    step.pushRegister(0).pushRegister(1).pushInteger(3).op(op::kMultiply).pushInteger(7).op(op::kModulo).op(op::kAdd2);
    step.pushInteger(5).op(op::kSubtract).pushRegister(1).pushInteger(2).op(op::kEquals2).op(op::kNot).op(op::kAdd);
    step.op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    countedLoop(b, 1, 40, body(step));
    b.pushString("sum").pushRegister(0).op(op::kSetVariable);
    return b.finish();
}

Bytes fixedArithmetic() {
    ActionBuilder b;
    b.pushInteger(0).op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    ActionBuilder step;
    step.pushRegister(0).pushDouble(0.5).op(op::kMultiply).pushDouble(1.25).op(op::kAdd2);
    step.op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    step.pushRegister(0).pushDouble(2.4).op(op::kLess2).op(op::kPop);
    countedLoop(b, 1, 30, body(step));
    // Values that leave the fast paths: infinity, NaN, strings, undefined.
    b.pushInteger(1).pushInteger(0).op(op::kDivide).pushInteger(1).op(op::kAdd2);
    b.pushString("abc").pushInteger(2).op(op::kMultiply);
    b.pushUndefined().pushInteger(4).op(op::kLess2);
    b.pushString("x").pushRegister(0).op(op::kSetVariable);
    return b.finish();
}

Bytes stringsAndObjects() {
    ActionBuilder b;
    b.pushString("s").pushString("").op(op::kSetVariable);
    b.pushString("arr").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    ActionBuilder step;
    step.pushString("s").pushString("s").op(op::kGetVariable).pushRegister(1).op(op::kAdd2).op(op::kSetVariable);
    step.pushString("arr").op(op::kGetVariable).pushRegister(1);
    step.pushString("a").pushRegister(1).pushString("b").pushString("t").pushInteger(2).op(op::kInitObject);
    step.op(op::kSetMember);
    countedLoop(b, 1, 12, body(step));
    ActionBuilder sum;
    sum.pushRegister(2).pushString("arr").op(op::kGetVariable).pushRegister(1).op(op::kGetMember);
    sum.pushString("a").op(op::kGetMember).op(op::kAdd2).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    b.pushInteger(0).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    countedLoop(b, 1, 12, body(sum));
    b.pushString("total").pushRegister(2).op(op::kSetVariable);
    return b.finish();
}

Bytes recursion() {
    ActionBuilder recurse;
    recurse.pushString("n").op(op::kGetVariable).pushInteger(1).op(op::kSubtract).pushInteger(1).pushString("fib").op(op::kCallFunction);
    recurse.pushString("n").op(op::kGetVariable).pushInteger(2).op(op::kSubtract).pushInteger(1).pushString("fib").op(op::kCallFunction);
    recurse.op(op::kAdd2).op(op::kReturn);
    ActionBuilder small;
    small.pushString("n").op(op::kGetVariable).op(op::kReturn);
    Bytes smallBytes = body(small);
    ActionBuilder fib;
    fib.pushString("n").op(op::kGetVariable).pushInteger(2).op(op::kLess2).op(op::kNot);
    fib.branchIfTrue(static_cast<int16_t>(smallBytes.size())).raw(smallBytes).raw(body(recurse));
    ActionBuilder b;
    defineFunction(b, "fib", {"n"}, body(fib));
    b.pushString("result").pushInteger(9).pushInteger(1).pushString("fib").op(op::kCallFunction).op(op::kSetVariable);
    return b.finish();
}

Bytes methodsThroughAPrototype() {
    ActionBuilder inc;
    inc.pushString("n").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).op(op::kReturn);
    ActionBuilder b;
    b.pushString("proto").pushString("inc");
    defineFunction(b, "", {}, body(inc));
    b.pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("obj").pushString("n").pushInteger(5).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("obj").op(op::kGetVariable).pushString("__proto__").pushString("proto").op(op::kGetVariable).op(op::kSetMember);
    b.pushInteger(0).op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    ActionBuilder call;
    call.pushRegister(0).pushInteger(0).pushString("obj").op(op::kGetVariable).pushString("inc").op(op::kCallMethod).op(op::kAdd2);
    call.op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    countedLoop(b, 1, 15, body(call));
    b.pushString("result").pushRegister(0).op(op::kSetVariable);
    return b.finish();
}

// Calls from a loop of every shape the direct call from the stack takes or
// leaves to the general path: fewer and more arguments than parameters, a
// count that is no integer, more parameters than the frame holds, methods
// through a prototype, on a clip and on a string, a call inside a with
// block, a name that is no function, and string arguments.
Bytes callsOfEveryShape() {
    ActionBuilder two;   // return a + "-" + typeof b
    two.pushString("a").op(op::kGetVariable).pushString("-").op(op::kAdd2);
    two.pushString("b").op(op::kGetVariable).op(op::kTypeOf).op(op::kAdd2).op(op::kReturn);
    ActionBuilder five;   // return a + e
    five.pushString("a").op(op::kGetVariable).pushString("e").op(op::kGetVariable).op(op::kAdd2).op(op::kReturn);
    ActionBuilder get;   // return k * 2
    get.pushString("k").op(op::kGetVariable).pushInteger(2).op(op::kMultiply).op(op::kReturn);
    ActionBuilder keep;   // v = x; return x
    keep.pushString("v").pushString("x").op(op::kGetVariable).op(op::kSetVariable);
    keep.pushString("x").op(op::kGetVariable).op(op::kReturn);
    ActionBuilder b;
    defineFunction(b, "two", {"a", "b"}, body(two));
    defineFunction(b, "five", {"a", "b", "c", "d", "e"}, body(five));
    b.pushString("proto").pushString("get");
    defineFunction(b, "", {}, body(get));
    b.pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("obj").pushString("k").pushInteger(3).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("obj").op(op::kGetVariable).pushString("__proto__").pushString("proto").op(op::kGetVariable).op(op::kSetMember);
    b.pushString("child").op(op::kGetVariable).pushString("m");
    defineFunction(b, "", {"x"}, body(keep));
    b.op(op::kSetMember);
    b.pushString("x").pushInteger(5).op(op::kSetVariable);
    b.pushString("s").pushString("").op(op::kSetVariable);
    b.pushInteger(0).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    ActionBuilder block;
    block.pushString("inner").pushRegister(1).pushInteger(1).pushString("two").op(op::kCallFunction).op(op::kSetVariable);
    Bytes blockBytes = body(block);
    ActionBuilder step;
    // s = s + two(r1) + two(r1, "x", "extra") + two("1" as the count)
    step.pushString("s").pushString("s").op(op::kGetVariable);
    step.pushRegister(1).pushInteger(1).pushString("two").op(op::kCallFunction).op(op::kAdd2);
    step.pushString("extra").pushString("x").pushRegister(1).pushInteger(3).pushString("two").op(op::kCallFunction);
    step.op(op::kAdd2);
    step.pushRegister(1).pushString("1").pushString("two").op(op::kCallFunction).op(op::kAdd2);
    // + "abc".get() + x()
    step.pushInteger(0).pushString("abc").pushString("get").op(op::kCallMethod).op(op::kAdd2);
    step.pushInteger(0).pushString("x").op(op::kCallFunction).op(op::kAdd2).op(op::kSetVariable);
    // r2 = r2 + five(r1, 2, 3, 4, 1) + obj.get() + child.m(r1)
    step.pushRegister(2).pushInteger(1).pushInteger(4).pushInteger(3).pushInteger(2).pushRegister(1).pushInteger(5);
    step.pushString("five").op(op::kCallFunction).op(op::kAdd2);
    step.pushInteger(0).pushString("obj").op(op::kGetVariable).pushString("get").op(op::kCallMethod).op(op::kAdd2);
    step.pushRegister(1).pushInteger(1).pushString("child").op(op::kGetVariable).pushString("m").op(op::kCallMethod);
    step.op(op::kAdd2).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    step.pushString("child").op(op::kGetVariable).op(op::kWith, blockSize(blockBytes)).raw(blockBytes);
    countedLoop(b, 1, 6, body(step));
    b.pushString("total").pushRegister(2).op(op::kSetVariable);
    return b.finish();
}

// A loop whose lookups find other nodes from one turn to the next: the
// function a name holds and the prototype of an object are swapped, a
// method is given to the object itself and deleted again, a function body
// declares a local of a name the clip also has, and a counter changes in
// place.
Bytes lookupsThatChange() {
    ActionBuilder one;
    one.pushString("one").op(op::kReturn);
    ActionBuilder two;
    two.pushString("two").op(op::kReturn);
    ActionBuilder shadow;   // var v = "local"; return v + x
    shadow.pushString("v").pushString("local").op(op::kDefineLocal);
    shadow.pushString("v").op(op::kGetVariable).pushString("x").op(op::kGetVariable).op(op::kAdd2).op(op::kReturn);
    ActionBuilder callK;   // return w.k()
    callK.pushInteger(0).pushString("w").op(op::kGetVariable).pushString("k").op(op::kCallMethod).op(op::kReturn);
    ActionBuilder callM;   // return obj.m()
    callM.pushInteger(0).pushString("obj").op(op::kGetVariable).pushString("m").op(op::kCallMethod).op(op::kReturn);
    ActionBuilder readK;   // return k
    readK.pushString("k").op(op::kGetVariable).op(op::kReturn);
    ActionBuilder b;
    defineFunction(b, "one", {}, body(one));
    defineFunction(b, "two", {}, body(two));
    defineFunction(b, "shadow", {}, body(shadow));
    defineFunction(b, "callK", {}, body(callK));
    defineFunction(b, "readK", {}, body(readK));
    defineFunction(b, "callM", {}, body(callM));
    b.pushString("base").pushString("k").pushString("one").op(op::kGetVariable).pushInteger(1).op(op::kInitObject);
    b.op(op::kSetVariable);
    b.pushString("w").pushInteger(0).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("w").op(op::kGetVariable).pushString("__proto__");
    b.pushString("base").op(op::kGetVariable).op(op::kSetMember);
    b.pushString("f").pushString("one").op(op::kGetVariable).op(op::kSetVariable);
    b.pushString("g").pushString("two").op(op::kGetVariable).op(op::kSetVariable);
    b.pushString("p").pushString("m").pushString("one").op(op::kGetVariable).pushInteger(1).op(op::kInitObject);
    b.op(op::kSetVariable);
    b.pushString("q").pushString("m").pushString("two").op(op::kGetVariable).pushInteger(1).op(op::kInitObject);
    b.op(op::kSetVariable);
    b.pushString("obj").pushInteger(0).op(op::kInitObject).op(op::kSetVariable);
    b.pushString("obj").op(op::kGetVariable).pushString("__proto__").pushString("p").op(op::kGetVariable).op(op::kSetMember);
    b.pushString("s").pushString("").op(op::kSetVariable);
    b.pushString("v").pushInteger(0).op(op::kSetVariable);
    b.pushString("x").pushInteger(0).op(op::kSetVariable);
    auto append = [](ActionBuilder& step, const std::function<void(ActionBuilder&)>& value) {
        step.pushString("s").pushString("s").op(op::kGetVariable);
        value(step);
        step.op(op::kAdd2).op(op::kSetVariable);
    };
    auto assign = [](ActionBuilder& step, const char* to, const char* from) {
        step.pushString(to).pushString(from).op(op::kGetVariable).op(op::kSetVariable);
    };
    auto callObjM = [](ActionBuilder& s) {
        s.pushInteger(0).pushString("obj").op(op::kGetVariable).pushString("m").op(op::kCallMethod);
    };
    ActionBuilder step;
    append(step, [](ActionBuilder& s) { s.pushInteger(0).pushString("f").op(op::kCallFunction); });
    append(step, callObjM);
    // obj.m = two; s += obj.m(); delete obj.m; s += obj.m()
    step.pushString("obj").op(op::kGetVariable).pushString("m").pushString("two").op(op::kGetVariable).op(op::kSetMember);
    append(step, callObjM);
    step.pushString("obj").op(op::kGetVariable).pushString("m").op(op::kDelete).op(op::kPop);
    append(step, callObjM);
    append(step, [](ActionBuilder& s) { s.pushString("v").op(op::kGetVariable); });
    append(step, [](ActionBuilder& s) { s.pushInteger(0).pushString("shadow").op(op::kCallFunction); });
    // The same call and read before and after a node of their name is made
    // in front of the one they found, or the one they found is deleted and
    // its memory taken by the next new node.
    auto callOnW = [](ActionBuilder& s) { s.pushInteger(0).pushString("callK").op(op::kCallFunction); };
    auto readOfK = [](ActionBuilder& s) { s.pushInteger(0).pushString("readK").op(op::kCallFunction); };
    append(step, callOnW);
    step.pushString("w").op(op::kGetVariable).pushString("k").pushString("two").op(op::kGetVariable).op(op::kSetMember);
    append(step, callOnW);
    step.pushString("w").op(op::kGetVariable).pushString("k").op(op::kDelete).op(op::kPop);
    append(step, callOnW);
    step.pushString("k").pushRegister(1).op(op::kSetVariable);
    append(step, readOfK);
    step.pushString("_root").op(op::kGetVariable).pushString("k").op(op::kDelete).op(op::kPop);
    step.pushString("kk").pushRegister(1).pushInteger(100).op(op::kAdd2).op(op::kSetVariable);
    append(step, readOfK);
    step.pushString("_root").op(op::kGetVariable).pushString("kk").op(op::kDelete).op(op::kPop);
    // swap f and g, swap p and q, obj.__proto__ = p, v = v + 1, x = x + 2;
    // the same method call before and after the prototype changes
    auto callOnObj = [](ActionBuilder& s) { s.pushInteger(0).pushString("callM").op(op::kCallFunction); };
    append(step, callOnObj);
    assign(step, "t", "f");
    assign(step, "f", "g");
    assign(step, "g", "t");
    assign(step, "t", "p");
    assign(step, "p", "q");
    assign(step, "q", "t");
    step.pushString("obj").op(op::kGetVariable).pushString("__proto__");
    step.pushString("p").op(op::kGetVariable).op(op::kSetMember);
    append(step, callOnObj);
    step.pushString("v").pushString("v").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).op(op::kSetVariable);
    step.pushString("x").pushString("x").op(op::kGetVariable).pushInteger(2).op(op::kAdd2).op(op::kSetVariable);
    countedLoop(b, 1, 5, body(step));
    return b.finish();
}

// A function calling itself without end, with an argument: the calls stop
// at the frame table's end, from the decoded body as from the bytes.
Bytes recursionToTheTableEnd() {
    ActionBuilder down;   // function down(n) { sum = n; down(n + 1); }
    down.pushString("sum").pushString("n").op(op::kGetVariable).op(op::kSetVariable);
    down.pushString("n").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).pushInteger(1).pushString("down");
    down.op(op::kCallFunction).op(op::kPop);
    ActionBuilder b;
    defineFunction(b, "down", {"n"}, body(down));
    b.pushInteger(0).pushInteger(1).pushString("down").op(op::kCallFunction).op(op::kPop);
    b.pushString("kept").pushString("done").op(op::kSetVariable);
    return b.finish();
}

// A loop whose body runs a with block on a child clip and a function whose
// body declares its own constant pool.
Bytes blocksAndPools() {
    ActionBuilder block;
    block.pushString("inner").pushRegister(1).op(op::kSetVariable);
    Bytes blockBytes = body(block);
    ActionBuilder fn;
    fn.constantPool({"pooled", "v"});
    fn.pushConstant(0).pushConstant(1).op(op::kGetVariable).op(op::kSetVariable).pushConstant(7).op(op::kReturn);
    ActionBuilder step;
    step.pushString("child").op(op::kGetVariable).op(op::kWith, blockSize(blockBytes)).raw(blockBytes);
    step.pushString("v").pushRegister(1).op(op::kSetVariable);
    step.pushInteger(0).pushString("fn").op(op::kCallFunction).op(op::kPop);
    ActionBuilder b;
    defineFunction(b, "fn", {}, body(fn));
    countedLoop(b, 1, 6, body(step));
    return b.finish();
}

// A loop whose body skips a record with WaitForFrame (frame 40 is never
// loaded) and branches into the middle of a Push record, whose payload
// bytes then run as Pop records.
Bytes oddBranches() {
    ActionBuilder step;
    step.op(0x8A, Bytes{40, 0, 1}).pushString("skipped").pushInteger(1).op(op::kSetVariable);
    step.pushString("kept").pushRegister(1).op(op::kSetVariable);
    ActionBuilder b;
    countedLoop(b, 1, 5, body(step));
    // Push integer 0x17171717, then jump back onto the first payload byte:
    // four Pop records, then the jump again, until the budget stops it.
    b.pushInteger(1).pushInteger(2).pushInteger(3).pushInteger(0x17171717);
    b.jump(-9);
    return b.finish();
}

// A parameter read whose value is the left operand of the literal operator
// after it, in every form the decoded loop joins into one step: the six
// operators and a comparison with and without Not before its If. The
// arguments are integers, numbers with a fraction, numeric and other
// strings, undefined (no argument) and an object; a second function
// declares a local of the parameter's name, so its frame does not answer;
// a jump lands on an operator's record with another value on the stack. A
// third function returns its parameter as it was read.
Bytes parameterOperands() {
    ActionBuilder ops;   // acc = (a - 1) + (a + 2) + (a * 3) + (a % 4) + (a < 5) + (a == 6)
    const struct {
        int32_t literal;
        uint8_t code;
    } kOperators[] = {{1, op::kSubtract}, {2, op::kAdd2}, {3, op::kMultiply}, {4, op::kModulo}, {5, op::kLess2},
                      {6, op::kEquals2}, {7, op::kAdd}, {8, op::kLess}, {9, op::kEquals}};
    ops.pushString("a").op(op::kGetVariable).pushInteger(0).op(op::kAdd2);
    for (const auto& entry : kOperators) {
        ops.pushString("a").op(op::kGetVariable).pushInteger(entry.literal).op(entry.code).op(op::kAdd2);
    }
    // if (!(a < 2)) skip; acc = acc + "small"; if (a < 10) skip; acc = acc + "big"
    ActionBuilder small;
    small.pushString("small").op(op::kAdd2);
    Bytes smallBytes = body(small);
    ActionBuilder big;
    big.pushString("big").op(op::kAdd2);
    Bytes bigBytes = body(big);
    ops.pushString("a").op(op::kGetVariable).pushInteger(2).op(op::kLess2).op(op::kNot);
    ops.branchIfTrue(static_cast<int16_t>(smallBytes.size())).raw(smallBytes);
    ops.pushString("a").op(op::kGetVariable).pushDouble(10.5).op(op::kLess2);
    ops.branchIfTrue(static_cast<int16_t>(bigBytes.size())).raw(bigBytes);
    // Push 100, jump over a read onto the "Push 1, Subtract" record.
    ActionBuilder read;
    read.pushString("a").op(op::kGetVariable);
    Bytes readBytes = body(read);
    ops.pushInteger(100).jump(static_cast<int16_t>(readBytes.size())).raw(readBytes);
    ops.pushInteger(1).op(op::kSubtract).op(op::kAdd2).op(op::kReturn);
    Bytes opsBytes = body(ops);
    ActionBuilder shadowed;   // var a = 20; then the same body
    shadowed.pushString("a").pushInteger(20).op(op::kDefineLocal).raw(opsBytes);
    ActionBuilder b;
    defineFunction(b, "ops", {"a"}, opsBytes);
    defineFunction(b, "shadowed", {"a"}, body(shadowed));
    ActionBuilder echo;
    echo.pushString("a").op(op::kGetVariable).op(op::kReturn);
    defineFunction(b, "echo", {"a"}, body(echo));
    b.pushString("s").pushString("").op(op::kSetVariable);
    ActionBuilder step;
    auto call = [&step](const char* function, const std::function<void(ActionBuilder&)>& argument) {
        step.pushString("s").pushString("s").op(op::kGetVariable).pushString("|").op(op::kAdd2);
        argument(step);
        step.pushString(function).op(op::kCallFunction).op(op::kAdd2).op(op::kSetVariable);
    };
    call("ops", [](ActionBuilder& a) { a.pushRegister(1).pushInteger(1); });
    call("ops", [](ActionBuilder& a) { a.pushRegister(1).pushDouble(0.5).op(op::kAdd2).pushInteger(1); });
    call("ops", [](ActionBuilder& a) { a.pushString("7").pushInteger(1); });
    call("ops", [](ActionBuilder& a) { a.pushString("abc").pushInteger(1); });
    call("ops", [](ActionBuilder& a) { a.pushInteger(0); });
    call("ops", [](ActionBuilder& a) { a.pushInteger(0).op(op::kInitObject).pushInteger(1); });
    call("ops", [](ActionBuilder& a) { a.pushInteger(0x7FFFFFFF).pushInteger(1); });
    call("shadowed", [](ActionBuilder& a) { a.pushRegister(1).pushInteger(1); });
    call("echo", [](ActionBuilder& a) { a.pushRegister(1).pushInteger(1); });
    call("echo", [](ActionBuilder& a) { a.pushString("text").pushInteger(1); });
    call("echo", [](ActionBuilder& a) { a.pushInteger(0).op(op::kInitObject).pushInteger(1); });
    call("echo", [](ActionBuilder& a) { a.pushInteger(0); });
    countedLoop(b, 1, 13, body(step));
    return b.finish();
}

// The integer loop of the benchmark, short enough that every budget up to
// its end is tried: registers pushed with a literal in one record, the
// literal operators after them, a sum stored and popped, the counter
// incremented in place and compared with the bound before the If, and the
// same with Not before the If counting down.
Bytes registerLoop() {
    ActionBuilder b;
    b.pushInteger(0).op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    ActionBuilder step;   // r0 = r0 + r1 * 3 % 7
    step.push(PushValues().reg(0).reg(1).integer(3)).op(op::kMultiply).pushInteger(7).op(op::kModulo).op(op::kAdd2);
    step.op(op::kStoreRegister, Bytes{0}).op(op::kPop);
    countedLoop(b, 1, 12, body(step));
    // do { r2 = r2 - 1; r3 = r2 * r2; } while (!(r2 < 1))
    b.pushInteger(5).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    ActionBuilder down;
    down.push(PushValues().reg(2).integer(1)).op(op::kSubtract).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    down.push(PushValues().reg(2).reg(2)).op(op::kMultiply).op(op::kStoreRegister, Bytes{3}).op(op::kPop);
    down.push(PushValues().reg(2).integer(1)).op(op::kLess2).op(op::kNot);
    Bytes downBytes = body(down);
    b.raw(downBytes).branchIfTrue(static_cast<int16_t>(-static_cast<int>(downBytes.size() + 5)));
    b.pushString("sum").pushRegister(0).op(op::kSetVariable);
    return b.finish();
}

// Copies and joins of a 32 KiB text, which cost the budget an action per
// KiB on top of their own (more than a block of the loop costs): the
// register copied on its own, before a register and a literal that join an
// operator in the same record, joined with a literal, and as the value of an
// object literal.
Bytes longTexts() {
    ActionBuilder b;
    b.pushString("x").op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    ActionBuilder doubling;   // r1 = r1 + r1
    doubling.push(PushValues().reg(1).reg(1)).op(op::kAdd2).op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    countedLoop(b, 0, 15, body(doubling));
    ActionBuilder step;
    step.push(PushValues().text("k").reg(1).integer(1)).op(op::kInitObject).op(op::kPop);
    step.pushRegister(1).op(op::kPop);
    step.push(PushValues().reg(1).reg(0).integer(3)).op(op::kMultiply).op(op::kAdd2).op(op::kPop);
    step.push(PushValues().reg(1).integer(2)).op(op::kAdd2).op(op::kPop);
    countedLoop(b, 0, 12, body(step));
    return b.finish();
}

// Every operator the decoded loop computes in one step, in each form it
// joins (both operands from registers with the result stored in a register,
// a register and a literal, a value on the stack and a literal, a register
// compared with a literal before an If with and without Not), on operands
// of every kind: integers, the integer infinities and their neighbours, a
// number with a fraction, numeric and other strings, undefined and an
// object. Each turn reads two values of the array into r1 and r2 and leaves
// every result on the stack.
Bytes operandKinds() {
    ActionBuilder b;
    // vals = [5, -3, 0, 2.5, "7", "abc", undefined, 0x7FFFFFFF, 0x7FFFFFFE, -0x7FFFFFFF, 65536, {}]
    const int32_t kValueCount = 12;
    b.pushString("vals");
    b.pushInteger(0).op(op::kInitObject).pushInteger(65536).pushInteger(-0x7FFFFFFF).pushInteger(0x7FFFFFFE);
    b.pushInteger(0x7FFFFFFF).pushUndefined().pushString("abc").pushString("7").pushDouble(2.5).pushInteger(0);
    b.pushInteger(-3).pushInteger(5).pushInteger(kValueCount).op(op::kInitArray).op(op::kSetVariable);
    const uint8_t kOperators[] = {op::kAdd2,   op::kAdd,  op::kSubtract, op::kMultiply, op::kModulo,
                                  op::kLess2,  op::kLess, op::kEquals2,  op::kEquals};
    const std::function<void(PushValues&)> kLiterals[] = {
        [](PushValues& v) { v.integer(3); },          [](PushValues& v) { v.integer(0); },
        [](PushValues& v) { v.integer(-1); },         [](PushValues& v) { v.integer(0x7FFFFFFF); },
        [](PushValues& v) { v.integer(-0x7FFFFFFF); }, [](PushValues& v) { v.real(2.5); },
        [](PushValues& v) { v.text("4"); },
    };
    ActionBuilder step;
    // r1 = vals[r0 % 12]; r2 = vals[(r0 * 7 + 3) % 12]
    step.pushString("vals").op(op::kGetVariable).push(PushValues().reg(0).integer(kValueCount)).op(op::kModulo);
    step.op(op::kGetMember).op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    step.pushString("vals").op(op::kGetVariable).push(PushValues().reg(0).integer(7)).op(op::kMultiply);
    step.pushInteger(3).op(op::kAdd2).pushInteger(kValueCount).op(op::kModulo);
    step.op(op::kGetMember).op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    for (uint8_t code : kOperators) {
        step.push(PushValues().reg(1).reg(2)).op(code).op(op::kStoreRegister, Bytes{3}).op(op::kPop);
        step.pushRegister(3);
        for (const auto& literal : kLiterals) {
            PushValues values;
            values.reg(1);
            literal(values);
            step.push(values).op(code);
            PushValues alone;
            literal(alone);
            step.pushRegister(2).push(alone).op(code);
        }
    }
    for (const auto& literal : kLiterals) {
        for (bool negated : {false, true}) {
            // if (r1 < literal) (or its negation) skip pushing "n"
            ActionBuilder skipped;
            skipped.pushString("n");
            Bytes skippedBytes = body(skipped);
            PushValues values;
            values.reg(1);
            literal(values);
            step.push(values).op(op::kLess2);
            if (negated) step.op(op::kNot);
            step.branchIfTrue(static_cast<int16_t>(skippedBytes.size())).raw(skippedBytes);
        }
    }
    // r1 = r1 + r2, into a register that may hold an object or a string
    step.push(PushValues().reg(1).reg(2)).op(op::kAdd2).op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    countedLoop(b, 0, kValueCount, body(step));
    return b.finish();
}

// The authoring tool's form: one constant pool, every variable and member
// by name, loops testing at the top, no registers. Besides the plain reads
// and writes: a function with a pooled parameter name, a method and a member
// that find their name on the prototype until the loop gives the objects
// their own nodes (which must hide the prototype's), objects made in the
// loop, a
// SetVariable of a path name, a name read by StoreRegister before the
// SetVariable that takes it, an entry the pool does not hold, and a text
// that outgrows the copy charge's unit while it is assigned.
Bytes authoringToolForm() {
    NamePool pool;
    auto pushNames = [&pool](ActionBuilder& a, std::initializer_list<const char*> names) {
        PushValues values;
        for (const char* name : names) values.constant(pool(name));
        a.push(values);
    };
    ActionBuilder fib;   // if (n < 2) return n; return fib(n - 1) + fib(n - 2)
    ActionBuilder small;
    pushNames(small, {"n"});
    small.op(op::kGetVariable).op(op::kReturn);
    Bytes smallBytes = body(small);
    pushNames(fib, {"n"});
    fib.op(op::kGetVariable).pushInteger(2).op(op::kLess2).op(op::kNot);
    fib.branchIfTrue(static_cast<int16_t>(smallBytes.size())).raw(smallBytes);
    for (int step : {1, 2}) {
        pushNames(fib, {"n"});
        fib.op(op::kGetVariable).pushInteger(step).op(op::kSubtract).push(PushValues().integer(1).constant(pool("fib")));
        fib.op(op::kCallFunction);
    }
    fib.op(op::kAdd2).op(op::kReturn);
    ActionBuilder get;   // return n
    pushNames(get, {"n"});
    get.op(op::kGetVariable).op(op::kReturn);

    ActionBuilder b;
    defineFunction(b, "fib", {"n"}, body(fib));
    for (const char* name : {"sum", "x", "total", "i"}) b.push(PushValues().constant(pool(name)).integer(0)).op(op::kSetVariable);
    pushNames(b, {"s", ""});
    b.op(op::kSetVariable);
    pushNames(b, {"proto", "get"});
    defineFunction(b, "", {}, body(get));
    b.pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    pushNames(b, {"proto"});
    b.op(op::kGetVariable).push(PushValues().constant(pool("n")).integer(1)).op(op::kSetMember);
    for (const char* name : {"obj", "rec"}) {
        pushNames(b, {name});
        b.pushInteger(0).op(op::kInitObject).op(op::kSetVariable);
        pushNames(b, {name});
        b.op(op::kGetVariable);
        pushNames(b, {"__proto__", "proto"});
        b.op(op::kGetVariable).op(op::kSetMember);
    }
    pushNames(b, {"arr"});
    b.pushInteger(0).op(op::kInitArray).op(op::kSetVariable);

    ActionBuilder test;
    pushNames(test, {"i"});
    test.op(op::kGetVariable).pushInteger(30).op(op::kLess2);
    ActionBuilder step;
    // sum = sum + i * 3 % 7
    pushNames(step, {"sum", "sum"});
    step.op(op::kGetVariable);
    pushNames(step, {"i"});
    step.op(op::kGetVariable).pushInteger(3).op(op::kMultiply).pushInteger(7).op(op::kModulo).op(op::kAdd2).op(op::kSetVariable);
    // arr[i] = {a: i}; total = total + arr[i].a
    pushNames(step, {"arr"});
    step.op(op::kGetVariable);
    pushNames(step, {"i"});
    step.op(op::kGetVariable);
    pushNames(step, {"a", "i"});
    step.op(op::kGetVariable).pushInteger(1).op(op::kInitObject).op(op::kSetMember);
    pushNames(step, {"total", "total"});
    step.op(op::kGetVariable);
    pushNames(step, {"arr"});
    step.op(op::kGetVariable);
    pushNames(step, {"i"});
    step.op(op::kGetVariable).op(op::kGetMember);
    pushNames(step, {"a"});
    step.op(op::kGetMember).op(op::kAdd2).op(op::kSetVariable);
    // total = total + rec.n (on the prototype, then the object's own)
    pushNames(step, {"total", "total"});
    step.op(op::kGetVariable);
    pushNames(step, {"rec"});
    step.op(op::kGetVariable);
    pushNames(step, {"n"});
    step.op(op::kGetMember).op(op::kAdd2).op(op::kSetVariable);
    // if (i == 15) { obj.n = 100; rec.n = 50 }
    ActionBuilder own;
    for (const char* name : {"obj", "rec"}) {
        pushNames(own, {name});
        own.op(op::kGetVariable);
        own.push(PushValues().constant(pool("n")).integer(name[0] == 'o' ? 100 : 50)).op(op::kSetMember);
    }
    Bytes ownBytes = body(own);
    pushNames(step, {"i"});
    step.op(op::kGetVariable).pushInteger(15).op(op::kEquals2).op(op::kNot);
    step.branchIfTrue(static_cast<int16_t>(ownBytes.size())).raw(ownBytes);
    // x = x + obj.get() + fib(5)
    pushNames(step, {"x", "x"});
    step.op(op::kGetVariable).push(PushValues().integer(0).constant(pool("obj"))).op(op::kGetVariable);
    pushNames(step, {"get"});
    step.op(op::kCallMethod).op(op::kAdd2).push(PushValues().integer(5).integer(1).constant(pool("fib")));
    step.op(op::kCallFunction).op(op::kAdd2).op(op::kSetVariable);
    // _root.kept = i; v = i (the name read by StoreRegister first); a missing
    // entry read and dropped
    pushNames(step, {"_root.kept", "i"});
    step.op(op::kGetVariable).op(op::kSetVariable);
    pushNames(step, {"v"});
    step.op(op::kStoreRegister, Bytes{2}).op(op::kPop);
    step.pushRegister(2);
    pushNames(step, {"i"});
    step.op(op::kGetVariable).op(op::kSetVariable);
    step.pushConstant(200).op(op::kGetVariable).op(op::kPop);
    // s = s + "<long text>"
    pushNames(step, {"s", "s"});
    step.op(op::kGetVariable);
    pushNames(step, {std::string(200, 'w').c_str()});
    step.op(op::kAdd2).op(op::kSetVariable);
    // i++
    pushNames(step, {"i", "i"});
    step.op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    whileLoop(b, test, step);
    pushNames(b, {"result", "total"});
    b.op(op::kGetVariable).op(op::kSetVariable);
    return pool.finish(b);
}

// A loop that reads a member by name, found on the prototype until the loop
// gives the object a node of its own, which must hide the prototype's from
// then on; nothing else in the loop makes or frees objects.
Bytes memberHiddenInALoop() {
    NamePool pool;
    ActionBuilder b;
    for (const char* name : {"total", "i"}) b.push(PushValues().constant(pool(name)).integer(0)).op(op::kSetVariable);
    b.push(PushValues().constant(pool("proto")).constant(pool("n")).integer(1).integer(1)).op(op::kInitObject).op(op::kSetVariable);
    b.push(PushValues().constant(pool("rec")).integer(0)).op(op::kInitObject).op(op::kSetVariable);
    b.pushConstant(pool("rec")).op(op::kGetVariable);
    b.push(PushValues().constant(pool("__proto__")).constant(pool("proto"))).op(op::kGetVariable).op(op::kSetMember);
    ActionBuilder test;
    test.pushConstant(pool("i")).op(op::kGetVariable).pushInteger(30).op(op::kLess2);
    ActionBuilder own;   // rec.n = 50
    own.pushConstant(pool("rec")).op(op::kGetVariable).push(PushValues().constant(pool("n")).integer(50)).op(op::kSetMember);
    Bytes ownBytes = body(own);
    ActionBuilder step;
    step.push(PushValues().constant(pool("total")).constant(pool("total"))).op(op::kGetVariable);
    step.pushConstant(pool("rec")).op(op::kGetVariable).pushConstant(pool("n")).op(op::kGetMember).op(op::kAdd2);
    step.op(op::kSetVariable);
    step.pushConstant(pool("i")).op(op::kGetVariable).pushInteger(15).op(op::kEquals2).op(op::kNot);
    step.branchIfTrue(static_cast<int16_t>(ownBytes.size())).raw(ownBytes);
    step.push(PushValues().constant(pool("i")).constant(pool("i"))).op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    whileLoop(b, test, step);
    return pool.finish(b);
}

// A function body whose loop declares a second pool on each round but the
// first, which it enters past that declaration: the same instructions look
// up the entries of two pools in turn, the last round's under the second
// pool, the next call's first under the record's pool again.
Bytes poolChangingInALoop() {
    NamePool pool;
    for (const char* name : {"sum", "x", "pooled", "v", "k"}) pool(name);
    ActionBuilder second;
    second.constantPool({"v", "pooled", "unused", "none", "k"});
    Bytes secondBytes = body(second);
    ActionBuilder step;
    // entries 0 and 1: sum and x under the first pool, v and pooled under
    // the second; entry 4 is k in both
    step.push(PushValues().constant(0).constant(0)).op(op::kGetVariable);
    step.pushConstant(1).op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
    step.push(PushValues().constant(4).constant(4)).op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    step.pushConstant(4).op(op::kGetVariable).pushInteger(4).op(op::kLess2);
    Bytes stepBytes = body(step);
    ActionBuilder fn;
    fn.push(PushValues().constant(pool("k")).integer(0)).op(op::kSetVariable);
    fn.jump(static_cast<int16_t>(secondBytes.size())).raw(secondBytes).raw(stepBytes);
    fn.branchIfTrue(static_cast<int16_t>(-static_cast<int>(secondBytes.size() + stepBytes.size() + 5)));
    ActionBuilder b;
    defineFunction(b, "fn", {}, body(fn));
    for (const char* name : {"sum", "x", "pooled", "v"}) b.push(PushValues().constant(pool(name)).integer(3)).op(op::kSetVariable);
    for (int call = 0; call < 3; call++) b.pushInteger(0).pushString("fn").op(op::kCallFunction).op(op::kPop);
    return pool.finish(b);
}

struct Digest {
    int result;
    Strings stack;
    Strings registers;
    Strings variables;
    uint32_t actions;
    uint32_t budgetExceeded;

    bool operator==(const Digest& other) const {
        return result == other.result && stack == other.stack && registers == other.registers &&
               variables == other.variables && actions == other.actions && budgetExceeded == other.budgetExceeded;
    }
};

std::ostream& operator<<(std::ostream& out, const Digest& d) {
    out << "result " << d.result << ", actions " << d.actions << ", budget stops " << d.budgetExceeded << ", stack [";
    for (const std::string& item : d.stack) out << item << " ";
    out << "], registers [";
    for (const std::string& item : d.registers) out << item << " ";
    out << "], variables [";
    for (const std::string& item : d.variables) out << item << " ";
    return out << "]";
}

const char* const kWatched[] = {"sum", "x", "s", "total", "result", "pooled", "v", "inner", "skipped", "kept"};

Digest runOnce(const Bytes& program, bool bytesOnly, uint32_t budget) {
    ScriptFixture f;
    FakeClip* child = f.addClip("child", f.root);
    f.context->byteInterpreterOnly = bytesOnly;
    f.context->actionBudget = budget;
    Digest digest;
    digest.result = f.run(program);
    digest.stack = f.stack();
    for (const vok::script::ActionValue& value : f.context->registers) digest.registers.push_back(f.text(value));
    for (const char* name : kWatched) {
        digest.variables.push_back(std::string(name) + "=" + f.variable(name) + "/" + f.variable(name, child));
    }
    digest.actions = f.context->mostActionsInRun;
    digest.budgetExceeded = f.context->budgetExceeded;
    return digest;
}

struct Program {
    const char* name;
    Bytes (*build)();
};

const Program kPrograms[] = {
    {"integer arithmetic", integerArithmetic}, {"fixed arithmetic", fixedArithmetic},
    {"strings and objects", stringsAndObjects}, {"recursion", recursion},
    {"methods through a prototype", methodsThroughAPrototype}, {"with blocks and pools", blocksAndPools},
    {"odd branches", oddBranches}, {"calls of every shape", callsOfEveryShape},
    {"lookups that change under a loop", lookupsThatChange},
    {"recursion to the frame table's end", recursionToTheTableEnd},
    {"parameter operands", parameterOperands},
    {"register loop", registerLoop},
    {"long texts", longTexts},
    {"operand kinds", operandKinds},
    {"the authoring tool's form", authoringToolForm},
    {"a pool changing in a loop", poolChangingInALoop},
    {"a member hidden in a loop", memberHiddenInALoop},
};

TEST(DecodedLists, ProgramsEndAsTheyDoThroughTheBytes) {
    for (const Program& program : kPrograms) {
        Bytes bytes = program.build();
        Digest bytesOnly = runOnce(bytes, true, kMillionActions);
        Digest decoded = runOnce(bytes, false, kMillionActions);
        EXPECT_EQ(decoded, bytesOnly) << program.name;
    }
}

TEST(DecodedLists, AnyBudgetStopsAtTheSameAction) {
    for (const Program& program : kPrograms) {
        Bytes bytes = program.build();
        uint32_t total = runOnce(bytes, true, kMillionActions).actions;
        uint32_t last = total < 400 ? total + 2 : 400;
        for (uint32_t budget = 1; budget <= last; budget++) {
            Digest bytesOnly = runOnce(bytes, true, budget);
            Digest decoded = runOnce(bytes, false, budget);
            ASSERT_EQ(decoded, bytesOnly) << program.name << " with a budget of " << budget;
        }
    }
}

// Past the first few hundred actions the loops run decoded: budgets spread
// over the rest of each run (up to 50,000 actions: the odd branches run
// until the default budget stops them) end inside their blocks and fused
// forms, also after long texts were joined.
TEST(DecodedLists, BudgetsEndingInsideDecodedLoopsStopAtTheSameAction) {
    for (const Program& program : kPrograms) {
        Bytes bytes = program.build();
        uint32_t total = runOnce(bytes, true, kMillionActions).actions;
        uint32_t last = total < 50000 ? total : 50000;
        for (uint32_t budget = 401; budget < last; budget += 37) {
            Digest bytesOnly = runOnce(bytes, true, budget);
            Digest decoded = runOnce(bytes, false, budget);
            ASSERT_EQ(decoded, bytesOnly) << program.name << " with a budget of " << budget;
        }
    }
}

TEST(DecodedLists, EveryFailedAllocationAbortsTheRunWithoutLeaks) {
    for (const Program& program : kPrograms) {
        Bytes bytes = program.build();
        SCOPED_TRACE(program.name);
        vok::test::sweepAllocationFailures(
            [&](vok::test::SweepRound& round) {
                ScriptFixture f;
                f.addClip("child", f.root);
                vok::test::startFailing(round);
                int result = f.run(bytes);
                if (!vok::test::stopFailing(round)) {
                    EXPECT_EQ(result, 1) << program.name;
                } else {
                    EXPECT_EQ(result, 0) << program.name << ", allocation " << round.failingAllocation;
                    EXPECT_TRUE(f.context->abortFlag) << program.name << ", allocation " << round.failingAllocation;
                }
            },
            {.maximumRounds = 19999});
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(DecodedLists, LoopsAndRepeatedFunctionsAreDecodedAndTheirResultsKept) {
    ScriptFixture f;
    ASSERT_EQ(f.run(recursion()), 1);
    EXPECT_EQ(f.variable("result"), "34");
    vok::script::PropertyNode* fib = vok::script::lookupOwn(f.root->object, "fib");
    ASSERT_NE(fib, nullptr);
    ASSERT_EQ(fib->value.kind, vok::script::kScriptFunction);
    // The body ran many times, so it is kept decoded with the function.
    EXPECT_NE(fib->value.object->function->program, nullptr);

    ScriptFixture g;
    ASSERT_EQ(g.run(integerArithmetic()), 1);
    int32_t sum = 0;
    for (int32_t i = 0; i < 40; i++) sum += i * 3 % 7 - 5 + (i == 2 ? 0 : 1);
    EXPECT_EQ(g.variable("sum"), std::to_string(sum));
}

TEST(DecodedLists, ParameterReadsJoinTheLiteralOperatorsAfterThem) {
    ScriptFixture f;
    ASSERT_EQ(f.run(parameterOperands()), 1);
    vok::script::PropertyNode* ops = vok::script::lookupOwn(f.root->object, "ops");
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(ops->value.kind, vok::script::kScriptFunction);
    const vok::script::ActionProgram* program = ops->value.object->function->program;
    ASSERT_NE(program, nullptr);
    int joined[vok::script::kOpCount] = {};
    for (const vok::script::ActionInstruction& instruction : program->instructions) joined[instruction.op]++;
    // Subtract twice (the second read is one the jump passes over), Add2
    // twice (the first term too) and Add, Less2 and Less, Equals2 and
    // Equals, and the two comparisons before an If.
    EXPECT_EQ(joined[vok::script::kOpParameterSubtractLiteral], 2);
    EXPECT_EQ(joined[vok::script::kOpParameterAddLiteral], 3);
    EXPECT_EQ(joined[vok::script::kOpParameterMultiplyLiteral], 1);
    EXPECT_EQ(joined[vok::script::kOpParameterModuloLiteral], 1);
    EXPECT_EQ(joined[vok::script::kOpParameterLessLiteral], 2);
    EXPECT_EQ(joined[vok::script::kOpParameterEqualsLiteral], 2);
    EXPECT_EQ(joined[vok::script::kOpParameterCompareBranch], 2);
    EXPECT_EQ(joined[vok::script::kOpParameterReturn], 0);

    vok::script::PropertyNode* echo = vok::script::lookupOwn(f.root->object, "echo");
    ASSERT_NE(echo, nullptr);
    ASSERT_EQ(echo->value.kind, vok::script::kScriptFunction);
    ASSERT_NE(echo->value.object->function->program, nullptr);
    ASSERT_GE(echo->value.object->function->program->instructions.size(), 1u);
    EXPECT_EQ(echo->value.object->function->program->instructions[0].op, vok::script::kOpParameterReturn);
}

// The operators of operandKinds in the forms the decoder joins them into,
// and the literals it lets the integer forms take as they are: finite
// integers, except 0 and -1 as divisors of Modulo.
TEST(DecodedLists, RegisterOperandsAndStoresJoinTheOperatorsAroundThem) {
    using namespace vok::script;
    ScriptFixture f;
    Bytes bytes = operandKinds();
    ActionProgram* program = decodeActionList(*f.context, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    ASSERT_NE(program, nullptr);
    int joined[kOpCount] = {};
    for (const ActionInstruction& instruction : program->instructions) joined[instruction.op]++;
    // Add2 and Add, Less2 and Less, Equals2 and Equals; the last Add2 stores
    // into one of its operands' registers.
    const struct {
        DecodedOp stored;
        DecodedOp withRegister;
        int codes;
    } kJoined[] = {{kOpAddStorePop, kOpAddRegisterLiteral, 2},
                   {kOpSubtractStorePop, kOpSubtractRegisterLiteral, 1},
                   {kOpMultiplyStorePop, kOpMultiplyRegisterLiteral, 1},
                   {kOpModuloStorePop, kOpModuloRegisterLiteral, 1},
                   {kOpLessStorePop, kOpLessRegisterLiteral, 2},
                   {kOpEqualsStorePop, kOpEqualsRegisterLiteral, 2}};
    for (const auto& entry : kJoined) {
        bool lastAdd = entry.stored == kOpAddStorePop;
        // Seven literals per code; the array index reads r0 % 12 and r0 * 7.
        bool readsIndex = entry.stored == kOpModuloStorePop || entry.stored == kOpMultiplyStorePop;
        EXPECT_EQ(joined[entry.stored], entry.codes + (lastAdd ? 1 : 0)) << entry.stored;
        EXPECT_EQ(joined[entry.withRegister], 7 * entry.codes + (readsIndex ? 1 : 0)) << entry.withRegister;
    }
    EXPECT_EQ(joined[kOpCompareRegisterBranch], 14);

    // Whether each literal carries kIntegerLiteral, for Modulo and the rest.
    const struct {
        int32_t literal;
        bool forModulo;
        bool forOthers;
    } kIntegerLiterals[] = {{3, true, true},           {7, true, true},    {12, true, true},
                            {0, false, true},          {-1, false, true},  {0x7FFFFFFF, false, false},
                            {-0x7FFFFFFF, true, true}};
    int checked = 0;
    for (const ActionInstruction& instruction : program->instructions) {
        bool literalOperator = instruction.op >= kOpAddLiteral && instruction.op <= kOpEqualsRegisterLiteral;
        if (!literalOperator && instruction.op != kOpCompareRegisterBranch) continue;
        bool marked = (instruction.flags & kIntegerLiteral) != 0;
        if (instruction.value.kind != kInteger) {
            EXPECT_FALSE(marked) << "a literal of kind " << instruction.value.kind;
            continue;
        }
        bool modulo = instruction.op == kOpModuloLiteral || instruction.op == kOpModuloRegisterLiteral;
        bool found = false;
        for (const auto& entry : kIntegerLiterals) {
            if (entry.literal != instruction.value.number) continue;
            EXPECT_EQ(marked, modulo ? entry.forModulo : entry.forOthers) << entry.literal << (modulo ? " as a divisor" : "");
            found = true;
            checked++;
        }
        EXPECT_TRUE(found) << instruction.value.number;
    }
    EXPECT_GT(checked, 100);
    freeActionProgram(program);
}

// ---- Parameters held by the frame ---------------------------------------------------------

struct ParameterCase {
    const char* name;
    std::vector<std::string> parameters;
    Bytes (*functionBody)();
    std::vector<int32_t> arguments;   // in call order
    const char* expected;             // the call's result as the fixture shows it
};

Bytes argumentsObjectMember() {
    // return arguments.b + a
    ActionBuilder fn;
    fn.pushString("arguments").op(op::kGetVariable).pushString("b").op(op::kGetMember);
    fn.pushString("a").op(op::kGetVariable).op(op::kAdd2).op(op::kReturn);
    return body(fn);
}

Bytes assignParameter() {
    // x = x + 1; return x
    ActionBuilder fn;
    fn.pushString("x").pushString("x").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).op(op::kSetVariable);
    fn.pushString("X").op(op::kGetVariable).op(op::kReturn);
    return body(fn);
}

Bytes parameterInsideWith() {
    // with (child) { return x * 2; }
    ActionBuilder block;
    block.pushString("x").op(op::kGetVariable).pushInteger(2).op(op::kMultiply).op(op::kReturn);
    Bytes blockBytes = body(block);
    ActionBuilder fn;
    fn.pushString("child").op(op::kGetVariable).op(op::kWith, blockSize(blockBytes)).raw(blockBytes);
    return body(fn);
}

Bytes returnFirstName() {
    ActionBuilder fn;
    fn.pushString("a").op(op::kGetVariable).op(op::kReturn);
    return body(fn);
}

Bytes changeThroughArguments() {
    // arguments.y = 9; return y
    ActionBuilder fn;
    fn.pushString("arguments").op(op::kGetVariable).pushString("y").pushInteger(9).op(op::kSetMember);
    fn.pushString("y").op(op::kGetVariable).op(op::kReturn);
    return body(fn);
}

Bytes localHidesParameter() {
    // var x = x * 10; return x
    ActionBuilder fn;
    fn.pushString("x").pushString("x").op(op::kGetVariable).pushInteger(10).op(op::kMultiply).op(op::kDefineLocal);
    fn.pushString("x").op(op::kGetVariable).op(op::kReturn);
    return body(fn);
}

Bytes missingArgument() {
    ActionBuilder fn;
    fn.pushString("b").op(op::kGetVariable).op(op::kTypeOf).op(op::kReturn);
    return body(fn);
}

TEST(FrameParameters, BehaveAsTheActivationObjectDid) {
    const ParameterCase cases[] = {
        {"arguments names the parameters", {"a", "b"}, argumentsObjectMember, {1, 2}, "number:3"},
        {"assignment updates the parameter, any case", {"x"}, assignParameter, {41}, "number:42"},
        {"a with block sees the parameters", {"x"}, parameterInsideWith, {21}, "number:42"},
        {"a name given twice keeps the first argument", {"a", "a"}, returnFirstName, {1, 2}, "number:1"},
        {"the arguments object and the name are one", {"y"}, changeThroughArguments, {3}, "number:9"},
        {"a missing argument is undefined", {"a", "b"}, missingArgument, {5}, "string:undefined"},
        {"a local of the same name hides the parameter", {"x"}, localHidesParameter, {4}, "number:40"},
    };
    for (const ParameterCase& test : cases) {
        for (bool bytesOnly : {true, false}) {
            ScriptFixture f;
            FakeClip* child = f.addClip("child", f.root);
            f.context->byteInterpreterOnly = bytesOnly;
            ActionBuilder actions;
            defineFunction(actions, "f", test.parameters, test.functionBody());
            // Twice, so the second call runs the decoded body.
            for (int call = 0; call < 2; call++) {
                for (size_t i = test.arguments.size(); i-- > 0;) actions.pushInteger(test.arguments[i]);
                actions.pushInteger(static_cast<int32_t>(test.arguments.size())).pushString("f").op(op::kCallFunction);
            }
            ASSERT_EQ(f.run(actions.finish()), 1) << test.name;
            EXPECT_EQ(f.stack(), (Strings{test.expected, test.expected})) << test.name << (bytesOnly ? " (bytes)" : "");
            // Parameters never land on the clips.
            for (const std::string& parameter : test.parameters) {
                EXPECT_EQ(f.variable(parameter.c_str()), "<missing>") << test.name;
                EXPECT_EQ(f.variable(parameter.c_str(), child), "<missing>") << test.name;
            }
        }
    }
}

TEST(FrameParameters, StringArgumentsAreFreedWhenTheRunEndsEarly) {
    long before = vok::liveAllocationCount();
    {
        ScriptFixture f;
        // function f(s) { loop for ever }: the budget ends the run with the
        // frame still holding its string parameter.
        ActionBuilder fn;
        fn.jump(-5);
        ActionBuilder actions;
        defineFunction(actions, "f", {"s"}, body(fn));
        actions.pushString("a string parameter").pushInteger(1).pushString("f").op(op::kCallFunction);
        f.context->actionBudget = 100;
        EXPECT_EQ(f.run(actions.finish()), 1);
        EXPECT_EQ(f.context->budgetExceeded, 1u);
    }
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

} // namespace
