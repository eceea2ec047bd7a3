// The caption band of the vendor caption track: two lines of device text
// near the bottom of the movie area, the current entry's first units in the
// highlight colour, in step with the caption clock. Drawn on top of the
// display list as outlines through the rasteriser (see device_glyphs.h).
#pragma once

#include "render/renderer.h"

namespace vok::render {

// Adds the band to the redraw region when the movie has a caption track
// whose clock runs (every update: the highlight moves with the clock), or
// lines of it are still on screen.
void invalidateCaptionBand(Renderer& renderer);
// Builds the lines shown now into `geometry` (discarding what it held) and
// adds them to the raster; nothing when no line is shown.
void addCaptionBand(Renderer& renderer, ObjectGeometry& geometry);

} // namespace vok::render
