// Runs arbitrary bytes as the action list of a frame: a small movie whose
// first frame places a named sprite (so that paths, tell-targets and clip
// references have something to reach) and whose frames carry the input as
// DoAction. The budget is small so an endless loop ends quickly; the run
// must end without a crash, a sanitizer report or a leak.
//
// Device commands, device functions, capability variables and
// "FSCommand:" URLs are reached too, with fixed device facts (so both plays
// see the same answers) and no host: requests are refused, no message box,
// call or file write happens.
//
// The movie plays twice: through the byte interpreter alone and with loops
// and function bodies decoded. Both must leave the same engine state (stack,
// root variables, action counts), or the target stops.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/device.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    vok::test::Bytes actions(data, data + size);
    vok::test::MovieBuilder builder(5);
    vok::test::TagList sprite;
    sprite.doAction(actions).showFrame().showFrame();
    builder.defineSprite(2, sprite);
    builder.placeObject2(vok::test::PlaceOptions::place(2, 1).named("clip"));
    builder.frameLabel("start").doAction(actions).showFrame();
    builder.doAction(actions).showFrame();
    vok::test::Bytes file = builder.finish();

    if (playMovie(file, true) != playMovie(file, false)) __builtin_trap();
    return 0;
}
