// The movie side of a player instance (see movie_player.h).
#include "movie/movie_player.h"

#include "movie/caption.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "util/memory.h"

namespace vok::movie {

void moviePlayerInit(MoviePlayer& player, uint32_t flags, platform::WindowHandle window) {
    player = MoviePlayer{};
    stageInit(player.stage, &player);
    movieInit(player.level0, &player, 0);
    // Level 0's timeline is linked by hand at the head of the stage list.
    player.level0.timeline.next = player.stage.timelines;
    player.stage.timelines = &player.level0.timeline;
    if (!actionQueueInit(player.actions, kPlayerActionQueueCapacity)) {
        // Reported; the queue tries again on the first append.
    }
    player.flags = flags;
    player.window = window;
    // MIDI and AMR tunes are marked playable by default.
    player.tuneCapability[kTuneMidi] = 1;
    player.tuneCapability[kTuneAmr] = 1;
    player.outputPlaying = 1;
    player.caretBlinkPeriod = 1;
}

void moviePlayerRelease(MoviePlayer& player) {
    // The timer stops first, so no frame step runs while the player is being taken apart.
    stopFrameTimer(player);
    player.closing = 1;
    stopTune(player);
    // Levels above 0 first, then everything on the stage, then level 0's
    // dictionary (display objects point into it until they are gone).
    while (player.level0.nextLevel != nullptr) unloadLevel(player, player.level0.nextLevel->levelNumber);
    stageRelease(player.stage);
    movieRelease(player.level0);
    actionQueueRelease(player.actions);
    // Each of the five clip-event lists is freed node by node.
    for (ClipEventNode*& list : player.clipEvents) {
        while (list != nullptr) {
            ClipEventNode* next = list->next;
            vokFree(list);
            list = next;
        }
    }
    for (char16_t*& line : player.description) {
        vokFree(line);
        line = nullptr;
    }
    vokFree(player.baseUrl);
    player.baseUrl = nullptr;
    // The drag record owns its drop-target path.
    vokFree(player.input.drag.dropTarget);
    player.input.drag = DragRecord{};
    player.input.focusedField = nullptr;
    // Slots that no event 0xB00 has completed still own their strings.
    for (PendingLoad& slot : player.pendingLoads) {
        vokFree(slot.url);
        vokFree(slot.target);
        vokFree(slot.variables);
        slot = PendingLoad{};
    }
}

void traceEvent(MoviePlayer* player, TraceKind kind, Timeline* timeline, DisplayObject* object, int32_t id, int32_t value,
                const char* text) {
    // Nothing happens without a player or a trace hook. The event exists only for the duration of
    // the call, so a hook must copy anything it keeps.
    if (player == nullptr || player->trace == nullptr) return;
    player->trace(player->traceContext, TraceEvent{kind, timeline, object, id, value, text});
}

void runActions(MoviePlayer& player) {
    if (player.script.runActions != nullptr) player.script.runActions(&player);
}

void renderPlayer(MoviePlayer& player) {
    if (player.render.render != nullptr) player.render.render(&player);
}

} // namespace vok::movie
