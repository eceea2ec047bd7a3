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
//
// The movie plays twice: through the byte interpreter alone and with loops
// and function bodies decoded. Both must leave the same engine state (stack,
// root variables, action counts), or the target stops.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
#include "platform/platform.h"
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
    vok::platform::useFakeClock(0);
    auto player = std::make_unique<vok::movie::MoviePlayer>();
    vok::movie::moviePlayerInit(*player, 0, 1);
    if (vok::script::attachScriptEngine(*player)) {
        vok::script::scriptEngineOf(*player)->actionBudget = 2000;
        vok::script::scriptEngineOf(*player)->byteInterpreterOnly = bytesOnly;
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
    vok::script::detachScriptEngine(*player);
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
    builder.frameLabel("start").doAction(actions).showFrame();
    builder.doAction(actions).showFrame();
    vok::test::Bytes file = builder.finish();

    if (playMovie(file, true) != playMovie(file, false)) __builtin_trap();
    return 0;
}
