// The built-in download client: serves a movie's load requests (loadMovie
// into a clip or a level, loadVariables into a clip, GetURL with the load
// flags) through the download manager, and hands each result to the
// player as event 0xB00 on the thread that pumps the messages.
//
// URLs are resolved against the movie's own URL (MoviePlayer::baseUrl,
// set with setMovieUrl). Only http, https and file URLs are fetched; a
// movie from the network never reads local files, and a movie from disk
// only reads files inside its own directory unless the host allows more.
// Bodies grow in steps and are capped (kMaxLoadedMovieBytes for movies,
// kMaxLoadedVariablesBytes for variables), whatever length was announced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/player.h"
#include "script/action_context.h"

namespace vok {

constexpr size_t kMaxLoadedMovieBytes = 64u * 1024 * 1024;
constexpr size_t kMaxLoadedVariablesBytes = 1024u * 1024;
// The body buffer starts at most this large and doubles from there.
constexpr size_t kLoadInitialCapacity = 64 * 1024;

// The engine's URL dispatch for load requests (installed as
// ScriptHost::dispatchUrl): true when a load started (the engine keeps the
// slot until the completion frees it). "FSCommand:" URLs and plain URLs
// without load flags are not served here: false.
bool serveLoadRequest(script::ActionContext* context, int slot);
void installLoadClient(PlayerInstance* player);

// Sets the URL the movie came from ("file:///dir/movie.vok",
// "http://host/dir/movie.vok"); relative loads resolve against it.
[[nodiscard]] bool setMovieUrl(PlayerInstance* player, const char* url);
// Lets file loads leave the movie's directory (off by default).
void allowLoadsOutsideMovieDirectory(bool allow);

// Stops and frees every load of a player that is being closed.
void cancelPlayerLoads(PlayerInstance* player);
// Number of loads in flight (for tests and hosts).
int activeLoadCount();

// Resolves `url` against `base` into a new vokMalloc string; null when the
// result is not an http, https or file URL, or leaves the base's directory
// for a file URL while that is not allowed, or a network base asks for a
// file. Exposed for tests.
char* resolveLoadUrl(const char* base, const char* url, bool allowOutside);

// Content-type code of event 0xB00 for a Content-Type value.
int32_t loadContentTypeCode(const char* contentType);

} // namespace vok
