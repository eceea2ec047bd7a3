/*
 * Tests the player's C entry points through the host fixture: null handles, creation, buffer
 * clearing at each pixel depth, quality and dirty rectangles, the frame timer and ticks, pausing,
 * the no-input flag, load completions, host-context lifetime, and allocation failures during
 * create. Most tests build a movie with MovieBuilder, create a player through the fixture, call
 * the API, then read player_ fields directly. Timer tests move the platform's fake clock by hand
 * and read its message queue, so no real time passes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "allocation_sweep.h"
#include "host/player.h"
#include "host_fixture.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "platform/tune_player.h"
#include "util/memory.h"
#include "vok.h"

namespace {

using vok::test::Bytes;
using vok::test::MovieBuilder;

class PlayerTest : public vok::test::HostPlayerTest {
protected:
    // The bounds 0..200 by 0..100 come out as a 10 x 5 pixel movie (20 units per pixel). It has a
    // red background and two frames.
    static Bytes redMovie() {
        MovieBuilder movie(5, {0, 200, 0, 100});
        movie.setBackground(255, 0, 0).showFrame().showFrame();
        return movie.finish();
    }
};

// Every entry point returns 0 for a null player, and creating from null data returns null.
TEST_F(PlayerTest, NullInstanceReturnsZeroEverywhere) {
    int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(VokGetSize(nullptr, &a, &b), 0);
    EXPECT_EQ(VokSetBuffer(nullptr, 1, 1, 4, 32, &a), 0);
    EXPECT_EQ(VokGetUpdateRect(nullptr, &a, &b, &c, &d), 0);
    EXPECT_EQ(VokGetBkColor(nullptr), 0u);
    for (auto call : {VokPlay, VokStop, VokPause, VokResume, VokReplay, VokClose}) EXPECT_EQ(call(nullptr), 0);
    EXPECT_EQ(VokHandleEvent(nullptr, VOK_EVENT_FRAME_TICK, 0, 1), 0);
    EXPECT_EQ(DllVokCreate(nullptr, 100, 0, 0, &host_), nullptr);
}

TEST_F(PlayerTest, CreateReportsSizeBackgroundAndUserData) {
    Bytes file = redMovie();
    ASSERT_NE(create(file), nullptr);
    int width = 0, height = 0;
    EXPECT_EQ(VokGetSize(player_, &width, &height), 1);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(VokGetBkColor(player_), 0xFF0000FFu);
    EXPECT_EQ(VokGetUserData(player_), 77u);
    EXPECT_EQ(vok::processState().currentInstance, player_);

    // Setting byte 3 to 6 makes create refuse the file. The failed create also leaves
    // currentInstance null.
    Bytes badVersion = file;
    badVersion[3] = 6;
    EXPECT_EQ(DllVokCreate(badVersion.data(), static_cast<int>(badVersion.size()), 0, 0, &host_), nullptr);
    EXPECT_EQ(vok::processState().currentInstance, nullptr);
}

TEST_F(PlayerTest, SetBufferClearsToTheBackgroundInEachFormat) {
    MovieBuilder movie(5, {0, 200, 0, 100});
    movie.setBackground(0x12, 0x34, 0x56).showFrame().showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    std::vector<uint8_t> pixels32(10 * 5 * 4);
    VokSetBuffer(player_, 10, 5, 40, 32, pixels32.data());
    EXPECT_EQ(pixels32[0], 0x56); // blue, green, red, alpha in a little-endian word
    EXPECT_EQ(pixels32[1], 0x34);
    EXPECT_EQ(pixels32[2], 0x12);
    EXPECT_EQ(pixels32[3], 0xFF);
    std::vector<uint16_t> pixels16(12 * 5, 0xABCD); // pitch wider than the row
    VokSetBuffer(player_, 10, 5, 24, 16, pixels16.data());
    // The 16-bit format keeps the top 5 bits of each channel. Here 0x12>>3=2, 0x34>>3=6 and
    // 0x56>>3=10, giving 2<<10 | 6<<5 | 10 = 0x08CA.
    EXPECT_EQ(pixels16[0], (0x12 >> 3) << 10 | (0x34 >> 3) << 5 | 0x56 >> 3);
    // A pitch of 24 bytes is 12 pixels, so entries 10 and 11 of each row are padding the clear
    // leaves alone. Row 1 then starts at entry 12.
    EXPECT_EQ(pixels16[10], 0xABCD);
    EXPECT_EQ(pixels16[12], pixels16[0]);
    std::vector<uint8_t> pixels24(10 * 5 * 3);
    VokSetBuffer(player_, 10, 5, 30, 24, pixels24.data());
    EXPECT_EQ(pixels24[0], 0x56);
    EXPECT_EQ(pixels24[1], 0x34);
    EXPECT_EQ(pixels24[2], 0x12);
    // Pitch 30 is exactly 10 pixels of 3 bytes, so 3*49+2 is the red byte of the 50th and last
    // pixel.
    EXPECT_EQ(pixels24[3 * 49 + 2], 0x12);
    std::vector<uint16_t> pixels12(10 * 5);
    VokSetBuffer(player_, 10, 5, 20, 12, pixels12.data());
    // The 12-bit format keeps 4 bits per channel: 1<<8 | 3<<4 | 5 = 0x135.
    EXPECT_EQ(pixels12[49], (0x12 >> 4) << 8 | (0x34 >> 4) << 4 | 0x56 >> 4);
}

// A depth that selects no format keeps the one of the buffer before; with
// no buffer before, the call changes nothing.
TEST_F(PlayerTest, UnknownDepthKeepsTheDepthOfTheBufferBefore) {
    ASSERT_NE(create(redMovie()), nullptr);
    std::vector<uint32_t> refused(10 * 5, 0x01020304u);
    // Depth 7 is accepted (the call returns 1), but with no earlier buffer nothing is drawn and
    // the update rectangle stays empty.
    EXPECT_EQ(VokSetBuffer(player_, 10, 5, 40, 7, refused.data()), 1);
    int left, top, width, height;
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(refused[0], 0x01020304u);

    std::vector<uint32_t> first(10 * 5), second(10 * 5, 0x01020304u);
    VokSetBuffer(player_, 10, 5, 40, 32, first.data());
    VokSetBuffer(player_, 10, 5, 40, 7, second.data());
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 5);
    // Red background as a 32-bit word. The depth-7 call kept the 32-bit format of the buffer
    // before it.
    EXPECT_EQ(second[0], 0xFFFF0000u); // red, drawn as 32 bits
    EXPECT_EQ(second[49], 0xFFFF0000u);
}

// The quality is the low byte of the value asked for, capped at HIGH; a
// value other than that low byte kept from last time redraws.
TEST_F(PlayerTest, QualityRequestsRedrawWhenTheValueChanges) {
    ASSERT_NE(create(redMovie()), nullptr);
    std::vector<uint32_t> pixels(10 * 5);
    VokSetBuffer(player_, 10, 5, 40, 32, pixels.data());
    int left, top, width, height;
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    struct Case {
        int requested;
        int drawnAt;
        bool redraws;
    };
    // 256 is taken as 0: asking for 0 then changes nothing, asking for 256 again redraws.
    const Case cases[] = {{5, 2, true},  {5, 2, false},   {2, 2, true},  {256, 0, true},
                          {0, 0, false}, {256, 0, true}, {1, 1, true}, {1, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(VokSetQuality(player_, c.requested), 1);
        // For example, 5 is capped to 2 and redraws; 5 again is still 2 and does not redraw. 256
        // keeps only its low byte, 0.
        EXPECT_EQ(player_->renderer.quality, c.drawnAt) << c.requested;
        VokGetUpdateRect(player_, &left, &top, &width, &height);
        EXPECT_EQ(width, c.redraws ? 10 : 0) << c.requested;
    }
}

TEST_F(PlayerTest, UpdateRectangleIsFetchedOnce) {
    ASSERT_NE(create(redMovie()), nullptr);
    std::vector<uint32_t> first(10 * 5), second(10 * 5);
    VokSetBuffer(player_, 10, 5, 40, 32, first.data());
    int left, top, width, height;
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 5);
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    // Same size, new pixels: everything is redrawn and dirty.
    VokSetBuffer(player_, 10, 5, 40, 32, second.data());
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(width, 10);
    // The second buffer was filled with the same background as the first, which shows the full
    // redraw reached it.
    EXPECT_EQ(second[0], first[0]);
    // The same quality again changes nothing.
    EXPECT_EQ(VokSetQuality(player_, 2), 1);
    VokGetUpdateRect(player_, &left, &top, &width, &height);
    EXPECT_EQ(width, 0);
}

TEST_F(PlayerTest, PlayStartsTheFrameTimerAtATenthOfTheInterval) {
    ASSERT_NE(create(redMovie()), nullptr); // 12 fps: 83 ms frames
    EXPECT_EQ(VokPlay(player_), 1);
    // Integer tenth of the 83 ms interval: 83/10 = 8. The same period goes to the platform timer
    // and to the host's timer slot.
    EXPECT_EQ(vok::platform::timerPeriod(0x1234, VOK_FRAME_TIMER_ID), 8u);
    EXPECT_EQ(host_.slot[VOK_HOST_TIMER_PERIOD], 8u);
    vok::platform::Message message;
    // No timer message arrives until the fake clock has moved a full 8.
    EXPECT_FALSE(vok::platform::nextMessage(&message));
    vok::platform::advanceFakeClock(8);
    ASSERT_TRUE(vok::platform::nextMessage(&message));
    EXPECT_EQ(message.message, vok::platform::kTimerMessage);
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(VOK_FRAME_TIMER_ID));
    // vokKillTimer stops the frame timer, and the running timer count drops to zero.
    vokKillTimer();
    EXPECT_EQ(vok::platform::runningTimerCount(), 0);
}

TEST_F(PlayerTest, TickAdvancesOnlyWhenDueOrForced) {
    ASSERT_NE(create(redMovie()), nullptr);
    VokPlay(player_);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0), 1); // due at once
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0), 0); // not yet due
    // The counter is 2 after these two tick calls, including the one that was not due.
    EXPECT_EQ(player_->movie.caretBlinkCounter, 2);
    vok::platform::advanceFakeClock(83);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0), 1);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 1), 1); // forced
}

TEST_F(PlayerTest, PauseResumeReplayStateMachine) {
    ASSERT_NE(create(redMovie()), nullptr);
    VokPlay(player_);
    // Resume and Replay while running both leave paused false, and Pause twice in a row still
    // returns 1.
    EXPECT_EQ(VokResume(player_), 1); // running: nothing changes
    EXPECT_FALSE(player_->movie.paused);
    EXPECT_EQ(VokReplay(player_), 1);
    EXPECT_FALSE(player_->movie.paused);
    EXPECT_EQ(VokPause(player_), 1);
    EXPECT_EQ(VokPause(player_), 1);
    EXPECT_TRUE(player_->movie.paused);
    // Even a forced tick returns 0 while paused.
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 1), 0); // ignored while paused
    EXPECT_EQ(VokResume(player_), 1);
    EXPECT_FALSE(player_->movie.paused);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 1), 1);
}

TEST_F(PlayerTest, InputFlagIgnoresPenAndKeys) {
    // With kPlayerFlagNoInput, pen and key events return 0 and the pen position stays at 0.
    ASSERT_NE(create(redMovie(), vok::movie::kPlayerFlagNoInput), nullptr);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_PEN_DOWN, 5, 6), 0);
    EXPECT_EQ(player_->penX, 0);
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_KEY_DOWN, 13, 0), 0);
}

TEST_F(PlayerTest, LoadCompletionWhilePausedFreesTheBytesAndStaysPaused) {
    ASSERT_NE(create(redMovie()), nullptr);
    VokPause(player_);
    long before = vok::liveAllocationCount();
    // The 16-byte block handed over in the completion must be freed even while paused, so the
    // allocation count returns to its baseline.
    VokLoadCompletion completion{static_cast<uint8_t*>(vokMalloc(16)), 16, 0};
    EXPECT_EQ(VokHandleEvent(player_, VOK_EVENT_LOAD_COMPLETE, 1, reinterpret_cast<intptr_t>(&completion)), 0);
    EXPECT_TRUE(player_->movie.paused);
    EXPECT_EQ(vok::liveAllocationCount(), before);
}

// A host may free its context once its player is closed (or was never
// made): nothing the library does afterwards writes into it.
TEST(PlayerHostContext, IsForgottenWhenThePlayerClosesOrIsNotMade) {
    MovieBuilder movie(5, {0, 200, 0, 100});
    movie.setBackground(1, 2, 3).showFrame().showFrame();
    Bytes file = movie.finish();
    // Only the first 6 bytes of a valid file, so create refuses it.
    Bytes broken(file.begin(), file.begin() + 6);
    for (bool made : {true, false}) {
        VokHostContext host{};
        host.slot[VOK_HOST_PLAYER_VOLUME] = 100;
        const Bytes& data = made ? file : broken;
        VokPlayer* player = DllVokCreate(data.data(), static_cast<int>(data.size()), 0, 0, &host);
        EXPECT_EQ(player != nullptr, made);
        if (player != nullptr) VokClose(player);
        // Changing the tune volume after close or refusal must not write into the host's volume
        // slot, which stays at 100, and hostWindow must be 0.
        vok::platform::setTuneVolume(37);
        EXPECT_EQ(host.slot[VOK_HOST_PLAYER_VOLUME], 100u) << (made ? "closed player" : "refused movie");
        EXPECT_EQ(vok::hostWindow(), 0u);
    }
}

TEST(PlayerAllocation, EveryFailedAllocationDuringCreateIsSurvived) {
    MovieBuilder movie(5, {0, 200, 0, 100});
    movie.description(u"T\nA\nB\nC").setBackground(1, 2, 3).showFrame();
    Bytes file = vok::test::compressContainer(movie.finish());
    VokHostContext host{};
    // Static so the hook lambda can use it without capturing anything.
    static std::vector<int> codes;
    vok::setErrorHook([](int, int category, int code) {
        if (category == 0x300) codes.push_back(code);
    });
    // Fails one allocation per round, up to 999 rounds. Each round where the failure fired must
    // have reported at least one code in category 0x300, and every code must lie in 0x301..0x308.
    vok::test::sweepAllocationFailures(
        [&](vok::test::SweepRound& round) {
            codes.clear();
            vok::test::startFailing(round);
            VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
            bool fired = vok::test::stopFailing(round);
            if (player != nullptr) VokClose(player);
            if (!fired) return;
            ASSERT_FALSE(codes.empty()) << "allocation " << round.failingAllocation << " failed silently";
            for (int code : codes) EXPECT_TRUE(code >= 0x301 && code <= 0x308) << code;
        },
        {.maximumRounds = 999});
    // Clears the hook so later tests do not push into codes.
    vok::setErrorHook(nullptr);
}

} // namespace
