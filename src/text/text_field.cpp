// Text fields (see text_field.h).
#include "text/text_field.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/stream_reader.h"
#include "movie/timeline.h"
#include "render/font.h"
#include "render/glyph_text.h"
#include "render/overlay.h"
#include "render/shape.h"
#include "platform/platform.h"
#include "script/action_value.h"
#include "script/movie_binding.h"
#include "script/script_object.h"
#include "util/memory.h"
#include "util/text.h"

namespace vok::text {

namespace {

// Key codes as editField receives them; any other code that reaches its default case is inserted
// as a single UTF-16 unit.
constexpr uint16_t kKeyLeft = 1, kKeyRight = 2, kKeyBackspace = 8, kKeyEnter = 13, kKeyUp = 14, kKeyDown = 15;
// Cap on the lines a layout keeps; breakLines still counts lines past it, callers clamp the count,
// and starts arrays have one slot more for an end entry.
constexpr int32_t kMaxLines = 256;

// The only units after which word wrap may break a line.
bool isBreakable(char16_t unit) { return unit == u' ' || unit == u'-'; }

// Makes room for `units` units plus a terminating zero, growing to exactly units + 1 (never below
// 16). Requests above 1 << 24 units fail without touching the field. Example: units 20 with
// capacity 16 reallocates to 21 units. text and capacity change only after a successful
// reallocation.
[[nodiscard]] bool reserveText(TextField& field, int32_t units) {
    if (units + 1 <= field.capacity) return true;
    int64_t wanted = static_cast<int64_t>(units) + 1;
    if (wanted < 16) wanted = 16;
    if (wanted > (1 << 24)) return false;
    auto* grown = static_cast<char16_t*>(vokRealloc(field.text, static_cast<size_t>(wanted) * sizeof(char16_t)));
    if (grown == nullptr) {
        reportAllocationFailure(kAllocTextField);
        return false;
    }
    field.text = grown;
    field.capacity = static_cast<int32_t>(wanted);
    return true;
}

// Keeps caret and selectionEnd within 0..length; needed after every change of the text, since
// edits and setFieldText can shorten it under them.
void clampCaret(TextField& field) {
    if (field.caret > field.length) field.caret = field.length;
    if (field.selectionEnd > field.length) field.selectionEnd = field.length;
    if (field.caret < 0) field.caret = 0;
    if (field.selectionEnd < 0) field.selectionEnd = 0;
}

// Flags the display object for redrawing and, when it has a player, asks the stage to update.
void markChanged(TextField& field) {
    field.object->changed = 1;
    if (field.object->player != nullptr) field.object->player->stage.needsUpdate = 1;
}

// The layer is stored as the player's textFields context by textFieldLayerInstall.
TextFieldLayer* layerOf(movie::MoviePlayer* player) { return static_cast<TextFieldLayer*>(player->textFields.context); }
// Tolerates a null object; an object without a field gives null too.
TextField* fieldOf(movie::DisplayObject* object) { return object != nullptr ? static_cast<TextField*>(object->textField) : nullptr; }

// The script object holding a field's variable and the variable's own name:
// "name" lives in the timeline that placed the field; "target:name" and
// "target.name" in the named clip.
script::ScriptObject* variableScope(movie::MoviePlayer& player, TextField& field, const char** name, char* targetBuffer,
                                    size_t room, movie::Timeline** holder = nullptr) {
    const char* variable = field.record.variable;
    const char* split = nullptr;
    // The last ':' or '.' splits target from name, so "a.b:c" gives target "a.b" and name "c".
    for (const char* p = variable; *p != 0; p++) {
        if (*p == ':' || *p == '.') split = p;
    }
    movie::Timeline* timeline = field.object->owner;
    *name = variable;
    if (split != nullptr) {
        size_t targetLength = static_cast<size_t>(split - variable);
        // A target too long for the buffer gives no scope, so the variable is neither read nor
        // written.
        if (targetLength + 1 > room) return nullptr;
        std::memcpy(targetBuffer, variable, targetLength);
        targetBuffer[targetLength] = 0;
        *name = split + 1;
        // With no resolver installed, or a target that resolves to nothing, timeline becomes null
        // and the caller gets no scope.
        movie::DisplayObject* target = player.script.resolveTarget != nullptr ? player.script.resolveTarget(&player, targetBuffer) : nullptr;
        timeline = target != nullptr ? target->timeline : nullptr;
    }
    // holder is reported even when it is null.
    if (holder != nullptr) *holder = timeline;
    return timeline != nullptr ? timeline->scriptObject : nullptr;
}

// The text as UTF-8, owned by the caller; null when out of memory.
char* textAsUtf8(const TextField& field) {
    // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair, two units, needs four), so
    // three bytes per unit plus the terminator always suffice. Example: 5 units get 16 bytes.
    int32_t room = field.length * 3 + 1;
    char* bytes = static_cast<char*>(vokMalloc(static_cast<size_t>(room)));
    if (bytes == nullptr) {
        reportAllocationFailure(kAllocTextField);
        return nullptr;
    }
    // Conversion is limited to room - 1 bytes so the terminator always fits.
    int written = utf16ToUtf8(field.text, static_cast<size_t>(field.length), bytes, room - 1);
    bytes[written] = 0;
    return bytes;
}

// Reads the variable's value into the field; creates the variable when it
// is missing or holds a clip (from the initial text, or without a value).
void readVariable(TextFieldLayer& layer, TextField& field, bool create) {
    movie::MoviePlayer& player = *layer.player;
    script::ActionContext* context = script::scriptEngineOf(player);
    char target[256];
    const char* name = nullptr;
    script::ScriptObject* scope = context != nullptr ? variableScope(player, field, &name, target, sizeof target) : nullptr;
    // Without a script scope, or with an empty name such as "clip:", only creation shows the
    // initial text; the variable itself is left alone.
    if (scope == nullptr || *name == 0) {
        if (create && field.record.initialText != nullptr) (void)setFieldText(field, field.record.initialText);
        return;
    }
    script::PropertyNode* node = script::lookupOwnVariable(scope, name);
    // A variable holding a clip reference is treated as missing, so creating overwrites it with
    // text.
    if (node == nullptr || node->value.kind == script::kClipReference) {
        if (!create) return;
        // The variable gets a copy of the initial text owned by the engine, or undefined when the
        // record has none.
        script::ActionValue value = field.record.initialText != nullptr
                                        ? script::makeOwnedString(script::copyText(*context, field.record.initialText))
                                        : script::makeUndefined();
        if (field.record.initialText != nullptr) (void)setFieldText(field, field.record.initialText);
        // When storing fails the variable gets no binding, and the field keeps the initial text
        // set just above.
        if (!script::setPropertyMove(*context, scope, name, value)) return;
        // Looked up again after the store, and the layer is put on the node's binding, the pointer
        // hookVariableChanged casts back to a layer.
        node = script::lookupOwnVariable(scope, name);
        if (node != nullptr) node->binding = &layer;
        return;
    }
    node->binding = &layer;
    // The string belongs to this function and is freed below; a null result shows as empty text.
    char* text = script::toStringValue(*context, node->value);
    (void)setFieldText(field, text != nullptr ? text : "");
    vokFree(text);
}

// Makes the field's pseudo pair: bitmap b = 55505 + 2k for the k-th pair,
// or, when b is taken, the first odd id from 55505 up whose pair is free;
// the shape is b + 1. Ids stay within the player's range (up to 65505/65506)
// and a movie's own characters are never taken over: a shape id already in
// use is reused only when it is one of the player's pseudo-shapes.
void createPseudoPair(TextFieldLayer& layer, TextField& field) {
    movie::Movie* movie = field.object->character->movie;
    // Without a movie the field gets no pair; its ids stay 0 from the zeroed allocation, which
    // removePseudoPair and pairCharacter read as no pair.
    if (movie == nullptr) return;
    // A pair is free when its bitmap id is in range and unused, and its shape id is unused or only
    // a shape without data.
    auto pairFree = [&](uint32_t id) {
        if (id > kLastPairBitmapId || movie::lookupCharacter(*movie, static_cast<uint16_t>(id)) != nullptr) return false;
        movie::Character* shape = movie::lookupCharacter(*movie, static_cast<uint16_t>(id + 1));
        return shape == nullptr || (shape->kind == movie::kKindShape && shape->data == nullptr);
    };
    // Fast guess from the pair count. Example: pairCount 3 gives kFirstPairBitmapId + 6. The count
    // only grows, so after removals the guess may be taken and the scan below runs.
    uint32_t id = kFirstPairBitmapId + 2u * static_cast<uint32_t>(layer.pairCount);
    if (!pairFree(id)) {
        // Scans every odd id from the first; when none is free the field stays without a pair.
        id = kFirstPairBitmapId;
        while (id <= kLastPairBitmapId && !pairFree(id)) id += 2;
        if (id > kLastPairBitmapId) return;
    }
    movie::Character* bitmap = movie::defineCharacter(*movie, static_cast<uint16_t>(id));
    if (bitmap == nullptr) return;
    bitmap->kind = movie::kKindBitmap;
    auto shapeId = static_cast<uint16_t>(id + 1);
    movie::Character* shape = movie::lookupCharacter(*movie, shapeId);
    if (shape == nullptr) shape = movie::defineCharacter(*movie, shapeId);
    // Without a shape the bitmap just defined is removed again, so its id stays free.
    if (shape == nullptr) {
        movie::removeCharacter(*movie, static_cast<uint16_t>(id), layer.player);
        return;
    }
    shape->kind = movie::kKindShape;
    shape->tagCode = 2;
    // Starts as the field's twip bounds; drawDeviceField replaces them with the rectangle actually
    // drawn.
    shape->bounds = field.bounds;
    layer.pairCount++;
    field.bitmapId = static_cast<uint16_t>(id);
    field.shapeId = shapeId;
}

// The pair goes with its field (its bitmap's pixels with it), so that its
// ids can be given out again.
void removePseudoPair(TextFieldLayer& layer, TextField& field) {
    movie::Movie* movie = field.object->character != nullptr ? field.object->character->movie : nullptr;
    // A bitmap id of 0 means the field has no pair.
    if (movie == nullptr || field.bitmapId == 0) return;
    movie::removeCharacter(*movie, field.bitmapId, layer.player);
    movie::removeCharacter(*movie, field.shapeId, layer.player);
    // Zeroed so a second call does nothing.
    field.bitmapId = field.shapeId = 0;
}

// Only one selection is kept at a time, and each save overwrites it. A field with an empty
// variable, or one too long for the buffer, saves nothing, so no later field can take its
// selection.
void saveSelection(TextFieldLayer& layer, const TextField& field) {
    SavedSelection& saved = layer.saved;
    size_t length = std::strlen(field.record.variable);
    saved.held = length > 0 && length < sizeof saved.variable;
    if (!saved.held) return;
    std::memcpy(saved.variable, field.record.variable, length + 1);
    saved.depth = field.object->depth;
    saved.caret = field.caret;
    saved.selectionEnd = field.selectionEnd;
    saved.scrollLine = field.scrollLine;
}

// A field placed where the focused one went, with the same variable, takes
// its selection and the focus back.
void restoreSelection(TextFieldLayer& layer, TextField& field) {
    SavedSelection& saved = layer.saved;
    // Matches on both depth and variable; held is cleared so the saved selection is handed out
    // only once.
    if (!saved.held || saved.depth != field.object->depth || std::strcmp(saved.variable, field.record.variable) != 0) return;
    saved.held = false;
    movie::MoviePlayer& player = *layer.player;
    // The field losing the focus is redrawn, since the selection and caret are drawn only for the
    // focused field.
    if (player.input.focusedField != nullptr && player.input.focusedField != field.object) {
        TextField* old = fieldOf(player.input.focusedField);
        if (old != nullptr) markChanged(*old);
    }
    player.input.focusedField = field.object;
    field.caret = saved.caret;
    field.selectionEnd = saved.selectionEnd;
    // A negative scroll is clamped here; the upper limit is applied by scrollToCaret when the
    // field is next drawn.
    field.scrollLine = saved.scrollLine < 0 ? 0 : saved.scrollLine;
    clampCaret(field);
    markChanged(field);
}

// The bound variable's value as a string (owned by the caller); null when
// the field has no variable or it does not exist. Gives the timeline that
// holds the variable and the variable's own name.
char* variableText(TextFieldLayer& layer, TextField& field, movie::Timeline** holder, const char** name) {
    *holder = nullptr;
    *name = nullptr;
    if (field.record.variable == nullptr || field.record.variable[0] == 0) return nullptr;
    movie::MoviePlayer& player = *layer.player;
    script::ActionContext* context = script::scriptEngineOf(player);
    char target[256];
    script::ScriptObject* scope = context != nullptr ? variableScope(player, field, name, target, sizeof target, holder) : nullptr;
    // When no engine exists, scope is null and the check stops before *name is read.
    if (scope == nullptr || **name == 0) return nullptr;
    script::PropertyNode* node = script::lookupOwnVariable(scope, *name);
    if (node == nullptr) return nullptr;
    return script::toStringValue(*context, node->value);
}

// After a key: when the field's text differs from what its variable held
// before the key, the frame labelled with the variable's name and
// "_changed" in the timeline holding the variable runs its actions.
void runChangedFrame(TextFieldLayer& layer, TextField& field, const char* before) {
    movie::Timeline* holder = nullptr;
    const char* name = nullptr;
    // Called only to learn the holder and the name; the string itself is freed at once.
    char* now = variableText(layer, field, &holder, &name);
    vokFree(now);
    if (holder == nullptr || name == nullptr || *name == 0) return;
    char* text = textAsUtf8(field);
    if (text == nullptr) return;
    // With no earlier value, any non-empty text counts as a change. Example: before null and text
    // "a" runs the frame; before "a" and text "a" does not.
    bool differs = before != nullptr ? std::strcmp(before, text) != 0 : text[0] != 0;
    vokFree(text);
    if (!differs) return;
    static const char kSuffix[] = "_changed";
    size_t length = std::strlen(name);
    char label[256];
    // Name, suffix and terminator must fit in 256 bytes; kSuffix's size already counts the
    // terminator. Example: "score" needs 5 + 9 = 14 bytes and gives "score_changed". Longer names
    // run nothing.
    if (length + sizeof kSuffix > sizeof label) return;
    std::memcpy(label, name, length);
    std::memcpy(label + length, kSuffix, sizeof kSuffix);
    // A negative frame means no such label, and nothing runs.
    int32_t frame = movie::findFrameLabel(*holder, label);
    if (frame >= 0) movie::runFrameActions(*holder, frame);
}

// ---- hooks of the movie player ----

void hookPlaced(movie::MoviePlayer* player, movie::DisplayObject* object, bool fillFromVariable) {
    TextFieldLayer* layer = layerOf(player);
    movie::Character* character = object->character;
    // An object that already has a field is left as it is, so a repeated placement does not create
    // a second one.
    if (layer == nullptr || character == nullptr || object->textField != nullptr) return;
    auto* field = allocZeroed<TextField>(kAllocTextField);
    if (field == nullptr) return;
    // A request for 0 units yields a 16-unit buffer, so text is never null for a placed field.
    if (!reserveText(*field, 0)) {
        vokFree(field);
        return;
    }
    field->text[0] = 0;
    field->object = object;
    field->bounds = character->bounds;
    // An unreadable record gets an empty variable, so the field is never bound to script.
    if (!parseEditText(character->data, character->dataLength, field->record)) field->record.variable = "";
    // New fields go to the head of the layer's list.
    field->next = layer->fields;
    layer->fields = field;
    object->textField = field;
    (void)fillFromVariable; // a rebuild refreshes the field itself (textFieldRefresh)
    // The pair comes first; bindVariable then sets the text, and restoreSelection runs last so its
    // clamp sees the real length.
    createPseudoPair(*layer, *field);
    bindVariable(*layer, *field);
    restoreSelection(*layer, *field);
}

void hookDestroyed(movie::MoviePlayer* player, movie::DisplayObject* object) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return;
    // Walks the links themselves so unlinking the head needs no special case.
    for (TextField** link = &layer->fields; *link != nullptr; link = &(*link)->next) {
        if (*link == field) {
            *link = field->next;
            break;
        }
    }
    // Cleared so penSelect and hookDragging never see the freed field.
    if (layer->dragging == field) layer->dragging = nullptr;
    if (player->input.focusedField == object) {
        // Saved so a field placed later at the same depth with the same variable regains this
        // selection and the focus.
        saveSelection(*layer, *field);
        player->input.focusedField = nullptr;
    }
    removePseudoPair(*layer, *field);
    vokFree(field->text);
    vokFree(field);
    // Cleared so fieldOf gives null for this object from now on.
    object->textField = nullptr;
}

void hookRefresh(movie::MoviePlayer* player, movie::DisplayObject* object) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return;
    // Passing false means a missing variable is not created by a refresh.
    readVariable(*layer, *field, false);
    markChanged(*field);
}

// A bound variable changed: every field reads its variable again (there are
// few fields, and the binding cannot say which one it was).
void hookVariableChanged(script::ActionContext* context, void* binding) {
    auto* layer = static_cast<TextFieldLayer*>(binding);
    // Ignores notices without a layer or player, and those from an engine other than the player's.
    if (layer == nullptr || layer->player == nullptr || script::scriptEngineOf(*layer->player) != context) return;
    for (TextField* field = layer->fields; field != nullptr; field = field->next) {
        if (field->record.variable == nullptr || field->record.variable[0] == 0) continue;
        readVariable(*layer, *field, false);
        markChanged(*field);
    }
}

void hookSetFocus(movie::MoviePlayer* player, movie::DisplayObject* object) {
    // A field that has the focus keeps its caret and selection.
    if (object != nullptr && player->input.focusedField == object) return;
    // The field losing the focus is redrawn so its caret and selection disappear.
    TextField* old = fieldOf(player->input.focusedField);
    if (old != nullptr) markChanged(*old);
    TextField* field = fieldOf(object);
    // Focusing an object that is not a text field leaves no field focused.
    player->input.focusedField = field != nullptr ? object : nullptr;
    if (field == nullptr) return;
    // The new field's whole text is selected, caret at the end. Example: length 4 gives caret 4
    // and selectionEnd 0, so from 0 to 4.
    field->selectionEnd = 0;
    field->caret = field->length;
    markChanged(*field);
}

int hookKey(movie::MoviePlayer* player, movie::DisplayObject* object, uint16_t code) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return 0;
    movie::Timeline* holder = nullptr;
    const char* name = nullptr;
    // The variable's value before the key, compared afterwards in runChangedFrame; null when there
    // is none.
    char* before = variableText(*layer, *field, &holder, &name);
    // 1 when the key was handled, 0 when it was refused (read-only field, or Enter in a
    // single-line field).
    int result = editField(*layer, *field, code);
    // The field may be gone after the frame's actions: it is not used after.
    runChangedFrame(*layer, *field, before);
    vokFree(before);
    return result;
}

void hookPenSelect(movie::MoviePlayer* player, movie::DisplayObject* object, int32_t x, int32_t y, bool down) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer != nullptr && field != nullptr) penSelect(*layer, *field, x, y, down);
}

bool hookDragging(movie::MoviePlayer* player) {
    TextFieldLayer* layer = layerOf(player);
    // True while a pen drag is extending a selection in some field.
    return layer != nullptr && layer->dragging != nullptr;
}

} // namespace

bool parseEditText(const uint8_t* data, int32_t length, EditTextRecord& record) {
    // Reset and defaults come first, so a false return still leaves a usable record with an empty
    // variable.
    record = {};
    record.colour = 0xFF000000u;
    record.fontHeight = kDefaultFontHeight;
    record.variable = "";
    if (data == nullptr || length <= 0) return false;
    StreamReader reader;
    readerInit(reader, data, length, 0, length);
    // The flags decide which optional parts follow, always in this order: font, colour, maximum
    // length, layout block, then the variable name and, last, the initial text.
    record.flags = read16(reader);
    if (record.flags & kFieldHasFont) {
        record.fontId = read16(reader);
        record.fontHeight = read16(reader);
    }
    if (record.flags & kFieldHasColour) record.colour = readColour(reader, true);
    if (record.flags & kFieldHasMaxLength) record.maxLength = read16(reader);
    if (record.flags & kFieldHasLayout) {
        record.alignment = readByte(reader);
        record.leftMargin = read16(reader);
        record.rightMargin = read16(reader);
        record.indent = read16(reader);
        // Leading is read as signed, so it can pull lines closer.
        record.leading = static_cast<int16_t>(read16(reader));
    }
    const char* variable = readString(reader);
    // The variable name is required; overrunning the data before or while reading it makes the
    // record invalid.
    if (reader.overrun || variable == nullptr) return false;
    record.variable = variable;
    if (record.flags & kFieldHasText) {
        const char* initial = readString(reader);
        // An initial text cut off by the end of the data is dropped, and the record is still
        // valid.
        if (!reader.overrun) record.initialText = initial;
    }
    return true;
}

bool setFieldText(TextField& field, const char* text) {
    size_t bytes = text != nullptr ? std::strlen(text) : 0;
    // Input is capped at 1 << 22 bytes, well under reserveText's limit.
    if (bytes > (1u << 22)) bytes = 1u << 22;
    // UTF-8 never yields more UTF-16 units than it has bytes, so reserving one unit per byte is
    // enough.
    if (!reserveText(field, static_cast<int32_t>(bytes))) return false;
    // A null text is converted as the empty string.
    int units = utf8ToUtf16(reinterpret_cast<const uint8_t*>(text != nullptr ? text : ""), bytes, field.text, field.capacity - 1);
    field.text[units] = 0;
    field.length = units;
    clampCaret(field);
    return true;
}

void setCaretVisible(TextFieldLayer& layer, bool visible) {
    // Does nothing when the state is already right, so repeated calls with the same value cause no
    // redraw.
    if (layer.caretHidden == !visible) return;
    layer.caretHidden = !visible;
    TextField* focused = layer.player != nullptr ? fieldOf(layer.player->input.focusedField) : nullptr;
    if (focused != nullptr) markChanged(*focused);
}

void bindVariable(TextFieldLayer& layer, TextField& field) {
    // Passing true creates a missing variable, from the initial text when there is one.
    readVariable(layer, field, true);
    field.bound = true;
    markChanged(field);
}

void storeVariable(TextFieldLayer& layer, TextField& field) {
    // A field without a variable keeps its text only in itself.
    if (field.record.variable == nullptr || field.record.variable[0] == 0) return;
    movie::MoviePlayer& player = *layer.player;
    script::ActionContext* context = script::scriptEngineOf(player);
    char target[256];
    const char* name = nullptr;
    script::ScriptObject* scope = context != nullptr ? variableScope(player, field, &name, target, sizeof target) : nullptr;
    if (scope == nullptr || *name == 0) return;
    char* bytes = textAsUtf8(field);
    if (bytes == nullptr) return;
    // The UTF-8 block is handed to the value; it is not freed here.
    script::ActionValue value = script::makeOwnedString(bytes);
    // The engine tells the layer of the change, which reads back the same text.
    int32_t caret = field.caret, selectionEnd = field.selectionEnd;
    if (script::setPropertyMove(*context, scope, name, value)) {
        script::PropertyNode* node = script::lookupOwnVariable(scope, name);
        // The binding is set again on the node, which the store may have created.
        if (node != nullptr) node->binding = &layer;
    }
    field.caret = caret;
    field.selectionEnd = selectionEnd;
    clampCaret(field);
}

int32_t breakLines(const char16_t* text, int32_t length, const int32_t* advances, int32_t width, int32_t indent, bool wordWrap,
                   int32_t* starts, int32_t capacity) {
    // Returns the total line count, which may exceed capacity; only the first `capacity` starts
    // are written. There is always at least one line, starting at 0, and a zero unit ends the text
    // early.
    int32_t count = 0;
    auto startLine = [&](int32_t at) {
        if (count < capacity) starts[count] = at;
        count++;
    };
    startLine(0);
    int32_t lineStart = 0, running = indent, lastBreak = -1;
    for (int32_t i = 0; i < length; i++) {
        char16_t unit = text[i];
        if (unit == 0) break;
        // A '\r' starts the next line with the indent again; a '\n' starts it at 0.
        if (unit == u'\n' || unit == u'\r') {
            startLine(i + 1);
            lineStart = i + 1;
            running = unit == u'\r' ? indent : 0;
            lastBreak = -1;
            continue;
        }
        running += advances[i];
        // `i > lineStart` keeps a single unit wider than the line on its line instead of making
        // empty lines.
        if (wordWrap && running > width && i > lineStart) {
            // A space that overflows ends its line itself: the next line
            // does not start with it.
            int32_t at = isBreakable(unit) ? i + 1 : lastBreak >= lineStart ? lastBreak + 1 : i;
            startLine(at);
            lineStart = at;
            running = 0;
            // The new line's width is counted from its own units without the indent; for a
            // breakable unit the range is empty and the width is 0.
            for (int32_t j = at; j <= i; j++) running += advances[j];
            lastBreak = -1;
            continue;
        }
        if (isBreakable(unit)) lastBreak = i;
    }
    return count;
}

int editField(TextFieldLayer& layer, TextField& field, uint16_t code) {
    bool editable = (field.record.flags & kFieldReadOnly) == 0;
    // from and to are the selection in text order, whichever of caret and selectionEnd comes
    // first.
    int32_t from = field.caret < field.selectionEnd ? field.caret : field.selectionEnd;
    int32_t to = field.caret < field.selectionEnd ? field.selectionEnd : field.caret;
    auto removeSelection = [&]() {
        if (from == to) return;
        // Moves the tail down including the terminator, hence length - to + 1 units.
        std::memmove(field.text + from, field.text + to, static_cast<size_t>(field.length - to + 1) * sizeof(char16_t));
        field.length -= to - from;
        field.caret = field.selectionEnd = from;
        to = from;
    };
    switch (code) {
    case kKeyLeft:
        // With a selection Left collapses it to its start; without one it moves back one unit,
        // stopping at 0. Example: caret 5 and selectionEnd 2 both become 2.
        field.caret = field.selectionEnd = from > 0 && from == to ? from - 1 : from;
        break;
    case kKeyRight:
        // Right mirrors Left: a selection collapses to its end, otherwise the caret moves one unit
        // forward, stopping at the length.
        field.caret = field.selectionEnd = to < field.length && from == to ? to + 1 : to;
        break;
    case kKeyUp:
    case kKeyDown: {
        // The caret keeps its column on the previous or next line of breaks.
        int32_t lineStart = field.caret;
        while (lineStart > 0 && field.text[lineStart - 1] != u'\r' && field.text[lineStart - 1] != u'\n') lineStart--;
        int32_t column = field.caret - lineStart;
        int32_t target;
        if (code == kKeyUp) {
            // On the first line Up is handled but changes nothing and redraws nothing.
            if (lineStart == 0) return 1;
            int32_t previous = lineStart - 1;
            while (previous > 0 && field.text[previous - 1] != u'\r' && field.text[previous - 1] != u'\n') previous--;
            // The column is clamped to the end of the previous line, lineStart - 1 being its break
            // unit. Example: "abc\nhello" with the caret at column 4 of "hello" lands at 3, the
            // end of "abc".
            target = previous + column < lineStart - 1 ? previous + column : lineStart - 1;
        } else {
            int32_t next = field.caret;
            while (next < field.length && field.text[next] != u'\r' && field.text[next] != u'\n') next++;
            // On the last line Down is handled but changes nothing.
            if (next == field.length) return 1;
            next++;
            int32_t end = next;
            while (end < field.length && field.text[end] != u'\r' && field.text[end] != u'\n') end++;
            target = next + column < end ? next + column : end;
        }
        field.caret = field.selectionEnd = target;
        break;
    }
    case kKeyBackspace:
        if (!editable) return 0;
        // Without a selection the unit before the caret becomes a one-unit selection and is
        // removed.
        if (from == to && from > 0) from--;
        removeSelection();
        // Every edit writes the text back to the bound variable.
        storeVariable(layer, field);
        break;
    default: {
        if (!editable) return 0;
        if (code == kKeyEnter && (field.record.flags & kFieldMultiline) == 0) return 0;
        // The key code is used directly as the unit, so Enter inserts '\r', which breakLines
        // treats as a line break that starts with the indent.
        char16_t unit = static_cast<char16_t>(code);
        removeSelection();
        // Once maxLength units are present nothing more is inserted; a maxLength of 0 means no
        // limit.
        if (field.record.maxLength != 0 && field.length >= field.record.maxLength) break;
        if (!reserveText(field, field.length + 1)) return 1;
        // Moves the tail, terminator included, one unit up to open a gap at the caret.
        std::memmove(field.text + field.caret + 1, field.text + field.caret,
                     static_cast<size_t>(field.length - field.caret + 1) * sizeof(char16_t));
        field.text[field.caret] = unit;
        field.length++;
        field.caret = field.selectionEnd = field.caret + 1;
        storeVariable(layer, field);
        break;
    }
    }
    clampCaret(field);
    markChanged(field);
    return 1;
}

// ---- drawing ----

namespace {

// A filled rectangle (raster units) as two vertical edges.
void addRectangle(render::EdgeBuilder& builder, render::Paint* paint, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // An empty or inverted rectangle, or a missing paint, adds nothing.
    if (paint == nullptr || left >= right || top >= bottom) return;
    int32_t depth = 0;
    render::addEdgeWith(builder, render::straightEdge({left, top}, {left, bottom}), paint, nullptr, render::kRuleToggle, depth);
    render::addEdgeWith(builder, render::straightEdge({right, top}, {right, bottom}), paint, nullptr, render::kRuleToggle, depth);
}

render::Paint* solidPaint(render::Raster& raster, render::ObjectGeometry& geometry, uint32_t colour, uint32_t order) {
    render::Paint* paint = render::paintCreate(raster);
    if (paint == nullptr) return nullptr;
    // The colour's four bytes, lowest first, go to paintSetSolid in that order.
    render::paintSetSolid(*paint, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24);
    paint->order = order;
    // Each paint is linked at the head of the geometry's paint list.
    paint->next = geometry.paints;
    geometry.paints = paint;
    return paint;
}

// A device-font field laid out in device pixels under its matrix.
struct FieldLayout {
    // Created for each layout and deleted by releaseLayout.
    platform::DeviceFont* font;
    char16_t* shown;     // the text as drawn ("*" for passwords)
    int32_t* advances;   // pixels
    // One entry more than kMaxLines so starts[lineCount] can hold the text length as the end of
    // the last line.
    int32_t starts[kMaxLines + 1];
    // At most kMaxLines even when breakLines counts more.
    int32_t lineCount;
    Rectangle pixels;    // the field's bounds in device pixels
    int32_t left, right, top, bottom; // the layout rectangle in device pixels
    int32_t indent;      // pixels
    int32_t lineStep;    // pixels
    // At least 1, even for a field lower than one line.
    int32_t visibleLines;
};

void releaseLayout(FieldLayout& layout) {
    platform::deviceFontDelete(layout.font);
    vokFree(layout.shown);
    vokFree(layout.advances);
    // The pointers are reset after their blocks are released.
    layout.font = nullptr;
    layout.shown = nullptr;
    layout.advances = nullptr;
}

bool layOut(TextField& field, int32_t pixelHeight, int32_t width, int32_t indent, FieldLayout& layout) {
    layout.font = platform::deviceFontCreate(pixelHeight);
    // At least one unit is allocated so an empty field still gets blocks.
    int32_t units = field.length > 0 ? field.length : 1;
    layout.shown = static_cast<char16_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(char16_t)));
    layout.advances = static_cast<int32_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(int32_t)));
    // On failure the blocks already made stay in the layout for the caller to release.
    if (layout.font == nullptr || layout.shown == nullptr || layout.advances == nullptr) {
        reportAllocationFailure(kAllocTextField);
        return false;
    }
    bool password = (field.record.flags & kFieldPassword) != 0;
    for (int32_t i = 0; i < field.length; i++) {
        char16_t unit = field.text[i];
        // In a password field every unit but a line break is shown as '*', so lines still break
        // where the text does. Advances are measured one unit at a time.
        layout.shown[i] = password && unit != u'\r' && unit != u'\n' ? u'*' : unit;
        layout.advances[i] = platform::deviceTextWidth(layout.font, &layout.shown[i], 1);
    }
    int32_t count = breakLines(layout.shown, field.length, layout.advances, width, indent,
                               (field.record.flags & kFieldWordWrap) != 0, layout.starts, kMaxLines);
    // The sentinel below needs a clamped count so it lands inside starts.
    layout.lineCount = count < kMaxLines ? count : kMaxLines;
    layout.starts[layout.lineCount] = field.length;
    return true;
}

// True for a field drawn with embedded outlines (the use-outlines flag and a
// font with glyphs).
bool usesOutlines(const TextField& field, render::FontView& font) {
    const EditTextRecord& record = field.record;
    // A field whose character has no movie can have no font, so it is drawn with the device font.
    if ((record.flags & kFieldUseOutlines) == 0 || field.object->character->movie == nullptr) return false;
    movie::Character* fontCharacter = movie::lookupCharacter(*field.object->character->movie, record.fontId);
    return render::fontViewOf(fontCharacter, font) && font.glyphCount != 0;
}

// Lays a device-font field out under `matrix` (twips to raster units, a the
// anti-aliasing factor). False for rotated or skewed fields and when memory
// runs out (the layout is then released).
bool layOutDevice(TextField& field, const Matrix& matrix, int32_t a, FieldLayout& layout) {
    // Reset first so releaseLayout after a false return finds no stale pointers.
    layout = {};
    // Only scaling and translation are laid out; a negative or zero scale fails as well.
    if (matrix.b != 0 || matrix.c != 0 || matrix.a <= 0 || matrix.d <= 0) return false;
    const EditTextRecord& record = field.record;
    Rectangle box = transformRectangle(matrix, field.bounds); // raster units
    // Pixel sizes: the matrix gives raster units per twip in 16.16.
    auto toPixels = [&](int32_t twips, Fixed scale) { return static_cast<int32_t>((static_cast<int64_t>(twips) * scale / a + 0x8000) >> 16); };
    int32_t pixelHeight = toPixels(record.fontHeight, matrix.d) + 1;
    // Minimum edges round down and maximum edges round up, so the pixel rectangle covers the whole
    // box.
    layout.pixels = {box.xMin / a, (box.xMax + a - 1) / a, box.yMin / a, (box.yMax + a - 1) / a};
    layout.left = box.xMin / a + toPixels(kFieldInset + record.leftMargin, matrix.a);
    layout.right = box.xMax / a - toPixels(kFieldInset + record.rightMargin, matrix.a);
    layout.top = box.yMin / a + toPixels(kFieldInset, matrix.d);
    // The bottom reaches half a font height past the inset, so a line starting in that strip is
    // still counted and drawn.
    layout.bottom = box.yMax / a - toPixels(kFieldInset, matrix.d) + pixelHeight / 2;
    layout.indent = toPixels(record.indent, matrix.a);
    if (!layOut(field, pixelHeight, layout.right - layout.left, layout.indent, layout)) {
        releaseLayout(layout);
        return false;
    }
    // Font height plus scaled leading, at least one pixel even when leading is negative.
    layout.lineStep = platform::deviceFontHeight(layout.font) + toPixels(record.leading, matrix.d);
    if (layout.lineStep < 1) layout.lineStep = 1;
    layout.visibleLines = (layout.bottom - layout.top) / layout.lineStep;
    if (layout.visibleLines < 1) layout.visibleLines = 1;
    return true;
}

// The line holding text position `position` (the last line whose start is
// not after it).
int32_t lineOf(const FieldLayout& layout, int32_t position) {
    // Linear scan, at most kMaxLines steps.
    int32_t line = 0;
    while (line + 1 < layout.lineCount && layout.starts[line + 1] <= position) line++;
    return line;
}

// Moves the first visible line so that the caret's line is shown, and keeps
// it within the lines there are.
void scrollToCaret(TextField& field, const FieldLayout& layout) {
    int32_t caretLine = lineOf(layout, field.caret);
    if (caretLine < field.scrollLine) field.scrollLine = caretLine;
    if (caretLine >= field.scrollLine + layout.visibleLines) field.scrollLine = caretLine - layout.visibleLines + 1;
    int32_t last = layout.lineCount - layout.visibleLines;
    if (field.scrollLine > last) field.scrollLine = last;
    if (field.scrollLine < 0) field.scrollLine = 0;
}

// The units of line i that are drawn (line breaks left out).
int32_t lineEnd(const FieldLayout& layout, const TextField& field, int32_t line) {
    // The last line ends at the text's length; trailing line breaks are then dropped.
    int32_t end = line + 1 < layout.lineCount ? layout.starts[line + 1] : field.length;
    while (end > layout.starts[line] && (layout.shown[end - 1] == u'\r' || layout.shown[end - 1] == u'\n')) end--;
    return end;
}

// The device x where line `line` starts (indent and alignment applied).
int32_t lineLeft(const FieldLayout& layout, const TextField& field, int32_t line, int32_t end) {
    int32_t start = layout.starts[line];
    int32_t width = 0;
    for (int32_t i = start; i < end; i++) width += layout.advances[i];
    // The indent applies to the first line and to lines after a '\r'. Alignment 1 places the line
    // against the right edge, 2 centres it, any other value keeps it at the left; both ignore the
    // indent.
    int32_t x = layout.left + (line == 0 || (start > 0 && field.text[start - 1] == u'\r') ? layout.indent : 0);
    if (field.record.alignment == 1) x = layout.right - width;
    else if (field.record.alignment == 2) x = layout.left + (layout.right - layout.left - width) / 2;
    return x;
}

// Fills a rectangle of the bitmap (its own pixels) with one word.
void fillBitmap(render::BitmapImage& image, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t word) {
    // Clamped to the image so callers may pass rectangles partly outside it.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > image.width) right = image.width;
    if (bottom > image.height) bottom = image.height;
    for (int32_t y = top; y < bottom; y++) {
        uint32_t* row = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        for (int32_t x = left; x < right; x++) row[x] = word;
    }
}

// A field with the use-outlines flag and a font with glyphs is drawn like
// static text, laid out in twips with the font's advances (half the height
// for a glyph without one); characters without a glyph take no room.
bool buildOutlineField(TextField& field, render::Raster& raster, render::EdgeBuilder& builder, render::ObjectGeometry& geometry,
                       const Matrix& matrix) {
    const EditTextRecord& record = field.record;
    movie::Character* fontCharacter = field.object->character->movie != nullptr
                                          ? movie::lookupCharacter(*field.object->character->movie, record.fontId)
                                          : nullptr;
    render::FontView font;
    // False only when the field is not drawn with outlines; from here on true is returned even on
    // failure, so the caller never falls back to the device font.
    if ((record.flags & kFieldUseOutlines) == 0 || !render::fontViewOf(fontCharacter, font) || font.glyphCount == 0) return false;
    int32_t height = record.fontHeight;
    int32_t units = field.length > 0 ? field.length : 1;
    auto* glyphs = static_cast<int32_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(int32_t)));
    auto* advances = static_cast<int32_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(int32_t)));
    if (glyphs == nullptr || advances == nullptr) {
        reportAllocationFailure(kAllocTextField);
        vokFree(glyphs);
        vokFree(advances);
        return true;
    }
    bool password = (record.flags & kFieldPassword) != 0;
    for (int32_t i = 0; i < field.length; i++) {
        char16_t unit = field.text[i];
        uint32_t code = password && unit != u'\r' && unit != u'\n' ? u'*' : unit;
        glyphs[i] = render::glyphForCode(font, code);
        int32_t advance = render::glyphAdvance(font, glyphs[i]);
        // Example: advance 512 at height 240 gives 512 × 240 / 1024 = 120 twips.
        advances[i] = glyphs[i] < 0 ? 0 : advance < 0 ? height / 2 : static_cast<int32_t>(static_cast<int64_t>(advance) * height / 1024);
    }
    // These positions are in twips, not pixels, since glyphs go through the object's matrix.
    int32_t left = field.bounds.xMin + kFieldInset + record.leftMargin;
    int32_t right = field.bounds.xMax - kFieldInset - record.rightMargin;
    int32_t starts[kMaxLines + 1];
    int32_t count = breakLines(field.text, field.length, advances, right - left, record.indent, (record.flags & kFieldWordWrap) != 0,
                               starts, kMaxLines);
    if (count > kMaxLines) count = kMaxLines;
    // Without metrics the ascent and descent are 4/5 and 1/5 of the height. Example: height 240
    // gives 192 and 48, so a step of 240 plus leading.
    int32_t ascent = font.advances != nullptr && font.ascent > 0 ? font.ascent * height / 1024 : height * 4 / 5;
    int32_t descent = font.advances != nullptr && font.ascent > 0 ? font.descent * height / 1024 : height / 5;
    int32_t step = ascent + descent + record.leading;
    if (step < 1) step = 1;
    render::Paint* paint = solidPaint(raster, geometry, record.colour, 2);
    int32_t baseline = field.bounds.yMin + kFieldInset + ascent;
    // Starts at the stored scroll line, which is not clamped here, and stops once a line's top
    // passes the field's bottom.
    for (int32_t line = field.scrollLine; line < count && baseline - ascent < field.bounds.yMax; line++, baseline += step) {
        int32_t start = starts[line], end = line + 1 < count ? starts[line + 1] : field.length;
        while (end > start && (field.text[end - 1] == u'\r' || field.text[end - 1] == u'\n')) end--;
        int32_t width = 0;
        for (int32_t i = start; i < end; i++) width += advances[i];
        int32_t x = left + (line == 0 || field.text[start - 1] == u'\r' ? record.indent : 0);
        if (record.alignment == 1) x = right - width;
        else if (record.alignment == 2) x = left + (right - left - width) / 2;
        for (int32_t i = start; i < end; i++) {
            // The first glyph that cannot be added ends that line's glyphs.
            if (glyphs[i] >= 0 && !render::addGlyph(builder, font, glyphs[i], paint, matrix, height, x, baseline)) break;
            x += advances[i];
        }
    }
    vokFree(glyphs);
    vokFree(advances);
    return true;
}

// The field's pseudo pair in its movie: the bitmap and the shape.
movie::Character* pairCharacter(const TextField& field, uint16_t id) {
    movie::Movie* movie = field.object->character->movie;
    // An id of 0 means no pair and gives null.
    return movie != nullptr && id != 0 ? movie::lookupCharacter(*movie, id) : nullptr;
}

// Draws the laid-out text into the field's bitmap and puts the bitmap on the
// stage through the pseudo-shape: the bitmap covers the part of the field
// inside the frame buffer, cleared to transparent, the text drawn from the
// first visible line down; the focused field's selection is a black band
// with its text in white, its caret a one-pixel bar.
void drawDeviceField(TextFieldLayer& layer, TextField& field, render::Renderer& renderer, render::EdgeBuilder& builder,
                     render::ObjectGeometry& geometry, const FieldLayout& layout) {
    // Only the part of the field inside the frame buffer gets bitmap pixels; ox and oy move device
    // coordinates into the bitmap's.
    Rectangle shown = rectangleIntersect(layout.pixels, {0, renderer.buffer.width, 0, renderer.buffer.height});
    movie::Character* bitmap = pairCharacter(field, field.bitmapId);
    movie::Character* shape = pairCharacter(field, field.shapeId);
    if (rectangleIsEmpty(shown) || bitmap == nullptr || shape == nullptr) return;
    // The shape takes the drawn pixel rectangle scaled by 20.
    shape->bounds = {layout.pixels.xMin * 20, layout.pixels.xMax * 20, layout.pixels.yMin * 20, layout.pixels.yMax * 20};
    render::BitmapImage* image = render::ensureBitmapImage(bitmap, shown.xMax - shown.xMin, shown.yMax - shown.yMin);
    if (image == nullptr) return;
    // Cleared on every draw so earlier text and carets never remain.
    std::memset(image->pixels, 0, static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * sizeof(uint32_t));
    image->hasAlpha = 1;
    // Rows are packed, so the stride equals the width.
    platform::DeviceTextTarget target = {image->pixels, image->width, image->height, image->width};
    int32_t ox = shown.xMin, oy = shown.yMin;
    bool focused = layer.player->input.focusedField == field.object;
    int32_t from = field.caret < field.selectionEnd ? field.caret : field.selectionEnd;
    int32_t to = field.caret < field.selectionEnd ? field.selectionEnd : field.caret;
    // The colour's top byte is dropped for device text.
    uint32_t colour = field.record.colour & 0xFFFFFF;
    int32_t y = layout.top;
    for (int32_t line = field.scrollLine; line < layout.lineCount && y < layout.bottom; line++, y += layout.lineStep) {
        int32_t start = layout.starts[line], end = lineEnd(layout, field, line);
        int32_t x = lineLeft(layout, field, line, end);
        // Each line is clipped to the bitmap's width and to the top of the next line.
        platform::deviceTextDraw(layout.font, layout.shown + start, end - start, colour, platform::kAlignLeft, x - ox, y - oy,
                                 image->width, y - oy + layout.lineStep, target);
        // The selection clipped to this line; empty when it lies elsewhere.
        int32_t selStart = from > start ? from : start, selEnd = to < end ? to : end;
        if (focused && selStart < selEnd) {
            int32_t bandX = x;
            for (int32_t i = start; i < selStart; i++) bandX += layout.advances[i];
            int32_t bandWidth = 0;
            for (int32_t i = selStart; i < selEnd; i++) bandWidth += layout.advances[i];
            // The band is filled first, then the selected units are drawn again over it in white.
            fillBitmap(*image, bandX - ox, y - oy, bandX + bandWidth - ox, y - oy + layout.lineStep, 0xFF000000u);
            platform::deviceTextDraw(layout.font, layout.shown + selStart, selEnd - selStart, 0xFFFFFF, platform::kAlignLeft, bandX - ox,
                                     y - oy, bandX + bandWidth - ox, y - oy + layout.lineStep, target);
        }
        if (focused && !layer.caretHidden && from == to && field.caret >= start && field.caret <= end &&
            (field.caret < end || line + 1 >= layout.lineCount || layout.starts[line + 1] != end)) {
            int32_t caretX = x;
            for (int32_t i = start; i < field.caret; i++) caretX += layout.advances[i];
            fillBitmap(*image, caretX - ox, y - oy, caretX + 1 - ox, y - oy + layout.lineStep, 0xFF000000u);
        }
    }
    (void)render::addBitmapRectangle(builder, renderer.raster, geometry, image, ox, oy, 2);
}

void buildField(void* context, render::Renderer& renderer, movie::DisplayObject* object, const Matrix& matrix,
                render::ObjectGeometry& geometry) {
    auto* layer = static_cast<TextFieldLayer*>(context);
    TextField* field = fieldOf(object);
    // Returns before any drawing for an object without a field or a missing layer.
    if (layer == nullptr || field == nullptr) return;
    // Rotated or skewed fields are not drawn.
    if (matrix.b != 0 || matrix.c != 0 || matrix.a <= 0 || matrix.d <= 0) return;
    render::Raster& raster = renderer.raster;
    // Raster units per device pixel, the a that layOutDevice divides by.
    int32_t a = raster.factor;
    Rectangle box = transformRectangle(matrix, field->bounds); // raster units
    render::EdgeBuilder builder;
    render::edgeBuilderInit(builder, raster, geometry, false);
    const EditTextRecord& record = field->record;
    // A bordered field gets a white fill over its box and a black outline.
    if (record.flags & kFieldBorder) {
        addRectangle(builder, solidPaint(raster, geometry, 0xFFFFFFFFu, 0), box.xMin, box.yMin, box.xMax, box.yMax);
        render::strokeRectangleOutline(builder, solidPaint(raster, geometry, 0xFF000000u, 4), field->bounds, matrix);
    }
    // Fields drawn with outlines stop here; they get no scrolling to the caret, selection band or
    // caret.
    if (buildOutlineField(*field, raster, builder, geometry, matrix)) return;
    FieldLayout layout;
    if (!layOutDevice(*field, matrix, a, layout)) return;
    // The scroll line is adjusted on every draw, so the caret stays in view after edits.
    scrollToCaret(*field, layout);
    drawDeviceField(*layer, *field, renderer, builder, geometry, layout);
    releaseLayout(layout);
}

} // namespace

int32_t positionAt(TextFieldLayer& layer, TextField& field, int32_t x, int32_t y) {
    // Negative when there is no renderer, when the field is drawn with outlines, or when the
    // layout fails; callers treat it as no position.
    if (layer.renderer == nullptr) return -1;
    render::FontView font;
    if (usesOutlines(field, font)) return -1;
    // The field's matrix is built from the object's stage transform and the renderer's stage
    // matrix, so x and y are compared in the layout's device pixels.
    Matrix matrix = matrixConcatenate(render::objectToStage(field.object), layer.renderer->stageMatrix);
    FieldLayout layout;
    if (!layOutDevice(field, matrix, layer.renderer->raster.factor, layout)) return -1;
    // A point above the text picks the first visible row; a point below picks the last visible
    // row.
    int32_t row = y < layout.top ? 0 : (y - layout.top) / layout.lineStep;
    if (row >= layout.visibleLines) row = layout.visibleLines - 1;
    int32_t line = field.scrollLine + row;
    if (line >= layout.lineCount) line = layout.lineCount - 1;
    if (line < 0) line = 0;
    int32_t start = layout.starts[line], end = lineEnd(layout, field, line);
    int32_t at = lineLeft(layout, field, line, end);
    int32_t position = start;
    while (position < end) {
        int32_t advance = layout.advances[position];
        // Stops at a unit whose middle lies right of x, so a tap on a unit's right half places the
        // position after it; units running past the right edge are never passed.
        if (at + advance / 2 > x || at + advance > layout.right) break;
        at += advance;
        position++;
    }
    releaseLayout(layout);
    return position;
}

void penSelect(TextFieldLayer& layer, TextField& field, int32_t x, int32_t y, bool down) {
    // Fields with the no-select flag ignore the pen entirely.
    if ((field.record.flags & kFieldNoSelect) != 0) return;
    if (down && layer.dragging == nullptr) {
        uint32_t now = platform::tickCount();
        // A double tap is a second press at exactly the same point within kDoubleTapMilliseconds;
        // the unsigned subtraction stays correct when the tick count wraps.
        if (layer.pressed && x == layer.pressX && y == layer.pressY && now - layer.pressTick < kDoubleTapMilliseconds) {
            // A double tap selects the word around the caret.
            layer.pressed = false;
            auto separates = [](char16_t unit) { return isBreakable(unit) || unit == u'\r' || unit == u'\n'; };
            // The word is found around the current caret, which the first tap placed, not around
            // the tap point.
            int32_t from = field.caret, to = field.caret;
            while (from > 0 && !separates(field.text[from - 1])) from--;
            while (to < field.length && !separates(field.text[to])) to++;
            field.caret = from;
            field.selectionEnd = to;
            markChanged(field);
            return;
        }
        layer.pressed = true;
        layer.pressX = x;
        layer.pressY = y;
        layer.pressTick = now;
    }
    int32_t position = positionAt(layer, field, x, y);
    if (position < 0) {
        // A release where no position can be found still ends this field's drag.
        if (!down && layer.dragging == &field) layer.dragging = nullptr;
        return;
    }
    // A press starts a drag anchored at its position; a release without a drag is ignored; a
    // release during a drag sets the final position and ends it.
    if (layer.dragging == nullptr) {
        if (!down) return;
        layer.dragging = &field;
        layer.dragAnchor = position;
    } else if (!down) {
        layer.dragging = nullptr;
    }
    field.caret = position;
    // The selection runs from the drag's anchor to the pen's position.
    field.selectionEnd = layer.dragAnchor;
    clampCaret(field);
    markChanged(field);
}

void textFieldLayerInstall(TextFieldLayer& layer, movie::MoviePlayer& player, render::Renderer& renderer) {
    // The layer is reset and its address stored in the player's hooks, so it has to stay in place
    // while the player uses them.
    layer = {};
    layer.player = &player;
    player.script.textFieldPlaced = hookPlaced;
    player.script.textFieldDestroyed = hookDestroyed;
    player.script.textFieldRefresh = hookRefresh;
    player.textFields.context = &layer;
    player.textFields.setFocus = hookSetFocus;
    player.textFields.key = hookKey;
    player.textFields.selectionDragging = hookDragging;
    player.textFields.penSelect = hookPenSelect;
    layer.renderer = &renderer;
    script::ActionContext* context = script::scriptEngineOf(player);
    // The variable-change hook is installed only when the player has a script engine at this
    // point.
    if (context != nullptr) context->host.variableChanged = hookVariableChanged;
    // The renderer gets the layer as context, which buildField casts back.
    renderer.textFieldDrawer = {&layer, buildField};
}

// Fields are freed with their display objects; what is left here belongs to
// objects that are already gone, so only the field's own blocks are freed.
void textFieldLayerRelease(TextFieldLayer& layer) {
    // Pops fields from the head until the list is empty.
    while (layer.fields != nullptr) {
        TextField* field = layer.fields;
        layer.fields = field->next;
        vokFree(field->text);
        vokFree(field);
    }
}

} // namespace vok::text
