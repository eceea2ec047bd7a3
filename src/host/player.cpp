// The player instance's inner steps: loading level 0, the frame timer and
// the buffer clear.
#include "host/player.h"
#include "script/movie_binding.h"
#include "mixer/mixer.h"
#include "device/device.h"

#include <cstring>

#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "util/memory.h"

namespace vok {

// Created zero-filled on first call, so hostContext and currentInstance start null; every instance
// in the library shares this one copy.
ProcessState& processState() {
    static ProcessState state;
    return state;
}

platform::WindowHandle hostWindow() {
    VokHostContext* host = processState().hostContext;
    // Window 0 when no host context was given, as in DllVokCreate with a null host.
    return host != nullptr ? host->slot[VOK_HOST_WINDOW] : 0;
}

bool loadInitialMovie(PlayerInstance* player, const uint8_t* data, uint32_t length) {
    // The movie loader takes an int32_t length, so a larger length (e.g. 0x80000000) would turn
    // negative; it is refused instead.
    if (length > static_cast<uint32_t>(INT32_MAX)) return false;
    return movie::loadInitialMovie(player->movie, data, static_cast<int32_t>(length));
}

void releasePlayer(PlayerInstance* player) {
    movie::moviePlayerRelease(player->movie);
    input::inputRelease(player->input);
    mixer::releaseMixer(player->movie);
    // Device services are detached through the engine, so this must run before detachScriptEngine.
    if (script::ActionContext* engine = script::scriptEngineOf(player->movie)) device::detachDeviceServices(*engine);
    script::detachScriptEngine(player->movie);
    text::textFieldLayerRelease(player->textFields);
    // The display tree is gone; the renderer only frees its own pools.
    player->renderer.player = nullptr;
    render::rendererRelease(player->renderer);
    // Runs after the movie is released and before the block is freed; the player pointer is
    // invalid after vokFree.
    syncFrameTimer(player);
    vokFree(player);
}

bool hostScreenSize(movie::MoviePlayer* moviePlayer, int32_t* width, int32_t* height) {
    auto* player = moviePlayer != nullptr ? static_cast<PlayerInstance*>(moviePlayer->host) : nullptr;
    // No size until VokSetBuffer has stored a host buffer.
    if (player == nullptr || player->hostPixels == nullptr) return false;
    *width = player->renderer.buffer.width;
    *height = player->renderer.buffer.height;
    return true;
}

void syncFrameTimer(PlayerInstance* player) {
    ProcessState& state = processState();
    if (player->movie.timerRunning) {
        state.frameTimerId = VOK_FRAME_TIMER_ID;
        state.frameTimerPeriod = player->movie.timerPeriod;
        if (state.hostContext != nullptr) state.hostContext->slot[VOK_HOST_TIMER_PERIOD] = player->movie.timerPeriod;
    } else if (state.currentInstance == player || state.currentInstance == nullptr) {
        state.frameTimerId = 0;
    }
}

void startFrameTimer(PlayerInstance* player) {
    movie::startFrameTimer(player->movie);
    syncFrameTimer(player);
}

void stopFrameTimer() {
    ProcessState& state = processState();
    if (state.currentInstance != nullptr) {
        movie::stopFrameTimer(state.currentInstance->movie);
    } else if (state.frameTimerId != 0) {
        platform::killTimer(hostWindow(), state.frameTimerId);
    }
    state.frameTimerId = 0;
}

void clearBufferToBackground(PlayerInstance* player, int width, int height, int pitch, int format) {
    render::fillPixels(player->hostPixels, width, height, pitch, format, player->movie.stage.backgroundColour);
    render::frameBufferAddUpdate(player->renderer.buffer, 0, 0, width, height);
}

} // namespace vok
