// The pen and key paths: button tracking with every transition code, visual
// states, key conditions, focus with tab and arrows, clip events, key slots,
// dragging and the drop target, and the hand-over to the text-field hooks.
//
// Each test plays a builder movie on a bare movie player with a renderer and
// the input layer, and a stand-in action engine that records the integer
// each queued action list pushes: button condition lists push their
// transition code, so the recorded values are the transitions that fired.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/player.h"
#include "host_fixture.h"
#include "input/input.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "vok.h"

namespace vok::test {
namespace {

using movie::DisplayObject;
using movie::MoviePlayer;

// These tests check the pen and key input layer through what fires. Each test builds a movie with
// MovieBuilder and loads it into a Play fixture. It then feeds pen and key events through the
// input functions and compares the integers recorded from the queued action lists. It also checks
// tracking state, focus, shown state children, drag records and text-field hook calls. The last
// two tests go through the public VokHandleEvent entry on a host player. Every Play sets a fake
// clock and clears platform messages and timers in its constructor and again in its destructor, so
// each Play starts from the same state.
constexpr platform::WindowHandle kWindow = 0x79;
// Stage of 200 x 200 pixels.
constexpr Rectangle kStage = {0, 4000, 0, 4000};
// A 20-pixel square.
constexpr Rectangle kSquareBounds = {0, 400, 0, 400};

// Returns -1 when the list is shorter than 8 bytes or when byte 0 or byte 3 differs from the
// expected value. Otherwise it joins bytes 4 to 7 as a little-endian integer. For example, bytes
// 2A 00 00 00 give 42, and -1 can never be mistaken for a transition code.
int32_t pushedInteger(const uint8_t* actions, int32_t length) {
    if (length < 8 || actions[0] != 0x96 || actions[3] != 7) return -1;
    return static_cast<int32_t>(actions[4] | actions[5] << 8 | actions[6] << 16 | static_cast<uint32_t>(actions[7]) << 24);
}

// An action list holding only the integer push, which is the exact layout that pushedInteger
// decodes.
Bytes pushing(int32_t value) { return ActionBuilder().pushInteger(value).finish(); }

// A solid square from (0, 0) to (400, 400) twips, which is 20 pixels on a side and matches
// kSquareBounds.
ShapeBuilder square(ColourWord colour) {
    ShapeBuilder shape;
    shape.solidFill(colour).style(1, 0, 0).rectangle(0, 0, 400, 400);
    return shape;
}

// Builds a translation only, in twips at 20 per pixel, so at(50, 50) gives tx = ty = 1000. A
// square placed with it covers pixels 50 to 70.
Matrix at(int32_t xPixels, int32_t yPixels) { return Matrix{0x10000, 0, 0, 0x10000, xPixels * 20, yPixels * 20}; }

// One condition list per transition code, each pushing its code.
std::vector<std::pair<uint16_t, Bytes>> everyTransition() {
    std::vector<std::pair<uint16_t, Bytes>> lists;
    // Code n gets the condition bit 1 << n and pushes n. For example, code 2 uses condition 4 and
    // records 2, so the recorded values are the transition numbers themselves.
    for (int code = 0; code <= 8; code++) lists.push_back({static_cast<uint16_t>(1u << code), pushing(code)});
    return lists;
}

// Shapes 1 (up, red), 2 (over, green), 3 (down, blue), 4 (hit area).
void defineStateShapes(MovieBuilder& movie) {
    movie.defineShape(1, square(0xFF0000FF), kSquareBounds);
    movie.defineShape(2, square(0xFF00FF00), kSquareBounds);
    movie.defineShape(3, square(0xFFFF0000), kSquareBounds);
    movie.defineShape(4, square(0xFFFFFFFF), kSquareBounds);
}

// Fields are {state flags, character, depth, matrix}. The flags 1, 2, 4 and 8 pair the up, over,
// down and hit shapes defined above, all at record depth 1.
std::vector<MovieBuilder::ButtonRecord> stateRecords() {
    return {{1, 1, 1, kIdentityMatrix}, {2, 2, 1, kIdentityMatrix}, {4, 3, 1, kIdentityMatrix}, {8, 4, 1, kIdentityMatrix}};
}

// Test harness that owns a player, renderer and input layer, and records what each drained action
// list pushes.
class Play {
public:
    // The order matters: the clock and message reset come before the player is initialised, and
    // the renderer hooks are installed before the input layer, which is given both.
    Play() : player(std::make_unique<MoviePlayer>()), renderer(std::make_unique<render::Renderer>()), layer(std::make_unique<input::InputLayer>()) {
        platform::resetMessagesAndTimers();
        platform::useFakeClock(1000);
        movie::moviePlayerInit(*player, 0, kWindow);
        // The runActions hook below is a captureless lambda, so it finds this fixture through
        // player->host.
        player->host = this;
        // Drains every queued action list on each run and returns 1.
        player->script.runActions = [](MoviePlayer* p) {
            auto* self = static_cast<Play*>(p->host);
            const uint8_t* start;
            DisplayObject* clip;
            int32_t length;
            while (movie::takeActions(p->actions, &start, &clip, &length)) {
                // Lists queued without a clip are drained but not recorded.
                if (clip != nullptr) self->ran.push_back(pushedInteger(start, length));
            }
            return 1;
        };
        render::rendererInit(*renderer, player.get());
        render::rendererInstallHooks(*renderer, *player);
        input::inputInit(*layer, *player, *renderer);
    }
    // Tears down in reverse: player first, then the input layer. The renderer's player pointer is
    // cleared before the renderer is released, because the player is already gone. The real clock
    // is restored last.
    ~Play() {
        movie::moviePlayerRelease(*player);
        input::inputRelease(*layer);
        renderer->player = nullptr;
        render::rendererRelease(*renderer);
        platform::useRealClock();
        platform::resetMessagesAndTimers();
    }
    // Returns false without touching the buffer when the loader rejects the file.
    bool load(const Bytes& file) {
        // Keeps its own copy, so the pointer handed to the loader stays valid for as long as this
        // Play lives.
        file_ = file;
        if (!movie::loadInitialMovie(*player, file_.data(), static_cast<int32_t>(file_.size()))) return false;
        // A 200 x 200 buffer at 32 bits per pixel: 4 bytes per pixel and a stride of 800 bytes.
        pixels_.assign(200 * 200 * 4, 0);
        (void)render::rendererSetBuffer(*renderer, 200, 200, 200 * 4, 32, pixels_.data());
        // Drops anything recorded while loading, so take() reports only what the test's own events
        // caused.
        ran.clear();
        return true;
    }
    // Looks only at the root timeline's display list; nested clips need findObjectAt on their
    // parent.
    DisplayObject* at(uint16_t depth) { return movie::findObjectAt(player->level0.timeline.display, depth); }
    // Swapping leaves ran empty, so each call returns only what fired since the previous call.
    std::vector<int32_t> take() {
        std::vector<int32_t> out;
        out.swap(ran);
        return out;
    }
    // The character shown by the button's state child, 0 when none.
    int shownCharacter(DisplayObject* button) {
        return button->firstChild != nullptr && button->firstChild->character != nullptr ? button->firstChild->character->id : 0;
    }

    std::unique_ptr<MoviePlayer> player;
    std::unique_ptr<render::Renderer> renderer;
    std::unique_ptr<input::InputLayer> layer;
    std::vector<int32_t> ran;

private:
    Bytes file_;
    std::vector<uint8_t> pixels_;
};

using Codes = std::vector<int32_t>;

// One DefineButton2 at (50, 50) pixels, 20 pixels square.
Bytes oneButtonMovie(bool trackAsMenu) {
    // Button 10 is placed at depth 5 at (50, 50) pixels, so its hit area covers pixels 50 to 70 on
    // both axes.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), everyTransition(), trackAsMenu);
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    return movie.finish();
}

// ------------------------------------------------------------ tracking

struct PenStep {
    int event; // VOK_EVENT_PEN_*
    int32_t x, y;
    Codes expected;
    // The expected stage.trackingState after the step.
    uint8_t trackingState;
    int shown; // state character shown after the step
};

// One scripted pen sequence, replayed on a freshly loaded one-button movie.
struct TrackingCase {
    const char* name;
    bool trackAsMenu;
    std::vector<PenStep> steps;
};

// Any event other than pen down or pen up is delivered as a move.
void deliver(input::InputLayer& layer, int event, int32_t x, int32_t y) {
    if (event == VOK_EVENT_PEN_DOWN) input::penDown(layer, x, y);
    else if (event == VOK_EVENT_PEN_UP) input::penUp(layer, x, y);
    else input::penMove(layer, x, y);
}

TEST(ButtonTracking, PenStepsGiveTheTransitionsOfTheStateMachine) {
    constexpr int kDown = VOK_EVENT_PEN_DOWN, kUp = VOK_EVENT_PEN_UP, kMove = VOK_EVENT_PEN_MOVE;
    using movie::kTrackIdle, movie::kTrackOverUp, movie::kTrackOverDown, movie::kTrackOutDown;
    // Worked example, "drag off, back on, release outside": entering gives 0 and pressing gives 2.
    // Leaving while pressed gives 4 (out-down, showing over); coming back gives 5. A second move
    // outside gives nothing, and releasing outside gives 6 and returns to idle. Menu buttons give
    // 7 on press and 8 on leaving, and drop straight to idle.
    const TrackingCase cases[] = {
        {"down without a move first stays idle", false,
         {{kDown, 60, 60, {}, kTrackIdle, 1}, {kUp, 60, 60, {0}, kTrackOverUp, 2}}},
        {"move, down, up", false,
         {{kMove, 60, 60, {0}, kTrackOverUp, 2}, {kDown, 60, 60, {2}, kTrackOverDown, 3}, {kUp, 60, 60, {3}, kTrackOverUp, 2},
          {kMove, 10, 10, {1}, kTrackIdle, 1}}},
        {"drag off, back on, release outside", false,
         {{kMove, 60, 60, {0}, kTrackOverUp, 2}, {kDown, 60, 60, {2}, kTrackOverDown, 3}, {kMove, 150, 150, {4}, kTrackOutDown, 2},
          {kMove, 55, 55, {5}, kTrackOverDown, 3}, {kMove, 150, 150, {4}, kTrackOutDown, 2}, {kMove, 140, 140, {}, kTrackOutDown, 2},
          {kUp, 150, 150, {6}, kTrackIdle, 1}}},
        {"menu button pressed from idle, dragged off", true,
         {{kDown, 60, 60, {7}, kTrackOverDown, 3}, {kMove, 150, 150, {8}, kTrackIdle, 1}, {kMove, 60, 60, {7}, kTrackOverDown, 3},
          {kUp, 60, 60, {3}, kTrackOverUp, 2}}},
        {"a held pen moving inside a pressed button keeps it pressed", false,
         {{kMove, 60, 60, {0}, kTrackOverUp, 2}, {kDown, 60, 60, {2}, kTrackOverDown, 3}, {kMove, 62, 61, {}, kTrackOverDown, 3}}},
        {"positions far outside the buffer hit nothing", false,
         {{kMove, 60, 60, {0}, kTrackOverUp, 2}, {kMove, -2000000000, 2000000000, {1}, kTrackIdle, 1}}},
    };
    // A new Play per case, so no tracking state carries over from the previous case.
    for (const TrackingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Play play;
        ASSERT_TRUE(play.load(oneButtonMovie(c.trackAsMenu)));
        DisplayObject* button = play.at(5);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(play.shownCharacter(button), 1);
        int index = 0;
        for (const PenStep& step : c.steps) {
            SCOPED_TRACE(index++);
            deliver(*play.layer, step.event, step.x, step.y);
            // Codes are compared in order, and an empty list means no transition fired.
            EXPECT_EQ(play.take(), step.expected);
            EXPECT_EQ(play.player->stage.trackingState, step.trackingState);
            EXPECT_EQ(play.shownCharacter(button), step.shown);
        }
    }
}

TEST(ButtonTracking, MovingFromOneButtonToAnotherLeavesTheFirstThenEntersTheSecond) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // Each button's code 1 list pushes its id times 10 plus 1, and its code 0 list pushes its id
    // times 10.
    movie.defineButton2(10, stateRecords(), {{1u << 1, pushing(101)}, {1u << 0, pushing(100)}});
    movie.defineButton2(11, stateRecords(), {{1u << 1, pushing(111)}, {1u << 0, pushing(110)}});
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    // Button 11 sits at (70, 50), right next to button 10, so a move from x 55 to x 75 crosses
    // from one to the other.
    movie.placeObject2(PlaceOptions::place(11, 6).withMatrix(at(70, 50)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    input::penMove(*play.layer, 55, 55);
    EXPECT_EQ(play.take(), (Codes{100}));
    input::penMove(*play.layer, 75, 55);
    // 101 (leaving button 10) comes before 110 (entering button 11).
    EXPECT_EQ(play.take(), (Codes{101, 110}));
    EXPECT_EQ(play.player->stage.trackedButton, play.at(6));
}

TEST(ButtonTracking, ADefineButtonRunsItsActionsOnlyOnRelease) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // A DefineButton has one action list and no condition codes, so the recorded value is the 42
    // it pushes.
    movie.defineButton(10, stateRecords(), pushing(42));
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    input::penMove(*play.layer, 60, 60);
    input::penDown(*play.layer, 60, 60);
    // Pressing records nothing; only the release below runs the list.
    EXPECT_EQ(play.take(), Codes{});
    input::penUp(*play.layer, 60, 60);
    EXPECT_EQ(play.take(), Codes{42});
}

TEST(ButtonTracking, TheHitAreaIsTheHitTestRecordNotWhatIsShown) {
    // The up shape covers (50..70); the hit-test record is moved 40 pixels right.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // Flags 7 = 1|2|4 show shape 1 in the up, over and down states at (50..70). The hit record is
    // shifted by at(40, 0) to pixels 90..110.
    movie.defineButton2(10, {{7, 1, 1, kIdentityMatrix}, {8, 4, 1, at(40, 0)}}, everyTransition());
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    input::penMove(*play.layer, 60, 60);
    EXPECT_EQ(play.take(), Codes{});
    input::penMove(*play.layer, 100, 60);
    // Pixel 60 lies only over the shown shape, so it gave nothing. Pixel 100 lies in the moved hit
    // area, so it enters with code 0.
    EXPECT_EQ(play.take(), Codes{0});
}

TEST(ButtonTracking, BrokenStateRecordsShowNothingAndDoNotCrash) {
    // Records naming a missing character, the button itself and another button.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(11, stateRecords(), {});
    // The three shown records name character 99 (not defined), button 10 itself and button 11.
    // Only the flag-8 hit record names a shape.
    movie.defineButton2(10, {{15, 99, 1, kIdentityMatrix}, {15, 10, 2, kIdentityMatrix}, {7, 11, 3, kIdentityMatrix}, {8, 4, 4, kIdentityMatrix}},
                        everyTransition());
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    DisplayObject* button = play.at(5);
    ASSERT_NE(button, nullptr);
    // None of the three shown records produced a state child.
    EXPECT_EQ(button->firstChild, nullptr);
    input::penMove(*play.layer, 60, 60);
    input::penDown(*play.layer, 60, 60);
    input::penUp(*play.layer, 60, 60);
    // The hit record alone still drives tracking through enter, press and release.
    EXPECT_EQ(play.take(), (Codes{0, 2, 3}));
    EXPECT_EQ(button->firstChild, nullptr);
}

TEST(ButtonTracking, AStillPenFollowsAButtonThatAFrameMovesAway) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), everyTransition());
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    // Frame 2 moves depth 5 to (120, 120), away from a pen that stays at (60, 60).
    movie.placeObject2(PlaceOptions::moveDepth(5).withMatrix(at(120, 120)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    input::penMove(*play.layer, 60, 60);
    EXPECT_EQ(play.take(), Codes{0});
    movie::playPlayer(*play.player);
    platform::advanceFakeClock(1000);
    // The clock was advanced by one frame interval's worth, so exactly one frame step is expected.
    ASSERT_EQ(movie::frameStep(*play.player, true), 1);
    // The transition is queued; the next run takes it.
    movie::runActions(*play.player);
    // The pen did not move, but the button left it, so code 1 fires and tracking returns to idle.
    EXPECT_EQ(play.take(), Codes{1});
    EXPECT_EQ(play.player->stage.trackingState, movie::kTrackIdle);
}

TEST(ButtonTracking, StateRecordsArePlacedAtTheButtonDepthPlusTheirOwnWithTheirColourTransforms) {
    // A DefineButton whose colour-transform table holds one transform for
    // its two records: the second record keeps the identity.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // The up record sits at record depth 1, and the over record at record depth 3 with an x offset
    // of 5 pixels.
    movie.defineButton(10, {{1, 1, 1, kIdentityMatrix}, {2, 2, 3, at(5, 0)}, {8, 4, 1, kIdentityMatrix}}, pushing(42));
    ColourTransform reddened = kIdentityColourTransform;
    reddened.flags = kTransformAdd;
    reddened.redAdd = 100;
    Body transforms;
    // The body is the button id followed by one colour transform. It only covers the first record.
    transforms.u16(10).colourTransform(reddened, false);
    movie.tag(23, transforms);
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    DisplayObject* button = play.at(5);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->firstChild, nullptr);
    // Child depth is the button depth plus the record depth: 5 + 1 = 6.
    EXPECT_EQ(button->firstChild->depth, 6);
    EXPECT_EQ(button->firstChild->colourTransform.redAdd, 100);
    EXPECT_EQ(button->firstChild->nextSibling, nullptr);
    input::penMove(*play.layer, 55, 55);
    DisplayObject* over = button->firstChild;
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->character->id, 2);
    EXPECT_EQ(over->depth, 8);
    // The over child is at depth 5 + 3 = 8. Its tx is the record's own 5 * 20 = 100, not combined
    // with the button's placement.
    EXPECT_EQ(over->matrix.tx, 100);
    // The over record has no transform in the table, so it keeps the identity.
    EXPECT_EQ(over->colourTransform.redAdd, 0);
    EXPECT_EQ(over->nextSibling, nullptr);
}

// ------------------------------------------------------------ sounds

TEST(ButtonSounds, EachTransitionPlaysTheSoundOfItsSlot) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // Sounds 20 to 23 are defined before the button and used by its four slots in order.
    for (uint16_t id = 20; id < 24; id++) movie.defineSound(id, 0x02, 4, Bytes(4, 0));
    movie.defineButton2(10, stateRecords(), {});
    Body sounds;
    sounds.u16(10);
    // The body is the button id followed by four slots, each holding a sound id and default sound
    // info.
    for (uint16_t id = 20; id < 24; id++) sounds.u16(id).soundInfo(SoundInfo{});
    movie.tag(17, sounds);
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.showFrame();
    Play play;
    // Static because the startSound hook is a captureless lambda. It is cleared first so each run
    // starts empty.
    static std::vector<int> started;
    started.clear();
    play.player->sound.startSound = [](MoviePlayer*, movie::Character* sound, StreamReader&) { started.push_back(sound->id); };
    ASSERT_TRUE(play.load(movie.finish()));
    input::penMove(*play.layer, 60, 60);   // 0: slot 1
    input::penDown(*play.layer, 60, 60);   // 2: slot 2
    input::penMove(*play.layer, 150, 60);  // 4: none
    input::penMove(*play.layer, 60, 60);   // 5: none
    input::penUp(*play.layer, 60, 60);     // 3: slot 3
    input::penMove(*play.layer, 150, 60);  // 1: slot 0
    // Transition 1 uses slot 0, 0 uses slot 1, 2 uses slot 2 and 3 uses slot 3. Codes 4 and 5 play
    // nothing, so the order is 21, 22, 23, 20.
    EXPECT_EQ(started, (std::vector<int>{21, 22, 23, 20}));
}

// ------------------------------------------------------------ keys

TEST(Keys, SlotsAndTheLastKey) {
    Play play;
    ASSERT_TRUE(play.load(oneButtonMovie(false)));
    movie::InputState& keys = play.player->input;
    // Slot -1 marks a code with no key slot. Only lastKey is checked for those codes.
    struct Case {
        int32_t code;
        int slot;
    } cases[] = {{35, 17}, {1, 0}, {18, 5}, {57, 16}, {42, 18}, {65, -1}, {70000, -1}, {-3, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        input::keyDown(*play.layer, c.code);
        // lastKey keeps the low 16 bits: 70000 is stored as 4464 and -3 as 65533.
        EXPECT_EQ(keys.lastKey, static_cast<uint16_t>(c.code));
        if (c.slot >= 0) {
            EXPECT_EQ(keys.keyDown[c.slot], 1);
        }
        input::keyUp(*play.layer, c.code);
        if (c.slot >= 0) {
            EXPECT_EQ(keys.keyDown[c.slot], 0);
        }
    }
    // Every keyUp cleared its slot, and codes without a slot set none.
    for (uint8_t down : keys.keyDown) EXPECT_EQ(down, 0);
}

TEST(Keys, AKeyConditionWinsOverFocusNavigation) {
    // Button 10 has the focus; button 11 reacts to key 13 (enter), which
    // would otherwise press the focused button.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), everyTransition());
    // Key conditions put the key code in bits 9 and up: 13 << 9 = 6656 and 50 << 9 = 25600.
    movie.defineButton2(11, stateRecords(), {{static_cast<uint16_t>(13u << 9), pushing(99)}, {static_cast<uint16_t>(50u << 9), pushing(98)}});
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(10, 10)));
    movie.placeObject2(PlaceOptions::place(11, 6).withMatrix(at(100, 100)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Tab returns 0. The first tab focuses the only button that has no key condition.
    EXPECT_EQ(input::keyDown(*play.layer, movie::kKeyTab), 0);
    ASSERT_EQ(play.layer->focus.object, play.at(5));
    // Discards whatever tab focusing may have queued.
    play.take();
    // keyDown returns 1 when a key condition ran, and the focus stays on button 10.
    EXPECT_EQ(input::keyDown(*play.layer, 13), 1);
    EXPECT_EQ(play.take(), Codes{99});
    EXPECT_EQ(play.layer->focus.object, play.at(5));
    EXPECT_EQ(input::keyDown(*play.layer, 50), 1);
    EXPECT_EQ(play.take(), Codes{98});
    // Without a key condition, enter presses the focused button.
    EXPECT_EQ(input::keyDown(*play.layer, 32), 0);
    // Key 32 has no condition, so the focused button is pressed and released: codes 2 then 3.
    EXPECT_EQ(play.take(), (Codes{2, 3}));
}

TEST(Keys, AHiddenButtonsKeyConditionDoesNotRun) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(11, stateRecords(), {{static_cast<uint16_t>(50u << 9), pushing(98)}});
    movie.placeObject2(PlaceOptions::place(11, 6).withMatrix(at(100, 100)));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Hiding the button removes its key condition from the search.
    play.at(6)->visible = 0;
    EXPECT_EQ(input::keyDown(*play.layer, 50), 0);
    EXPECT_EQ(play.take(), Codes{});
}

// ------------------------------------------------------------ focus

Bytes buttonsAt(const std::vector<std::pair<int32_t, int32_t>>& places) {
    // Every place uses button 10 with no action lists. Depths count up from 1 in the order of
    // places.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), {});
    uint16_t depth = 1;
    for (const auto& [x, y] : places) movie.placeObject2(PlaceOptions::place(10, depth++).withMatrix(at(x, y)));
    movie.showFrame();
    return movie.finish();
}

TEST(Focus, TabVisitsRowByRowAndWraps) {
    Play play;
    ASSERT_TRUE(play.load(buttonsAt({{10, 50}, {100, 10}, {10, 10}})));
    // Rows go top to bottom and left to right: depth 3 (10,10), then depth 2 (100,10), then depth
    // 1 (10,50), and then it wraps to depth 3.
    const uint16_t order[] = {3, 2, 1, 3};
    for (uint16_t depth : order) {
        EXPECT_EQ(input::keyDown(*play.layer, movie::kKeyTab), 0);
        EXPECT_EQ(play.layer->focus.object, play.at(depth));
        // The focused button shows its over state and the yellow bars sit on it.
        EXPECT_EQ(play.shownCharacter(play.at(depth)), 2);
        // The bars match the button's origin in twips and are one square wide, 400 twips.
        const Rectangle& bars = play.renderer->focusRectangle;
        EXPECT_EQ(bars.xMin, play.at(depth)->matrix.tx);
        EXPECT_EQ(bars.yMin, play.at(depth)->matrix.ty);
        EXPECT_EQ(bars.xMax, play.at(depth)->matrix.tx + 400);
    }
}

TEST(Focus, ArrowsChooseTheNearestButtonInTheirDirection) {
    // A grid:  1 (10,10)   2 (100,10)
    //          3 (10,100)  4 (100,100)   5 (160, 60)
    Play play;
    ASSERT_TRUE(play.load(buttonsAt({{10, 10}, {100, 10}, {10, 100}, {100, 100}, {160, 60}})));
    input::keyDown(*play.layer, movie::kKeyTab);
    ASSERT_EQ(play.layer->focus.object, play.at(1));
    // Moves with no button in that direction leave the focus where it is: up and left from button
    // 1. Button 5 is the only one to the right of button 4.
    struct Move {
        int32_t key;
        uint16_t to;
    } moves[] = {{movie::kKeyRight, 2}, {movie::kKeyDown, 4}, {movie::kKeyLeft, 3}, {movie::kKeyUp, 1},
                 {movie::kKeyUp, 1}, {movie::kKeyLeft, 1}, {movie::kKeyDown, 3}, {movie::kKeyRight, 4}, {movie::kKeyRight, 5}};
    for (const Move& move : moves) {
        SCOPED_TRACE(move.key);
        EXPECT_EQ(input::keyDown(*play.layer, move.key), 0);
        EXPECT_EQ(play.layer->focus.object, play.at(move.to));
    }
}

TEST(Focus, APenTransitionTakesTheFocusBarsAway) {
    Play play;
    ASSERT_TRUE(play.load(buttonsAt({{10, 10}, {100, 10}})));
    input::keyDown(*play.layer, movie::kKeyTab);
    input::keyDown(*play.layer, movie::kKeyRight);  // saves the record of button 1
    ASSERT_EQ(play.layer->focus.object, play.at(2));
    ASSERT_FALSE(rectangleIsEmpty(play.renderer->focusRectangle));
    input::penMove(*play.layer, 105, 15);  // onto the focused button: no change
    EXPECT_EQ(play.layer->focus.object, play.at(2));
    input::penMove(*play.layer, 150, 150);
    EXPECT_TRUE(rectangleIsEmpty(play.renderer->focusRectangle));
    // A pen move off every button clears the focus object and empties the bars.
    EXPECT_EQ(play.layer->focus.object, nullptr);
    // The arrows need a focus; tab goes on from the saved record.
    input::keyDown(*play.layer, movie::kKeyLeft);
    EXPECT_EQ(play.layer->focus.object, nullptr);
    input::keyDown(*play.layer, movie::kKeyTab);
    EXPECT_EQ(play.layer->focus.object, play.at(2));
}

// What the text-field hooks saw, plus the answer selectionDragging gives.
struct FieldCalls {
    std::vector<std::string> calls;
    bool dragging = false;
};
// Global because the hooks are captureless lambdas. Each test points it at its local record and
// resets it to nullptr at the end.
FieldCalls* fieldCalls = nullptr;

void installFieldHooks(MoviePlayer& player) {
    player.textFields.setFocus = [](MoviePlayer* p, DisplayObject* field) {
        fieldCalls->calls.push_back(field != nullptr ? "focus " + std::to_string(field->depth) : "unfocus");
        // The hook itself sets focusedField, so the tests read that field to see where focus went.
        p->input.focusedField = field;
    };
    player.textFields.penSelect = [](MoviePlayer*, DisplayObject* field, int32_t x, int32_t y, bool down) {
        fieldCalls->calls.push_back("select " + std::to_string(field->depth) + " " + std::to_string(x) + "," + std::to_string(y) +
                                    (down ? " down" : " up"));
    };
    // Lets a test decide whether a selection drag holds the pen.
    player.textFields.selectionDragging = [](MoviePlayer*) { return fieldCalls->dragging; };
    player.textFields.key = [](MoviePlayer*, DisplayObject* field, uint16_t code) {
        fieldCalls->calls.push_back("key " + std::to_string(field->depth) + " " + std::to_string(code));
        // The distinct return value shows that keyDown passed the field's result straight back.
        return 7;
    };
}

Bytes buttonAndFieldMovie(uint16_t fieldFlags) {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), {});
    Body field;
    // The body is field id 12, bounds of 50 x 20 pixels, the flags under test and a string.
    field.u16(12).rectangle({0, 1000, 0, 400}).u16(fieldFlags).string("answer");
    movie.tag(37, field);
    movie.placeObject2(PlaceOptions::place(10, 1).withMatrix(at(10, 10)));
    // The button is at (10, 10) and the field at (10, 100), so the field covers pixels 10..60 by
    // 100..120.
    movie.placeObject2(PlaceOptions::place(12, 2).withMatrix(at(10, 100)));
    movie.showFrame();
    return movie.finish();
}

TEST(Focus, TabAndThePenMoveTheFocusIntoAndOutOfATextField) {
    FieldCalls calls;
    fieldCalls = &calls;
    Play play;
    installFieldHooks(*play.player);
    ASSERT_TRUE(play.load(buttonAndFieldMovie(0)));
    input::keyDown(*play.layer, movie::kKeyTab);
    EXPECT_EQ(play.layer->focus.object, play.at(1));
    input::keyDown(*play.layer, movie::kKeyTab);
    EXPECT_EQ(play.player->input.focusedField, play.at(2));
    // Focus on a text field shows no bars.
    EXPECT_TRUE(rectangleIsEmpty(play.renderer->focusRectangle));
    // Keys now go to the field; the arrows do not move the focus.
    EXPECT_EQ(input::keyDown(*play.layer, 65), 7);
    // The arrow is handed to the field as code 14 and does not move the focus.
    EXPECT_EQ(input::keyDown(*play.layer, movie::kKeyUp), 7);
    // Tab from the field unfocuses it and wraps back to the button.
    input::keyDown(*play.layer, movie::kKeyTab);
    EXPECT_EQ(play.player->input.focusedField, nullptr);
    EXPECT_EQ(play.layer->focus.object, play.at(1));
    // A pen press in the field focuses it and places the caret; one outside takes the focus away.
    input::penDown(*play.layer, 20, 105);
    EXPECT_EQ(play.player->input.focusedField, play.at(2));
    // A press outside the field only unfocuses it, with no select call.
    input::penDown(*play.layer, 150, 150);
    EXPECT_EQ(play.player->input.focusedField, nullptr);
    // A pen press in the field produces "focus 2" followed by "select ... down" at the pen
    // position.
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"focus 2", "key 2 65", "key 2 14", "unfocus", "focus 2", "select 2 20,105 down",
                                                     "unfocus"}));
    fieldCalls = nullptr;
}

TEST(Focus, ReadOnlyAndUnselectableFieldsAreLeftAlone) {
    FieldCalls calls;
    fieldCalls = &calls;
    // Flags 8, then 0x1000 together with 8.
    for (uint16_t flags : {uint16_t{8}, uint16_t{0x1000 | 8}}) {
        Play play;
        installFieldHooks(*play.player);
        ASSERT_TRUE(play.load(buttonAndFieldMovie(flags)));
        input::keyDown(*play.layer, movie::kKeyTab);
        input::keyDown(*play.layer, movie::kKeyTab);
        // With both flag sets, tab wraps back to the button instead of entering the field.
        EXPECT_EQ(play.layer->focus.object, play.at(1));
        input::penDown(*play.layer, 20, 105);
        // Only the set that includes 0x1000 is checked to keep pen presses from focusing the
        // field.
        if ((flags & 0x1000) != 0) {
            EXPECT_EQ(play.player->input.focusedField, nullptr);
        }
    }
    fieldCalls = nullptr;
}

TEST(Focus, ASelectionDragTakesThePenMovesAndTheRelease) {
    FieldCalls calls;
    fieldCalls = &calls;
    Play play;
    installFieldHooks(*play.player);
    ASSERT_TRUE(play.load(buttonAndFieldMovie(0)));
    // Focuses the field. The calls it makes are cleared on the next line.
    input::penDown(*play.layer, 20, 105);
    calls.calls.clear();
    // From here on, selectionDragging reports true.
    calls.dragging = true;
    input::penMove(*play.layer, 15, 15);  // over the button, but the selection has the pen
    input::penUp(*play.layer, 16, 16);
    // Both events went to penSelect, with down true on the move and false on the release, so the
    // button under the pen was never tracked.
    EXPECT_EQ(play.player->stage.trackingState, movie::kTrackIdle);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"select 2 15,15 down", "select 2 16,16 up"}));
    fieldCalls = nullptr;
}

// ------------------------------------------------------------ clip events

TEST(ClipEvents, EachPenAndKeyEventRunsItsList) {
    MovieBuilder movie(5, kStage);
    TagList inside;
    inside.showFrame();
    movie.defineSprite(30, inside);
    PlaceOptions place = PlaceOptions::place(30, 1);
    // Each event pushes its own power of two, so the recorded order shows which list ran for which
    // event.
    place.onEvents(movie::kClipEventMouseMove, pushing(8)).onEvents(movie::kClipEventMouseDown, pushing(16));
    place.onEvents(movie::kClipEventMouseUp, pushing(32)).onEvents(movie::kClipEventKeyDown, pushing(64));
    place.onEvents(movie::kClipEventKeyUp, pushing(128));
    movie.placeObject2(place);
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    // Clears anything the placement queued during load.
    play.take();
    input::penMove(*play.layer, 1, 1);
    input::penDown(*play.layer, 1, 1);
    input::penUp(*play.layer, 1, 1);
    input::keyDown(*play.layer, 48);
    input::keyUp(*play.layer, 48);
    EXPECT_EQ(play.take(), (Codes{8, 16, 32, 64, 128}));
    // Before the movie is ready only the pen position is kept.
    play.player->movieReady = 0;
    // With movieReady cleared, none of these events runs a list.
    input::penDown(*play.layer, 33, 44);
    input::keyDown(*play.layer, 48);
    EXPECT_EQ(play.take(), Codes{});
    EXPECT_EQ(play.player->input.penX, 33);
    EXPECT_EQ(play.player->input.penY, 44);
    // The key down above set no slot.
    EXPECT_EQ(play.player->input.keyDown[7], 0);
}

// ------------------------------------------------------------ dragging

struct DragCase {
    const char* name;
    bool lockCentre;
    bool constrained;
    Rectangle bounds;
    // Pen coordinates are in pixels and expected positions are in twips.
    int32_t expectedX, expectedY; // twips after moving the pen from (20, 20) to (60, 90)
};

TEST(Dragging, TheClipFollowsThePenWithinItsConstraint) {
    // Sprite 31 holds a red square and is placed at (20, 20) pixels inside a
    // parent sprite at (10, 0), so its parent's origin is 10 pixels right.
    MovieBuilder movie(5, kStage);
    movie.defineShape(1, square(0xFF0000FF), kSquareBounds);
    TagList inner;
    inner.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    movie.defineSprite(31, inner);
    TagList outer;
    // The piece is placed at (10, 20) pixels inside the board, and the board sits at (10, 0) on
    // the root.
    outer.placeObject2(PlaceOptions::place(31, 1).withMatrix(at(10, 20)).named("piece")).showFrame();
    movie.defineSprite(32, outer);
    movie.placeObject2(PlaceOptions::place(32, 1).withMatrix(at(10, 0)).named("board"));
    movie.placeObject2(PlaceOptions::place(1, 2).withMatrix(at(150, 150)));
    movie.showFrame();
    // Relative: (10, 20) plus the pen's (40, 70) move gives (50, 90) pixels. Lock centre: pen (60,
    // 90) less the board's (10, 0) gives the same. Constrained: clamped to the bounds maxima, 600
    // and 1000 twips.
    const DragCase cases[] = {
        {"relative", false, false, {}, 50 * 20, 90 * 20},
        {"lock centre", true, false, {}, 50 * 20, 90 * 20},
        {"constrained", false, true, {0, 600, 0, 1000}, 600, 1000},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Play play;
        // Each case loads the same file into a fresh Play.
        ASSERT_TRUE(play.load(movie.finish()));
        DisplayObject* board = play.at(1);
        ASSERT_NE(board, nullptr);
        DisplayObject* piece = movie::findObjectAt(board, 1);
        ASSERT_NE(piece, nullptr);
        movie::DragRecord& drag = play.player->input.drag;
        drag.clip = piece;
        drag.lockCentre = c.lockCentre;
        drag.constrained = c.constrained;
        drag.bounds = c.bounds;
        // The drag starts from a pen at (20, 20).
        drag.lastPenX = 20;
        drag.lastPenY = 20;
        input::penMove(*play.layer, 60, 90);
        EXPECT_EQ(piece->matrix.tx, c.expectedX);
        EXPECT_EQ(piece->matrix.ty, c.expectedY);
        // At (60, 90) nothing besides the dragged piece lies under the pen, so there is no drop
        // target.
        EXPECT_EQ(drag.dropTarget, nullptr);
        // Over the square at depth 2 of the root the drop target is the root.
        input::penMove(*play.layer, 155, 155);
        ASSERT_NE(drag.dropTarget, nullptr);
        EXPECT_STREQ(drag.dropTarget, "/");
        // Cleared before the Play is destroyed, so the record does not keep pointing at a released
        // clip.
        drag.clip = nullptr;
    }
}

TEST(Dragging, TheDropTargetIsTheTimelineOfWhatLiesUnderTheDraggedClip) {
    MovieBuilder movie(5, kStage);
    movie.defineShape(1, square(0xFF0000FF), kSquareBounds);
    TagList inner;
    inner.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    movie.defineSprite(31, inner);
    movie.placeObject2(PlaceOptions::place(31, 1).withMatrix(at(100, 100)).named("slot"));
    movie.placeObject2(PlaceOptions::place(31, 2).withMatrix(at(10, 10)).named("piece"));
    movie.showFrame();
    Play play;
    ASSERT_TRUE(play.load(movie.finish()));
    movie::DragRecord& drag = play.player->input.drag;
    drag.clip = play.at(2);
    // Lock centre puts the piece's origin on the pen: 105 * 20 = 2100 twips.
    drag.lockCentre = 1;
    input::penMove(*play.layer, 105, 105);
    ASSERT_NE(drag.dropTarget, nullptr);
    // The target is given as a slash path from the root to the named clip found under the piece.
    EXPECT_STREQ(drag.dropTarget, "/slot");
    EXPECT_EQ(play.at(2)->matrix.tx, 105 * 20);
    // The dragged clip going away ends the drag.
    movie::removeObjectAt(play.player->level0.timeline.display, 2);
    // Removing the clip clears drag.clip.
    EXPECT_EQ(drag.clip, nullptr);
}

// ------------------------------------------------------------ out of memory

TEST(InputMemory, EveryFailedAllocationLeavesAPlayerThatGoesOnWithoutLeaks) {
    // Hovering, pressing, tabbing, arrows and a drag over a dynamic target:
    // state children, the focusable table and the drop-target path allocate.
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    movie.defineButton2(10, stateRecords(), everyTransition());
    TagList inner;
    inner.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    movie.defineSprite(31, inner);
    movie.placeObject2(PlaceOptions::place(10, 5).withMatrix(at(50, 50)));
    movie.placeObject2(PlaceOptions::place(10, 6).withMatrix(at(100, 50)));
    movie.placeObject2(PlaceOptions::place(31, 7).withMatrix(at(10, 150)).named("slot"));
    movie.placeObject2(PlaceOptions::place(31, 8).withMatrix(at(150, 150)).named("piece"));
    movie.showFrame();
    Bytes file = movie.finish();
    // Each round loads a fresh Play, then runs the same event script with allocation failures
    // injected between startFailing and stopFailing.
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        Play play;
        ASSERT_TRUE(play.load(file));
        startFailing(round);
        input::penMove(*play.layer, 60, 60);
        input::penDown(*play.layer, 60, 60);
        input::penUp(*play.layer, 60, 60);
        input::keyDown(*play.layer, movie::kKeyTab);
        input::keyDown(*play.layer, movie::kKeyRight);
        input::keyDown(*play.layer, movie::kKeyEnter);
        play.player->input.drag.clip = play.at(8);
        play.player->input.drag.lockCentre = 1;
        // Drags piece (depth 8) onto slot (depth 7) at pixels 10..30 by 150..170.
        input::penMove(*play.layer, 15, 155);
        stopFailing(round);
        // Even when allocations fail, the lock-centre move still places the piece at 15 * 20 = 300
        // twips.
        EXPECT_EQ(play.at(8)->matrix.tx, 15 * 20);
        // Cleared before the round's Play is destroyed.
        play.player->input.drag.clip = nullptr;
    });
    // At least one round must come back as completed.
    EXPECT_GT(completed, 0);
}

// ------------------------------------------------------------ host events

class HostInput : public HostPlayerTest {};

Bytes keyConditionMovie() {
    MovieBuilder movie(5, kStage);
    defineStateShapes(movie);
    // Button 11 at depth 6 reacts only to key 50, through a list of two pushes and one further op.
    movie.defineButton2(11, stateRecords(), {{static_cast<uint16_t>(50u << 9), ActionBuilder().pushString("hit").pushInteger(1).op(0x1D).finish()}});
    movie.placeObject2(PlaceOptions::place(11, 6).withMatrix(at(100, 100)));
    movie.showFrame();
    return movie.finishContainer(false);
}

TEST_F(HostInput, KeyEventsReachButtonsUnlessThePlayerFlagsSayNoInput) {
    for (uint32_t flags : {0u, movie::kPlayerFlagNoInput}) {
        SCOPED_TRACE(flags);
        VokPlayer* player = create(keyConditionMovie(), flags);
        ASSERT_NE(player, nullptr);
        // A 16-bit buffer: 2 bytes per pixel, with a stride of 400 bytes.
        std::vector<uint8_t> pixels(200 * 200 * 2);
        VokSetBuffer(player, 200, 200, 400, 16, pixels.data());
        bool ignored = flags != 0;
        // With no-input set, the key reaches nothing: no slot, no lastKey, and a return of 0.
        EXPECT_EQ(VokHandleEvent(player, VOK_EVENT_KEY_DOWN, 50, 0), ignored ? 0 : 1);
        EXPECT_EQ(player->movie.input.keyDown[movie::keySlot(50)], ignored ? 0 : 1);
        EXPECT_EQ(player->movie.input.lastKey, ignored ? 0 : 50);
        // Pen moves return 0 either way; only the tracking state shows whether the move was
        // handled.
        EXPECT_EQ(VokHandleEvent(player, VOK_EVENT_PEN_MOVE, 110, 110), 0);
        EXPECT_EQ(player->movie.stage.trackingState, ignored ? movie::kTrackIdle : movie::kTrackOverUp);
        VokClose(player);
        // The player was closed here, so the fixture's pointer is cleared.
        player_ = nullptr;
    }
}

TEST_F(HostInput, WildPenPositionsAndKeyCodesChangeNothing) {
    VokPlayer* player = create(keyConditionMovie());
    ASSERT_NE(player, nullptr);
    std::vector<uint8_t> pixels(200 * 200 * 2);
    VokSetBuffer(player, 200, 200, 400, 16, pixels.data());
    // 200 is just past the last pixel of a 200-wide buffer. The others are far outside it or at
    // the limits of intptr_t.
    const intptr_t wild[] = {INTPTR_MIN, -1, 200, 1 << 20, INTPTR_MAX};
    for (intptr_t x : wild) {
        for (int code : {VOK_EVENT_PEN_DOWN, VOK_EVENT_PEN_MOVE, VOK_EVENT_PEN_UP}) EXPECT_EQ(VokHandleEvent(player, code, x, x), 0);
        EXPECT_EQ(VokHandleEvent(player, VOK_EVENT_KEY_DOWN, x, 0), 0);
        EXPECT_EQ(VokHandleEvent(player, VOK_EVENT_KEY_UP, x, 0), 0);
    }
    EXPECT_EQ(player->movie.stage.trackingState, movie::kTrackIdle);
    // No wild key code left a slot set, and no wild position started tracking.
    for (uint8_t down : player->movie.input.keyDown) EXPECT_EQ(down, 0);
}

} // namespace
} // namespace vok::test
