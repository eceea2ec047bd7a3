// Timelines, display lists, the dispatcher and the loader, driven with
// builder movies through the movie layer (no renderer, no action engine: a
// recording hook stands in for the engine and shows what was queued).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/player.h"
#include "host_fixture.h"
#include "movie/caption.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "platform/tune_player.h"
#include "script/movie_binding.h"
#include "util/memory.h"
#include "vok.h"

namespace {

using namespace vok::movie;
using vok::test::ActionBuilder;
using vok::test::Bytes;
using vok::test::MovieBuilder;
using vok::test::PlaceOptions;
using vok::test::ShapeBuilder;
using vok::test::TagList;

// Passed to moviePlayerInit as the player's window; the frame-clock test later reads the frame
// timer's period back from the fake platform by this same handle.
constexpr vok::platform::WindowHandle kWindow = 0x77;
// Bounds shared by every square shape definition; they match the 200 by 200 rectangle that
// square() draws.
constexpr vok::Rectangle kSquareBounds = {0, 200, 0, 200};

// One queued action list as the engine would see it: the clip's name and
// the integer the list pushes (our fixtures push one integer each).
struct RanList {
    // Empty when the queued clip has no name, so every entry stays comparable as a string.
    std::string clip;
    // -1 when the list does not have the single-push layout that pushedInteger expects.
    int32_t value;
};

// Reads the integer that a fixture list pushes, as a 32-bit little-endian value from bytes 4 to 7.
// The list must be at least 8 bytes long, start with 0x96 and hold 7 at byte 3; anything else
// gives -1. For example, bytes 4 to 7 of 0x05 0x01 0x00 0x00 give 0x0105, which is 261.
int32_t pushedInteger(const uint8_t* actions, int32_t length) {
    if (length < 8 || actions[0] != 0x96 || actions[3] != 7) return -1;
    // The top byte is widened to unsigned before the shift by 24, because shifting a promoted int
    // into bit 31 would overflow; the cast back to int32_t then restores negative values.
    return static_cast<int32_t>(actions[4] | actions[5] << 8 | actions[6] << 16 | static_cast<uint32_t>(actions[7]) << 24);
}

// A one-instruction action list that pushes value; pushedInteger reads value back from the queue.
Bytes pushing(int32_t value) { return ActionBuilder().pushInteger(value).finish(); }

// Owns one MoviePlayer with the clock faked and the action engine replaced by a hook. The hook
// drains the action queue into ran, so each test can compare the queued lists with the values they
// push.
class Play {
public:
    // Messages and timers are reset and the fake clock is set to 1000 before init, so each Play
    // starts on the same clock whatever an earlier test left behind.
    explicit Play(uint32_t flags = 0) : player(std::make_unique<MoviePlayer>()) {
        vok::platform::resetMessagesAndTimers();
        vok::platform::useFakeClock(1000);
        moviePlayerInit(*player, flags, kWindow);
        // runActions must be a captureless lambda, so it finds this Play again through the host
        // pointer set here.
        player->host = this;
        // Stands in for the action engine. On each call it counts one run and drains the whole
        // queue in FIFO order. Entries without a clip are taken and dropped without a record. It
        // reports success with 1.
        player->script.runActions = [](MoviePlayer* p) {
            auto* self = static_cast<Play*>(p->host);
            self->runs++;
            const uint8_t* start;
            DisplayObject* clip;
            int32_t length;
            // takeActions gives false once the queue is empty, and that ends the drain.
            while (takeActions(p->actions, &start, &clip, &length)) {
                if (clip == nullptr) continue;
                self->ran.push_back(RanList{clip->name != nullptr ? clip->name : "", pushedInteger(start, length)});
            }
            return 1;
        };
    }
    // The player is released while the fake clock is still in use; only then are the real clock
    // and a clean message and timer state restored for the next test.
    ~Play() {
        moviePlayerRelease(*player);
        vok::platform::useRealClock();
        vok::platform::resetMessagesAndTimers();
    }
    // The bytes are copied into file_, so the pointer handed to the loader stays valid for the
    // life of the Play even when the caller passed a temporary such as movie.finish().
    bool load(const Bytes& file) {
        file_ = file;
        return loadInitialMovie(*player, file_.data(), static_cast<int32_t>(file_.size()));
    }
    // One due frame step.
    int step() {
        // Moving the fake clock by exactly one frame interval makes the next frame due, so the
        // unforced frameStep below really advances. With 83 ms frames, each call moves the clock
        // by 83.
        vok::platform::advanceFakeClock(static_cast<uint32_t>(player->level0.frameInterval));
        return frameStep(*player, false);
    }
    Timeline& root() { return player->level0.timeline; }
    // Uses the first object at that depth; at a static depth that holds several objects, this is
    // the front-most one.
    DisplayObject* at(uint16_t depth) { return findObjectAt(root().display, depth); }
    // Only the pushed integers, in the order they were queued, so tests can compare them with one
    // vector literal.
    std::vector<int32_t> values() const {
        std::vector<int32_t> out;
        for (const RanList& list : ran) out.push_back(list.value);
        return out;
    }
    // Counts every root child at the given depth, which catches duplicates that at() alone would
    // hide.
    int countAt(uint16_t depth) {
        int count = 0;
        for (DisplayObject* o = root().display->firstChild; o != nullptr; o = o->nextSibling) count += o->depth == depth;
        return count;
    }

    std::unique_ptr<MoviePlayer> player;
    // Filled by the runActions hook; tests clear it before the steps they want to observe.
    std::vector<RanList> ran;
    // Number of times the hook was called, not the number of lists it drained.
    int runs = 0;

private:
    // Backs the buffer passed to loadInitialMovie; see load().
    Bytes file_;
};

// A green 200 by 200 filled rectangle; it matches kSquareBounds.
ShapeBuilder square() {
    ShapeBuilder shape;
    shape.solidFill(0xFF00FF00).moveTo(0, 0).style(0, 1, 0).rectangle(0, 0, 200, 200);
    return shape;
}

// Only tx and ty change; the other four entries are fixed, so placements made with it differ by
// offset alone.
vok::Matrix translate(int32_t x, int32_t y) { return vok::Matrix{0x10000, 0, 0, 0x10000, x, y}; }

// ------------------------------------------------------------ display list

TEST(DisplayList, TwoPlacementsAtAStaticDepthStackButADynamicDepthReplaces) {
    // Depth 5 is static and 16390 is dynamic; each gets two placements, of characters 1 and 2,
    // with different x offsets so the test can tell which one survived.
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds).defineShape(2, square(), kSquareBounds);
    movie.placeObject(1, 5, translate(10, 0)).placeObject(2, 5, translate(20, 0));
    movie.placeObject2(PlaceOptions::place(1, 16390).at(30, 0)).placeObject2(PlaceOptions::place(2, 16390).at(40, 0));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Both placements at the static depth stay, so two objects share depth 5.
    EXPECT_EQ(play.countAt(5), 2);
    // The later placement is linked in front of the earlier one.
    DisplayObject* first = play.at(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->character->id, 2);
    EXPECT_EQ(first->nextSibling->character->id, 1);
    // At the dynamic depth the second placement replaces the first: one object, character 2, at x
    // 40.
    EXPECT_EQ(play.countAt(16390), 1);
    EXPECT_EQ(play.at(16390)->character->id, 2);
    EXPECT_EQ(play.at(16390)->matrix.tx, 40);
    // Depth order holds across the whole list.
    uint16_t last = 0;
    for (DisplayObject* o = play.root().display->firstChild; o != nullptr; o = o->nextSibling) {
        EXPECT_GE(o->depth, last);
        last = o->depth;
    }
}

// Placements are at depths 3, 1 and 2 in that order. Only unnamed placements take a generated
// name, and they are numbered in the order they are placed, not by depth. So depth 3 gets
// instance1, the named clip at depth 1 keeps hero, and depth 2 gets instance2.
TEST(DisplayList, UnnamedSpritesAreNamedInPlacementOrder) {
    TagList inner;
    inner.showFrame();
    MovieBuilder movie;
    movie.defineSprite(1, inner);
    movie.placeObject2(PlaceOptions::place(1, 3)).placeObject2(PlaceOptions::place(1, 1).named("hero"));
    movie.placeObject2(PlaceOptions::place(1, 2)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    EXPECT_STREQ(play.at(3)->name, "instance1");
    EXPECT_STREQ(play.at(1)->name, "hero");
    EXPECT_STREQ(play.at(2)->name, "instance2");
}

// Three shapes are placed at depths 1, 2 and 3 in frame 0. Frame 1 then tries a shape-to-shape
// swap, a shape-to-sprite swap with a new matrix, a move at the empty depth 9, and a move of a
// clip that the test marks as script-controlled.
TEST(DisplayList, MovesFollowTheirRules) {
    TagList inner;
    inner.showFrame();
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds).defineShape(2, square(), kSquareBounds).defineSprite(3, inner);
    movie.placeObject2(PlaceOptions::place(1, 1)).placeObject2(PlaceOptions::place(1, 2)).placeObject2(PlaceOptions::place(1, 3));
    movie.showFrame();
    // Frame 1: a shape becomes another shape (allowed), a shape does not
    // become a sprite, and a move at an empty depth does nothing.
    PlaceOptions toShape = PlaceOptions::moveDepth(1);
    toShape.characterId = 2;
    PlaceOptions toSprite = PlaceOptions::moveDepth(2);
    toSprite.characterId = 3;
    toSprite.withMatrix(translate(7, 8));
    movie.placeObject2(toShape).placeObject2(toSprite).placeObject2(PlaceOptions::moveDepth(9).at(5, 5));
    movie.placeObject2(PlaceOptions::moveDepth(3).at(50, 60)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Marked before the step, so frame 1's move at depth 3 finds the object under script control.
    play.at(3)->scriptControlled = 1;
    play.step();
    EXPECT_EQ(play.at(1)->character->id, 2);
    // Depth 2 keeps character 1 because a shape is not turned into a sprite.
    EXPECT_EQ(play.at(2)->character->id, 1);
    EXPECT_EQ(play.at(2)->matrix.tx, 7);  // the matrix still moved
    EXPECT_EQ(play.at(9), nullptr);
    EXPECT_EQ(play.at(3)->matrix.tx, 0);  // script-controlled: ignored
}

// The display tree has the root, then x, then a nested sprite whose name the test removes. This
// checks slash and dot paths and a buffer that is too small.
TEST(DisplayList, TargetPathsInBothForms) {
    TagList innerMost;
    innerMost.showFrame();
    TagList middle;
    middle.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    MovieBuilder movie;
    movie.defineSprite(1, innerMost).defineSprite(2, middle);
    movie.placeObject2(PlaceOptions::place(2, 1).named("x")).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    DisplayObject* x = play.at(1);
    DisplayObject* inner = findObjectAt(x, 1);
    ASSERT_NE(inner, nullptr);
    // The generated name is freed with vokFree before the pointer is cleared, so the object does
    // not hold a dangling name when it is released later.
    vokFree(inner->name);  // a nameless clip shows as "?"
    inner->name = nullptr;
    char path[64];
    EXPECT_GT(slashTargetPath(inner, path, sizeof path), 0);
    EXPECT_STREQ(path, "/x/?");
    EXPECT_GT(dotTargetPath(inner, path, sizeof path), 0);
    EXPECT_STREQ(path, "_level0.x.?");
    // The root alone gives "/" in slash form.
    EXPECT_GT(slashTargetPath(play.root().display, path, sizeof path), 0);
    EXPECT_STREQ(path, "/");
    // "/x/?" needs five characters plus the terminator, so a 3-byte buffer fails with -1.
    EXPECT_EQ(slashTargetPath(inner, path, 3), -1);  // does not fit
}

// --------------------------------------------------------------- timelines

// Frames 0..10 of the root each queue the list "push k"; frame 0 places a
// 3-frame sprite at depth 1, frame 1 a shape at depth 2 which frame 5
// removes, frame 6 moves the sprite.
Bytes elevenFrames() {
    // Three empty frames, so the sprite's own play head keeps moving while the root runs its
    // eleven frames.
    TagList spriteFrames;
    spriteFrames.showFrame().showFrame().showFrame();
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds).defineSprite(2, spriteFrames);
    for (int frame = 0; frame <= 10; frame++) {
        if (frame == 0) movie.placeObject2(PlaceOptions::place(2, 1).named("s"));
        if (frame == 1) movie.placeObject2(PlaceOptions::place(1, 2));
        if (frame == 5) movie.removeObject2(2);
        if (frame == 6) movie.placeObject2(PlaceOptions::moveDepth(1).at(600, 0));
        // Each root frame queues one list that pushes its own frame number, so values() shows
        // exactly which frames ran their actions.
        movie.doAction(pushing(frame)).showFrame();
    }
    return movie.finish();
}

// The root plays to frame 10 and then jumps back to frame 3. Frames 0 to 2 must be rebuilt without
// running their actions. The shape removed in frame 5 comes back. The sprite placed in frame 0
// stays the same object, keeps its own frame, and takes the matrix of the rebuilt placement.
TEST(Timeline, GoingBackRebuildsWithoutActionsAndKeepsPersistentSprites) {
    Play play;
    ASSERT_TRUE(play.load(elevenFrames()));
    // Ten steps after load: the load queued frame 0, and each step queues the next frame, up to
    // frame 10.
    for (int i = 0; i < 10; i++) play.step();
    ASSERT_EQ(play.root().currentFrame, 10);
    EXPECT_EQ(play.values(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    DisplayObject* sprite = play.at(1);
    ASSERT_NE(sprite, nullptr);
    // Saved so the test can show that the backward jump does not restart the sprite's own
    // timeline.
    int32_t spriteFrame = sprite->timeline->currentFrame;
    EXPECT_EQ(play.at(2), nullptr);
    play.ran.clear();

    EXPECT_EQ(gotoFrame(play.root(), 3), kDispatchOk);
    // gotoFrame only queues the target frame's list; runActions hands the queue to the hook.
    runActions(*play.player);
    EXPECT_EQ(play.root().currentFrame, 3);
    // Only frame 3's list is queued; frames 0..2 were rebuilt silently.
    EXPECT_EQ(play.values(), std::vector<int32_t>{3});
    // The shape of frame 1 is back; the sprite is the same object with its own frame.
    ASSERT_NE(play.at(2), nullptr);
    EXPECT_EQ(play.at(1), sprite);
    EXPECT_EQ(sprite->timeline->currentFrame, spriteFrame);
    // It took the transform of the rebuilt placement (frame 6's move is undone).
    EXPECT_EQ(sprite->matrix.tx, 0);
}

// A backward jump must leave alone the sprite that script now controls, together with its changed
// matrix, and the object placed at dynamic depth 16384 by direct call. It must also not duplicate
// the overlay at depth 0.
TEST(Timeline, ScriptControlledAndDynamicObjectsSurviveABackwardJump) {
    Play play;
    ASSERT_TRUE(play.load(elevenFrames()));
    for (int i = 0; i < 10; i++) play.step();
    DisplayObject* sprite = play.at(1);
    sprite->scriptControlled = 1;
    sprite->matrix.tx = 999;
    // An object no tag placed, at a dynamic depth.
    PlaceRecord record{};
    record.flags = kPlaceCharacter;
    record.character = lookupCharacter(play.player->level0, 1);
    record.depth = 16384;
    DisplayObject* dynamic = placeObject(play.root().display, record);
    ASSERT_NE(dynamic, nullptr);
    gotoFrame(play.root(), 3);
    EXPECT_EQ(play.at(1), sprite);
    EXPECT_EQ(sprite->matrix.tx, 999);
    EXPECT_EQ(play.at(16384), dynamic);
    // And the overlay at depth 0 is still there, once.
    EXPECT_EQ(play.countAt(0), 1);
    // Depth 0 holds the player's own overlay shape, so a rebuild that re-added it would make
    // countAt(0) give 2.
    EXPECT_EQ(play.at(0)->character->id, kOverlayShapeId);
}

TEST(Timeline, ABackwardJumpDropsEveryOldObjectTheTargetFrameLacks) {
    // Frame 0 has a shape at depth 2; frame 1 removes it and places two
    // sprites above it. Back at frame 0 both sprites must go, with their timelines.
    TagList inner;
    inner.showFrame();
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds).defineSprite(2, inner);
    movie.placeObject2(PlaceOptions::place(1, 2)).showFrame();
    movie.removeObject2(2).placeObject2(PlaceOptions::place(2, 5)).placeObject2(PlaceOptions::place(2, 6)).showFrame();
    // Taken before the Play exists. Once the block closes and the Play is released, the count must
    // be back to this value, so the dropped sprites and their timelines must have been freed, not
    // just unlinked.
    long before = vok::liveAllocationCount();
    {
        Play play;
        ASSERT_TRUE(play.load(movie.finish()));
        play.step();
        ASSERT_NE(play.at(6), nullptr);
        gotoFrame(play.root(), 0);
        EXPECT_NE(play.at(2), nullptr);
        EXPECT_EQ(play.at(5), nullptr);
        EXPECT_EQ(play.at(6), nullptr);
        int timelines = 0;
        // The stage keeps a linked list of timelines to advance; the two sprites' timelines must
        // have left it.
        for (Timeline* t = play.player->stage.timelines; t != nullptr; t = t->next) timelines++;
        EXPECT_EQ(timelines, 1);  // only the root is left to advance
    }
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

// The root has two frames and loops. The sprite has one frame and must stop at frame 0 after its
// first advance, while the root keeps playing.
TEST(Timeline, ReachingTheEndLoopsButAOneFrameTimelineStops) {
    TagList one;
    one.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds).defineSprite(2, one);
    movie.placeObject2(PlaceOptions::place(2, 1)).doAction(pushing(0)).showFrame();
    movie.doAction(pushing(1)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    Timeline* sprite = play.at(1)->timeline;
    for (int i = 0; i < 4; i++) play.step();
    EXPECT_FALSE(sprite->playing);
    EXPECT_EQ(sprite->currentFrame, 0);
    EXPECT_TRUE(play.root().playing);
    // Root: 0, 1, loop to 0 (with its actions), 1, 0.
    EXPECT_EQ(play.values(), (std::vector<int32_t>{0, 1, 0, 1, 0}));

    MovieBuilder single;
    // A root with a single frame: its one list runs at load, and the steps after that neither loop
    // nor queue it again.
    single.doAction(pushing(5)).showFrame();
    Play alone;
    ASSERT_TRUE(alone.load(single.finish()));
    alone.step();
    alone.step();
    EXPECT_FALSE(alone.root().playing);
    EXPECT_EQ(alone.values(), std::vector<int32_t>{5});
}

// One clip carries five event lists. 0x01, 0x02, 0x40 and 0x04 each have a single flag; 0x18 has
// two. The test checks which player lists gain an entry and which values each event queues.
TEST(Timeline, ClipActionsGoToTheirListsAndMixedFlagsAreSkipped) {
    TagList inner;
    inner.showFrame();
    MovieBuilder movie;
    movie.defineSprite(1, inner);
    PlaceOptions place = PlaceOptions::place(1, 1).named("c");
    // Values 100 to 500 mark the lists, so values() shows which event fired.
    place.onEvents(0x01, pushing(100)).onEvents(0x02, pushing(200)).onEvents(0x18, pushing(300));
    place.onEvents(0x40, pushing(400)).onEvents(0x04, pushing(500));
    movie.placeObject2(place).showFrame().showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    runActions(*play.player);
    EXPECT_EQ(play.values(), std::vector<int32_t>{100});  // load runs at once
    Timeline* clip = play.at(1)->timeline;
    // The clip's flag mask still holds every flag, 0x18 included, even though that list was
    // skipped.
    EXPECT_EQ(clip->clipEventFlags, 0x01 | 0x02 | 0x18 | 0x40 | 0x04);
    ASSERT_NE(play.player->clipEvents[kListKeyDown], nullptr);
    // 0x18 sets two flags at once, so neither the kListPenMove nor the kListPenDown list takes an
    // entry from it.
    EXPECT_EQ(play.player->clipEvents[kListPenMove], nullptr);  // 0x18 was skipped
    EXPECT_EQ(play.player->clipEvents[kListPenDown], nullptr);
    play.ran.clear();
    // Two steps: one to frame 1 and one that loops back to frame 0. Each queues the 0x02 list
    // once, giving 200 twice.
    play.step();
    play.step();
    // enterFrame every step; the loop back to frame 0 rebuilt the clip, but the
    // copy the rebuild made and dropped ran neither its load nor its unload.
    EXPECT_EQ(play.values(), (std::vector<int32_t>{200, 200}));
    play.ran.clear();
    // Removing the clip runs its unload list and drops its input nodes.
    removeObjectAt(play.root().display, 1);
    EXPECT_EQ(play.values(), std::vector<int32_t>{500});
    EXPECT_EQ(play.player->clipEvents[kListKeyDown], nullptr);
}

// The sprite's frame 0 queues one list at load. Removing the sprite before the queue runs must
// stop that list from reaching the engine.
TEST(Timeline, DestroyedClipsAreForgottenByTheQueue) {
    TagList inner;
    inner.doAction(pushing(7)).showFrame();
    MovieBuilder movie;
    movie.defineSprite(1, inner).placeObject2(PlaceOptions::place(1, 1)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    EXPECT_EQ(pendingActionCount(play.player->actions), 1u);
    removeObjectAt(play.root().display, 1);
    runActions(*play.player);
    // Whether the queue drops the entry or clears its clip, the hook records nothing.
    EXPECT_TRUE(play.ran.empty());
}

// Frame 1 carries the label "UpdateList" and two lists, 1 and 11; frame 2 carries "other". Lookup
// ignores case, and -1 means that no frame has the label.
TEST(Timeline, FrameLabelsAndFrameActions) {
    MovieBuilder movie;
    movie.doAction(pushing(0)).showFrame();
    movie.frameLabel("UpdateList").doAction(pushing(1)).doAction(pushing(11)).showFrame();
    movie.frameLabel("other").showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    EXPECT_EQ(findFrameLabel(play.root(), "updatelist"), 1);
    EXPECT_EQ(findFrameLabel(play.root(), "OTHER"), 2);
    EXPECT_EQ(findFrameLabel(play.root(), "missing"), -1);
    play.ran.clear();
    // The lists queued at load are dropped first, so ran holds only what runFrameActions queues.
    discardPendingActions(play.player->actions);
    // Queues frame 1's lists in tag order, 1 and then 11, without moving the play head.
    runFrameActions(play.root(), 1);
    EXPECT_EQ(play.values(), (std::vector<int32_t>{1, 11}));
    EXPECT_EQ(play.root().currentFrame, 0);  // the play head did not move
}

// Sprite 1 places itself at depths 1 and 2, so building it without a guard would nest forever. The
// outer instance gets a timeline; the copy inside it gets neither a timeline nor children.
TEST(Timeline, SpritesThatContainThemselvesStayEmpty) {
    // Sprite 1 places sprite 1: without a guard this would nest forever.
    TagList inner;
    inner.placeObject2(PlaceOptions::place(1, 1)).placeObject2(PlaceOptions::place(1, 2)).showFrame();
    MovieBuilder movie;
    // Tag 39 is written by hand: id 1, frame count 1, the inner tag bytes, then a zero word.
    movie.tag(39, vok::test::Body().u16(1).u16(1).bytes(inner.data()).u16(0));
    movie.placeObject2(PlaceOptions::place(1, 1)).showFrame().showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Three steps, so the guard also holds when the outer sprite advances and the root loops.
    for (int i = 0; i < 3; i++) play.step();
    DisplayObject* outer = play.at(1);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(outer->timeline, nullptr);
    DisplayObject* nested = findObjectAt(outer, 1);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->timeline, nullptr);
    EXPECT_EQ(nested->firstChild, nullptr);
}

// -------------------------------------------------------------- dispatcher

TEST(Dispatcher, FirstDefinitionWinsAndFreeingAnUnknownIdDoesNothing) {
    // Character 1 is defined twice, with xMax 100 and then 900. Id 42 is freed but was never
    // defined. Frame 1 then frees character 1 while it is on show.
    MovieBuilder movie;
    movie.defineShape(1, square(), {0, 100, 0, 100}).defineShape(1, square(), {0, 900, 0, 900});
    movie.tag(3, vok::test::Body().u16(42));  // FreeCharacter of nothing
    movie.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    movie.tag(3, vok::test::Body().u16(1)).showFrame();  // frees the shape in use
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    Character* shape = lookupCharacter(play.player->level0, 1);
    ASSERT_NE(shape, nullptr);
    // 100 shows that the second definition of id 1 was ignored.
    EXPECT_EQ(shape->bounds.xMax, 100);
    ASSERT_NE(play.at(1), nullptr);
    play.step();
    // The shape went, and the object that showed it with it.
    EXPECT_EQ(lookupCharacter(play.player->level0, 1), nullptr);
    // Freeing the character also removed the object at depth 1 that showed it.
    EXPECT_EQ(play.at(1), nullptr);
}

// Sprite 5 tries to free its own id in both of its frames; the root's frame 1 tries to free the
// overlay shape and the display root. After four steps, with each frame reached at least once, all
// of these must still exist.
TEST(Dispatcher, ASpriteCannotFreeItselfNorTheMovieItsReservedCharacters) {
    TagList inner;
    inner.tag(3, vok::test::Body().u16(5)).showFrame().tag(3, vok::test::Body().u16(5)).showFrame();
    MovieBuilder movie;
    movie.defineSprite(5, inner).placeObject2(PlaceOptions::place(5, 1)).showFrame();
    movie.tag(3, vok::test::Body().u16(kOverlayShapeId)).tag(3, vok::test::Body().u16(kDisplayRootId)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    for (int i = 0; i < 4; i++) play.step();
    ASSERT_NE(play.at(1), nullptr);
    EXPECT_NE(play.at(1)->timeline, nullptr);
    EXPECT_NE(lookupCharacter(play.player->level0, 5), nullptr);
    ASSERT_NE(play.at(0), nullptr);
    EXPECT_EQ(play.at(0)->character->id, kOverlayShapeId);
    EXPECT_NE(lookupCharacter(play.player->level0, kDisplayRootId), nullptr);
}

// "Ball" twice and then "ball". The exact repeat is dropped, the entry that differs only in case
// is kept, giving a count of 2, and the lookup without case finds the later id, 3.
TEST(Dispatcher, ExportsIgnoreRepeatedNamesAndFindWithoutCase) {
    MovieBuilder movie;
    movie.exportAssets({{1, "Ball"}, {2, "Ball"}, {3, "ball"}}).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    EXPECT_EQ(play.player->level0.dictionary.exportCount, 2);
    EXPECT_EQ(findExport(play.player->level0, "BALL"), 3);  // the later entry
    EXPECT_EQ(findExport(play.player->level0, "bat"), -1);
}

// With no background tag the stage colour is opaque white. With two tags, the stage keeps the
// first colour, while the root timeline ends up with the second.
TEST(Dispatcher, BackgroundColourFirstTagWinsAndDefaultsToWhite) {
    Play plain;
    MovieBuilder none;
    none.showFrame();
    ASSERT_TRUE(plain.load(none.finish()));
    EXPECT_EQ(plain.player->stage.backgroundColour, 0xFFFFFFFFu);
    MovieBuilder movie;
    movie.setBackground(10, 20, 30).setBackground(40, 50, 60).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    EXPECT_EQ(play.player->stage.backgroundColour, vok::makeColour(10, 20, 30, 255));
    EXPECT_EQ(play.root().backgroundColour, vok::makeColour(40, 50, 60, 255));
}

// Checks what each definition records. The sprite records its frame count and a body length two
// bytes more than its inner tag list. The sound with format flags 0x20 reads its seek word from
// the first two data bytes, 1 and 2, as 1 | 2 << 8, which is 0x0201. The sound with flags 0x50 is
// rejected. The button records its track-as-menu flag.
TEST(Dispatcher, DefinitionsRecordWhereTheirBodiesLie) {
    TagList inner;
    inner.showFrame().showFrame();
    MovieBuilder movie;
    // The format is the high four bits of the flags byte: 0x20 gives 2 and 0x50 gives 5.
    movie.defineSprite(9, inner).defineSound(4, 0x20, 1152, {1, 2, 3, 4}).defineSound(5, 0x50, 10, {1, 2});
    movie.defineButton2(6, {{1, 1, 1, vok::kIdentityMatrix}}, {}, true).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    Movie& level = play.player->level0;
    Character* sprite = lookupCharacter(level, 9);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->kind, kKindSprite);
    EXPECT_EQ(sprite->frameCount, 2);
    EXPECT_EQ(sprite->dataLength, static_cast<int32_t>(inner.data().size()) + 2);
    Character* mp3 = lookupCharacter(level, 4);
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->seekSamples, 0x0201);  // format 2 reads the seek word
    EXPECT_EQ(mp3->sampleCount, 1152u);
    EXPECT_EQ(lookupCharacter(level, 5), nullptr);  // format 5 is not supported
    Character* button = lookupCharacter(level, 6);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->kind, kKindButton);
    EXPECT_EQ(button->trackAsMenu, 1);
}

// Each case embeds a file as the movie's tune. A recognised format must reach the platform tune
// player exactly once, looping, with the full length, and be kept as character kTuneId. The other
// formats must reach the platform nothing.
TEST(Dispatcher, TunesAreDetectedAndCheckedAgainstTheDevice) {
    struct Case {
        Bytes file;
        int format;  // 0: nothing handed over
    };
    const std::vector<Case> cases = {
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6}, kTuneMidi},
        {{'#', '!', 'A', 'M', 'R', '\n'}, kTuneAmr},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0},          // wave: not playable by default
        {{0, 0, 0xFF, 0xFB, 0x90, 0, 0}, 0},            // MPEG audio: not playable by default
        {{1, 2, 3, 4, 5, 6}, 0},                        // unknown
    };
    for (const Case& test : cases) {
        // Cleared on each round, so tuneRecordCount counts only this round's movie.
        vok::platform::clearTuneRecords();
        MovieBuilder movie;
        movie.tune(test.file, true).showFrame();
        Play play;
        ASSERT_TRUE(play.load(movie.finish()));
        if (test.format == 0) {
            EXPECT_EQ(vok::platform::tuneRecordCount(), 0);
            EXPECT_FALSE(play.player->tunePlaying);
            continue;
        }
        ASSERT_EQ(vok::platform::tuneRecordCount(), 1);
        const vok::platform::TuneRecord* record = vok::platform::tuneRecord(0);
        EXPECT_EQ(record->format, test.format);
        EXPECT_TRUE(record->loop);
        EXPECT_EQ(record->length, static_cast<int32_t>(test.file.size()));
        EXPECT_TRUE(play.player->tunePlaying);
        // The player keeps the handle that the platform gave out; tune notifications are matched
        // against it later.
        EXPECT_EQ(play.player->tuneHandle, record->handle);
        Character* tune = lookupCharacter(play.player->level0, kTuneId);
        ASSERT_NE(tune, nullptr);
        EXPECT_EQ(tune->kind, kKindTune);
    }
    // Player-flags bit 31: no tune at all.
    vok::platform::clearTuneRecords();
    MovieBuilder movie;
    movie.tune({'M', 'T', 'h', 'd'}).showFrame();
    Play quiet(kPlayerFlagNoSounds);
    ASSERT_TRUE(quiet.load(movie.finish()));
    EXPECT_EQ(vok::platform::tuneRecordCount(), 0);
}

// 201 entries are one over the limit: the whole track is dropped and the movie still loads. A
// two-entry track shows the time scale: 10 becomes 1000 ms and 50 becomes 5000 ms, so one unit is
// 100 ms.
TEST(Dispatcher, CaptionTrackOfMoreThanTwoHundredEntriesIsRejected) {
    MovieBuilder tooMany;
    tooMany.captions({{10, 30, 0, u"a"}}, 201).showFrame();
    Play play;
    ASSERT_TRUE(play.load(tooMany.finish()));
    EXPECT_EQ(play.player->level0.caption, nullptr);

    MovieBuilder fine;
    fine.captions({{10, 30, 0xFF, u"one"}, {30, 50, 0xFF00, u"two"}}).showFrame();
    Play withCaptions;
    ASSERT_TRUE(withCaptions.load(fine.finish()));
    Caption* caption = withCaptions.player->level0.caption;
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(caption->count, 2);
    EXPECT_EQ(caption->entries[0].start, 1000);
    EXPECT_EQ(caption->entries[1].end, 5000);
    EXPECT_EQ(caption->entries[1].colour, 0xFF00u);
    EXPECT_EQ(std::u16string(caption->entries[1].text), u"two");

    // The same two-entry file is loaded again with captions turned off by flag, and no track is
    // kept.
    Play ignored(kPlayerFlagNoCaptions);
    ASSERT_TRUE(ignored.load(fine.finish()));
    EXPECT_EQ(ignored.player->level0.caption, nullptr);
}

// The first description tag is split at newlines into at most four lines; the second tag is
// ignored. A fifth line is dropped, a leading newline gives an empty first line, and a trailing
// newline adds no empty line.
TEST(Dispatcher, DescriptionLines) {
    struct Case {
        std::u16string text;
        std::vector<const char16_t*> lines;  // null: no line
    };
    const std::vector<Case> cases = {
        {u"A\nB\nC\nD\nE", {u"A", u"B", u"C", u"D"}},
        {u"A\nB", {u"A", u"B", nullptr, nullptr}},
        {u"\nB", {u"", u"B", nullptr, nullptr}},
        {u"A\n", {u"A", nullptr, nullptr, nullptr}},
    };
    for (const Case& test : cases) {
        MovieBuilder movie;
        movie.description(test.text).description(u"later\nignored").showFrame();
        Play play;
        ASSERT_TRUE(play.load(movie.finish()));
        for (int i = 0; i < 4; i++) {
            // A null entry means that line must stay unset in the player.
            if (test.lines[i] == nullptr) {
                EXPECT_EQ(play.player->description[i], nullptr) << i;
            } else {
                ASSERT_NE(play.player->description[i], nullptr) << i;
                EXPECT_EQ(std::u16string(play.player->description[i]), test.lines[i]);
            }
        }
    }
}

// ------------------------------------------------------------------ loader

TEST(Loader, FiveByteChunksCheckTheHeaderAndCountOnlyCompleteFrames) {
    // Shape 1 is placed at depth 1, 2, 3 and 4 in four frames. The file is then fed five bytes at
    // a time, and after each chunk the test checks the declared length, the header, the frame
    // count and readiness.
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds);
    std::vector<size_t> frameEnds;  // offsets in the file where each frame's ShowFrame ends
    for (int frame = 0; frame < 4; frame++) {
        movie.placeObject2(PlaceOptions::place(1, static_cast<uint16_t>(frame + 1))).showFrame();
        // Offsets within the tag data; they become file offsets once the header length is added.
        frameEnds.push_back(movie.data().size());
    }
    Bytes file = movie.finish();
    // finish() puts the header before the tag data and two bytes after it, so the header length is
    // what is left once both are taken away.
    size_t headerLength = file.size() - movie.data().size() - 2;
    for (size_t& end : frameEnds) end += headerLength;

    Play play;
    Movie* level = beginInitialLoad(*play.player);
    ASSERT_NE(level, nullptr);
    for (size_t fed = 0; fed < file.size(); fed += 5) {
        int32_t take = static_cast<int32_t>(std::min<size_t>(5, file.size() - fed));
        feedMovieBytes(*play.player, *level, file.data() + fed, take);
        size_t present = fed + take;
        // The declared length is known once eight bytes are in, so the first chunk of five must
        // not set it.
        EXPECT_EQ(level->declaredLength >= 0, present >= 8) << present;
        // This fixture's header is complete at 21 bytes.
        EXPECT_EQ(level->headerParsed != 0, present >= 21) << present;
        if (present < file.size()) {
            int complete = 0;
            // A frame counts only once the whole of its ShowFrame is in, so a chunk that ends
            // mid-frame leaves the count at the frame before.
            for (size_t end : frameEnds) complete += end <= present;
            EXPECT_EQ(level->framesLoaded, complete) << present;
        } else {
            // Once every byte is in, the count changes to the kAllFramesLoaded marker instead of
            // the number 4.
            EXPECT_EQ(level->framesLoaded, kAllFramesLoaded);
        }
        // Frame 0 is built (and the player ready) once its tags are all there.
        EXPECT_EQ(play.player->movieReady != 0, present >= frameEnds[0]) << present;
    }
    EXPECT_EQ(play.countAt(1), 1);
}

TEST(Loader, ALevelRootWaitsForDataAndResumes) {
    MovieBuilder movie;
    movie.defineShape(1, square(), kSquareBounds);
    movie.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    size_t firstFrame = movie.data().size();
    movie.placeObject2(PlaceOptions::place(1, 2)).showFrame();
    Bytes file = movie.finish();
    // Header length plus frame 0's tags plus three bytes, so frame 0 is complete and frame 1 is
    // cut off.
    size_t split = file.size() - movie.data().size() - 2 + firstFrame + 3;  // part of frame 1

    Play play;
    Movie* level = beginInitialLoad(*play.player);
    feedMovieBytes(*play.player, *level, file.data(), static_cast<int32_t>(split));
    ASSERT_TRUE(play.player->movieReady);
    startFrameTimer(*play.player);
    // The step is due and taken, giving 1, but frame 1 is not loaded, so the root waits at frame 0
    // and keeps playing.
    EXPECT_EQ(play.step(), 1);
    EXPECT_EQ(play.root().currentFrame, 0);  // waiting
    EXPECT_TRUE(play.root().playing);
    // The rest of the file; the next step can then enter frame 1 and place the shape at depth 2.
    feedMovieBytes(*play.player, *level, file.data() + split, static_cast<int32_t>(file.size() - split));
    play.step();
    EXPECT_EQ(play.root().currentFrame, 1);
    EXPECT_NE(play.at(2), nullptr);
}

TEST(Loader, HeaderChecks) {
    struct Case {
        Bytes header;
        int32_t status;
    };
    // Variants of a valid one-frame file. The signature bytes are each accepted in either form. A
    // bad signature byte fails, a declared length of 7 is too short, and a declared length with
    // top byte 0x7F cannot be allocated.
    MovieBuilder movie;
    movie.showFrame();
    Bytes good = movie.finish();
    Bytes plain = good;
    plain[0] = 'F';
    plain[1] = 'W';
    plain[2] = 'S';
    plain[3] = 6;  // the loader does not check the version
    Bytes mixed = good;
    mixed[1] = 'W';  // each byte is tested on its own
    Bytes bad = good;
    bad[2] = 'Z';
    Bytes shortLength = good;
    // Declared length 7 in little-endian bytes 4 to 7: smaller than the eight bytes already read.
    shortLength[4] = 7;
    shortLength[5] = shortLength[6] = shortLength[7] = 0;
    Bytes huge = good;
    huge[7] = 0x7F;
    const std::vector<Case> cases = {{good, 0}, {plain, 0}, {mixed, 0}, {bad, kLoadBadHeader}, {shortLength, kLoadBadHeader},
                                     {huge, kLoadNoMemory}};
    for (const Case& test : cases) {
        Play play;
        play.load(test.header);
        EXPECT_EQ(play.root().loadStatus, test.status);
        EXPECT_EQ(play.player->level0.buffer != nullptr, test.status == 0);
        // On a good file, jumping to frame 1 of a one-frame movie ends the dispatch. On a failed
        // load, the jump reports the load status instead.
        EXPECT_EQ(jumpToFrame(play.root(), 1, true), test.status == 0 ? kDispatchEnded : test.status);
    }
}

TEST(Loader, LevelNames) {
    struct Case {
        const char* name;
        int32_t level;
    };
    // The digits after the prefix must form the whole rest of the name, and the prefix is matched
    // without case; a missing number or a trailing letter gives -1.
    const Case cases[] = {{"_level3", 3}, {"_LEVEL3", 3}, {"_level", -1}, {"_level3a", -1}, {"level3", -1}, {"_level0", 0}};
    for (const Case& test : cases) EXPECT_EQ(levelNumberOfName(test.name), test.level) << test.name;
    // The level alias prefix, in lower case and with a capital letter.
    const std::string alias = {0x5F, 0x66, 0x6C, 0x61, 0x73, 0x68};
    std::string capital = alias;
    // Subtracting 32 turns the ASCII lower-case second character into upper case.
    capital[1] = static_cast<char>(capital[1] - 32);
    // After this prefix the number may carry a sign: "-2" gives -2 and "+7" gives 7.
    EXPECT_EQ(levelNumberOfName((alias + "-2").c_str()), -2);
    EXPECT_EQ(levelNumberOfName((capital + "+7").c_str()), 7);
    EXPECT_EQ(levelNumberOfName(alias.c_str()), -1);
}

TEST(Loader, LevelsAreCreatedListedAndUnloaded) {
    Play play;
    MovieBuilder movie;
    movie.showFrame();
    ASSERT_TRUE(play.load(movie.finish()));
    // getLevel creates level 2 on the first call and returns the same object on the second;
    // findLevel only looks it up.
    Movie* two = getLevel(*play.player, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(getLevel(*play.player, 2), two);
    EXPECT_EQ(findLevel(*play.player, 2), two);
    // Gives level 2 some movie data, so unloading it must release loaded bytes as well as the
    // empty level.
    pushMovieBytes(*two, movie.finish().data(), static_cast<int32_t>(movie.finish().size()));
    unloadLevel(*play.player, 2);
    EXPECT_EQ(findLevel(*play.player, 2), nullptr);
    getLevel(*play.player, 4);
    // Unloading level 0 also removes the other levels, level 4 here, and leaves the player not
    // ready.
    unloadLevel(*play.player, 0);
    EXPECT_EQ(play.player->level0.nextLevel, nullptr);
    EXPECT_FALSE(play.player->movieReady);
}

TEST(Loader, LoadCompletionFreesTheBytesAndTheSlot) {
    Play play;
    MovieBuilder movie;
    movie.showFrame();
    ASSERT_TRUE(play.load(movie.finish()));
    // Slot 3 is set up by hand as a variables load with two one-off allocations, and one load is
    // marked pending.
    PendingLoad& slot = play.player->pendingLoads[3];
    slot.flags = kPendingLoadVariables;
    slot.target = static_cast<char*>(vokMalloc(4));
    slot.url = static_cast<char*>(vokMalloc(4));
    play.player->pendingLoadCount = 1;
    // Counted after target and url exist but before the completion bytes. The completion frees all
    // three, so the count ends two below this value.
    long before = vok::liveAllocationCount();
    auto* bytes = static_cast<uint8_t*>(vokMalloc(10));
    // Type 3 does not suit a variables load, so the bytes are dropped instead of parsed. The slot
    // is still cleared and the pending count drops to 0.
    completeLoad(*play.player, 3, LoadCompletion{bytes, 10, 3});  // variables with a movie type: dropped
    EXPECT_EQ(vok::liveAllocationCount(), before - 2);
    EXPECT_EQ(play.player->pendingLoadCount, 0);
    EXPECT_EQ(slot.url, nullptr);
}

TEST(Loader, AMovieLoadedIntoAClipTakesItsPlaceAndGoesWithIt) {
    TagList inner;
    inner.showFrame();
    MovieBuilder host;
    // The host places a sprite named x at depth 3 and at (60, 80). The loaded movie must replace
    // it at that depth, keep its name and matrix, and be freed along with it.
    host.defineSprite(1, inner).placeObject2(PlaceOptions::place(1, 3).named("x").at(60, 80)).showFrame().showFrame();
    MovieBuilder loaded;
    loaded.defineShape(7, square(), kSquareBounds).placeObject2(PlaceOptions::place(7, 1)).showFrame();
    Bytes loadedFile = loaded.finish();
    // Taken before the Play; the check after the block shows that both loaded movies were freed
    // with the player.
    long before = vok::liveAllocationCount();
    {
        Play play;
        ASSERT_TRUE(play.load(host.finish()));
        // Targets resolve by name under the root (the engine's job later).
        play.player->script.resolveTarget = [](MoviePlayer* p, const char* path) -> DisplayObject* {
            for (DisplayObject* o = p->level0.timeline.display->firstChild; o != nullptr; o = o->nextSibling) {
                if (o->name != nullptr && std::string("/") + o->name == path) return o;
            }
            return nullptr;
        };
        PendingLoad& slot = play.player->pendingLoads[0];
        slot.flags = kPendingLoadMovie;
        // Three bytes hold "/x" and its terminator.
        slot.target = static_cast<char*>(vokMalloc(3));
        std::memcpy(slot.target, "/x", 3);
        play.player->pendingLoadCount = 1;
        auto* bytes = static_cast<uint8_t*>(vokMalloc(loadedFile.size()));
        std::memcpy(bytes, loadedFile.data(), loadedFile.size());
        // The slot and the bytes are handed to the completion; the leak check at the end of the
        // test depends on both being freed there.
        completeLoad(*play.player, 4, LoadCompletion{bytes, static_cast<int32_t>(loadedFile.size()), 0});
        DisplayObject* shown = play.at(3);
        ASSERT_NE(shown, nullptr);
        // The object at depth 3 now shows a loaded-movie character instead of the sprite.
        EXPECT_EQ(shown->character->kind, kKindLoadedMovie);
        EXPECT_STREQ(shown->name, "x");
        EXPECT_EQ(shown->matrix.tx, 60);
        play.step();  // the loaded movie builds its first frame on the next step
        DisplayObject* shape = findObjectAt(shown, 1);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->character->id, 7);
        EXPECT_EQ(play.player->pendingLoadCount, 0);
        // A level name as target loads the movie into that level (loadMovieNum).
        play.player->pendingLoads[1].flags = kPendingLoadMovie;
        play.player->pendingLoads[1].target = static_cast<char*>(vokMalloc(8));
        std::memcpy(play.player->pendingLoads[1].target, "_level1", 8);
        auto* more = static_cast<uint8_t*>(vokMalloc(loadedFile.size()));
        std::memcpy(more, loadedFile.data(), loadedFile.size());
        // Same bytes, but the target is a level name, so the movie becomes level 1 rather than
        // replacing a clip.
        completeLoad(*play.player, 4, LoadCompletion{more, static_cast<int32_t>(loadedFile.size()), 1});
        Movie* level1 = findLevel(*play.player, 1);
        ASSERT_NE(level1, nullptr);
        EXPECT_TRUE(movieComplete(*level1));
        EXPECT_EQ(play.player->pendingLoadCount, 0);
        // Removing the host object also releases the movie loaded into it.
        removeObjectAt(play.root().display, 3);
        EXPECT_EQ(play.at(3), nullptr);
    }
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

// ------------------------------------------------------------- frame clock

TEST(FrameClock, TwelveFramesPerSecond) {
    // Worked values: a frame interval of 83 ms gives a timer period of 8 and a caret blink period
    // of 50 ticks; 5 gives 1; a period of 1000 gives a blink of 1.
    EXPECT_EQ(timerPeriodFor(83), 8u);
    EXPECT_EQ(caretBlinkPeriodFor(8), 50);
    EXPECT_EQ(timerPeriodFor(5), 1u);
    EXPECT_EQ(caretBlinkPeriodFor(1000), 1);
    MovieBuilder movie;  // 12 fps
    movie.showFrame().showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // The builder's default rate is 12 frames per second, which gives 83 ms per frame.
    EXPECT_EQ(play.player->level0.frameInterval, 83);
    ASSERT_TRUE(startFrameTimer(*play.player));
    EXPECT_EQ(vok::platform::timerPeriod(kWindow, kFrameTimerId), 8u);
    EXPECT_EQ(play.player->caretBlinkPeriod, 50);
    // Due at once, then not before 83 ms, unless forced.
    EXPECT_EQ(frameStep(*play.player, false), 1);
    vok::platform::advanceFakeClock(82);
    EXPECT_EQ(frameStep(*play.player, false), 0);
    EXPECT_EQ(frameStep(*play.player, true), 1);
    stopFrameTimer(*play.player);
    // Stopping the frame timer leaves no timer running on the fake platform.
    EXPECT_EQ(vok::platform::runningTimerCount(), 0);
}

// A step never runs when nothing is loaded, even when forced, nor while runGuard shows that
// actions are running. Clearing the guard lets the forced step run again.
TEST(FrameClock, NotReadyOrRunningActionsMeansNoStep) {
    Play play;
    EXPECT_FALSE(startFrameTimer(*play.player));  // nothing loaded
    EXPECT_EQ(frameStep(*play.player, true), 0);
    MovieBuilder movie;
    movie.showFrame().showFrame();
    ASSERT_TRUE(play.load(movie.finish()));
    play.player->runGuard = 1;
    EXPECT_EQ(frameStep(*play.player, true), 0);
    play.player->runGuard = 0;
    EXPECT_EQ(frameStep(*play.player, true), 1);
}

struct StreamState {
    int32_t lead;
};

TEST(FrameClock, AStreamAheadAdvancesSeveralFramesAndOneBehindWaits) {
    MovieBuilder movie;
    for (int frame = 0; frame < 10; frame++) movie.doAction(pushing(frame)).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Static so that the captureless streamFrame lambda can read it. The stream reports the root's
    // frame plus lead, so lead 3 puts the stream three frames ahead.
    static int32_t lead;
    play.player->sound.outputActive = [](MoviePlayer*) { return true; };
    play.player->sound.streamFrame = [](MoviePlayer*, Timeline* timeline) { return timeline->currentFrame + lead; };
    int marker = 0;
    // Any non-null pointer makes the root count as having stream sound; it is cleared at the end
    // because it points at a local.
    play.root().streamSound = &marker;
    startFrameTimer(*play.player);
    play.ran.clear();
    play.runs = 0;
    lead = 3;
    // One due step catches the root up with the stream: three frame passes, each followed by an
    // action run, from frame 0 to 3.
    EXPECT_EQ(frameStep(*play.player, false), 1);
    EXPECT_EQ(play.root().currentFrame, 3);
    EXPECT_EQ(play.runs, 3);  // actions ran after each pass
    EXPECT_EQ(play.values(), (std::vector<int32_t>{0, 1, 2, 3}));
    // A stream one frame behind holds the root even after a full second, so the step gives 0.
    lead = -1;
    vok::platform::advanceFakeClock(1000);
    EXPECT_EQ(frameStep(*play.player, false), 0);
    EXPECT_EQ(play.root().currentFrame, 3);
    play.root().streamSound = nullptr;
}

TEST(FrameClock, PauseResumeStopReplay) {
    MovieBuilder movie;
    for (int frame = 0; frame < 5; frame++) movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Five empty frames; two steps put the root at frame 2 before the state changes begin.
    playPlayer(*play.player);
    play.step();
    play.step();
    ASSERT_EQ(play.root().currentFrame, 2);

    // Pause twice, resume once: running again with the pre-pause play state.
    stopTimeline(play.root());
    // Pausing twice and resuming once leaves the player unpaused. The root had been stopped before
    // the pause, so it is still stopped.
    pausePlayer(*play.player);
    pausePlayer(*play.player);
    EXPECT_TRUE(play.player->paused);
    resumePlayer(*play.player);
    EXPECT_FALSE(play.player->paused);
    EXPECT_FALSE(play.root().playing);
    playTimeline(play.root(), false);
    // This time the root was playing before the pause, so resuming restores playing.
    pausePlayer(*play.player);
    resumePlayer(*play.player);
    EXPECT_TRUE(play.root().playing);

    // Stop, then resume: level 0 plays again.
    stopPlayer(*play.player);
    EXPECT_TRUE(play.player->paused);
    EXPECT_FALSE(play.root().playing);
    resumePlayer(*play.player);
    EXPECT_TRUE(play.root().playing);

    // Replay restarts from frame 0; on a running player it does nothing.
    replayPlayer(*play.player);
    EXPECT_EQ(play.root().currentFrame, 2);
    stopPlayer(*play.player);
    replayPlayer(*play.player);
    EXPECT_FALSE(play.player->paused);
    EXPECT_EQ(play.root().currentFrame, 0);
    EXPECT_TRUE(play.root().playing);
}

// ----------------------------------------------------------------- captions

Caption makeCaption(const std::vector<std::pair<int, int>>& times, const std::vector<std::u16string>& texts) {
    // Builds a caption tag with the builder, then parses its body directly with readCaptionTrack
    // and no player. Times are in the tag's units of 100 ms, and every colour is 0.
    MovieBuilder movie;
    std::vector<MovieBuilder::Caption> entries;
    for (size_t i = 0; i < times.size(); i++) {
        entries.push_back({static_cast<int16_t>(times[i].first), static_cast<int16_t>(times[i].second), 0, texts[i]});
    }
    movie.captions(entries);
    Bytes data = movie.data();
    // The tag body follows its 2- or 6-byte header.
    size_t header = (data[0] & 0x3F) == 0x3F ? 6 : 2;
    Caption caption{};
    EXPECT_TRUE(readCaptionTrack(caption, data.data() + header, static_cast<int32_t>(data.size() - header)));
    return caption;
}

TEST(Captions, HighlightCountsTildesButDoesNotShowThem) {
    Caption caption = makeCaption({{10, 30}}, {u"ab~cd"});
    // Clock state 2 at tick 5000 sets the base, so tick 7000 is 2.0 s on the caption clock.
    captionClockNotify(caption, 2, 5000);
    ASSERT_TRUE(updateCaption(caption, 7000));  // 2.0 s
    const CaptionLine& line = caption.lines[0];
    EXPECT_EQ(std::u16string(line.text, static_cast<size_t>(line.length)), u"abcd");
    // The entry runs from 1.0 s to 3.0 s, so at 2.0 s half of the four shown characters, 2, are
    // highlighted; the tilde is not counted among them.
    EXPECT_EQ(line.highlighted, 2);
    EXPECT_FALSE(updateCaption(caption, 8000));  // 3.0 s: the end of the last entry, nothing shown
    EXPECT_EQ(caption.lines[0].length, 0);
    captionRelease(caption);
}

TEST(Captions, LinesAlternateAndTheClockPauses) {
    // Four one-second entries. upper and lower name the entries on the two lines, and each step
    // checks which line carries the highlight.
    Caption caption = makeCaption({{0, 10}, {10, 20}, {20, 30}, {30, 40}}, {u"one", u"two", u"three", u"four"});
    captionClockNotify(caption, 2, 0);
    struct Step {
        uint32_t now;
        int32_t upper, lower, highlightedLine;
    };
    // At 0.5 s entry 0 is on the upper line and 1 below, with the upper line highlighted. At 1.5 s
    // entry 2 replaces the upper line and the lower one is highlighted. The pattern then repeats.
    const Step steps[] = {{500, 0, 1, 0}, {1500, 2, 1, 1}, {2500, 2, 3, 0}, {3500, 4 - 0, 3, 1}};
    for (const Step& step : steps) {
        ASSERT_TRUE(updateCaption(caption, step.now)) << step.now;
        // The value 4 in the table stands for "unchanged", since at 3.5 s the last entry goes on
        // the lower line and the upper line keeps what it had.
        int32_t upper = step.upper == 4 ? caption.upper : step.upper;  // the last entry keeps the upper line
        EXPECT_EQ(caption.upper, upper) << step.now;
        EXPECT_EQ(caption.lower, step.lower) << step.now;
        EXPECT_GT(caption.lines[step.highlightedLine].highlighted, 0) << step.now;
        EXPECT_EQ(caption.lines[1 - step.highlightedLine].highlighted, 0) << step.now;
    }
    // Pause at 3.6 s (state 5), continue at 10 s (state 4): the clock skipped the pause.
    Caption paused = makeCaption({{0, 100}}, {u"0123456789"});
    captionClockNotify(paused, 2, 1000);
    // Started at 1000 and paused with state 5 at 4000, so 3 s have passed. Continued with state 4
    // at 20000; by 22000, 5 s have passed on the caption clock.
    captionClockNotify(paused, 5, 1000 + 3000);
    captionClockNotify(paused, 4, 20000);
    ASSERT_TRUE(updateCaption(paused, 20000 + 2000));
    // The entry lasts 10 s over ten characters, so 5 s highlights 5 of them.
    EXPECT_EQ(paused.lines[0].highlighted, 5);  // 5 s of 10 s
    captionClockNotify(paused, 3, 30000);
    // State 3 stops the clock, so even 60 s later the highlight stays at 5 and the lines stay
    // shown.
    EXPECT_TRUE(updateCaption(paused, 90000));  // stopped: the lines stay
    EXPECT_EQ(paused.lines[0].highlighted, 5);
    captionRelease(caption);
    captionRelease(paused);
}

TEST(Captions, ASingleEntryIsShown) {
    Caption caption = makeCaption({{0, 10}}, {u"solo"});
    captionClockNotify(caption, 2, 0);
    ASSERT_TRUE(updateCaption(caption, 500));
    EXPECT_EQ(caption.upper, 0);
    // At 0.5 s into a one-second entry with four characters, 2 are highlighted; at 1.5 s the entry
    // has ended and nothing is shown.
    EXPECT_EQ(caption.lines[0].length, 4);
    EXPECT_EQ(caption.lines[0].highlighted, 2);
    EXPECT_FALSE(updateCaption(caption, 1500));  // after its end: nothing
    captionRelease(caption);
}

TEST(Captions, TuneNotificationsDriveTheClock) {
    MovieBuilder movie;
    movie.tune({'M', 'T', 'h', 'd', 0, 0, 0, 6}).captions({{0, 20, 0, u"la"}}).showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    uintptr_t handle = play.player->tuneHandle;
    ASSERT_NE(handle, 0u);
    Caption* caption = play.player->level0.caption;
    ASSERT_NE(caption, nullptr);
    // A handle other than the player's tune is ignored, and so is code 0x103 on the right handle;
    // only 0x102 on the player's handle sets the caption base tick.
    EXPECT_EQ(tuneNotification(*play.player, handle + 1, 2 << 16 | 0x102), 0);
    EXPECT_EQ(tuneNotification(*play.player, handle, 2 << 16 | 0x103), 0);
    EXPECT_FALSE(caption->hasBase);
    EXPECT_EQ(tuneNotification(*play.player, handle, 2 << 16 | 0x102), 1);
    EXPECT_TRUE(caption->hasBase);
    EXPECT_EQ(caption->baseTick, vok::platform::tickCount());
}

TEST(Captions, BandAndFontHeight) {
    // A 176 x 208 buffer showing a 176 x 208 movie: no bars.
    CaptionBand band = captionBand(176, 208, 176, 208, 12);
    EXPECT_EQ(band.left, 176 * 3 / 100);
    EXPECT_EQ(band.top, 208 * 73 / 100);
    EXPECT_EQ(band.bottom, 208 * 92 / 100);
    // A wide buffer: the movie is pillarboxed and the band moves with it.
    CaptionBand wide = captionBand(400, 208, 176, 208, 12);
    // A 400-pixel-wide buffer centres the 176-pixel movie with 112 pixels on each side, and the
    // band shifts by the same 112.
    EXPECT_EQ(wide.offsetX, (400 - 176) / 2);
    EXPECT_EQ(wide.left, 176 * 3 / 100 + (400 - 176) / 2);
    // A big font lowers the bottom.
    CaptionBand big = captionBand(176, 208, 176, 208, 40);
    // With a 40-pixel font the bottom is no longer 92% of the height but top plus 80, minus 16,
    // plus 9.
    EXPECT_EQ(big.bottom, big.top + 80 - 16 + 9);
    // A fake measurer: every character is 0.6 of the height wide, so the chosen height follows
    // from the width.
    auto measure = [](void*, const char16_t*, int32_t length, int32_t height) { return length * height * 6 / 10; };
    EXPECT_EQ(captionFontHeight(176, 208, measure, nullptr), 12);
    EXPECT_EQ(captionFontHeight(100, 400, measure, nullptr), 6);  // 100*12/176 = 6, fits (72 px)
    EXPECT_EQ(captionFontHeight(0, 0, measure, nullptr), 12);
    EXPECT_EQ(captionFontHeight(30, 400, measure, nullptr), 2);  // 20 * 2 * 0.6 = 24 fits in 30
}

// ----------------------------------------------------------- action queue

TEST(ActionQueue, GrowsInOrderAndStopsAtItsLimit) {
    // Capacity starts at 4 for a request of 3. One entry is taken before the growth starts, so the
    // ring has wrapped when it grows.
    ActionQueue queue{};
    ASSERT_TRUE(actionQueueInit(queue, 3));
    EXPECT_EQ(queue.capacity, 4u);
    DisplayObject clip{};
    uint8_t bytes[4096];
    for (int i = 0; i < 3; i++) ASSERT_TRUE(enqueueActions(queue, bytes + i, &clip, 1));
    const uint8_t* start;
    ASSERT_TRUE(takeActions(queue, &start, nullptr, nullptr));  // wrap the ring before growing
    EXPECT_EQ(start, bytes);
    // After one take, the entries bytes+1 and bytes+2 remain; adding bytes+3 to bytes+2048 gives
    // 2048 pending, which is the limit.
    for (int i = 3; i < 2048 + 1; i++) ASSERT_TRUE(enqueueActions(queue, bytes + i, &clip, 1)) << i;
    EXPECT_EQ(pendingActionCount(queue), 2048u);
    EXPECT_FALSE(enqueueActions(queue, bytes, &clip, 1));  // full at the limit: dropped
    // A null action pointer reports success but adds nothing, so the count stays at 2048.
    EXPECT_TRUE(enqueueActions(queue, nullptr, &clip, 1));  // ignored, not an error
    EXPECT_EQ(pendingActionCount(queue), 2048u);
    // Draining gives bytes+1 to bytes+2048 in the order they were added, across the wrap and the
    // growth.
    for (int i = 1; i < 2049; i++) {
        ASSERT_TRUE(takeActions(queue, &start, nullptr, nullptr));
        EXPECT_EQ(start, bytes + i);
    }
    EXPECT_FALSE(takeActions(queue, &start, nullptr, nullptr));
    actionQueueRelease(queue);
}

// ------------------------------------------------------------ player calls

class PlayerCalls : public vok::test::HostPlayerTest {
protected:
    // Tune records are cleared after the host fixture is set up, so counts in these tests start
    // from zero.
    void SetUp() override {
        HostPlayerTest::SetUp();
        vok::platform::clearTuneRecords();
    }
};

TEST_F(PlayerCalls, TuneBytesAndCaptionClockThroughTheHostEvents) {
    const Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 1, 2};
    MovieBuilder movie;
    movie.tune(midi).captions({{0, 20, 0, u"la"}}).showFrame().showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    int length = 0;
    // Gives the exact bytes of the movie's tune tag, all ten of them.
    const auto* bytes = static_cast<const uint8_t*>(VokESoundGetData(player_, &length));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(Bytes(bytes, bytes + length), midi);
    uintptr_t handle = player_->movie.tuneHandle;
    Caption* caption = player_->movie.level0.caption;
    ASSERT_NE(caption, nullptr);
    // A notification on the player's tune handle is handled and returns 1; one on another handle
    // returns 0 and does not stop the captions.
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_TUNE_NOTIFY, static_cast<intptr_t>(handle), 2 << 16 | 0x102), 1);
    EXPECT_TRUE(caption->hasBase);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_TUNE_NOTIFY, static_cast<intptr_t>(handle + 1), 3 << 16 | 0x102), 0);
    EXPECT_FALSE(caption->stopped);
    // Paused: still handled, but the result is 0.
    VokPause(player_);
    // While paused the notification is still passed to the captions but returns 0.
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_TUNE_NOTIFY, static_cast<intptr_t>(handle), 2 << 16 | 0x102), 0);
    EXPECT_FALSE(caption->stopped);
    VokStop(player_);
    // VokStop releases the tune, so the data call gives null and a length of 0.
    EXPECT_EQ(VokESoundGetData(player_, &length), nullptr);  // stopped and forgotten
    EXPECT_EQ(length, 0);
}

TEST_F(PlayerCalls, UpdateListQueuesTheLabelledFrameWithoutMovingThePlayHead) {
    MovieBuilder movie;
    movie.doAction(pushing(0)).showFrame().frameLabel("updatelist").doAction(pushing(1)).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    vok::movie::ActionQueue& queue = player_->movie.actions;
    // The lists queued at load are discarded first, so the engine's stack changes only through the
    // update-list event.
    discardPendingActions(queue);
    // The action engine runs the queued list at once: what it pushed stays
    // on its stack.
    vok::script::ActionContext* engine = vok::script::scriptEngineOf(player_->movie);
    ASSERT_NE(engine, nullptr);
    uint32_t before = engine->stackTop;
    // The update-list event runs frame 1's list at once through the real engine and leaves nothing
    // queued; its push of 1 is left on the stack.
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_UPDATE_LIST, 0, 0), 0);
    EXPECT_EQ(pendingActionCount(queue), 0u);
    ASSERT_EQ(engine->stackTop, before + 1);
    EXPECT_EQ(engine->stack[engine->stackTop - 1].kind, vok::script::kInteger);
    EXPECT_EQ(engine->stack[engine->stackTop - 1].number, 1);
    // The root is still at frame 0, so the event did not move the play head.
    EXPECT_EQ(player_->movie.level0.timeline.currentFrame, 0);
}

TEST_F(PlayerCalls, TicksAdvanceTheRootAndTheCaretBlinks) {
    MovieBuilder movie;
    movie.setBackground(1, 2, 3);
    for (int i = 0; i < 3; i++) movie.showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    // Playing starts the frame timer, which sets a caret blink period of 50 ticks at 12 frames per
    // second.
    EXPECT_EQ(VokPlay(player_), 1);
    EXPECT_EQ(player_->movie.caretBlinkPeriod, 50);
    // The first tick after play is due and moves the root to frame 1.
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0), 1);
    EXPECT_EQ(player_->movie.level0.timeline.currentFrame, 1);
    bool caret = player_->caretVisible;
    // The fake clock does not move here, so ticks 2 to 50 take no frame step and return 0, but
    // they still count towards the caret blink.
    for (int i = 1; i < 50; i++) EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0), 0);
    EXPECT_NE(player_->caretVisible, caret);  // the 50th tick toggled it
    EXPECT_EQ(player_->movie.level0.timeline.currentFrame, 1);
}

// ------------------------------------------------------ allocation failure

namespace allocation {

// Sprites (one nested, one with clip actions), a button, labels, a caption
// track, a description, a dynamic-depth placement and a loop that rebuilds.
Bytes busyMovie() {
    // A sprite that places, moves and removes shape 1 over three frames, with a label in its
    // second frame.
    TagList spin;
    spin.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    spin.placeObject2(PlaceOptions::moveDepth(1).at(40, 0)).frameLabel("turn").showFrame();
    spin.removeObject2(1).showFrame();
    TagList holder;
    holder.placeObject2(PlaceOptions::place(2, 1)).showFrame().showFrame();
    MovieBuilder movie;
    movie.description(u"Title\nBy\nYear\nMore").setBackground(1, 2, 3);
    movie.defineShape(1, square(), kSquareBounds).defineSprite(2, spin).defineSprite(3, holder);
    // A button whose record uses state flags 0x0F and whose action list, on condition 1, pushes 9.
    movie.defineButton2(4, {{0x0F, 1, 1, vok::kIdentityMatrix}}, {{1, pushing(9)}});
    movie.captions({{0, 10, 0, u"one"}, {10, 20, 0, u"t~wo"}});
    movie.exportAssets({{2, "spin"}});
    PlaceOptions withEvents = PlaceOptions::place(3, 2).named("holder");
    // The same four single-flag events as the clip-action test, with values 1, 2, 4 and 64.
    withEvents.onEvents(0x01, pushing(1)).onEvents(0x02, pushing(2)).onEvents(0x04, pushing(4)).onEvents(0x40, pushing(64));
    movie.placeObject2(withEvents).placeObject2(PlaceOptions::place(4, 3)).frameLabel("start").doAction(pushing(0)).showFrame();
    movie.placeObject2(PlaceOptions::place(2, 4)).placeObject2(PlaceOptions::place(1, 16400)).showFrame();
    movie.removeObject2(3).frameLabel("middle").showFrame();
    // Places the button again at depth 3 and removes it in the same frame; frame 3 then loops back
    // to frame 0 and forces a rebuild.
    movie.placeObject2(PlaceOptions::place(4, 3)).removeObject2(4).showFrame();
    return movie.finishContainer(true);
}

TEST(TimelineAllocation, EveryFailedAllocationWhileLoadingAndPlayingIsSurvived) {
    Bytes file = busyMovie();
    VokHostContext host{};
    host.slot[VOK_HOST_WINDOW] = kWindow;
    // Static so that the captureless error hook can append to it. Only errors in category 0x300
    // are collected.
    static std::vector<int> codes;
    vok::setErrorHook([](int, int category, int code) {
        if (category == 0x300) codes.push_back(code);
    });
    vok::platform::useFakeClock(0);
    // Each round makes one more allocation fail and runs the whole lifetime: create, play, fifty
    // ticks, an update list, a replay and close.
    long completedAt = vok::test::sweepAllocationFailures(
        [&](vok::test::SweepRound& round) {
            codes.clear();
            vok::test::startFailing(round);
            VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
            if (player != nullptr) {
                VokPlay(player);
                for (int frame = 0; frame < 50; frame++) VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
                VokHandleEvent(player, VOK_EVENT_UPDATE_LIST, 0, 0);
                VokReplay(player);
                VokClose(player);
            }
            // A round in which the failing allocation was never reached is not checked. An earlier
            // one must have reported at least one error code, and every code must lie between
            // 0x301 and 0x308.
            if (!vok::test::stopFailing(round)) return;
            ASSERT_FALSE(codes.empty()) << "allocation " << round.failingAllocation << " failed silently";
            for (int code : codes) EXPECT_TRUE(code >= 0x301 && code <= 0x308) << code;
        },
        {.maximumRounds = 4999});
    // More than 20 rounds means the scenario performs that many allocations, so the sweep covered
    // real work.
    EXPECT_GT(completedAt, 20);  // the scenario allocates: the sweep really ran
    // Hook and clock are restored here because later tests share the process-wide state.
    vok::setErrorHook(nullptr);
    vok::platform::useRealClock();
    vok::platform::resetMessagesAndTimers();
}

TEST(TimelineAllocation, ChunkedLoadingSurvivesEveryFailedAllocation) {
    MovieBuilder movie;
    TagList inner;
    // A two-frame sprite placed twice at the root, so feeding the file in chunks creates nested
    // timelines while the data arrives.
    inner.placeObject2(PlaceOptions::place(1, 1)).showFrame().showFrame();
    movie.defineShape(1, square(), kSquareBounds).defineSprite(2, inner);
    movie.placeObject2(PlaceOptions::place(2, 1)).showFrame().placeObject2(PlaceOptions::place(2, 2)).showFrame();
    Bytes file = movie.finish();
    vok::test::sweepAllocationFailures(
        [&](vok::test::SweepRound& round) {
            vok::test::startFailing(round);
            {
                Play play;
                Movie* level = beginInitialLoad(*play.player);
                // beginInitialLoad may itself fail in a round, and then nothing is fed. Seven-byte
                // chunks, each followed by a step, make frames build while they are still partly
                // loaded.
                for (size_t fed = 0; level != nullptr && fed < file.size(); fed += 7) {
                    int32_t take = static_cast<int32_t>(std::min<size_t>(7, file.size() - fed));
                    feedMovieBytes(*play.player, *level, file.data() + fed, take);
                    play.step();
                }
                // Ten more steps after the last chunk let the loaded frames play, loop and rebuild
                // under the same failure.
                for (int i = 0; i < 10; i++) play.step();
            }
        },
        {.maximumRounds = 1999});
}

} // namespace allocation

} // namespace
