// The frame clock (see frame_clock.h).
#include "movie/frame_clock.h"

#include "movie/caption.h"
#include "platform/tune_player.h"

namespace vok::movie {

namespace {

// Whether a timeline's stream sound is playing and behind its frame: the
// timeline then waits for it this pass.
bool streamBehind(MoviePlayer& player, Timeline& timeline) {
    // A timeline without a stream sound, or a player without the streamFrame hook, never waits.
    if (timeline.streamSound == nullptr || player.sound.streamFrame == nullptr) return false;
    int32_t reached = player.sound.streamFrame(&player, &timeline);
    // A negative result means the stream is not playing. The timeline waits only when the stream
    // is strictly behind: with reached 4 and currentFrame 5 it waits, and with reached 5 it
    // advances.
    return reached >= 0 && reached < timeline.currentFrame;
}

void stopMixer(MoviePlayer& player) {
    if (player.sound.stopAll != nullptr) player.sound.stopAll(&player);
}

// The sound output plays again after a pause.
void resumeOutput(MoviePlayer& player) {
    player.outputPlaying = 1;
    if (player.sound.pauseOutput != nullptr) player.sound.pauseOutput(&player, false);
}

void advanceAll(MoviePlayer& player, Timeline* sync) {
    Stage& stage = player.stage;
    // The cursor is moved to the next timeline before the current one advances. Advancing can
    // destroy timelines, and destroyTimeline moves stepCursor on, so the walk does not reach a
    // freed timeline.
    stage.stepCursor = stage.timelines;
    while (stage.stepCursor != nullptr) {
        Timeline* timeline = stage.stepCursor;
        stage.stepCursor = timeline->next;
        // The sync timeline is never held back, because its stream already decided the number of
        // passes.
        if (timeline != sync && streamBehind(player, *timeline)) continue;
        advanceTimeline(*timeline);
    }
}

} // namespace

uint32_t timerPeriodFor(int32_t frameInterval) {
    // For example, an interval of 83 gives a period of 8, and an interval of 5 gives 0, which is
    // raised to 1.
    int32_t period = frameInterval / 10;
    return period < 1 ? 1u : static_cast<uint32_t>(period);
}

int32_t caretBlinkPeriodFor(uint32_t timerPeriod) {
    // A period of 8 gives 50 timer ticks per caret blink; any period above 400 gives 1.
    return timerPeriod <= 400 ? static_cast<int32_t>(400 / timerPeriod) : 1;
}

bool startFrameTimer(MoviePlayer& player) {
    if (player.timerRunning) return true;
    if (!player.movieReady) return false;
    uint32_t period = timerPeriodFor(player.level0.frameInterval);
    // When setTimer returns 0, the player state is left unchanged and the timer is reported as not
    // started.
    if (platform::setTimer(player.window, kFrameTimerId, period) == 0) return false;
    player.timerPeriod = period;
    player.caretBlinkPeriod = caretBlinkPeriodFor(period);
    player.timerRunning = 1;
    // Setting nextFrameDue to now makes the first timer tick due at once.
    player.nextFrameDue = platform::tickCount();
    return true;
}

void stopFrameTimer(MoviePlayer& player) {
    if (!player.timerRunning) return;
    // No killTimer call is made while the player is closing; the flag and the per-timeline stream
    // stops are still applied.
    if (!player.closing) platform::killTimer(player.window, kFrameTimerId);
    player.timerRunning = 0;
    if (player.sound.stopStream != nullptr) {
        for (Timeline* timeline = player.stage.timelines; timeline != nullptr; timeline = timeline->next) {
            player.sound.stopStream(&player, timeline);
        }
    }
}

int frameStep(MoviePlayer& player, bool forced) {
    if (!player.movieReady || player.runGuard != 0) return 0;
    uint32_t now = platform::tickCount();
    int32_t steps = 1;
    Timeline* sync = nullptr;
    // The first timeline whose stream is playing sets the number of passes. With reached 7 and
    // currentFrame 5 there are 2 passes; with reached 5 there are 0, and the step is skipped until
    // the sound catches up.
    if (player.sound.outputActive != nullptr && player.sound.outputActive(&player) && player.sound.streamFrame != nullptr) {
        for (Timeline* timeline = player.stage.timelines; timeline != nullptr; timeline = timeline->next) {
            if (timeline->streamSound == nullptr) continue;
            int32_t reached = player.sound.streamFrame(&player, timeline);
            if (reached < 0) continue;
            steps = reached - timeline->currentFrame;
            sync = timeline;
            break;
        }
        if (sync != nullptr && steps <= 0) return 0;
    }
    // The signed difference keeps working when the tick count wraps: now 5 with nextFrameDue
    // 0xFFFFFFF0 gives +21, so the frame is due.
    if (sync == nullptr && !forced && static_cast<int32_t>(now - player.nextFrameDue) < 0) return 0;
    // The next due time is counted from now, not from the previous due time, so a late tick does
    // not cause catch-up steps.
    player.nextFrameDue = now + static_cast<uint32_t>(player.level0.frameInterval);
    for (int32_t pass = 0; pass < steps; pass++) {
        advanceAll(player, sync);
        runActions(player);
    }
    if (player.script.repeatHitTest != nullptr) player.script.repeatHitTest(&player);
    renderPlayer(player);
    return 1;
}

void playPlayer(MoviePlayer& player) {
    runActions(player);
    startFrameTimer(player);
}

void pausePlayer(MoviePlayer& player) {
    if (player.paused) return;
    uint32_t now = platform::tickCount();
    Caption* caption = player.level0.caption;
    if (caption != nullptr && caption->hasBase && !caption->stopped) caption->pauseTick = now;
    // resumePlayer restores this value, and the valid flag marks that it was saved.
    player.savedPlaying = player.level0.timeline.playing;
    player.savedPlayingValid = 1;
    if (player.tuneHandle != 0) platform::pauseTune(player.tuneHandle);
    player.outputPlaying = 0;
    if (player.sound.pauseOutput != nullptr) player.sound.pauseOutput(&player, true);
    if (caption != nullptr) caption->stopped = 1;
    player.paused = 1;
}

void resumePlayer(MoviePlayer& player) {
    if (!player.paused) return;
    player.paused = 0;
    resumeOutput(player);
    Caption* caption = player.level0.caption;
    Timeline& root = player.level0.timeline;
    // When a tune and a caption are present and no restart flag is set, the root rewinds and plays
    // from the start, and the rest of the resume path is skipped.
    if (player.tuneHandle != 0 && !player.tuneRestartOnResume && caption != nullptr) {
        // The tune starts over, and the movie with it, so captions stay in step.
        stopMixer(player);
        rewindTimeline(root);
        root.playing = 1;
        runActions(player);
        startFrameTimer(player);
        return;
    }
    // When a caption is present but there is no tune, the root jumps back to frame 0 and is drawn
    // before playing resumes.
    if (caption != nullptr && !player.tuneRestartOnResume) {
        jumpToFrame(root, 0, true);
        runActions(player);
        renderPlayer(player);
    }
    if (player.tuneHandle != 0) platform::resumeTune(player.tuneHandle);
    playTimeline(root, false);
    if (player.savedPlayingValid) root.playing = player.savedPlaying;
    player.savedPlayingValid = 0;
}

void replayPlayer(MoviePlayer& player) {
    if (!player.paused) return;
    player.paused = 0;
    resumeOutput(player);
    stopMixer(player);
    Timeline& root = player.level0.timeline;
    rewindTimeline(root);
    root.playing = 1;
    runActions(player);
    startFrameTimer(player);
}

void stopPlayer(MoviePlayer& player) {
    // Setting paused lets resumePlayer and replayPlayer act afterwards. Clearing savedPlayingValid
    // stops a later resume from restoring the old playing flag.
    player.paused = 1;
    player.savedPlayingValid = 0;
    stopTimeline(player.level0.timeline);
    stopTune(player);
    stopMixer(player);
}

void stopTune(MoviePlayer& player) {
    if (player.tuneHandle != 0) platform::stopTune(player.tuneHandle);
    player.tuneHandle = 0;
    player.tunePlaying = 0;
    player.tuneRestartOnResume = 0;
    player.tuneId = 0;
}

int tuneNotification(MoviePlayer& player, uintptr_t handle, uint32_t stateWord) {
    // A notification is taken only while a tune plays, and only when the handle matches and the
    // low 16 bits are 0x102. The high 16 bits go to the caption clock. The function returns 1 when
    // the notification was handled.
    if (!player.tunePlaying || handle != player.tuneHandle || (stateWord & 0xFFFF) != 0x102) return 0;
    Caption* caption = player.level0.caption;
    if (caption != nullptr) captionClockNotify(*caption, static_cast<int32_t>(stateWord >> 16), platform::tickCount());
    return 1;
}

} // namespace vok::movie
