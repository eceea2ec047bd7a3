// Key, Color and Sound objects on a real player: the movie binding hands
// them the player's key state, the clips' colour transforms and the sound
// hooks (doubles of the mixer here).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "movie/dictionary.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "script_expressions.h"

namespace {

using namespace vok;
using namespace vok::test;
using namespace vok::test::expr;

// One call received by a sound hook: the hook's name, the sound id or volume, and the owner
// pointer, which is null for volume.
struct SoundCall {
    std::string what;
    int32_t id;
    const void* owner;
};
// The hook lambdas capture nothing, so they log through this pointer. The test points it at its
// local vector before playing and resets it at the end.
std::vector<SoundCall>* soundCalls = nullptr;

TEST(BuiltinsOnAPlayer, KeyColorAndSoundReachThePlayer) {
    MovieBuilder builder(5);
    // Sound 3 is exported as lowercase beep while the script attaches BEEP, so a start logged with
    // id 3 shows that the export name matched regardless of case.
    builder.defineSound(3, 0x02, 4, Bytes{0, 0, 0, 0, 0, 0, 0, 0});
    builder.exportAssets({{3, "beep"}});
    TagList sprite;
    sprite.showFrame();
    builder.defineSprite(2, sprite);
    // The sprite placed under the name box gives the script a clip for the clip-targeted Sound and
    // for the Color.
    builder.placeObject2(PlaceOptions::place(2, 1).named("box"));
    Expression s = variable("s");
    Expression c = variable("c");
    Expression key = variable("Key");
    // One action runs on the first frame. It starts a global Sound, starts and stops a Sound aimed
    // at box, sets a Color on box, and reads the Key state into root variables.
    builder.doAction(program({
        assign("s", construct("Sound")),
        discard(call(s, "attachSound", {text("BEEP")})),
        discard(call(s, "start")),
        discard(call(s, "setVolume", {integer(40)})),
        assign("box2", construct("Sound", {variable("box")})),
        discard(call(variable("box2"), "attachSound", {text("beep")})),
        discard(call(variable("box2"), "start")),
        discard(call(variable("box2"), "stop")),
        assign("c", construct("Color", {text("box")})),
        discard(call(c, "setRGB", {integer(0xFF8000)})),
        assign("rgb", call(c, "getRGB")),
        assign("left", call(key, "isDown", {member(key, "LEFT")})),
        assign("right", call(key, "isDown", {member(key, "RIGHT")})),
        assign("code", call(key, "getCode")),
    }));
    builder.showFrame();
    Bytes file = builder.finish();

    std::vector<SoundCall> calls;
    soundCalls = &calls;
    platform::useFakeClock(0);
    auto player = std::make_unique<movie::MoviePlayer>();
    movie::moviePlayerInit(*player, 0, 1);
    // The mixer hooks are replaced by doubles before the movie loads, so every sound call the
    // script makes lands in calls.
    player->sound.startOwnedSound = [](movie::MoviePlayer*, movie::Character* sound, const void* owner) {
        soundCalls->push_back({"start", sound->id, owner});
    };
    player->sound.stopOwner = [](movie::MoviePlayer*, const void* owner) { soundCalls->push_back({"stop", -1, owner}); };
    player->sound.setVolume = [](movie::MoviePlayer*, int32_t volume) { soundCalls->push_back({"volume", volume, nullptr}); };
    // Left is held and was also the last key, so isDown(LEFT) reads true, RIGHT reads false, and
    // getCode gives the left arrow's code, 37.
    player->input.keyDown[movie::keySlot(movie::kKeyLeft)] = 1;
    player->input.lastKey = movie::kKeyLeft;
    ASSERT_TRUE(script::attachScriptEngine(*player));
    ASSERT_TRUE(movie::loadInitialMovie(*player, file.data(), static_cast<int32_t>(file.size())));
    movie::playPlayer(*player);

    script::ActionContext* engine = script::scriptEngineOf(*player);
    // Variables are read straight from the root timeline's script object. text converts one with
    // the engine's own string conversion and frees the returned buffer, or gives <nothing> when
    // the variable is absent.
    auto rootVariable = [&](const char* name) -> script::ActionValue* {
        script::PropertyNode* node = script::lookupOwn(static_cast<script::ScriptObject*>(player->level0.timeline.scriptObject), name);
        return node != nullptr ? &node->value : nullptr;
    };
    auto text = [&](const char* name) {
        script::ActionValue* value = rootVariable(name);
        char* t = value != nullptr ? script::toStringValue(*engine, *value) : nullptr;
        std::string result = t != nullptr ? t : "<nothing>";
        vokFree(t);
        return result;
    };
    EXPECT_EQ(text("left"), "true");
    EXPECT_EQ(text("right"), "false");
    EXPECT_EQ(text("code"), "37");
    EXPECT_EQ(text("rgb"), std::to_string(0xFF8000));

    ASSERT_NE(rootVariable("box"), nullptr);
    script::ScriptObject* box = rootVariable("box")->object;
    movie::Timeline* boxTimeline = script::timelineOf(box);
    ASSERT_NE(boxTimeline, nullptr);
    const movie::DisplayObject* display = boxTimeline->display;
    // setRGB(0xFF8000) writes the three colour offsets 0xFF, 0x80 and 0, zeroes the red
    // multiplier, and marks the clip as under script control.
    EXPECT_EQ(display->colourTransform.redAdd, 0xFF);
    EXPECT_EQ(display->colourTransform.greenAdd, 0x80);
    EXPECT_EQ(display->colourTransform.blueAdd, 0);
    EXPECT_EQ(display->colourTransform.redMultiply, 0);
    EXPECT_TRUE(display->scriptControlled);

    const void* globalSound = rootVariable("s")->object;
    // The log holds two starts, the volume and two stops: box2.stop stops the sounds owned by the
    // box clip and then those owned by the box2 object itself.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].what, "start");
    EXPECT_EQ(calls[0].id, 3);
    EXPECT_EQ(calls[0].owner, globalSound);
    EXPECT_EQ(calls[1].what, "volume");
    EXPECT_EQ(calls[1].id, 40);
    EXPECT_EQ(calls[2].what, "start");
    EXPECT_EQ(calls[2].owner, box);
    EXPECT_EQ(calls[3].what, "stop");
    EXPECT_EQ(calls[3].owner, box);
    EXPECT_EQ(calls[4].what, "stop");
    EXPECT_EQ(calls[4].owner, rootVariable("box2")->object);

    // Teardown releases the player before detaching the engine and restores the real clock and
    // timers. soundCalls is cleared last so no later hook can reach this test's vector.
    movie::moviePlayerRelease(*player);
    script::detachScriptEngine(*player);
    platform::useRealClock();
    platform::resetMessagesAndTimers();
    soundCalls = nullptr;
}

} // namespace
