// Text fields: placed DefineEditText characters with their text, the
// variable they are bound to, their layout and their drawing.
//
// One TextField hangs off each placed edit text's display object
// (DisplayObject::textField) and is owned by it; the player's fields form
// one list (TextFieldLayer::fields). Text is UTF-16; the movie's 8-bit
// strings are taken as UTF-8.
//
// Binding: the field reads its variable when it is placed, when a rebuild
// asks and whenever the variable changes (the engine tells the layer
// through ScriptHost::variableChanged; every bound property node points at
// the layer, which outlives the engine's nodes, so nothing dangles when a
// field goes first). Editing stores the field's text into the variable.
//
// Drawing: each placed field gets a pair of the player's own characters, a
// bitmap (55505 + 2k) and a pseudo-shape (55506 + 2k). A device-font field
// is laid out in device pixels each time its geometry is rebuilt and drawn
// with device text into its bitmap (the lines broken and aligned, the
// selection band and the caret of the focused field); the pseudo-shape puts
// the bitmap on the stage as a rectangle with a clipped bitmap fill (see
// render/overlay.h). Fields with embedded outlines are drawn like static
// text. Background and border are edges of the field's own geometry.
//
// The first visible line follows the caret so that the caret's line is
// always shown. Pen selection maps the pen point through the same layout.
#pragma once

#include <cstdint>

#include "movie/movie_player.h"
#include "platform/device_text.h"
#include "render/renderer.h"

namespace vok::text {

enum EditTextFlags : uint16_t {
    kFieldHasFont = 0x0001,
    kFieldHasMaxLength = 0x0002,
    kFieldHasColour = 0x0004,
    kFieldReadOnly = 0x0008,
    kFieldPassword = 0x0010,
    kFieldMultiline = 0x0020,
    kFieldWordWrap = 0x0040,
    kFieldHasText = 0x0080,
    kFieldUseOutlines = 0x0100,
    kFieldBorder = 0x0800,
    kFieldNoSelect = 0x1000,
    kFieldHasLayout = 0x2000,
};

constexpr int32_t kFieldInset = 40; // twips between the bounds and the layout rectangle
constexpr int32_t kDefaultFontHeight = 360; // twips

// The DefineEditText record after its bounds.
struct EditTextRecord {
    uint16_t flags;
    uint16_t fontId;
    uint16_t fontHeight;     // twips
    uint32_t colour;         // colour word; opaque black by default
    uint16_t maxLength;      // 0: none
    uint8_t alignment;       // 0 left, 1 right, 2 centre, 3 justify (drawn left)
    uint16_t leftMargin, rightMargin, indent;
    int16_t leading;
    const char* variable;    // into the movie; empty when none
    const char* initialText; // into the movie; null when none
};
// False when the record is cut short before its variable name.
bool parseEditText(const uint8_t* data, int32_t length, EditTextRecord& record);

struct TextField {
    TextField* next;                 // the layer's list
    movie::DisplayObject* object;
    EditTextRecord record;
    Rectangle bounds;                // twips
    char16_t* text;                  // owned, never null, terminated
    int32_t length;
    int32_t capacity;
    int32_t caret;
    int32_t selectionEnd;            // selection is [min(caret, end), max)
    int32_t scrollLine;              // first line shown
    bool bound;                      // the variable was read at least once
    uint16_t bitmapId;               // the pseudo pair; 0 when none could be made
    uint16_t shapeId;
};

// The focused field's selection, kept when the field goes (a rebuild of its
// timeline) and given back to the next field placed at the same depth with
// the same variable.
struct SavedSelection {
    bool held;
    char variable[64];
    uint16_t depth;
    int32_t caret, selectionEnd, scrollLine;
};

// The first pair's ids and the last bitmap id a pair may take.
constexpr uint16_t kFirstPairBitmapId = 55505;
constexpr uint16_t kLastPairBitmapId = 65505;
// Two pen presses at one point within this time select a word.
constexpr uint32_t kDoubleTapMilliseconds = 500;

struct TextFieldLayer {
    movie::MoviePlayer* player;
    render::Renderer* renderer;
    TextField* fields;
    int32_t pairCount;               // pseudo pairs made so far
    // A selection drag in progress.
    TextField* dragging;
    int32_t dragAnchor;
    // The last pen press in a field (double tap).
    bool pressed;
    int32_t pressX, pressY;
    uint32_t pressTick;
    SavedSelection saved;
    // The blink phase of the caret (the host toggles it with the frame clock).
    bool caretHidden;
};

// Installs the script hooks (placed, destroyed, refresh), the text-field
// hooks (focus, pen, keys), the engine's variableChanged and the
// renderer's field drawer. The layer must outlive the player's engine.
void textFieldLayerInstall(TextFieldLayer& layer, movie::MoviePlayer& player, render::Renderer& renderer);
void textFieldLayerRelease(TextFieldLayer& layer);

// Shows or hides the focused field's caret (the blink phase); the field is
// drawn again at the next update.
void setCaretVisible(TextFieldLayer& layer, bool visible);

// Replaces the field's text with an 8-bit string (UTF-8); caret and
// selection end are clamped to the new length. False when out of memory
// (the old text stays).
[[nodiscard]] bool setFieldText(TextField& field, const char* text);
// Reads the bound variable into the field (creating the variable from the
// initial text when it does not exist).
void bindVariable(TextFieldLayer& layer, TextField& field);
// Stores the field's text into its variable as a string.
void storeVariable(TextFieldLayer& layer, TextField& field);

// Editing operations of the focused field (the player's own key codes):
// 1 / 2 caret left / right, 14 / 15 previous / next line, 8 backspace,
// 13 enter, others insert the character. Returns 1 when the key was used.
int editField(TextFieldLayer& layer, TextField& field, uint16_t code);

// Pen selection in a field (x, y: frame-buffer pixels): a press places the
// caret and starts a drag, moves with the pen down extend the selection, the
// pen going up ends the drag; a second press at the same point within
// kDoubleTapMilliseconds selects the word around the caret. Fields with the
// no-select flag ignore the pen.
void penSelect(TextFieldLayer& layer, TextField& field, int32_t x, int32_t y, bool down);
// The text position nearest to a frame-buffer pixel: -1 when the field is
// not laid out with device text (outlines, rotated, no font).
int32_t positionAt(TextFieldLayer& layer, TextField& field, int32_t x, int32_t y);

// Line breaking: `advances` of each unit, `width` of the layout, `indent`
// for the first line and after a carriage return. Writes up to `capacity`
// line starts and returns the number of lines (which may exceed capacity).
int32_t breakLines(const char16_t* text, int32_t length, const int32_t* advances, int32_t width, int32_t indent, bool wordWrap,
                   int32_t* starts, int32_t capacity);

} // namespace vok::text
