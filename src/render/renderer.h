// The player's renderer: the host's frame buffer, the dirty rectangles, and
// the drawing of the display tree into the buffer.
//
// Updates are incremental: the bounds pass turns changed display objects
// into dirty rectangles (raster units, at most four, merged when that wastes
// little), and one raster pass redraws the bounding box of those rectangles
// completely (background, every object that reaches it), so an incremental
// update leaves the same pixels as a full redraw. The area drawn since the
// host last asked is kept in the frame buffer's update rectangle.
//
// Renderer::buffer is the one record of the host's buffer: its size, pitch
// and format as handed over, and the update rectangle, to which the host
// adds what it clears itself. Renderer::quality is the one quality setting.
//
// Per display object the renderer keeps an ObjectGeometry (edges and paints
// in raster units) in DisplayObject::renderData; it is rebuilt when the
// object or an ancestor changes, and when the quality or buffer changes.
#pragma once

#include <cstdint>

#include "movie/display_list.h"
#include "util/geometry.h"
#include "render/raster.h"
#include "render/bitmap_image.h"

namespace vok::movie {
struct MoviePlayer;
}

namespace vok::render {

constexpr int32_t kMaxDirtyRectangles = 4;

struct DirtyState {
    Rectangle rectangles[kMaxDirtyRectangles]; // raster units
    int64_t areas[kMaxDirtyRectangles];
    int32_t count;
    Rectangle unionRectangle;                  // raster units
    Rectangle pendingPixels;                   // pixels drawn since the last report
};

struct Renderer;
// Builds the geometry of a placed text field (kind 9) under its matrix
// (twips to raster units). Filled by the text-field layer; null: fields are
// not drawn.
struct TextFieldDrawer {
    void* context;
    void (*build)(void* context, Renderer& renderer, movie::DisplayObject* object, const Matrix& matrix, ObjectGeometry& geometry);
};

struct Renderer {
    Raster raster;
    FrameBuffer buffer;
    DirtyState dirty;
    movie::MoviePlayer* player;
    int32_t quality;           // anti-aliasing mode 0, 1, 2
    int32_t requestedQuality;  // the level last asked for, 0..255; quality is it capped at 2
    Matrix stageMatrix;        // twips to raster units
    uint32_t backgroundColour; // colour word, alpha 255
    bool hideBackground;       // the overlay covers the stage
    ObjectGeometry background;
    ObjectGeometry focus;          // the focus bars of the last update
    Rectangle focusRectangle;      // stage twips; empty when no focus is shown
    ObjectGeometry captionBand;    // the caption lines of the last update
    TextFieldDrawer textFieldDrawer;
    BitmapImage deviceLayer;       // device text over the movie (overlay.h)
    Rectangle deviceLayerInk;      // pixels of the layer that hold ink
    ObjectGeometry deviceLayerGeometry;
    RenderPool geometryPool;
};

void rendererInit(Renderer& renderer, movie::MoviePlayer* player);
void rendererRelease(Renderer& renderer);
// Installs the render hooks of the movie player.
void rendererInstallHooks(Renderer& renderer, movie::MoviePlayer& player);

// Takes the host's buffer; returns false when it cannot be drawn into (the
// renderer then draws nothing until a usable buffer arrives).
bool rendererSetBuffer(Renderer& renderer, int32_t width, int32_t height, int32_t pitch, int32_t bitsPerPixel, void* pixels);
// Takes the low byte of `requested` as the quality (0 LOW, 1 MEDIUM, 2 HIGH;
// anything above draws as HIGH) and redraws everything.
void rendererSetQuality(Renderer& renderer, int32_t requested);
void rendererSetBackground(Renderer& renderer, uint32_t colour);
// Shows yellow focus bars inside a rectangle in twips of the stage (null:
// none); the old and new bars are redrawn.
void rendererSetFocusRectangle(Renderer& renderer, const Rectangle* stageTwips);

// Dirty rectangles in raster units and pixels.
void rendererInvalidate(Renderer& renderer, const Rectangle& rasterRectangle);
void rendererInvalidatePixels(Renderer& renderer, const Rectangle& pixels);
void rendererInvalidateAll(Renderer& renderer);
// Discards every object's geometry and redraws everything.
void rendererRebuildAll(Renderer& renderer);

// Runs the bounds pass and draws the dirty area.
void rendererDrawUpdate(Renderer& renderer);
// Hands out the update rectangle in pixels and clears it.
void rendererTakeUpdate(Renderer& renderer, int32_t* left, int32_t* top, int32_t* width, int32_t* height);

// Called before a display object is freed.
void rendererObjectRemoved(Renderer& renderer, movie::DisplayObject* object);

// Dirty-rectangle merging, exposed for tests: merges once (see the .cpp).
void dirtyAdd(DirtyState& dirty, const Rectangle& rectangle);
void dirtyFinalMerge(DirtyState& dirty);

// The shape bounds of an object's character in its own twips (a morph's at
// its ratio), and whether device bounds leave the 16-bit edge range.
Rectangle characterBounds(const movie::DisplayObject* object);
bool boundsAreFar(const Rectangle& bounds);

// The product of an object's matrix and its ancestors' (its twips to stage
// twips), without the stage matrix.
Matrix objectToStage(const movie::DisplayObject* object);

// The topmost object at a point of the buffer (pixels): a button whose
// hit-test records hold the point, a selectable text field whose bounds
// hold it, or a shape that covers it. Clip layers restrict what they mask.
// `ignore` and everything under it are skipped (a dragged clip). Null when
// nothing is there or the point lies outside the buffer.
movie::DisplayObject* rendererObjectAt(Renderer& renderer, int32_t x, int32_t y, const movie::DisplayObject* ignore);
// The RenderHooks::shapeContainsPoint entry: the object's shape tested at
// the renderer's resolution, as the pen's hit test does.
bool rendererShapeContainsPoint(movie::MoviePlayer* player, const movie::DisplayObject* object, const Matrix& toSpace,
                                Point point);

// Script names of the quality levels.
int32_t qualityFromName(const char* name); // -1 when unknown
const char* qualityName(int32_t quality);

} // namespace vok::render
