// Text fields: binding to variables both ways, line breaking, alignment and
// password masking as drawn, the out-of-memory sweep over a layout; the
// pseudo pair each field draws through, pen selection, scrolling with the
// caret, the "_changed" frame; the device layer and the overlay.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/player.h"
#include "movie/caption.h"
#include "movie/dictionary.h"
#include "movie/timeline.h"
#include "platform/platform.h"
#include "render/overlay.h"
#include "render_scene.h"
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
    std::optional<uint32_t> colour = std::nullopt; // colour word (red in the low byte)
};

// DefineEditText with a device font (no outlines) of the default height.
Body editText(uint16_t id, const FieldSetup& setup) {
    uint16_t flags = setup.flags;
    if (setup.initialText) flags |= text::kFieldHasText;
    if (setup.maxLength != 0) flags |= text::kFieldHasMaxLength;
    if (setup.alignment != 0) flags |= text::kFieldHasLayout;
    if (setup.colour) flags |= text::kFieldHasColour;
    Body body;
    body.u16(id).rectangle(setup.bounds).u16(flags);
    if (flags & text::kFieldHasColour) body.rgba(*setup.colour);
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

    explicit FieldHost(const Bytes& file, uint32_t flags = 0) {
        player = DllVokCreate(file.data(), static_cast<int>(file.size()), flags, 0, &context);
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

namespace vok::test {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u, kOpaqueRed = 0xFFFF0000u, kOpaqueWhite = 0xFFFFFFFFu;

uint32_t screenPixel(const std::vector<uint8_t>& picture, int x, int y) {
    const uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// Two fields, placed at depths 1 and 2, after an optional shape of the
// movie's own with id `takenId`.
Bytes twoFieldMovie(uint16_t takenId) {
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    if (takenId != 0) {
        ShapeBuilder square;
        square.solidFill(0xFF000000).style(0, 1, 0).rectangle(0, 0, 20, 20);
        movie.defineShape(takenId, square, {0, 20, 0, 20});
    }
    movie.tag(37, editText(1, {0, "", std::string("one")}));
    movie.tag(37, editText(2, {0, "", std::string("two"), 0, 0, {0, 2400, 600, 1200}}));
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.placeObject2(PlaceOptions::place(2, 2));
    movie.showFrame();
    return movie.finishContainer(false);
}

// Each placed field gets a bitmap and a pseudo-shape: 55505 + 2k and the
// id after it, or the first free odd id when the movie holds the bitmap's
// id, or holds the shape's id as a character of its own.
TEST(TextFieldPseudoPair, IdsCountUpAndSkipTakenOnes) {
    struct Case {
        const char* name;
        uint16_t taken;
        uint16_t first, second; // bitmap ids of the fields placed first and second
    } cases[] = {
        {"nothing taken", 0, 55505, 55507},
        {"bitmap id taken", 55505, 55507, 55509},
        {"shape id taken by the movie", 55506, 55507, 55509},
    };
    for (const Case& c : cases) {
        FieldHost host(twoFieldMovie(c.taken));
        text::TextField* second = host.field();
        ASSERT_NE(second, nullptr) << c.name;
        text::TextField* first = second->next;
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first->bitmapId, c.first) << c.name;
        EXPECT_EQ(second->bitmapId, c.second) << c.name;
        movie::Movie& movie = host.player->movie.level0;
        for (const text::TextField* field : {first, second}) {
            EXPECT_EQ(field->shapeId, field->bitmapId + 1) << c.name;
            movie::Character* bitmap = movie::lookupCharacter(movie, field->bitmapId);
            movie::Character* shape = movie::lookupCharacter(movie, field->shapeId);
            ASSERT_NE(bitmap, nullptr) << c.name;
            ASSERT_NE(shape, nullptr) << c.name;
            EXPECT_EQ(bitmap->kind, movie::kKindBitmap) << c.name;
            EXPECT_EQ(shape->kind, movie::kKindShape) << c.name;
            EXPECT_EQ(shape->tagCode, 2) << c.name;
        }
        // The movie's own character stays what it was.
        if (c.taken != 0) {
            EXPECT_NE(movie::lookupCharacter(movie, c.taken)->data, nullptr) << c.name;
        }
    }
}

// The text is drawn by device text into the field's bitmap (transparent
// where there is no ink, the text colour where a box covers it), and the
// pseudo-shape shows that bitmap where the field is; its bounds are the
// field's pixel rectangle in twips.
TEST(TextFieldPseudoPair, BitmapHoldsTheTextAndReachesTheScreen) {
    platform::useBoxDeviceText(true);
    struct Case {
        std::optional<uint32_t> colour;
        uint32_t ink; // 0xAARRGGBB
    } cases[] = {{std::nullopt, kOpaqueBlack}, {0xFF0000FFu, kOpaqueRed}};
    for (const Case& c : cases) {
        FieldSetup setup{0, "", std::string("ab")};
        setup.colour = c.colour;
        FieldHost host(fieldMovie(setup));
        std::vector<uint8_t> picture = host.picture();
        text::TextField* field = host.field();
        ASSERT_NE(field, nullptr);
        movie::Character* bitmap = movie::lookupCharacter(host.player->movie.level0, field->bitmapId);
        ASSERT_NE(bitmap, nullptr);
        auto* image = static_cast<render::BitmapImage*>(bitmap->decoded);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 120);
        EXPECT_EQ(image->height, 30);
        // The first box: the line starts 2 pixels in and down, the box
        // 1 pixel further in and 2 rows down.
        EXPECT_EQ(image->pixels[6 * image->width + 5], c.ink);
        EXPECT_EQ(image->pixels[0], 0u);
        EXPECT_EQ(image->pixels[6 * image->width + 40], 0u);
        EXPECT_EQ(screenPixel(picture, 5, 6), c.ink);
        EXPECT_EQ(screenPixel(picture, 40, 6), kOpaqueWhite);
        movie::Character* shape = movie::lookupCharacter(host.player->movie.level0, field->shapeId);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->bounds.xMax, 120 * 20);
        EXPECT_EQ(shape->bounds.yMax, 30 * 20);
    }
    platform::useBoxDeviceText(false);
}

// Placing fields (and so making their pairs) and drawing them with
// allocation N failing: no crash, no leak.
TEST(TextFieldPseudoPair, PlacementSurvivesAllocationFailures) {
    Bytes file = twoFieldMovie(55505);
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        startFailing(round);
        FieldHost host(file);
        stopFailing(round);
    });
    EXPECT_GT(completed, 1);
}

// Box double: characters are 9 pixels wide from x = 2. A press, a move and
// a release select what lies between; a second press at the same point
// soon after selects the word; a no-select field ignores the pen.
TEST(TextFieldPen, PressDragAndDoubleTapSelect) {
    platform::useBoxDeviceText(true);
    platform::useFakeClock(1000);
    auto columnOf = [](int character) { return 2 + 9 * character + 2; };
    {
        FieldHost host(fieldMovie({0, "", std::string("ab cd ef")}));
        text::TextField* field = host.field();
        ASSERT_NE(field, nullptr);
        VokHandleEvent(host.player, VOK_EVENT_PEN_DOWN, columnOf(1), 10);
        EXPECT_EQ(host.player->movie.input.focusedField, field->object);
        EXPECT_EQ(field->caret, 1);
        EXPECT_EQ(field->selectionEnd, 1);
        EXPECT_TRUE(host.player->movie.textFields.selectionDragging(&host.player->movie));
        VokHandleEvent(host.player, VOK_EVENT_PEN_MOVE, columnOf(4), 10);
        EXPECT_EQ(field->caret, 4);
        EXPECT_EQ(field->selectionEnd, 1);
        VokHandleEvent(host.player, VOK_EVENT_PEN_UP, columnOf(6), 10);
        EXPECT_EQ(field->caret, 6);
        EXPECT_EQ(field->selectionEnd, 1);
        EXPECT_FALSE(host.player->movie.textFields.selectionDragging(&host.player->movie));
        // Past the text's end: the position after the last character.
        VokHandleEvent(host.player, VOK_EVENT_PEN_DOWN, 110, 10);
        VokHandleEvent(host.player, VOK_EVENT_PEN_UP, 110, 10);
        EXPECT_EQ(field->caret, 8);
        // Two taps at one point, `gap` milliseconds apart.
        auto tapTwice = [&](int x, uint32_t gap) {
            platform::advanceFakeClock(1000);
            for (int tap = 0; tap < 2; tap++) {
                if (tap == 1) platform::advanceFakeClock(gap);
                VokHandleEvent(host.player, VOK_EVENT_PEN_DOWN, x, 10);
                VokHandleEvent(host.player, VOK_EVENT_PEN_UP, x, 10);
            }
        };
        // A double tap on "c" selects "cd".
        tapTwice(columnOf(3), 200);
        EXPECT_EQ(std::min(field->caret, field->selectionEnd), 3);
        EXPECT_EQ(std::max(field->caret, field->selectionEnd), 5);
        // The selection shows as a black band with the text in white.
        std::vector<uint8_t> picture = host.picture();
        EXPECT_EQ(screenPixel(picture, 2 + 27, 12), kOpaqueBlack);  // band between the boxes
        EXPECT_EQ(screenPixel(picture, 2 + 27 + 4, 12), kOpaqueWhite); // "c" in white
        // Two presses at one point too far apart in time only place the caret.
        tapTwice(columnOf(4), 600);
        EXPECT_EQ(field->caret, 4);
        EXPECT_EQ(field->selectionEnd, 4);
    }
    {
        FieldHost host(fieldMovie({text::kFieldNoSelect, "", std::string("ab cd")}));
        text::TextField* field = host.field();
        ASSERT_NE(field, nullptr);
        text::penSelect(host.player->textFields, *field, columnOf(2), 10, true);
        EXPECT_FALSE(host.player->movie.textFields.selectionDragging(&host.player->movie));
    }
    platform::useRealClock();
    platform::useBoxDeviceText(false);
}

// A field one line tall: the caret on the last of three lines scrolls the
// field to it, moving the caret up scrolls back; the pen maps to the line
// shown.
TEST(TextFieldScroll, TheCaretLineStaysVisible) {
    platform::useBoxDeviceText(true);
    FieldHost host(fieldMovie({text::kFieldMultiline, "", std::string("aa\rbb\rcc")}));
    text::TextField* field = host.field();
    ASSERT_NE(field, nullptr);
    std::vector<uint8_t> top = host.picture();
    EXPECT_EQ(field->scrollLine, 0);
    host.player->movie.textFields.setFocus(&host.player->movie, field->object);
    field->caret = field->selectionEnd = field->length;
    std::vector<uint8_t> bottom = host.picture();
    EXPECT_EQ(field->scrollLine, 2);
    EXPECT_NE(bottom, top);
    // The pen on the one line shown lands on "cc".
    EXPECT_EQ(text::positionAt(host.player->textFields, *field, 2 + 9 + 2, 10), 7);
    host.player->movie.textFields.key(&host.player->movie, field->object, 14);
    host.picture();
    EXPECT_EQ(field->scrollLine, 1);
    host.player->movie.textFields.key(&host.player->movie, field->object, 14);
    host.picture();
    EXPECT_EQ(field->scrollLine, 0);
    platform::useBoxDeviceText(false);
}

// A movie whose field is bound to "name" and that stops on frame 0; frame 1
// is labelled "name_changed" and sets "hit".
Bytes changedFrameMovie() {
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    movie.tag(37, editText(1, {0, "name", std::string("")}));
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.doAction(ActionBuilder().op(0x07).finish());
    movie.showFrame();
    movie.frameLabel("name_changed");
    movie.doAction(setString("hit", "yes"));
    movie.showFrame();
    return movie.finishContainer(false);
}

// A key that changes the focused field's text runs the frame labelled with
// its variable's name and "_changed"; a key that changes nothing does not.
TEST(TextFieldChanged, EditingRunsTheChangedFrame) {
    struct Case {
        int key;
        const char* hit;
        const char* name;
    } cases[] = {{'x', "yes", "x"}, {1, "<missing>", ""}};
    for (const Case& c : cases) {
        FieldHost host(changedFrameMovie());
        text::TextField* field = host.field();
        ASSERT_NE(field, nullptr);
        host.player->movie.textFields.setFocus(&host.player->movie, field->object);
        VokHandleEvent(host.player, VOK_EVENT_KEY_DOWN, c.key, 0);
        EXPECT_EQ(host.variable("hit"), c.hit) << c.key;
        EXPECT_EQ(host.variable("name"), c.name) << c.key;
    }
}

// The focused field's caret and selection come back when its timeline
// places it again (a rebuild), and it has the focus again.
TEST(TextFieldFocus, SelectionSurvivesTheFieldBeingPlacedAgain) {
    MovieBuilder movie(5, {0, kWidth * 20, 0, kHeight * 20});
    movie.setBackground(255, 255, 255);
    movie.tag(37, editText(1, {0, "word", std::string("hello")}));
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.showFrame();
    movie.removeObject2(1);
    movie.placeObject2(PlaceOptions::place(1, 1));
    movie.doAction(ActionBuilder().op(0x07).finish());
    movie.showFrame();
    FieldHost host(movie.finishContainer(false));
    text::TextField* field = host.field();
    ASSERT_NE(field, nullptr);
    host.player->movie.textFields.setFocus(&host.player->movie, field->object);
    field->caret = 1;
    field->selectionEnd = 3;
    host.step();
    host.step();
    text::TextField* again = host.field();
    ASSERT_NE(again, nullptr);
    // Placed anew: the first pair went with the old field.
    ASSERT_EQ(again->bitmapId, 55507);
    EXPECT_EQ(host.player->movie.input.focusedField, again->object);
    EXPECT_EQ(again->caret, 1);
    EXPECT_EQ(again->selectionEnd, 3);
}

// The overlay is placed invisible unless the player flags are 0xF0000000;
// shown, it puts the device layer under the movie in place of the
// background.
TEST(Overlay, ShownOnlyWithTheFlagAndShowsTheDeviceLayer) {
    for (uint32_t flags : {0u, movie::kPlayerFlagsShowOverlay}) {
        bool shown = flags == movie::kPlayerFlagsShowOverlay;
        FieldHost host(fieldMovie({0, "", std::string("")}), flags);
        movie::DisplayObject* overlay = host.player->movie.level0.timeline.display->firstChild;
        ASSERT_NE(overlay, nullptr);
        ASSERT_EQ(overlay->character->id, movie::kOverlayShapeId);
        EXPECT_EQ(overlay->visible, shown ? 1 : 0);
        render::Renderer& renderer = host.player->renderer;
        // A green mark in the layer that the layer's own pass does not put
        // on top (no ink recorded): only the overlay can show it.
        platform::DeviceTextTarget layer = render::deviceLayerTarget(renderer);
        ASSERT_NE(layer.pixels, nullptr);
        layer.pixels[50 * layer.pitch + 50] = 0xFF00FF00u;
        render::rendererRebuildAll(renderer);
        std::vector<uint8_t> picture = host.picture();
        EXPECT_EQ(screenPixel(picture, 50, 50), shown ? 0xFF00FF00u : kOpaqueWhite) << flags;
        EXPECT_EQ(screenPixel(picture, 60, 50), kOpaqueWhite) << flags;
        // The script's switch turns it the other way at the next update.
        ASSERT_TRUE(movie::setOverlayVisible(host.player->movie, !shown));
        host.step();
        EXPECT_EQ(screenPixel(host.pixels, 50, 50), shown ? kOpaqueWhite : 0xFF00FF00u) << flags;
    }
}

// A running caption is drawn into the device layer, on screen over the
// movie and, with the overlay shown, in the overlay's bitmap too.
TEST(Overlay, CaptionReachesTheScreenAndTheOverlayBitmap) {
    platform::useBoxDeviceText(true);
    platform::useFakeClock(10000);
    for (uint32_t flags : {0u, movie::kPlayerFlagsShowOverlay}) {
        // The flag that shows the overlay also makes the player ignore
        // caption tracks: the caption object is made here.
        FieldHost host(fieldMovie({0, "", std::string("")}), flags);
        MovieBuilder track;
        track.captions({{0, 30, 0xFF0000, u"abc"}});
        Bytes body = tagBody(track.finish(), 202);
        auto* caption = allocZeroed<movie::Caption>(kAllocCaption);
        ASSERT_NE(caption, nullptr);
        ASSERT_TRUE(movie::readCaptionTrack(*caption, body.data(), static_cast<int32_t>(body.size())));
        host.player->movie.level0.caption = caption;
        movie::captionClockNotify(*caption, 2, platform::tickCount());
        platform::advanceFakeClock(100);
        render::rendererRebuildAll(host.player->renderer);
        std::vector<uint8_t> picture = host.picture();
        // Find the caption's ink on screen: blue (0xFF0000 with red in the
        // low byte) or the red highlight.
        int inked = 0;
        int inkX = -1, inkY = -1;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                uint32_t p = screenPixel(picture, x, y);
                if (p == 0xFF0000FFu || p == kOpaqueRed) {
                    inked++;
                    inkX = x;
                    inkY = y;
                }
            }
        }
        EXPECT_GT(inked, 0) << flags;
        movie::Character* bitmap = movie::lookupCharacter(host.player->movie.level0, movie::kOverlayBitmapId);
        ASSERT_NE(bitmap, nullptr);
        auto* image = static_cast<render::BitmapImage*>(bitmap->decoded);
        if (flags == 0) {
            EXPECT_EQ(image, nullptr);
        } else if (image != nullptr && inkX >= 0) {
            EXPECT_EQ(image->pixels[inkY * image->width + inkX], screenPixel(picture, inkX, inkY));
            EXPECT_EQ(image->pixels[0], kOpaqueWhite); // the background under the layer
        } else {
            ADD_FAILURE() << "no overlay bitmap";
        }
        host.player->movie.level0.caption = nullptr;
        movie::destroyCaption(caption);
    }
    platform::useRealClock();
    platform::useBoxDeviceText(false);
}

} // namespace
} // namespace vok::test
