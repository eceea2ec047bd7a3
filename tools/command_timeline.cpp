// vok timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace]: plays a
// movie headless on a fake clock and prints, step by step, what the tags did
// and the display list of every timeline. Nothing is drawn; queued action
// lists run on the action engine. --vars prints the variables of every
// timeline after each step (path.name = value, values in their string form);
// --trace prints what the Trace action receives.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host/container.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie_file.h"
#include "platform/debug_hook.h"
#include "platform/platform.h"
#include "script/movie_binding.h"
#include "util/memory.h"

namespace vok::tool {
namespace {

using movie::DisplayObject;
using movie::MoviePlayer;
using movie::Timeline;

constexpr platform::WindowHandle kToolWindow = 1;

std::string fixedText(int32_t value) {
    // 16.16 with four decimals; enough to read scales and rotations.
    int64_t scaled = static_cast<int64_t>(value) * 10000 / 65536;
    char text[32];
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%04" PRId64, scaled < 0 ? "-" : "", (scaled < 0 ? -scaled : scaled) / 10000,
                  (scaled < 0 ? -scaled : scaled) % 10000);
    return text;
}

std::string timelineName(const Timeline* timeline) {
    if (timeline == nullptr) return "stage";
    if (timeline->isLevelRoot && timeline->display != nullptr && timeline->display->character != nullptr &&
        timeline->display->character->kind == movie::kKindDisplayRoot) {
        return "_level" + std::to_string(timeline->depth);
    }
    if (timeline->display != nullptr && timeline->display->name != nullptr) return timeline->display->name;
    return "depth " + std::to_string(timeline->depth);
}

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
                        event.text != nullptr ? " as " : "", event.text != nullptr ? event.text : "");
        }
        break;
    case movie::kTraceMove: std::printf("  [%s] move depth %d\n", where.c_str(), event.id); break;
    case movie::kTraceRemove:
        std::printf("  [%s] remove depth %d%s\n", where.c_str(), event.id, event.value ? "" : " (empty)");
        break;
    case movie::kTraceLabel: std::printf("  [%s] label \"%s\" on frame %d\n", where.c_str(), event.text, event.id); break;
    case movie::kTraceActions:
        std::printf("  [%s] queue actions (%d bytes) of frame %d\n", where.c_str(), event.value, event.id);
        break;
    case movie::kTraceSound: std::printf("  [%s] start sound %d\n", where.c_str(), event.id); break;
    case movie::kTraceTune: std::printf("  tune: format %d, %d bytes\n", event.id, event.value); break;
    case movie::kTraceBackground:
        std::printf("  [%s] background #%02X%02X%02X\n", where.c_str(), event.value & 0xFF, (event.value >> 8) & 0xFF,
                    (event.value >> 16) & 0xFF);
        break;
    case movie::kTraceCaption: std::printf("  [%s] captions: %d entries\n", where.c_str(), event.value); break;
    case movie::kTraceDescription: std::printf("  [%s] description read\n", where.c_str()); break;
    case movie::kTraceFrame: break;  // the dump below shows frames
    }
}

bool isIdentity(const Matrix& m) { return std::memcmp(&m, &kIdentityMatrix, sizeof m) == 0; }
bool isIdentity(const ColourTransform& c) {
    return c.alphaMultiply == 256 && c.redMultiply == 256 && c.greenMultiply == 256 && c.blueMultiply == 256 &&
           c.alphaAdd == 0 && c.redAdd == 0 && c.greenAdd == 0 && c.blueAdd == 0;
}

void printTimelineState(const Timeline* timeline) {
    std::printf(" frame %d/%u%s", timeline->currentFrame, timeline->frameCount, timeline->playing ? "" : " stopped");
    if (timeline->currentLabel != nullptr) std::printf(" label \"%s\"", timeline->currentLabel);
    if (timeline->loadStatus != 0) std::printf(" load-status %d", timeline->loadStatus);
}

void printObject(const DisplayObject* object, int indent) {
    const movie::Character* character = object->character;
    std::printf("%*sdepth %u: %s %u", indent, "", object->depth, character ? movie::characterKindName(character->kind) : "?",
                character ? character->id : 0);
    if (object->name != nullptr) std::printf(" \"%s\"", object->name);
    if (!isIdentity(object->matrix)) {
        const Matrix& m = object->matrix;
        std::printf(" matrix [%s %s %s %s %d %d]", fixedText(m.a).c_str(), fixedText(m.b).c_str(), fixedText(m.c).c_str(),
                    fixedText(m.d).c_str(), m.tx, m.ty);
    }
    if (!isIdentity(object->colourTransform)) {
        const ColourTransform& c = object->colourTransform;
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

int dropActions(MoviePlayer* player) {
    movie::discardPendingActions(player->actions);
    return 1;
}

void printTraced(void*, const char*, const char* text) { std::printf("  trace: %s\n", text); }

// Every variable of every timeline, one "path.name = value" line each, in
// path order (timelines) and table order (names). The walk goes down the
// display tree, which holds exactly the timelines that are shown.
void collectVariables(script::ActionContext& engine, const DisplayObject* object, std::vector<std::string>& lines) {
    const Timeline* timeline = object->timeline;
    auto* scriptObject = timeline != nullptr ? static_cast<script::ScriptObject*>(timeline->scriptObject) : nullptr;
    char path[1024];
    if (scriptObject != nullptr && movie::dotTargetPath(object, path, sizeof path) >= 0) {
        for (const script::PropertyNode* node : scriptObject->properties.nodes) {
            if (node->value.kind == script::kPrototypeLink) continue;
            char* text = script::toStringValue(engine, node->value);
            lines.push_back(std::string(path) + "." + node->name + " = " + (text != nullptr ? text : ""));
            vokFree(text);
        }
    }
    for (const DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        collectVariables(engine, child, lines);
    }
}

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

bool parseCount(const char* text, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 0) return false;
    *out = value;
    return true;
}

} // namespace

int runTimeline(int argc, char** argv) {
    std::string path;
    long frames = 20, chunk = 0;
    bool showVariables = false;
    bool showTrace = false;
    bool runScripts = true;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--vars") == 0) {
            showVariables = true;
            continue;
        }
        if (std::strcmp(argv[i], "--trace") == 0) {
            showTrace = true;
            continue;
        }
        if (std::strcmp(argv[i], "--no-scripts") == 0) {
            runScripts = false;
            continue;
        }
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc && parseCount(argv[i + 1], &frames)) {
            i++;
        } else if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc && parseCount(argv[i + 1], &chunk)) {
            i++;
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: vok timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace] [--no-scripts]\n");
        return 2;
    }
    MovieFile file;
    std::string reason;
    if (!readMovieFile(path, &file, &reason)) return failFile(path, reason);
    OpenedMovie opened;
    if (!openMovieFile(file.bytes.data(), static_cast<int64_t>(file.bytes.size()), &opened)) {
        return failFile(path, opened.reason);
    }

    platform::useFakeClock(0);
    auto player = std::make_unique<MoviePlayer>();
    movie::moviePlayerInit(*player, 0, kToolWindow);
    player->trace = printTrace;
    if (!runScripts || !script::attachScriptEngine(*player)) player->script.runActions = dropActions;
    if (showTrace) platform::setDebugHook(printTraced, nullptr);

    const uint8_t* bytes = opened.data;
    int32_t length = static_cast<int32_t>(opened.length);
    int32_t fed = 0;
    movie::Movie* level = movie::beginInitialLoad(*player);
    auto feedNext = [&]() {
        if (level == nullptr || fed >= length) return;
        int32_t take = chunk > 0 && chunk < length - fed ? static_cast<int32_t>(chunk) : length - fed;
        movie::feedMovieBytes(*player, *level, bytes + fed, take);
        fed += take;
        std::printf("loaded %d/%d bytes, frames loaded %d%s\n", fed, length, player->level0.framesLoaded,
                    player->movieReady ? ", ready" : "");
    };
    std::printf("== load\n");
    feedNext();
    // With chunks, keep feeding until frame 0 is built (as a download would).
    while (!player->movieReady && fed < length) feedNext();
    const movie::Movie& root = player->level0;
    std::printf("header: version %u, frame %d x %d twips, %d ms per frame, %u frames\n", root.version,
                root.frameRectangle.xMax - root.frameRectangle.xMin, root.frameRectangle.yMax - root.frameRectangle.yMin,
                root.frameInterval, root.timeline.frameCount);
    auto printStage = [&]() {
        for (const DisplayObject* root = player->stage.top.firstChild; root != nullptr; root = root->nextSibling) {
            printObject(root, 2);
        }
    };
    printStage();
    movie::playPlayer(*player);
    for (long step = 1; step <= frames; step++) {
        feedNext();
        platform::advanceFakeClock(static_cast<uint32_t>(root.frameInterval > 0 ? root.frameInterval : 1));
        std::printf("== step %ld\n", step);
        int ran = movie::frameStep(*player, false);
        if (!ran) std::printf("  (no step)\n");
        printStage();
        if (showVariables) printVariables(*player);
    }
    if (showTrace) platform::setDebugHook(nullptr, nullptr);
    movie::moviePlayerRelease(*player);
    script::detachScriptEngine(*player);
    closeMovieFile(&opened);
    platform::useRealClock();
    platform::resetMessagesAndTimers();
    return 0;
}

} // namespace vok::tool
