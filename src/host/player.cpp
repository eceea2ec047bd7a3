// The player instance's inner steps: loading level 0, the frame timer, the
// buffer clear and the update rectangle.
#include "host/player.h"
#include "script/movie_binding.h"

#include <cstring>

#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "util/memory.h"

namespace vok {

namespace {

uint16_t packPixel16(int format, ColourWord colour) {
    uint32_t red = colour & 0xFF, green = colour >> 8 & 0xFF, blue = colour >> 16 & 0xFF;
    if (format == render::kFormatRgb444) return static_cast<uint16_t>((red >> 4) << 8 | (green >> 4) << 4 | blue >> 4);
    if (format == render::kFormatRgb565) return static_cast<uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
    return static_cast<uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | blue >> 3);
}

} // namespace

ProcessState& processState() {
    static ProcessState state;
    return state;
}

platform::WindowHandle hostWindow() {
    VokHostContext* host = processState().hostContext;
    return host != nullptr ? host->slot[VOK_HOST_WINDOW] : 0;
}

bool loadInitialMovie(PlayerInstance* player, const uint8_t* data, uint32_t length) {
    if (length > static_cast<uint32_t>(INT32_MAX)) return false;
    return movie::loadInitialMovie(player->movie, data, static_cast<int32_t>(length));
}

void releasePlayer(PlayerInstance* player) {
    movie::moviePlayerRelease(player->movie);
    script::detachScriptEngine(player->movie);
    // The display tree is gone; the renderer only frees its own pools.
    player->renderer.player = nullptr;
    render::rendererRelease(player->renderer);
    syncFrameTimer(player);
    vokFree(player);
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

bool frameTick(PlayerInstance* player, bool force) { return movie::frameStep(player->movie, force) != 0; }

void clearBufferToBackground(PlayerInstance* player) {
    FrameBufferDescriptor& buffer = player->frameBuffer;
    if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0) return;
    ColourWord colour = player->movie.stage.backgroundColour;
    uint8_t red = colour & 0xFF, green = colour >> 8 & 0xFF, blue = colour >> 16 & 0xFF;
    for (int y = 0; y < buffer.height; y++) {
        uint8_t* row = buffer.pixels + static_cast<ptrdiff_t>(y) * buffer.pitch;
        switch (buffer.bytesPerPixel) {
        case 2: {
            uint16_t pixel = packPixel16(buffer.pixelFormat, colour);
            for (int x = 0; x < buffer.width; x++) {
                row[x * 2] = static_cast<uint8_t>(pixel);
                row[x * 2 + 1] = static_cast<uint8_t>(pixel >> 8);
            }
            break;
        }
        case 3:
            for (int x = 0; x < buffer.width; x++) {
                row[x * 3] = blue;
                row[x * 3 + 1] = green;
                row[x * 3 + 2] = red;
            }
            break;
        case 4:
            for (int x = 0; x < buffer.width; x++) {
                row[x * 4] = blue;
                row[x * 4 + 1] = green;
                row[x * 4 + 2] = red;
                row[x * 4 + 3] = 0xFF;
            }
            break;
        default:
            break; // palette formats need a colour table; nothing to clear with
        }
    }
}

void redrawEverything(PlayerInstance* player) {
    clearBufferToBackground(player);
    addToUpdateRectangle(player, 0, 0, player->frameBuffer.width, player->frameBuffer.height);
    render::rendererRebuildAll(player->renderer);
}

void collectRendererUpdate(PlayerInstance* player) {
    int32_t left, top, width, height;
    render::rendererTakeUpdate(player->renderer, &left, &top, &width, &height);
    if (width > 0 && height > 0) addToUpdateRectangle(player, left, top, left + width, top + height);
}

void addToUpdateRectangle(PlayerInstance* player, int left, int top, int right, int bottom) {
    FrameBufferDescriptor& buffer = player->frameBuffer;
    if (right <= left || bottom <= top) return;
    if (buffer.updateWidth == 0 || buffer.updateHeight == 0) {
        buffer.updateLeft = left;
        buffer.updateTop = top;
        buffer.updateWidth = right - left;
        buffer.updateHeight = bottom - top;
        return;
    }
    int newLeft = left < buffer.updateLeft ? left : buffer.updateLeft;
    int newTop = top < buffer.updateTop ? top : buffer.updateTop;
    int oldRight = buffer.updateLeft + buffer.updateWidth;
    int oldBottom = buffer.updateTop + buffer.updateHeight;
    buffer.updateLeft = newLeft;
    buffer.updateTop = newTop;
    buffer.updateWidth = (right > oldRight ? right : oldRight) - newLeft;
    buffer.updateHeight = (bottom > oldBottom ? bottom : oldBottom) - newTop;
}

} // namespace vok
