// Levels, the incremental loader and load completion (see loader.h).
#include "movie/loader.h"

#include <cstring>

#include "movie/caption.h"
#include "movie/frame_clock.h"
#include "movie/tag_codes.h"
#include "util/ascii.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// Fixed part of every movie: three signature bytes, a version byte and the 32-bit little-endian
// declared length.
constexpr int32_t kHeaderBytes = 8;
// The frame rate and the frame count after the frame rectangle.
constexpr int32_t kRateAndCountBytes = 4;
// Bytes that must be present before frameHeaderLength is consulted at all; the real frame header
// may be longer.
constexpr int32_t kFrameHeaderMinimum = 21;

// Returns a heap copy with its terminator, to be freed with vokFree. On allocation failure it
// reports kAllocSmall and returns null, so a caller such as feedMovieBytes can be left with a null
// URL.
char* copyText(const char* text) {
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(vokMalloc(length + 1));
    if (copy == nullptr) {
        reportAllocationFailure(kAllocSmall);
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Pushes at the head, so Stage::timelines stays newest first. A timeline already in the list is
// left where it is, so calling this twice never links it twice.
void linkTimeline(Stage& stage, Timeline& timeline) {
    for (Timeline* at = stage.timelines; at != nullptr; at = at->next) {
        if (at == &timeline) return;
    }
    timeline.next = stage.timelines;
    stage.timelines = &timeline;
}

// Walks the links by address, so removing the head needs no special case; a timeline not in the
// list only has its next cleared. Moving stepCursor on lets a frame step that is walking the list
// continue at the following timeline instead of a removed one.
void unlinkTimeline(Stage& stage, Timeline& timeline) {
    Timeline** link = &stage.timelines;
    while (*link != nullptr && *link != &timeline) link = &(*link)->next;
    if (*link == &timeline) *link = timeline.next;
    if (stage.stepCursor == &timeline) stage.stepCursor = timeline.next;
    timeline.next = nullptr;
}

// Each of the first three positions accepts either of its two letters, independently of the other
// positions; the version byte is not checked.
bool validHeader(const uint8_t* header) {
    return (header[0] == 'V' || header[0] == 'F') && (header[1] == 'O' || header[1] == 'W') &&
           (header[2] == 'K' || header[2] == 'S');
}

// Bytes the frame header needs: 8 header bytes, the RECT (its size is in its
// first 5 bits), the rate and the frame count.
int32_t frameHeaderLength(const uint8_t* buffer) {
    // The top 5 bits of the first RECT byte give the bit width of each of its four fields. For
    // example, a width of 15 needs 5 + 60 = 65 bits, which rounds up to 9 bytes, so the header
    // needs 8 + 9 + 4 = 21 bytes.
    int32_t bits = buffer[kHeaderBytes] >> 3;
    return kHeaderBytes + (5 + 4 * bits + 7) / 8 + kRateAndCountBytes;
}

void parseFrameHeader(Movie& movie) {
    StreamReader reader{};
    // The reader starts just after the 8 header bytes, where the RECT begins.
    readerInit(reader, movie.buffer, movie.bytesPresent, kHeaderBytes, movie.bytesPresent);
    movie.frameRectangle = readRectangle(reader);
    uint32_t rate = read16(reader);
    // frameRate keeps the read value shifted left by 8. The interval in ms is 65536000 / (rate <<
    // 8): a read value of 0x0C00 (3072) gives 65536000 / 786432 = 83.
    movie.frameRate = static_cast<int32_t>(rate << 8);
    // A rate of 0 would divide by zero: such a movie steps once a second.
    movie.frameInterval = rate == 0 ? 1000 : static_cast<int32_t>(65536000u / (rate << 8));
    if (movie.frameInterval == 0) movie.frameInterval = 1;
    movie.timeline.frameCount = read16(reader);
    // The first tag, the playback position and the frame scan all start right after the frame
    // count; currentFrame -1 means no frame has been shown yet.
    movie.timeline.firstTag = reader.position;
    movie.timeline.reader.position = reader.position;
    movie.scanPosition = reader.position;
    movie.timeline.currentFrame = -1;
    movie.timeline.currentLabel = nullptr;
    movie.headerParsed = 1;
}

void countLoadedFrames(Movie& movie) {
    // Once every declared byte is present, the scan stops and framesLoaded becomes
    // kAllFramesLoaded.
    if (movie.bytesPresent >= movie.declaredLength) {
        movie.framesLoaded = kAllFramesLoaded;
        return;
    }
    StreamReader reader{};
    // The scan resumes at scanPosition, which only moves past tags that readTagHeader accepted.
    // Each chunk therefore continues where the last one stopped, and no ShowFrame is counted
    // twice.
    readerInit(reader, movie.buffer, movie.bytesPresent, movie.scanPosition, movie.bytesPresent);
    for (;;) {
        int32_t code = readTagHeader(reader, movie.bytesPresent);
        // A negative code ends the scan for this push; the tag at scanPosition is read again after
        // the next push.
        if (code < 0) break;
        if (code == kTagShowFrame) movie.framesLoaded++;
        reader.position = reader.tagEnd;
        movie.scanPosition = reader.position;
    }
}

// A shared buffer carries a heap reference count, and only the last holder frees the count and the
// bytes. An unshared buffer is freed at once, and both pointers are nulled either way.
void releaseBuffer(Movie& movie) {
    if (movie.bufferReferences != nullptr) {
        if (--*movie.bufferReferences == 0) {
            vokFree(movie.bufferReferences);
            vokFree(movie.buffer);
        }
    } else {
        vokFree(movie.buffer);
    }
    movie.buffer = nullptr;
    movie.bufferReferences = nullptr;
}

void freeLevel(MoviePlayer& player, Movie* level) {
    // Level 0 is a member of MoviePlayer, not heap memory, so it is only released; other levels
    // are released and then freed.
    movieRelease(*level);
    if (level != &player.level0) vokFree(level);
}

void freePendingSlot(MoviePlayer& player, int32_t slot) {
    PendingLoad& pending = player.pendingLoads[slot];
    vokFree(pending.variables);
    vokFree(pending.url);
    vokFree(pending.target);
    pending = PendingLoad{};
    // The slot's strings are freed and the slot is zeroed; the count never goes below zero.
    if (player.pendingLoadCount > 0) player.pendingLoadCount--;
}

} // namespace

// The load of one hand-over into a level root.
void feedMovieBytes(MoviePlayer& player, Movie& level, const uint8_t* bytes, int32_t length) {
    if (level.url == nullptr) level.url = copyText("file://");
    // The first hand-over after beginInitialLoad moves the first-load mark from the player to this
    // level and resets the player's base URL.
    if (player.firstLoad) {
        level.firstLoad = 1;
        player.firstLoad = 0;
        vokFree(player.baseUrl);
        player.baseUrl = copyText("file://");
    }
    pushMovieBytes(level, bytes, length);
    // Only level 0 drives movieReady and the redraw here.
    if (&level == &player.level0) levelReadyCheck(player);
    // The level keeps its first-load mark across chunks until its frame header has been parsed.
    if (level.headerParsed) level.firstLoad = 0;
}

void movieInit(Movie& movie, MoviePlayer* player, int16_t levelNumber) {
    // Every field not set below starts at zero or null.
    std::memset(&movie, 0, sizeof movie);
    Timeline& timeline = movie.timeline;
    timeline.isLevelRoot = 1;
    timeline.movie = &movie;
    timeline.player = player;
    // A level root's depth is its level number, matching its display root on Stage::top.
    timeline.depth = static_cast<uint16_t>(levelNumber);
    timeline.currentFrame = -1;
    timeline.playing = 1;
    timeline.looping = 1;
    timeline.backgroundColour = 0xFFFFFFFFu;
    readerInit(timeline.reader, nullptr, 0, 0, 0);
    // A value of -1 tells pushMovieBytes that the 8 header bytes are still being collected.
    movie.declaredLength = -1;
    movie.levelNumber = levelNumber;
    dictionaryInit(movie.dictionary);
}

void movieRelease(Movie& movie) {
    MoviePlayer* player = movie.timeline.player;
    // The display tree goes first, while the dictionary its objects point into still exists. The
    // renderer hook runs before jpegTables is nulled and before the dictionary and the buffer are
    // freed.
    if (movie.timeline.display != nullptr) destroyObject(movie.timeline.display);
    if (player != nullptr) unlinkTimeline(player->stage, movie.timeline);
    if (movie.timeline.scriptObject != nullptr && player != nullptr && player->script.releaseClipObject != nullptr) {
        player->script.releaseClipObject(player, movie.timeline.scriptObject);
    }
    movie.timeline.scriptObject = nullptr;
    if (player != nullptr && player->render.movieReleased != nullptr) player->render.movieReleased(player, &movie);
    movie.jpegTables = nullptr;
    dictionaryRelease(movie.dictionary, player);
    destroyCaption(movie.caption);
    movie.caption = nullptr;
    releaseBuffer(movie);
    vokFree(movie.url);
    movie.url = nullptr;
}

void movieClear(Movie& movie) {
    // Keeps the player, the link to the next level and the level number across the reset, which
    // would otherwise zero them. The timeline is linked again because movieRelease unlinked it.
    MoviePlayer* player = movie.timeline.player;
    Movie* nextLevel = movie.nextLevel;
    int16_t levelNumber = movie.levelNumber;
    movieRelease(movie);
    movieInit(movie, player, levelNumber);
    movie.nextLevel = nextLevel;
    if (player != nullptr) linkTimeline(player->stage, movie.timeline);
}

// False while the header is still incomplete, that is while declaredLength is -1.
bool movieComplete(const Movie& movie) { return movie.declaredLength >= 0 && movie.bytesPresent >= movie.declaredLength; }

void pushMovieBytes(Movie& movie, const uint8_t* bytes, int32_t length) {
    // A level that failed before (bad header or no memory) ignores all further bytes, and empty
    // chunks are ignored as well.
    if (movie.timeline.loadStatus != 0 || bytes == nullptr || length <= 0) return;
    int32_t at = 0;
    // Header bytes are collected one at a time, so they may span several chunks; `at` keeps the
    // position in this chunk for the body copy below.
    while (movie.declaredLength < 0 && at < length) {
        movie.header[movie.headerCount++] = bytes[at++];
        if (movie.headerCount < kHeaderBytes) continue;
        if (!validHeader(movie.header)) {
            movie.timeline.loadStatus = kLoadBadHeader;
            return;
        }
        movie.version = movie.header[3];
        // Bytes 4 to 7 are the declared total length, little-endian: the bytes 10 27 00 00 (hex)
        // give 10000.
        uint32_t declared = static_cast<uint32_t>(movie.header[4]) | static_cast<uint32_t>(movie.header[5]) << 8 |
                            static_cast<uint32_t>(movie.header[6]) << 16 | static_cast<uint32_t>(movie.header[7]) << 24;
        // The declared length includes the 8 header bytes, so a smaller value is refused.
        if (declared < static_cast<uint32_t>(kHeaderBytes)) {
            movie.timeline.loadStatus = kLoadBadHeader;
            return;
        }
        if (declared > static_cast<uint32_t>(kMaxMovieLength)) {
            movie.timeline.loadStatus = kLoadNoMemory;
            reportAllocationFailure(kAllocInstance);
            return;
        }
        // The buffer is allocated once, at the full declared length, and never moves.
        movie.buffer = static_cast<uint8_t*>(vokMalloc(declared));
        if (movie.buffer == nullptr) {
            movie.timeline.loadStatus = kLoadNoMemory;
            reportAllocationFailure(kAllocInstance);
            return;
        }
        // The header bytes also become the first 8 bytes of the buffer, so tag offsets count from
        // the start of the file.
        std::memcpy(movie.buffer, movie.header, kHeaderBytes);
        movie.bytesPresent = kHeaderBytes;
        movie.declaredLength = static_cast<int32_t>(declared);
    }
    if (movie.declaredLength < 0) return;
    int32_t room = movie.declaredLength - movie.bytesPresent;
    // Bytes beyond the declared length are dropped: with 10000 declared and 9990 present, a
    // 50-byte chunk adds only 10.
    int32_t take = length - at < room ? length - at : room;
    if (take > 0) {
        std::memcpy(movie.buffer + movie.bytesPresent, bytes + at, static_cast<size_t>(take));
        movie.bytesPresent += take;
    }
    Timeline& timeline = movie.timeline;
    int32_t position = timeline.reader.position;
    // The reader is rebuilt over the larger buffer but keeps its position and tag end, so a
    // timeline waiting for data continues from the same tag.
    readerInit(timeline.reader, movie.buffer, movie.bytesPresent, position, timeline.reader.tagEnd);
    timeline.dataEnd = movie.bytesPresent;
    // The frame header is read once 21 bytes are there, or more when its
    // rectangle is wider: it is never read from bytes not yet received.
    if (!movie.headerParsed && movie.bytesPresent >= kFrameHeaderMinimum &&
        movie.bytesPresent >= frameHeaderLength(movie.buffer)) {
        parseFrameHeader(movie);
    }
    // Frames are counted after every push once the header is known, including the push that parsed
    // it.
    if (movie.headerParsed) countLoadedFrames(movie);
}

void levelReadyCheck(MoviePlayer& player) {
    Movie& level = player.level0;
    if (!player.movieReady) {
        // Builds frame 0. The ready mark is withheld only while frame 0 needs data that has not
        // arrived; a complete movie is marked ready even if the jump still asks for data.
        int32_t result = jumpToFrame(level.timeline, 0, true);
        if (!(result == kDispatchNeedData && !movieComplete(level))) player.movieReady = 1;
    }
    // Redraws after every push into level 0, whether or not the movie is ready.
    renderPlayer(player);
}

Movie* beginInitialLoad(MoviePlayer& player) {
    Stage& stage = player.stage;
    // A background set with priority 2 or more survives a new initial load; a lower one goes back
    // to 0xFFFFFFFF with priority 0.
    if (stage.backgroundPriority < 2) {
        stage.backgroundColour = 0xFFFFFFFFu;
        stage.backgroundPriority = 0;
    }
    player.firstLoad = 1;
    // getLevel clears level 0 if it already holds a movie.
    return getLevel(player, 0);
}

bool loadInitialMovie(MoviePlayer& player, const uint8_t* bytes, int32_t length) {
    Movie* level = beginInitialLoad(player);
    if (level != nullptr) feedMovieBytes(player, *level, bytes, length);
    player.firstLoad = 0;
    // A buffer exists only once 8 valid header bytes have arrived and the allocation succeeded.
    return player.level0.buffer != nullptr;
}

Movie* findLevel(MoviePlayer& player, int32_t number) {
    // Level 0 always exists; other levels are searched in the list from level0.nextLevel, and the
    // result is null when the level is absent.
    if (number == 0) return &player.level0;
    for (Movie* level = player.level0.nextLevel; level != nullptr; level = level->nextLevel) {
        if (level->levelNumber == number) return level;
    }
    return nullptr;
}

Movie* getLevel(MoviePlayer& player, int32_t number) {
    if (number == 0) {
        Movie& level = player.level0;
        // Level 0 is cleared only if an earlier load left anything behind: a buffer, partial
        // header bytes or a failure status.
        if (level.buffer != nullptr || level.headerCount > 0 || level.timeline.loadStatus != 0) movieClear(level);
        return &level;
    }
    // Level numbers must fit the int16_t levelNumber.
    if (number < 0 || number > INT16_MAX) return nullptr;
    Movie* found = findLevel(player, number);
    if (found != nullptr) return found;
    // A new level gets its script object, is inserted at the head of the level list, and its
    // timeline joins the stage.
    auto* level = allocZeroed<Movie>(kAllocDisplay);
    if (level == nullptr) return nullptr;
    movieInit(*level, &player, static_cast<int16_t>(number));
    if (player.script.createClipObject != nullptr) level->timeline.scriptObject = player.script.createClipObject(&player, &level->timeline);
    level->nextLevel = player.level0.nextLevel;
    player.level0.nextLevel = level;
    linkTimeline(player.stage, level->timeline);
    return level;
}

void unloadLevel(MoviePlayer& player, int32_t number) {
    if (number == 0) {
        // Unloading level 0 stops the clock and frees every other level. Level 0 itself is only
        // marked not ready, and its movie stays until getLevel clears it.
        stopFrameTimer(player);
        while (player.level0.nextLevel != nullptr) {
            Movie* level = player.level0.nextLevel;
            player.level0.nextLevel = level->nextLevel;
            freeLevel(player, level);
        }
        player.movieReady = 0;
        // No redraw while the player is closing.
        if (!player.closing) renderPlayer(player);
        return;
    }
    Movie** link = &player.level0.nextLevel;
    while (*link != nullptr && (*link)->levelNumber != number) link = &(*link)->nextLevel;
    // An unknown level number is ignored.
    if (*link == nullptr) return;
    Movie* level = *link;
    *link = level->nextLevel;
    freeLevel(player, level);
}

bool hasLevelPrefix(const char* text) {
    static const char kAliasPrefix[] = {0x5F, 0x66, 0x6C, 0x61, 0x73, 0x68, 0};
    return text != nullptr &&
           (startsWithIgnoringAsciiCase(text, "_level") || startsWithIgnoringAsciiCase(text, kAliasPrefix));
}

int32_t levelNumberOfName(const char* text) {
    // Both prefixes are six bytes long.
    if (!hasLevelPrefix(text)) return -1;
    // For example, "_level12" gives 12, "_level+3" gives 3 and "_level-2" gives -2, while
    // "_level", "_level-" and "_level3a" give -1.
    const char* rest = text + 6;
    bool negative = false;
    if (*rest == '+' || *rest == '-') negative = *rest++ == '-';
    if (*rest < '0' || *rest > '9') return -1;
    int32_t value = 0;
    // A run of twelve nines stops at 9999999, because the value stops growing once it reaches a
    // million.
    for (; *rest >= '0' && *rest <= '9'; rest++) {
        // Levels are 16-bit; a longer number saturates rather than wraps.
        if (value < 1000000) value = value * 10 + (*rest - '0');
    }
    if (*rest != 0) return -1;
    return negative ? -value : value;
}

void attachLoadedMovie(DisplayObject* object, const PlaceRecord& record) {
    (void)record;
    // The movie was set on the character by loadMovieIntoClip; `record` is not read.
    Movie* movie = object->character->loadedMovie;
    MoviePlayer* player = object->player;
    // One movie shows in one place; a second placement stays empty.
    if (movie == nullptr || movie->timeline.display != nullptr) return;
    Timeline& timeline = movie->timeline;
    timeline.display = object;
    // The loaded movie takes the object's depth as its depth and level number, and the object
    // steps through the movie's timeline from then on.
    timeline.depth = object->depth;
    movie->levelNumber = static_cast<int16_t>(object->depth);
    object->timeline = &timeline;
    // A script object made for an earlier placement is kept.
    if (player->script.createClipObject != nullptr && timeline.scriptObject == nullptr) {
        timeline.scriptObject = player->script.createClipObject(player, &timeline);
    }
    DisplayObject* parent = object->parent;
    if (parent != nullptr && parent->timeline != nullptr && parent->timeline->scriptObject != nullptr &&
        player->script.registerChild != nullptr) {
        player->script.registerChild(player, parent->timeline->scriptObject, object);
    }
    linkTimeline(player->stage, timeline);
    // Playback restarts from the first tag. Frame 0 is built now only if the frame header has been
    // parsed; otherwise the timeline waits for bytes.
    timeline.currentFrame = -1;
    timeline.reader.position = timeline.firstTag;
    timeline.playing = 1;
    timeline.looping = 1;
    if (movie->headerParsed) runToFrame(timeline, 0);
}

void loadMovieIntoClip(MoviePlayer& player, const char* target, const uint8_t* bytes, int32_t length) {
    if (player.script.resolveTarget == nullptr) return;
    DisplayObject* clip = player.script.resolveTarget(&player, target);
    // Only a placed clip can be replaced: objects without a parent, objects without a character
    // and display roots are left alone.
    if (clip == nullptr || clip->parent == nullptr || clip->character == nullptr ||
        clip->character->kind == kKindDisplayRoot) {
        return;
    }
    auto* movie = allocZeroed<Movie>(kAllocDisplay);
    if (movie == nullptr) return;
    // The movie takes the clip's depth as its level number, and its own character is defined in
    // its own dictionary.
    movieInit(*movie, &player, static_cast<int16_t>(clip->depth));
    movie->shownInClip = 1;
    Character* entry = defineCharacter(*movie, kLoadedMovieId);
    if (entry == nullptr) {
        movieRelease(*movie);
        vokFree(movie);
        return;
    }
    entry->kind = kKindLoadedMovie;
    entry->loadedMovie = movie;

    // The new placement copies the clip's matrix, ratio, script-control flag, clip depth and name,
    // and its colour transform only when that is not the identity.
    PlaceRecord record{};
    record.flags = kPlaceCharacter | kPlaceMatrix;
    record.character = entry;
    record.depth = clip->depth;
    record.matrix = clip->matrix;
    record.scriptControlled = clip->scriptControlled;
    if (std::memcmp(&clip->colourTransform, &kIdentityColourTransform, sizeof(ColourTransform)) != 0) {
        record.flags |= kPlaceColourTransform;
        record.colourTransform = clip->colourTransform;
    }
    record.ratio = clip->ratio;
    record.flags |= kPlaceRatio;
    // The name is copied before the clip is destroyed, and the copy is freed once placeObject has
    // run.
    char* name = clip->name != nullptr ? copyText(clip->name) : nullptr;
    if (name != nullptr) {
        record.flags |= kPlaceName;
        record.name = name;
    }
    if (clip->clipDepth != 0) {
        record.flags |= kPlaceClipDepth;
        record.clipDepth = clip->clipDepth;
    }
    DisplayObject* parent = clip->parent;
    // The clip is removed first, so the new object takes its depth in the same parent.
    destroyObject(clip);
    DisplayObject* shown = placeObject(parent, record);
    vokFree(name);
    // Success means the placement attached this movie to the new object through timeline.display.
    // When nothing was placed at all, the movie is released and freed here.
    if (shown == nullptr || movie->timeline.display != shown) {
        if (shown != nullptr) destroyObject(shown);  // frees the movie with it
        else {
            movieRelease(*movie);
            vokFree(movie);
        }
        return;
    }
    // Bytes are pushed only after the placement succeeded.
    pushMovieBytes(*movie, bytes, length);
}

void completeLoad(MoviePlayer& player, int32_t contentType, const LoadCompletion& completion) {
    // An out-of-range slot still has its bytes freed, but no slot is touched.
    bool validSlot = completion.slot >= 0 && completion.slot < kPendingLoadSlots;
    // Content type 0 or an empty body only frees the bytes and the slot.
    if (contentType != 0 && completion.bytes != nullptr && completion.length > 0 && validSlot) {
        PendingLoad& pending = player.pendingLoads[completion.slot];
        if ((pending.flags & kPendingLoadVariables) != 0) {
            // Variables load only for content type 1 and a target that resolves. The text gets its
            // zero terminator from the zeroed extra byte.
            if (contentType == 1 && pending.target != nullptr && player.script.resolveTarget != nullptr &&
                player.script.loadVariables != nullptr) {
                DisplayObject* clip = player.script.resolveTarget(&player, pending.target);
                char* text = clip != nullptr ? allocZeroed<char>(kAllocSmall, static_cast<size_t>(completion.length) + 1) : nullptr;
                if (text != nullptr) {
                    std::memcpy(text, completion.bytes, static_cast<size_t>(completion.length));
                    player.script.loadVariables(&player, clip, text);
                    vokFree(text);
                }
            }
        } else if ((pending.flags & kPendingLoadMovie) != 0 && pending.target != nullptr &&
                   levelNumberOfName(pending.target) < 0) {
            // A target that is not a level name replaces a clip.
            loadMovieIntoClip(player, pending.target, completion.bytes, completion.length);
        } else if ((pending.flags & kPendingLoadMovie) != 0 && pending.target != nullptr) {
            // loadMovieNum: the level starts over with the new movie.
            int32_t number = levelNumberOfName(pending.target);
            // A level above 0 is unloaded so that getLevel builds a fresh one; level 0 is cleared
            // inside getLevel instead.
            if (number > 0) unloadLevel(player, number);
            Movie* level = getLevel(player, number);
            if (level != nullptr) feedMovieBytes(player, *level, completion.bytes, completion.length);
        }
    }
    // The bytes and the slot are released on every path, including every failure.
    vokFree(completion.bytes);
    if (validSlot) freePendingSlot(player, completion.slot);
}

} // namespace vok::movie
