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
#include "input/input.h"
#include "movie/movie_player.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "text/text_field.h"
#include "vok.h"

namespace vok {

struct PlayerInstance {
    // Level 0, the display list, the timelines, the action queue, the clock
    // and tune state, the description lines, loading state and the player
    // flags.
    movie::MoviePlayer movie;
    // Draws movie's display tree into the host buffer; owns the buffer's
    // description, the update rectangle and the quality.
    render::Renderer renderer;
    // The buffer last handed over, kept even when the renderer cannot draw
    // into it (then renderer.buffer.pixels is null): the host still clears it.
    uint8_t* hostPixels;
    uintptr_t userData;

    int penX;
    int penY;
    bool caretVisible;
    // The text fields of the movie (their state, binding, editing, drawing).
    text::TextFieldLayer textFields;
    // Pen, keys, buttons, focus and dragging.
    input::InputLayer input;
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
// Fills the host buffer (of the size and pixel format given: the renderer
// may not have taken them yet) with the background colour and adds it to
// the update rectangle.
void clearBufferToBackground(PlayerInstance* player, int width, int height, int pitch, int format);
// The size of the host's buffer in pixels, for the device layer; false
// before the host handed one over.
bool hostScreenSize(movie::MoviePlayer* player, int32_t* width, int32_t* height);

} // namespace vok

// The exported handle is the instance record.
struct VokPlayer : vok::PlayerInstance {};
