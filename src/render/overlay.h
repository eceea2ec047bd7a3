// The player's own pixel layers and the pseudo-shapes that show them.
//
// Device text (the caption band, the player's own texts) is drawn into the
// device layer: a premultiplied 32-bit store of the frame buffer's size,
// transparent where nothing is drawn. It lies over the movie like the
// phone's text window over the player's window: each update puts the part of
// it that holds ink on top of the display list.
//
// The overlay pseudo-shape (character 55501, placed at depth 0 of level 0)
// shows a copy of that layer in the movie itself: its bitmap (character
// 55500) is the frame buffer's size, filled with the background colour with
// the layer composited over it, so that when the overlay is visible it
// replaces the background. Text fields show their device-text bitmaps the
// same way (text/text_field.cpp): a rectangle whose one fill is a clipped
// bitmap fill, one bitmap pixel to one device pixel.
#pragma once

#include <cstdint>

#include "platform/device_text.h"
#include "render/bitmap_image.h"
#include "render/renderer.h"
#include "render/shape.h"

namespace vok::render {

// Adds to `geometry` the rectangle of device pixels (left, top) to
// (left + image width, top + image height) filled with a clipped bitmap fill
// of `image`, bitmap pixel (0, 0) on device pixel (left, top): two vertical
// edges of the toggle rule. Returns the paint (of order `order`), or null
// when memory runs out or the image has no pixels.
Paint* addBitmapRectangle(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, const BitmapImage* image, int32_t left,
                          int32_t top, uint32_t order);

// The same fill over `area` (device pixels) only.
Paint* addBitmapArea(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, const BitmapImage* image, int32_t left,
                     int32_t top, const Rectangle& area, uint32_t order);

// True for the overlay pseudo-shape: the player's character 55501, which
// has no shape records of its own.
bool isOverlayShape(const movie::Character* character);
// The overlay object of level 0 when it is shown (visible), else null.
movie::DisplayObject* shownOverlay(Renderer& renderer);
// Refreshes the overlay bitmap from the device layer (background colour
// under it). Returns true when the bitmap was made anew (the overlay's
// geometry must then be rebuilt).
bool refreshOverlayBitmap(Renderer& renderer);
// Builds the overlay's rectangle over the whole frame buffer.
void buildOverlayGeometry(Renderer& renderer, const movie::Character* overlay, ObjectGeometry& geometry);

// The device layer as a device-text target, made (transparent) at the
// frame buffer's size when it has none of that size; its pixels are null
// when it cannot be made.
platform::DeviceTextTarget deviceLayerTarget(Renderer& renderer);
// Clears a rectangle of the layer (pixels) to transparent.
void deviceLayerClear(Renderer& renderer, const Rectangle& pixels);
// Records that a rectangle of the layer (pixels) now holds ink.
void deviceLayerInked(Renderer& renderer, const Rectangle& pixels);
// Puts the inked part of the layer on top of the raster (geometry is
// rebuilt every update).
void addDeviceLayer(Renderer& renderer);
void deviceLayerRelease(Renderer& renderer);

} // namespace vok::render
