// Text fields (see text_field.h).
#include "text/text_field.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/stream_reader.h"
#include "movie/timeline.h"
#include "render/device_glyphs.h"
#include "render/font.h"
#include "render/glyph_text.h"
#include "render/shape.h"
#include "script/action_value.h"
#include "script/movie_binding.h"
#include "script/script_object.h"
#include "util/memory.h"
#include "util/text.h"

namespace vok::text {

namespace {

constexpr uint16_t kKeyLeft = 1, kKeyRight = 2, kKeyBackspace = 8, kKeyEnter = 13, kKeyUp = 14, kKeyDown = 15;
constexpr int32_t kMaxLines = 256;

bool isBreakable(char16_t unit) { return unit == u' ' || unit == u'-'; }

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

void clampCaret(TextField& field) {
    if (field.caret > field.length) field.caret = field.length;
    if (field.selectionEnd > field.length) field.selectionEnd = field.length;
    if (field.caret < 0) field.caret = 0;
    if (field.selectionEnd < 0) field.selectionEnd = 0;
}

void markChanged(TextField& field) {
    field.object->changed = 1;
    if (field.object->player != nullptr) field.object->player->stage.needsUpdate = 1;
}

TextFieldLayer* layerOf(movie::MoviePlayer* player) { return static_cast<TextFieldLayer*>(player->textFields.context); }
TextField* fieldOf(movie::DisplayObject* object) { return object != nullptr ? static_cast<TextField*>(object->textField) : nullptr; }

// The script object holding a field's variable and the variable's own name:
// "name" lives in the timeline that placed the field; "target:name" and
// "target.name" in the named clip.
script::ScriptObject* variableScope(movie::MoviePlayer& player, TextField& field, const char** name, char* targetBuffer,
                                    size_t room) {
    const char* variable = field.record.variable;
    const char* split = nullptr;
    for (const char* p = variable; *p != 0; p++) {
        if (*p == ':' || *p == '.') split = p;
    }
    movie::Timeline* timeline = field.object->owner;
    *name = variable;
    if (split != nullptr) {
        size_t targetLength = static_cast<size_t>(split - variable);
        if (targetLength + 1 > room) return nullptr;
        std::memcpy(targetBuffer, variable, targetLength);
        targetBuffer[targetLength] = 0;
        *name = split + 1;
        movie::DisplayObject* target = player.script.resolveTarget != nullptr ? player.script.resolveTarget(&player, targetBuffer) : nullptr;
        timeline = target != nullptr ? target->timeline : nullptr;
    }
    return timeline != nullptr ? timeline->scriptObject : nullptr;
}

// The text as UTF-8, owned by the caller; null when out of memory.
char* textAsUtf8(const TextField& field) {
    int32_t room = field.length * 3 + 1;
    char* bytes = static_cast<char*>(vokMalloc(static_cast<size_t>(room)));
    if (bytes == nullptr) {
        reportAllocationFailure(kAllocTextField);
        return nullptr;
    }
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
    if (scope == nullptr || *name == 0) {
        if (create && field.record.initialText != nullptr) (void)setFieldText(field, field.record.initialText);
        return;
    }
    script::PropertyNode* node = script::lookupOwnVariable(scope, name);
    if (node == nullptr || node->value.kind == script::kClipReference) {
        if (!create) return;
        script::ActionValue value = field.record.initialText != nullptr
                                        ? script::makeOwnedString(script::copyText(*context, field.record.initialText))
                                        : script::makeUndefined();
        if (field.record.initialText != nullptr) (void)setFieldText(field, field.record.initialText);
        if (!script::setPropertyMove(*context, scope, name, value)) return;
        node = script::lookupOwnVariable(scope, name);
        if (node != nullptr) node->binding = &layer;
        return;
    }
    node->binding = &layer;
    char* text = script::toStringValue(*context, node->value);
    (void)setFieldText(field, text != nullptr ? text : "");
    vokFree(text);
}

// ---- hooks of the movie player ----

void hookPlaced(movie::MoviePlayer* player, movie::DisplayObject* object, bool fillFromVariable) {
    TextFieldLayer* layer = layerOf(player);
    movie::Character* character = object->character;
    if (layer == nullptr || character == nullptr || object->textField != nullptr) return;
    auto* field = allocZeroed<TextField>(kAllocTextField);
    if (field == nullptr) return;
    if (!reserveText(*field, 0)) {
        vokFree(field);
        return;
    }
    field->text[0] = 0;
    field->object = object;
    field->bounds = character->bounds;
    if (!parseEditText(character->data, character->dataLength, field->record)) field->record.variable = "";
    field->next = layer->fields;
    layer->fields = field;
    object->textField = field;
    (void)fillFromVariable; // a rebuild refreshes the field itself (textFieldRefresh)
    bindVariable(*layer, *field);
}

void hookDestroyed(movie::MoviePlayer* player, movie::DisplayObject* object) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return;
    for (TextField** link = &layer->fields; *link != nullptr; link = &(*link)->next) {
        if (*link == field) {
            *link = field->next;
            break;
        }
    }
    if (layer->dragging == field) layer->dragging = nullptr;
    if (player->input.focusedField == object) player->input.focusedField = nullptr;
    vokFree(field->text);
    vokFree(field);
    object->textField = nullptr;
}

void hookRefresh(movie::MoviePlayer* player, movie::DisplayObject* object) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return;
    readVariable(*layer, *field, false);
    markChanged(*field);
}

// A bound variable changed: every field reads its variable again (there are
// few fields, and the binding cannot say which one it was).
void hookVariableChanged(script::ActionContext* context, void* binding) {
    auto* layer = static_cast<TextFieldLayer*>(binding);
    if (layer == nullptr || layer->player == nullptr || script::scriptEngineOf(*layer->player) != context) return;
    for (TextField* field = layer->fields; field != nullptr; field = field->next) {
        if (field->record.variable == nullptr || field->record.variable[0] == 0) continue;
        readVariable(*layer, *field, false);
        markChanged(*field);
    }
}

void hookSetFocus(movie::MoviePlayer* player, movie::DisplayObject* object) {
    TextField* old = fieldOf(player->input.focusedField);
    if (old != nullptr) markChanged(*old);
    TextField* field = fieldOf(object);
    player->input.focusedField = field != nullptr ? object : nullptr;
    if (field == nullptr) return;
    field->selectionEnd = 0;
    field->caret = field->length;
    markChanged(*field);
}

int hookKey(movie::MoviePlayer* player, movie::DisplayObject* object, uint16_t code) {
    TextFieldLayer* layer = layerOf(player);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return 0;
    return editField(*layer, *field, code);
}

bool hookDragging(movie::MoviePlayer* player) {
    TextFieldLayer* layer = layerOf(player);
    return layer != nullptr && layer->dragging != nullptr;
}

} // namespace

bool parseEditText(const uint8_t* data, int32_t length, EditTextRecord& record) {
    record = {};
    record.colour = 0xFF000000u;
    record.fontHeight = kDefaultFontHeight;
    record.variable = "";
    if (data == nullptr || length <= 0) return false;
    StreamReader reader;
    readerInit(reader, data, length, 0, length);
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
        record.leading = static_cast<int16_t>(read16(reader));
    }
    const char* variable = readString(reader);
    if (reader.overrun || variable == nullptr) return false;
    record.variable = variable;
    if (record.flags & kFieldHasText) {
        const char* initial = readString(reader);
        if (!reader.overrun) record.initialText = initial;
    }
    return true;
}

bool setFieldText(TextField& field, const char* text) {
    size_t bytes = text != nullptr ? std::strlen(text) : 0;
    if (bytes > (1u << 22)) bytes = 1u << 22;
    if (!reserveText(field, static_cast<int32_t>(bytes))) return false;
    int units = utf8ToUtf16(reinterpret_cast<const uint8_t*>(text != nullptr ? text : ""), bytes, field.text, field.capacity - 1);
    field.text[units] = 0;
    field.length = units;
    clampCaret(field);
    return true;
}

void setCaretVisible(TextFieldLayer& layer, bool visible) {
    if (layer.caretHidden == !visible) return;
    layer.caretHidden = !visible;
    TextField* focused = layer.player != nullptr ? fieldOf(layer.player->input.focusedField) : nullptr;
    if (focused != nullptr) markChanged(*focused);
}

void bindVariable(TextFieldLayer& layer, TextField& field) {
    readVariable(layer, field, true);
    field.bound = true;
    markChanged(field);
}

void storeVariable(TextFieldLayer& layer, TextField& field) {
    if (field.record.variable == nullptr || field.record.variable[0] == 0) return;
    movie::MoviePlayer& player = *layer.player;
    script::ActionContext* context = script::scriptEngineOf(player);
    char target[256];
    const char* name = nullptr;
    script::ScriptObject* scope = context != nullptr ? variableScope(player, field, &name, target, sizeof target) : nullptr;
    if (scope == nullptr || *name == 0) return;
    char* bytes = textAsUtf8(field);
    if (bytes == nullptr) return;
    script::ActionValue value = script::makeOwnedString(bytes);
    // The engine tells the layer of the change, which reads back the same text.
    int32_t caret = field.caret, selectionEnd = field.selectionEnd;
    if (script::setPropertyMove(*context, scope, name, value)) {
        script::PropertyNode* node = script::lookupOwnVariable(scope, name);
        if (node != nullptr) node->binding = &layer;
    }
    field.caret = caret;
    field.selectionEnd = selectionEnd;
    clampCaret(field);
}

int32_t breakLines(const char16_t* text, int32_t length, const int32_t* advances, int32_t width, int32_t indent, bool wordWrap,
                   int32_t* starts, int32_t capacity) {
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
        if (unit == u'\n' || unit == u'\r') {
            startLine(i + 1);
            lineStart = i + 1;
            running = unit == u'\r' ? indent : 0;
            lastBreak = -1;
            continue;
        }
        running += advances[i];
        if (wordWrap && running > width && i > lineStart) {
            // A space that overflows ends its line itself: the next line
            // does not start with it.
            int32_t at = isBreakable(unit) ? i + 1 : lastBreak >= lineStart ? lastBreak + 1 : i;
            startLine(at);
            lineStart = at;
            running = 0;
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
    int32_t from = field.caret < field.selectionEnd ? field.caret : field.selectionEnd;
    int32_t to = field.caret < field.selectionEnd ? field.selectionEnd : field.caret;
    auto removeSelection = [&]() {
        if (from == to) return;
        std::memmove(field.text + from, field.text + to, static_cast<size_t>(field.length - to + 1) * sizeof(char16_t));
        field.length -= to - from;
        field.caret = field.selectionEnd = from;
        to = from;
    };
    switch (code) {
    case kKeyLeft:
        field.caret = field.selectionEnd = from > 0 && from == to ? from - 1 : from;
        break;
    case kKeyRight:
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
            if (lineStart == 0) return 1;
            int32_t previous = lineStart - 1;
            while (previous > 0 && field.text[previous - 1] != u'\r' && field.text[previous - 1] != u'\n') previous--;
            target = previous + column < lineStart - 1 ? previous + column : lineStart - 1;
        } else {
            int32_t next = field.caret;
            while (next < field.length && field.text[next] != u'\r' && field.text[next] != u'\n') next++;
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
        if (from == to && from > 0) from--;
        removeSelection();
        storeVariable(layer, field);
        break;
    default: {
        if (!editable) return 0;
        if (code == kKeyEnter && (field.record.flags & kFieldMultiline) == 0) return 0;
        char16_t unit = static_cast<char16_t>(code);
        removeSelection();
        if (field.record.maxLength != 0 && field.length >= field.record.maxLength) break;
        if (!reserveText(field, field.length + 1)) return 1;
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
    if (paint == nullptr || left >= right || top >= bottom) return;
    int32_t depth = 0;
    render::addEdgeWith(builder, render::straightEdge({left, top}, {left, bottom}), paint, nullptr, render::kRuleToggle, depth);
    render::addEdgeWith(builder, render::straightEdge({right, top}, {right, bottom}), paint, nullptr, render::kRuleToggle, depth);
}

render::Paint* solidPaint(render::Raster& raster, render::ObjectGeometry& geometry, uint32_t colour, uint32_t order) {
    render::Paint* paint = render::paintCreate(raster);
    if (paint == nullptr) return nullptr;
    render::paintSetSolid(*paint, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24);
    paint->order = order;
    paint->next = geometry.paints;
    geometry.paints = paint;
    return paint;
}

struct FieldLayout {
    platform::DeviceFont* font;
    char16_t* shown;     // the text as drawn ("*" for passwords)
    int32_t* advances;   // pixels
    int32_t starts[kMaxLines + 1];
    int32_t lineCount;
};

void releaseLayout(FieldLayout& layout) {
    platform::deviceFontDelete(layout.font);
    vokFree(layout.shown);
    vokFree(layout.advances);
}

bool layOut(TextField& field, int32_t pixelHeight, int32_t width, int32_t indent, FieldLayout& layout) {
    layout = {};
    layout.font = platform::deviceFontCreate(pixelHeight);
    int32_t units = field.length > 0 ? field.length : 1;
    layout.shown = static_cast<char16_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(char16_t)));
    layout.advances = static_cast<int32_t*>(vokMalloc(static_cast<size_t>(units) * sizeof(int32_t)));
    if (layout.font == nullptr || layout.shown == nullptr || layout.advances == nullptr) {
        reportAllocationFailure(kAllocTextField);
        return false;
    }
    bool password = (field.record.flags & kFieldPassword) != 0;
    for (int32_t i = 0; i < field.length; i++) {
        char16_t unit = field.text[i];
        layout.shown[i] = password && unit != u'\r' && unit != u'\n' ? u'*' : unit;
        layout.advances[i] = platform::deviceTextWidth(layout.font, &layout.shown[i], 1);
    }
    int32_t count = breakLines(layout.shown, field.length, layout.advances, width, indent,
                               (field.record.flags & kFieldWordWrap) != 0, layout.starts, kMaxLines);
    layout.lineCount = count < kMaxLines ? count : kMaxLines;
    layout.starts[layout.lineCount] = field.length;
    return true;
}

// The units of line i that are drawn (line breaks left out).
int32_t lineEnd(const FieldLayout& layout, const TextField& field, int32_t line) {
    int32_t end = line + 1 < layout.lineCount ? layout.starts[line + 1] : field.length;
    while (end > layout.starts[line] && (layout.shown[end - 1] == u'\r' || layout.shown[end - 1] == u'\n')) end--;
    return end;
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
        advances[i] = glyphs[i] < 0 ? 0 : advance < 0 ? height / 2 : static_cast<int32_t>(static_cast<int64_t>(advance) * height / 1024);
    }
    int32_t left = field.bounds.xMin + kFieldInset + record.leftMargin;
    int32_t right = field.bounds.xMax - kFieldInset - record.rightMargin;
    int32_t starts[kMaxLines + 1];
    int32_t count = breakLines(field.text, field.length, advances, right - left, record.indent, (record.flags & kFieldWordWrap) != 0,
                               starts, kMaxLines);
    if (count > kMaxLines) count = kMaxLines;
    int32_t ascent = font.advances != nullptr && font.ascent > 0 ? font.ascent * height / 1024 : height * 4 / 5;
    int32_t descent = font.advances != nullptr && font.ascent > 0 ? font.descent * height / 1024 : height / 5;
    int32_t step = ascent + descent + record.leading;
    if (step < 1) step = 1;
    render::Paint* paint = solidPaint(raster, geometry, record.colour, 2);
    int32_t baseline = field.bounds.yMin + kFieldInset + ascent;
    for (int32_t line = field.scrollLine; line < count && baseline - ascent < field.bounds.yMax; line++, baseline += step) {
        int32_t start = starts[line], end = line + 1 < count ? starts[line + 1] : field.length;
        while (end > start && (field.text[end - 1] == u'\r' || field.text[end - 1] == u'\n')) end--;
        int32_t width = 0;
        for (int32_t i = start; i < end; i++) width += advances[i];
        int32_t x = left + (line == 0 || field.text[start - 1] == u'\r' ? record.indent : 0);
        if (record.alignment == 1) x = right - width;
        else if (record.alignment == 2) x = left + (right - left - width) / 2;
        for (int32_t i = start; i < end; i++) {
            if (glyphs[i] >= 0 && !render::addGlyph(builder, font, glyphs[i], paint, matrix, height, x, baseline)) break;
            x += advances[i];
        }
    }
    vokFree(glyphs);
    vokFree(advances);
    return true;
}

void buildField(void* context, render::Renderer& renderer, movie::DisplayObject* object, const Matrix& matrix,
                render::ObjectGeometry& geometry) {
    auto* layer = static_cast<TextFieldLayer*>(context);
    TextField* field = fieldOf(object);
    if (layer == nullptr || field == nullptr) return;
    // Rotated or skewed fields are not drawn.
    if (matrix.b != 0 || matrix.c != 0 || matrix.a <= 0 || matrix.d <= 0) return;
    render::Raster& raster = renderer.raster;
    int32_t a = raster.factor;
    Rectangle box = transformRectangle(matrix, field->bounds); // raster units
    render::EdgeBuilder builder;
    render::edgeBuilderInit(builder, raster, geometry, false);
    const EditTextRecord& record = field->record;
    if (record.flags & kFieldBorder) {
        addRectangle(builder, solidPaint(raster, geometry, 0xFFFFFFFFu, 0), box.xMin, box.yMin, box.xMax, box.yMax);
        render::strokeRectangleOutline(builder, solidPaint(raster, geometry, 0xFF000000u, 4), field->bounds, matrix);
    }
    if (buildOutlineField(*field, raster, builder, geometry, matrix)) return;
    // Pixel sizes: the matrix gives raster units per twip in 16.16.
    auto toPixels = [&](int32_t twips, Fixed scale) { return static_cast<int32_t>((static_cast<int64_t>(twips) * scale / a + 0x8000) >> 16); };
    int32_t pixelHeight = toPixels(record.fontHeight, matrix.d) + 1;
    int32_t left = box.xMin / a + toPixels(kFieldInset + record.leftMargin, matrix.a);
    int32_t right = box.xMax / a - toPixels(kFieldInset + record.rightMargin, matrix.a);
    int32_t top = box.yMin / a + toPixels(kFieldInset, matrix.d);
    int32_t bottom = box.yMax / a - toPixels(kFieldInset, matrix.d) + pixelHeight / 2;
    FieldLayout layout;
    if (!layOut(*field, pixelHeight, right - left, toPixels(record.indent, matrix.a), layout)) {
        releaseLayout(layout);
        return;
    }
    int32_t lineStep = platform::deviceFontHeight(layout.font) + toPixels(record.leading, matrix.d);
    if (lineStep < 1) lineStep = 1;
    bool focused = layer->player->input.focusedField == object;
    int32_t from = field->caret < field->selectionEnd ? field->caret : field->selectionEnd;
    int32_t to = field->caret < field->selectionEnd ? field->selectionEnd : field->caret;
    render::Paint* textPaint = solidPaint(raster, geometry, record.colour | 0xFF000000u, 2);
    render::Paint* bandPaint = focused && from < to ? solidPaint(raster, geometry, 0xFF000000u, 1) : nullptr;
    render::Paint* selectedPaint = bandPaint != nullptr ? solidPaint(raster, geometry, 0xFFFFFFFFu, 3) : nullptr;
    Matrix toRaster = render::deviceTextMatrix(a, 0, 0);
    int32_t y = top;
    for (int32_t line = field->scrollLine; line < layout.lineCount && y < bottom; line++, y += lineStep) {
        int32_t start = layout.starts[line], end = lineEnd(layout, *field, line);
        int32_t width = 0;
        for (int32_t i = start; i < end; i++) width += layout.advances[i];
        int32_t x = left + (line == 0 || (start > 0 && field->text[start - 1] == u'\r') ? toPixels(record.indent, matrix.a) : 0);
        if (record.alignment == 1) x = right - width;
        else if (record.alignment == 2) x = left + (right - left - width) / 2;
        (void)render::addDeviceTextLine(builder, layout.font, layout.shown + start, end - start, textPaint, x * 64, y * 64, toRaster);
        // The selected part: a black band with the text over it in white.
        int32_t selStart = from > start ? from : start, selEnd = to < end ? to : end;
        if (bandPaint != nullptr && selStart < selEnd) {
            int32_t bandX = x;
            for (int32_t i = start; i < selStart; i++) bandX += layout.advances[i];
            int32_t bandWidth = 0;
            for (int32_t i = selStart; i < selEnd; i++) bandWidth += layout.advances[i];
            addRectangle(builder, bandPaint, bandX * a, y * a, (bandX + bandWidth) * a, (y + lineStep) * a);
            (void)render::addDeviceTextLine(builder, layout.font, layout.shown + selStart, selEnd - selStart, selectedPaint,
                                            bandX * 64, y * 64, toRaster);
        }
        // The caret of the focused field, a one-pixel bar.
        if (focused && !layer->caretHidden && from == to && field->caret >= start && field->caret <= end &&
            (field->caret < end || line + 1 >= layout.lineCount || layout.starts[line + 1] != end)) {
            int32_t caretX = x;
            for (int32_t i = start; i < field->caret; i++) caretX += layout.advances[i];
            addRectangle(builder, solidPaint(raster, geometry, 0xFF000000u, 5), caretX * a, y * a, (caretX + 1) * a, (y + lineStep) * a);
        }
    }
    releaseLayout(layout);
}

} // namespace

void textFieldLayerInstall(TextFieldLayer& layer, movie::MoviePlayer& player, render::Renderer& renderer) {
    layer = {};
    layer.player = &player;
    player.script.textFieldPlaced = hookPlaced;
    player.script.textFieldDestroyed = hookDestroyed;
    player.script.textFieldRefresh = hookRefresh;
    player.textFields.context = &layer;
    player.textFields.setFocus = hookSetFocus;
    player.textFields.key = hookKey;
    player.textFields.selectionDragging = hookDragging;
    script::ActionContext* context = script::scriptEngineOf(player);
    if (context != nullptr) context->host.variableChanged = hookVariableChanged;
    renderer.textFieldDrawer = {&layer, buildField};
}

// Fields are freed with their display objects; what is left here belongs to
// objects that are already gone, so only the field's own blocks are freed.
void textFieldLayerRelease(TextFieldLayer& layer) {
    while (layer.fields != nullptr) {
        TextField* field = layer.fields;
        layer.fields = field->next;
        vokFree(field->text);
        vokFree(field);
    }
}

} // namespace vok::text
