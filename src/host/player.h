// The player instance and the process-wide player state.
//
// One instance per movie, created by DllVokCreate and freed by VokClose. It
// is one zero-filled block from the library allocator; members that are
// records live inside it, objects that other subsystems own hang off it by
// pointer and are released by VokClose. Everything here runs on the host's
// window thread, so nothing locks.
#pragma once

#include <cstdint>

#include "host/container.h"
#include "movie/movie_player.h"
#include "util/geometry.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "vok.h"

namespace vok {

// Player-flags bits of DllVokCreate.
constexpr uint32_t kFlagNoSounds = 1u << 31;   // no event sounds, no tag-201 tune
constexpr uint32_t kFlagNoCaptions = 1u << 30; // caption tag ignored
constexpr uint32_t kFlagNoInput = 1u << 29;    // pen and key events ignored
constexpr uint32_t kFlagsShowOverlay = 0xF0000000u;

constexpr int kKeySlotCount = 21;
constexpr int kDescriptionLineCount = 4;

enum Quality : int { kQualityLow = 0, kQualityMedium = 1, kQualityHigh = 2 };

struct FrameBufferDescriptor {
    uint8_t* pixels; // host-owned, never freed here
    int width;
    int height;
    int pitch;        // bytes per row
    int bitsPerPixel; // 12 is kept as 16
    int bytesPerPixel;
    int pixelFormat;
    // The pixel rectangle the host has not fetched yet.
    int updateLeft;
    int updateTop;
    int updateWidth;
    int updateHeight;
};

struct PlayerInstance {
    // Level 0, the display list, the timelines, the action queue, the clock
    // and tune state, the description lines and loading state.
    movie::MoviePlayer movie;
    render::Renderer renderer; // draws movie's display tree into the host buffer
    FrameBufferDescriptor frameBuffer;
    // Full-buffer rectangle: left, right, top, bottom in pixels.
    int fullLeft;
    int fullRight;
    int fullTop;
    int fullBottom;
    bool sizeChanged;

    uint32_t playerFlags;
    uintptr_t userData;

    uint8_t keyDown[kKeySlotCount];
    int lastKey;
    int penX;
    int penY;
    bool caretVisible;

    int quality;
    uint32_t randomState[3];
    uint32_t startTick;
};

// Process-wide state shared by all instances (one copy per loaded library).
struct ProcessState {
    VokHostContext* hostContext;
    PlayerInstance* currentInstance;
    uintptr_t frameTimerId;
    uint32_t frameTimerPeriod;
    const uint8_t* soundData;
    int soundLength;
};

ProcessState& processState();
platform::WindowHandle hostWindow();

// Creation steps and the pieces of the player calls.
[[nodiscard]] bool loadInitialMovie(PlayerInstance* player, const uint8_t* data, uint32_t length);
void releasePlayer(PlayerInstance* player);
// Start and stop the frame timer and keep the process-wide timer id, its
// period and word 12 of the host context in step with it.
void startFrameTimer(PlayerInstance* player);
void stopFrameTimer();
void syncFrameTimer(PlayerInstance* player);
// Advances one frame when due (or when forced); true when a step ran.
bool frameTick(PlayerInstance* player, bool force);
// Fills the host buffer with the background colour in its pixel format.
void clearBufferToBackground(PlayerInstance* player);
// Redraws the whole frame into the host buffer.
void redrawEverything(PlayerInstance* player);
// Moves what the renderer drew since the last call into the update rectangle.
void collectRendererUpdate(PlayerInstance* player);
// Joins a pixel rectangle into the pending update rectangle.
void addToUpdateRectangle(PlayerInstance* player, int left, int top, int right, int bottom);

} // namespace vok

// The exported handle is the instance record.
struct VokPlayer : vok::PlayerInstance {};
