// Reading little-endian words from byte buffers: the movie's numbers are
// stored low byte first. Callers check the bounds before they read.
#pragma once

#include <cstdint>

namespace vok {

inline uint32_t little16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t little32(const uint8_t* p) { return little16(p) | little16(p + 2) << 16; }

} // namespace vok
