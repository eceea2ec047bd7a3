// Text fields: binding to variables both ways, line breaking, alignment and
// password masking as drawn, and the out-of-memory sweep over a layout.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/player.h"
#include "movie_builder.h"
#include "platform/device_text.h"
#include "script/action_value.h"
#include "script/movie_binding.h"
#include "script/script_object.h"
#include "text/text_field.h"
#include "util/memory.h"
#include "vok.h"

namespace vok::test {
namespace {

constexpr uint8_t kSetVariable = 0x1D;
constexpr int kWidth = 120, kHeight = 60;

struct FieldSetup {
    uint16_t flags = 0;
    std::string variable;
    std::optional<std::string> initialText;
    uint8_t alignment = 0;
    uint16_t maxLength = 0;
    Rectangle bounds = {0, 2400, 0, 600};
};

// DefineEditText with a device font (no outlines) of the default height.
Body editText(uint16_t id, const FieldSetup& setup) {
    uint16_t flags = setup.flags;
    if (setup.initialText) flags |= text::kFieldHasText;
    if (setup.maxLength != 0) flags |= text::kFieldHasMaxLength;
    if (setup.alignment != 0) flags |= text::kFieldHasLayout;
    Body body;
    body.u16(id).rectangle(setup.bounds).u16(flags);
    if (flags & text::kFieldHasMaxLength) body.u16(setup.maxLength);
    if (flags & text::kFieldHasLayout) body.u8(setup.alignment).u16(0).u16(0).u16(0).u16(0);
    body.string(setup.variable);
    if (setup.initialText) body.string(*setup.initialText);
    return body;
}

// A movie whose first frame may set variables, then places the field; a
// second frame may set more.
Bytes fieldMovie(const FieldSetup& setup, const Bytes& firstActions = {}, const Bytes& secondActions = {}) {
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    if (!firstActions.empty()) movie.doAction(firstActions);
    movie.tag(37, editText(1, setup));
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.showFrame();
    if (!secondActions.empty()) movie.doAction(secondActions);
    movie.showFrame();
    return movie.finishContainer(false);
}

Bytes setString(const std::string& name, const std::string& value) {
    return ActionBuilder().pushString(name).pushString(value).op(kSetVariable).finish();
}
Bytes setInteger(const std::string& name, int32_t value) {
    return ActionBuilder().pushString(name).pushInteger(value).op(kSetVariable).finish();
}

struct FieldHost {
    VokHostContext context{};
    VokPlayer* player = nullptr;
    std::vector<uint8_t> pixels;

    explicit FieldHost(const Bytes& file) {
        player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &context);
        if (player == nullptr) return;
        pixels.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        VokSetBuffer(player, kWidth, kHeight, kWidth * 4, 32, pixels.data());
        VokPlay(player);
    }
    ~FieldHost() {
        if (player != nullptr) VokClose(player);
    }
    text::TextField* field() const { return player != nullptr ? player->textFields.fields : nullptr; }
    std::u16string shown() const {
        text::TextField* f = field();
        return f != nullptr ? std::u16string(f->text, static_cast<size_t>(f->length)) : u"<none>";
    }
    std::string variable(const char* name) const {
        script::ActionContext* engine = script::scriptEngineOf(player->movie);
        auto* root = static_cast<script::ScriptObject*>(player->movie.level0.timeline.scriptObject);
        script::PropertyNode* node = script::lookupOwn(root, name);
        if (node == nullptr) return "<missing>";
        char* text = script::toStringValue(*engine, node->value);
        std::string result = text != nullptr ? text : "<nothing>";
        vokFree(text);
        return result;
    }
    void step() { VokHandleEvent(player, 0x900, 0, 1); }
    std::vector<uint8_t> picture() {
        VokSetBuffer(player, kWidth, kHeight, kWidth * 4, 32, pixels.data());
        return pixels;
    }
};

struct BindingCase {
    const char* name;
    FieldSetup setup;
    Bytes actions;
    std::u16string shown;
    const char* variable; // after binding, null: no variable to check
};

// The text a field shows when placed, and the variable it leaves behind.
TEST(TextFieldBinding, PlacedFieldTakesItsText) {
    const BindingCase cases[] = {
        {"number", {0, "score", std::nullopt}, setInteger("score", 5), u"5", "5"},
        {"string over initial text", {0, "name", std::string("init")}, setString("name", "bound"), u"bound", "bound"},
        {"missing variable takes the initial text", {0, "title", std::string("hello")}, {}, u"hello", "hello"},
        {"no variable name", {0, "", std::string("plain")}, {}, u"plain", nullptr},
        {"missing variable without text", {0, "empty", std::nullopt}, {}, u"", nullptr},
    };
    for (const BindingCase& c : cases) {
        FieldHost host(fieldMovie(c.setup, c.actions));
        ASSERT_NE(host.field(), nullptr) << c.name;
        EXPECT_EQ(host.shown(), c.shown) << c.name;
        if (c.variable != nullptr) {
            EXPECT_EQ(host.variable(c.setup.variable.c_str()), c.variable) << c.name;
        }
    }
}

// A script that sets the variable changes the field; a shorter text clamps
// the caret; editing the field sets the variable.
TEST(TextFieldBinding, BothWays) {
    FieldHost host(fieldMovie({0, "word", std::string("start")}, {}, setString("word", "ab")));
    text::TextField* field = host.field();
    ASSERT_NE(field, nullptr);
    field->caret = field->selectionEnd = 5;
    host.step();
    EXPECT_EQ(host.shown(), u"ab");
    EXPECT_EQ(field->caret, 2);
    text::TextFieldLayer& layer = host.player->textFields;
    EXPECT_EQ(text::editField(layer, *field, 'c'), 1);
    EXPECT_EQ(host.variable("word"), "abc");
    EXPECT_EQ(text::editField(layer, *field, 8), 1); // backspace
    EXPECT_EQ(text::editField(layer, *field, 8), 1);
    EXPECT_EQ(host.variable("word"), "a");
    EXPECT_EQ(host.shown(), u"a");
}

// Read-only fields ignore editing keys, maximum length stops insertion, and
// enter inserts a carriage return only in multiline fields.
TEST(TextFieldEditing, FlagsLimitEditing) {
    struct Case {
        const char* name;
        uint16_t flags;
        uint16_t maxLength;
        std::vector<uint16_t> keys;
        std::u16string shown;
    } cases[] = {
        {"read-only", text::kFieldReadOnly, 0, {'x', 8, 13}, u"ab"},
        {"maximum length", 0, 3, {'x', 'y', 'z'}, u"abx"},
        {"enter in a single line", 0, 0, {13, 'x'}, u"abx"},
        {"enter in a multiline field", text::kFieldMultiline, 0, {13, 'x'}, u"ab\rx"},
        {"caret moves", 0, 0, {1, 1, 'x', 2, 'y'}, u"xayb"},
    };
    for (const Case& c : cases) {
        FieldSetup setup{c.flags, "v", std::string("ab")};
        setup.maxLength = c.maxLength;
        FieldHost host(fieldMovie(setup));
        text::TextField* field = host.field();
        ASSERT_NE(field, nullptr) << c.name;
        field->caret = field->selectionEnd = field->length;
        for (uint16_t key : c.keys) text::editField(host.player->textFields, *field, key);
        EXPECT_EQ(host.shown(), c.shown) << c.name;
    }
}

struct BreakCase {
    const char* name;
    std::u16string text;
    int32_t width;
    int32_t indent;
    bool wrap;
    std::vector<int32_t> starts;
};

// Every unit 10 wide: lines break after the last space or hyphen that
// fits, at the unit itself when the line has none (after it when it is a
// space), and at every line feed or carriage return whether wrapping or not.
TEST(TextFieldLayout, BreaksLines) {
    const BreakCase cases[] = {
        {"fits", u"abc def", 70, 0, true, {0}},
        {"after the space", u"abc defgh", 60, 0, true, {0, 4}},
        {"after the hyphen", u"ab-cdefg", 50, 0, true, {0, 3}},
        {"no break point", u"abcdefgh", 30, 0, true, {0, 3, 6}},
        {"no wrap", u"abc defgh", 30, 0, false, {0}},
        {"line feed and return", u"ab\ncd\ref", 100, 0, false, {0, 3, 6}},
        {"indent narrows the first line", u"abcd efg", 60, 20, true, {0, 5}},
    };
    for (const BreakCase& c : cases) {
        std::vector<int32_t> advances(c.text.size(), 10);
        int32_t starts[16];
        int32_t count = text::breakLines(c.text.data(), static_cast<int32_t>(c.text.size()), advances.data(), c.width, c.indent,
                                         c.wrap, starts, 16);
        EXPECT_EQ(std::vector<int32_t>(starts, starts + count), c.starts) << c.name;
    }
}

// With the box double (each character a box 9 pixels wide at the default
// height), the ink of a one-line field starts at the layout's left edge,
// ends at its right edge or sits in its middle, as aligned.
TEST(TextFieldDrawing, AlignmentPlacesTheLine) {
    platform::useBoxDeviceText(true);
    struct Case {
        uint8_t alignment;
        int firstInk;
    } cases[] = {{0, 3}, {1, 98}, {2, 50}};
    for (const Case& c : cases) {
        FieldSetup setup{0, "", std::string("abc")};
        setup.alignment = c.alignment;
        setup.bounds = {0, 2400, 0, 600};
        FieldHost host(fieldMovie(setup));
        std::vector<uint8_t> picture = host.picture();
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; x++) {
            const uint8_t* p = &picture[(static_cast<size_t>(10) * kWidth + x) * 4];
            if (p[0] != 255) {
                if (first < 0) first = x;
                last = x;
            }
        }
        // Three boxes of 9 pixels, each inked from its second to its eighth column.
        EXPECT_EQ(last - first, 18 + 6) << int(c.alignment);
        int expectedFirst = c.alignment == 0 ? 2 + 1 : c.alignment == 1 ? 118 - 27 + 1 : 2 + (116 - 27) / 2 + 1;
        EXPECT_EQ(first, expectedFirst) << int(c.alignment);
    }
    platform::useBoxDeviceText(false);
}

// A password field holding "abc" draws what a plain field holding "***"
// draws, and not what a plain "abc" draws.
TEST(TextFieldDrawing, PasswordShowsStars) {
    auto draw = [](uint16_t flags, const char* text) {
        FieldHost host(fieldMovie({flags, "", std::string(text)}));
        return host.picture();
    };
    std::vector<uint8_t> password = draw(text::kFieldPassword, "abc");
    EXPECT_EQ(password, draw(0, "***"));
    EXPECT_NE(password, draw(0, "abc"));
}

// Laying out and drawing a field with allocation N failing, for every N:
// no crash and no leak.
TEST(TextFieldDrawing, LayoutSurvivesAllocationFailures) {
    Bytes file = fieldMovie({text::kFieldBorder | text::kFieldWordWrap, "v", std::string("some words to wrap in the field")});
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        FieldHost host(file);
        ASSERT_NE(host.field(), nullptr);
        startFailing(round);
        render::rendererRebuildAll(host.player->renderer);
        stopFailing(round);
    });
    EXPECT_GT(completed, 1);
}

} // namespace
} // namespace vok::test

namespace vok::test {
namespace {

// The focused field shows a one-pixel caret after its text, and the blink
// phase hides it again (box double: the caret after "ab" is at x = 2 + 18).
TEST(TextFieldDrawing, CaretBlinksInTheFocusedField) {
    platform::useBoxDeviceText(true);
    FieldHost host(fieldMovie({0, "", std::string("ab")}));
    text::TextField* field = host.field();
    ASSERT_NE(field, nullptr);
    std::vector<uint8_t> unfocused = host.picture();
    host.player->movie.textFields.setFocus(&host.player->movie, field->object);
    field->caret = field->selectionEnd = field->length;
    text::setCaretVisible(host.player->textFields, true);
    std::vector<uint8_t> shown = host.picture();
    text::setCaretVisible(host.player->textFields, false);
    std::vector<uint8_t> hidden = host.picture();
    EXPECT_EQ(hidden, unfocused);
    std::vector<int> columns;
    for (size_t i = 0; i < shown.size(); i += 4) {
        if (shown[i] != hidden[i]) columns.push_back(static_cast<int>((i / 4) % kWidth));
    }
    ASSERT_FALSE(columns.empty());
    for (int column : columns) EXPECT_EQ(column, 20);
    platform::useBoxDeviceText(false);
}

} // namespace
} // namespace vok::test

namespace vok::test {
namespace {

// A field with the use-outlines flag draws its text with the embedded
// glyphs: two glyphs "a", each a box half an em wide, at height 400 twips
// (20 pixels) from the layout's left edge (2 pixels) and baseline.
TEST(TextFieldDrawing, OutlineFieldsUseTheEmbeddedGlyphs) {
    ShapeBuilder box;
    box.solidFill(0xFF000000).style(0, 1, 0).rectangle(0, -1024, 512, 0);
    Bytes glyph = box.writeGlyph();
    Body font;
    font.u16(9).u16(2).bytes(glyph);
    Body info;
    info.u16(9).u8(4).bytes("Face", 4).u8(0).u8('a');
    Body field;
    field.u16(1).rectangle({0, 2400, 0, 600}).u16(text::kFieldHasFont | text::kFieldUseOutlines | text::kFieldHasText | text::kFieldHasColour);
    field.u16(9).u16(400).rgba(0xFF0000FF).string("").string("aa");
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    movie.tag(10, font).tag(13, info).tag(37, field);
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.showFrame();
    FieldHost host(movie.finishContainer(false));
    std::vector<uint8_t> picture = host.picture();
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    EXPECT_EQ(pixel(4, 10), 0xFFFF0000u);  // first glyph
    EXPECT_EQ(pixel(20, 10), 0xFFFF0000u); // second glyph
    EXPECT_EQ(pixel(25, 10), 0xFFFFFFFFu); // after the text
    EXPECT_EQ(pixel(4, 19), 0xFFFFFFFFu);  // below the baseline
}

} // namespace
} // namespace vok::test
