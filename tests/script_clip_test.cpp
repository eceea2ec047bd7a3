// The clip layer on real timelines: the built-in clip properties by index
// and by name, the methods of the movie clip prototype, the run limit, the
// script memory cap and the text limit.
//
// The fixture movie: sprite 2 holds shape 1 (40 x 30 px from its origin)
// and is exported as "boxSymbol"; it stands at (100, 50) px as "box". The
// script under test runs in the second frame and the movie stops there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "movie/action_queue.h"
#include "movie/display_list.h"
#include "movie_builder.h"
#include "played_movie.h"
#include "render/renderer.h"
#include "script/clip_layer.h"
#include "script_fixture.h"
#include "util/memory.h"

namespace {

using namespace vok::test;
using namespace vok;

// Builds small movies with an action builder, plays them, and checks what scripts read from and
// write to a clip, what the clip methods do, and where the run limit, the script memory cap and
// the text limit stop a run. Script assembles statements by pushing values and opcodes in the
// order the interpreter pops them. clipMovie and endlessThenReached turn those bytes into a frame
// script, and ClipRun or PlayedMovie steps the player to that frame. After the run, tests read
// back variables, display objects, the drag record or engine counters. HeardErrors collects
// script-stop codes through a global hook, so it must be alive before the run it observes.
constexpr uint8_t kGetPropertyCode = 0x22;
constexpr uint8_t kSetPropertyCode = 0x23;
constexpr uint8_t kPreviousFrameCode = 0x05;

// One script statement at a time: `var = <expression>` and the
// expressions the tests need.
struct Script {
    // Each helper appends to this builder and returns the Script so calls chain; finish() is taken
    // once the whole script has been assembled.
    ActionBuilder actions;
    // Leaves the clip object found under `name` on the stack, ready for a member read or a method
    // call.
    Script& clip(const char* name) {
        actions.pushString(name).op(op::kGetVariable);
        return *this;
    }
    // Pushes the clip and then the property name, so GetMember pops the name first and the object
    // under it.
    Script& member(const char* clipName, const char* property) {
        clip(clipName);
        actions.pushString(property).op(op::kGetMember);
        return *this;
    }
    // Arguments are pushed last first; `push` pushes one argument.
    template <typename PushArguments>
    Script& call(const char* clipName, const char* method, int count, PushArguments push) {
        // Stack order for CallMethod from bottom to top: the arguments, their count, the target
        // object, then the method name on top. The callback must push exactly `count` values, last
        // argument first.
        push(actions);
        actions.pushInteger(count);
        clip(clipName);
        actions.pushString(method).op(op::kCallMethod);
        return *this;
    }
    Script& call(const char* clipName, const char* method) {
        // Zero-argument form; the empty callback pushes nothing and the count is 0.
        return call(clipName, method, 0, [](ActionBuilder&) {});
    }
};

// Only the second main frame carries the script. The sprite's extra frames exist just for the
// frame-control tests.
Bytes clipMovie(const Bytes& script, int spriteFrames = 1) {
    MovieBuilder movie(5);
    ShapeBuilder square;
    // 800 x 600 twips at 20 twips per pixel gives the 40 x 30 px box that the read cases expect as
    // _width and _height.
    square.solidFill(0xFF00FF00).style(0, 1, 0).rectangle(0, 0, 800, 600);
    movie.defineShape(1, square, {0, 800, 0, 600});
    TagList sprite;
    sprite.placeObject2(PlaceOptions::place(1, 1));
    for (int i = 0; i < spriteFrames; i++) {
        // With more than one frame, the last frame is labelled "last"; with 4 frames that is frame
        // 4, which gotoAndStop("last") reads back.
        if (i == spriteFrames - 1 && spriteFrames > 1) sprite.frameLabel("last");
        // The stop in the sprite's first frame keeps the sprite at frame 1 unless a script moves
        // it.
        if (i == 0 && spriteFrames > 1) sprite.doAction(ActionBuilder().op(op::kStop).finish());
        sprite.showFrame();
    }
    movie.defineSprite(2, sprite);
    movie.exportAssets({{2, "boxSymbol"}});
    // (2000, 1000) twips is (100, 50) px, the position that _x, _y and the root-relative bounds
    // expect.
    movie.placeObject2(PlaceOptions::place(2, 1).at(2000, 1000).named("box"));
    movie.showFrame();
    ActionBuilder last;
    last.raw(script).op(op::kStop);
    movie.doAction(last.finish()).showFrame();
    return movie.finish();
}

// Runs the movie through its script frame.
struct ClipRun : PlayedMovie {
    explicit ClipRun(const Bytes& script, int spriteFrames = 1) : PlayedMovie(clipMovie(script, spriteFrames)) {
        // Two steps reach the second frame, whose script runs and stops the movie; nothing is
        // stepped when loading failed.
        if (loaded) steps(2);
    }
    movie::DisplayObject* box() {
        // Returns null when the root has no child named "box", as after a rename.
        script::ScriptObject* clip = child("box");
        return clip != nullptr ? script::timelineOf(clip)->display : nullptr;
    }
    script::ScriptObject* objectVariable(const char* name) {
        // Reads the root's own property only; a value that is not of a reference kind gives null
        // rather than an object.
        script::PropertyNode* node = script::lookupOwn(static_cast<script::ScriptObject*>(player->level0.timeline.scriptObject), name);
        return node != nullptr && script::isReferenceKind(node->value.kind) ? node->value.object : nullptr;
    }
};

// One built-in property: its numeric index, its name or null, and the text the fixture should give
// for it.
struct PropertyCase {
    int32_t index;
    const char* name;   // null: the index has no name
    const char* expected;
};

// Worked values: _width 40 and _height 30 come from the 800 x 600 twip shape; _target is "/box"
// from the placement name; _xmouse -100 and _ymouse -50 are the negatives of the box position
// (100, 50).
const PropertyCase kReadCases[] = {
    {0, "_x", "100"},          {1, "_y", "50"},           {2, "_xscale", "100"},
    {3, "_yscale", "100"},     {4, "_currentframe", "1"}, {5, "_totalframes", "1"},
    {6, "_alpha", "100"},      {7, "_visible", "true"},   {8, "_width", "40"},
    {9, "_height", "30"},      {10, "_rotation", "0"},    {11, "_target", "/box"},
    {12, "_framesloaded", "1"}, {13, "_name", "box"},     {14, "_droptarget", "undefined"},
    {15, "_url", "undefined"}, {16, nullptr, "undefined"}, {17, nullptr, "undefined"},
    {18, "_soundbuftime", "undefined"}, {19, "_quality", "HIGH"}, {20, "_xmouse", "-100"},
    {21, "_ymouse", "-50"},    {22, nullptr, "undefined"},
};

TEST(ClipProperties, ReadByIndexAndByName) {
    Script script;
    for (const PropertyCase& c : kReadCases) {
        // Results go to "i<index>" for the index read and "n<name>" for the name read, e.g. "i0"
        // and "n_x".
        std::string byIndex = "i" + std::to_string(c.index);
        // Undefined has no text form: such cases are read through typeof.
        bool undefined = std::string(c.expected) == "undefined";
        // GetProperty pops the index and then the target text, and pushes the value; SetVariable
        // then stores it under the name pushed first.
        script.actions.pushString(byIndex).pushString("box").pushInteger(c.index).op(kGetPropertyCode);
        if (undefined) script.actions.op(op::kTypeOf);
        script.actions.op(op::kSetVariable);
        if (c.name != nullptr) {
            script.actions.pushString(std::string("n") + c.name);
            script.member("box", c.name);
            if (undefined) script.actions.op(op::kTypeOf);
            script.actions.op(op::kSetVariable);
        }
    }
    // All reads run as one script in one run, so every case sees the same untouched box.
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    for (const PropertyCase& c : kReadCases) {
        EXPECT_EQ(run.variable(("i" + std::to_string(c.index)).c_str()), c.expected) << "index " << c.index;
        if (c.name != nullptr) {
            EXPECT_EQ(run.variable((std::string("n") + c.name).c_str()), c.expected) << c.name;
        }
    }
}

// kFixed pushes a double, so fractional pixel values reach the engine unrounded.
enum class Value { kInteger, kFixed, kText };
// readIndex names the property read back after the write, and expected is its text.
// scriptControlled is the flag the written display object should carry afterwards.
struct WriteCase {
    int32_t index;
    const char* name;
    Value kind;
    double number;
    const char* text;
    int32_t readIndex;
    const char* expected;
    bool scriptControlled;
};

// Worked values: _xscale 200 doubles the 40 px width to 80, and _yscale 50 halves the 30 px height
// to 15. _width 80 reads back as _xscale 200, and _height 60 as _yscale 200. A text _x leaves _x
// at 100 and the flag clear.
const WriteCase kWriteCases[] = {
    {0, "_x", Value::kFixed, 12.5, nullptr, 8, "40", true},      // 250 twips: checked on the object below
    {1, "_y", Value::kInteger, -7, nullptr, 1, "-7", true},
    {2, "_xscale", Value::kInteger, 200, nullptr, 8, "80", true},
    {3, "_yscale", Value::kInteger, 50, nullptr, 9, "15", true},
    {6, "_alpha", Value::kInteger, 50, nullptr, 6, "50", true},
    {7, "_visible", Value::kInteger, 0, nullptr, 7, "false", false},
    {8, "_width", Value::kInteger, 80, nullptr, 2, "200", true},
    {9, "_height", Value::kInteger, 60, nullptr, 3, "200", true},
    {8, "_width", Value::kInteger, -5, nullptr, 8, "40", true},    // negative sizes are ignored
    {10, "_rotation", Value::kInteger, 90, nullptr, 10, "90", true},
    {13, "_name", Value::kText, 0, "renamed", 13, "renamed", false},
    {4, "_currentframe", Value::kInteger, 5, nullptr, 4, "1", false},
    {0, "_x", Value::kText, 0, "left", 0, "100", false},          // no numeric meaning: ignored
    {20, "_xmouse", Value::kInteger, 5, nullptr, 20, "-100", false},
};

void pushValue(ActionBuilder& actions, const WriteCase& c) {
    switch (c.kind) {
    // The integer cases hold whole numbers, so the cast loses nothing.
    case Value::kInteger: actions.pushInteger(static_cast<int32_t>(c.number)); break;
    case Value::kFixed: actions.pushDouble(c.number); break;
    case Value::kText: actions.pushString(c.text); break;
    }
}

TEST(ClipProperties, WriteByIndexAndByName) {
    // Every case runs once by index and once by name, each in a fresh movie, so earlier writes
    // never carry over.
    for (bool byName : {false, true}) {
        for (const WriteCase& c : kWriteCases) {
            Script script;
            if (byName) {
                // SetMember pops the value, then the property name, then the object, so the object
                // goes first.
                script.clip("box");
                script.actions.pushString(c.name);
                pushValue(script.actions, c);
                script.actions.op(op::kSetMember);
            } else {
                // SetProperty pops the value, then the index, then the target text.
                script.actions.pushString("box").pushInteger(c.index);
                pushValue(script.actions, c);
                script.actions.op(kSetPropertyCode);
            }
            // Read back through the name the clip has now.
            script.actions.pushString("out").pushString(c.index == 13 ? "renamed" : "box").pushInteger(c.readIndex);
            // GetProperty pushes the value read from readIndex, and SetVariable stores it in
            // "out".
            script.actions.op(kGetPropertyCode).op(op::kSetVariable);
            ClipRun run(script.actions.finish());
            ASSERT_TRUE(run.loaded);
            std::string label = std::string(c.name) + (byName ? " by name" : " by index");
            EXPECT_EQ(run.variable("out"), c.expected) << label;
            // After the rename case the clip is only reachable as "renamed".
            movie::DisplayObject* box = script::timelineOf(run.child(c.index == 13 ? "renamed" : "box"))->display;
            EXPECT_EQ(box->scriptControlled != 0, c.scriptControlled) << label;
            if (c.kind == Value::kFixed) {
                // 12.5 px is 250 twips, so the fractional pixel must survive into the matrix
                // translation.
                EXPECT_EQ(box->matrix.tx, 250) << label;
            }
        }
    }
}

TEST(ClipProperties, ConversionsReachTheDisplayObject) {
    Script script;
    // Alpha 50 percent of a 256 scale is the alphaMultiply of 128 checked below.
    script.actions.pushString("box").pushInteger(6).pushInteger(50).op(kSetPropertyCode);        // alpha
    script.actions.pushString("box").pushInteger(10).pushInteger(90).op(kSetPropertyCode);       // rotation
    // 0.05 px is one twip, the smallest step the matrix holds.
    script.actions.pushString("box").pushInteger(0).pushDouble(0.05).op(kSetPropertyCode);       // one twip
    // _y = 0.15 (3 twips), then _y = _y + 0 five times: the position stays.
    script.actions.pushString("box").pushInteger(1).pushDouble(0.15).op(kSetPropertyCode);
    for (int i = 0; i < 5; i++) {
        // The target and index for the write are pushed first; the read of the same property goes
        // on top and is consumed before Add2.
        script.actions.pushString("box").pushInteger(1).pushString("box").pushInteger(1).op(kGetPropertyCode);
        script.actions.pushInteger(0).op(op::kAdd2).op(kSetPropertyCode);
    }
    // Writing _xscale 100 onto the rotated matrix must keep the 90 degree rotation: a and d stay
    // 0.
    script.actions.pushString("box").pushInteger(2).pushInteger(100).op(kSetPropertyCode);       // scale as it is
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    movie::DisplayObject* box = run.box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->colourTransform.alphaMultiply, 128);
    EXPECT_EQ(box->matrix.a, 0);
    // In 16.16 fixed point, 0x10000 is 1.0, so b = 1 and c = -1 with a = d = 0 is a quarter turn.
    EXPECT_EQ(box->matrix.b, 0x10000);
    EXPECT_EQ(box->matrix.c, -0x10000);
    EXPECT_EQ(box->matrix.d, 0);
    EXPECT_EQ(box->matrix.tx, 1);
    // Five reads of _y plus zero written back leave 3 twips, so conversion through pixels does not
    // drift.
    EXPECT_EQ(box->matrix.ty, 3);
}

// Host callbacks are captureless lambdas, so the value they share has to live in a global; it is
// reset before use because it outlives the test.
int32_t qualitySet = -1;

TEST(ClipProperties, QualityGoesThroughTheHost) {
    Bytes movie = clipMovie(Script().actions.finish());
    PlayedMovie played(movie);
    ASSERT_TRUE(played.loaded);
    script::ActionContext* engine = script::scriptEngineOf(*played.player);
    // Until a value is set, the host reports 1, the quality that reads back as "MEDIUM".
    engine->host.quality = [](script::ActionContext*) -> int32_t { return qualitySet < 0 ? 1 : qualitySet; };
    engine->host.setQuality = [](script::ActionContext*, int32_t quality) { qualitySet = quality; };
    qualitySet = -1;
    struct {
        const char* text;
        int32_t quality;
        const char* readBack;
    } cases[] = {{"best", 2, "HIGH"}, {"Low", 0, "LOW"}, {"medium", 1, "MEDIUM"}, {"ultra", 1, "MEDIUM"}};
    // Texts are matched without regard to case ("Low" gives 0). "ultra" expects 1, which is also
    // what the "medium" case just left.
    for (const auto& c : cases) {
        Script script;
        script.clip("box");
        script.actions.pushString("_quality").pushString(c.text).op(op::kSetMember);
        script.actions.pushString("q").pushString("box").pushInteger(19).op(kGetPropertyCode).op(op::kSetVariable);
        // The bytes are stored on the fixture because enqueue takes a pointer into them, which
        // must stay valid until runActions has run them.
        played.bytes = script.actions.finish();
        auto* root = static_cast<script::ScriptObject*>(played.player->level0.timeline.scriptObject);
        script::enqueue(*engine, played.bytes.data(), static_cast<int32_t>(played.bytes.size()), root);
        // Each case runs against the same player directly, without stepping frames, so the host
        // callbacks stay installed.
        ASSERT_EQ(script::runActions(*engine), 1);
        EXPECT_EQ(qualitySet, c.quality) << c.text;
        EXPECT_EQ(played.variable("q"), c.readBack) << c.text;
    }
}

TEST(ClipMethods, GetBoundsAgainstItselfAndTheRoot) {
    Script script;
    script.actions.pushString("own");
    script.call("box", "getBounds");
    script.actions.op(op::kSetVariable);
    script.actions.pushString("rooted");
    // Bounds in the coordinate space of _level0: the box's 0..40 x 0..30 px shifted by its
    // position (100, 50).
    script.call("box", "getBounds", 1, [](ActionBuilder& a) { a.pushString("_level0").op(op::kGetVariable); });
    script.actions.op(op::kSetVariable);
    script.actions.pushString("missing");
    // A target text that names no clip; the result is read through typeof, so a missing object
    // shows as "undefined".
    script.call("box", "getBounds", 1, [](ActionBuilder& a) { a.pushString("nothing/here"); });
    script.actions.op(op::kTypeOf).op(op::kSetVariable);
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    struct {
        const char* variable;
        const char* xMin;
        const char* yMin;
        const char* xMax;
        const char* yMax;
    } cases[] = {{"own", "0", "0", "40", "30"}, {"rooted", "100", "50", "140", "80"}};
    for (const auto& c : cases) {
        // getBounds results are objects, fetched from the root's own properties and read through
        // their xMin..yMax members.
        script::ScriptObject* bounds = run.objectVariable(c.variable);
        ASSERT_NE(bounds, nullptr) << c.variable;
        EXPECT_EQ(run.variable("xMin", bounds), c.xMin) << c.variable;
        EXPECT_EQ(run.variable("yMin", bounds), c.yMin) << c.variable;
        EXPECT_EQ(run.variable("xMax", bounds), c.xMax) << c.variable;
        EXPECT_EQ(run.variable("yMax", bounds), c.yMax) << c.variable;
    }
    EXPECT_EQ(run.variable("missing"), "undefined");
}

// Shape 1, a green box of width x height twips, and sprite 2 that places it
// in its first frame and moves it one twip on in each later frame.
void defineBoxSprite(MovieBuilder& movie, int32_t width, int32_t height, int frames = 1) {
    // Width and height are in twips; the shape's bounds equal the rectangle, so the clip's bounds
    // start at its origin.
    ShapeBuilder box;
    box.solidFill(0xFF00FF00).style(0, 1, 0).rectangle(0, 0, width, height);
    movie.defineShape(1, box, {0, width, 0, height});
    TagList sprite;
    sprite.placeObject2(PlaceOptions::place(1, 1)).showFrame();
    // Frame i+1 moves depth 1 to x = i twips, so every frame after the first holds two tags: the
    // move and the frame end.
    for (int i = 1; i < frames; i++) sprite.placeObject2(PlaceOptions::moveDepth(1).at(i, 0)).showFrame();
    movie.defineSprite(2, sprite);
}

TEST(ClipMethods, HitTestsByPointAndByClip) {
    // An empty point means the argument is the clip name "other". otherX and otherY place that
    // clip in twips.
    struct Case {
        const char* name;
        std::vector<double> point;   // empty: test against the clip "other"
        int32_t otherX, otherY;      // twips
        const char* expected;
    };
    // "box" spans (100, 50) to (140, 80) px, and the far corner still counts as a hit. "other" at
    // (2400, 1200) twips is (120, 60) px, overlapping the box. At (2800, 1000) it is (140, 50),
    // touching the box's right edge. At (4000, 4000) it is (200, 200), clear of it.
    const Case cases[] = {
        {"point inside", {110, 60}, 0, 0, "true"},
        {"point on the far corner", {140, 80}, 0, 0, "true"},
        {"point outside", {10, 10}, 0, 0, "false"},
        {"point inside, shape test", {120, 70, 1}, 0, 0, "true"},
        {"overlapping clip", {}, 2400, 1200, "true"},
        {"touching clip", {}, 2800, 1000, "true"},
        {"distant clip", {}, 4000, 4000, "false"},
    };
    for (const Case& c : cases) {
        Script script;
        script.actions.pushString("hit");
        if (c.point.empty()) {
            script.call("box", "hitTest", 1, [](ActionBuilder& a) { a.pushString("other"); });
        } else {
            std::vector<double> point = c.point;
            // Coordinates are pushed in reverse, so x, the first argument, ends up nearest the
            // top; a third value of 1 is the shape flag.
            script.call("box", "hitTest", static_cast<int>(point.size()), [point](ActionBuilder& a) {
                for (size_t i = point.size(); i-- > 0;) a.pushDouble(point[i]);
            });
        }
        script.actions.op(op::kSetVariable);
        // Each case builds its own movie, with "box" at depth 1 and "other" at depth 2, both using
        // the 40 x 30 px sprite.
        MovieBuilder movie(5);
        defineBoxSprite(movie, 800, 600);
        movie.placeObject2(PlaceOptions::place(2, 1).at(2000, 1000).named("box"));
        movie.placeObject2(PlaceOptions::place(2, 2).at(c.otherX, c.otherY).named("other")).showFrame();
        ActionBuilder last;
        last.raw(script.actions.finish()).op(op::kStop);
        movie.doAction(last.finish()).showFrame();
        PlayedMovie played(movie.finish());
        ASSERT_TRUE(played.loaded);
        played.steps(2);
        EXPECT_EQ(played.variable("hit"), c.expected) << c.name;
    }
}

// A renderer drawing the played movie into a 240 x 320 buffer; declared
// before the PlayedMovie, so it outlives the player's release.
struct AttachedRenderer {
    // Held through a unique_ptr, so the renderer object keeps its address while the hooks
    // installed on the player refer to it.
    std::unique_ptr<render::Renderer> renderer = std::make_unique<render::Renderer>();
    // 240 x 320 pixels at 4 bytes each; the stride passed below is 240 * 4 bytes to match.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(240 * 320 * 4);
    bool attached = false;
    void attach(movie::MoviePlayer& player) {
        render::rendererInit(*renderer, &player);
        render::rendererInstallHooks(*renderer, player);
        (void)render::rendererSetBuffer(*renderer, 240, 320, 240 * 4, 32, pixels.data());
        attached = true;
    }
    // Nothing was set up unless attach ran, so nothing is released.
    ~AttachedRenderer() {
        if (!attached) return;
        // The player is already destroyed when this runs, so the link is cleared before
        // rendererRelease.
        renderer->player = nullptr;
        render::rendererRelease(*renderer);
    }
};

// With the shape flag, hitTest follows the outline of what is drawn: a
// ring's hole and the corners of a rotated bar's box are misses. Without a
// renderer the flag falls back to the bounds of the parts.
TEST(ClipMethods, HitTestWithTheShapeFlagFollowsTheOutline) {
    // x and y are root pixels; withRenderer decides whether a renderer is attached before the
    // script frame.
    struct Case {
        const char* name;
        const char* clip;
        double x, y;       // pixels of the root
        bool shapeFlag;
        bool withRenderer;
        const char* expected;
    };
    // "ring" stands at (100, 50): a 40 px square with a 20 px hole in its
    // middle. "bar" stands at (100, 150): a child 40 x 5 px bar turned 45
    // degrees about its corner, so it runs from (100, 150) down to the right.
    const Case cases[] = {
        {"ring hole, box test", "ring", 120, 70, false, true, "true"},
        {"ring hole, shape test", "ring", 120, 70, true, true, "false"},
        {"ring band, shape test", "ring", 104, 54, true, true, "true"},
        {"outside the ring", "ring", 150, 70, true, true, "false"},
        {"ring hole, no renderer", "ring", 120, 70, true, false, "true"},
        {"on the turned bar", "bar", 112, 166, true, true, "true"},
        {"box corner off the bar", "bar", 126, 153, true, true, "false"},
        {"box corner, box test", "bar", 126, 153, false, true, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.actions.pushString("hit");
        // The shape flag is the third argument, so it is pushed first; y is pushed before x so x
        // is the first argument.
        script.call(c.clip, "hitTest", c.shapeFlag ? 3 : 2, [&c](ActionBuilder& a) {
            if (c.shapeFlag) a.pushBoolean(true);
            a.pushDouble(c.y).pushDouble(c.x);
        });
        script.actions.op(op::kSetVariable);
        MovieBuilder movie(5);
        ShapeBuilder ring;
        // The outer square is 0..800 twips; the second rectangle, drawn with the other fill side,
        // cuts the 200..600 twip hole. At (100, 50) that hole covers root pixels 110..130 by
        // 60..80.
        ring.solidFill(0xFF00FF00).style(0, 1, 0).rectangle(0, 0, 800, 800).style(1, 0, 0).rectangle(200, 200, 600, 600);
        movie.defineShape(1, ring, {0, 800, 0, 800});
        TagList ringSprite;
        ringSprite.placeObject2(PlaceOptions::place(1, 1)).showFrame();
        movie.defineSprite(2, ringSprite);
        ShapeBuilder bar;
        bar.solidFill(0xFF0000FF).style(0, 1, 0).rectangle(0, 0, 800, 100);
        movie.defineShape(3, bar, {0, 800, 0, 100});
        TagList barSprite;
        // 46341 / 65536 is about 0.7071, the cosine and sine of 45 degrees. The point (126, 153)
        // is (26, 3) px from the bar's origin: inside its turned bounding box of about -4..28 by
        // 0..32 px, but off the 5 px band.
        barSprite.placeObject2(PlaceOptions::place(3, 1).withMatrix({46341, 46341, -46341, 46341, 0, 0})).showFrame();
        movie.defineSprite(4, barSprite);
        movie.placeObject2(PlaceOptions::place(2, 1).at(2000, 1000).named("ring"));
        movie.placeObject2(PlaceOptions::place(4, 2).at(2000, 3000).named("bar")).showFrame();
        ActionBuilder last;
        last.raw(script.actions.finish()).op(op::kStop);
        movie.doAction(last.finish()).showFrame();
        // Declared before the player, so it is destroyed after it.
        AttachedRenderer drawing;
        PlayedMovie played(movie.finish());
        ASSERT_TRUE(played.loaded);
        // Attached after loading but before the script frame is stepped, so hitTest runs with the
        // hooks in place.
        if (c.withRenderer) drawing.attach(*played.player);
        played.steps(2);
        EXPECT_EQ(played.variable("hit"), c.expected);
    }
}

TEST(ClipMethods, FrameControlOfASpriteTimeline) {
    struct Case {
        const char* name;
        void (*build)(Script& script);
        const char* frame;
        bool playing;
    };
    // With 4 sprite frames: nextFrame twice goes from 1 to 3, and prevFrame after gotoAndStop(3)
    // goes to 2. An unknown label or a negative frame leaves frame 1 and the sprite stopped. play
    // leaves frame 1, because the read runs in the same script.
    const Case cases[] = {
        {"gotoAndStop by number", [](Script& s) { s.call("box", "gotoAndStop", 1, [](ActionBuilder& a) { a.pushInteger(3); }); }, "3", false},
        {"gotoAndStop by label", [](Script& s) { s.call("box", "gotoAndStop", 1, [](ActionBuilder& a) { a.pushString("last"); }); }, "4", false},
        {"gotoAndPlay by number text", [](Script& s) { s.call("box", "gotoAndPlay", 1, [](ActionBuilder& a) { a.pushString("2"); }); }, "2", true},
        {"gotoAndPlay of an unknown label", [](Script& s) { s.call("box", "gotoAndPlay", 1, [](ActionBuilder& a) { a.pushString("nowhere"); }); }, "1", false},
        {"gotoAndStop of a negative frame", [](Script& s) { s.call("box", "gotoAndStop", 1, [](ActionBuilder& a) { a.pushInteger(-3); }); }, "1", false},
        {"nextFrame twice", [](Script& s) { s.call("box", "nextFrame").actions.op(op::kPop); s.call("box", "nextFrame"); }, "3", false},
        {"prevFrame after a goto", [](Script& s) { s.call("box", "gotoAndStop", 1, [](ActionBuilder& a) { a.pushInteger(3); }).actions.op(op::kPop); s.call("box", "prevFrame"); }, "2", false},
        {"play", [](Script& s) { s.call("box", "play"); }, "1", true},
    };
    for (const Case& c : cases) {
        Script script;
        c.build(script);
        // Drops the result of the case's last call; in cases with two calls, the first call's
        // result was popped inside build.
        script.actions.op(op::kPop);
        // Index 4 is _currentframe, read after the calls within the same run.
        script.actions.pushString("frame").pushString("box").pushInteger(4).op(kGetPropertyCode).op(op::kSetVariable);
        // Four sprite frames give the label "last" on frame 4 and the stop action on frame 1.
        ClipRun run(script.actions.finish(), 4);
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(run.variable("frame"), c.frame) << c.name;
        // The expected playing state checks that gotoAndPlay and play start the timeline and that
        // goto to a missing or negative frame does not.
        EXPECT_EQ(script::timelineOf(run.child("box"))->playing != 0, c.playing) << c.name;
    }
}

TEST(ClipMethods, DuplicateAttachAndRemove) {
    Script script;
    // Arguments are pushed depth first, so the call is duplicateMovieClip("copy", 5).
    script.call("box", "duplicateMovieClip", 2, [](ActionBuilder& a) { a.pushInteger(5).pushString("copy"); }).actions.op(op::kPop);
    script.call("box", "duplicateMovieClip", 2, [](ActionBuilder& a) { a.pushInteger(6).pushString("gone"); }).actions.op(op::kPop);
    script.call("gone", "removeMovieClip").actions.op(op::kPop);
    // _level0.attachMovie("boxSymbol", "att", 3, {_x: 10, v: 7}) (inside box
    // itself the symbol would nest without end and stays empty)
    script.call("_level0", "attachMovie", 4, [](ActionBuilder& a) {
        // The four values under count 2 form {_x: 10, v: 7}; then depth 3, "att" and "boxSymbol"
        // make the call attachMovie("boxSymbol", "att", 3, that object).
        a.pushString("_x").pushInteger(10).pushString("v").pushInteger(7).pushInteger(2).op(op::kInitObject);
        a.pushInteger(3).pushString("att").pushString("boxSymbol");
    }).actions.op(op::kPop);
    // An export name that no symbol has; the check below expects no child "none".
    script.call("_level0", "attachMovie", 3, [](ActionBuilder& a) { a.pushInteger(4).pushString("none").pushString("noSuchSymbol"); });
    script.actions.op(op::kPop);
    script.actions.pushString("attX");
    script.member("att", "_x");
    script.actions.op(op::kSetVariable);
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    script::ScriptObject* copy = run.child("copy");
    ASSERT_NE(copy, nullptr);
    // The requested depth 5 is expected at 16384 + 5.
    EXPECT_EQ(script::timelineOf(copy)->display->depth, 16384 + 5);
    EXPECT_EQ(run.child("gone"), nullptr);
    EXPECT_EQ(run.variable("attX"), "10");
    script::ScriptObject* attached = run.child("att");
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(run.variable("v", attached), "7");
    // For depth argument 3 the attached clip is expected at 0x6003; "attX" reading "10" shows the
    // init object applied before the member read.
    EXPECT_EQ(script::timelineOf(attached)->display->depth, 0x6003);
    EXPECT_EQ(run.child("none"), nullptr);
}

TEST(ClipMethods, CountersAndTheNamesWithoutBehaviour) {
    Script script;
    script.actions.pushString("total");
    script.call("box", "getBytesTotal");
    script.actions.op(op::kSetVariable).pushString("loaded");
    script.call("box", "getBytesLoaded");
    script.actions.op(op::kSetVariable);
    // Each name must resolve to a function on the clip, and calling it with one argument must
    // return undefined.
    const char* inert[] = {"getURL", "loadMovie", "swapDepths", "uploadMovie", "globalToLocal", "localToGlobal", "loadVariables"};
    for (const char* name : inert) {
        script.actions.pushString(std::string("t_") + name);
        script.member("box", name);
        script.actions.op(op::kTypeOf).op(op::kSetVariable);
        script.actions.pushString(std::string("r_") + name);
        script.call("box", name, 1, [](ActionBuilder& a) { a.pushString("anything"); });
        script.actions.op(op::kTypeOf).op(op::kSetVariable);
    }
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    // The expected byte counts are "100" for both total and loaded in this fixture.
    EXPECT_EQ(run.variable("total"), "100");
    EXPECT_EQ(run.variable("loaded"), "100");
    for (const char* name : inert) {
        EXPECT_EQ(run.variable((std::string("t_") + name).c_str()), "function") << name;
        EXPECT_EQ(run.variable((std::string("r_") + name).c_str()), "undefined") << name;
    }
}

TEST(ClipMethods, DragsSetTheInputStateDragRecord) {
    struct Case {
        const char* name;
        std::vector<int32_t> arguments;   // lock first
        bool stop;
        bool dragging;
        uint8_t lock;
        uint8_t constrained;
        Rectangle bounds;
    };
    // Three arguments clear both the lock and the constraint even though the lock argument is 1.
    // Five arguments 10, 20, 30, 40 px become twips: xMin 200 and xMax 600 from 10 and 30, yMin
    // 400 and yMax 800 from 20 and 40.
    const Case cases[] = {
        {"no arguments", {}, false, true, 0, 0, {0, 0, 0, 0}},
        {"lock alone", {1}, false, true, 1, 0, {0, 0, 0, 0}},
        {"three arguments: neither", {1, 0, 0}, false, true, 0, 0, {0, 0, 0, 0}},
        {"lock and rectangle", {1, 10, 20, 30, 40}, false, true, 1, 1, {200, 600, 400, 800}},
        {"then stopped", {1}, true, false, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Script script;
        std::vector<int32_t> arguments = c.arguments;
        // Values are pushed last first; the first argument, the lock, becomes a Boolean and the
        // rest stay integers.
        script.call("box", "startDrag", static_cast<int>(arguments.size()), [arguments](ActionBuilder& a) {
            for (size_t i = arguments.size(); i-- > 0;) {
                if (i == 0) a.pushBoolean(arguments[i] != 0);
                else a.pushInteger(arguments[i]);
            }
        });
        script.actions.op(op::kPop);
        if (c.stop) script.call("box", "stopDrag").actions.op(op::kPop);
        ClipRun run(script.actions.finish());
        ASSERT_TRUE(run.loaded);
        // The drag record lives in the player's input state, not on the clip.
        const movie::DragRecord& drag = run.player->input.drag;
        EXPECT_EQ(drag.clip != nullptr, c.dragging) << c.name;
        // For a stopped drag only the cleared clip is checked.
        if (!c.dragging) continue;
        EXPECT_EQ(drag.clip, run.box()) << c.name;
        EXPECT_EQ(drag.lockCentre, c.lock) << c.name;
        EXPECT_EQ(drag.constrained, c.constrained) << c.name;
        if (c.constrained) {
            EXPECT_EQ(drag.bounds.xMin, c.bounds.xMin) << c.name;
            EXPECT_EQ(drag.bounds.xMax, c.bounds.xMax) << c.name;
            EXPECT_EQ(drag.bounds.yMin, c.bounds.yMin) << c.name;
            EXPECT_EQ(drag.bounds.yMax, c.bounds.yMax) << c.name;
        }
    }
}

// The copy is created, dragged and removed in one script; afterwards the drag record must no
// longer point at it.
TEST(ClipMethods, ADraggedClipThatGoesEndsTheDrag) {
    Script script;
    script.call("box", "duplicateMovieClip", 2, [](ActionBuilder& a) { a.pushInteger(5).pushString("copy"); }).actions.op(op::kPop);
    script.call("copy", "startDrag").actions.op(op::kPop);
    script.call("copy", "removeMovieClip").actions.op(op::kPop);
    ClipRun run(script.actions.finish());
    ASSERT_TRUE(run.loaded);
    EXPECT_EQ(run.child("copy"), nullptr);
    EXPECT_EQ(run.player->input.drag.clip, nullptr);
}

// Every allocation of a frame that reads and writes properties and calls the
// methods may fail: nothing crashes and nothing leaks.
TEST(ClipMethods, EveryFailedAllocationIsSurvived) {
    // One frame covering a property write and read, getBounds, duplicateMovieClip, attachMovie
    // with an init object, hitTest, startDrag and a name read.
    Script script;
    script.actions.pushString("box").pushInteger(2).pushInteger(150).op(kSetPropertyCode);
    script.actions.pushString("w").pushString("box").pushInteger(8).op(kGetPropertyCode).op(op::kSetVariable);
    script.actions.pushString("b");
    script.call("box", "getBounds");
    script.actions.op(op::kSetVariable);
    script.call("box", "duplicateMovieClip", 2, [](ActionBuilder& a) { a.pushInteger(5).pushString("copy"); }).actions.op(op::kPop);
    script.call("_level0", "attachMovie", 4, [](ActionBuilder& a) {
        a.pushString("v").pushInteger(7).pushInteger(1).op(op::kInitObject);
        a.pushInteger(3).pushString("att").pushString("boxSymbol");
    }).actions.op(op::kPop);
    script.call("box", "hitTest", 1, [](ActionBuilder& a) { a.pushString("copy"); }).actions.op(op::kPop);
    script.call("box", "startDrag").actions.op(op::kPop);
    script.actions.pushString("n");
    script.member("box", "_name");
    script.actions.op(op::kSetVariable);
    Bytes movie = clipMovie(script.actions.finish());
    // Each round builds a fresh player from the same movie bytes.
    long completed = sweepAllocationFailures([&](SweepRound& round) {
        PlayedMovie played(movie);
        if (!played.loaded) return;
        // The first step runs outside the failing window, so only the script frame's allocations
        // can fail.
        played.steps(1);
        startFailing(round);
        played.steps(1);
        stopFailing(round);
        if (!round.fired) {
            // With no failure the write _xscale 150 took effect: 40 px x 1.5 = 60.
            EXPECT_EQ(played.variable("w"), "60");
        }
    });
    // More than one round means at least one allocation in the frame was made to fail.
    EXPECT_GT(completed, 1);
}

// ---- The run limit, the memory cap and the text limit --------------------------------------

std::vector<int> heardCodes;
// Other categories are ignored, so only script-stop codes are recorded.
void hearErrors(int, int category, int code) {
    if (category == script::kErrorCategoryScriptStop) heardCodes.push_back(code);
}

struct HeardErrors {
    // Clears codes left by an earlier test before installing the hook; the destructor removes it
    // again.
    HeardErrors() {
        heardCodes.clear();
        setErrorHook(hearErrors);
    }
    ~HeardErrors() { setErrorHook(nullptr); }
};

// Frame 2 loops for ever with `body` inside the loop (frame 1 leaves time
// to set the limits); frame 3 sets "reached".
Bytes endlessThenReached(const Bytes& setup, const Bytes& body) {
    // Frame 1 is empty, giving the test a step in which to set limits before the endless frame
    // runs.
    MovieBuilder movie(5);
    movie.showFrame();
    ActionBuilder forever;
    forever.raw(setup);
    // The jump goes back by the body's length plus five, the size of the jump itself, landing on
    // the body's first byte; an empty body jumps to itself.
    forever.raw(body).jump(static_cast<int16_t>(-static_cast<int>(body.size()) - 5));
    movie.doAction(forever.finish()).showFrame();
    // Frame 3 can only be reached when the endless run is cut and playback goes on.
    movie.doAction(ActionBuilder().pushString("reached").pushInteger(1).op(op::kSetVariable).op(op::kStop).finish()).showFrame();
    return movie.finish();
}

// The body is n = n + 1; read into "n" after a run, it shows how often the loop went round.
Bytes countingLoop() {
    ActionBuilder body;
    body.pushString("n").pushString("n").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    Bytes bytes = body.finish();
    bytes.pop_back();   // without the end code
    return bytes;
}

TEST(RunLimit, OnTheFakeClockItIsAnActionCountFromTheSetting) {
    HeardErrors heard;
    Bytes movie = endlessThenReached({}, countingLoop());
    PlayedMovie played(movie);
    ASSERT_TRUE(played.loaded);
    script::ActionContext* engine = script::scriptEngineOf(*played.player);
    script::setRunLimit(*engine, 3);   // 3 ms: 75,000 actions
    played.steps(3);
    EXPECT_EQ(played.variable("reached"), "1");
    // Exactly one run passed its budget: the endless frame.
    EXPECT_EQ(engine->budgetExceeded, 1u);
    EXPECT_EQ(engine->lastStop, script::kRunStoppedByTime);
    // On the fake clock the limit is an action count. The run may pass it by at most 8 actions
    // before the check stops it.
    EXPECT_GE(engine->mostActionsInRun, 3 * script::kActionsPerMillisecond);
    EXPECT_LE(engine->mostActionsInRun, 3 * script::kActionsPerMillisecond + 8);
    // Exactly one stop code was reported, encoded as the category plus the reason.
    EXPECT_EQ(heardCodes, std::vector<int>{script::kErrorCategoryScriptStop + script::kRunStoppedByTime});
    // The player's run guard is back to 0 after the stopped run.
    EXPECT_EQ(played.player->runGuard, 0);
}

TEST(RunLimit, OnThePlatformClockItIsTime) {
    HeardErrors heard;
    ScriptFixture f;
    platform::useRealClock();
    script::setRunLimit(*f.context, 5);
    ActionBuilder actions;
    // The endless loop runs straight in the fixture; it is stopped by elapsed real time, 5 ms,
    // rather than by a count.
    actions.raw(countingLoop()).jump(static_cast<int16_t>(-static_cast<int>(countingLoop().size()) - 5));
    // A run stopped by its limit still returns 1 from the fixture.
    EXPECT_EQ(f.run(actions.finish()), 1);
    EXPECT_EQ(f.context->lastStop, script::kRunStoppedByTime);
    EXPECT_EQ(heardCodes, std::vector<int>{script::kErrorCategoryScriptStop + script::kRunStoppedByTime});
    // The next run starts afresh.
    EXPECT_EQ(f.run(ActionBuilder().pushString("next").pushInteger(2).op(op::kSetVariable).finish()), 1);
    EXPECT_EQ(f.variable("next"), "2");
}

TEST(RunLimit, TheMemoryCapStopsAScriptThatKeepsObjects) {
    HeardErrors heard;
    // a = []; i = 0; loop { a[i] = {x: i}; i++ }
    ActionBuilder setup;
    // a = [] comes from InitArray with a count of 0 elements.
    setup.pushString("a").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
    setup.pushString("i").pushInteger(0).op(op::kSetVariable);
    ActionBuilder body;
    body.pushString("a").op(op::kGetVariable).pushString("i").op(op::kGetVariable);
    // Pushing "x", i and count 1 before InitObject builds {x: i}; SetMember stores it as a[i].
    body.pushString("x").pushString("i").op(op::kGetVariable).pushInteger(1).op(op::kInitObject).op(op::kSetMember);
    body.pushString("i").pushString("i").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    PlayedMovie played(endlessThenReached(vok::test::body(setup), vok::test::body(body)));
    ASSERT_TRUE(played.loaded);
    script::ActionContext* engine = script::scriptEngineOf(*played.player);
    // A 1 MiB cap; each kept object adds to scriptMemory until the run is stopped.
    script::setScriptMemoryCap(*engine, 1 << 20);
    played.steps(3);
    EXPECT_EQ(engine->lastStop, script::kRunStoppedByMemory);
    EXPECT_EQ(heardCodes.front(), script::kErrorCategoryScriptStop + script::kRunStoppedByMemory);
    // Stopped past the cap but before twice the cap.
    EXPECT_GT(engine->scriptMemory, 1 << 20);
    EXPECT_LT(engine->scriptMemory, 2 << 20);
    EXPECT_EQ(played.variable("reached"), "1");
    // Stopping a run for memory leaves the player running; it does not ask it to quit.
    EXPECT_EQ(played.player->quitRequested, 0);
}

// A two-frame movie that doubles a text 20 times passes the text limit: the
// doubling that would pass it fails alone and the movie reaches frame 2.
TEST(RunLimit, PassingTheTextLimitIsNoAllocationFailure) {
    HeardErrors heard;
    MovieBuilder movie(5);
    ActionBuilder doubling;
    // 4096 characters doubled 20 times would be 4096 x 2^20 characters, far past any single text
    // the loop could keep.
    doubling.pushString("s").pushString(std::string(4096, 'x')).op(op::kSetVariable);
    doubling.pushString("i").pushInteger(0).op(op::kSetVariable);
    ActionBuilder body;
    body.pushString("s").pushString("s").op(op::kGetVariable).pushString("s").op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
    body.pushString("i").pushString("i").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
    // The loop condition i < 20 keeps going after a doubling fails, so i counts all 20 passes.
    body.pushString("i").op(op::kGetVariable).pushInteger(20).op(op::kLess2);
    Bytes bodyBytes = body.finish();
    bodyBytes.pop_back();
    // The branch offset leaves out the end code removed above, so the branch returns to the body's
    // start while the condition holds.
    doubling.raw(bodyBytes).branchIfTrue(static_cast<int16_t>(-static_cast<int>(bodyBytes.size()) - 5));
    movie.doAction(doubling.finish()).showFrame();
    movie.doAction(ActionBuilder().pushString("reached").pushInteger(1).op(op::kSetVariable).op(op::kStop).finish()).showFrame();
    PlayedMovie played(movie.finish());
    ASSERT_TRUE(played.loaded);
    played.steps(3);
    EXPECT_EQ(played.variable("reached"), "1");
    EXPECT_EQ(played.variable("i"), "20");
    // Passing the text limit does not abort the script, unlike a real allocation failure.
    EXPECT_FALSE(script::scriptEngineOf(*played.player)->abortFlag);
    EXPECT_EQ(played.player->quitRequested, 0);
    ASSERT_FALSE(heardCodes.empty());
    EXPECT_EQ(heardCodes.front(), script::kScriptTextLimitCode);
}

// After a real allocation failure no further action runs, in the byte
// interpreter and in a decoded loop alike: a SetVariable after a failed
// Add2 stores nothing.
TEST(RunLimit, AnAllocationFailureStopsTheRunBeforeTheNextAction) {
    // The same program runs both in the byte interpreter and in the decoded path.
    for (bool bytesOnly : {true, false}) {
        ActionBuilder setup;
        setup.pushString("s").pushString("text").op(op::kSetVariable).pushString("i").pushInteger(0).op(op::kSetVariable);
        ActionBuilder body;
        body.pushString("v").pushString("s").op(op::kGetVariable).pushString("s").op(op::kGetVariable).op(op::kAdd2).op(op::kSetVariable);
        body.pushString("i").pushString("i").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
        body.pushString("i").op(op::kGetVariable).pushInteger(3).op(op::kLess2);
        Bytes bodyBytes = body.finish();
        bodyBytes.pop_back();
        ActionBuilder actions;
        Bytes setupBytes = setup.finish();
        setupBytes.pop_back();
        // Setup and body are joined without their end codes, so the branch back lands on the
        // body's start.
        actions.raw(setupBytes).raw(bodyBytes).branchIfTrue(static_cast<int16_t>(-static_cast<int>(bodyBytes.size()) - 5));
        Bytes program = actions.finish();
        // The failing allocation moves one step on each pass until a run completes with no failure
        // fired.
        for (long failing = 1; failing < 200; failing++) {
            ScriptFixture f;
            f.context->byteInterpreterOnly = bytesOnly;
            failAllocationAt(failing);
            int result = f.run(program);
            bool fired = allocationFailureFired();
            failAllocationAt(0);
            if (!fired) break;
            // A failed run leaves the abort flag set. "v" holds either nothing or a whole "text" +
            // "text", never a partial result.
            if (result == 0) {
                EXPECT_TRUE(f.context->abortFlag);
                std::string v = f.variable("v");
                EXPECT_TRUE(v == "<missing>" || v == "texttext") << "allocation " << failing << (bytesOnly ? " bytes" : " decoded") << ": " << v;
            }
        }
    }
}

// A frame script that loops a timeline request over a long sprite ("s",
// 400 frames of two tags) pays for the tags each request replays or steps
// over: the run stops after about as many tags as its limit buys, not after
// millions.
TEST(RunLimit, GotosAndLabelSearchesPayForTheTagsTheyVisit) {
    // At 400 frames the sprite has 800 tags, so each replay or search is costly compared with one
    // action.
    constexpr int kSpriteFrames = 400;
    struct Case {
        const char* name;
        Bytes body;   // runs with "s" as the target
    };
    // Each body sets the target to "s", runs the request there and sets the target back to the
    // root.
    auto targeted = [](const ActionBuilder& inner) {
        ActionBuilder body;
        body.setTarget("s").raw(vok::test::body(inner)).setTarget("");
        return vok::test::body(body);
    };
    const Case cases[] = {
        {"to the end and back", targeted(ActionBuilder().gotoFrame(kSpriteFrames - 1).gotoFrame(0))},
        {"to the end, one back", targeted(ActionBuilder().gotoFrame(kSpriteFrames - 1).op(kPreviousFrameCode))},
        {"a missing label", targeted(ActionBuilder().gotoLabel("nowhere"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeardErrors heard;
        MovieBuilder movie(5);
        defineBoxSprite(movie, 200, 200, kSpriteFrames);
        movie.placeObject2(PlaceOptions::place(2, 1).named("s")).showFrame();
        ActionBuilder forever;
        // Loops the request for ever; only the run limit can end the frame.
        forever.raw(c.body).jump(static_cast<int16_t>(-static_cast<int>(c.body.size()) - 5));
        movie.doAction(forever.finish()).showFrame();
        movie.doAction(ActionBuilder().pushString("reached").pushInteger(1).op(op::kSetVariable).op(op::kStop).finish()).showFrame();
        PlayedMovie played(movie.finish());
        ASSERT_TRUE(played.loaded);
        script::ActionContext* engine = script::scriptEngineOf(*played.player);
        script::setRunLimit(*engine, 3);   // 3 ms: 75,000 actions
        // After two steps the looping frame has run and been cut.
        played.steps(2);
        // Everything from the load on, the looping frame's run included.
        uint64_t visited = played.player->stage.tagsVisited;
        EXPECT_EQ(played.variable("reached"), "1");
        EXPECT_EQ(engine->lastStop, script::kRunStoppedByTime);
        EXPECT_EQ(heardCodes, std::vector<int>{script::kErrorCategoryScriptStop + script::kRunStoppedByTime});
        // The limit buys 75,000 / 4 tags; the request that passes it may
        // finish its replay (two at most in one loop) and the frame step
        // visits a few more.
        uint64_t bought = 3 * script::kActionsPerMillisecond / script::kActionsPerVisitedTag;
        // With 75,000 / 4 = 18,750 tags bought, at least 16,875 visited shows tags are paid for.
        EXPECT_GE(visited, bought * 9 / 10);
        // At most 18,750 + 1,600 + 16 = 20,366: the 1,600 covers two unfinished 400-frame replays
        // of two tags per frame.
        EXPECT_LE(visited, bought + 4 * kSpriteFrames + 16);
    }
}

// Texts count against the memory cap: a loop that keeps 1 KiB texts in an
// array is stopped by the cap (also inside a function, whose parameter holds
// a text while the texts are measured), one that makes as many but keeps
// only the last runs on to the run limit (what it dropped is not held
// against it).
TEST(RunLimit, TheMemoryCapCountsTheTextsScriptsKeep) {
    // store names the index variable for a[...]; null means the text goes to t and the previous
    // one is dropped.
    struct Case {
        const char* name;
        const char* store;   // the element name of a[...], or null: t = the text
        bool inFunction;     // the loop runs in f(p), called as f(s), and joins p
        script::RunStopReason expected;
    };
    const Case cases[] = {
        {"kept in an array", "i", false, script::kRunStoppedByMemory},
        {"kept by a function", "i", true, script::kRunStoppedByMemory},
        {"dropped at once", nullptr, false, script::kRunStoppedByTime},
    };
    // The cap is 1,048,576 bytes.
    constexpr uint64_t kCap = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeardErrors heard;
        // a = []; s = 1 KiB of "x"; i = 0; loop { a[i] = s + i (or t = s + i); i++ }
        ActionBuilder setup;
        setup.pushString("a").pushInteger(0).op(op::kInitArray).op(op::kSetVariable);
        setup.pushString("s").pushString(std::string(1024, 'x')).op(op::kSetVariable);
        setup.pushString("i").pushInteger(0).op(op::kSetVariable);
        ActionBuilder body;
        // The kept cases leave a and a[i]'s index on the stack for SetMember; the dropped case
        // leaves only the name "t" for SetVariable.
        if (c.store != nullptr) body.pushString("a").op(op::kGetVariable).pushString(c.store).op(op::kGetVariable);
        else body.pushString("t");
        // Joining p or s with i makes a new text of about 1 KiB on each pass.
        body.pushString(c.inFunction ? "p" : "s").op(op::kGetVariable).pushString("i").op(op::kGetVariable).op(op::kAdd2);
        body.op(c.store != nullptr ? op::kSetMember : op::kSetVariable);
        body.pushString("i").pushString("i").op(op::kGetVariable).op(op::kIncrement).op(op::kSetVariable);
        Bytes loop = vok::test::body(body);
        if (c.inFunction) {
            // function f(p) { for (;;) body }  f(s);  and the frame's own loop stays empty.
            ActionBuilder function;
            // Inside f, the loop runs for ever, so f never returns and the run limits end it
            // there.
            function.raw(loop).jump(static_cast<int16_t>(-static_cast<int>(loop.size()) - 5));
            defineFunction(setup, "f", {"p"}, vok::test::body(function));
            // Calls f(s) with one argument and pops its result, which is never produced because f
            // loops.
            setup.pushString("s").op(op::kGetVariable).pushInteger(1).pushString("f").op(op::kCallFunction).op(op::kPop);
            // The frame's own loop is emptied, so f's loop is the one that runs.
            loop.clear();
        }
        PlayedMovie played(endlessThenReached(vok::test::body(setup), loop));
        ASSERT_TRUE(played.loaded);
        script::ActionContext* engine = script::scriptEngineOf(*played.player);
        script::setScriptMemoryCap(*engine, kCap);
        // 20 ms: 500,000 actions, room for about 40 MiB of texts.
        script::setRunLimit(*engine, 20);
        played.steps(3);
        EXPECT_EQ(played.variable("reached"), "1");
        EXPECT_EQ(engine->lastStop, c.expected);
        ASSERT_FALSE(heardCodes.empty());
        EXPECT_EQ(heardCodes.front(), script::kErrorCategoryScriptStop + c.expected);
        long made = std::stol(played.variable("i"));
        if (c.expected == script::kRunStoppedByMemory) {
            // Stopped within an eighth of the cap past it.
            EXPECT_GT(made, static_cast<long>(kCap / 1040));
            EXPECT_LT(made, static_cast<long>(kCap * 9 / 8 / 1024));
            // More than three quarters of the cap must be counted as text memory.
            EXPECT_GT(engine->textMemory, kCap * 3 / 4);
        } else {
            // More than 8,192 texts made: eight times what the cap could hold if they were kept.
            EXPECT_GT(made, static_cast<long>(8 * kCap / 1024));
        }
    }
}

// A destroyed clip with nothing queued costs nothing; with entries queued,
// exactly its own are dropped.
TEST(ActionQueueForget, DropsExactlyTheDestroyedClipsEntries) {
    movie::ActionQueue queue{};
    // The queue must be set up before use and released at the end.
    ASSERT_TRUE(movie::actionQueueInit(queue, 4));
    movie::DisplayObject a{};
    movie::DisplayObject b{};
    const uint8_t code[] = {0};
    // Three lists each for a and b, interleaved; every enqueue raises the clip's own counter.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(movie::enqueueActions(queue, code, &a, 1));
        ASSERT_TRUE(movie::enqueueActions(queue, code, &b, 1));
    }
    EXPECT_EQ(a.queuedActionLists, 3);
    // Forgetting a clip drops its entries and resets its counter, leaving the other clip's counter
    // at 3.
    movie::forgetActionsOf(queue, &a);
    EXPECT_EQ(a.queuedActionLists, 0);
    EXPECT_EQ(b.queuedActionLists, 3);
    int forBoth[2] = {0, 0};
    const uint8_t* start = nullptr;
    movie::DisplayObject* clip = nullptr;
    int32_t length = 0;
    // Draining the queue shows which clips still had entries; taking b's three brings its counter
    // back to 0.
    while (movie::takeActions(queue, &start, &clip, &length)) {
        if (clip == &a) forBoth[0]++;
        if (clip == &b) forBoth[1]++;
    }
    EXPECT_EQ(forBoth[0], 0);
    EXPECT_EQ(forBoth[1], 3);
    EXPECT_EQ(b.queuedActionLists, 0);
    movie::actionQueueRelease(queue);
}

} // namespace
