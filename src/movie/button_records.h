// Reading the body of a button character: its state records, its action
// area and its sound slots.
//
// A button's dictionary entry points at the tag body after the id (and, for
// DefineButton2, after the flags byte). DefineButton: state records, a 0
// byte, then one action list. DefineButton2: a 16-bit offset to the first
// condition record (0 = none, counted from the offset field itself), state
// records with a colour transform each, a 0 byte, then condition records
// (16-bit size to the next record, 0 for the last; 16-bit condition word;
// action list). DefineButton takes the colour transforms of its records, one
// per record in order, from a DefineButtonCxform when the movie has one.
//
// Every read is bounded by the character's data length; a truncated body
// ends the walk.
#pragma once

#include <cstdint>

#include "movie/dictionary.h"
#include "movie/stream_reader.h"

namespace vok::movie {

// State bits of a button record.
constexpr uint8_t kButtonRecordHitTest = 8;

struct ButtonRecord {
    uint8_t states;       // kButtonUp / kButtonOver / kButtonDown / kButtonRecordHitTest
    uint16_t characterId;
    uint16_t depth;
    Matrix matrix;
    ColourTransform colourTransform;
};

struct ButtonRecordCursor {
    StreamReader reader;
    StreamReader colourTransforms;  // DefineButtonCxform data of a DefineButton
    bool hasColourTransforms;
    bool version2;
    bool done;
};

void buttonRecordsBegin(const Character& button, ButtonRecordCursor& cursor);
// The next record; false at the end of the list or of the data.
bool nextButtonRecord(ButtonRecordCursor& cursor, ButtonRecord& record);

// One action list of a button: a DefineButton's only list (condition word
// 1 << 3, OverDownToOverUp) or a DefineButton2 condition record.
struct ButtonAction {
    uint16_t conditions;
    const uint8_t* actions;
    int32_t length;        // bytes up to the record's end (or the data's end)
};

struct ButtonActionCursor {
    const uint8_t* data;
    int32_t length;
    int32_t next;          // offset of the next record, -1 at the end
    bool version2;
};

void buttonActionsBegin(const Character& button, ButtonActionCursor& cursor);
bool nextButtonAction(ButtonActionCursor& cursor, ButtonAction& action);

// Key code of a condition word (bits 9-15), 0 when none.
inline uint16_t buttonConditionKey(uint16_t conditions) { return static_cast<uint16_t>(conditions >> 9); }

// The sound of one transition slot (0..3) of DefineButtonSound data; false
// when the button has none there. `soundInfo` is left at the slot's
// sound-info record.
bool buttonSoundSlot(const Character& button, int32_t slot, uint16_t* soundId, StreamReader* soundInfo);

} // namespace vok::movie
