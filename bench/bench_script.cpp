// The action engine against embedded Lua 5.4 on fifteen programs, each written
// both as action byte code (assembled with the test builder) and as Lua: nine
// keep counters in registers (and Lua in locals), six are written as the
// authoring tool compiles timeline code (and Lua with globals).
// Only the run is timed: the engine's context and the Lua state (with the
// chunk compiled) are made before the clock starts. After the benchmarks the
// program prints our time / Lua's time per program, from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "script_expressions.h"
#include "script_fixture.h"

namespace {

using namespace vok::test;

using Push = PushValues;

// Times each program of kPrograms twice in one process: as action byte code run by the engine,
// named "script/<program>", and as a Lua chunk, named "lua/<program>". The builders assemble the
// byte code with ActionBuilder, and countedLoop or namedCountedLoop wraps a body in a loop. Every
// program leaves its answer in the variable "result", which runScript and runLua check against
// Program::expected. RatioReporter records each run's CPU time per iteration as the console report
// passes through it. main then prints, per program, the ratio of the two times and the spread over
// repetitions paired by index.
ActionBuilder& push(ActionBuilder& b, const Push& values) { return b.push(values); }
// Writes the top of the stack to register reg and then pops it, so the stack ends as it was before
// the value was pushed.
ActionBuilder& store(ActionBuilder& b, uint8_t reg) { return b.op(op::kStoreRegister, Bytes{reg}).op(op::kPop); }

// for (rN = 0; rN < count; rN++) body -- the compiler's shape: the test at
// the bottom. The counter is register 1 unless said otherwise.
void countedLoop(ActionBuilder& out, int32_t count, const ActionBuilder& bodyActions, uint8_t counter = 1) {
    // The increment is added after the caller's body, on a copy, so bodyActions itself is left
    // unchanged.
    ActionBuilder step = bodyActions;
    push(step, Push().reg(counter)).op(op::kIncrement);
    store(step, counter);
    // Turned into bytes here so that its size is known for the jump and branch offsets below.
    Bytes loopBody = body(step);
    ActionBuilder test;
    push(test, Push().reg(counter).integer(count)).op(op::kLess2);
    Bytes testBytes = body(test);
    push(out, Push().integer(0));
    store(out, counter);
    // Enters at the test: the jump skips the body, so a count of 0 or less runs the body no times.
    out.jump(static_cast<int16_t>(loopBody.size()));
    out.raw(loopBody).raw(testBytes);
    // Goes back over the test, the body and 5 more bytes, the branch's own length, to the body's
    // first byte. With a 20-byte body and a 7-byte test the offset is -32.
    out.branchIfTrue(static_cast<int16_t>(-static_cast<int>(loopBody.size() + testBytes.size() + 5)));
}

// Register 0 holds the sum and register 1 the counter, and each step adds (i * 3) % 7, so i = 3
// adds 2. The residues repeat every 7 values and add to 21: 285714 full cycles give 5999994, and
// the last two values add 0 and 3, for 5999997.
Bytes integerLoop() {
    ActionBuilder b;
    push(b, Push().integer(0));
    store(b, 0);
    ActionBuilder loopBody;
    // Pushed as sum, i, 3: Multiply uses the top two, which leaves sum under i * 3 for the Modulo
    // and then the Add2.
    push(loopBody, Push().reg(0).reg(1).integer(3)).op(op::kMultiply);
    push(loopBody, Push().integer(7)).op(op::kModulo).op(op::kAdd2);
    store(loopBody, 0);
    countedLoop(b, 2000000, loopBody);
    // Copies register 0 into the variable that runScript reads back after the run.
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// fib reads its argument n by name and returns n when n < 2, else the sum of two recursive calls.
// Each call is pushed as the argument, the argument count 1, then the function name; fib(22) is
// 17711.
Bytes recursiveFib() {
    ActionBuilder recurse;
    push(recurse, Push().text("n")).op(op::kGetVariable);
    push(recurse, Push().integer(1)).op(op::kSubtract);
    push(recurse, Push().integer(1).text("fib")).op(op::kCallFunction);
    push(recurse, Push().text("n")).op(op::kGetVariable);
    push(recurse, Push().integer(2)).op(op::kSubtract);
    push(recurse, Push().integer(1).text("fib")).op(op::kCallFunction);
    recurse.op(op::kAdd2).op(op::kReturn);
    ActionBuilder small;
    push(small, Push().text("n")).op(op::kGetVariable).op(op::kReturn);
    Bytes smallBytes = body(small);
    ActionBuilder fib;
    push(fib, Push().text("n")).op(op::kGetVariable);
    // Less2 followed by Not is true when n >= 2, and the branch then skips the bytes of small to
    // reach the recursive part. For n = 1 it falls through, and small returns 1.
    push(fib, Push().integer(2)).op(op::kLess2).op(op::kNot);
    fib.branchIfTrue(static_cast<int16_t>(smallBytes.size())).raw(smallBytes).raw(body(recurse));
    ActionBuilder b;
    defineFunction(b, "fib", {"n"}, body(fib));
    // "result" is pushed below the call's operands, so SetVariable finds the name under the value
    // fib returns.
    push(b, Push().text("result").integer(22).integer(1).text("fib")).op(op::kCallFunction).op(op::kSetVariable);
    return b.finish();
}

// Appends one "x" to the variable s 20000 times through Add2 on two strings. It then stores in
// result the value op 0x14 makes from s, which must print as 20000, as the Lua twin's #s does.
Bytes stringBuilding() {
    ActionBuilder b;
    push(b, Push().text("s").text("")).op(op::kSetVariable);
    ActionBuilder loopBody;
    // s is pushed twice: GetVariable reads the upper copy, and the lower one stays as the name
    // SetVariable writes.
    push(loopBody, Push().text("s").text("s")).op(op::kGetVariable);
    push(loopBody, Push().text("x")).op(op::kAdd2).op(op::kSetVariable);
    countedLoop(b, 20000, loopBody);
    push(b, Push().text("result").text("s")).op(op::kGetVariable).op(0x14).op(op::kSetVariable);
    return b.finish();
}

// Sets arr[i] = {a: i, b: 2, c: 3} for i from 0 to 19999, then adds every arr[i].a into register
// 0. The sum 0 + 1 + ... + 19999 is 199990000.
Bytes objectArray() {
    ActionBuilder b;
    push(b, Push().text("arr").integer(0)).op(op::kInitArray).op(op::kSetVariable);
    ActionBuilder fill;
    push(fill, Push().text("arr")).op(op::kGetVariable);
    // Under the new object sit arr and the key i, so SetMember stores it at arr[i]. InitObject
    // takes the pair count 3 from the top and the three name/value pairs under it.
    push(fill, Push().reg(1).text("a").reg(1).text("b").integer(2).text("c").integer(3).integer(3)).op(op::kInitObject);
    fill.op(op::kSetMember);
    countedLoop(b, 20000, fill);
    push(b, Push().integer(0));
    store(b, 0);
    ActionBuilder sum;
    push(sum, Push().reg(0).text("arr")).op(op::kGetVariable);
    push(sum, Push().reg(1)).op(op::kGetMember);
    push(sum, Push().text("a")).op(op::kGetMember).op(op::kAdd2);
    store(sum, 0);
    // countedLoop sets register 1 back to 0 first, so this second pass reuses the counter of the
    // fill loop.
    countedLoop(b, 20000, sum);
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// Calls obj.inc() 200000 times. inc is set only on proto and returns n + 1 = 6, so the sum is
// 1200000.
Bytes methodCalls() {
    ActionBuilder inc;
    push(inc, Push().text("n")).op(op::kGetVariable);
    push(inc, Push().integer(1)).op(op::kAdd2).op(op::kReturn);
    ActionBuilder b;
    // proto = {inc: function () { return n + 1; }}; obj = {n: 5}; obj.__proto__ = proto
    push(b, Push().text("proto").text("inc"));
    // The unnamed function is left on the stack as the value of the "inc" pair for the InitObject
    // below.
    defineFunction(b, "", {}, body(inc));
    push(b, Push().integer(1)).op(op::kInitObject).op(op::kSetVariable);
    push(b, Push().text("obj").text("n").integer(5).integer(1)).op(op::kInitObject).op(op::kSetVariable);
    push(b, Push().text("obj")).op(op::kGetVariable);
    // obj itself holds only n; inc is reached through the __proto__ member that links obj to
    // proto.
    push(b, Push().text("__proto__").text("proto")).op(op::kGetVariable).op(op::kSetMember);
    push(b, Push().integer(0));
    store(b, 0);
    ActionBuilder call;
    // Pushed as sum, the argument count 0, obj, then the method name; CallMethod leaves the
    // returned value for Add2.
    push(call, Push().reg(0).integer(0).text("obj")).op(op::kGetVariable);
    push(call, Push().text("inc")).op(op::kCallMethod).op(op::kAdd2);
    store(call, 0);
    countedLoop(b, 200000, call);
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// Runs x = x * 0.5 + 1.25 on reals in register 0. The value nears 2.5, since 2.5 * 0.5 + 1.25 =
// 2.5. kPrograms gives no expected text for it, so only a complete run is checked.
Bytes fixedSteps() {
    ActionBuilder b;
    push(b, Push().integer(0));
    store(b, 0);
    ActionBuilder step;
    push(step, Push().reg(0).real(0.5)).op(op::kMultiply);
    push(step, Push().real(1.25)).op(op::kAdd2);
    store(step, 0);
    countedLoop(b, 500000, step);
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// Method-heavy programs, written with the test expressions (the compiler's
// shapes: arguments pushed last first, their count, the object, the name).
namespace expr = vok::test::expr;


// c = src.charAt(i % 43); p = src.indexOf(c); w = src.substr(p, 4).toUpperCase();
// out = (out + w).substr(-64); sum += p
Bytes stringMethods() {
    using namespace expr;
    // Each Expression appends its byte code to the builder it is called with; src and out are set
    // once, before the loop.
    ActionBuilder b;
    for (const Expression& statement : {assign("src", text("the quick brown fox jumps over the lazy dog")),
                                        assign("out", text(""))}) {
        statement(b);
    }
    push(b, Push().integer(0));
    store(b, 0);
    // i % 43 stays inside src, which is 43 characters long, so every charAt reads a real
    // character.
    Expression index = [](ActionBuilder& a) { a.pushRegister(1).pushInteger(43).op(op::kModulo); };
    // out + w is written out by hand so that it can serve as the object of the substr call.
    Expression joined = [](ActionBuilder& a) { a.pushString("out").op(op::kGetVariable).pushString("w").op(op::kGetVariable).op(op::kAdd2); };
    ActionBuilder step;
    for (const Expression& statement : {
             // indexOf gives the first place of c, so p can be less than i % 43. The "t" of the
             // second "the", for example, gives p = 0. substr(-64) keeps at most the last 64
             // characters of out.
             assign("c", call(variable("src"), "charAt", {index})),
             assign("p", call(variable("src"), "indexOf", {variable("c")})),
             assign("w", call(call(variable("src"), "substr", {variable("p"), integer(4)}), "toUpperCase")),
             assign("out", call(joined, "substr", {integer(-64)})),
         }) {
        statement(step);
    }
    // sum += p, with the sum in register 0, read again by name after the statements above.
    push(step, Push().reg(0).text("p")).op(op::kGetVariable).op(op::kAdd2);
    store(step, 0);
    countedLoop(b, 30000, step);
    // result is the sum, then ":", then out, the same text the Lua chunk builds with "..".
    push(b, Push().text("result").reg(0).text(":")).op(op::kAdd2);
    push(b, Push().text("out")).op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
    return b.finish();
}

// 200 times: a = []; 100 pushes of (j * 7919 + i) % 1000; a.sort();
// total += a.join(",").length
Bytes arrayMethods() {
    using namespace expr;
    // Register 1 counts the 200 rounds and register 2 the 100 pushes in each round. Passing 2 to
    // countedLoop keeps the inner loop from resetting the outer counter.
    ActionBuilder b;
    push(b, Push().integer(0));
    store(b, 0);
    ActionBuilder fill;
    // (j * 7919 + i) % 1000 with j in register 2 and i in register 1; for j = 1 and i = 0 this is
    // 919.
    Expression value = [](ActionBuilder& a) {
        a.pushRegister(2).pushInteger(7919).op(op::kMultiply).pushRegister(1).op(op::kAdd2).pushInteger(1000).op(op::kModulo);
    };
    discard(call(variable("a"), "push", {value}))(fill);
    ActionBuilder round;
    // Each round starts from a new, empty Array, so the lengths of the rounds add up
    // independently.
    assign("a", construct("Array"))(round);
    countedLoop(round, 100, fill, 2);
    discard(call(variable("a"), "sort"))(round);
    // The total goes under the join's length so that Add2 adds the length to it. Lua turns each
    // value into text with tostring, so both sides sort and join strings.
    push(round, Push().reg(0));
    member(call(variable("a"), "join", {text(",")}), "length")(round);
    round.op(op::kAdd2);
    store(round, 0);
    countedLoop(b, 200, round);
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// sum = sum * 0.5 + Math.sin(i * 0.01) * Math.sqrt(i % 100) + Math.random()
Bytes mathMethods() {
    using namespace expr;
    // Math.random makes the result differ between runs, so kPrograms gives no expected text for
    // this program.
    ActionBuilder b;
    push(b, Push().integer(0));
    store(b, 0);
    Expression angle = [](ActionBuilder& a) { a.pushRegister(1).pushDouble(0.01).op(op::kMultiply); };
    Expression remainder = [](ActionBuilder& a) { a.pushRegister(1).pushInteger(100).op(op::kModulo); };
    ActionBuilder step;
    push(step, Push().reg(0).real(0.5)).op(op::kMultiply);
    // sin and sqrt both end up above sum * 0.5. The Multiply below joins them, and Add2 adds that
    // product to sum * 0.5.
    call(variable("Math"), "sin", {angle})(step);
    call(variable("Math"), "sqrt", {remainder})(step);
    step.op(op::kMultiply).op(op::kAdd2);
    call(variable("Math"), "random")(step);
    step.op(op::kAdd2);
    store(step, 0);
    countedLoop(b, 100000, step);
    push(b, Push().text("result").reg(0)).op(op::kSetVariable);
    return b.finish();
}

// The same six programs in the authoring tool's form: every name is an entry
// of one constant pool declared at the top of the list, variables and
// members are read and written by name (GetVariable, SetVariable,
// GetMember, SetMember), loops test at the top, and no register is used
// (NamePool and whileLoop of the test support).

// while (i < count) { body; i++ }, with i set to 0 first.
void namedCountedLoop(ActionBuilder& out, NamePool& pool, int32_t count, const ActionBuilder& loopBody) {
    // i is a variable, not a register, so every test and every increment reads and writes it by
    // name.
    push(out, Push().constant(pool("i")).integer(0)).op(op::kSetVariable);
    ActionBuilder test;
    push(test, Push().constant(pool("i"))).op(op::kGetVariable);
    push(test, Push().integer(count)).op(op::kLess2);
    ActionBuilder work = loopBody;
    // The increment is added after the caller's body, on a copy, as the last statement of each
    // pass.
    push(work, Push().constant(pool("i")).constant(pool("i"))).op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    whileLoop(out, test, work);
}

// result = name
void namedResult(ActionBuilder& b, NamePool& pool, const std::string& name) {
    // Both result and the source variable are named by pool entries, as every name in these
    // programs is.
    push(b, Push().constant(pool("result")).constant(pool(name))).op(op::kGetVariable).op(op::kSetVariable);
}

// The same sum as integerLoop, 5999997, but sum and i live in variables and the test runs at the
// top.
Bytes namedIntegerLoop() {
    NamePool pool;
    ActionBuilder b;
    push(b, Push().constant(pool("sum")).integer(0)).op(op::kSetVariable);
    ActionBuilder step;
    push(step, Push().constant(pool("sum")).constant(pool("sum"))).op(op::kGetVariable);
    push(step, Push().constant(pool("i"))).op(op::kGetVariable);
    push(step, Push().integer(3)).op(op::kMultiply);
    push(step, Push().integer(7)).op(op::kModulo).op(op::kAdd2).op(op::kSetVariable);
    namedCountedLoop(b, pool, 2000000, step);
    namedResult(b, pool, "sum");
    // Finished through the pool rather than with b.finish(), because the code names things only by
    // pool entries.
    return pool.finish(b);
}

// The same fib as recursiveFib, but n and the recursive calls go through pool entries. The
// function's own name and parameter are given to defineFunction as plain text.
Bytes namedFib() {
    NamePool pool;
    auto readN = [&pool](ActionBuilder& a) { push(a, Push().constant(pool("n"))).op(op::kGetVariable); };
    ActionBuilder small;
    readN(small);
    small.op(op::kReturn);
    Bytes smallBytes = body(small);
    ActionBuilder fib;
    readN(fib);
    push(fib, Push().integer(2)).op(op::kLess2).op(op::kNot);
    // The recursive part follows small directly in the same builder, so the branch skips only
    // small's bytes.
    fib.branchIfTrue(static_cast<int16_t>(smallBytes.size())).raw(smallBytes);
    readN(fib);
    push(fib, Push().integer(1)).op(op::kSubtract);
    push(fib, Push().integer(1).constant(pool("fib"))).op(op::kCallFunction);
    readN(fib);
    push(fib, Push().integer(2)).op(op::kSubtract);
    push(fib, Push().integer(1).constant(pool("fib"))).op(op::kCallFunction);
    fib.op(op::kAdd2).op(op::kReturn);
    ActionBuilder b;
    defineFunction(b, "fib", {"n"}, body(fib));
    push(b, Push().constant(pool("result")).integer(22).integer(1).constant(pool("fib"))).op(op::kCallFunction).op(op::kSetVariable);
    return pool.finish(b);
}

Bytes namedStringBuilding() {
    NamePool pool;
    ActionBuilder b;
    // The empty starting string is itself a pool entry, like every other text these programs push.
    push(b, Push().constant(pool("s")).constant(pool(""))).op(op::kSetVariable);
    ActionBuilder step;
    push(step, Push().constant(pool("s")).constant(pool("s"))).op(op::kGetVariable);
    push(step, Push().constant(pool("x"))).op(op::kAdd2).op(op::kSetVariable);
    namedCountedLoop(b, pool, 20000, step);
    push(b, Push().constant(pool("result")).constant(pool("s"))).op(op::kGetVariable).op(0x14).op(op::kSetVariable);
    return pool.finish(b);
}

Bytes namedObjectArray() {
    NamePool pool;
    ActionBuilder b;
    push(b, Push().constant(pool("arr")).integer(0)).op(op::kInitArray).op(op::kSetVariable);
    ActionBuilder fill;
    push(fill, Push().constant(pool("arr"))).op(op::kGetVariable);
    push(fill, Push().constant(pool("i"))).op(op::kGetVariable);
    // Under the new object sit arr and the value of i as the key, as in objectArray; a's value is
    // read from i again.
    push(fill, Push().constant(pool("a")).constant(pool("i"))).op(op::kGetVariable);
    push(fill, Push().constant(pool("b")).integer(2).constant(pool("c")).integer(3).integer(3)).op(op::kInitObject);
    fill.op(op::kSetMember);
    namedCountedLoop(b, pool, 20000, fill);
    // sum starts after the fill loop; namedCountedLoop sets i back to 0 for the second pass.
    push(b, Push().constant(pool("sum")).integer(0)).op(op::kSetVariable);
    ActionBuilder sum;
    push(sum, Push().constant(pool("sum")).constant(pool("sum"))).op(op::kGetVariable);
    push(sum, Push().constant(pool("arr"))).op(op::kGetVariable);
    push(sum, Push().constant(pool("i"))).op(op::kGetVariable).op(op::kGetMember);
    push(sum, Push().constant(pool("a"))).op(op::kGetMember).op(op::kAdd2).op(op::kSetVariable);
    namedCountedLoop(b, pool, 20000, sum);
    namedResult(b, pool, "sum");
    return pool.finish(b);
}

Bytes namedMethodCalls() {
    NamePool pool;
    ActionBuilder inc;
    push(inc, Push().constant(pool("n"))).op(op::kGetVariable);
    push(inc, Push().integer(1)).op(op::kAdd2).op(op::kReturn);
    ActionBuilder b;
    // proto = {inc: function () { return n + 1; }}; obj = {n: 5}; obj.__proto__ = proto
    // (inside a method unqualified names resolve against the object)
    push(b, Push().constant(pool("proto")).constant(pool("inc")));
    defineFunction(b, "", {}, body(inc));
    push(b, Push().integer(1)).op(op::kInitObject).op(op::kSetVariable);
    push(b, Push().constant(pool("obj")).constant(pool("n")).integer(5).integer(1)).op(op::kInitObject).op(op::kSetVariable);
    push(b, Push().constant(pool("obj"))).op(op::kGetVariable);
    push(b, Push().constant(pool("__proto__")).constant(pool("proto"))).op(op::kGetVariable).op(op::kSetMember);
    push(b, Push().constant(pool("sum")).integer(0)).op(op::kSetVariable);
    ActionBuilder call;
    push(call, Push().constant(pool("sum")).constant(pool("sum"))).op(op::kGetVariable);
    // The argument count 0, then obj read by name, then the method name, with sum below them for
    // the Add2.
    push(call, Push().integer(0).constant(pool("obj"))).op(op::kGetVariable);
    push(call, Push().constant(pool("inc"))).op(op::kCallMethod).op(op::kAdd2).op(op::kSetVariable);
    namedCountedLoop(b, pool, 200000, call);
    namedResult(b, pool, "sum");
    return pool.finish(b);
}

// x nears 2.5, as in fixedSteps; kPrograms gives no expected text, so only a complete run is
// checked.
Bytes namedFixedSteps() {
    NamePool pool;
    ActionBuilder b;
    push(b, Push().constant(pool("x")).integer(0)).op(op::kSetVariable);
    ActionBuilder step;
    push(step, Push().constant(pool("x")).constant(pool("x"))).op(op::kGetVariable);
    push(step, Push().real(0.5)).op(op::kMultiply);
    push(step, Push().real(1.25)).op(op::kAdd2).op(op::kSetVariable);
    namedCountedLoop(b, pool, 500000, step);
    namedResult(b, pool, "x");
    return pool.finish(b);
}

// One pair of benchmarks. name is the suffix after "script/" and "lua/", actions builds the byte
// code, and lua is the chunk runLua runs. A null expected skips the result comparison on both
// sides.
struct Program {
    const char* name;
    Bytes (*actions)();
    const char* lua;
    const char* expected;   // the result both must compute
};

// Every Lua chunk must set the global result, which runLua reads after the call. The first nine
// programs use locals and the named six use globals, matching the register and variable forms.
const Program kPrograms[] = {
    {"integer_loop", integerLoop,
     "local sum = 0 for i = 0, 1999999 do sum = sum + i * 3 % 7 end result = sum", "5999997"},
    {"fib22", recursiveFib,
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end result = fib(22)", "17711"},
    {"string_20000", stringBuilding, "local s = '' for i = 1, 20000 do s = s .. 'x' end result = #s", "20000"},
    {"objects_20000", objectArray,
     "local arr = {} for i = 0, 19999 do arr[i + 1] = {a = i, b = 2, c = 3} end "
     "local sum = 0 for i = 1, 20000 do sum = sum + arr[i].a end result = sum",
     "199990000"},
    {"method_calls_200000", methodCalls,
     "local proto = {} proto.__index = proto function proto.inc(self) return self.n + 1 end "
     "local obj = setmetatable({n = 5}, proto) local sum = 0 for i = 1, 200000 do sum = sum + obj:inc() end result = sum",
     "1200000"},
    {"fixed_steps_500000", fixedSteps, "local x = 0 for i = 1, 500000 do x = x * 0.5 + 1.25 end result = x", nullptr},
    {"string_methods_30000", stringMethods,
     "local src = 'the quick brown fox jumps over the lazy dog' local out = '' local sum = 0 "
     "for i = 0, 29999 do local k = i % 43 local c = string.sub(src, k + 1, k + 1) "
     "local p = string.find(src, c, 1, true) - 1 local w = string.upper(string.sub(src, p + 1, p + 4)) "
     "out = string.sub(out .. w, -64) sum = sum + p end result = sum .. ':' .. out",
     "385033:WN FN FO QUIFOX OWN X JU QUIJUMPUICKMPS PS OS OV QUIOWN VER E QU"},
    {"array_methods_200x100", arrayMethods,
     "local total = 0 for i = 0, 199 do local a = {} "
     "for j = 0, 99 do a[#a + 1] = tostring((j * 7919 + i) % 1000) end "
     "table.sort(a) total = total + #table.concat(a, ',') end result = total",
     "77489"},
    {"math_methods_100000", mathMethods,
     "local sum = 0 for i = 0, 99999 do sum = sum * 0.5 + math.sin(i * 0.01) * math.sqrt(i % 100) + math.random() end "
     "result = sum",
     nullptr},
    {"named_integer_loop", namedIntegerLoop,
     "sum = 0 i = 0 while i < 2000000 do sum = sum + i * 3 % 7 i = i + 1 end result = sum", "5999997"},
    {"named_fib22", namedFib,
     "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end result = fib(22)", "17711"},
    {"named_string_20000", namedStringBuilding, "s = '' i = 0 while i < 20000 do s = s .. 'x' i = i + 1 end result = #s",
     "20000"},
    {"named_objects_20000", namedObjectArray,
     "arr = {} i = 0 while i < 20000 do arr[i] = {a = i, b = 2, c = 3} i = i + 1 end "
     "sum = 0 i = 0 while i < 20000 do sum = sum + arr[i].a i = i + 1 end result = sum",
     "199990000"},
    {"named_method_calls", namedMethodCalls,
     "proto = {} proto.__index = proto function proto.inc(self) return self.n + 1 end "
     "obj = setmetatable({n = 5}, proto) sum = 0 i = 0 while i < 200000 do sum = sum + obj:inc() i = i + 1 end "
     "result = sum",
     "1200000"},
    {"named_fixed_steps", namedFixedSteps,
     "x = 0 i = 0 while i < 500000 do x = x * 0.5 + 1.25 i = i + 1 end result = x", nullptr},
};

// The engine's run limit in milliseconds; 0 keeps the default. Counting
// instructions under valgrind runs some fifty times slower, past the default.
uint32_t gScriptLimitMs = 0;

// Builds the byte code once, outside the loop. Each iteration makes a new fixture, so no variables
// carry over between runs, and only runActions falls between ResumeTiming and PauseTiming.
void runScript(benchmark::State& state, const Program& program) {
    Bytes actions = program.actions();
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        {
            // The fixture is made while timing is paused, and it is destroyed at the end of this
            // block before timing resumes.
            auto fixture = std::make_unique<ScriptFixture>(5);
            if (gScriptLimitMs != 0) vok::script::setRunLimit(*fixture->context, gScriptLimitMs);
            // The default run limit holds: every program must run to its end.
            fixture->lists.push_back(actions);
            // enqueue gets a pointer into fixture->lists, which holds the bytes until the fixture
            // goes away.
            const Bytes& list = fixture->lists.back();
            vok::script::enqueue(*fixture->context, list.data(), static_cast<int32_t>(list.size()), fixture->root->object);
            state.ResumeTiming();
            int ran = vok::script::runActions(*fixture->context);
            state.PauseTiming();
            std::string result = fixture->variable("result");
            // The run must report 1 and, when expected is set, result must match. A run stopped by
            // the limit is reported as such, replacing any wrong-result message.
            if (ran != 1 || (program.expected != nullptr && result != program.expected)) error = "wrong result: " + result;
            if (fixture->context->budgetExceeded != 0) error = "stopped by the run limit";
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            // Leaves the loop after the error is recorded, with timing still paused.
            break;
        }
        state.ResumeTiming();
    }
}

// Each iteration uses a new Lua state, with the standard libraries opened and the chunk compiled
// before timing resumes, so only lua_pcall is timed.
void runLua(benchmark::State& state, const Program& program) {
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        luaL_openlibs(lua);
        if (luaL_loadstring(lua, program.lua) != LUA_OK) state.SkipWithError(lua_tostring(lua, -1));
        state.ResumeTiming();
        int status = lua_pcall(lua, 0, 0, 0);
        state.PauseTiming();
        lua_getglobal(lua, "result");
        // lua_tostring turns a number into text, such as 5999997, and gives null when result is
        // nil or neither a string nor a number. That case is read here as the empty string.
        std::string result = lua_tostring(lua, -1) != nullptr ? lua_tostring(lua, -1) : "";
        // Closing the state frees the string lua_tostring returned, so result must already hold
        // its own copy.
        lua_close(lua);
        if (status != LUA_OK || (program.expected != nullptr && result != program.expected)) {
            state.SkipWithError(("wrong result: " + result).c_str());
            break;
        }
        state.ResumeTiming();
    }
}

// Keeps each benchmark's CPU time per iteration for the ratio table: every
// repetition, and the median when the run is repeated.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Skips runs that failed or had no iterations, so a failed program has no time and is left out
    // of the ratio table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                // Of the aggregates only the median is kept; the others go to the console alone.
                if (run.aggregate_name == "median") medians[name] = run.GetAdjustedCPUTime();
            } else {
                // Repetitions are appended in the order they are reported, and main pairs them by
                // that index.
                repetitions[name].push_back(run.GetAdjustedCPUTime());
            }
        }
        // Passes every run on unchanged, so the usual console table still prints.
        ConsoleReporter::ReportRuns(runs);
    }
    // The median when there is one, else the last repetition; 0 when missing.
    double time(const std::string& name) const {
        // A median exists only for a repeated run; a single run falls back to its one entry in
        // repetitions.
        auto median = medians.find(name);
        if (median != medians.end()) return median->second;
        auto runs = repetitions.find(name);
        return runs != repetitions.end() && !runs->second.empty() ? runs->second.back() : 0;
    }
    std::map<std::string, double> medians;
    std::map<std::string, std::vector<double>> repetitions;
};

} // namespace

// --script_limit_ms=N (taken out before the benchmark library reads the
// rest): the run limit for the engine's programs, e.g. for
// `valgrind --tool=callgrind --toggle-collect='vok::script::runActions*'
//  bench_script --script_limit_ms=600000 --benchmark_filter='script/fib22$' --benchmark_min_time=0` (one iteration).
int main(int argc, char** argv) {
    // Compacts argv in place: argv[0] stays, every argument except --script_limit_ms= moves down,
    // and argc shrinks to the count kept.
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        const char* option = "--script_limit_ms=";
        if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
            // strtoul reads decimal digits, and text without any gives 0, which keeps the default
            // limit.
            gScriptLimitMs = static_cast<uint32_t>(std::strtoul(argv[i] + std::strlen(option), nullptr, 10));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    for (const Program& program : kPrograms) {
        // Registered in pairs for each program. The lambda captures an element of kPrograms, which
        // lives for the whole run.
        benchmark::RegisterBenchmark((std::string("script/") + program.name).c_str(),
                                     [&program](benchmark::State& state) { runScript(state, program); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("lua/") + program.name).c_str(),
                                     [&program](benchmark::State& state) { runLua(state, program); })
            ->Unit(benchmark::kMillisecond);
    }
    // Reads the remaining flags, such as --benchmark_filter, after the script option has been
    // taken out.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour CPU time / Lua 5.4 CPU time (same run; median, and the range over repetitions paired in order):\n");
    for (const Program& program : kPrograms) {
        std::string oursName = std::string("script/") + program.name;
        std::string luaName = std::string("lua/") + program.name;
        double ours = reporter.time(oursName);
        double theirs = reporter.time(luaName);
        // A program that failed or was filtered out on either side has no time and gets no line.
        if (ours <= 0 || theirs <= 0) continue;
        std::printf("  %-22s %8.2f ms / %8.2f ms = %5.2f x", program.name, ours, theirs, ours / theirs);
        const std::vector<double>& a = reporter.repetitions[oursName];
        const std::vector<double>& b = reporter.repetitions[luaName];
        // The range needs repeated runs on both sides with equal counts. The i-th script
        // repetition is divided by the i-th Lua one, so 12/4 and 15/6 print 2.50 .. 3.00.
        if (a.size() > 1 && a.size() == b.size()) {
            double low = a[0] / b[0];
            double high = low;
            for (size_t i = 1; i < a.size(); i++) {
                low = std::min(low, a[i] / b[i]);
                high = std::max(high, a[i] / b[i]);
            }
            std::printf("   (%.2f .. %.2f)", low, high);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
