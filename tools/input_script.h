// Timed pen and key events for the tools (`--input FILE` of vok render and
// vok timeline): one event per line, `FRAME pen-down X Y`, `pen-move`,
// `pen-up`, `key-down CODE`, `key-up CODE`, `key CODE` (down then up), with
// blank lines and `#` comments. Events are delivered after the frame tick
// that makes frame FRAME, in the order of the file.
#pragma once

#include <string>
#include <vector>

#include "vok.h"

namespace vok::tool {

struct InputEvent {
    long frame;
    int code;     // VOK_EVENT_PEN_DOWN ... VOK_EVENT_KEY_UP
    long first;   // x or key code
    long second;  // y
};

struct InputScript {
    std::vector<InputEvent> events;  // sorted by frame, file order within a frame
    size_t next = 0;                 // first event not delivered yet
};

// Parses the text of a script; on a bad line returns false with
// "line N: reason".
bool parseInputScript(const std::string& text, InputScript* script, std::string* reason);
// Reads and parses a file; false with a one-line reason.
bool loadInputScript(const std::string& path, InputScript* script, std::string* reason);
// Hands the player every event of frames up to `frame` not delivered yet.
void deliverInputEvents(VokPlayer* player, InputScript* script, long frame);
// The same through a function of the caller (a player driven without the
// exported calls).
using InputDelivery = void (*)(void* context, const InputEvent& event);
void deliverInputEvents(InputScript* script, long frame, InputDelivery deliver, void* context);

} // namespace vok::tool
