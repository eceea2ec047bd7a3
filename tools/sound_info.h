// The sound lines of `vok info`: every event sound, stream soundtrack and
// tune of a movie with its coding, rate, channels and length.
#pragma once

#include <cstdint>

namespace vok::tool {

void printSoundLines(const uint8_t* movie, int32_t length, int32_t firstTag);

} // namespace vok::tool
