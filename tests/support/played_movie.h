// A builder movie played by the movie layer with the action engine attached,
// on the fake clock: steps advance one frame interval each, variables read
// back in their string form.
#pragma once

#include <memory>
#include <string>

#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "util/memory.h"

namespace vok::test {

class PlayedMovie {
public:
    // The movie is loaded from the member copy `bytes`, so the data the loader is given stays
    // alive as long as this object does. The fake clock is set to 0 before the player exists, so
    // frame timing starts from a known time. The action budget is set only when attaching the
    // engine succeeded.
    explicit PlayedMovie(const Bytes& file, uint32_t budget = vok::script::kNoActionBudget) : bytes(file) {
        vok::platform::useFakeClock(0);
        player = std::make_unique<vok::movie::MoviePlayer>();
        vok::movie::moviePlayerInit(*player, 0, 1);
        attached = vok::script::attachScriptEngine(*player);
        if (attached) vok::script::scriptEngineOf(*player)->actionBudget = budget;
        loaded = vok::movie::loadInitialMovie(*player, bytes.data(), static_cast<int32_t>(bytes.size()));
        if (loaded) vok::movie::playPlayer(*player);
    }
    // The player is released before the engine is detached. Then the process-wide real clock is
    // restored and queued messages and timers are cleared, so the next test does not inherit them.
    ~PlayedMovie() {
        vok::movie::moviePlayerRelease(*player);
        vok::script::detachScriptEngine(*player);
        vok::platform::useRealClock();
        vok::platform::resetMessagesAndTimers();
    }
    void steps(int count) {
        for (int i = 0; i < count; i++) {
            // Each step moves the fake clock by level 0's frame interval, or by 1 when that
            // interval is zero or negative, so time always moves forward before the frame runs.
            vok::platform::advanceFakeClock(static_cast<uint32_t>(player->level0.frameInterval > 0 ? player->level0.frameInterval : 1));
            vok::movie::frameStep(*player, true);
        }
    }
    // Reads an own property of `object`, which defaults to level 0's timeline object. It gives
    // "<missing>" when there is no such property and "<nothing>" when string conversion yields
    // null. The converted text is freed with vokFree after being copied.
    std::string variable(const char* name, vok::script::ScriptObject* object = nullptr) {
        vok::script::ActionContext* engine = vok::script::scriptEngineOf(*player);
        if (object == nullptr) object = static_cast<vok::script::ScriptObject*>(player->level0.timeline.scriptObject);
        vok::script::PropertyNode* node = vok::script::lookupOwn(object, name);
        if (node == nullptr) return "<missing>";
        char* text = vok::script::toStringValue(*engine, node->value);
        std::string result = text != nullptr ? text : "<nothing>";
        vokFree(text);
        return result;
    }
    // Returns the named own property of the root timeline only when it holds a clip reference; any
    // other kind gives null.
    vok::script::ScriptObject* child(const char* name) {
        vok::script::PropertyNode* node = vok::script::lookupOwn(static_cast<vok::script::ScriptObject*>(player->level0.timeline.scriptObject), name);
        return node != nullptr && node->value.kind == vok::script::kClipReference ? node->value.object : nullptr;
    }
    Bytes bytes;
    std::unique_ptr<vok::movie::MoviePlayer> player;
    bool attached = false;
    bool loaded = false;
};

} // namespace vok::test
