// Device text drawn through the shape rasteriser: the outlines the platform's
// text renderer gives for a line of text become fill edges of one paint
// under the winding rule, so device text is anti-aliased like shapes, in
// every pixel format, and needs no intermediate pixel buffer.
#pragma once

#include <cstdint>

#include "platform/device_text.h"
#include "render/shape.h"

namespace vok::render {

// Adds a line of text with its left edge at x and its cell's top at top
// (26.6 pixels, before `toRaster`), filled with `paint`. `toRaster` maps
// 26.6 pixels to raster units. False when the builder ran out of memory.
bool addDeviceTextLine(EdgeBuilder& builder, platform::DeviceFont* font, const char16_t* text, int32_t length, Paint* paint,
                       int32_t x, int32_t top, const Matrix& toRaster);

// The matrix from 26.6 pixels to raster units for anti-aliasing factor A,
// moved by (originX, originY) raster units.
Matrix deviceTextMatrix(int32_t factor, int32_t originX, int32_t originY);

} // namespace vok::render
