// Runs arbitrary bytes as the action list of a frame: a small movie whose
// first frame places a named sprite (so that paths, tell-targets and clip
// references have something to reach) and whose frames carry the input as
// DoAction. The budget is small so an endless loop ends quickly; the run
// must end without a crash, a sanitizer report or a leak.
//
// Every list starts with a constant pool holding the names of the clip
// methods and properties, the sprite's name and its exported symbol, so
// fuzzed pushes of pool entries (type 8) reach CallMethod, GetMember and
// SetMember on the clip layer with fuzzed arguments; the sprite shows a
// shape, so bounds, sizes and hit tests have something to measure.
// Device commands, device functions, capability variables and
// "FSCommand:" URLs are reached too, with fixed device facts (so both plays
// see the same answers) and no host: requests are refused, no message box,
// call or file write happens.
//
// Seeds named_* declare a pool of their own and reach everything by name,
// with no registers, as the authoring tool compiles timeline code: the
// decoded loop's pooled lookups, cached SetVariable and deferred names.
//
// The movie plays twice: through the byte interpreter alone and with loops
// and function bodies decoded. Both must leave the same engine state (stack,
// root variables, action counts), or the target stops.
//
// The same bytes also drive calls of every built-in method: each group of
// four bytes picks a method (of the table read from a fresh engine's class
// objects), an argument count and arguments from a palette of edge values
// (extreme integers, fixed values, texts, arrays, clips, undefined), and the
// call runs on an instance of the method's class; its result is kept in the
// array `kept`, so later calls see what earlier ones made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "device/device.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
#include "script_expressions.h"
#include "platform/device_services.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "script/action_context.h"
#include "script/movie_binding.h"

namespace {

// What a run leaves behind that does not depend on where objects live.
void digestValue(const vok::script::ActionValue& value, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(value.kind));
    if (value.kind == vok::script::kString) {
        const char* text = value.string != nullptr ? value.string : "";
        out.insert(out.end(), text, text + std::strlen(text) + 1);
    } else if (!vok::script::isReferenceKind(value.kind)) {
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value.number) >> (8 * i)));
    }
}

std::vector<uint8_t> playMovie(const vok::test::Bytes& file, bool bytesOnly) {
    std::vector<uint8_t> digest;
    static const vok::platform::DeviceFacts facts{true, {1024, 4096}, false, {}, "en_US", "Fuzz"};
    vok::platform::setFakeDeviceFacts(&facts);
    // No stored device identity: the same answer on every machine.
    vok::platform::setRegistryFile("/nonexistent/vok-fuzz/registry");
    vok::platform::useFakeClock(0);
    vok::platform::setFakeWallClock(1767603907, -60);
    auto player = std::make_unique<vok::movie::MoviePlayer>();
    vok::movie::moviePlayerInit(*player, 0, 1);
    if (vok::script::attachScriptEngine(*player)) {
        vok::script::scriptEngineOf(*player)->actionBudget = 2000;
        vok::script::scriptEngineOf(*player)->byteInterpreterOnly = bytesOnly;
        (void)vok::device::attachDeviceServices(*vok::script::scriptEngineOf(*player), player.get(), nullptr, nullptr);
    }
    if (vok::movie::loadInitialMovie(*player, file.data(), static_cast<int32_t>(file.size()))) {
        vok::movie::playPlayer(*player);
        for (int step = 0; step < 3; step++) {
            vok::platform::advanceFakeClock(100);
            vok::movie::frameStep(*player, true);
        }
    }
    if (vok::script::ActionContext* context = vok::script::scriptEngineOf(*player)) {
        uint32_t counts[] = {context->mostActionsInRun, context->budgetExceeded, context->abortFlag ? 1u : 0u,
                             context->stackTop};
        for (uint32_t count : counts) {
            for (int i = 0; i < 4; i++) digest.push_back(static_cast<uint8_t>(count >> (8 * i)));
        }
        for (uint32_t i = 0; i < context->stackTop; i++) digestValue(context->stack[i], digest);
        for (const vok::script::ActionValue& value : context->registers) digestValue(value, digest);
        if (context->rootClip != nullptr) {
            size_t size = vok::script::serialiseProperties(context->rootClip, nullptr, 0, nullptr);
            size_t at = digest.size();
            digest.resize(at + size);
            vok::script::serialiseProperties(context->rootClip, digest.data() + at, size, nullptr);
        }
    }
    vok::movie::moviePlayerRelease(*player);
    if (vok::script::ActionContext* context = vok::script::scriptEngineOf(*player)) vok::device::detachDeviceServices(*context);
    vok::script::detachScriptEngine(*player);
    // Posted soft-key labels belong to whoever takes the message.
    vok::platform::Message message;
    while (vok::platform::nextMessage(&message)) vok::device::releaseMessagePayload(message);
    vok::platform::resetMessagesAndTimers();
    return digest;
}

// The names of the clip layer, as the constant pool the lists start with.
vok::test::Bytes clipNamePool() {
    static const char* const kNames[] = {
        "clip", "boxSymbol", "play", "stop", "gotoAndPlay", "gotoAndStop", "nextFrame", "prevFrame", "hitTest",
        "getBounds", "startDrag", "stopDrag", "duplicateMovieClip", "attachMovie", "removeMovieClip", "getBytesTotal",
        "getBytesLoaded", "getURL", "swapDepths", "_x", "_y", "_xscale", "_yscale", "_currentframe", "_totalframes",
        "_alpha", "_visible", "_width", "_height", "_rotation", "_target", "_framesloaded", "_name", "_droptarget",
        "_url", "_soundbuftime", "_quality", "_xmouse", "_ymouse", "_level0", "start"};
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    vok::test::Bytes pool = vok::test::ActionBuilder().constantPool(names).finish();
    pool.pop_back();   // the list goes on with the fuzzed actions
    return pool;
}

struct BuiltinMethod {
    uint32_t classKind;
    std::string name;
};

// Every native method on the class objects and their prototypes.
const std::vector<BuiltinMethod>& builtinMethods() {
    static const std::vector<BuiltinMethod> methods = [] {
        std::vector<BuiltinMethod> found;
        vok::script::ActionContext* context = vok::script::createActionContext(5);
        if (context == nullptr) return found;
        for (uint32_t kind = 0; kind < 13; kind++) {
            vok::script::ScriptObject* holders[] = {vok::script::classObject(*context, kind),
                                                     vok::script::classPrototype(*context, kind)};
            for (vok::script::ScriptObject* holder : holders) {
                if (holder == nullptr) continue;
                for (const vok::script::PropertyNode* node : holder->properties.nodes) {
                    if (node->value.kind == vok::script::kNativeFunction) found.push_back({kind, node->name});
                }
            }
        }
        vok::script::destroyActionContext(context);
        return found;
    }();
    return methods;
}

// The value a method of a class is called on.
vok::test::expr::Expression receiverOf(uint32_t classKind, uint8_t choice) {
    using namespace vok::test::expr;
    switch (classKind) {
    case vok::script::kClassObject: return variable("o");
    case vok::script::kClassString: return choice & 1 ? variable("sw") : text("a,b;c d");
    case vok::script::kClassArray: return choice & 1 ? variable("kept") : variable("a");
    case vok::script::kClassNumber: return choice & 1 ? variable("n") : real(-7.25);
    case vok::script::kClassBoolean: return variable("b");
    case vok::script::kClassMath: return variable("Math");
    case vok::script::kClassKey: return variable("Key");
    case vok::script::kClassSound: return variable("s");
    case vok::script::kClassColor: return variable("c");
    case vok::script::kClassDate: return variable("d");
    default: return variable("clip");
    }
}

vok::test::expr::Expression argumentFrom(uint8_t byte) {
    using namespace vok::test::expr;
    static const vok::test::expr::Expressions palette = {
        integer(0),           integer(1),        integer(-1),         integer(2147483647),
        integer(-2147483647 - 1), integer(100000000), integer(65),     real(0.5),
        real(-2.5),           real(10000.75),    text(""),            text(","),
        text("abc,def"),      text("_root.clip"), text("beep"),       undefined(),
        variable("a"),        variable("clip"),  variable("kept"),    text("this"),
    };
    return palette[byte % palette.size()];
}

// Calls chosen by the input, four bytes each, after a setup that makes one
// instance of every class.
vok::test::Bytes methodCalls(const uint8_t* data, size_t size) {
    using namespace vok::test::expr;
    const std::vector<BuiltinMethod>& methods = builtinMethods();
    Expressions statements = {
        assign("o", construct("Object")),
        assign("sw", construct("String", {text("hello")})),
        assign("a", construct("Array", {integer(1), text("two"), real(3.5)})),
        assign("kept", construct("Array")),
        assign("n", construct("Number", {integer(7)})),
        assign("b", construct("Boolean", {integer(1)})),
        assign("s", construct("Sound", {text("clip")})),
        assign("c", construct("Color", {text("clip")})),
        assign("d", construct("Date", {integer(2026), integer(0), integer(5)})),
    };
    if (methods.empty()) return program(statements);
    for (size_t at = 0; at + 4 <= size && statements.size() < 400; at += 4) {
        const BuiltinMethod& method = methods[(data[at] | data[at + 1] << 8) % methods.size()];
        uint8_t shape = data[at + 2];
        Expressions arguments;
        for (int i = 0; i < (shape & 3); i++) arguments.push_back(argumentFrom(static_cast<uint8_t>(data[at + 3] + i * 7)));
        Expression value = (shape & 0x40) != 0 && method.classKind != vok::script::kClassMath
                               ? construct(method.classKind == vok::script::kClassObject ? "Object" : "Array", arguments)
                               : call(receiverOf(method.classKind, shape >> 2), method.name, arguments);
        statements.push_back(discard(call(variable("kept"), "push", {value})));
    }
    return program(statements);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    static const vok::test::Bytes kPool = clipNamePool();
    vok::test::Bytes actions = kPool;
    actions.insert(actions.end(), data, data + size);
    vok::test::MovieBuilder builder(5);
    vok::test::ShapeBuilder square;
    square.solidFill(0xFF00FF00).style(0, 1, 0).rectangle(0, 0, 800, 600);
    builder.defineShape(1, square, {0, 800, 0, 600});
    vok::test::TagList sprite;
    sprite.placeObject2(vok::test::PlaceOptions::place(1, 1));
    sprite.doAction(actions).showFrame().showFrame();
    builder.defineSprite(2, sprite);
    builder.exportAssets({{2, "boxSymbol"}});
    builder.placeObject2(vok::test::PlaceOptions::place(2, 1).named("clip"));
    builder.defineSound(3, 0x02, 4, vok::test::Bytes(8, 0));
    builder.exportAssets({{3, "beep"}});
    builder.frameLabel("start").doAction(actions).showFrame();
    builder.doAction(actions).showFrame();
    builder.doAction(methodCalls(data, size)).showFrame();
    vok::test::Bytes file = builder.finish();

    if (playMovie(file, true) != playMovie(file, false)) __builtin_trap();
    return 0;
}
