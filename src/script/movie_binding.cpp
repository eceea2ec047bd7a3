// The action engine on a movie player (see movie_binding.h).
#include "script/movie_binding.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/display_list.h"
#include "movie/loader.h"
#include "movie/tag_codes.h"
#include "movie/timeline.h"
#include "script/clip_layer.h"
#include "util/memory.h"

namespace vok::script {

namespace {

using movie::DisplayObject;
using movie::MoviePlayer;
using movie::Timeline;

// The player's script hooks hold the engine as an untyped pointer. It is null until
// attachScriptEngine runs and again after detachScriptEngine, which is why every hook below checks
// it.
ActionContext* engineOf(MoviePlayer* player) { return static_cast<ActionContext*>(player->script.context); }
// This is the reverse link: attachScriptEngine stores the player in host.user, so each host
// callback can reach the player from the context alone.
MoviePlayer* playerOf(ActionContext* context) { return static_cast<MoviePlayer*>(context->host.user); }

// The script object that runs actions queued for a display object: its own
// timeline's, or else the timeline that placed it (button actions).
ScriptObject* clipForDisplay(DisplayObject* display) {
    if (display == nullptr) return nullptr;
    // A display with a script object of its own takes precedence. Only displays without one, such
    // as a button, fall back to the timeline that owns them.
    if (display->timeline != nullptr && display->timeline->scriptObject != nullptr) {
        return static_cast<ScriptObject*>(display->timeline->scriptObject);
    }
    // The owner's script object can itself be null, so callers still have to handle a null result.
    if (display->owner != nullptr) return static_cast<ScriptObject*>(display->owner->scriptObject);
    return nullptr;
}

// Moves the lists the movie layer queued into the engine's queue.
void transferQueued(ActionContext* context, ActionQueue* queue) {
    MoviePlayer* player = playerOf(context);
    const uint8_t* start = nullptr;
    DisplayObject* display = nullptr;
    int32_t length = 0;
    // This drains the movie layer's pending lists until takeActions reports none are left. Each
    // list is queued against the object chosen by clipForDisplay, which may be null. It is also
    // installed as host.refillQueue, so the engine can pull lists queued while it runs.
    while (movie::takeActions(player->actions, &start, &display, &length)) {
        enqueueActions(*context, queue, start, length, clipForDisplay(display));
    }
}

// This runs one pass of queued actions and returns runActions' result, or 0 with no engine. The
// movie version is copied on every call so the engine follows level 0's version.
int runPlayerActions(MoviePlayer* player) {
    ActionContext* context = engineOf(player);
    if (context == nullptr) return 0;
    context->movieVersion = player->level0.version;
    // The root clip is set lazily when it is still empty, for example after releaseClip cleared
    // it, and level 0 now has an object.
    if (context->rootClip == nullptr && player->level0.timeline.scriptObject != nullptr) {
        setRootClip(*context, static_cast<ScriptObject*>(player->level0.timeline.scriptObject));
    }
    transferQueued(context, context->queue);
    int result = runActions(*context);
    // An abort raised by a script becomes a request for the player to quit.
    if (context->abortFlag) player->quitRequested = 1;
    return result;
}

// This makes the script object for a timeline. The extra retain is the timeline's own reference,
// which releaseClip later gives back.
ScriptObject* createClip(MoviePlayer* player, Timeline* timeline) {
    ActionContext* context = engineOf(player);
    if (context == nullptr) return nullptr;
    ScriptObject* clip = createClipObject(*context, timeline);
    if (clip == nullptr) return nullptr;
    retainObject(clip);   // the timeline's count
    return clip;
}

void releaseClip(MoviePlayer* player, ScriptObject* object) {
    ActionContext* context = engineOf(player);
    if (context == nullptr || object == nullptr) return;
    ScriptObject* clip = static_cast<ScriptObject*>(object);
    // clipGone runs before the release, while the object is still alive.
    clipGone(clip);
    // Clearing the root stops runPlayerActions and resolveTargetPath from using a released root.
    // Both set it again from level 0's object when they need one.
    if (context->rootClip == clip) setRootClip(*context, nullptr);
    releaseObject(*context, clip);
}

void registerChild(MoviePlayer* player, ScriptObject* parentObject, DisplayObject* child) {
    ActionContext* context = engineOf(player);
    // Unnamed children cannot be reached by name from scripts, so they are not registered.
    if (context == nullptr || parentObject == nullptr || child == nullptr || child->name == nullptr) return;
    ScriptObject* childObject = clipForDisplay(child);
    // The timeline check matters here: for a display without its own timeline, clipForDisplay
    // returns the owner's object, which must not be added as a child of that same owner.
    if (childObject == nullptr || child->timeline == nullptr) return;
    (void)addChild(*context, static_cast<ScriptObject*>(parentObject), child->name, childObject);
}

void unregisterChild(MoviePlayer* player, ScriptObject* parentObject, const char* name, ScriptObject* childObject) {
    ActionContext* context = engineOf(player);
    if (context == nullptr || parentObject == nullptr) return;
    // The name and child are passed on unchecked, so removeChild has to cope with either being
    // null.
    removeChild(*context, static_cast<ScriptObject*>(parentObject), name, static_cast<ScriptObject*>(childObject));
}

// Folds the variables and children of the object a rebuild made into the
// old one, then gives the rebuilt one up.
void mergeRebuilt(MoviePlayer* player, ScriptObject* oldObject, ScriptObject* newObject) {
    ActionContext* context = engineOf(player);
    if (context == nullptr || oldObject == nullptr || newObject == nullptr) return;
    ScriptObject* kept = static_cast<ScriptObject*>(oldObject);
    ScriptObject* rebuilt = static_cast<ScriptObject*>(newObject);
    // setProperty overwrites any variable of the same name on the kept object. Prototype links are
    // skipped so the kept object keeps its own prototype.
    for (PropertyNode* node : rebuilt->properties.nodes) {
        if (node->value.kind == kPrototypeLink) continue;
        (void)setProperty(*context, kept, node->name, node->value);
    }
    // Only entries holding clip references are carried over as children.
    for (PropertyNode* node : rebuilt->children.nodes) {
        if (node->value.kind == kClipReference) (void)addChild(*context, kept, node->name, node->value.object);
    }
    // The rebuilt object is released through releaseClip, so if it had become the root, the root
    // is cleared too.
    releaseClip(player, rebuilt);
}

DisplayObject* resolveTargetPath(MoviePlayer* player, const char* path) {
    ActionContext* context = engineOf(player);
    // With no root yet, level 0's object becomes the root when it exists. With no engine, or no
    // level 0 object, nothing can be resolved.
    if (context == nullptr || context->rootClip == nullptr) {
        if (context != nullptr && player->level0.timeline.scriptObject != nullptr) {
            setRootClip(*context, static_cast<ScriptObject*>(player->level0.timeline.scriptObject));
        } else {
            return nullptr;
        }
    }
    ScriptObject* clip = resolveClipPath(*context, context->rootClip, path);
    Timeline* timeline = timelineOf(clip);
    // The result is null when the path does not name a clip backed by a timeline.
    return timeline != nullptr ? timeline->display : nullptr;
}

// The function returns -1 for anything that is not a hex digit, so decodeUrlPart can tell a
// malformed escape apart from a real one.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one URL-encoded part ("+" is a blank, %XX a byte) in place.
void decodeUrlPart(char* text) {
    // Each step writes at most one byte per byte read, so the output never gets ahead of the input
    // and decoding in place is possible.
    char* out = text;
    for (char* p = text; *p != '\0'; p++) {
        if (*p == '+') {
            *out++ = ' ';
        } else if (*p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
            *out++ = static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
            // This skips the two hex digits; the loop's own p++ then steps past the second one.
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
}

// name=value pairs separated by "&" become string variables of the clip.
void loadVariables(MoviePlayer* player, DisplayObject* display, const char* text) {
    ActionContext* context = engineOf(player);
    ScriptObject* clip = clipForDisplay(display);
    if (context == nullptr || clip == nullptr || text == nullptr) return;
    // The text is copied because it is const and is split and decoded in place. If the copy fails,
    // no variable is set.
    char* copy = copyText(*context, text);
    if (copy == nullptr) return;
    char* pair = copy;
    // A trailing "&" leaves next pointing at the terminator, which ends the loop.
    while (pair != nullptr && *pair != '\0') {
        char* next = std::strchr(pair, '&');
        // The text is split on "&" and "=" before any decoding, so an encoded "&" or "=" inside a
        // name or value stays part of it.
        if (next != nullptr) *next++ = '\0';
        char* equals = std::strchr(pair, '=');
        // A pair without "=" is ignored. For example, "a=1+2&b" sets a to "1 2" and drops b.
        if (equals != nullptr) {
            *equals = '\0';
            decodeUrlPart(pair);
            decodeUrlPart(equals + 1);
            // A pair whose name decodes to empty, such as "=5", is skipped.
            if (*pair != '\0') {
                // The value gets its own copy because copy is freed at the end. If that copy
                // fails, value.string is null and the variable is not set.
                ActionValue value = makeOwnedString(copyText(*context, equals + 1));
                if (value.string != nullptr) (void)setPropertyMove(*context, clip, pair, value);
            }
        }
        pair = next;
    }
    vokFree(copy);
}

// ---- The engine's host table ------------------------------------------------------------

// A goto replays the timeline's tags from its start (a label search steps
// over them): the running script pays for those tags in its run limit, or a
// script looping a goto over a long timeline would run on for minutes while
// its action count stayed small.
void chargeTagsSince(ActionContext* context, const MoviePlayer* player, uint64_t before) {
    // The charge is the difference in the stage's tag counter. For example, 1000 before and 1250
    // after charges 250 tags.
    if (context != nullptr) chargeVisitedTags(*context, player->stage.tagsVisited - before);
}

void hostGoto(ActionContext* context, ScriptObject* clip, int32_t frame) {
    Timeline* timeline = timelineOf(clip);
    if (timeline == nullptr) return;
    MoviePlayer* player = timeline->player;
    // The counter is read before the goto so that only the tags this goto visits are charged.
    uint64_t before = player->stage.tagsVisited;
    movie::gotoFrame(*timeline, frame);
    chargeTagsSince(context, player, before);
}

void hostPlay(ActionContext*, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    if (timeline != nullptr) movie::playTimeline(*timeline, false);
}

void hostStop(ActionContext*, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    if (timeline != nullptr) movie::stopTimeline(*timeline);
}

int32_t hostCurrentFrame(ActionContext*, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    // A current frame of zero or below is reported as 0.
    return timeline != nullptr && timeline->currentFrame > 0 ? timeline->currentFrame : 0;
}

int32_t hostFindLabel(ActionContext* context, ScriptObject* clip, const char* label) {
    Timeline* timeline = timelineOf(clip);
    // The result is -1 when the object is not a clip; otherwise it is whatever findFrameLabel
    // returns. The search is charged like a goto.
    if (timeline == nullptr) return -1;
    uint64_t before = timeline->player->stage.tagsVisited;
    int32_t frame = movie::findFrameLabel(*timeline, label);
    chargeTagsSince(context, timeline->player, before);
    return frame;
}

bool hostFrameLoaded(ActionContext*, ScriptObject* clip, int32_t frame) {
    Timeline* timeline = timelineOf(clip);
    if (timeline == nullptr) return false;
    // The comparison is strict: with 3 frames loaded, frames 0 to 2 count as loaded. When no level
    // movie is found, the frame is treated as loaded.
    if (movie::Movie* level = movie::movieOf(timeline)) return frame < level->framesLoaded;
    return true;
}

ScriptObject* hostParent(ActionContext*, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    if (timeline == nullptr || timeline->display == nullptr) return nullptr;
    // The walk goes up the display parents, passing over any that have no script object of their
    // own, and returns the nearest ancestor clip. It returns null at the top.
    for (DisplayObject* parent = timeline->display->parent; parent != nullptr; parent = parent->parent) {
        if (parent->timeline != nullptr && parent->timeline->scriptObject != nullptr) {
            return static_cast<ScriptObject*>(parent->timeline->scriptObject);
        }
    }
    return nullptr;
}

char* hostTargetPath(ActionContext* context, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    char path[1024];
    int32_t length = -1;
    // Any negative length, including when the clip has no display, falls back below.
    if (timeline != nullptr && timeline->display != nullptr) length = movie::dotTargetPath(timeline->display, path, sizeof path);
    // A clip whose path cannot be built reports "_level0"; a non-clip reports an empty path. The
    // result is copied into engine-owned text because the buffer lives on the stack.
    if (length < 0) std::strcpy(path, timeline != nullptr ? "_level0" : "");
    return copyText(*context, path);
}

// Queues the DoAction lists of one frame of the clip's timeline.
void hostGatherFrameActions(ActionContext* context, ScriptObject* clip, int32_t frame, ActionQueue* queue) {
    Timeline* timeline = timelineOf(clip);
    if (timeline == nullptr || frame < 0 || timeline->reader.base == nullptr) return;
    // A fresh reader starts at the first tag, so the timeline's own reader position is left as it
    // was.
    StreamReader reader{};
    readerInit(reader, timeline->reader.base, timeline->dataEnd, timeline->firstTag, timeline->dataEnd);
    int32_t at = 0;
    for (;;) {
        int32_t code = readTagHeader(reader, timeline->dataEnd);
        // The scan stops at the End tag, a bad header or an overrun. A frame past the last one
        // therefore queues nothing.
        if (code < 0 || code == kTagEnd || reader.overrun) return;
        // Every tag read is charged, including tags in earlier frames that are only passed over.
        chargeVisitedTags(*context, 1);
        int32_t tagEnd = reader.tagEnd;
        if (code == kTagShowFrame) {
            // Frames are counted by ShowFrame tags. For frame 2, two ShowFrames move at from 0 to
            // 2, and the third ShowFrame ends the scan.
            if (at == frame) return;
            at++;
        } else if (code == kTagDoAction && at == frame) {
            // The action list runs from just after the tag header up to the tag's end, and is
            // queued against this clip.
            enqueueActions(*context, queue, reader.base + reader.position, tagEnd - reader.position, clip);
        }
        // Jumping to tagEnd skips the tag's payload no matter how much of it the header read
        // consumed.
        reader.position = tagEnd;
    }
}

void hostCloneSprite(ActionContext* context, ScriptObject* source, const char* name, int32_t depth) {
    Timeline* timeline = timelineOf(source);
    // Level roots, and clips without a display, are never cloned.
    if (timeline == nullptr || timeline->display == nullptr || timeline->isLevelRoot) return;
    DisplayObject* original = timeline->display;
    // The copy is placed into the original's parent using the original's character, so both must
    // exist.
    if (original->parent == nullptr || original->character == nullptr) return;
    movie::PlaceRecord record{};
    record.flags = movie::kPlaceCharacter | movie::kPlaceMatrix | movie::kPlaceColourTransform | movie::kPlaceRatio |
                   movie::kPlaceName;
    record.character = original->character;
    record.matrix = original->matrix;
    record.colourTransform = original->colourTransform;
    record.ratio = original->ratio;
    record.depth = static_cast<uint16_t>(depth);
    record.name = name;
    // A clip depth is copied only when it is non-zero.
    if (original->clipDepth != 0) {
        record.flags |= movie::kPlaceClipDepth;
        record.clipDepth = original->clipDepth;
    }
    // The copy builds its first frame at once: its tags cost the run too.
    uint64_t before = timeline->player->stage.tagsVisited;
    (void)movie::placeObject(original->parent, record);
    // Only the tags visited during the placement are charged.
    chargeTagsSince(context, timeline->player, before);
}

void hostRemoveSprite(ActionContext*, ScriptObject* clip) {
    Timeline* timeline = timelineOf(clip);
    // Level roots are never destroyed by a script.
    if (timeline == nullptr || timeline->isLevelRoot || timeline->display == nullptr) return;
    movie::destroyObject(timeline->display);
}

void hostStopSounds(ActionContext* context) {
    MoviePlayer* player = playerOf(context);
    // The sound callbacks are optional. Without them, stopping sounds does nothing.
    if (player->sound.stopAll != nullptr) player->sound.stopAll(player);
}

// ---- Clip layer: drags -------------------------------------------------------------------
// The drag record of the player's input state: the input layer moves the
// clip on pen moves and fills the drop target.

void hostEndDrag(ActionContext* context) {
    MoviePlayer* player = playerOf(context);
    // The drop target string is freed before the record is reset, and the reset clears every drag
    // field.
    vokFree(player->input.drag.dropTarget);
    player->input.drag = movie::DragRecord{};
}

void hostStartDrag(ActionContext* context, ScriptObject* clip, int32_t lock, int32_t constrain, const Rectangle* bounds) {
    Timeline* timeline = timelineOf(clip);
    // Level roots cannot be dragged.
    if (timeline == nullptr || timeline->display == nullptr || timeline->isLevelRoot) return;
    MoviePlayer* player = playerOf(context);
    // Any earlier drag is ended first, so its drop target is freed and its old bounds do not carry
    // over.
    hostEndDrag(context);
    movie::DragRecord& drag = player->input.drag;
    drag.clip = timeline->display;
    // Any non-zero flag is stored as 1.
    drag.lockCentre = lock != 0 ? 1 : 0;
    drag.constrained = constrain != 0 ? 1 : 0;
    // Without constrain or bounds, the bounds keep the values the reset gave them.
    if (constrain != 0 && bounds != nullptr) {
        // Kept ordered, whichever corners the script gave.
        drag.bounds.xMin = bounds->xMin < bounds->xMax ? bounds->xMin : bounds->xMax;
        // For example, xMin 200 and xMax 50 are stored as 50 to 200.
        drag.bounds.xMax = bounds->xMin < bounds->xMax ? bounds->xMax : bounds->xMin;
        drag.bounds.yMin = bounds->yMin < bounds->yMax ? bounds->yMin : bounds->yMax;
        drag.bounds.yMax = bounds->yMin < bounds->yMax ? bounds->yMax : bounds->yMin;
    }
    // The drag starts from the pen position at the moment of the call.
    drag.lastPenX = player->input.penX;
    drag.lastPenY = player->input.penY;
}
// ---- end of the clip layer block
// ---- Key, Colour and Sound objects ----------------------------------------------------

bool hostKeyIsDown(ActionContext* context, int32_t deviceCode) {
    // Negative codes are never looked up. An unknown code gives slot -1 and reads as not down.
    int slot = deviceCode >= 0 ? movie::keySlot(static_cast<uint32_t>(deviceCode)) : -1;
    return slot >= 0 && playerOf(context)->input.keyDown[slot] != 0;
}

int32_t hostLastKey(ActionContext* context) { return playerOf(context)->input.lastKey; }

bool hostGetColourTransform(ActionContext*, ScriptObject* clip, ColourTransform* out) {
    Timeline* timeline = timelineOf(clip);
    // Nothing is written to out when the function returns false.
    if (timeline == nullptr || timeline->display == nullptr) return false;
    *out = timeline->display->colourTransform;
    return true;
}

// The clip keeps the script's colour from now on (timeline moves leave it).
void hostSetColourTransform(ActionContext*, ScriptObject* clip, const ColourTransform& transform) {
    Timeline* timeline = timelineOf(clip);
    if (timeline == nullptr || timeline->display == nullptr) return;
    DisplayObject* display = timeline->display;
    // The flag is set before the comparison, so the clip becomes script-controlled even when the
    // colour is unchanged.
    display->scriptControlled = 1;
    // The display is marked changed only when the transform's bytes actually differ.
    if (std::memcmp(&display->colourTransform, &transform, sizeof transform) == 0) return;
    display->colourTransform = transform;
    movie::markChanged(display);
}

// Sound characters of level 0 by id; null for any other kind.
movie::Character* soundCharacter(MoviePlayer* player, int32_t id) {
    // Ids outside the 16-bit range are rejected before the cast, so the cast cannot wrap.
    if (id < 0 || id > 0xFFFF) return nullptr;
    movie::Character* character = movie::lookupCharacter(player->level0, static_cast<uint16_t>(id));
    return character != nullptr && character->kind == movie::kKindSound ? character : nullptr;
}

int32_t hostFindExportedSound(ActionContext* context, const char* name) {
    MoviePlayer* player = playerOf(context);
    // findExport's id is not trusted to be a sound. A name that is missing or exported as another
    // kind gives -1.
    int32_t id = movie::findExport(player->level0, name);
    return soundCharacter(player, id) != nullptr ? id : -1;
}

void hostStartSound(ActionContext* context, int32_t soundId, const void* owner) {
    MoviePlayer* player = playerOf(context);
    movie::Character* sound = soundCharacter(player, soundId);
    // Nothing plays if the id is not a sound or no sound callback is installed.
    if (sound != nullptr && player->sound.startOwnedSound != nullptr) player->sound.startOwnedSound(player, sound, owner);
}

void hostStopOwnerSounds(ActionContext* context, const void* owner) {
    MoviePlayer* player = playerOf(context);
    // The owner pointer is passed through as given.
    if (player->sound.stopOwner != nullptr) player->sound.stopOwner(player, owner);
}

void hostSetVolume(ActionContext* context, int32_t volume) {
    MoviePlayer* player = playerOf(context);
    if (player->sound.setVolume != nullptr) player->sound.setVolume(player, volume);
}

void installKeyColourSoundHost(ScriptHost& host) {
    // These Key, Colour and Sound entries are added to the table that attachScriptEngine fills.
    host.keyIsDown = hostKeyIsDown;
    host.lastKey = hostLastKey;
    host.getColourTransform = hostGetColourTransform;
    host.setColourTransform = hostSetColourTransform;
    host.findExportedSound = hostFindExportedSound;
    host.startSound = hostStartSound;
    host.stopOwnerSounds = hostStopOwnerSounds;
    host.setVolume = hostSetVolume;
}

} // namespace

Timeline* timelineOf(const ScriptObject* clip) {
    // Only clip-kind objects carry a timeline in classData. Every host callback relies on this
    // returning null for any other object.
    if (clip == nullptr || clip->classKind != kClipReference) return nullptr;
    return static_cast<Timeline*>(clip->classData);
}

// This is the public counterpart of engineOf, taking a reference to the player.
ActionContext* scriptEngineOf(const movie::MoviePlayer& player) { return static_cast<ActionContext*>(player.script.context); }

bool attachScriptEngine(MoviePlayer& player) {
    // A level 0 version of 0 starts the engine at version 5. runPlayerActions later copies level
    // 0's actual version.
    ActionContext* context = createActionContext(player.level0.version != 0 ? player.level0.version : 5);
    if (context == nullptr) return false;
    // The engine shares the player's run guard.
    context->runGuard = &player.runGuard;
    ScriptHost& host = context->host;
    // host.user must be set before any callback runs, because playerOf reads it.
    host.user = &player;
    host.gotoFrame = hostGoto;
    host.play = hostPlay;
    host.stop = hostStop;
    host.currentFrame = hostCurrentFrame;
    host.findLabel = hostFindLabel;
    host.frameLoaded = hostFrameLoaded;
    host.parentClip = hostParent;
    host.targetPath = hostTargetPath;
    host.gatherFrameActions = hostGatherFrameActions;
    host.cloneSprite = hostCloneSprite;
    host.removeSprite = hostRemoveSprite;
    host.stopSounds = hostStopSounds;
    // ---- Clip layer.
    host.getClipProperty = clipPropertyGet;
    host.setClipProperty = clipPropertySet;
    host.startDrag = hostStartDrag;
    host.endDrag = hostEndDrag;
    // ---- end of the clip layer block
    host.refillQueue = transferQueued;
    installKeyColourSoundHost(host);

    movie::ScriptHooks& hooks = player.script;
    // The context must be stored before the createClip call below, because createClip finds the
    // engine through player.script.context and returns null without it.
    hooks.context = context;
    hooks.runActions = runPlayerActions;
    hooks.createClipObject = createClip;
    hooks.releaseClipObject = releaseClip;
    hooks.registerChild = registerChild;
    hooks.unregisterChild = unregisterChild;
    hooks.mergeRebuiltObject = mergeRebuilt;
    hooks.resolveTarget = resolveTargetPath;
    hooks.loadVariables = loadVariables;
    // Level 0 exists before the engine: give it its object now.
    if (player.level0.timeline.scriptObject == nullptr) {
        // A level 0 that already has an object keeps it.
        player.level0.timeline.scriptObject = createClip(&player, &player.level0.timeline);
    }
    setRootClip(*context, static_cast<ScriptObject*>(player.level0.timeline.scriptObject));
    return true;
}

void detachScriptEngine(MoviePlayer& player) {
    ActionContext* context = engineOf(&player);
    if (context == nullptr) return;
    // The context is destroyed first, and then every hook is cleared, so the movie layer stops
    // calling into the destroyed engine.
    destroyActionContext(context);
    player.script.context = nullptr;
    player.script.runActions = nullptr;
    player.script.createClipObject = nullptr;
    player.script.releaseClipObject = nullptr;
    player.script.registerChild = nullptr;
    player.script.unregisterChild = nullptr;
    player.script.mergeRebuiltObject = nullptr;
    player.script.resolveTarget = nullptr;
    player.script.loadVariables = nullptr;
}

} // namespace vok::script
