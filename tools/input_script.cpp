// Timed pen and key events for the tools (see input_script.h).
#include "input_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "movie_file.h"

namespace vok::tool {

namespace {

// Frame numbers above this bound are rejected while parsing; negative frames are rejected
// separately in parseLine.
constexpr long kLargestFrame = 100000000;
// Pen positions may lie far outside the buffer (the player must cope), but
// stay within 32 bits.
constexpr long kLargestCoordinate = 1000000000;
// Key codes must fit in 16 bits; parseLine rejects negative codes itself, since parseSigned only
// bounds the magnitude.
constexpr long kLargestKeyCode = 65535;

// Accepts only a whole base-10 word such as "-40" or "+7"; "12x" and empty words fail. A value
// strtol clamps on overflow lies beyond any of these limits, so it fails too.
bool parseSigned(const std::string& word, long limit, long* out) {
    if (word.empty()) return false;
    const char* text = word.c_str();
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != 0 || end == text || value > limit || value < -limit) return false;
    *out = value;
    return true;
}

// Reads at most five words; any word the line lacks stays empty, and parseSigned rejects an empty
// word. The result goes into `event` and an error message into `reason`.
bool parseLine(const std::string& line, InputEvent* event, std::string* reason) {
    std::istringstream words(line);
    std::string frameWord, name, first, second, extra;
    words >> frameWord >> name >> first >> second >> extra;
    long frame = 0;
    // A frame that is out of range or negative gives the same message.
    if (!parseSigned(frameWord, kLargestFrame, &frame) || frame < 0) {
        *reason = "expected a frame number from 0, found \"" + frameWord + "\"";
        return false;
    }
    event->frame = frame;
    bool pen = name == "pen-down" || name == "pen-move" || name == "pen-up";
    bool key = name == "key-down" || name == "key-up" || name == "key";
    if (!pen && !key) {
        *reason = "unknown event \"" + name + "\" (pen-down, pen-move, pen-up, key-down, key-up or key)";
        return false;
    }
    // For pen events, `extra` being non-empty means a fifth word, which is rejected.
    if (pen) {
        if (!parseSigned(first, kLargestCoordinate, &event->first) || !parseSigned(second, kLargestCoordinate, &event->second) ||
            !extra.empty()) {
            *reason = name + " needs X Y, two whole numbers";
            return false;
        }
        event->code = name == "pen-down" ? VOK_EVENT_PEN_DOWN : name == "pen-up" ? VOK_EVENT_PEN_UP : VOK_EVENT_PEN_MOVE;
        return true;
    }
    // For key events, a non-empty `second` means a third word; "10 key 13 14" fails here.
    if (!parseSigned(first, kLargestKeyCode, &event->first) || event->first < 0 || !second.empty()) {
        *reason = name + " needs one key code from 0 to 65535";
        return false;
    }
    event->second = 0;
    // `key` is a key-down now and a key-up right after it (marked by second = 1).
    event->code = name == "key-up" ? VOK_EVENT_KEY_UP : VOK_EVENT_KEY_DOWN;
    // Every key event otherwise has second = 0. The 1 marks a `key` line, which parseInputScript
    // splits in two.
    if (name == "key") event->second = 1;
    return true;
}

} // namespace

// The script is emptied and rewound first, so on failure it holds only the events parsed before
// the bad line.
bool parseInputScript(const std::string& text, InputScript* script, std::string* reason) {
    script->events.clear();
    script->next = 0;
    std::istringstream lines(text);
    std::string line;
    for (long number = 1; std::getline(lines, line); number++) {
        // A `#` anywhere ends the line: "10 key 13 # enter" keeps "10 key 13 ". Skipped lines
        // still count toward the reported line number.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        // `\r` is treated as blank so files with CRLF line endings work.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        InputEvent event{};
        std::string why;
        if (!parseLine(line, &event, &why)) {
            *reason = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        script->events.push_back(event);
        // Clears the marker so the player sees second = 0, then adds the key-up at the same frame,
        // right after the key-down.
        if (event.second == 1 && event.code == VOK_EVENT_KEY_DOWN) {
            script->events.back().second = 0;
            script->events.push_back({event.frame, VOK_EVENT_KEY_UP, event.first, 0});
        }
    }
    // A stable sort keeps file order within a frame. For example, "5 key 13" followed by "3
    // pen-down 1 2" gives pen-down at frame 3, then key-down 13 and key-up 13 at frame 5.
    std::stable_sort(script->events.begin(), script->events.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
    return true;
}

bool loadInputScript(const std::string& path, InputScript* script, std::string* reason) {
    std::vector<uint8_t> bytes;
    // A read failure gives a reason without the "line N" prefix.
    if (!readWholeFile(path, &bytes, reason)) return false;
    return parseInputScript(std::string(bytes.begin(), bytes.end()), script, reason);
}

void deliverInputEvents(InputScript* script, long frame, InputDelivery deliver, void* context) {
    // Starts at `next` and advances it, so each event is delivered once. With events at frames 0,
    // 0 and 5, a call for frame 3 delivers two and leaves next = 2; a later call for a smaller
    // frame delivers nothing.
    while (script->next < script->events.size() && script->events[script->next].frame <= frame) {
        deliver(context, script->events[script->next++]);
    }
}

void deliverInputEvents(VokPlayer* player, InputScript* script, long frame) {
    // The lambda captures nothing, so it converts to an InputDelivery, and the player travels as
    // its context.
    deliverInputEvents(script, frame, [](void* context, const InputEvent& event) {
        VokHandleEvent(static_cast<VokPlayer*>(context), event.code, event.first, event.second);
    }, player);
}

} // namespace vok::tool
