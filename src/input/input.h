// The pen and keypad of a player: clip events, the key state scripts read,
// button tracking with its visual states, actions and sounds, the focus with
// tab and arrow navigation, dragging a clip with the pen, and the hand-over
// of pen and keys to the text-field layer.
//
// The host's pen and key events (VokHandleEvent 0x400..0x800) come here.
// The layer keeps the shared record MoviePlayer::input (keys, pen, focused
// field, drag) up to date and owns, in InputLayer, what only it reads: the
// last hit, the focus record and the focusable table. The button tracking
// state lives on the stage (Stage::trackingState, trackedButton and its
// identity) because a rebuild of the display list must find the tracked
// button again.
//
// Hooks: the layer fills ScriptHooks::buttonPlaced (a placed button shows its
// up state) and ::repeatHitTest (buttons under a still pen follow a frame
// step), and wraps RenderHooks::objectRemoved so that a freed object never
// stays focused or dragged. The text-field layer is reached through
// MoviePlayer::textFields; a null hook behaves as if there were no field.
// Button sounds go to SoundHooks::startSound (or the device tune player).
#pragma once

#include <cstdint>

#include "movie/movie_player.h"
#include "render/renderer.h"

namespace vok::input {

// Button transition codes (bit numbers of a button's condition word).
enum ButtonTransition : int32_t {
    kIdleToOverUp = 0,
    kOverUpToIdle = 1,
    kOverUpToOverDown = 2,
    kOverDownToOverUp = 3,
    kOverDownToOutDown = 4,
    kOutDownToOverDown = 5,
    kOutDownToIdle = 6,
    kIdleToOverDown = 7,
    kOverDownToIdle = 8,
};

// A focus target with its screen rectangle (stage twips) and tab key.
struct Focusable {
    movie::DisplayObject* object;
    Rectangle rectangle;
    int32_t tabKey;
};

struct FocusRecord {
    movie::DisplayObject* object;  // button or text field; null when none
    Rectangle rectangle;           // stage twips; empty when none
};

struct InputLayer {
    movie::MoviePlayer* player;
    render::Renderer* renderer;
    // Last hit: position in pixels and state (-1 none, 0 released, 1 pressed).
    int32_t lastHitX;
    int32_t lastHitY;
    int8_t lastHitState;
    bool penOverText;
    bool penHeld;                  // between pen down and pen up
    FocusRecord focus;
    FocusRecord savedFocus;        // the record the tab key came from
    // Rebuilt on each use; grows by kFocusableGrowth entries.
    Focusable* focusables;
    int32_t focusableCount;
    int32_t focusableCapacity;
};

constexpr int32_t kFocusableGrowth = 50;

// Sets up the layer and installs its hooks on the player (after the
// renderer's, whose objectRemoved it wraps).
void inputInit(InputLayer& layer, movie::MoviePlayer& player, render::Renderer& renderer);
void inputRelease(InputLayer& layer);

// The host's events. Positions are buffer pixels. keyDown returns 1 when a
// button's key condition ran, else the focused text field's result, else 0.
void penDown(InputLayer& layer, int32_t x, int32_t y);
void penUp(InputLayer& layer, int32_t x, int32_t y);
void penMove(InputLayer& layer, int32_t x, int32_t y);
int32_t keyDown(InputLayer& layer, int32_t code);
void keyUp(InputLayer& layer, int32_t code);

// Moves the focus to a button or text field (null: none).
void setFocus(InputLayer& layer, movie::DisplayObject* object);
// Runs the button state machine for the object under the pen (null: none);
// true when the tracking state changed.
bool track(InputLayer& layer, movie::DisplayObject* hit, bool pressed);
// The focus targets in tab order (visible ones, sorted by tab key); the
// table stays valid until the next call. Returns the count.
int32_t collectTabOrder(InputLayer& layer);

} // namespace vok::input
