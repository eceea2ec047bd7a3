// The interpreter over action lists: the action table's edge cases, scopes,
// prototypes, calls, the guards and allocation failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "platform/debug_hook.h"
#include "script/action_codes.h"
#include "script_fixture.h"

namespace {

using namespace vok::test;
using vok::script::ActionContext;

using Strings = std::vector<std::string>;


// Pushing null yields the undefined value, not null, so TypeOf turns it into the string
// "undefined". The second push shows the raw value, which the fixture prints as the type
// "undefined" with the text "<nothing>".
TEST(Interpreter, PushOfNullGivesUndefinedAndTypeOfNamesIt) {
    ScriptFixture f;
    ASSERT_EQ(f.run(ActionBuilder().pushNull().op(op::kTypeOf).pushNull().finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"string:undefined", "undefined:<nothing>"}));
}

// Each entry of f.stack() reads as type, colon, text, bottom of the stack first. Seven typed items
// give six entries: the unknown type byte adds nothing, and reading goes on with the following
// byte.
TEST(Interpreter, PushReadsEveryTypeAndSkipsUnknownTypeBytes) {
    ScriptFixture f;
    // string, register 9 (undefined), boolean, integer, an unknown type byte
    // 12, a pool index beyond the pool (null), then a double.
    Bytes payload = {0, 'h', 'i', 0, 4, 9, 5, 1, 7, 5, 0, 0, 0, 12, 8, 3};
    ActionBuilder b;
    // The Push record is written by its code from raw bytes so that the unknown type byte can
    // appear in it; pushDouble then appends a second, ordinary record.
    b.op(0x96, payload).pushDouble(1.5);
    ASSERT_EQ(f.run(b.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"string:hi", "undefined:<nothing>", "boolean:true", "number:5", "null:", "number:1.5001"}));
}

TEST(Interpreter, InitArrayOfOneElementAndOfTooManyElements) {
    ScriptFixture f;
    ActionBuilder single;
    // Before InitArray the stack holds "a", 5 and the count 1. InitArray pops the count and one
    // element, which leaves "a" and the new array for SetVariable.
    single.pushString("a").pushInteger(5).pushInteger(1).op(op::kInitArray).op(op::kSetVariable);
    single.pushString("a").op(op::kGetVariable).pushString("length").op(op::kGetMember);
    ASSERT_EQ(f.run(single.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"number:1"}));
    // variable() renders an array as its joined elements, so the single element 5 reads "5".
    EXPECT_EQ(f.variable("a"), "5");
    f.clearStack();

    ActionBuilder many;
    // A count of 600 is more than InitArray takes. Per the expectations it pops only the count,
    // pushes an empty array and leaves all 600 values beneath it.
    for (int i = 0; i < 600; i++) many.pushInteger(i);
    many.pushInteger(600).op(op::kInitArray).pushString("length").op(op::kGetMember);
    ASSERT_EQ(f.run(many.finish()), 1);
    Strings stack = f.stack();
    // 601 is the 600 untouched values plus the empty array's length on top.
    ASSERT_EQ(stack.size(), 601u);
    EXPECT_EQ(stack[599], "number:599");
    EXPECT_EQ(stack[600], "number:0");   // an empty array; the 600 values stay
}

TEST(Interpreter, InitArrayWithSeveralElementsKeepsTheirOrder) {
    ScriptFixture f;
    ActionBuilder b;
    // The elements are pushed 3, 2, 1 and then the count 3. The first value popped, 1, becomes
    // element 0, so the join reads "1,2,3", the reverse of the push order.
    b.pushString("a").pushInteger(3).pushInteger(2).pushInteger(1).pushInteger(3).op(op::kInitArray).op(op::kSetVariable);
    ASSERT_EQ(f.run(b.finish()), 1);
    EXPECT_EQ(f.variable("a"), "1,2,3");
}

// if (value) r = "yes" else r = "no"
Bytes branchOn(ActionBuilder value) {
    // The list is laid out as value, If, else part, Jump, then part. A true value makes the If
    // skip the else part and the Jump; after the else part runs, the Jump skips the then part.
    ActionBuilder thenPart;
    thenPart.pushString("r").pushString("yes").op(op::kSetVariable);
    ActionBuilder elsePart;
    elsePart.pushString("r").pushString("no").op(op::kSetVariable);
    // The pieces are taken with body() because they are spliced in with raw() and their byte sizes
    // set the offsets; finish() is called only on the whole list.
    Bytes thenBytes = body(thenPart);
    Bytes elseBytes = body(elsePart);
    ActionBuilder jumpOver;
    // Jump and If offsets count from the end of their own record, so skipping the then part takes
    // exactly its size.
    jumpOver.jump(static_cast<int16_t>(thenBytes.size()));
    Bytes jumpBytes = body(jumpOver);
    // The If lands past the else part and the Jump record, on the first byte of the then part.
    value.branchIfTrue(static_cast<int16_t>(elseBytes.size() + jumpBytes.size()));
    value.raw(elseBytes).raw(jumpBytes).raw(thenBytes);
    return value.finish();
}

TEST(Interpreter, IfRoundsAFixedCondition) {
    struct Case {
        double value;
        const char* branch;
    } cases[] = {{0.4, "no"}, {0.6, "yes"}, {-0.4, "no"}, {2.0, "yes"}};
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps r from carrying over from the previous case.
        ScriptFixture f;
        ASSERT_EQ(f.run(branchOn(std::move(ActionBuilder().pushDouble(c.value)))), 1);
        EXPECT_EQ(f.variable("r"), c.branch) << c.value;
    }
}

TEST(Interpreter, EnumerateLeavesOnlyUndefinedAndMultibyteActionsDoNothing) {
    ScriptFixture f;
    ActionBuilder b;
    // Enumerate pops only the name "obj" and pushes a single undefined value; the 7 under it shows
    // that nothing else is consumed. The bare codes 0x35, 0x36 and 0x37 then change nothing on the
    // stack.
    b.pushInteger(7).pushString("obj").op(op::kEnumerate).op(0x35).op(0x36).op(0x37);
    ASSERT_EQ(f.run(b.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"number:7", "undefined:<nothing>"}));
}

TEST(Interpreter, SetTargetWithEmptyStringsChoosesParentOrOwnTarget) {
    ScriptFixture f;
    FakeClip* a = f.addClip("a", f.root);
    // b is a child of a, which is a child of the root, so b's parent is a.
    FakeClip* b = f.addClip("b", a);
    // Running on b: SetTarget2("") targets b's parent a; SetTarget("")
    // returns to b itself.
    ActionBuilder actions;
    // SetTarget2 takes its target from the stack, so the empty string is pushed first, and x then
    // lands on a.
    actions.pushString("").op(op::kSetTarget2).pushString("x").pushInteger(1).op(op::kSetVariable);
    actions.setTarget("").pushString("y").pushInteger(2).op(op::kSetVariable);
    // A path starting at the root targets a, whatever the current target is.
    actions.setTarget("/a").pushString("z").pushInteger(3).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish(), b), 1);
    EXPECT_EQ(f.variable("x", a), "1");
    EXPECT_EQ(f.variable("y", b), "2");
    EXPECT_EQ(f.variable("z", a), "3");
    // x went only to a, never to b, the clip the list runs on.
    EXPECT_EQ(f.variable("x", b), "<missing>");
}

TEST(Interpreter, RemovingTheRunningClipByPathWaitsForTheEndOfItsList) {
    ScriptFixture f;
    FakeClip* a = f.addClip("a", f.root);
    ActionBuilder actions;
    // The SetVariable after RemoveSprite still runs on a. Removal of the running clip is held
    // until its list ends; only then is a reported removed and its object gone.
    actions.pushString("/a").op(op::kRemoveSprite).pushString("after").pushInteger(1).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish(), a), 1);
    EXPECT_EQ(f.variable("after", a), "1");
    EXPECT_EQ(f.removed, (Strings{"a"}));
    EXPECT_FALSE(vok::script::clipExists(a->object));
}

TEST(Interpreter, ListsOfARemovedClipEndAtTheNextAction) {
    ScriptFixture f;
    FakeClip* a = f.addClip("a", f.root);
    ActionBuilder remover;
    remover.pushString("/a").op(op::kRemoveSprite);
    ActionBuilder victim;
    victim.pushString("ran").pushInteger(1).op(op::kSetVariable);
    // The two lists are queued by hand so that the remover, on the root, runs before the victim,
    // queued on a. Once a is removed, the victim's list stops before its first action, so ran is
    // never set.
    f.lists.push_back(remover.finish());
    f.lists.push_back(victim.finish());
    vok::script::enqueue(*f.context, f.lists[0].data(), static_cast<int32_t>(f.lists[0].size()), f.root->object);
    vok::script::enqueue(*f.context, f.lists[1].data(), static_cast<int32_t>(f.lists[1].size()), a->object);
    ASSERT_EQ(vok::script::runActions(*f.context), 1);
    EXPECT_EQ(f.variable("ran", a), "<missing>");
}

TEST(Interpreter, UrlRequestsAreDeliveredInOrderAfterTheRunAndTheSeventeenthIsDropped) {
    ScriptFixture f;
    ActionBuilder actions;
    // Requests are collected during the run and handed to the fixture afterwards as "url|target"
    // strings. Only 16 fit, so u17 and the GetURL2 request both fall off, and the first 16 keep
    // their order.
    for (int i = 1; i <= 17; i++) actions.getUrl("u" + std::to_string(i), "_blank");
    // GetURL2 takes the URL and the target from the stack; its one-byte record body here is 0.
    actions.pushString("v2").pushString("_level0").op(op::kGetUrl2, Bytes{0});
    ASSERT_EQ(f.run(actions.finish()), 1);
    ASSERT_EQ(f.urls.size(), 16u);
    EXPECT_EQ(f.urls.front(), "u1|_blank");
    EXPECT_EQ(f.urls.back(), "u16|_blank");
    // The slots are free again for the next run.
    ASSERT_EQ(f.run(ActionBuilder().getUrl("again", "x").finish()), 1);
    EXPECT_EQ(f.urls.back(), "again|x");
}

TEST(Interpreter, ListsQueuedDuringARunRunInTheSameRun) {
    ScriptFixture f;
    // Frame 3's list is attached to the root. The goto queues it, and it runs before this run
    // ends, so entered is already set when run returns.
    f.root->frameActions[3].push_back(ActionBuilder().pushString("entered").pushInteger(3).op(op::kSetVariable).finish());
    ASSERT_EQ(f.run(ActionBuilder().gotoFrame(3).finish()), 1);
    EXPECT_EQ(f.variable("entered"), "3");
    // gotos records each frame index the program asked to go to.
    EXPECT_EQ(f.gotos, (std::vector<int32_t>{3}));
}

TEST(Interpreter, GotoFrame2CountsFromOneAndResolvesLabels) {
    ScriptFixture f;
    f.root->labels["intro"] = 4;
    ActionBuilder actions;
    actions.pushInteger(1).op(op::kGotoFrame2, Bytes{0});
    actions.pushDouble(2.6).op(op::kGotoFrame2, Bytes{2, 10, 0});   // bias 10
    actions.pushString("INTRO").op(op::kGotoFrame2, Bytes{1});
    actions.pushString("_root:7").op(op::kGotoFrame2, Bytes{0});
    ASSERT_EQ(f.run(actions.finish()), 1);
    // Frame 1, counted from one, becomes 0. 2.6 with the bias 10 gives 12, which matches rounding
    // 2.6 to 3, adding 10 and subtracting one. "INTRO" matches the label intro without regard to
    // case and yields its stored 4 unchanged. "_root:7" targets the root's frame 7, which is index
    // 6.
    EXPECT_EQ(f.gotos, (std::vector<int32_t>{0, 12, 4, 6}));
}

TEST(Interpreter, FunctionsYieldUndefinedOrExactlyTheirReturnValue) {
    ScriptFixture f;
    ActionBuilder noReturn;
    noReturn.pushInteger(1).pushInteger(2);   // leaves junk, never returns
    ActionBuilder withReturn;
    withReturn.pushInteger(9).pushString("x").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).op(op::kReturn);
    ActionBuilder actions;
    defineFunction(actions, "f", {}, body(noReturn));
    defineFunction(actions, "g", {"x"}, body(withReturn));
    // A call pushes its arguments, then their count, then the function name; f gets none.
    actions.pushInteger(0).pushString("f").op(op::kCallFunction);
    actions.pushInteger(41).pushInteger(1).pushString("g").op(op::kCallFunction);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // Each call leaves exactly one value. f's leftover 1 and 2 are discarded, and undefined is
    // pushed because f has no Return. g returns 41 + 1 = 42, and the 9 it pushed first is dropped
    // as well.
    EXPECT_EQ(f.stack(), (Strings{"undefined:<nothing>", "number:42"}));
}

TEST(Interpreter, RecursionComputesFactorial) {
    ScriptFixture f;
    // function fact(n) { if (n < 2) return 1; return n * fact(n - 1); }
    ActionBuilder recurse;
    recurse.pushString("n").op(op::kGetVariable);
    // This pushes n - 1, the argument count 1 and the name, so the call's result sits above the n
    // pushed on the line before, ready for Multiply.
    recurse.pushString("n").op(op::kGetVariable).pushInteger(1).op(op::kSubtract).pushInteger(1).pushString("fact").op(op::kCallFunction);
    recurse.op(op::kMultiply).op(op::kReturn);
    ActionBuilder base;
    base.pushInteger(1).op(op::kReturn);
    Bytes baseBytes = body(base);
    ActionBuilder fact;
    // When n < 2 is false, Not makes the value true and the If skips the base case into the
    // recursive part; otherwise the base case returns 1.
    fact.pushString("n").op(op::kGetVariable).pushInteger(2).op(op::kLess2).op(op::kNot).branchIfTrue(static_cast<int16_t>(baseBytes.size()));
    fact.raw(baseBytes).raw(body(recurse));
    ActionBuilder actions;
    defineFunction(actions, "fact", {"n"}, body(fact));
    actions.pushString("r").pushInteger(10).pushInteger(1).pushString("fact").op(op::kCallFunction).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // 10 × 9 × … × 2 × 1 = 3628800.
    EXPECT_EQ(f.variable("r"), "3628800");
    // stackTop 0 shows that each of the ten frames gave back only its return value and that
    // SetVariable consumed the last one.
    EXPECT_EQ(f.context->stackTop, 0u);
}

TEST(Interpreter, RecursionWithoutEndIsRefusedAtTheFrameTableEnd) {
    ScriptFixture f;
    // function down() { depth++; down(); }
    ActionBuilder down;
    down.pushString("depth").pushString("depth").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    // down's result is popped after each call so that values do not pile up on the stack.
    down.pushInteger(0).pushString("down").op(op::kCallFunction).op(op::kPop);
    ActionBuilder actions;
    defineFunction(actions, "down", {}, body(down));
    actions.pushInteger(0).pushString("down").op(op::kCallFunction).op(op::kPop).pushString("done").pushInteger(1).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.variable("done"), "1");
    // Each accepted entry adds one to depth, so depth counts the nested calls let in before the
    // frame table was full: kFrameTableSize - 2.
    EXPECT_EQ(f.variable("depth"), std::to_string(vok::script::kFrameTableSize - 2));
    EXPECT_EQ(f.context->stackTop, 0u);
    // After the refused call everything unwinds. The outer list goes on to set done, and neither
    // the value stack nor the call depth stays raised.
    EXPECT_EQ(f.context->depth, 0);
}

TEST(Interpreter, AnEndlessLoopStopsAtTheBudgetAndTheNextRunWorks) {
    ScriptFixture f;
    f.context->actionBudget = 10000;
    ActionBuilder loop;
    loop.pushString("n").pushString("n").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    Bytes loopBytes = body(loop);
    ActionBuilder jumpBack;
    // The offset counts back from the end of the jump record, so 5 is added for the record itself
    // to land on the first loop action.
    jumpBack.jump(static_cast<int16_t>(-(static_cast<int>(loopBytes.size()) + 5)));
    ActionBuilder actions;
    actions.raw(loopBytes).raw(body(jumpBack));
    ActionBuilder later;
    later.pushString("later").pushInteger(1).op(op::kSetVariable);
    f.lists.push_back(actions.finish());
    f.lists.push_back(later.finish());
    for (const Bytes& list : f.lists) vok::script::enqueue(*f.context, list.data(), static_cast<int32_t>(list.size()), f.root->object);
    ASSERT_EQ(vok::script::runActions(*f.context), 1);
    EXPECT_EQ(f.context->budgetExceeded, 1u);
    // A turn is the five loop actions plus the jump, six in all. 10000 / 6 allows 1666 whole turns
    // before the budget runs out.
    EXPECT_EQ(f.variable("n"), "1666");   // six actions per turn
    EXPECT_EQ(f.variable("later"), "<missing>");   // the rest of that run is dropped
    // The next run completes normally, so the cut leaves the engine usable.
    ASSERT_EQ(f.run(ActionBuilder().pushString("next").pushInteger(2).op(op::kSetVariable).finish()), 1);
    EXPECT_EQ(f.variable("next"), "2");
}

TEST(Interpreter, NamesAreCaseInsensitive) {
    ScriptFixture f;
    ActionBuilder actions;
    actions.pushString("myVar").pushInteger(1).op(op::kSetVariable);
    actions.pushString("MYVAR").pushInteger(2).op(op::kSetVariable);
    // InitArray with a count of 0 makes an empty array.
    actions.pushString("arr").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    actions.pushString("arr").op(op::kGetVariable).pushString("Length").op(op::kGetMember);
    actions.pushString("myvar").op(op::kGetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // MYVAR overwrites myVar, so the later read through "myvar" gets 2. "Length" reads the array's
    // length, which is 0.
    EXPECT_EQ(f.stack(), (Strings{"number:0", "number:2"}));
}

TEST(Interpreter, WithSetsOnTheClipOnlyWhenTheNameIsNotFoundEarlier) {
    ScriptFixture f;
    FakeClip* a = f.addClip("a", f.root);
    ActionBuilder block;
    // shared already exists on the root, so inside the With block this set updates the root's
    // copy. fresh is found nowhere and lands on the With object a.
    block.pushString("shared").pushInteger(5).op(op::kSetVariable);
    block.pushString("fresh").pushInteger(6).op(op::kSetVariable);
    Bytes blockBytes = body(block);
    ActionBuilder actions;
    actions.pushString("shared").pushInteger(1).op(op::kSetVariable);
    // With pops the object it scopes to, here clip a fetched by name from the root.
    actions.pushString("a").op(op::kGetVariable);
    // With's record body is the block's length in two bytes, low byte first.
    actions.op(op::kWith, Bytes{static_cast<uint8_t>(blockBytes.size()), static_cast<uint8_t>(blockBytes.size() >> 8)});
    actions.raw(blockBytes);
    actions.pushString("after").pushInteger(7).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.variable("fresh", a), "6");
    EXPECT_EQ(f.variable("shared", a), "<missing>");
    EXPECT_EQ(f.variable("shared"), "5");
    EXPECT_EQ(f.variable("after"), "7");
    // After the block the scope reverts to the root, so after lands only there.
    EXPECT_EQ(f.variable("after", a), "<missing>");
}

TEST(Interpreter, UndeclaredNamesInFunctionsLandOnTheClipAndLocalsStayLocal) {
    ScriptFixture f;
    ActionBuilder fn;
    fn.pushString("global").pushInteger(1).op(op::kSetVariable);
    fn.pushString("local").pushInteger(2).op(op::kDefineLocal);
    fn.pushString("local").op(op::kGetVariable).op(op::kReturn);
    ActionBuilder actions;
    defineFunction(actions, "fn", {}, body(fn));
    actions.pushInteger(0).pushString("fn").op(op::kCallFunction);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // A SetVariable of a name the function never declared lands on the clip the list runs on.
    // DefineLocal's name lives only in the call and is gone after it returns, though the function
    // still reads its local 2.
    EXPECT_EQ(f.stack(), (Strings{"number:2"}));
    EXPECT_EQ(f.variable("global"), "1");
    EXPECT_EQ(f.variable("local"), "<missing>");
}

TEST(Interpreter, PrototypeChainsFollowTheProtoProperty) {
    ScriptFixture f;
    ActionBuilder actions;
    // p = {m: 5}; o = {}; o.__proto__ = p; read o.m
    actions.pushString("p").pushString("m").pushInteger(5).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("o").pushInteger(0).op(op::kInitObject).op(op::kSetVariable);
    // SetMember pops the value, the name and the object, in that order from the top: here p's
    // object, "__proto__", then o.
    actions.pushString("o").op(op::kGetVariable).pushString("__proto__").pushString("p").op(op::kGetVariable).op(op::kSetMember);
    actions.pushString("o").op(op::kGetVariable).pushString("m").op(op::kGetMember);
    // Reading __proto__ gives undefined for a fresh object.
    actions.pushString("p").op(op::kGetVariable).pushString("__proto__").op(op::kGetMember);
    // Deleting m through o deletes nothing: m lives on p.
    actions.pushString("o").op(op::kGetVariable).pushString("m").op(op::kDelete);
    actions.pushString("o").op(op::kGetVariable).pushString("m").op(op::kGetMember);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // The three entries are o.m found through p, p.__proto__, and o.m again after the Delete,
    // which still finds p's m.
    EXPECT_EQ(f.stack(), (Strings{"number:5", "undefined:<nothing>", "number:5"}));
}

TEST(Interpreter, ObjectsMadeByAScriptConstructorDoNotSeeItsPrototype) {
    ScriptFixture f;
    ActionBuilder ctor;
    // "this" inside the constructor is the new object, so made is set on it.
    ctor.pushString("this").op(op::kGetVariable).pushString("made").pushInteger(1).op(op::kSetMember);
    ActionBuilder actions;
    defineFunction(actions, "F", {}, body(ctor));
    actions.pushString("F").op(op::kGetVariable).pushString("prototype").op(op::kGetMember).pushString("shared").pushInteger(9).op(op::kSetMember);
    // NewObject pops the constructor name and the argument count 0, and leaves the new object for
    // SetVariable to store in o.
    actions.pushString("o").pushInteger(0).pushString("F").op(op::kNewObject).op(op::kSetVariable);
    actions.pushString("o").op(op::kGetVariable).pushString("made").op(op::kGetMember);
    actions.pushString("o").op(op::kGetVariable).pushString("shared").op(op::kGetMember);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // made reads 1, while shared, set on F.prototype before the object was built, reads undefined
    // from the object.
    EXPECT_EQ(f.stack(), (Strings{"number:1", "undefined:<nothing>"}));
}

TEST(Interpreter, MethodsFoundThroughThePrototypeRunWithTheObjectAsScope) {
    ScriptFixture f;
    // function get() { return value; }  o = {value: 3, get: get}; o.get()
    ActionBuilder get;
    get.pushString("value").op(op::kGetVariable).op(op::kReturn);
    ActionBuilder actions;
    defineFunction(actions, "get", {}, body(get));
    // This builds proto = {get: get}: the pair's name "get" is pushed before the function value
    // read by the same name.
    actions.pushString("proto").pushString("get").pushString("get").op(op::kGetVariable).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("o").pushString("value").pushInteger(3).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("o").op(op::kGetVariable).pushString("__proto__").pushString("proto").op(op::kGetVariable).op(op::kSetMember);
    // CallMethod pops the method name, the object and the argument count. get is found on o's
    // prototype, and value resolves on o, giving 3.
    actions.pushInteger(0).pushString("o").op(op::kGetVariable).pushString("get").op(op::kCallMethod);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"number:3"}));
}

TEST(Interpreter, TwoChildrenWithOneNameResolveToTheFirstRegistered) {
    ScriptFixture f;
    FakeClip* first = f.addClip("twin", f.root);
    FakeClip* second = f.addClip("twin", f.root);
    // Both children are named twin; the dotted path resolves to the first one added, so only that
    // child gets v.
    ASSERT_EQ(f.run(ActionBuilder().pushString("twin.v").pushInteger(1).op(op::kSetVariable).finish()), 1);
    EXPECT_EQ(f.variable("v", first), "1");
    EXPECT_EQ(f.variable("v", second), "<missing>");
}

TEST(Interpreter, VariablePathsReachOtherClips) {
    ScriptFixture f;
    FakeClip* a = f.addClip("a", f.root);
    FakeClip* b = f.addClip("b", a);
    ActionBuilder actions;
    actions.pushString("/a/b:x").pushInteger(1).op(op::kSetVariable);
    actions.pushString("_root.a.y").pushInteger(2).op(op::kSetVariable);
    // From a, "../" climbs to the root.
    actions.pushString("../top").pushInteger(3).op(op::kSetVariable);
    actions.pushString("_root.a.b.x").op(op::kGetVariable);
    actions.pushString("a").op(op::kGetVariable).op(op::kTargetPath);
    // The list runs on a, so relative names start at a.
    ASSERT_EQ(f.run(actions.finish(), a), 1);
    EXPECT_EQ(f.variable("x", b), "1");
    EXPECT_EQ(f.variable("y", a), "2");
    EXPECT_EQ(f.variable("top"), "3");
    EXPECT_EQ(f.stack(), (Strings{"number:1", "undefined:<nothing>"}));   // "a" is not a name inside a
}

TEST(Interpreter, PathsLongerThanTwoHundredFiftyFiveCharactersResolveAsWritten) {
    // Clip and variable names of 150 characters: every path below is longer
    // than 255 characters and each name longer than 127.
    ScriptFixture f;
    std::string outer(150, 'o');
    std::string inner(150, 'i');
    std::string name(150, 'n');
    FakeClip* a = f.addClip(outer, f.root);
    FakeClip* b = f.addClip(inner, a);
    ActionBuilder actions;
    actions.pushString("/" + outer + "/" + inner + ":" + name).pushInteger(1).op(op::kSetVariable);
    // A dotted path can also end in a fresh name: "y" plus the 150 characters gets 2 on the inner
    // clip.
    actions.pushString("_root." + outer + "." + inner + ".y" + name).pushInteger(2).op(op::kSetVariable);
    actions.pushString("_root." + outer + "." + inner + "." + name).op(op::kGetVariable);
    // A slash path without a leading slash resolves relative to the clip the list runs on and
    // reaches the same variable.
    actions.pushString(outer + "/" + inner + ":y" + name).op(op::kGetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.variable(name.c_str(), b), "1");
    EXPECT_EQ(f.variable(("y" + name).c_str(), b), "2");
    EXPECT_EQ(f.stack(), (Strings{"number:1", "number:2"}));
}

TEST(ActionCodes, TheTableNamesTheRecordsTheFixturesWrite) {
    // The fixtures spell the codes out on their own: the table must agree.
    const struct {
        uint8_t code;
        const char* name;
    } cases[] = {{op::kNextFrame, "NextFrame"},   {op::kAdd, "Add"},
                 {op::kNot, "Not"},               {op::kPop, "Pop"},
                 {op::kGetVariable, "GetVariable"}, {op::kSetVariable, "SetVariable"},
                 {op::kSetTarget2, "SetTarget2"}, {op::kCallFunction, "CallFunction"},
                 {op::kModulo, "Modulo"},         {op::kInitObject, "InitObject"},
                 {op::kLess2, "Less2"},           {op::kGetMember, "GetMember"},
                 {op::kIncrement, "Increment"},   {op::kCallMethod, "CallMethod"},
                 {op::kStoreRegister, "StoreRegister"}, {op::kWith, "With"},
                 {0x96, "Push"},                  {op::kDefineFunction, "DefineFunction"},
                 {op::kIf, "If"},                 {op::kCall, "Call"},
                 {op::kGotoFrame2, "GotoFrame2"}, {op::kGetUrl2, "GetURL2"}};
    // Streaming int(entry.code) shows which code failed.
    for (const auto& entry : cases) EXPECT_STREQ(vok::script::actionName(entry.code), entry.name) << int(entry.code);
    // A code missing from the table gives nullptr.
    EXPECT_EQ(vok::script::actionName(0x01), nullptr);
    // Add2 and Less count as two-operand actions and Not does not; Increment counts as one-operand
    // and Pop does not.
    EXPECT_TRUE(vok::script::isBinaryAction(op::kAdd2));
    EXPECT_TRUE(vok::script::isBinaryAction(op::kLess));
    EXPECT_FALSE(vok::script::isBinaryAction(op::kNot));
    EXPECT_TRUE(vok::script::isUnaryAction(op::kIncrement));
    EXPECT_FALSE(vok::script::isUnaryAction(op::kPop));
}

TEST(Interpreter, CallRunsTheActionsOfAnotherFrame) {
    ScriptFixture f;
    f.root->frameActions[4].push_back(ActionBuilder().pushString("called").pushInteger(5).op(op::kSetVariable).finish());
    ActionBuilder actions;
    // Call pops 5, a frame counted from one, and runs the list at index 4 without moving the clip.
    // called is set, the list goes on to set after, and no goto is recorded.
    actions.pushInteger(5).op(op::kCall, Bytes{}).pushString("after").pushInteger(1).op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.variable("called"), "5");
    EXPECT_EQ(f.variable("after"), "1");
    EXPECT_TRUE(f.gotos.empty());
}

TEST(Interpreter, ArrayElementStoresAreCounted) {
    ScriptFixture f;
    int32_t before = f.context->liveObjects;
    ActionBuilder actions;
    // a = []; a[0] = {}; a[0] = {}; a[0] = 1; delete a
    actions.pushString("a").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    // Each of the two passes stores a fresh empty object at a[0], so the second object replaces
    // the first.
    for (int i = 0; i < 2; i++) actions.pushString("a").op(op::kGetVariable).pushInteger(0).pushInteger(0).op(op::kInitObject).op(op::kSetMember);
    actions.pushString("a").op(op::kGetVariable).pushInteger(0).op(op::kGetMember).op(op::kTypeOf);
    // Storing the number 1 replaces the remaining object, so of the objects made here only the
    // array is still counted.
    actions.pushString("a").op(op::kGetVariable).pushInteger(0).pushInteger(1).op(op::kSetMember);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"string:object"}));
    EXPECT_EQ(f.context->liveObjects, before + 1);   // only the array is left
    // After this second run the array is no longer counted either.
    ASSERT_EQ(f.run(ActionBuilder().pushString("a").op(0x3B).finish()), 1);
    EXPECT_EQ(f.context->liveObjects, before);
}

TEST(Interpreter, AnObjectThatHoldsItselfIsFreedWithTheEngine) {
    // The allocation count is taken before the fixture exists and checked after its scope ends.
    // Everything the engine allocated, including an o that holds itself and an a that holds
    // itself, must be released by then.
    long live = vok::liveAllocationCount();
    {
        ScriptFixture f;
        ActionBuilder actions;
        actions.pushString("o").pushInteger(0).op(op::kInitObject).op(op::kSetVariable);
        actions.pushString("o").op(op::kGetVariable).pushString("self").pushString("o").op(op::kGetVariable).op(op::kSetMember);
        actions.pushString("a").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
        actions.pushString("a").op(op::kGetVariable).pushInteger(0).pushString("a").op(op::kGetVariable).op(op::kSetMember);
        actions.pushString("a").op(op::kGetVariable).op(0x4B);   // join of an array that holds itself
        ASSERT_EQ(f.run(actions.finish()), 1);
        // The array that holds itself yields the empty string here.
        EXPECT_EQ(f.stack(), (Strings{"string:"}));
    }
    EXPECT_EQ(vok::liveAllocationCount(), live);
}

TEST(Interpreter, TraceGoesToTheDebugHookOnly) {
    // The vector is static so that the lambda, which captures nothing and is handed to
    // setDebugHook as a callback, can reach it.
    static std::vector<std::string> traced;
    traced.clear();
    ScriptFixture f;
    // With no hook set, this first trace reaches nothing.
    ASSERT_EQ(f.run(ActionBuilder().pushString("quiet").op(op::kTrace).finish()), 1);
    vok::platform::setDebugHook([](void*, const char* channel, const char* text) { traced.push_back(std::string(channel) + ":" + text); }, nullptr);
    ASSERT_EQ(f.run(ActionBuilder().pushDouble(0.5).op(op::kTrace).finish()), 1);
    // Clearing the hook keeps later tests from writing into traced.
    vok::platform::setDebugHook(nullptr, nullptr);
    // Only the second trace arrives, on the channel "trace".
    EXPECT_EQ(traced, (Strings{"trace:0.5001"}));
}

// A script-heavy program: functions, objects, arrays, strings, a loop.
Bytes heavyProgram() {
    ActionBuilder method;
    // Unqualified names resolve against the object the method was called on.
    method.pushString("n").op(op::kGetVariable).pushString("k").op(op::kGetVariable).op(op::kAdd2).op(op::kReturn);
    ActionBuilder loop;
    loop.pushString("list").op(op::kGetVariable).pushString("i").op(op::kGetVariable);
    // InitObject with two pairs builds {n: i, s: "x"}, and SetMember stores it at list[i] using
    // the list and i pushed on the line before.
    loop.pushString("n").pushString("i").op(op::kGetVariable).pushString("s").pushString("x").pushInteger(2).op(op::kInitObject).op(op::kSetMember);
    // s starts as "" and each turn appends i, so the numbers are concatenated as text rather than
    // added.
    loop.pushString("s").pushString("s").op(op::kGetVariable).pushString("i").op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
    loop.pushString("i").pushString("i").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    Bytes loopBytes = body(loop);
    ActionBuilder test;
    // The negated test is true once i reaches 20.
    test.pushString("i").op(op::kGetVariable).pushInteger(20).op(op::kLess2).op(op::kNot);
    Bytes testBytes = body(test);
    ActionBuilder actions;
    actions.constantPool({"list", "i"});
    defineFunction(actions, "addK", {"k"}, body(method));
    actions.pushString("list").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    actions.pushString("s").pushString("").op(op::kSetVariable);
    actions.pushString("i").pushInteger(0).op(op::kSetVariable);
    // A true test makes the If skip the loop body and the 5-byte back-jump.
    actions.raw(testBytes).branchIfTrue(static_cast<int16_t>(loopBytes.size() + 5)).raw(loopBytes);
    // The back-jump spans the test, the If's 5 bytes, the loop body and its own 5 bytes, landing
    // on the test.
    actions.jump(static_cast<int16_t>(-(static_cast<int>(loopBytes.size() + testBytes.size()) + 10)));
    actions.pushString("o").pushString("n").pushInteger(4).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("o").op(op::kGetVariable).pushString("f").pushString("addK").op(op::kGetVariable).op(op::kSetMember);
    // o.f(3) runs addK with n = 4 from o, returning 4 + 3 = 7.
    actions.pushString("r").pushInteger(3).pushInteger(1).pushString("o").op(op::kGetVariable).pushString("f").op(op::kCallMethod).op(op::kSetVariable);
    // list[3] is the object built when i was 3, so its n is 3.
    actions.pushString("joined").pushString("list").op(op::kGetVariable).pushInteger(3).op(op::kGetMember).pushString("n").op(op::kGetMember).op(op::kSetVariable);
    return actions.finish();
}

TEST(Interpreter, HeavyProgramComputesItsResults) {
    ScriptFixture f;
    ASSERT_EQ(f.run(heavyProgram()), 1);
    EXPECT_EQ(f.variable("r"), "7");
    EXPECT_EQ(f.variable("joined"), "3");
    // s is 0 through 19 written one after another.
    EXPECT_EQ(f.variable("s"), "012345678910111213141516171819");
}

TEST(Interpreter, AllocationFailureAnywhereAbortsCleanly) {
    Bytes program = heavyProgram();
    // Each round builds a fresh fixture before failures start, then fails the allocation numbered
    // round.failingAllocation during the run.
    vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
        ScriptFixture f;
        ASSERT_NE(f.context, nullptr);
        vok::test::startFailing(round);
        int result = f.run(program);
        // stopFailing reports whether the chosen allocation was reached. If it was not, the
        // program finished and must have its normal result.
        if (!vok::test::stopFailing(round)) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(f.variable("r"), "7");
        } else {
            // A failed allocation makes the run return 0 and sets abortFlag.
            EXPECT_EQ(result, 0) << "allocation " << round.failingAllocation;
            EXPECT_TRUE(f.context->abortFlag) << "allocation " << round.failingAllocation;
            // The run guard stays held: later runs refuse.
            EXPECT_EQ(vok::script::runActions(*f.context), 0);
        }
    });
}

} // namespace

namespace {

TEST(Interpreter, AnonymousMethodsCalledInALoopAccumulate) {
    ScriptFixture f;
    ActionBuilder inc;
    inc.pushString("n").op(op::kGetVariable).pushInteger(1).op(op::kAdd2).op(op::kReturn);
    ActionBuilder actions;
    actions.pushString("proto").pushString("inc");
    // With an empty name the function is left on the stack as a value, here as the value of the
    // pair inc.
    defineFunction(actions, "", {}, body(inc));
    actions.pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("obj").pushString("n").pushInteger(5).pushInteger(1).op(op::kInitObject).op(op::kSetVariable);
    actions.pushString("obj").op(op::kGetVariable).pushString("__proto__").pushString("proto").op(op::kGetVariable).op(op::kSetMember);
    actions.pushInteger(0);
    // Each turn calls obj.inc(), which is found through the prototype. n is 5 on obj, so it
    // returns 6, and Add2 adds that to the running total: 0 + 6 + 6 + 6 = 18.
    for (int i = 0; i < 3; i++) actions.pushInteger(0).pushString("obj").op(op::kGetVariable).pushString("inc").op(op::kCallMethod).op(op::kAdd2);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"number:18"}));
}

} // namespace

namespace {

TEST(Interpreter, LoopsBranchBackAcrossCallsInTheirBody) {
    ScriptFixture f;
    ActionBuilder one;
    one.pushInteger(1).op(op::kReturn);
    ActionBuilder loop;
    loop.pushString("n").pushString("n").op(op::kGetVariable).pushInteger(0).pushString("one").op(op::kCallFunction).op(op::kAdd2).op(op::kSetVariable);
    Bytes loopBytes = body(loop);
    ActionBuilder test;
    test.pushString("n").op(op::kGetVariable).pushInteger(5).op(op::kLess2);
    Bytes testBytes = body(test);
    ActionBuilder actions;
    defineFunction(actions, "one", {}, body(one));
    actions.pushString("n").pushInteger(0).op(op::kSetVariable);
    // The first jump goes straight to the test, so the body runs only while n < 5.
    actions.jump(static_cast<int16_t>(loopBytes.size())).raw(loopBytes).raw(testBytes);
    // A true test branches back over the test, the loop body and the If's own 5 bytes to the start
    // of the body. n rises by one() each turn, from 0 to 5.
    actions.branchIfTrue(static_cast<int16_t>(-static_cast<int>(loopBytes.size() + testBytes.size() + 5)));
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.variable("n"), "5");
}

} // namespace

namespace {

TEST(Interpreter, ADeclaredParameterCountBeyondTheRecordIsCut) {
    ScriptFixture f;
    // "f", 65535 parameters, only "x" given, an empty body.
    Bytes payload = {'f', 0, 0xFF, 0xFF, 'x', 0, 0, 0};
    ActionBuilder actions;
    actions.op(op::kDefineFunction, payload);
    actions.pushInteger(7).pushInteger(1).pushString("f").op(op::kCallFunction);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // The empty body yields undefined for f(7).
    EXPECT_EQ(f.stack(), (Strings{"undefined:<nothing>"}));
    vok::script::PropertyNode* node = vok::script::lookupOwn(f.root->object, "f");
    ASSERT_NE(node, nullptr);
    // The stored count is bounded by what the record actually holds, not by the declared 65535.
    EXPECT_LE(node->value.object->function->parameterCount, 4);
}

TEST(Interpreter, FunctionsKeepThePoolOfTheirDefinition) {
    ScriptFixture f;
    ActionBuilder fn;
    fn.pushConstant(1).op(op::kReturn);
    ActionBuilder actions;
    actions.constantPool({"first", "second"});
    defineFunction(actions, "g", {}, body(fn));
    actions.constantPool({"other", "pool"});
    actions.pushInteger(0).pushString("g").op(op::kCallFunction).pushConstant(0);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // Inside g, constant 1 reads "second" from the pool in force when g was defined, even though
    // the pool was replaced before the call. The outer pushConstant(0) reads "other" from the new
    // pool.
    EXPECT_EQ(f.stack(), (Strings{"string:second", "string:other"}));
}

// Passing the text limit is no allocation failure: the doubling that would
// pass it gives the empty text, the loop goes on until the count cap stops
// the run, and the engine stays usable.
TEST(Interpreter, AStringDoubledWithoutEndFailsAloneAtTheTextLimit) {
    ScriptFixture f;
    // A budget of 20000 lets the loop run well past the text limit before the count cap stops it.
    f.context->actionBudget = 20000;
    ActionBuilder loop;
    loop.pushString("s").pushString("s").op(op::kGetVariable).pushString("s").op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
    Bytes loopBytes = body(loop);
    ActionBuilder actions;
    // s starts at 8 characters, and each turn sets it to itself joined with itself.
    actions.pushString("s").pushString("xxxxxxxx").op(op::kSetVariable);
    actions.raw(loopBytes).jump(static_cast<int16_t>(-static_cast<int>(loopBytes.size()) - 5));
    EXPECT_EQ(f.run(actions.finish()), 1);
    // abortFlag stays clear, so passing the limit was not treated as an allocation failure.
    EXPECT_FALSE(f.context->abortFlag);
    // The doubling that would pass kMaxTextLength gave the empty string, and every later doubling
    // of the empty string stays empty.
    EXPECT_EQ(f.variable("s"), "");
    EXPECT_EQ(f.context->budgetExceeded, 1u);
    EXPECT_EQ(f.run(ActionBuilder().pushString("after").pushInteger(1).op(op::kSetVariable).finish()), 1);
    EXPECT_EQ(f.variable("after"), "1");
}

} // namespace

namespace {

TEST(ScriptObjects, SerialisedPropertyListsHoldPrimitivesInTableOrder) {
    ScriptFixture f;
    ActionBuilder actions;
    // o = {b: "hi", a: 7, c: {}, d: true}
    actions.pushString("o").pushString("b").pushString("hi").pushString("a").pushInteger(7);
    // Four pairs: b with "hi", a with 7, c with an empty object and d with true.
    actions.pushString("c").pushInteger(0).op(op::kInitObject).pushString("d").pushBoolean(true).pushInteger(4).op(op::kInitObject);
    actions.op(op::kSetVariable);
    ASSERT_EQ(f.run(actions.finish()), 1);
    vok::script::PropertyNode* node = vok::script::lookupOwn(f.root->object, "o");
    ASSERT_NE(node, nullptr);
    int32_t count = 0;
    // The first call, with no buffer and a size of 0, only measures: it returns the number of
    // bytes needed and sets count.
    size_t size = vok::script::serialiseProperties(node->value.object, nullptr, 0, &count);
    std::vector<uint8_t> bytes(size);
    // The second call fills a buffer of exactly that size; count is not asked for again.
    vok::script::serialiseProperties(node->value.object, bytes.data(), bytes.size(), nullptr);
    // "a" (hash 65) before "b" (66) before "d" (68); the object and __proto__ are left out.
    const uint8_t expected[] = {'a', 0, 250, 0, 0, 0, 7, 0, 0, 0, 'b', 0, 249, 0, 0, 0, 'h', 'i', 0, 'd', 0, 253, 0, 0, 0, 1, 0, 0, 0};
    // Three primitives are written; the object under c is left out.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(bytes, std::vector<uint8_t>(expected, expected + sizeof expected));
}

} // namespace

namespace {

TEST(Interpreter, DeeplyNestedArraysJoinWithoutExhaustingTheStack) {
    ScriptFixture f;
    // a = [1]; repeat 5000 times: a = [a]; then a.toString()
    ActionBuilder loop;
    loop.pushString("a").pushString("a").op(op::kGetVariable).pushInteger(1).op(op::kInitArray).op(op::kSetVariable);
    Bytes loopBytes = body(loop);
    ActionBuilder actions;
    actions.pushString("a").pushInteger(1).pushInteger(1).op(op::kInitArray).op(op::kSetVariable);
    // Register 1 is the loop counter, starting at 0. StoreRegister leaves the value on the stack,
    // so each store is followed by Pop.
    actions.pushInteger(0).op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    ActionBuilder step;
    step.raw(loopBytes).pushRegister(1).op(op::kIncrement).op(op::kStoreRegister, Bytes{1}).op(op::kPop);
    Bytes stepBytes = body(step);
    ActionBuilder test;
    test.pushRegister(1).pushInteger(5000).op(op::kLess2);
    Bytes testBytes = body(test);
    // The first jump goes straight to the test, so the step runs only while register 1 < 5000.
    actions.jump(static_cast<int16_t>(stepBytes.size())).raw(stepBytes).raw(testBytes);
    // A true test branches back over the test, the step and the If's 5 bytes, wrapping a 5000 more
    // times in all.
    actions.branchIfTrue(static_cast<int16_t>(-static_cast<int>(stepBytes.size() + testBytes.size() + 5)));
    actions.pushString("a").op(op::kGetVariable).op(0x4B);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // Joining the 5001-deep nesting still completes and yields the empty string.
    EXPECT_EQ(f.stack(), (Strings{"string:"}));
}

} // namespace

namespace {

TEST(Interpreter, APoolDeclaringMoreStringsThanItHoldsHasEmptySlots) {
    ScriptFixture f;
    ActionBuilder actions;
    actions.op(0x88, Bytes{3, 0, 'a', 0});   // three declared, one present
    // Slot 0 reads "a". Slot 1 is declared but holds no string and reads undefined. Index 3, past
    // the three declared, reads null.
    actions.pushConstant(0).pushConstant(1).pushConstant(3);
    actions.op(0x88, Bytes{0xFF, 0xFF});      // 65535 declared, none present
    // The second pool replaces the first. Index 700 lies within its 65535 declared slots, none of
    // them present, so it reads undefined.
    actions.pushConstant(700);
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.stack(), (Strings{"string:a", "undefined:<nothing>", "null:", "undefined:<nothing>"}));
}

} // namespace

namespace {

TEST(Interpreter, FrameArithmeticWrapsInsteadOfOverflowing) {
    ScriptFixture f;
    ActionBuilder actions;
    // 2147483647 counted from one gives 2147483646, and adding the bias 5 gives 2147483651, which
    // wraps to -2147483645 as recorded in gotos.
    actions.pushInteger(2147483647).op(op::kGotoFrame2, Bytes{2, 5, 0});
    // Call with the smallest int also wraps; it finds no list and records no goto, so gotos holds
    // one entry.
    actions.pushInteger(-2147483647 - 1).op(op::kCall, Bytes{});
    ASSERT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.gotos, (std::vector<int32_t>{-2147483645}));
}

} // namespace

namespace {

TEST(Interpreter, JoiningArraysSharedManyTimesOverIsBounded) {
    ScriptFixture f;
    // a = []; 40 times: a = [a, a, a]; then String(a): 3^40 paths.
    ActionBuilder step;
    step.pushString("a").pushString("a").op(op::kGetVariable).pushString("a").op(op::kGetVariable);
    step.pushString("a").op(op::kGetVariable).pushInteger(3).op(op::kInitArray).op(op::kSetVariable);
    ActionBuilder actions;
    actions.pushString("a").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    // Each step builds a new three-element array from the previous a three times over, so after 40
    // steps the nesting reaches 3^40 paths.
    for (int i = 0; i < 40; i++) actions.raw(body(step));
    actions.pushString("a").op(op::kGetVariable).op(0x4B).op(0x14);
    ASSERT_EQ(f.run(actions.finish()), 1);
    // The last record leaves exactly one number on the stack.
    ASSERT_EQ(f.context->stackTop, 1u);
    EXPECT_GT(f.context->stack[0].number, 0);
    // That number must be positive and no more than twice kMaxTextLength, so the join stopped at a
    // bounded size.
    EXPECT_LE(static_cast<size_t>(f.context->stack[0].number), vok::script::kMaxTextLength * 2);
}

} // namespace
