// The pen and keypad state a player keeps: which keys are held, the last key,
// the last pen position, the focused text field and the drag record.
//
// The input layer writes it from the host's pen and key events; the action
// engine reads it (the Key object, `_droptarget`) and sets the drag record
// (startDrag / stopDrag); the text-field layer sets the focused field.
#pragma once

#include <cstdint>

#include "util/geometry.h"

namespace vok::movie {

struct DisplayObject;

// Key codes of the keypad, as buttons and scripts see them.
enum KeyCode : uint16_t {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyBackspace = 8,
    kKeyEnter = 13,
    kKeyUp = 14,
    kKeyDown = 15,
    kKeyTab = 18,
    kKeySpace = 32,
    kKeyHash = 35,
    kKeyStar = 42,
    kKeyDigit0 = 48,
};

constexpr int kKeySlotCount = 21;

// The is-down slot of a key code; -1 for a code without one.
inline int keySlot(uint32_t code) {
    switch (code) {
    case kKeyLeft: return 0;
    case kKeyRight: return 1;
    case kKeyUp: return 2;
    case kKeyDown: return 3;
    case kKeyEnter: return 4;
    case kKeyTab: return 5;
    case kKeyBackspace: return 6;
    case kKeyHash: return 17;
    case kKeyStar: return 18;
    default: break;
    }
    if (code >= kKeyDigit0 && code <= kKeyDigit0 + 9) return 7 + static_cast<int>(code - kKeyDigit0);
    return -1;
}

// A movie clip following the pen (startDrag until stopDrag).
struct DragRecord {
    DisplayObject* clip;      // null when nothing is dragged
    uint8_t lockCentre;       // the clip's origin jumps to the pen
    uint8_t constrained;      // `bounds` holds
    Rectangle bounds;         // twips, in the parent's space
    int32_t lastPenX;         // pixels, at the last move
    int32_t lastPenY;
    char* dropTarget;         // owned: target path of what lies under the dragged clip, null when none
};

struct InputState {
    uint8_t keyDown[kKeySlotCount];
    uint16_t lastKey;
    int32_t penX;             // pixels, last pen event
    int32_t penY;
    DisplayObject* focusedField;  // the text field that has the focus, null when none
    DragRecord drag;
};

} // namespace vok::movie
