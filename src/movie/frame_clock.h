// The frame clock: the frame timer, the frame step that advances every
// timeline, and the play / pause / resume / replay / stop state machine.
//
// The player has no thread. The host forwards its window timer (id 101,
// period a tenth of the frame interval) as event 0x900; most ticks only
// compare the clock with the due time. A step advances every timeline of
// Stage::timelines once per pass (more passes when a streaming sound is ahead
// of its timeline), runs the action queue after each pass, and renders once.
#pragma once

#include <cstdint>

#include "movie/movie_player.h"

namespace vok::movie {

constexpr uintptr_t kFrameTimerId = 101;

// Timer period for a frame interval: a tenth of it, at least 1 ms.
uint32_t timerPeriodFor(int32_t frameInterval);
// Caret blink period in ticks: 400 / period when the period is at most 400, else 1.
int32_t caretBlinkPeriodFor(uint32_t timerPeriod);

// Returns false when the movie is not ready (nothing started).
bool startFrameTimer(MoviePlayer& player);
void stopFrameTimer(MoviePlayer& player);

// Event 0x900. Returns 1 when a step ran.
int frameStep(MoviePlayer& player, bool forced);

void playPlayer(MoviePlayer& player);
void pausePlayer(MoviePlayer& player);
void resumePlayer(MoviePlayer& player);
void replayPlayer(MoviePlayer& player);
void stopPlayer(MoviePlayer& player);

// Stops the tune and forgets its handle and flags.
void stopTune(MoviePlayer& player);

// Event 0xA00 on the caption clock. Returns 1 when handled.
int tuneNotification(MoviePlayer& player, uintptr_t handle, uint32_t stateWord);

} // namespace vok::movie
