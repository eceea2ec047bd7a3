// The exported player calls. Each takes the instance first and returns 0 at
// once for a null instance.
#include <cstring>

#include "host/player.h"
#include "script/movie_binding.h"
#include "device/device.h"
#include "host/load_client.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "mixer/mixer.h"
#include "platform/device_profile.h"
#include "platform/tune_player.h"
#include "util/memory.h"

using vok::PlayerInstance;

namespace {

PlayerInstance* instanceOf(VokPlayer* player) { return player; }

// ---- Clip layer: the script's `_quality` reads and sets the renderer's.
int32_t scriptQuality(vok::script::ActionContext* context) {
    auto* movie = static_cast<vok::movie::MoviePlayer*>(context->host.user);
    auto* player = static_cast<PlayerInstance*>(movie->host);
    return player != nullptr ? player->renderer.quality : 2;
}

void scriptSetQuality(vok::script::ActionContext* context, int32_t quality) {
    auto* movie = static_cast<vok::movie::MoviePlayer*>(context->host.user);
    if (movie->host != nullptr) VokSetQuality(static_cast<VokPlayer*>(static_cast<PlayerInstance*>(movie->host)), quality);
}
// ---- end of the clip layer block

bool isPenOrKeyEvent(int code) { return code >= VOK_EVENT_PEN_DOWN && code <= VOK_EVENT_KEY_UP; }

// After a pen, key or tick event: a quit raised by the script pauses the
// player and tells the host.
void honourQuitRequest(PlayerInstance* player) {
    if (!player->movie.quitRequested) return;
    vok::platform::postMessage(vok::hostWindow(), VOK_MSG_QUIT, 0, 0);
    player->movie.paused = 1;
}

// Pen and key events go to the input layer. Positions and key codes that do
// not fit 32 bits are pinned, so a wild value stays far outside the buffer
// instead of wrapping into it.
int deliverInput(PlayerInstance* player, int code, intptr_t param1, intptr_t param2) {
    auto pin = [](intptr_t value) {
        return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
    };
    vok::input::InputLayer& input = player->input;
    switch (code) {
    case VOK_EVENT_PEN_DOWN: vok::input::penDown(input, pin(param1), pin(param2)); return 0;
    case VOK_EVENT_PEN_UP: vok::input::penUp(input, pin(param1), pin(param2)); return 0;
    case VOK_EVENT_PEN_MOVE: vok::input::penMove(input, pin(param1), pin(param2)); return 0;
    case VOK_EVENT_KEY_DOWN: return vok::input::keyDown(input, pin(param1));
    case VOK_EVENT_KEY_UP: vok::input::keyUp(input, pin(param1)); return 0;
    default: return 0;
    }
}

} // namespace

extern "C" {

VOK_API VokPlayer* DllVokCreate(const void* data, int size, uint32_t flags, uintptr_t userData, VokHostContext* host) {
    vok::ProcessState& state = vok::processState();
    state.hostContext = host;
    state.soundData = nullptr;
    state.soundLength = 0;
    state.currentInstance = nullptr;
    vok::platform::clearLastTuneData();
    vok::platform::setTuneHost(host != nullptr ? host->slot : nullptr);

    vok::OpenedMovie movie;
    if (!vok::openMovieFile(data, size, &movie)) return nullptr;

    auto* player = vok::allocZeroed<VokPlayer>(vok::kAllocInstance);
    if (player == nullptr) {
        vok::closeMovieFile(&movie);
        return nullptr;
    }
    vok::movie::moviePlayerInit(player->movie, flags, vok::hostWindow());
    player->movie.host = player;
    vok::render::rendererInit(player->renderer, &player->movie);
    vok::render::rendererInstallHooks(player->renderer, player->movie);
    vok::input::inputInit(player->input, player->movie, player->renderer);
    // Without an engine (no memory: reported) the movie plays without scripts.
    if (vok::script::attachScriptEngine(player->movie)) {
        vok::script::ActionContext* engine = vok::script::scriptEngineOf(player->movie);
        engine->host.quality = scriptQuality;
        engine->host.setQuality = scriptSetQuality;
    }
    vok::text::textFieldLayerInstall(player->textFields, player->movie, player->renderer);
    // Without a mixer (no memory: reported) the movie plays without sound.
    vok::mixer::installMixer(player->movie);
    // Device commands: without them (no memory: reported) scripts get -1.
    if (vok::script::ActionContext* engine = vok::script::scriptEngineOf(player->movie)) {
        (void)vok::device::attachDeviceServices(*engine, &player->movie, host, vok::hostScreenSize);
    }
    vok::installLoadClient(player);  // serves the movie's load requests
    player->userData = userData;

    bool loaded = vok::loadInitialMovie(player, movie.data, movie.length);
    vok::closeMovieFile(&movie);
    if (!loaded) {
        vok::releasePlayer(player);
        return nullptr;
    }
    state.currentInstance = player;
    return player;
}

VOK_API int VokClose(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::cancelPlayerLoads(player);  // no load completes into a closed player
    vok::movie::stopFrameTimer(player->movie);
    player->movie.closing = 1;
    vok::ProcessState& state = vok::processState();
    vok::releasePlayer(player);
    // The tune player reads the host's slots; once the current player is
    // closed its host context may be gone.
    if (state.currentInstance == player && state.hostContext != nullptr) vok::platform::forgetTuneHost(state.hostContext->slot);
    if (state.currentInstance == player) state.currentInstance = nullptr;
    return 0;
}

VOK_API int VokGetSize(VokPlayer* handle, int* width, int* height) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    const vok::Rectangle& frame = player->movie.level0.frameRectangle;
    // 64-bit differences: a hostile rectangle can span more than 32 bits.
    if (width != nullptr) *width = static_cast<int>((static_cast<int64_t>(frame.xMax) - frame.xMin) / 20);
    if (height != nullptr) *height = static_cast<int>((static_cast<int64_t>(frame.yMax) - frame.yMin) / 20);
    return 1;
}

VOK_API int VokSetBuffer(VokPlayer* handle, int width, int height, int bytesPerRow, int bitsPerPixel, void* pixels) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::render::Renderer& renderer = player->renderer;
    int depth = vok::render::frameBufferDepthFor(renderer.buffer, bitsPerPixel);
    // An unknown depth keeps the depth of a buffer handed over before; without
    // one the call changes nothing.
    if (depth < 0 || (depth != bitsPerPixel && player->hostPixels == nullptr)) return 1;
    if (width < 0 || height < 0 || bytesPerRow < 0) return 1;
    bool hadOtherBuffer = player->hostPixels != nullptr && player->hostPixels != pixels;
    player->hostPixels = static_cast<uint8_t*>(pixels);
    vok::clearBufferToBackground(player, width, height, bytesPerRow, vok::render::pixelFormatForBits(depth));
    (void)vok::render::rendererSetBuffer(renderer, width, height, bytesPerRow, bitsPerPixel, pixels);
    if (hadOtherBuffer) vok::render::frameBufferAddUpdate(renderer.buffer, 0, 0, width, height);
    return 1;
}

VOK_API int VokGetUpdateRect(VokPlayer* handle, int* left, int* top, int* width, int* height) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::render::rendererTakeUpdate(player->renderer, left, top, width, height);
    return 1;
}

VOK_API uint32_t VokGetBkColor(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    return player == nullptr ? 0 : player->movie.stage.backgroundColour;
}

VOK_API int VokSetQuality(VokPlayer* handle, int quality) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::render::Renderer& renderer = player->renderer;
    if (quality == renderer.requestedQuality) return 1;
    const vok::render::FrameBuffer& buffer = renderer.buffer;
    vok::clearBufferToBackground(player, buffer.width, buffer.height, buffer.pitch, buffer.format);
    vok::render::rendererSetQuality(renderer, quality);
    return 1;
}

VOK_API int VokSetScriptLimits(VokPlayer* handle, uint32_t runLimitMs, uint32_t memoryBytes) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::script::ActionContext* engine = vok::script::scriptEngineOf(player->movie);
    if (engine == nullptr) return 0;
    vok::script::setRunLimit(*engine, runLimitMs);
    vok::script::setScriptMemoryCap(*engine, memoryBytes);
    return 1;
}

VOK_API int VokPlay(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::playPlayer(player->movie);
    vok::syncFrameTimer(player);
    return 1;
}

VOK_API int VokStop(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::stopPlayer(player->movie);
    return 1;
}

VOK_API int VokPause(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::pausePlayer(player->movie);
    return 1;
}

VOK_API int VokResume(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::resumePlayer(player->movie);
    vok::syncFrameTimer(player);
    return 1;
}

VOK_API int VokReplay(VokPlayer* handle) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::replayPlayer(player->movie);
    vok::syncFrameTimer(player);
    return 1;
}

VOK_API int VokHandleEvent(VokPlayer* handle, int code, intptr_t param1, intptr_t param2) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return 0;
    vok::movie::MoviePlayer& movie = player->movie;
    if (movie.paused) {
        // Paused: only load completions (handled as if running, then paused
        // again), menu acknowledgements and tune notifications get through.
        if (code == VOK_EVENT_LOAD_COMPLETE) {
            movie.paused = 0;
            VokHandleEvent(handle, code, param1, param2);
            movie.paused = 1;
        } else if (code == VOK_EVENT_MENU_FINISHED) {
            movie.menuFinished = 1;
        } else if (code == VOK_EVENT_TUNE_NOTIFY) {
            vok::movie::tuneNotification(movie, static_cast<uintptr_t>(param1), static_cast<uint32_t>(param2));
        }
        return 0;
    }
    if (isPenOrKeyEvent(code)) {
        if ((player->movie.flags & vok::movie::kPlayerFlagNoInput) != 0) return 0;
        if (code <= VOK_EVENT_PEN_MOVE) {
            player->penX = static_cast<int>(param1);
            player->penY = static_cast<int>(param2);
        }
        int result = deliverInput(player, code, param1, param2);
        honourQuitRequest(player);
        return result;
    }
    switch (code) {
    case VOK_EVENT_FRAME_TICK: {
        int stepped = vok::movie::frameStep(movie, param2 != 0);
        if (++movie.caretBlinkCounter >= movie.caretBlinkPeriod) {
            movie.caretBlinkCounter = 0;
            player->caretVisible = !player->caretVisible;
            vok::text::setCaretVisible(player->textFields, player->caretVisible);
        }
        honourQuitRequest(player);
        return stepped;
    }
    case VOK_EVENT_TUNE_NOTIFY:
        return vok::movie::tuneNotification(movie, static_cast<uintptr_t>(param1), static_cast<uint32_t>(param2));
    case VOK_EVENT_MENU_FINISHED:
        movie.menuFinished = 1;
        return 0;
    case VOK_EVENT_LOAD_COMPLETE: {
        auto* completion = reinterpret_cast<VokLoadCompletion*>(param2);
        if (completion == nullptr) return 0;
        vok::movie::LoadCompletion received{completion->data, static_cast<int32_t>(completion->length),
                                            static_cast<int32_t>(completion->slot)};
        if (completion->length > static_cast<uintptr_t>(INT32_MAX)) received.length = 0;
        // The received bytes are ours to free, whatever happens to them.
        completion->data = nullptr;
        vok::movie::completeLoad(movie, static_cast<int32_t>(param1), received);
        return 0;
    }
    case VOK_EVENT_UPDATE_LIST: {
        vok::movie::Timeline& root = movie.level0.timeline;
        int32_t frame = vok::movie::findFrameLabel(root, "updatelist");
        if (frame >= 0) vok::movie::runFrameActions(root, frame);
        return 0;
    }
    default:
        return 0;
    }
}

VOK_API uintptr_t VokGetUserData(VokPlayer* handle) { return instanceOf(handle)->userData; }

VOK_API const void* VokESoundGetData(VokPlayer* handle, int* length) {
    PlayerInstance* player = instanceOf(handle);
    if (player == nullptr) return nullptr;
    if (length != nullptr) *length = 0;
    vok::movie::MoviePlayer& movie = player->movie;
    if (!movie.tunePlaying) return nullptr;
    const vok::movie::Character* tune = vok::movie::lookupCharacter(movie.level0, movie.tuneId);
    if (tune == nullptr || tune->kind != vok::movie::kKindTune) return nullptr;
    if (length != nullptr) *length = tune->dataLength;
    return tune->data;
}

VOK_API const void* VokSoundGetData(int* length) {
    // The tune player keeps the last tune it was handed; DllVokCreate clears it.
    int32_t tuneLength = 0;
    const uint8_t* tune = vok::platform::lastTuneData(&tuneLength);
    if (length != nullptr) *length = tuneLength;
    return tune;
}

VOK_API int SetPlayerVolume(int volume, ...) {
    // The entry point receives a pointer to the block of the call's words;
    // the volume is the one word every caller passes.
    int words[1] = {volume};
    vok::platform::ringTonePlayerCommand(17, words);
    // The tune player takes the volume word as percent, when a tune is loaded.
    vok::platform::tuneCommandVolume(volume);
    return 1;
}

VOK_API int GetPlayerVolume(int* volume) {
    if (volume != nullptr) *volume = vok::platform::currentProfileVolume();
    return 1;
}

VOK_API void vokKillTimer(void) { vok::stopFrameTimer(); }

} // extern "C"
