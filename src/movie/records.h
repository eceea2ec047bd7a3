// The movie-only records the stream reader produces (wide colours, sound
// info and envelopes); the geometry and colour records it also reads are
// shared with the renderer and live in util/geometry.h.
#pragma once

#include <cstdint>

#include "util/geometry.h"

namespace vok {

// Four 16-bit values in the order blue, green, red, alpha.
struct WideColour {
    uint16_t blue;
    uint16_t green;
    uint16_t red;
    uint16_t alpha;
};

struct EnvelopePoint {
    uint32_t position; // in 44 kHz samples
    uint16_t leftLevel;
    uint16_t rightLevel;
};

constexpr int kMaxEnvelopePoints = 8;

enum SoundSyncFlags : uint32_t {
    kSoundNoMultiple = 1,
    kSoundStop = 2,
};

struct SoundInfo {
    uint32_t syncFlags;
    uint32_t inPoint;
    uint32_t outPoint;
    uint16_t loopCount;
    uint8_t envelopeCount; // points kept, at most kMaxEnvelopePoints
    EnvelopePoint envelope[kMaxEnvelopePoints];
};

} // namespace vok
