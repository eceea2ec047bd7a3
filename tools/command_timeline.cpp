// vok timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace]: plays a
// movie headless on a fake clock and prints, step by step, what the tags did
// and the display list of every timeline. Nothing is drawn; queued action
// lists run on the action engine. --vars prints the variables of every
// timeline after each step (path.name = value, values in their string form);
// --trace prints what the Trace action receives. Names, labels and texts
// from the movie are printed as UTF-8 (8-bit text is read as Latin-1).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "input/input.h"
#include "input_script.h"
#include "commands.h"
#include "host/container.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_file.h"
#include "platform/debug_hook.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "device/device.h"
#include "util/memory.h"

namespace vok::tool {
namespace {

using movie::DisplayObject;
using movie::MoviePlayer;
using movie::Timeline;
using vok::tool::InputEvent;

// The window handle given to moviePlayerInit for the headless player; nothing is ever shown in it.
constexpr platform::WindowHandle kToolWindow = 1;

// Turns a 16.16 fixed-point value into text with four decimals, truncating toward zero: 98304
// becomes 98304 * 10000 / 65536 = 15000, printed "1.5000"; -32768 becomes -5000, printed
// "-0.5000".
std::string fixedText(int32_t value) {
    // 16.16 with four decimals; enough to read scales and rotations.
    int64_t scaled = static_cast<int64_t>(value) * 10000 / 65536;
    char text[32];
    // The sign is printed on its own and both parts come from the absolute value, because -5000 /
    // 10000 is 0 in integer division and would lose the minus sign of values between -1 and 0.
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%04" PRId64, scaled < 0 ? "-" : "", (scaled < 0 ? -scaled : scaled) / 10000,
                  (scaled < 0 ? -scaled : scaled) % 10000);
    return text;
}

// Chooses the label of a trace line: "stage" for no timeline, "_levelN" for a level root whose
// display is a display-root character, then the instance name, and "depth N" as the fallback.
std::string timelineName(const Timeline* timeline) {
    if (timeline == nullptr) return "stage";
    if (timeline->isLevelRoot && timeline->display != nullptr && timeline->display->character != nullptr &&
        timeline->display->character->kind == movie::kKindDisplayRoot) {
        return "_level" + std::to_string(timeline->depth);
    }
    if (timeline->display != nullptr && timeline->display->name != nullptr) return utf8FromMovieText(timeline->display->name);
    return "depth " + std::to_string(timeline->depth);
}

// Installed as the player's trace callback, so it prints one indented line for each tag event
// while the movie loads and steps; the context pointer is not used.
void printTrace(void*, const movie::TraceEvent& event) {
    std::string where = timelineName(event.timeline);
    switch (event.kind) {
    case movie::kTraceDefine:
        std::printf("  [%s] define %s %d\n", where.c_str(), movie::characterKindName(static_cast<uint8_t>(event.value)), event.id);
        break;
    case movie::kTracePlace:
        if (event.object != nullptr && event.object->character != nullptr) {
            std::printf("  [%s] place %s %u at depth %d%s%s\n", where.c_str(),
                        movie::characterKindName(event.object->character->kind), event.object->character->id, event.id,
                        event.text != nullptr ? " as " : "", utf8FromMovieText(event.text).c_str());
        }
        break;
    case movie::kTraceMove: std::printf("  [%s] move depth %d\n", where.c_str(), event.id); break;
    case movie::kTraceRemove:
        // A zero value adds " (empty)" to the line.
        std::printf("  [%s] remove depth %d%s\n", where.c_str(), event.id, event.value ? "" : " (empty)");
        break;
    case movie::kTraceLabel:
        std::printf("  [%s] label \"%s\" on frame %d\n", where.c_str(), utf8FromMovieText(event.text).c_str(), event.id);
        break;
    case movie::kTraceActions:
        std::printf("  [%s] queue actions (%d bytes) of frame %d\n", where.c_str(), event.value, event.id);
        break;
    case movie::kTraceSound: std::printf("  [%s] start sound %d\n", where.c_str(), event.id); break;
    case movie::kTraceTune: std::printf("  tune: format %d, %d bytes\n", event.id, event.value); break;
    case movie::kTraceBackground:
        // The colour is packed with red in the lowest byte, so a value of 0x00332211 prints as
        // #112233.
        std::printf("  [%s] background #%02X%02X%02X\n", where.c_str(), event.value & 0xFF, (event.value >> 8) & 0xFF,
                    (event.value >> 16) & 0xFF);
        break;
    case movie::kTraceCaption: std::printf("  [%s] captions: %d entries\n", where.c_str(), event.value); break;
    case movie::kTraceDescription: std::printf("  [%s] description read\n", where.c_str()); break;
    // Frame events print nothing because printStage lists the display tree after each step.
    case movie::kTraceFrame: break;  // the dump below shows frames
    }
}

// Compares the matrix byte for byte with kIdentityMatrix, so a matrix differing in any field is
// printed in full.
bool isIdentity(const Matrix& m) { return std::memcmp(&m, &kIdentityMatrix, sizeof m) == 0; }
// Identity here means every multiplier is 256 and every add is 0; any other value makes
// printObject print the whole colour transform.
bool isIdentity(const ColourTransform& c) {
    return c.alphaMultiply == 256 && c.redMultiply == 256 && c.greenMultiply == 256 && c.blueMultiply == 256 &&
           c.alphaAdd == 0 && c.redAdd == 0 && c.greenAdd == 0 && c.blueAdd == 0;
}

// Appends to the current line without a newline; printObject ends the line after calling it.
void printTimelineState(const Timeline* timeline) {
    std::printf(" frame %d/%u%s", timeline->currentFrame, timeline->frameCount, timeline->playing ? "" : " stopped");
    if (timeline->currentLabel != nullptr) std::printf(" label \"%s\"", utf8FromMovieText(timeline->currentLabel).c_str());
    if (timeline->loadStatus != 0) std::printf(" load-status %d", timeline->loadStatus);
}

// Prints one line per display object and then recurses into its children, indenting two more
// spaces per level; a missing character shows as "? 0", and the matrix, colour transform, ratio,
// clip and flags appear only when they differ from their defaults.
void printObject(const DisplayObject* object, int indent) {
    const movie::Character* character = object->character;
    std::printf("%*sdepth %u: %s %u", indent, "", object->depth, character ? movie::characterKindName(character->kind) : "?",
                character ? character->id : 0);
    if (object->name != nullptr) std::printf(" \"%s\"", utf8FromMovieText(object->name).c_str());
    if (!isIdentity(object->matrix)) {
        const Matrix& m = object->matrix;
        std::printf(" matrix [%s %s %s %s %d %d]", fixedText(m.a).c_str(), fixedText(m.b).c_str(), fixedText(m.c).c_str(),
                    fixedText(m.d).c_str(), m.tx, m.ty);
    }
    if (!isIdentity(object->colourTransform)) {
        const ColourTransform& c = object->colourTransform;
        // %+d always prints the sign of the add term, so a red multiplier of 128 with an add of
        // -16 shows as "r 128-16".
        std::printf(" cxform [r %d%+d g %d%+d b %d%+d a %d%+d]", c.redMultiply, c.redAdd, c.greenMultiply, c.greenAdd,
                    c.blueMultiply, c.blueAdd, c.alphaMultiply, c.alphaAdd);
    }
    if (object->ratio != 0) std::printf(" ratio %u", object->ratio);
    if (object->clipDepth != 0) std::printf(" clip %u", object->clipDepth);
    if (object->scriptControlled) std::printf(" script-controlled");
    if (!object->visible) std::printf(" hidden");
    if (object->timeline != nullptr) printTimelineState(object->timeline);
    std::printf("\n");
    for (const DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        printObject(child, indent + 2);
    }
}

// Used as runActions when scripts are off or no engine could be attached: the queued action lists
// are discarded and never run.
int dropActions(MoviePlayer* player) {
    movie::discardPendingActions(player->actions);
    return 1;
}

// Debug hook used with --trace: messages on the "device" channel are labelled "device", and every
// other channel, including a null one, is labelled "trace".
void printTraced(void*, const char* channel, const char* text) {
    // The device layer's requests show under their own name.
    bool device = channel != nullptr && std::strcmp(channel, "device") == 0;
    std::printf("  %s: %s\n", device ? "device" : "trace", utf8FromMovieText(text).c_str());
}

// Every variable of every timeline, one "path.name = value" line each, in
// path order (timelines) and table order (names). The walk goes down the
// display tree, which holds exactly the timelines that are shown.
void collectVariables(script::ActionContext& engine, const DisplayObject* object, std::vector<std::string>& lines) {
    // Display objects without a timeline or script object contribute no lines, but their children
    // are still walked below.
    const Timeline* timeline = object->timeline;
    auto* scriptObject = timeline != nullptr ? static_cast<script::ScriptObject*>(timeline->scriptObject) : nullptr;
    char path[1024];
    // A negative result from dotTargetPath skips this timeline's variables, while its children are
    // still visited.
    if (scriptObject != nullptr && movie::dotTargetPath(object, path, sizeof path) >= 0) {
        for (const script::PropertyNode* node : scriptObject->properties.nodes) {
            // Prototype links are left out so only the timeline's own variables are listed.
            if (node->value.kind == script::kPrototypeLink) continue;
            char* text = script::toStringValue(engine, node->value);
            // A value whose string form comes back null is printed as an empty string; the whole
            // line goes through the movie-text-to-UTF-8 conversion.
            lines.push_back(utf8FromMovieText((std::string(path) + "." + node->name + " = " + (text != nullptr ? text : "")).c_str()));
            vokFree(text);
        }
    }
    for (const DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        collectVariables(engine, child, lines);
    }
}

// Prints nothing when no script engine is attached. Lines are gathered from every level under the
// stage top and then sorted as whole strings, so the printed order is by text and does not depend
// on property table order.
void printVariables(MoviePlayer& player) {
    script::ActionContext* engine = script::scriptEngineOf(player);
    if (engine == nullptr) return;
    std::vector<std::string> lines;
    for (const DisplayObject* level = player.stage.top.firstChild; level != nullptr; level = level->nextSibling) {
        collectVariables(*engine, level, lines);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

// The renderer and input layer behind --input.
struct PenAndKeys {
    render::Renderer renderer{};
    input::InputLayer layer{};
    std::vector<uint8_t> pixels;
};

// Order matters: the renderer is initialised and hooked into the player first, and the input layer
// is then built on that renderer.
void startPenAndKeys(MoviePlayer& player, PenAndKeys* pen) {
    render::rendererInit(pen->renderer, &player);
    render::rendererInstallHooks(pen->renderer, player);
    input::inputInit(pen->layer, player, pen->renderer);
}

// Once the header is read: a buffer of the frame's size.
void givePenABuffer(MoviePlayer& player, PenAndKeys* pen) {
    // The frame rectangle is in twips, twenty per pixel, so 4800 x 6400 twips gives a 240 x 320
    // buffer; a size of zero, a negative size or more than 4096 on either side leaves the renderer
    // without a buffer.
    const Rectangle& frame = player.level0.frameRectangle;
    int64_t width = (static_cast<int64_t>(frame.xMax) - frame.xMin) / 20, height = (static_cast<int64_t>(frame.yMax) - frame.yMin) / 20;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return;
    // Four bytes per pixel, zero-filled, matching the pitch of width * 4 and the 32-bit depth
    // passed below.
    pen->pixels.assign(static_cast<size_t>(width * height * 4), 0);
    (void)render::rendererSetBuffer(pen->renderer, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                    static_cast<int32_t>(width * 4), 32, pen->pixels.data());
}

// The input layer is released before the renderer it uses; the renderer's player pointer is
// cleared first because at the call site the player has already been released.
void stopPenAndKeys(PenAndKeys* pen) {
    input::inputRelease(pen->layer);
    pen->renderer.player = nullptr;
    render::rendererRelease(pen->renderer);
}

// Callback for deliverInputEvents: pen events use first and second as x and y, key events use
// first as the key code; any code not matched earlier is treated as key-up. Each event is echoed
// in parentheses under the current step.
void deliverToLayer(void* context, const InputEvent& event) {
    auto* layer = static_cast<input::InputLayer*>(context);
    auto x = static_cast<int32_t>(event.first), y = static_cast<int32_t>(event.second);
    const char* name = "";
    switch (event.code) {
    case VOK_EVENT_PEN_DOWN: name = "pen-down"; input::penDown(*layer, x, y); break;
    case VOK_EVENT_PEN_UP: name = "pen-up"; input::penUp(*layer, x, y); break;
    case VOK_EVENT_PEN_MOVE: name = "pen-move"; input::penMove(*layer, x, y); break;
    case VOK_EVENT_KEY_DOWN: name = "key-down"; input::keyDown(*layer, x); break;
    default: name = "key-up"; input::keyUp(*layer, x); break;
    }
    // Codes up to VOK_EVENT_PEN_MOVE are printed with both coordinates, the key codes above it
    // with the code only.
    if (event.code <= VOK_EVENT_PEN_MOVE) std::printf("  (%s %d %d)\n", name, x, y);
    else std::printf("  (%s %d)\n", name, x);
}

} // namespace

// Name, one-line summary and usage text of the timeline command, with runTimeline as its entry
// point.
const CommandInfo kTimelineCommand = {
    "timeline", "play a movie headless and print what the tags did and the display lists",
    "usage: vok timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace] [--no-scripts]\n"
    "                         [--input FILE] [--date \"YYYY-MM-DD HH:MM:SS\"|now]\n"
    "Plays the movie headless on a fake clock and prints, step by step, what the\n"
    "tags did and the display list of every timeline. Nothing is drawn.\n"
    "  --frames N     N frame ticks after the first frame (default 20); step K is\n"
    "                 the state after K ticks from the start, whatever the\n"
    "                 timelines did\n"
    "  --chunk BYTES  feed the movie in pieces of BYTES, as a download would\n"
    "  --vars         print the script variables after each step (path.name = value)\n"
    "  --trace        print what the Trace action receives\n"
    "  --no-scripts   drop the action lists instead of running them\n"
    "  --input FILE   pen and key events, one per line: STEP pen-down X Y, pen-move\n"
    "                 X Y, pen-up X Y, key-down CODE, key-up CODE, key CODE (down\n"
    "                 then up); # starts a comment. Events of step K follow its\n"
    "                 tick (step 0: before the first); pen positions are pixels of\n"
    "                 the movie's frame, on which the player then also draws\n"
    "  --script-limit MS, --script-memory MB, --date: see vok render\n"
    "\"loaded N/M bytes\" counts the bytes fed against the length the header\n"
    "declares; a truncated file is played as far as it goes, then exits 1.\n",
    runTimeline};

// Parses options, opens the movie, feeds it to a headless player, and then runs the requested
// number of frame ticks, printing the display tree after each; the teardown at the end undoes the
// setup in reverse.
int runTimeline(int argc, char** argv) {
    // Upper bounds for --frames and --chunk values.
    constexpr long kMostSteps = 100000000, kLargestChunk = 1L << 30;
    std::string path;
    // Twenty steps by default; a chunk of 0 feeds the whole movie in one piece.
    long frames = 20, chunk = 0;
    bool showVariables = false;
    bool showTrace = false;
    bool runScripts = true;
    std::string inputFile;
    ScriptLimits limits;
    ToolDate date;
    // The script-limit and date helpers return 0 when the argument is not theirs, 1 when they
    // consumed it (moving i past any value), and otherwise the exit code of a bad value.
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (int taken = takeScriptLimitOption(kTimelineCommand, argc, argv, &i, &limits); taken != 0) {
            if (taken != 1) return taken;
        } else if (int dated = takeDateOption(kTimelineCommand, argc, argv, &i, &date); dated != 0) {
            if (dated != 1) return dated;
        } else if (arg == "--vars") {
            showVariables = true;
        } else if (arg == "--trace") {
            showTrace = true;
        } else if (arg == "--no-scripts") {
            runScripts = false;
        } else if (arg == "--input") {
            if (i + 1 >= argc) return failUsage(kTimelineCommand, arg + ": needs a value");
            inputFile = argv[++i];
        } else if (arg == "--frames" || arg == "--chunk") {
            if (i + 1 >= argc) return failUsage(kTimelineCommand, arg + ": needs a value");
            const char* value = argv[++i];
            // --frames and --chunk share the value-taking code; only the check that matches the
            // option applies.
            if (arg == "--frames" && !parseWholeNumber(value, kMostSteps, &frames)) {
                return failOptionValue(kTimelineCommand, "--frames", value, "expected a number of frame ticks, 0 or more");
            }
            if (arg == "--chunk" && !parseWholeNumber(value, kLargestChunk, &chunk)) {
                return failOptionValue(kTimelineCommand, "--chunk", value, "expected a number of bytes, 0 for all at once");
            }
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return failUnknownOption(kTimelineCommand, arg.c_str());
        }
    }
    if (path.empty()) return failUsage(kTimelineCommand, "no FILE given");
    MovieFile file;
    std::string reason;
    InputScript input;
    if (!inputFile.empty() && !loadInputScript(inputFile, &input, &reason)) return failFile(inputFile, reason);
    if (!readMovieFile(path, &file, &reason)) return failFile(path, reason);
    OpenedMovie opened;
    // From here the player is fed opened.data and opened.length, not the raw file bytes.
    if (!openMovieFile(file.bytes.data(), static_cast<int64_t>(file.bytes.size()), &opened)) {
        return failFile(path, opened.reason);
    }
    MovieTiming timing{};
    // Every failure after openMovieFile closes the opened movie before returning.
    if (!readMovieTiming(file, &timing, &reason)) {
        closeMovieFile(&opened);
        return failFile(path, reason);
    }

    // The fake clock starts at 0 before the player is created, and each step moves it by exactly
    // one frame interval, so runs repeat.
    platform::useFakeClock(0);
    useToolDate(date);
    auto player = std::make_unique<MoviePlayer>();
    movie::moviePlayerInit(*player, 0, kToolWindow);
    player->trace = printTrace;
    // Without scripts, or when no engine attaches, action lists are dropped rather than run.
    if (!runScripts || !script::attachScriptEngine(*player)) player->script.runActions = dropActions;
    // Limits and device services are set only when an engine exists; megabytes are shifted into
    // bytes, so 64 becomes 67108864.
    if (script::ActionContext* engine = script::scriptEngineOf(*player)) {
        script::setRunLimit(*engine, static_cast<uint32_t>(limits.runLimitMs));
        script::setScriptMemoryCap(*engine, static_cast<uint64_t>(limits.memoryMegabytes) << 20);
        (void)device::attachDeviceServices(*engine, player.get(), nullptr, nullptr);
    }
    // The debug hook is installed only for --trace and removed again after the last step.
    if (showTrace) platform::setDebugHook(printTraced, nullptr);
    // Input needs something to hit: a renderer drawing into a buffer of the
    // frame's size, and the input layer over it (installed before the first
    // frame, so its buttons show their states).
    PenAndKeys pen;
    // The pen renderer and input layer are installed before any bytes are fed, so buttons show
    // their states from the first frame.
    if (!inputFile.empty()) startPenAndKeys(*player, &pen);

    const uint8_t* bytes = opened.data;
    int32_t length = static_cast<int32_t>(opened.length);
    int32_t fed = 0;
    // Out of the length the header declares, so that a truncated file shows
    // how much is missing.
    int64_t expected = std::max<int64_t>(length, timing.declaredLength);
    // A null level makes feedNext do nothing, so nothing is loaded.
    movie::Movie* level = movie::beginInitialLoad(*player);
    auto feedNext = [&]() {
        if (level == nullptr || fed >= length) return;
        // Takes the chunk size while it is positive and less than what remains, otherwise the
        // rest: 1000 bytes in chunks of 300 go as 300, 300, 300, 100.
        int32_t take = chunk > 0 && chunk < length - fed ? static_cast<int32_t>(chunk) : length - fed;
        movie::feedMovieBytes(*player, *level, bytes + fed, take);
        fed += take;
        // The player marks a complete movie with a count above any real one,
        // and a movie may show more frames than its header counts; neither
        // is a frame the player will play.
        int32_t loaded = std::min(player->level0.framesLoaded, static_cast<int32_t>(timing.frameCount));
        std::printf("loaded %d/%" PRId64 " bytes, frames loaded %d%s\n", fed, expected, loaded, player->movieReady ? ", ready" : "");
    };
    std::printf("== load\n");
    feedNext();
    // With chunks, keep feeding until frame 0 is built (as a download would).
    while (!player->movieReady && fed < length) feedNext();
    const movie::Movie& root = player->level0;
    // Frame sizes here are printed in twips, not pixels.
    std::printf("header: version %u, frame %d x %d twips, %d ms per frame, %u frames\n", root.version,
                root.frameRectangle.xMax - root.frameRectangle.xMin, root.frameRectangle.yMax - root.frameRectangle.yMin,
                root.frameInterval, root.timeline.frameCount);
    auto printStage = [&]() {
        for (const DisplayObject* root = player->stage.top.firstChild; root != nullptr; root = root->nextSibling) {
            printObject(root, 2);
        }
    };
    printStage();
    // The pen buffer is sized only now because the frame rectangle is known once the header has
    // been read.
    if (!inputFile.empty()) givePenABuffer(*player, &pen);
    auto deliver = [&](long step) {
        if (!inputFile.empty()) deliverInputEvents(&input, step, deliverToLayer, &pen.layer);
    };
    // Step 0 events reach the layer before playback starts and before the first tick.
    deliver(0);
    movie::playPlayer(*player);
    // budgetExceeded is compared with the last value seen, so each new stopped run is reported
    // once, on the step where it happened.
    uint32_t budgetSeen = 0;
    ProgressLine progress;
    progressBegin(&progress, "timeline", true);
    // Each step feeds the next chunk, moves the clock by one frame interval, runs one frame step,
    // then delivers that step's events and prints the tree.
    for (long step = 1; step <= frames; step++) {
        progressUpdate(&progress, step, step, -1);
        feedNext();
        // A frame interval of 0 or less advances the clock by 1 ms so that time still moves.
        platform::advanceFakeClock(static_cast<uint32_t>(root.frameInterval > 0 ? root.frameInterval : 1));
        std::printf("== step %ld\n", step);
        // A zero result means the player ran no frame this step, which is printed as "(no step)".
        int ran = movie::frameStep(*player, false);
        if (!ran) std::printf("  (no step)\n");
        deliver(step);
        printStage();
        if (script::ActionContext* engine = script::scriptEngineOf(*player); engine != nullptr && engine->budgetExceeded != budgetSeen) {
            budgetSeen = engine->budgetExceeded;
            if (engine->lastStop == script::kRunStoppedByMemory) {
                std::printf("  (an action run was stopped: scripts hold more than the memory cap of %" PRIu64 " bytes)\n",
                            engine->scriptMemoryCap);
            } else {
                std::printf("  (an action run was stopped at the run limit of %u ms, %u actions)\n", engine->runLimitMs,
                            engine->lastStopActions);
            }
        }
        if (showVariables) printVariables(*player);
    }
    progressEnd(&progress);
    if (showTrace) platform::setDebugHook(nullptr, nullptr);
    if (script::ActionContext* engine = script::scriptEngineOf(*player)) {
        std::printf("actions: at most %u in one run\n", engine->mostActionsInRun);
    }
    // Teardown order: the player is released first, then the pen layer, device services and the
    // script engine.
    movie::moviePlayerRelease(*player);
    if (!inputFile.empty()) stopPenAndKeys(&pen);
    if (script::ActionContext* engine = script::scriptEngineOf(*player)) device::detachDeviceServices(*engine);
    script::detachScriptEngine(*player);
    closeMovieFile(&opened);
    // The real clock is restored, and queued messages are drained so that their payloads are
    // released before timers and messages are reset.
    platform::useRealClock();
    platform::Message message;
    while (platform::nextMessage(&message)) device::releaseMessagePayload(message);
    platform::resetMessagesAndTimers();
    std::fflush(stdout);
    // A truncated file still gets its full run and printout, and then exits 1 with the reason.
    if (isTruncated(timing)) return failFile(path, truncationReason(timing));
    return 0;
}

} // namespace vok::tool
