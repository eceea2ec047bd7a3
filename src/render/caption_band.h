// The caption band of the vendor caption track: two lines of device text
// near the bottom of the movie area, the current entry's first units in the
// highlight colour, in step with the caption clock. Drawn with device text
// into the device layer, which lies over the movie and which the overlay
// shows (see overlay.h).
#pragma once

#include "render/renderer.h"

namespace vok::render {

// Adds the band to the redraw region when the movie has a caption track
// whose clock runs (every update: the highlight moves with the clock), or
// lines of it are still on screen.
void invalidateCaptionBand(Renderer& renderer);
// Draws the lines shown now into the device layer (the band cleared
// first); `geometry` is discarded (the band has no edges of its own).
void addCaptionBand(Renderer& renderer, ObjectGeometry& geometry);

} // namespace vok::render
