// Reading the body of a button character (see button_records.h).
#include "movie/button_records.h"

#include "movie/tag_codes.h"

namespace vok::movie {

namespace {

// Any tag code other than DefineButton2 is read with the DefineButton layout.
bool isVersion2(const Character& button) { return button.tagCode == kTagDefineButton2; }

int32_t dataLength(const Character& button) { return button.data != nullptr && button.dataLength > 0 ? button.dataLength : 0; }

} // namespace

void buttonRecordsBegin(const Character& button, ButtonRecordCursor& cursor) {
    cursor = {};
    cursor.version2 = isVersion2(button);
    // A null body or a non-positive length becomes an empty reader, so the first read overruns and
    // done is set at once.
    readerInit(cursor.reader, button.data, dataLength(button), 0, kUnboundedTagEnd);
    if (cursor.version2) read16(cursor.reader);  // the action offset
    cursor.hasColourTransforms = !cursor.version2 && button.buttonColourTransform != nullptr && button.buttonColourTransformLength > 0;
    if (cursor.hasColourTransforms) {
        readerInit(cursor.colourTransforms, button.buttonColourTransform, button.buttonColourTransformLength, 0, kUnboundedTagEnd);
    }
    cursor.done = cursor.reader.overrun;
}

bool nextButtonRecord(ButtonRecordCursor& cursor, ButtonRecord& record) {
    if (cursor.done) return false;
    StreamReader& reader = cursor.reader;
    // A zero states byte ends the list and leaves the reader just past it; buttonActionsBegin
    // takes that position as the start of a DefineButton's actions.
    uint8_t states = readByte(reader);
    if (states == 0 || reader.overrun) {
        cursor.done = true;
        return false;
    }
    record.states = states;
    record.characterId = read16(reader);
    record.depth = read16(reader);
    record.matrix = readMatrix(reader);
    record.colourTransform = kIdentityColourTransform;
    if (cursor.version2) {
        record.colourTransform = readColourTransform(reader, true);
    } else if (cursor.hasColourTransforms) {
        ColourTransform transform = readColourTransform(cursor.colourTransforms, false);
        // The table may hold fewer transforms than there are records.
        if (cursor.colourTransforms.overrun) cursor.hasColourTransforms = false;
        else record.colourTransform = transform;
    }
    // A record cut short by the end of the data is not returned.
    if (reader.overrun) {
        cursor.done = true;
        return false;
    }
    return true;
}

void buttonActionsBegin(const Character& button, ButtonActionCursor& cursor) {
    cursor = {};
    cursor.data = button.data;
    cursor.length = dataLength(button);
    cursor.version2 = isVersion2(button);
    cursor.next = -1;
    if (cursor.version2) {
        if (cursor.length < 2) return;
        // The 16-bit offset is little-endian and counted from data[0], where the field itself
        // sits. Bytes 0x10 0x00 put the first condition record at 16; an offset of 0, or one at or
        // past the data length, means no actions.
        int32_t offset = cursor.data[0] | cursor.data[1] << 8;
        cursor.next = offset == 0 || offset >= cursor.length ? -1 : offset;
        return;
    }
    // DefineButton: the list follows the records' end byte.
    ButtonRecordCursor records;
    buttonRecordsBegin(button, records);
    ButtonRecord record;
    // The records are walked only to find where their list ends.
    while (nextButtonRecord(records, record)) {}
    if (!records.reader.overrun && records.reader.position < cursor.length) cursor.next = records.reader.position;
}

bool nextButtonAction(ButtonActionCursor& cursor, ButtonAction& action) {
    if (cursor.next < 0 || cursor.next >= cursor.length) return false;
    int32_t at = cursor.next;
    if (!cursor.version2) {
        // The only list of a DefineButton runs to the end of the data and ends the cursor.
        action = {1u << 3, cursor.data + at, cursor.length - at};
        cursor.next = -1;
        return true;
    }
    // Fewer than four bytes cannot hold the size and condition words.
    if (cursor.length - at < 4) {
        cursor.next = -1;
        return false;
    }
    int32_t size = cursor.data[at] | cursor.data[at + 1] << 8;
    uint16_t conditions = static_cast<uint16_t>(cursor.data[at + 2] | cursor.data[at + 3] << 8);
    int32_t end = cursor.length;
    // A size that does not reach past the record's own header, or runs past
    // the data, ends the walk after this record.
    if (size != 0 && size > 4 && at + size < cursor.length) {
        end = at + size;
        cursor.next = end;
    } else {
        cursor.next = -1;
    }
    action = {conditions, cursor.data + at + 4, end - at - 4};
    return true;
}

bool buttonSoundSlot(const Character& button, int32_t slot, uint16_t* soundId, StreamReader* soundInfo) {
    // The data holds four slots in order, each a 16-bit id followed by a sound-info record only
    // when the id is not 0. soundId and soundInfo are written only when true is returned.
    if (button.buttonSounds == nullptr || button.buttonSoundsLength <= 0 || slot < 0 || slot > 3) return false;
    StreamReader reader;
    readerInit(reader, button.buttonSounds, button.buttonSoundsLength, 0, kUnboundedTagEnd);
    for (int32_t i = 0;; i++) {
        uint16_t id = read16(reader);
        if (reader.overrun) return false;
        if (i == slot) {
            if (id == 0) return false;
            *soundId = id;
            *soundInfo = reader;
            return true;
        }
        // Skipping the sound info of a filled slot brings the reader to the next slot's id.
        if (id != 0) readSoundInfo(reader, nullptr);
    }
}

} // namespace vok::movie
