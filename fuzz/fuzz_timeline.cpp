// Plays arbitrary tag streams (and, when a control bit says so, their
// actions on the action engine): the input (after two control bytes) becomes
// the tags of a movie with a fixed header, fed to the loader in chunks (a
// frame step whenever a new frame has arrived), then
// played for a few frames with backward jumps, rewinds, label lookups and
// frame actions. Stand-in hooks read every byte the dispatcher hands out (the
// action lists it queues, the bodies it records), so a length that points
// past its buffer shows up under the address sanitizer.
//
// With control bit 7 the movie is also drawn and played with the pen and
// keys: the last byte of the input counts events of five bytes each just
// before it (kind, x, y as signed 16-bit), cut off the tag stream and spread
// over the frame steps: pen down, up and move, key down and up (x is the
// code), and dragging the first clip of the root (lock-centre and a
// constraint rectangle from the position) and dropping it again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "input/input.h"
#include "movie/caption.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "script/movie_binding.h"
#include "util/memory.h"

namespace {

using namespace vok::movie;

volatile uint32_t sink;

void touch(const uint8_t* bytes, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; i++) sum += bytes[i];
    sink = sink + sum;
}

int drainActions(MoviePlayer* player) {
    const uint8_t* start;
    DisplayObject* clip;
    int32_t length;
    while (takeActions(player->actions, &start, &clip, &length)) {
        if (clip != nullptr) touch(start, length);
    }
    return 1;
}

void touchTree(const DisplayObject* object) {
    for (const DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        const Character* character = child->character;
        if (character != nullptr && character->data != nullptr) touch(character->data, character->dataLength);
        touchTree(child);
    }
}

void render(MoviePlayer* player) {
    Caption* caption = player->level0.caption;
    if (caption != nullptr) updateCaption(*caption, vok::platform::tickCount());
}

// Any target names the root's first child (the engine resolves paths later).
DisplayObject* firstClip(MoviePlayer* player, const char*) {
    DisplayObject* root = player->level0.timeline.display;
    return root != nullptr ? root->firstChild : nullptr;
}

struct PenEvent {
    uint8_t kind;
    int16_t x, y;
};

void deliver(vok::input::InputLayer& layer, MoviePlayer& player, const PenEvent& event) {
    DragRecord& drag = player.input.drag;
    switch (event.kind % 7) {
    case 0: vok::input::penDown(layer, event.x, event.y); break;
    case 1: vok::input::penUp(layer, event.x, event.y); break;
    case 2: vok::input::penMove(layer, event.x, event.y); break;
    case 3: vok::input::keyDown(layer, event.x); break;
    case 4: vok::input::keyUp(layer, event.x); break;
    case 5: {
        DisplayObject* root = player.level0.timeline.display;
        drag.clip = root != nullptr ? root->firstChild : nullptr;
        drag.lockCentre = event.kind >> 7;
        drag.constrained = (event.kind >> 6) & 1;
        drag.bounds = {event.x, event.x + 20 * (event.y & 0xFF), event.y, event.y + 20 * (event.x & 0xFF)};
        drag.lastPenX = player.input.penX;
        drag.lastPenY = player.input.penY;
        break;
    }
    default: drag.clip = nullptr; break;
    }
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    uint8_t chunkSelector = data[0];
    uint8_t control = data[1];
    // Header: "FWS" 5, length, RECT 0..4800 x 0..6400 (nbits 14), 12 fps, 10 frames.
    std::vector<uint8_t> movie = {'F', 'W', 'S', 5, 0, 0, 0, 0, 0x70, 0x00, 0x09, 0x60, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x0C, 0x0A, 0x00};
    bool withInput = (control & 0x80) != 0 && size >= 3;
    std::vector<PenEvent> events;
    if (withInput) {
        size_t count = data[size - 1];
        if (2 + 1 + 5 * count > size) count = (size - 3) / 5;
        const uint8_t* at = data + size - 1 - 5 * count;
        auto signed16 = [](const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); };
        for (size_t i = 0; i < count; i++, at += 5) events.push_back({at[0], signed16(at + 1), signed16(at + 3)});
        size -= 1 + 5 * count;
    }
    movie.insert(movie.end(), data + 2, data + size);
    movie.push_back(0);
    movie.push_back(0);
    put32(movie, 4, static_cast<uint32_t>(movie.size()));

    vok::platform::useFakeClock(0);
    auto player = std::make_unique<MoviePlayer>();
    uint32_t flags = (control & 1) != 0 ? kPlayerFlagsShowOverlay : 0;
    moviePlayerInit(*player, flags, 1);
    // Bit 6: the action engine runs the queued lists (scripts then move,
    // remove and duplicate clips in the middle of everything); otherwise a
    // stand-in reads every byte of every queued list.
    bool withEngine = (control & 0x40) != 0 && vok::script::attachScriptEngine(*player);
    if (!withEngine) player->script.runActions = drainActions;
    player->render.render = render;
    // The renderer and the input layer, for the pen and keys.
    auto renderer = std::make_unique<vok::render::Renderer>();
    auto layer = std::make_unique<vok::input::InputLayer>();
    std::vector<uint8_t> pixels;
    if (withInput) {
        vok::render::rendererInit(*renderer, player.get());
        vok::render::rendererInstallHooks(*renderer, *player);
        vok::input::inputInit(*layer, *player, *renderer);
    }

    Movie* level = beginInitialLoad(*player);
    size_t chunk = chunkSelector == 0 ? movie.size() : chunkSelector;
    // Chunks arrive as from a download, and the movie steps a frame each time
    // a new frame has come in: stepping once per chunk would make a large
    // movie in small chunks take tens of thousands of steps.
    int32_t steppedAt = 0;
    for (size_t fed = 0; level != nullptr && fed < movie.size(); fed += chunk) {
        size_t take = movie.size() - fed < chunk ? movie.size() - fed : chunk;
        feedMovieBytes(*player, *level, movie.data() + fed, static_cast<int32_t>(take));
        if (player->movieReady && level->framesLoaded > steppedAt) {
            steppedAt = level->framesLoaded;
            vok::platform::advanceFakeClock(100);
            frameStep(*player, false);
        }
    }
    if (withInput) {
        pixels.assign(240 * 320 * 2, 0);
        (void)vok::render::rendererSetBuffer(*renderer, 240, 320, 480, 16, pixels.data());
    }
    playPlayer(*player);
    Caption* caption = player->level0.caption;
    if (caption != nullptr) captionClockNotify(*caption, 2, vok::platform::tickCount());
    Timeline& root = player->level0.timeline;
    for (int step = 0; step < 12; step++) {
        vok::platform::advanceFakeClock(100);
        frameStep(*player, (control & 2) != 0);
        if (step == 6 && (control & 4) != 0) gotoFrame(root, control >> 5);
        if (step == 8 && (control & 8) != 0) rewindTimeline(root);
        if (step == 9 && (control & 16) != 0) {
            pausePlayer(*player);
            resumePlayer(*player);
        }
        for (size_t i = 0; i < events.size(); i++) {
            if (static_cast<int>(i * 12 / events.size()) == step) deliver(*layer, *player, events[i]);
        }
    }
    if ((control & 0x20) != 0) {
        // The same movie again, loaded into the first clip, played a little.
        if (!withEngine) player->script.resolveTarget = firstClip;
        PendingLoad& slot = player->pendingLoads[0];
        slot.flags = kPendingLoadMovie;
        slot.target = static_cast<char*>(vokMalloc(3));
        if (slot.target != nullptr) std::memcpy(slot.target, "/a", 3);
        player->pendingLoadCount = 1;
        auto* copy = static_cast<uint8_t*>(vokMalloc(movie.size()));
        if (copy != nullptr) std::memcpy(copy, movie.data(), movie.size());
        completeLoad(*player, 4, LoadCompletion{copy, copy != nullptr ? static_cast<int32_t>(movie.size()) : 0, 0});
        for (int step = 0; step < 4; step++) {
            vok::platform::advanceFakeClock(100);
            frameStep(*player, false);
        }
    }
    runFrameActions(root, findFrameLabel(root, "a"));
    runFrameActions(root, 1);
    touchTree(&player->stage.top);
    moviePlayerRelease(*player);
    if (withInput) {
        vok::input::inputRelease(*layer);
        renderer->player = nullptr;
        vok::render::rendererRelease(*renderer);
    }
    if (withEngine) vok::script::detachScriptEngine(*player);
    vok::platform::useRealClock();
    vok::platform::resetMessagesAndTimers();
    return 0;
}
