// Names of the movie tag codes, for tools and diagnostics.
#pragma once

namespace vok {

// The tag's name, or "Unknown" for a code the player does not know.
const char* tagName(int code);

} // namespace vok
