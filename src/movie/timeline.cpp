// The tag dispatcher and the timeline operations (see timeline.h).
//
// Every tag body is read through a reader bounded by the tag's end, so a
// malformed tag can at worst read zeros (the reader's overrun) and never the
// next tag or past the movie buffer.
#include "movie/timeline.h"

#include <cstring>

#include "movie/caption.h"
#include "movie/frame_clock.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie/tag_codes.h"
#include "platform/tune_player.h"
#include "util/ascii.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// Bounds given to the overlay shape character the first time placeOverlay defines it.
constexpr Rectangle kOverlayBounds = {0, 8000, 0, 8000};
// createSpriteTimeline refuses a sprite whose object has more than this many objects in its parent
// chain, counting itself.
constexpr int32_t kMaxSpriteNesting = 64;

// One tag being executed: the timeline and a reader over its body only.
struct TagContext {
    // timeline, player and movie are those of the tag's timeline; body's size is the tag end, so
    // any read past the tag overruns instead of reaching the next tag.
    Timeline& timeline;
    MoviePlayer& player;
    Movie& movie;
    StreamReader body;
    // Offsets into the movie buffer: the first body byte, the tag end and the first header byte.
    int32_t bodyStart;
    int32_t tagEnd;
    int32_t headerStart;
};

// here is the next unread body byte; remaining counts the bytes from it to the tag end.
const uint8_t* here(const TagContext& tag) { return tag.body.base + tag.body.position; }
int32_t remaining(const TagContext& tag) { return tag.tagEnd - tag.body.position; }

// Defines the tag's character with the body after what was read so far.
Character* defineHere(TagContext& tag, uint16_t id, uint8_t kind, int32_t code) {
    // The character keeps the whole body from bodyStart whatever has been read; data, set by
    // setData, is what starts after the fields read so far.
    Character* character = defineCharacter(tag.movie, id);
    if (character == nullptr) return nullptr;
    character->kind = kind;
    character->tagCode = static_cast<uint8_t>(code);
    character->tagStart = tag.body.base + tag.headerStart;
    character->body = tag.body.base + tag.bodyStart;
    character->bodyLength = tag.tagEnd - tag.bodyStart;
    traceEvent(&tag.player, kTraceDefine, &tag.timeline, nullptr, id, kind, nullptr);
    return character;
}

void setData(Character* character, const TagContext& tag) {
    character->data = here(tag);
    character->dataLength = remaining(tag) > 0 ? remaining(tag) : 0;
}

// Display objects that show `character` go before the entry does, so no
// object is left pointing at a freed slot.
void destroyObjectsShowing(DisplayObject* parent, const Character* character) {
    // The next sibling is saved before destroyObject takes the child out; a destroyed child's
    // subtree is not walked, the others are searched to any depth.
    DisplayObject* child = parent->firstChild;
    while (child != nullptr) {
        DisplayObject* next = child->nextSibling;
        if (child->character == character) {
            destroyObject(child);
        } else {
            destroyObjectsShowing(child, character);
        }
        child = next;
    }
}

void freeCharacter(MoviePlayer& player, Timeline& timeline, uint16_t id) {
    Movie& movie = *timeline.movie;
    // Freeing destroys the objects that show the character, which is only
    // safe when no other timeline is in the middle of its tags (a sprite
    // could be freeing the very sprite that runs it) and no list is being
    // rebuilt (its old objects are out of reach of the walk below). The
    // player's own characters are never freed.
    if (player.stage.rebuilding != nullptr || player.stage.dispatchDepth > 1 || !timeline.isLevelRoot ||
        id >= kOverlayBitmapId) {
        return;
    }
    // The walk starts at the stage top, so objects of every level that show the entry go before
    // the entry does.
    Character* entry = lookupCharacter(movie, id);
    if (entry == nullptr) return;
    destroyObjectsShowing(&player.stage.top, entry);
    removeCharacter(movie, id, &player);
}

void placeFromTag(TagContext& tag, PlaceRecord& record) {
    DisplayObject* parent = tag.timeline.display;
    if (parent == nullptr) return;
    // A move updates the object already at the depth; a plain place needs a character, so a record
    // without one does nothing.
    if ((record.flags & kPlaceMove) != 0) {
        moveObject(parent, record);
    } else if (record.character != nullptr) {
        placeObject(parent, record);
    }
}

void placeObjectTag(TagContext& tag) {
    PlaceRecord record{};
    // Id, depth and matrix are always present; a colour transform without alpha follows only when
    // bytes remain. An unknown id gives a null character, which placeFromTag ignores since the
    // move flag is never set here.
    uint16_t id = read16(tag.body);
    record.depth = read16(tag.body);
    record.matrix = readMatrix(tag.body);
    record.flags = kPlaceCharacter | kPlaceMatrix;
    if (remaining(tag) > 0) {
        record.colourTransform = readColourTransform(tag.body, false);
        record.flags |= kPlaceColourTransform;
    }
    if (tag.body.overrun) return;
    record.character = lookupCharacter(tag.movie, id);
    placeFromTag(tag, record);
}

void placeObject2Tag(TagContext& tag) {
    PlaceRecord record{};
    // The flag byte is kept whole in the record, and each optional field is read only when its bit
    // is set, in the order of the bits.
    uint8_t flags = readByte(tag.body);
    record.flags = flags;
    record.depth = read16(tag.body);
    uint16_t id = 0;
    if ((flags & kPlaceCharacter) != 0) id = read16(tag.body);
    if ((flags & kPlaceMatrix) != 0) record.matrix = readMatrix(tag.body);
    if ((flags & kPlaceColourTransform) != 0) record.colourTransform = readColourTransform(tag.body, true);
    if ((flags & kPlaceRatio) != 0) record.ratio = read16(tag.body);
    // The name points into the movie buffer, not at a copy.
    if ((flags & kPlaceName) != 0) record.name = readString(tag.body);
    if ((flags & kPlaceClipDepth) != 0) record.clipDepth = read16(tag.body);
    if ((flags & kPlaceClipActions) != 0) {
        // Clip actions run to the end of the body and are kept as a pointer and length.
        record.clipActions = here(tag);
        record.clipActionsLength = remaining(tag) > 0 ? remaining(tag) : 0;
    }
    if (tag.body.overrun) return;
    if ((flags & kPlaceCharacter) != 0) {
        record.character = lookupCharacter(tag.movie, id);
        // A place with a missing character places nothing; a move keeps its character.
        if (record.character == nullptr && (flags & kPlaceMove) == 0) return;
        if (record.character == nullptr) record.flags &= ~static_cast<uint32_t>(kPlaceCharacter);
    }
    placeFromTag(tag, record);
}

void defineSoundTag(TagContext& tag) {
    uint16_t id = read16(tag.body);
    // The header fields are read before the definition, so a truncated header defines nothing.
    uint8_t format = readByte(tag.body);
    uint32_t samples = static_cast<uint32_t>(read32(tag.body));
    if (tag.body.overrun) return;
    Character* sound = defineHere(tag, id, kKindSound, kTagDefineSound);
    if (sound == nullptr) return;
    sound->soundFormat = format;
    sound->sampleCount = samples;
    // The format's high nibble picks the handling: 0x20 has a 16-bit seek count, which the data
    // then starts after, and any value not listed undoes the definition just made.
    switch (format & 0xF0) {
    case 0x00:
    case 0x10:
    case 0x30:
    case 0xF0: break;  // raw, ADPCM, raw little-endian; 0xF0: a device tune
    case 0x20: sound->seekSamples = read16(tag.body); break;
    default:
        removeCharacter(tag.movie, id, &tag.player);
        return;
    }
    setData(sound, tag);
}

// Format of a tune file from its first bytes; 0 when it is none we know.
int detectTuneFormat(const uint8_t* bytes, int32_t length) {
    // Known signatures at the start are tested first; after them the bytes are scanned for 0xFF
    // followed by a byte whose high nibble is 0xF, with at least five bytes from the match.
    // Example: length 6 tests offsets 0 and 1 only.
    if (length >= 4 && std::memcmp(bytes, "MThd", 4) == 0) return kTuneMidi;
    if (length >= 4 && std::memcmp(bytes, "RIFF", 4) == 0) return kTuneWave;
    if (length >= 5 && std::memcmp(bytes, "#!AMR", 5) == 0) return kTuneAmr;
    for (int32_t i = 0; length - i >= 5; i++) {
        if (bytes[i] == 0xFF && (bytes[i + 1] & 0xF0) == 0xF0) return kTuneMpeg;
    }
    return kTuneNone;
}

} // namespace

void startTune(MoviePlayer& player, const uint8_t* bytes, int32_t length, bool loop, uint16_t id) {
    int format = detectTuneFormat(bytes, length);
    traceEvent(&player, kTraceTune, nullptr, nullptr, format, length, nullptr);
    // An unknown format, or one whose capability entry is 0, leaves any current tune playing.
    if (format == kTuneNone || player.tuneCapability[format] == 0) return;
    // The current tune stops before the new one, even when the no-sounds flag then keeps the new
    // one from starting.
    stopTune(player);
    if (player.mixerResetOnStop && player.sound.stopAll != nullptr) player.sound.stopAll(&player);
    if ((player.flags & kPlayerFlagNoSounds) != 0) {
        player.tuneHandle = 0;
        player.tunePlaying = 0;
        return;
    }
    player.tuneHandle = platform::playTune(bytes, length, format, loop);
    // Whether the tune restarts on resume is copied from the per-format table.
    player.tuneRestartOnResume = player.tuneRestartFlags[format];
    player.tunePlaying = 1;
    player.tuneId = id;
}

namespace {

void tuneTag(TagContext& tag) {
    uint8_t flags = readByte(tag.body);
    if (tag.body.overrun) return;
    // Bytes and length are taken before the definition; the tune starts even when the entry could
    // not be made, looping when bit 0 of the flag byte is set.
    const uint8_t* bytes = here(tag);
    int32_t length = remaining(tag);
    Character* tune = defineHere(tag, kTuneId, kKindTune, kTagTune);
    if (tune != nullptr) {
        tune->soundFormat = flags;
        setData(tune, tag);
    }
    startTune(tag.player, bytes, length, (flags & 1) != 0, kTuneId);
}

void captionTag(TagContext& tag) {
    Movie& movie = tag.movie;
    // One caption record per movie, made on the first Captions tag and refilled by later ones; a
    // track that fails to read drops the whole record.
    if (movie.caption == nullptr) {
        movie.caption = allocZeroed<Caption>(kAllocCaption);
        if (movie.caption == nullptr) return;
    }
    if (!readCaptionTrack(*movie.caption, here(tag), remaining(tag))) {
        destroyCaption(movie.caption);
        movie.caption = nullptr;
        return;
    }
    traceEvent(&tag.player, kTraceCaption, &tag.timeline, nullptr, 0, movie.caption->count, nullptr);
}

// Up to four UTF-16 lines, each ended by U+000A or U+0000; an empty run at
// the end of the text is no line.
void descriptionTag(TagContext& tag) {
    MoviePlayer& player = tag.player;
    if (player.description[0] != nullptr) return;
    const uint8_t* body = here(tag);
    // Units are little-endian 16-bit; an odd final byte is ignored.
    int32_t units = remaining(tag) / 2;
    int32_t at = 0;
    auto unitAt = [&](int32_t i) { return static_cast<char16_t>(body[i * 2] | body[i * 2 + 1] << 8); };
    for (int line = 0; line < 4 && at < units; line++) {
        int32_t end = at;
        while (end < units && unitAt(end) != 0 && unitAt(end) != 0x000A) end++;
        bool endedByNull = end >= units || unitAt(end) == 0;
        // Example: 'A', 'B', U+000A, 'C', U+0000 give lines "AB" and "C"; two bare U+000A units
        // give two empty lines, since an empty run ended by U+000A is still a line.
        if (end == at && endedByNull) break;
        auto* text = allocZeroed<char16_t>(kAllocSmall, static_cast<size_t>(end - at) + 1);
        // A failed allocation stops here, keeping the lines made so far.
        if (text == nullptr) return;
        for (int32_t i = at; i < end; i++) text[i - at] = unitAt(i);
        player.description[line] = text;
        if (endedByNull) break;
        at = end + 1;
    }
    traceEvent(&player, kTraceDescription, &tag.timeline, nullptr, 0, 0, nullptr);
}

// Defines the tag's character with the body after the fields read so far;
// null when those fields ran past the tag or the entry cannot be made.
Character* defineWithBody(TagContext& tag, uint16_t id, uint8_t kind, int32_t code) {
    // A header field that ran past the tag defines nothing.
    if (tag.body.overrun) return nullptr;
    Character* character = defineHere(tag, id, kind, code);
    if (character != nullptr) setData(character, tag);
    return character;
}

// The tags whose id is followed by the character's bounds.
Character* defineWithBounds(TagContext& tag, uint8_t kind, int32_t code) {
    uint16_t id = read16(tag.body);
    Rectangle bounds = readRectangle(tag.body);
    Character* character = defineWithBody(tag, id, kind, code);
    if (character != nullptr) character->bounds = bounds;
    return character;
}

void removeObjectTag(TagContext& tag, int32_t code) {
    if (code == kTagRemoveObject) read16(tag.body);  // the character id: the depth alone says what goes
    uint16_t depth = read16(tag.body);
    // Nothing happens when the timeline has no display or the depth was cut off.
    if (!tag.body.overrun && tag.timeline.display != nullptr) removeObjectAt(tag.timeline.display, depth);
}

void defineBitmapTag(TagContext& tag, int32_t code) {
    uint16_t id = read16(tag.body);
    if (tag.body.overrun) return;
    Character* bitmap = defineHere(tag, id, kKindBitmap, code);
    if (bitmap == nullptr) return;
    // The decoder reads from the byte after the id to the end of the body.
    setData(bitmap, tag);
}

void defineButtonTag(TagContext& tag, int32_t code) {
    uint16_t id = read16(tag.body);
    // DefineButton2 has a flag byte after the id, whose bit 0 becomes trackAsMenu and after which
    // the data starts; the first button form has none and gets 0.
    uint8_t flags = code == kTagDefineButton2 ? readByte(tag.body) : 0;
    Character* button = defineWithBody(tag, id, kKindButton, code);
    if (button != nullptr) button->trackAsMenu = flags & 1;
}

void backgroundTag(TagContext& tag) {
    MoviePlayer& player = tag.player;
    ColourWord colour = readColour(tag.body, false);
    if (tag.body.overrun) return;
    tag.timeline.backgroundColour = colour;
    traceEvent(&player, kTraceBackground, &tag.timeline, nullptr, 0, static_cast<int32_t>(colour), nullptr);
    // The render hook runs only when offerBackgroundColour reports true.
    if (offerBackgroundColour(player.stage, colour, 1) && player.render.backgroundChanged != nullptr) {
        player.render.backgroundChanged(&player);
    }
}

void defineFontTag(TagContext& tag, int32_t code) {
    Character* font = defineWithBody(tag, read16(tag.body), kKindFont, code);
    if (font == nullptr) return;
    if (code == kTagDefineFont2) {
        // DefineFont2's flag byte, language byte, name length, name and 16-bit glyph count are
        // read from a copy, so the font's data, already set to start after the id, stays as it is.
        StreamReader words = tag.body;
        uint8_t flags = readByte(words);
        uint8_t language = readByte(words);
        font->fontFlags = static_cast<uint16_t>(flags | language << 8);
        font->fontNameLength = readByte(words);
        skipBytes(words, font->fontNameLength);
        font->glyphCount = read16(words);
    }
}

void doActionTag(TagContext& tag) {
    Timeline& timeline = tag.timeline;
    // Frames replayed with rebuilding set queue no actions, and a timeline without a display has
    // nothing to run them on.
    if (timeline.rebuilding || timeline.display == nullptr) return;
    // Bounded by the tag: an action list without its end code must not
    // run on into the following tags or past the buffer.
    int32_t length = remaining(tag) < kUnknownActionLength ? remaining(tag) : kUnknownActionLength;
    // Actions are only queued here; they run later.
    enqueueActions(tag.player.actions, here(tag), timeline.display, length);
    traceEvent(&tag.player, kTraceActions, &timeline, timeline.display, timeline.currentFrame + 1, length, nullptr);
}

void fontInfoTag(TagContext& tag) {
    Character* font = lookupCharacter(tag.movie, read16(tag.body));
    // Only the first font info for a font is kept, pointing at the body after the id.
    if (tag.body.overrun || font == nullptr || font->kind != kKindFont || font->fontInfo != nullptr) return;
    font->fontInfo = here(tag);
    font->fontInfoLength = remaining(tag);
}

void startSoundTag(TagContext& tag) {
    Timeline& timeline = tag.timeline;
    MoviePlayer& player = tag.player;
    // Event sounds are skipped while a stream sound is set, during a rebuild replay and when
    // sounds are off.
    if (timeline.streamSound != nullptr || timeline.rebuilding || (player.flags & kPlayerFlagNoSounds) != 0) return;
    uint16_t id = read16(tag.body);
    Character* sound = lookupCharacter(tag.movie, id);
    if (tag.body.overrun || sound == nullptr || sound->kind != kKindSound) return;
    traceEvent(&player, kTraceSound, &timeline, nullptr, id, sound->soundFormat, nullptr);
    // A format whose high nibble is 0xF0 is a device tune started once without looping; other
    // formats go to the mixer hook with the body reader positioned after the id.
    if ((sound->soundFormat & 0xF0) == 0xF0) {
        startTune(player, sound->data, sound->dataLength, false, id);
    } else if (player.sound.startSound != nullptr) {
        player.sound.startSound(&player, sound, tag.body);
    }
}

// DefineButtonSound, DefineButtonCxform: the first of each kind is kept on the button.
void buttonExtraTag(TagContext& tag, int32_t code) {
    Character* button = lookupCharacter(tag.movie, read16(tag.body));
    if (tag.body.overrun || button == nullptr || button->kind != kKindButton) return;
    if (code == kTagDefineButtonSound && button->buttonSounds == nullptr) {
        button->buttonSounds = here(tag);
        button->buttonSoundsLength = remaining(tag);
    } else if (code == kTagDefineButtonCxform && button->buttonColourTransform == nullptr) {
        button->buttonColourTransform = here(tag);
        button->buttonColourTransformLength = remaining(tag);
    }
}

void streamHeadTag(TagContext& tag) {
    readByte(tag.body);  // playback format: the mixer decides
    uint8_t format = readByte(tag.body);
    uint16_t samples = read16(tag.body);
    if (tag.body.overrun) return;
    tag.timeline.streamFormat = format;
    tag.timeline.streamSamplesPerBlock = samples;
    // hasStreamHead gates streamBlockTag; the stream format and samples per block stay on the
    // timeline for the mixer.
    tag.timeline.hasStreamHead = 1;
}

void streamBlockTag(TagContext& tag) {
    Timeline& timeline = tag.timeline;
    MoviePlayer& player = tag.player;
    if (timeline.streamSound != nullptr || timeline.rebuilding || !timeline.hasStreamHead) return;
    // The block's bytes are not read here; the hook is asked to start the stream only while the
    // timeline plays, the timer runs and the stream format's high nibble is 3 or less.
    if (timeline.playing && player.timerRunning && (timeline.streamFormat >> 4) <= 3 && player.sound.startStream != nullptr) {
        player.sound.startStream(&player, &timeline);
    }
}

void defineEditTextTag(TagContext& tag, int32_t code) {
    Character* field = defineWithBounds(tag, kKindEditText, code);
    if (field == nullptr) return;
    // The flags are read from a copy, so the field's data still starts right after the bounds; a
    // clear 0x100 bit tells the stage that device fonts are needed.
    StreamReader words = tag.body;
    field->editTextFlags = read16(words);
    if ((field->editTextFlags & 0x100) == 0) tag.player.stage.needsDeviceFonts = 1;
}

void defineSpriteTag(TagContext& tag, int32_t code) {
    uint16_t id = read16(tag.body);
    // The frame count is read before defineWithBody, so the sprite's data begins at its own first
    // tag, where createSpriteTimeline starts its reader.
    uint16_t frames = read16(tag.body);
    Character* sprite = defineWithBody(tag, id, kKindSprite, code);
    if (sprite != nullptr) sprite->frameCount = frames;
}

void frameLabelTag(TagContext& tag) {
    // The label points into the movie buffer and replaces any earlier one until resetTagState
    // clears it.
    const char* label = readString(tag.body);
    if (label == nullptr) return;
    tag.timeline.currentLabel = label;
    traceEvent(&tag.player, kTraceLabel, &tag.timeline, nullptr, tag.timeline.currentFrame + 1, 0, label);
}

void defineMorphShapeTag(TagContext& tag, int32_t code) {
    uint16_t id = read16(tag.body);
    // Each readRectangle restarts the bit state, so the end bounds begin on the byte after the
    // start bounds.
    Rectangle start = readRectangle(tag.body);
    Rectangle end = readRectangle(tag.body);
    Character* morph = defineWithBody(tag, id, kKindMorphShape, code);
    if (morph == nullptr) return;
    morph->bounds = start;
    morph->endBounds = end;
}

void exportAssetsTag(TagContext& tag) {
    uint16_t count = read16(tag.body);
    // The loop also ends at the first overrun, which a name without a terminator causes.
    for (uint32_t i = 0; i < count && !tag.body.overrun; i++) {
        uint16_t id = read16(tag.body);
        const char* name = readString(tag.body);
        if (name != nullptr) exportCharacter(tag.movie, id, name);
    }
}

// Runs one tag; codes the player does not know are skipped.
void executeTag(TagContext& tag, int32_t code) {
    Timeline& timeline = tag.timeline;
    MoviePlayer& player = tag.player;
    switch (code) {
    case kTagEnd:
        timeline.ended = 1;
        break;
    case kTagShowFrame:
        // Frames count from 0: resetTagState leaves -1, so the first ShowFrame makes frame 0.
        timeline.currentFrame++;
        traceEvent(&player, kTraceFrame, &timeline, nullptr, timeline.currentFrame, 0, nullptr);
        break;
    case kTagDefineShape:
    case kTagDefineShape2:
    case kTagDefineShape3: defineWithBounds(tag, kKindShape, code); break;
    case kTagDefineText:
    case kTagDefineText2: defineWithBounds(tag, kKindText, code); break;
    case kTagFreeCharacter: {
        uint16_t id = read16(tag.body);
        if (!tag.body.overrun) freeCharacter(player, timeline, id);
        break;
    }
    case kTagPlaceObject: placeObjectTag(tag); break;
    case kTagPlaceObject2: placeObject2Tag(tag); break;
    case kTagRemoveObject:
    case kTagRemoveObject2: removeObjectTag(tag, code); break;
    case kTagDefineBits:
    case kTagDefineBitsLossless:
    case kTagDefineBitsJpeg2:
    case kTagDefineBitsJpeg3:
    case kTagDefineBitsLossless2: defineBitmapTag(tag, code); break;
    case kTagDefineButton:
    case kTagDefineButton2: defineButtonTag(tag, code); break;
    case kTagJpegTables:
        // Only the first JPEGTables tag is kept, as a pointer into the buffer.
        if (tag.movie.jpegTablesData == nullptr) {
            tag.movie.jpegTablesData = here(tag);
            tag.movie.jpegTablesLength = remaining(tag);
        }
        break;
    case kTagSetBackgroundColour: backgroundTag(tag); break;
    case kTagDefineFont:
    case kTagDefineFont2: defineFontTag(tag, code); break;
    case kTagDoAction: doActionTag(tag); break;
    case kTagDefineFontInfo: fontInfoTag(tag); break;
    case kTagDefineSound: defineSoundTag(tag); break;
    case kTagStartSound: startSoundTag(tag); break;
    case kTagDefineButtonSound:
    case kTagDefineButtonCxform: buttonExtraTag(tag, code); break;
    case kTagSoundStreamHead:
    case kTagSoundStreamHead2: streamHeadTag(tag); break;
    case kTagSoundStreamBlock: streamBlockTag(tag); break;
    case kTagDefineEditText: defineEditTextTag(tag, code); break;
    case kTagDefineSprite: defineSpriteTag(tag, code); break;
    case kTagFrameLabel: frameLabelTag(tag); break;
    case kTagDefineMorphShape: defineMorphShapeTag(tag, code); break;
    case kTagExportAssets: exportAssetsTag(tag); break;
    case kTagTune:
        // Tunes and captions are skipped during a rebuild replay and when the matching player flag
        // turns them off.
        if (!timeline.rebuilding && (player.flags & kPlayerFlagNoSounds) == 0) tuneTag(tag);
        break;
    case kTagCaption:
        if (!timeline.rebuilding && (player.flags & kPlayerFlagNoCaptions) == 0) captionTag(tag);
        break;
    case kTagDescription: descriptionTag(tag); break;
    default: break;
    }
}

void resetTagState(Timeline& timeline) {
    // The reader goes back to the first tag with no leftover bits; frame -1 means no ShowFrame has
    // been read yet.
    timeline.reader.position = timeline.firstTag;
    timeline.reader.bitsLeft = 0;
    timeline.reader.overrun = false;
    timeline.currentFrame = -1;
    timeline.currentLabel = nullptr;
    timeline.ended = 0;
}

// A display root for a level root that has none yet.
bool createDisplayRoot(Timeline& timeline) {
    Movie* movie = timeline.movie;
    MoviePlayer* player = timeline.player;
    // The display root character is defined once per movie and reused; each level root places it
    // on the stage top at its own depth, with the overlay under it.
    Character* root = lookupCharacter(*movie, kDisplayRootId);
    if (root == nullptr) {
        root = defineCharacter(*movie, kDisplayRootId);
        if (root == nullptr) return false;
        root->kind = kKindDisplayRoot;
    }
    PlaceRecord record{};
    record.flags = kPlaceCharacter;
    record.character = root;
    record.depth = timeline.depth;
    DisplayObject* object = placeObject(&player->stage.top, record);
    if (object == nullptr) return false;
    object->timeline = &timeline;
    object->owner = &timeline;
    timeline.display = object;
    placeOverlay(timeline);
    return true;
}

void freeNodes(ClipEventNode*& list) {
    // Each node is freed and the list is left null.
    while (list != nullptr) {
        ClipEventNode* next = list->next;
        vokFree(list);
        list = next;
    }
}

void dropNodesFor(ClipEventNode*& list, const Timeline* target) {
    // link holds the pointer that leads to the current node, so a node, the head included, is
    // unlinked without tracking its predecessor.
    ClipEventNode** link = &list;
    while (*link != nullptr) {
        ClipEventNode* node = *link;
        if (node->target == target) {
            *link = node->next;
            vokFree(node);
        } else {
            link = &node->next;
        }
    }
}

bool pushNode(ClipEventNode*& list, Timeline* target, const uint8_t* actions, int32_t length) {
    auto* node = allocZeroed<ClipEventNode>(kAllocActionEngine);
    if (node == nullptr) return false;
    node->target = target;
    node->actions = actions;
    node->length = length;
    // New nodes go in front, so queueNodes queues the records of one list in the reverse of the
    // order readClipActions met them.
    node->next = list;
    list = node;
    return true;
}

void queueNodes(MoviePlayer& player, const ClipEventNode* list, Timeline& self) {
    for (const ClipEventNode* node = list; node != nullptr; node = node->next) {
        // A node without a target runs on self.
        Timeline* target = node->target != nullptr ? node->target : &self;
        enqueueActions(player.actions, node->actions, target->display, node->length);
    }
}

// A rebuilt object that an old one replaces never showed: its unload
// actions (and those of everything under it) must not run.
void silenceUnloads(DisplayObject* object) {
    // Only unload lists are freed; destroying the objects is left to the caller.
    if (object->timeline != nullptr) freeNodes(object->timeline->unloadList);
    for (DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) silenceUnloads(child);
}

bool showsSpriteIn(const DisplayObject* object, const Character* character) {
    // The walk starts at object itself and goes up through each parent.
    for (const DisplayObject* at = object; at != nullptr; at = at->parent) {
        if (at->character == character) return true;
    }
    return false;
}

int32_t nestingOf(const DisplayObject* object) {
    int32_t depth = 0;
    // Counts object and each ancestor: an object whose parent has no parent gives 2.
    for (const DisplayObject* at = object; at != nullptr; at = at->parent) depth++;
    return depth;
}

bool sameTransform(const DisplayObject* a, const DisplayObject* b) {
    // The whole structs are compared byte by byte, padding included.
    return std::memcmp(&a->matrix, &b->matrix, sizeof(Matrix)) == 0 &&
           std::memcmp(&a->colourTransform, &b->colourTransform, sizeof(ColourTransform)) == 0;
}

void takeTransform(DisplayObject* kept, const DisplayObject* rebuilt) {
    // An object under script control keeps its own transform; otherwise a changed transform is
    // copied and the object marked changed.
    if (kept->scriptControlled) return;
    if (!sameTransform(kept, rebuilt)) {
        kept->matrix = rebuilt->matrix;
        kept->colourTransform = rebuilt->colourTransform;
        markChanged(kept);
    }
}

// Destroys an old object; a sprite sees the timeline's old script object
// while it goes, so its unload actions read the old variables.
void destroyOld(Timeline& timeline, DisplayObject* object, script::ScriptObject* oldScriptObject) {
    object->parent = nullptr;  // already detached from the list
    if (isSpriteLike(object)) {
        // Detached, it cannot take its name out of the old script object as
        // it goes: that is done here.
        MoviePlayer* player = timeline.player;
        if (object->name != nullptr && object->timeline != nullptr && oldScriptObject != nullptr &&
            player->script.unregisterChild != nullptr) {
            player->script.unregisterChild(player, oldScriptObject, object->name, object->timeline->scriptObject);
        }
        // During the destruction the timeline shows the old script object; the current one is put
        // back after.
        script::ScriptObject* current = timeline.scriptObject;
        timeline.scriptObject = oldScriptObject;
        destroyObject(object);
        timeline.scriptObject = current;
    } else {
        destroyObject(object);
    }
}

// Merges the list the rebuild built with the objects of the old list.
void endRebuild(Timeline& timeline, DisplayObject* oldList, script::ScriptObject* oldScriptObject) {
    MoviePlayer* player = timeline.player;
    DisplayObject* display = timeline.display;
    // The old list and the rebuilt list are walked together by depth, like a merge, with link at
    // the slot of the current rebuilt object. Example: old depths 1, 3, 5 and rebuilt 1, 4: old 1
    // is weighed against rebuilt 1; old 3, shallower than 4, survives only if persistent; old 5
    // moves link past 4 and then meets none.
    DisplayObject** link = &display->firstChild;
    DisplayObject* old = oldList;
    while (old != nullptr) {
        DisplayObject* rebuilt = *link;
        if (rebuilt != nullptr && old->depth > rebuilt->depth && old->character != nullptr &&
            old->character->kind != kKindEditText) {
            // The same old object is compared with the next rebuilt one.
            link = &rebuilt->nextSibling;
            continue;
        }
        DisplayObject* nextOld = old->nextSibling;
        old->nextSibling = nullptr;
        uint8_t oldKind = old->character != nullptr ? old->character->kind : 0xFF;
        // An old text field is always destroyed, so the rebuilt one takes its place.
        if (oldKind == kKindEditText) {
            destroyOld(timeline, old, oldScriptObject);
        } else if (rebuilt == nullptr || old->depth < rebuilt->depth) {
            // With no rebuilt object at its depth, an old object survives only at a dynamic depth
            // or as the overlay shape, spliced in before the current rebuilt one.
            bool persistent = old->depth >= kDynamicDepth || (old->character != nullptr && old->character->id == kOverlayShapeId);
            if (persistent) {
                old->nextSibling = rebuilt;
                *link = old;
                link = &old->nextSibling;
            } else {
                destroyOld(timeline, old, oldScriptObject);
            }
        } else {
            bool stays = false;
            // At the same depth the old object stays when character, ratio and clip depth match
            // and either the transform is equal or it is sprite-like (then taking the rebuilt
            // transform); two sprite-like objects with equal ratio also keep the old one.
            if (old->character == rebuilt->character && old->ratio == rebuilt->ratio && old->clipDepth == rebuilt->clipDepth) {
                if (sameTransform(old, rebuilt)) {
                    stays = true;
                } else if (isSpriteLike(old)) {
                    stays = true;
                    takeTransform(old, rebuilt);
                }
                // A tracked button that pointed at the discarded rebuilt object moves to the old
                // one.
                if (stays && player->stage.trackedButton == rebuilt) player->stage.trackedButton = old;
            } else if (isSpriteLike(old) && isSpriteLike(rebuilt) && old->ratio == rebuilt->ratio) {
                stays = true;
                takeTransform(old, rebuilt);
            }
            if (stays) {
                // The rebuilt sprite's name is taken out of the current script object before the
                // rebuilt object goes.
                if (isSpriteLike(rebuilt) && rebuilt->name != nullptr && player->script.unregisterChild != nullptr &&
                    timeline.scriptObject != nullptr) {
                    player->script.unregisterChild(player, timeline.scriptObject, rebuilt->name, nullptr);
                }
                old->nextSibling = rebuilt->nextSibling;
                *link = old;
                rebuilt->nextSibling = nullptr;
                rebuilt->parent = nullptr;
                if (player->stage.trackedButton == rebuilt) player->stage.trackedButton = nullptr;
                // Its unload actions are cleared, since it never showed.
                silenceUnloads(rebuilt);
                destroyObject(rebuilt);
                link = &old->nextSibling;
            } else {
                // The old object is not kept: the rebuilt one stays in the list and the old one is
                // destroyed.
                link = &rebuilt->nextSibling;
                destroyOld(timeline, old, oldScriptObject);
            }
        }
        old = nextOld;
    }
    // The old script object is kept either way: the merge hook folds the rebuild's object into it,
    // or else the rebuild's object is released.
    if (player->script.mergeRebuiltObject != nullptr && oldScriptObject != nullptr) {
        player->script.mergeRebuiltObject(player, oldScriptObject, timeline.scriptObject);
        timeline.scriptObject = oldScriptObject;
    } else if (oldScriptObject != nullptr) {
        if (timeline.scriptObject != nullptr && player->script.releaseClipObject != nullptr) {
            player->script.releaseClipObject(player, timeline.scriptObject);
        }
        timeline.scriptObject = oldScriptObject;
    }
    // Every text field in the merged list is refreshed.
    if (player->script.textFieldRefresh != nullptr) {
        for (DisplayObject* child = display->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->character != nullptr && child->character->kind == kKindEditText) {
                player->script.textFieldRefresh(player, child);
            }
        }
    }
}

} // namespace

int32_t dispatchTag(Timeline& timeline) {
    if (timeline.ended) return kDispatchEnded;
    StreamReader& reader = timeline.reader;
    // Overrun and bit state are cleared for each tag, so one bad tag does not mark the next.
    reader.overrun = false;
    reader.bitsLeft = 0;
    int32_t code = readTagHeader(reader, timeline.dataEnd);
    // An incomplete tag leaves the reader at its header, so a later call with more data reads it
    // again.
    if (code < 0) return kDispatchNeedData;
    int32_t tagEnd = reader.tagEnd;
    TagContext tag{timeline, *timeline.player, *timeline.movie, StreamReader{}, reader.position, tagEnd, reader.tagStart};
    // The body reader's size is the tag end, so its reads stop there.
    readerInit(tag.body, reader.base, tagEnd, reader.position, tagEnd);
    // The tag is consumed before it runs: a tag may re-enter this timeline
    // (a sprite placement builds its first frame at once).
    reader.position = tagEnd;
    Stage& stage = timeline.player->stage;
    stage.tagsVisited++;
    // A dispatchDepth above 1 tells freeCharacter that another tag is still running.
    stage.dispatchDepth++;
    executeTag(tag, code);
    stage.dispatchDepth--;
    // The caller gets the timeline's load status rather than the tag code; runToFrame goes on only
    // while it is kDispatchOk.
    return timeline.loadStatus;
}

int32_t runToFrame(Timeline& timeline, int32_t target) {
    int32_t result = kDispatchOk;
    while (timeline.currentFrame < target && result == kDispatchOk) result = dispatchTag(timeline);
    return result;
}

int32_t jumpToFrame(Timeline& timeline, int32_t target, bool withRebuild) {
    // A timeline with a load status set goes nowhere and returns it; a level root without a
    // display gets one here, any other timeline fails.
    if (timeline.loadStatus != 0) return timeline.loadStatus;
    if (!timeline.movie->headerParsed) return kDispatchNeedData;
    if (timeline.display == nullptr) {
        if (!timeline.isLevelRoot) return kLoadNoMemory;
        if (!createDisplayRoot(timeline)) return kLoadNoMemory;
    }
    timeline.soundResync = 1;
    // Going back means replaying from the first tag. Example: from frame 5 to 2, the tags are
    // reset, frames 0 and 1 replay with rebuilding set (no actions, sounds, tunes or captions),
    // frame 2 runs normally, and the new list is merged with the old.
    if (withRebuild && timeline.currentFrame > target) {
        MoviePlayer* player = timeline.player;
        DisplayObject* display = timeline.display;
        resetTagState(timeline);
        // Begin rebuild: the old children wait aside while the frames up to
        // the target are built again into an empty list.
        DisplayObject* oldList = display->firstChild;
        display->firstChild = nullptr;
        script::ScriptObject* oldScriptObject = timeline.scriptObject;
        // A fresh script object collects the rebuild only when an old one exists and the hook is
        // present; endRebuild brings the old one back.
        if (oldScriptObject != nullptr && player->script.createClipObject != nullptr) {
            timeline.scriptObject = player->script.createClipObject(player, &timeline);
        }
        // The outer rebuild display is saved and restored, so nested rebuilds each see their own.
        DisplayObject* outerRebuilding = player->stage.rebuilding;
        player->stage.rebuilding = display;
        // The old children still name their parent; they are unreachable from
        // it while the rebuild runs, which is what we want.
        timeline.rebuilding = 1;
        timeline.soundResync = 1;
        runToFrame(timeline, target - 1);
        timeline.rebuilding = 0;
        int32_t result = runToFrame(timeline, target);
        player->stage.rebuilding = outerRebuilding;
        if (timeline.display == display) {
            endRebuild(timeline, oldList, oldScriptObject);
        } else {
            // The display went away during the rebuild; so do the old children.
            for (DisplayObject* old = oldList; old != nullptr;) {
                DisplayObject* next = old->nextSibling;
                old->nextSibling = nullptr;
                destroyOld(timeline, old, oldScriptObject);
                old = next;
            }
        }
        // The result of the target frame is returned; that of the replay is dropped.
        return result;
    }
    // Forward with rebuild: the frames in between replay with rebuilding set and only the target
    // frame runs its actions.
    if (withRebuild) {
        timeline.rebuilding = 1;
        timeline.soundResync = 1;
        runToFrame(timeline, target - 1);
        timeline.rebuilding = 0;
    }
    return runToFrame(timeline, target);
}

void advanceTimeline(Timeline& timeline) {
    MoviePlayer& player = *timeline.player;
    // Enter-frame actions are queued on every call, even while stopped.
    if ((timeline.clipEventFlags & kClipEventEnterFrame) != 0) queueNodes(player, timeline.enterFrameList, timeline);
    if (!timeline.playing) return;
    int32_t target = timeline.currentFrame + 1;
    if (timeline.isLevelRoot) {
        // A level root's target is capped at the frames loaded so far; when none are new, nothing
        // advances.
        int32_t loaded = reinterpret_cast<Movie&>(timeline).framesLoaded;
        if (target > loaded) target = loaded;
    }
    int32_t result = jumpToFrame(timeline, target, false);
    // Waiting for data leaves the timeline playing, to try again on the next advance.
    if (result == kDispatchNeedData) return;
    if (result == kDispatchEnded) {
        if (player.sound.stopStream != nullptr) player.sound.stopStream(&player, &timeline);
        // At the end a looping timeline rewinds with a rebuild, one already on frame 0 stays
        // playing without a jump, and a non-looping one stops.
        if (timeline.looping && timeline.currentFrame != 0) {
            jumpToFrame(timeline, 0, true);
        } else {
            timeline.playing = 0;
        }
    } else if (result < 0) {
        // Any other negative result also stops the stream and the timeline.
        if (player.sound.stopStream != nullptr) player.sound.stopStream(&player, &timeline);
        timeline.playing = 0;
    }
}

void playTimeline(Timeline& timeline, bool rewindAtEnd) {
    timeline.soundResync = 1;
    // Rewinding happens only when asked, when not looping and at or past the last frame. Example:
    // frameCount 10 at frame 9 goes back to 0 first.
    if (rewindAtEnd && !timeline.looping && timeline.currentFrame >= static_cast<int32_t>(timeline.frameCount) - 1) {
        jumpToFrame(timeline, 0, true);
    }
    timeline.playing = 1;
}

void stopTimeline(Timeline& timeline) {
    timeline.playing = 0;
    MoviePlayer& player = *timeline.player;
    if (player.sound.stopStream != nullptr) player.sound.stopStream(&player, &timeline);
}

int32_t gotoFrame(Timeline& timeline, int32_t frame) {
    stopTimeline(timeline);
    // Negative frames clamp to 0; the timeline stops before the jump and stays stopped.
    return jumpToFrame(timeline, frame < 0 ? 0 : frame, true);
}

void rewindTimeline(Timeline& timeline) {
    MoviePlayer& player = *timeline.player;
    if (timeline.display == nullptr) {
        // Without a display the jump creates one (level roots only) and runs frame 0.
        jumpToFrame(timeline, 0, true);
        return;
    }
    resetTagState(timeline);
    while (timeline.display != nullptr && timeline.display->firstChild != nullptr) destroyObject(timeline.display->firstChild);
    if (timeline.isLevelRoot || timeline.movie != nullptr) {
        // The overlay characters are removed and made again by placeOverlay.
        removeCharacter(*timeline.movie, kOverlayBitmapId, &player);
        removeCharacter(*timeline.movie, kOverlayShapeId, &player);
        if (timeline.display != nullptr) placeOverlay(timeline);
    }
    // rebuilding is cleared, so frame 0 runs with its actions.
    timeline.rebuilding = 0;
    runToFrame(timeline, 0);
}

void placeOverlay(Timeline& timeline) {
    Movie& movie = *timeline.movie;
    MoviePlayer& player = *timeline.player;
    // The overlay bitmap and shape characters are created once per movie; the shape is placed at
    // depth 0 of the timeline's display.
    if (lookupCharacter(movie, kOverlayBitmapId) == nullptr) {
        Character* bitmap = defineCharacter(movie, kOverlayBitmapId);
        if (bitmap != nullptr) bitmap->kind = kKindBitmap;
    }
    Character* shape = lookupCharacter(movie, kOverlayShapeId);
    if (shape == nullptr) {
        shape = defineCharacter(movie, kOverlayShapeId);
        if (shape == nullptr) return;
        shape->kind = kKindShape;
        shape->bounds = kOverlayBounds;
    }
    PlaceRecord record{};
    record.flags = kPlaceCharacter;
    record.character = shape;
    record.depth = 0;
    DisplayObject* overlay = placeObject(timeline.display, record);
    // Visible only when player.flags equals kPlayerFlagsShowOverlay exactly; any other bit set as
    // well hides it.
    if (overlay != nullptr) overlay->visible = player.flags == kPlayerFlagsShowOverlay ? 1 : 0;
}

bool setOverlayVisible(MoviePlayer& player, bool visible) {
    DisplayObject* root = player.level0.timeline.display;
    if (root == nullptr) return false;
    // Only the depth-0 run at the front of level 0's list is searched; the first overlay shape
    // there is changed and an update requested.
    for (DisplayObject* child = root->firstChild; child != nullptr && child->depth == 0; child = child->nextSibling) {
        if (child->character == nullptr || child->character->id != kOverlayShapeId) continue;
        child->visible = visible ? 1 : 0;
        child->changed = 1;
        player.stage.needsUpdate = 1;
        return true;
    }
    return false;
}

int32_t findFrameLabel(const Timeline& timeline, const char* label) {
    if (label == nullptr) return -1;
    // A separate reader walks the tags, so the timeline's own position and state are left alone.
    StreamReader reader{};
    readerInit(reader, timeline.reader.base, timeline.dataEnd, timeline.firstTag, timeline.dataEnd);
    int32_t frame = 0;
    for (;;) {
        int32_t code = readTagHeader(reader, timeline.dataEnd);
        // The End tag or an incomplete tag means not found; a label before the first ShowFrame is
        // frame 0, and matching ignores ASCII case.
        if (code < 0 || code == kTagEnd) return -1;
        timeline.player->stage.tagsVisited++;
        int32_t tagEnd = reader.tagEnd;
        if (code == kTagShowFrame) {
            frame++;
        } else if (code == kTagFrameLabel) {
            StreamReader body{};
            readerInit(body, reader.base, tagEnd, reader.position, tagEnd);
            const char* text = readString(body);
            if (text != nullptr && equalIgnoringAsciiCase(text, label)) return frame;
        }
        reader.position = tagEnd;
    }
}

void runFrameActions(Timeline& timeline, int32_t frame) {
    if (frame < 0 || timeline.display == nullptr) return;
    MoviePlayer& player = *timeline.player;
    StreamReader reader{};
    readerInit(reader, timeline.reader.base, timeline.dataEnd, timeline.firstTag, timeline.dataEnd);
    // Tags before the first ShowFrame belong to frame 0, and the walk stops at the ShowFrame that
    // closes the wanted frame. Example: frame 1 queues the DoAction tags between the first and
    // second ShowFrame.
    int32_t at = 0;
    bool queued = false;
    for (;;) {
        int32_t code = readTagHeader(reader, timeline.dataEnd);
        if (code < 0 || code == kTagEnd) break;
        int32_t tagEnd = reader.tagEnd;
        if (code == kTagShowFrame) {
            if (at == frame) break;
            at++;
        } else if (code == kTagDoAction && at == frame) {
            int32_t length = tagEnd - reader.position;
            enqueueActions(player.actions, reader.base + reader.position, timeline.display, length);
            queued = true;
        }
        reader.position = tagEnd;
    }
    // Actions run and the player renders only when some were queued.
    if (!queued) return;
    runActions(player);
    renderPlayer(player);
}

Timeline* createSpriteTimeline(DisplayObject* object, const PlaceRecord& record) {
    MoviePlayer* player = object->player;
    Character* character = record.character;
    // A sprite inside itself (directly or through others) would nest without
    // end; it stays an empty object.
    if (showsSpriteIn(object->parent, character) || nestingOf(object) > kMaxSpriteNesting) return nullptr;
    auto* timeline = allocZeroed<Timeline>(kAllocDisplay);
    if (timeline == nullptr) return nullptr;
    timeline->movie = character->movie;
    timeline->player = player;
    timeline->display = object;
    timeline->depth = object->depth;
    // The object and the timeline point at each other; the timeline goes at the head of the
    // stage's timeline list.
    object->timeline = timeline;
    if (player->script.createClipObject != nullptr) timeline->scriptObject = player->script.createClipObject(player, timeline);
    DisplayObject* parent = object->parent;
    if (parent != nullptr && parent->timeline != nullptr && parent->timeline->scriptObject != nullptr &&
        player->script.registerChild != nullptr) {
        // The new object is registered with the parent timeline's script object when both exist
        // and the hook is set.
        player->script.registerChild(player, parent->timeline->scriptObject, object);
    }
    timeline->next = player->stage.timelines;
    player->stage.timelines = timeline;
    if (character->kind == kKindSprite) {
        // A sprite reads its own tags from its data at offset 0; any other kind gets an empty
        // reader and one frame, so runToFrame finds no tag.
        readerInit(timeline->reader, character->data, character->dataLength, 0, character->dataLength);
        timeline->dataEnd = character->dataLength;
        timeline->frameCount = character->frameCount;
    } else {
        readerInit(timeline->reader, nullptr, 0, 0, 0);
        timeline->frameCount = 1;
    }
    timeline->firstTag = 0;
    timeline->currentFrame = -1;
    timeline->playing = 1;
    timeline->looping = 1;
    // Clip actions are read before the first frame runs, so load actions are queued ahead of frame
    // 0's actions.
    if ((record.flags & kPlaceClipActions) != 0) readClipActions(*timeline, record.clipActions, record.clipActionsLength);
    // The first frame is built at once, which may dispatch tags while an outer tag is still
    // running.
    runToFrame(*timeline, 0);
    return timeline;
}

void readClipActions(Timeline& timeline, const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    MoviePlayer& player = *timeline.player;
    StreamReader reader{};
    readerInit(reader, data, length, 0, length);
    // Layout: a reserved 16-bit word, the 16-bit flags of all events, then records of 16-bit event
    // flags, a 32-bit size and that many action bytes, ended by flags 0.
    read16(reader);  // reserved
    timeline.clipEventFlags = read16(reader);
    timeline.clipActions = data;
    timeline.clipActionsLength = length;
    while (!reader.overrun) {
        uint16_t flags = read16(reader);
        if (flags == 0 || reader.overrun) break;
        int32_t size = read32(reader);
        // A negative size, or one past the data, stops the walk; records already read stay in
        // effect.
        if (reader.overrun || size < 0 || size > bytesRemaining(reader)) break;
        const uint8_t* actions = data + reader.position;
        skipBytes(reader, size);
        // Only records for exactly one event are used.
        if ((flags & (flags - 1)) != 0 || size == 0) continue;
        // Example: flags 0x04 give 0x04 & 0x03 = 0 and are used, while 0x0C give 0x08 and are
        // skipped. Load actions are queued at once; the others go to the timeline's or the
        // player's lists.
        switch (flags) {
        case kClipEventLoad: enqueueActions(player.actions, actions, timeline.display, size); break;
        case kClipEventEnterFrame: pushNode(timeline.enterFrameList, &timeline, actions, size); break;
        case kClipEventUnload: pushNode(timeline.unloadList, &timeline, actions, size); break;
        case kClipEventMouseMove: pushNode(player.clipEvents[kListPenMove], &timeline, actions, size); break;
        case kClipEventMouseDown: pushNode(player.clipEvents[kListPenDown], &timeline, actions, size); break;
        case kClipEventMouseUp: pushNode(player.clipEvents[kListPenUp], &timeline, actions, size); break;
        case kClipEventKeyDown: pushNode(player.clipEvents[kListKeyDown], &timeline, actions, size); break;
        case kClipEventKeyUp: pushNode(player.clipEvents[kListKeyUp], &timeline, actions, size); break;
        default: break;
        }
    }
}

void destroyTimeline(Timeline* timeline) {
    if (timeline == nullptr) return;
    MoviePlayer& player = *timeline->player;
    if (player.sound.stopStream != nullptr) player.sound.stopStream(&player, timeline);
    // Unload actions run now, unless the player is closing, and only while a display exists.
    if (timeline->unloadList != nullptr && timeline->display != nullptr && !player.closing) {
        queueNodes(player, timeline->unloadList, *timeline);
        runActions(player);
    }
    freeNodes(timeline->enterFrameList);
    freeNodes(timeline->unloadList);
    // Nodes in the player's event lists that target this timeline are dropped.
    for (ClipEventNode*& list : player.clipEvents) dropNodesFor(list, timeline);
    Timeline** link = &player.stage.timelines;
    while (*link != nullptr && *link != timeline) link = &(*link)->next;
    if (*link == timeline) *link = timeline->next;
    if (player.stage.stepCursor == timeline) player.stage.stepCursor = timeline->next;
    timeline->next = nullptr;
    // A sprite that goes takes its name out of its parent's object: the
    // parent would otherwise keep the gone clip, and a name placed again
    // would still find it, and names that change would pile up.
    DisplayObject* display = timeline->display;
    if (timeline->scriptObject != nullptr && display != nullptr && display->name != nullptr && display->parent != nullptr &&
        display->parent->timeline != nullptr && display->parent->timeline->scriptObject != nullptr &&
        player.script.unregisterChild != nullptr) {
        player.script.unregisterChild(&player, display->parent->timeline->scriptObject, display->name, timeline->scriptObject);
    }
    if (timeline->scriptObject != nullptr && player.script.releaseClipObject != nullptr) {
        player.script.releaseClipObject(&player, timeline->scriptObject);
    }
    // The script object is released once, and both pointers are cleared, which leaves a surviving
    // level root without display or script object.
    timeline->scriptObject = nullptr;
    timeline->display = nullptr;
    // A level root lives on in its Movie (a loaded movie is freed by the
    // display object that showed it, once that object is gone).
    if (!timeline->isLevelRoot) vokFree(timeline);
}

} // namespace vok::movie
