// Runs arbitrary bytes as the action list of a frame: a small movie whose
// first frame places a named sprite (so that paths, tell-targets and clip
// references have something to reach) and whose frames carry the input as
// DoAction. The budget is small so an endless loop ends quickly; the run
// must end without a crash, a sanitizer report or a leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "script/movie_binding.h"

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

    vok::platform::useFakeClock(0);
    auto player = std::make_unique<vok::movie::MoviePlayer>();
    vok::movie::moviePlayerInit(*player, 0, 1);
    if (vok::script::attachScriptEngine(*player)) vok::script::scriptEngineOf(*player)->actionBudget = 2000;
    if (vok::movie::loadInitialMovie(*player, file.data(), static_cast<int32_t>(file.size()))) {
        vok::movie::playPlayer(*player);
        for (int step = 0; step < 3; step++) {
            vok::platform::advanceFakeClock(100);
            vok::movie::frameStep(*player, true);
        }
    }
    vok::movie::moviePlayerRelease(*player);
    vok::script::detachScriptEngine(*player);
    vok::platform::resetMessagesAndTimers();
    return 0;
}
