// Levels, the incremental loader and load completion.
//
// Movie bytes arrive in chunks (the file given at creation, or a download).
// pushMovieBytes checks the 8 header bytes as soon as they are there,
// allocates the movie buffer at the declared length (it never moves, so the
// dictionary can point into it), parses the frame header once 21 bytes are
// present, and counts the complete frames so the timeline can play while the
// rest arrives. Level 0 is a member of the player; further levels form a list
// from level0.nextLevel (newest first).
#pragma once

#include <cstdint>

#include "movie/movie_player.h"

namespace vok::movie {

// Movie buffers larger than this are refused as "no memory": phone content is
// a few hundred kilobytes, and a forged declared length must not reserve
// gigabytes.
constexpr int32_t kMaxMovieLength = 64 * 1024 * 1024;

// Resets a level-root record (no buffer, no dictionary entries) for `player`.
void movieInit(Movie& movie, MoviePlayer* player, int16_t levelNumber);
// Frees what a level root owns: display, timeline links, dictionary, buffer
// (or its share of it), URL, caption.
void movieRelease(Movie& movie);
// Clears a level that holds a movie before it is loaded again: display tree,
// dictionary, buffer and loading state.
void movieClear(Movie& movie);

// The incremental loader.
void pushMovieBytes(Movie& movie, const uint8_t* bytes, int32_t length);
// After each push into level 0: builds frame 0 once it can and sets
// movieReady; then redraws.
void levelReadyCheck(MoviePlayer& player);
bool movieComplete(const Movie& movie);

// One hand-over of bytes into a level (the first one names it "file://"),
// followed for level 0 by the ready check.
void feedMovieBytes(MoviePlayer& player, Movie& level, const uint8_t* bytes, int32_t length);
// The start of the initial load: level 0 cleared and marked for the first
// hand-over; the bytes then come through feedMovieBytes (in chunks, if so).
Movie* beginInitialLoad(MoviePlayer& player);
// The initial load of DllVokCreate: hands the whole file to level 0.
// Returns false when level 0 ended without a movie buffer.
[[nodiscard]] bool loadInitialMovie(MoviePlayer& player, const uint8_t* bytes, int32_t length);

// Level lookup and creation (level 0 is cleared when it holds a movie).
Movie* getLevel(MoviePlayer& player, int32_t number);
Movie* findLevel(MoviePlayer& player, int32_t number);
// unloadMovieNum.
void unloadLevel(MoviePlayer& player, int32_t number);

// "_levelN" (or the alias prefix) -> N, else -1.
int32_t levelNumberOfName(const char* text);
// True when the text begins with "_level" or the level alias prefix, in any
// letter case.
bool hasLevelPrefix(const char* text);

// Event 0xB00: content-type code and the received bytes for pending slot
// `slot`. The bytes are freed here with vokFree.
struct LoadCompletion {
    uint8_t* bytes;
    int32_t length;
    int32_t slot;
};
void completeLoad(MoviePlayer& player, int32_t contentType, const LoadCompletion& completion);

// Loads `bytes` into the clip at `target` (a loaded movie replaces the clip).
void loadMovieIntoClip(MoviePlayer& player, const char* target, const uint8_t* bytes, int32_t length);

// Sets up the timeline of a placed loaded-movie character (kind 0x61).
void attachLoadedMovie(DisplayObject* object, const PlaceRecord& record);

} // namespace vok::movie
