// Binds the action engine to a movie player: the movie layer's script hooks
// (running the queue, clip objects, named children, rebuild merges, target
// resolution) and the engine's host table (timeline control, parents,
// target paths, frame actions, duplicates and removal).
//
// A clip's script object carries its Timeline as class data; the timeline
// holds one count on it and gives it up (clearing the class data) when the
// timeline is destroyed, so references that scripts keep read as a missing
// clip afterwards.
#pragma once

#include "movie/movie_player.h"
#include "script/action_context.h"

namespace vok::script {

// Creates the engine and installs every hook; false (error hook 0x303) when
// the engine cannot be made: the player then runs without scripts.
[[nodiscard]] bool attachScriptEngine(movie::MoviePlayer& player);
// Frees the engine. Call after moviePlayerRelease (which gives the clip
// objects back through the hooks).
void detachScriptEngine(movie::MoviePlayer& player);
ActionContext* scriptEngineOf(const movie::MoviePlayer& player);

// The timeline behind a clip object (null once the clip is gone).
movie::Timeline* timelineOf(const ScriptObject* clip);

} // namespace vok::script
