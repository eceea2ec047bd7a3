// Scripts on real timelines: builder movies played by the movie layer with
// the action engine attached.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "allocation_sweep.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "movie_builder.h"
#include "played_movie.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "script_fixture.h"
#include "util/memory.h"

namespace {

using namespace vok::test;
using namespace vok;

Bytes spriteMovie() {
    MovieBuilder movie(5);
    TagList sprite;
    sprite.doAction(ActionBuilder().pushString("inner").pushInteger(1).op(op::kSetVariable).finish()).showFrame();
    sprite.doAction(ActionBuilder().op(op::kStop).finish()).showFrame();
    movie.defineSprite(2, sprite);
    movie.placeObject2(PlaceOptions::place(2, 1).named("box"));
    ActionBuilder first;
    first.pushString("count").pushInteger(0).op(op::kSetVariable);
    first.setTarget("box").pushString("told").pushString("yes").op(op::kSetVariable).setTarget("");
    first.pushString("path").pushString("box").op(op::kGetVariable).op(op::kTargetPath).op(op::kSetVariable);
    movie.doAction(first.finish()).showFrame();
    movie.frameLabel("second");
    movie.doAction(ActionBuilder().pushString("count").pushString("count").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable).finish());
    movie.showFrame();
    movie.doAction(ActionBuilder().gotoLabel("second").op(op::kPlay).finish()).showFrame();
    return movie.finish();
}

TEST(ScriptedMovie, FrameActionsTellTargetsAndLabelsRunOnTheTimeline) {
    PlayedMovie played(spriteMovie());
    ASSERT_TRUE(played.attached);
    ASSERT_TRUE(played.loaded);
    played.steps(6);
    script::ScriptObject* box = played.child("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(played.variable("told", box), "yes");
    EXPECT_EQ(played.variable("inner", box), "1");
    EXPECT_EQ(played.variable("path"), "_level0.box");
    // Frames 1, 2 (back to "second" with the goto), 1, 2...: count goes up
    // each time frame 1 runs.
    int count = std::stoi(played.variable("count"));
    EXPECT_GE(count, 3);
    EXPECT_EQ(played.player->runGuard, 0);
}

// A sprite that goes leaves its parent's object: a sprite placed again
// under the same name is the one the name finds, and sprites placed and
// removed or replaced over and over (each with a fresh instance name) do
// not pile up.
TEST(ScriptedMovie, ARemovedSpriteLeavesItsParentsObject) {
    auto liveAtDepth = [](PlayedMovie& played, uint16_t depth) -> script::ScriptObject* {
        for (movie::DisplayObject* object = played.player->level0.timeline.display->firstChild; object != nullptr; object = object->nextSibling) {
            if (object->depth == depth && object->timeline != nullptr) return static_cast<script::ScriptObject*>(object->timeline->scriptObject);
        }
        return nullptr;
    };
    TagList sprite;
    sprite.showFrame();

    MovieBuilder again(5);
    again.defineSprite(2, sprite);
    again.placeObject2(PlaceOptions::place(2, 1).named("box")).showFrame();
    again.removeObject2(1).showFrame();
    again.placeObject2(PlaceOptions::place(2, 1).named("box"));
    again.doAction(ActionBuilder().op(op::kStop).finish()).showFrame();
    PlayedMovie placedAgain(again.finish());
    ASSERT_TRUE(placedAgain.loaded);
    placedAgain.steps(4);
    ASSERT_NE(liveAtDepth(placedAgain, 1), nullptr);
    EXPECT_EQ(placedAgain.child("box"), liveAtDepth(placedAgain, 1));

    // Each time round, the third frame places a sprite and removes it, and
    // going back to the first frame rebuilds it: the sprite the second
    // frame placed goes with the rebuild.
    MovieBuilder cycling(5);
    cycling.defineSprite(2, sprite);
    cycling.showFrame();
    cycling.placeObject2(PlaceOptions::place(2, 1)).showFrame();
    cycling.placeObject2(PlaceOptions::place(2, 2)).removeObject2(2);
    cycling.doAction(ActionBuilder().gotoFrame(0).op(op::kPlay).finish()).showFrame();
    PlayedMovie cycled(cycling.finish());
    ASSERT_TRUE(cycled.loaded);
    cycled.steps(40);
    auto* root = static_cast<script::ScriptObject*>(cycled.player->level0.timeline.scriptObject);
    EXPECT_LE(root->children.nodes.size(), 1u);
}

TEST(ScriptedMovie, AnEndlessFrameScriptLeavesThePlayerResponsive) {
    MovieBuilder movie(5);
    ActionBuilder forever;
    forever.pushString("n").pushString("n").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    forever.jump(static_cast<int16_t>(-static_cast<int>(forever.size()) - 5));
    movie.doAction(forever.finish()).showFrame();
    movie.doAction(ActionBuilder().pushString("reached").pushInteger(1).op(op::kSetVariable).finish()).showFrame();
    PlayedMovie played(movie.finish(), 50000);
    ASSERT_TRUE(played.loaded);
    played.steps(2);
    EXPECT_EQ(played.variable("reached"), "1");
    EXPECT_GE(script::scriptEngineOf(*played.player)->budgetExceeded, 1u);
    EXPECT_EQ(played.player->runGuard, 0);
    EXPECT_EQ(played.player->quitRequested, 0);
}

TEST(ScriptedMovie, AllocationFailureWhilePlayingScriptsLeaksNothing) {
    Bytes file = spriteMovie();
    vok::test::sweepAllocationFailures(
        [&](vok::test::SweepRound& round) {
            vok::test::startFailing(round);
            PlayedMovie played(file);
            played.steps(4);
            if (!vok::test::stopFailing(round)) {
                EXPECT_EQ(played.variable("path"), "_level0.box");
            }
        },
        {.maximumRounds = 19999});
}

} // namespace
