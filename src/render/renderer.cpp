// The player's renderer (see renderer.h).
#include "render/renderer.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "render/bitmap_decode.h"
#include "render/caption_band.h"
#include "render/glyph_text.h"
#include "render/overlay.h"
#include "render/shape.h"
#include "util/memory.h"

namespace vok::render {

namespace {

using movie::Character;
using movie::DisplayObject;

// Stage width and height in pixels used when no drawable buffer is set; stageRectangle multiplies
// it by the raster factor, so at factor 4 the stage is 8000 by 8000 raster units.
constexpr int32_t kNoBufferStage = 2000;
// Limit on clip layers open at once among one parent's children; drawChildren skips a clip layer
// met while this many are open, together with its subtree.
constexpr int32_t kMaxPendingClips = 32;

inline int64_t areaOf(const Rectangle& r) { return rectangleArea(r); }

// Shifts every later entry down by one so the list stays contiguous and in order; index must be
// below count.
void removeDirtyAt(DirtyState& dirty, int32_t index) {
    for (int32_t i = index; i + 1 < dirty.count; i++) {
        dirty.rectangles[i] = dirty.rectangles[i + 1];
        dirty.areas[i] = dirty.areas[i + 1];
    }
    dirty.count--;
}

// Merges the pair whose union wastes least; with room left only when that
// waste is negative. Returns true when a pair was merged.
bool mergeOnce(DirtyState& dirty, bool force) {
    // With fewer than two rectangles there is no pair to merge.
    if (dirty.count < 2) return false;
    int32_t bestFirst = -1, bestSecond = -1;
    // The first pair examined always becomes the best because bestFirst starts negative, so
    // bestWaste never keeps this seed value.
    int64_t bestWaste = 0;
    for (int32_t i = 0; i < dirty.count; i++) {
        for (int32_t j = i + 1; j < dirty.count; j++) {
            // Waste is the union's area minus both areas; for {0,10,0,10} and {5,15,0,10} the
            // union is 15 by 10, so waste is 150 - 100 - 100 = -50 and the pair merges even
            // without force.
            int64_t waste = areaOf(rectangleUnion(dirty.rectangles[i], dirty.rectangles[j])) - dirty.areas[i] - dirty.areas[j];
            if (bestFirst < 0 || waste < bestWaste) {
                bestFirst = i;
                bestSecond = j;
                bestWaste = waste;
            }
        }
    }
    // Unforced, only a strictly negative waste (overlapping rectangles) is worth merging; forced,
    // the cheapest pair is merged to free a slot.
    if (!force && bestWaste >= 0) return false;
    // bestSecond is always after bestFirst, so removing it below cannot move the merged entry.
    dirty.rectangles[bestFirst] = rectangleUnion(dirty.rectangles[bestFirst], dirty.rectangles[bestSecond]);
    dirty.areas[bestFirst] = areaOf(dirty.rectangles[bestFirst]);
    removeDirtyAt(dirty, bestSecond);
    return true;
}

// Only the count and union are reset; stale entries past count are overwritten by later adds.
void dirtyClear(DirtyState& dirty) {
    dirty.count = 0;
    dirty.unionRectangle = rectangleEmpty();
}

// Stage extent in raster units, pixels times the raster factor: a 640 by 480 buffer at factor 4
// gives {0, 2560, 0, 1920}, fields ordered xMin, xMax, yMin, yMax.
Rectangle stageRectangle(const Renderer& renderer) {
    int32_t a = renderer.raster.factor;
    if (renderer.buffer.pixels == nullptr || renderer.buffer.width <= 0) return {0, kNoBufferStage * a, 0, kNoBufferStage * a};
    return {0, renderer.buffer.width * a, 0, renderer.buffer.height * a};
}

// Quality is clamped to 0..2 and becomes 1, 2 or 4 raster units per pixel; quality 5 gives 4,
// quality -1 gives 1.
int32_t factorOf(int32_t quality) { return 1 << (quality < 0 ? 0 : quality > 2 ? 2 : quality); }

void buildStageMatrix(Renderer& renderer) {
    int32_t a = factorOf(renderer.quality);
    // Twips to raster units; rounded up so that a stage-wide shape reaches
    // the last column.
    Fixed scale = (a * kFixedOne + 19) / 20;
    Rectangle frame = renderer.player != nullptr ? renderer.player->level0.frameRectangle : Rectangle{0, 0, 0, 0};
    // An empty frame is treated as one at the origin, so no translation is applied.
    if (rectangleIsEmpty(frame)) frame = {0, 0, 0, 0};
    // The translation moves the frame's top-left corner in twips to raster origin (0, 0).
    renderer.stageMatrix = {scale, 0, 0, scale, -fixedMultiply(scale, frame.xMin), -fixedMultiply(scale, frame.yMin)};
    // factorShift equals the quality, which matches log2 of the factor when quality lies in 0..2,
    // as rendererInit and rendererSetQuality keep it; rendererDrawUpdate shifts by it to go from
    // raster units to pixels.
    renderer.raster.factor = a;
    renderer.raster.factorShift = renderer.quality;
    renderer.raster.antiAliasMode = renderer.quality;
}

// Geometry is taken from the pool lazily and kept on the object; callers must check for null,
// since the pool may give nothing.
ObjectGeometry* geometryOf(Renderer& renderer, DisplayObject* object, bool create) {
    ObjectGeometry* geometry = object->renderData;
    if (geometry == nullptr && create) {
        geometry = static_cast<ObjectGeometry*>(renderPoolTake(renderer.geometryPool));
        object->renderData = geometry;
    }
    return geometry;
}

// clipPaint is cleared before the block goes back to the pool so a reused block does not carry an
// old clip group; the object is unlinked last.
void discardGeometry(Renderer& renderer, DisplayObject* object) {
    ObjectGeometry* geometry = object->renderData;
    if (geometry == nullptr) return;
    geometryDiscard(renderer.raster, *geometry);
    geometry->clipPaint = nullptr;
    renderPoolGive(renderer.geometryPool, geometry);
    object->renderData = nullptr;
}

// An object with children counts as a sprite even if its character is of another kind.
bool isSprite(const DisplayObject* object) {
    return object->firstChild != nullptr || (object->character != nullptr && object->character->kind == movie::kKindSprite);
}

// Only drawable kinds with shape data count, except the overlay, which is accepted without data.
bool isShape(const Character* character) {
    return character != nullptr &&
           (character->kind == movie::kKindShape || character->kind == movie::kKindMorphShape || character->kind == movie::kKindText ||
            character->kind == movie::kKindEditText) &&
           (character->data != nullptr || isOverlayShape(character));
}

// Walks the tree with concatenated matrices; a changed ancestor forces every descendant to be
// rebuilt, because geometry bakes in the full matrix at build time.
void boundsPass(Renderer& renderer, DisplayObject* object, const Matrix& parentMatrix, bool ancestorChanged) {
    for (DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        Matrix matrix = matrixConcatenate(child->matrix, parentMatrix);
        bool changed = ancestorChanged || child->changed;
        if (changed) {
            discardGeometry(renderer, child);
            // Only an object that was drawn has old pixels on screen to repaint.
            if (child->drawn) {
                rendererInvalidate(renderer, child->bounds);
                child->drawn = 0;
            }
            // The overlay covers the buffer, but only while it is shown.
            child->bounds = isOverlayShape(child->character) ? (child->visible ? stageRectangle(renderer) : rectangleEmpty())
                            : isShape(child->character)      ? transformRectangle(matrix, characterBounds(child))
                                                             : rectangleEmpty();
            // The new bounds are invalidated too, so both where the object was and where it is now
            // get redrawn.
            if (!rectangleIsEmpty(child->bounds)) rendererInvalidate(renderer, child->bounds);
            child->changed = 0;
        }
        // Recursion always visits every descendant, but only those with changed set or under a
        // changed ancestor recompute.
        boundsPass(renderer, child, matrix, changed);
    }
}

// Builds an object's geometry once for its current matrix and colour transform; a later call
// returns it unchanged until discardGeometry releases it.
ObjectGeometry* ensureGeometry(Renderer& renderer, DisplayObject* object, const Matrix& matrix, const ColourTransform& transform,
                               bool clipLayer) {
    ObjectGeometry* geometry = geometryOf(renderer, object, true);
    if (geometry == nullptr || geometry->built) return geometry;
    // Marked built before building, so a failed build is not retried each frame; only discarding
    // the geometry allows another attempt.
    geometry->built = true;
    const Character* character = object->character;
    ShapeSource source = {character->data, character->dataLength, character->tagCode, character->kind == movie::kKindMorphShape};
    ShapeBuildOptions options = {};
    options.movie = character->movie;
    options.matrix = matrix;
    options.colourTransform = transform;
    options.ratio = object->ratio;
    options.clipLayer = clipLayer;
    // Very large or empty bounds select the far coordinate mode of the builder (see boundsAreFar).
    options.farCoordinates = boundsAreFar(object->bounds);
    if (isOverlayShape(character)) {
        // The overlay and edit text build nothing as clip layers, so they cannot act as masks.
        if (!clipLayer) buildOverlayGeometry(renderer, character, *geometry);
    } else if (character->kind == movie::kKindEditText) {
        // Edit text is built through the host-set drawer callback; without one the geometry stays
        // empty but marked built.
        if (renderer.textFieldDrawer.build != nullptr && !clipLayer) {
            renderer.textFieldDrawer.build(renderer.textFieldDrawer.context, renderer, object, matrix, *geometry);
        }
    } else if (character->kind == movie::kKindText) {
        (void)buildTextGeometry(renderer.raster, *geometry, *character, options);
    } else {
        (void)buildShapeGeometry(renderer.raster, *geometry, source, options);
    }
    return geometry;
}

// A clip layer waiting to be closed: paint is what the objects it covers link to, enclosing is the
// link the clip itself is added with, and clipDepth is the deepest depth it covers.
struct PendingClip {
    DisplayObject* object;
    Paint* paint;
    Paint* enclosing;
    uint16_t clipDepth;
};

void addShape(Renderer& renderer, DisplayObject* object, const Matrix& matrix, const ColourTransform& transform, Paint* clipLink) {
    // Objects outside the current raster clip are culled before any geometry is built.
    if (!rectanglesOverlap(object->bounds, renderer.raster.clip)) return;
    ObjectGeometry* geometry = ensureGeometry(renderer, object, matrix, transform, false);
    if (geometry == nullptr) return;
    rasterAddObject(renderer.raster, geometry->edges, geometry->paints, clipLink);
    // drawn lets a later change or removal invalidate the area this object occupied.
    object->drawn = 1;
}

// Builds the shapes below a sprite clip layer as clip layers of their own
// and joins their clip paints to the sprite's group paint. The group is set
// every frame: a member's geometry can outlive the sprite's.
void buildClipMembers(Renderer& renderer, DisplayObject* parent, const Matrix& parentMatrix, const ColourTransform& parentTransform,
                      Paint* group) {
    for (DisplayObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        // An invisible child hides its whole subtree from the clip mask.
        if (!child->visible) continue;
        Matrix matrix = matrixConcatenate(child->matrix, parentMatrix);
        ColourTransform transform = colourTransformConcatenate(child->colourTransform, parentTransform);
        if (isShape(child->character)) {
            ObjectGeometry* geometry = ensureGeometry(renderer, child, matrix, transform, true);
            // The group is reassigned on every call, so a member's clip paint always points at the
            // current group paint.
            if (geometry != nullptr && geometry->clipPaint != nullptr) geometry->clipPaint->clipGroup = group;
        }
        if (child->firstChild != nullptr) buildClipMembers(renderer, child, matrix, transform, group);
    }
}

// Adds member geometry already built by buildClipMembers; geometryOf is called without create, so
// members without geometry or without a clip paint are skipped.
void addClipMembers(Renderer& renderer, DisplayObject* parent, Paint* enclosing) {
    for (DisplayObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        if (!child->visible) continue;
        ObjectGeometry* geometry = isShape(child->character) ? geometryOf(renderer, child, false) : nullptr;
        if (geometry != nullptr && geometry->clipPaint != nullptr) {
            rasterAddObject(renderer.raster, geometry->edges, geometry->paints, enclosing);
            child->drawn = 1;
        }
        if (child->firstChild != nullptr) addClipMembers(renderer, child, enclosing);
    }
}

// The group paint of a sprite clip layer, kept in the sprite's geometry.
Paint* clipGroupOf(Renderer& renderer, DisplayObject* sprite) {
    // The sprite's own geometry block holds only the group paint, created once and kept as both
    // its paints and its clipPaint.
    ObjectGeometry* geometry = geometryOf(renderer, sprite, true);
    if (geometry == nullptr) return nullptr;
    if (geometry->clipPaint == nullptr) {
        Paint* group = paintCreate(renderer.raster);
        if (group == nullptr) return nullptr;
        group->kind = kPaintClip;
        // Transparent, so the group paint adds no colour of its own.
        group->transparent = 1;
        geometry->paints = group;
        geometry->clipPaint = group;
    }
    return geometry->clipPaint;
}

// Adds a clip layer's edges after the content it covers has been added; for a sprite clip its
// member shapes go first, then the sprite's group paint.
void closeClip(Renderer& renderer, const PendingClip& clip) {
    ObjectGeometry* geometry = geometryOf(renderer, clip.object, false);
    // A clip whose geometry has gone adds nothing.
    if (geometry == nullptr) return;
    if (!isShape(clip.object->character)) addClipMembers(renderer, clip.object, clip.enclosing);
    rasterAddObject(renderer.raster, geometry->edges, geometry->paints, clip.enclosing);
    clip.object->drawn = 1;
}

void drawChildren(Renderer& renderer, DisplayObject* parent, const Matrix& parentMatrix, const ColourTransform& parentTransform,
                  Paint* clipLink) {
    PendingClip clips[kMaxPendingClips];
    int32_t clipCount = 0;
    for (DisplayObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        while (clipCount > 0 && child->depth > clips[clipCount - 1].clipDepth) closeClip(renderer, clips[--clipCount]);
        if (!child->visible) continue;
        // The innermost open clip wins; otherwise the link handed down by the parent keeps nested
        // content clipped.
        Paint* link = clipCount > 0 ? clips[clipCount - 1].paint : clipLink;
        Matrix matrix = matrixConcatenate(child->matrix, parentMatrix);
        ColourTransform transform = colourTransformConcatenate(child->colourTransform, parentTransform);
        if (child->clipDepth != 0) {
            // A clip layer met while kMaxPendingClips are open is not drawn and covers nothing.
            if (clipCount == kMaxPendingClips) continue;
            Paint* clipPaint = nullptr;
            if (isShape(child->character)) {
                ObjectGeometry* geometry = ensureGeometry(renderer, child, matrix, transform, true);
                if (geometry != nullptr) clipPaint = geometry->clipPaint;
            } else if (isSprite(child)) {
                // A sprite clips with the union of its shapes (none: nothing shows).
                clipPaint = clipGroupOf(renderer, child);
                if (clipPaint != nullptr) buildClipMembers(renderer, child, matrix, transform, clipPaint);
            }
            // A clip layer without a clip paint is skipped, so the siblings it would cover draw
            // unclipped.
            if (clipPaint == nullptr) continue;
            // A top-level clip layer is marked with the sentinel so that its own
            // paint is recognised as clipped (and never drawn).
            clips[clipCount++] = {child, clipPaint, link != nullptr ? link : kTopLevelClip, child->clipDepth};
            continue;
        }
        // A child can be a shape and have children; both are drawn with the same link.
        if (isShape(child->character)) addShape(renderer, child, matrix, transform, link);
        if (child->firstChild != nullptr) drawChildren(renderer, child, matrix, transform, link);
    }
    while (clipCount > 0) closeClip(renderer, clips[--clipCount]);
}

// Rebuilt every frame as a solid fill of the raster clip; nothing is added when the host hides it,
// the stage hides it, or the overlay covers the stage.
void addBackground(Renderer& renderer, bool overlayShown) {
    geometryDiscard(renderer.raster, renderer.background);
    if (renderer.hideBackground || overlayShown) return;
    if (renderer.player != nullptr && renderer.player->stage.backgroundHidden) return;
    Paint* paint = paintCreate(renderer.raster);
    if (paint == nullptr) return;
    uint32_t c = renderer.backgroundColour;
    // The low byte of the colour is the first channel, then the next two bytes; alpha is always
    // 255.
    paintSetSolid(*paint, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255);
    renderer.background.paints = paint;
    EdgeBuilder builder;
    edgeBuilderInit(builder, renderer.raster, renderer.background, false);
    const Rectangle& clip = renderer.raster.clip;
    int32_t depth = 0;
    // Two vertical edges at the clip's left and right sides with the toggle rule fill exactly the
    // clip rectangle.
    addEdgeWith(builder, straightEdge({clip.xMin, clip.yMin}, {clip.xMin, clip.yMax}), paint, nullptr, kRuleToggle, depth);
    addEdgeWith(builder, straightEdge({clip.xMax, clip.yMin}, {clip.xMax, clip.yMax}), paint, nullptr, kRuleToggle, depth);
    rasterAddObject(renderer.raster, renderer.background.edges, renderer.background.paints, nullptr);
}

// A filled rectangle as two vertical edges; x truncated to multiples of 4
// raster units, widened by 4 when that leaves it empty.
void addBar(EdgeBuilder& builder, Paint* paint, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Integer division truncates toward zero, so 13 becomes 12 and -5 becomes -4; left 13 and
    // right 15 both become 12, and right is widened to 16.
    left = left / 4 * 4;
    right = right / 4 * 4;
    if (left == right) right += 4;
    // Winding, so that the corners where two bars overlap stay filled.
    int32_t depth = 0;
    addEdgeWith(builder, straightEdge({left, top}, {left, bottom}), paint, nullptr, kRuleWinding, depth);
    // The second edge runs upward, opposite to the first, so winding counts cancel outside the
    // bar.
    addEdgeWith(builder, straightEdge({right, bottom}, {right, top}), paint, nullptr, kRuleWinding, depth);
}

// Draws four solid yellow bars along the inside of the focus rectangle after mapping it from twips
// to raster units; the old geometry is dropped first each frame.
void addFocusBars(Renderer& renderer) {
    geometryDiscard(renderer.raster, renderer.focus);
    if (rectangleIsEmpty(renderer.focusRectangle)) return;
    Rectangle r = transformRectangle(renderer.stageMatrix, renderer.focusRectangle);
    Paint* paint = paintCreate(renderer.raster);
    if (paint == nullptr) return;
    paintSetSolid(*paint, 255, 255, 0, 255);
    renderer.focus.paints = paint;
    EdgeBuilder builder;
    edgeBuilderInit(builder, renderer.raster, renderer.focus, boundsAreFar(r));
    int32_t t = 3 * renderer.raster.factor; // 3, 6 or 12 raster units
    addBar(builder, paint, r.xMin, r.yMin, r.xMin + t, r.yMax);
    addBar(builder, paint, r.xMax - t, r.yMin, r.xMax, r.yMax);
    addBar(builder, paint, r.xMin, r.yMin, r.xMax, r.yMin + t);
    addBar(builder, paint, r.xMin, r.yMax - t, r.xMax, r.yMax);
    rasterAddObject(renderer.raster, renderer.focus.edges, renderer.focus.paints, nullptr);
}

// Setting changed makes the next bounds pass recompute and invalidate each object; callers must
// set the stage's needsUpdate for that pass to run.
void discardAll(Renderer& renderer, DisplayObject* object) {
    for (DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) {
        discardGeometry(renderer, child);
        child->changed = 1;
        discardAll(renderer, child);
    }
}

// Hooks of the movie player.
Renderer* rendererOf(movie::MoviePlayer* player) { return static_cast<Renderer*>(player->render.context); }
// These hooks assume render.context holds the renderer, as rendererInstallHooks sets it.
void hookRender(movie::MoviePlayer* player) { rendererDrawUpdate(*rendererOf(player)); }
void hookObjectRemoved(movie::MoviePlayer* player, DisplayObject* object) { rendererObjectRemoved(*rendererOf(player), object); }
void hookBackgroundChanged(movie::MoviePlayer* player) {
    rendererSetBackground(*rendererOf(player), player->stage.backgroundColour);
}

// A removed character drops what the renderer decoded for it: a bitmap's
// image, a font's glyph outlines.
void hookCharacterRemoved(movie::MoviePlayer* player, movie::Character* character) {
    bitmapCharacterRemoved(player, character);
    glyphCharacterRemoved(character);
}

} // namespace

// For a morph shape the bounds are interpolated between start and end bounds by the object's
// ratio; if either is empty, the start bounds are used unchanged.
Rectangle characterBounds(const DisplayObject* object) {
    const Character* character = object->character;
    if (character->kind != movie::kKindMorphShape) return character->bounds;
    Rectangle s = character->bounds, e = character->endBounds;
    if (rectangleIsEmpty(s) || rectangleIsEmpty(e)) return s;
    Fixed r = object->ratio;
    return {interpolate(s.xMin, e.xMin, r), interpolate(s.xMax, e.xMax, r), interpolate(s.yMin, e.yMin, r),
            interpolate(s.yMax, e.yMax, r)};
}

// Empty bounds count as far, as does any side beyond plus or minus 32000 raster units.
bool boundsAreFar(const Rectangle& bounds) {
    return rectangleIsEmpty(bounds) || bounds.xMin < -32000 || bounds.xMax > 32000 || bounds.yMin < -32000 || bounds.yMax > 32000;
}

// A full list is forced down by one merge before appending, and the merge after appending is
// forced when the list fills again, so after each call count stays below kMaxDirtyRectangles.
void dirtyAdd(DirtyState& dirty, const Rectangle& rectangle) {
    if (rectangleIsEmpty(rectangle)) return;
    if (dirty.count == kMaxDirtyRectangles) mergeOnce(dirty, true);
    dirty.rectangles[dirty.count] = rectangle;
    dirty.areas[dirty.count] = areaOf(rectangle);
    dirty.count++;
    // The union only grows here; merges never shrink it, and only dirtyClear resets it.
    dirty.unionRectangle = rectangleUnion(dirty.unionRectangle, rectangle);
    mergeOnce(dirty, dirty.count == kMaxDirtyRectangles);
}

// Repeats unforced merges until no overlapping pair is left, shortening the list before drawing.
void dirtyFinalMerge(DirtyState& dirty) {
    while (mergeOnce(dirty, false)) {
    }
}

void rendererInit(Renderer& renderer, movie::MoviePlayer* player) {
    // The whole renderer is zeroed before the raster and pool are set up, so every field not set
    // below starts at zero or null.
    std::memset(static_cast<void*>(&renderer), 0, sizeof(Renderer));
    rasterInit(renderer.raster);
    renderer.player = player;
    // Quality 2 means factor 4; the background starts opaque white.
    renderer.quality = 2;
    renderer.requestedQuality = 2;
    renderer.backgroundColour = 0xFFFFFFFFu;
    renderer.dirty.unionRectangle = rectangleEmpty();
    renderer.dirty.pendingPixels = rectangleEmpty();
    renderer.focusRectangle = rectangleEmpty();
    renderer.deviceLayerInk = rectangleEmpty();
    renderPoolInit(renderer.geometryPool, sizeof(ObjectGeometry), 64);
    // With no player the stage matrix has no translation; rendererInstallHooks rebuilds it once a
    // player is known.
    buildStageMatrix(renderer);
}

void rendererRelease(Renderer& renderer) {
    if (renderer.player != nullptr) {
        // Object geometry is discarded while the raster still exists, and the player is unhooked
        // only if its hooks point at this renderer.
        discardAll(renderer, &renderer.player->stage.top);
        if (renderer.player->render.context == &renderer) renderer.player->render = {};
    }
    geometryDiscard(renderer.raster, renderer.background);
    geometryDiscard(renderer.raster, renderer.focus);
    geometryDiscard(renderer.raster, renderer.captionBand);
    geometryDiscard(renderer.raster, renderer.deviceLayerGeometry);
    deviceLayerRelease(renderer);
    releaseColourTable(renderer.buffer.colourTable);
    renderer.buffer.colourTable = nullptr;
    renderPoolRelease(renderer.geometryPool);
    // The raster is released last because every geometryDiscard above uses it.
    rasterRelease(renderer.raster);
}

// Links renderer and player both ways and rebuilds the stage matrix from the player's frame.
void rendererInstallHooks(Renderer& renderer, movie::MoviePlayer& player) {
    renderer.player = &player;
    player.render.context = &renderer;
    player.render.render = hookRender;
    player.render.objectRemoved = hookObjectRemoved;
    player.render.backgroundChanged = hookBackgroundChanged;
    player.render.characterRemoved = hookCharacterRemoved;
    player.render.movieReleased = bitmapMovieReleased;
    player.render.shapeContainsPoint = rendererShapeContainsPoint;
    buildStageMatrix(renderer);
}

bool rendererSetBuffer(Renderer& renderer, int32_t width, int32_t height, int32_t pitch, int32_t bitsPerPixel, void* pixels) {
    FrameBuffer& buffer = renderer.buffer;
    int32_t oldFormat = buffer.format;
    bool formatDrawable = frameBufferSetFormat(buffer, bitsPerPixel);
    // The size is kept even for a buffer that cannot be drawn into: the
    // host's clear and update rectangle cover it all the same.
    buffer.width = width < 0 ? 0 : width;
    buffer.height = height < 0 ? 0 : height;
    buffer.pitch = pitch;
    if (!formatDrawable) {
        buffer.pixels = nullptr;
        return false;
    }
    buffer.pixels = static_cast<uint8_t*>(pixels);
    // For example width 100 at 4 bytes per pixel needs a pitch of at least 400; a smaller pitch
    // leaves the buffer without pixels, so it is not drawn.
    if (pitch < buffer.width * buffer.bytesPerPixel) buffer.pixels = nullptr; // rows would overlap
    if (oldFormat != buffer.format && renderer.player != nullptr) discardAll(renderer, &renderer.player->stage.top);
    // Rebuilding invalidates the whole stage and draws at once; the return value reports whether
    // that buffer can be drawn.
    rendererRebuildAll(renderer);
    return frameBufferRenderable(buffer);
}

void rendererSetQuality(Renderer& renderer, int32_t requested) {
    // Only the low byte is kept, so -1 becomes 255 and then quality 2; 1 stays 1.
    renderer.requestedQuality = requested & 0xFF;
    renderer.quality = renderer.requestedQuality > 2 ? 2 : renderer.requestedQuality;
    rendererRebuildAll(renderer);
}

void rendererSetBackground(Renderer& renderer, uint32_t colour) {
    // Alpha is forced opaque whatever the caller passes; the whole stage is invalidated.
    renderer.backgroundColour = colour | 0xFF000000u;
    rendererInvalidateAll(renderer);
}

void rendererSetFocusRectangle(Renderer& renderer, const Rectangle* stageTwips) {
    // The old focus area is invalidated before and the new one after the change, so bars are both
    // erased and drawn.
    rendererInvalidate(renderer, transformRectangle(renderer.stageMatrix, renderer.focusRectangle));
    renderer.focusRectangle = stageTwips != nullptr ? *stageTwips : rectangleEmpty();
    rendererInvalidate(renderer, transformRectangle(renderer.stageMatrix, renderer.focusRectangle));
}

// Recomputes the stage matrix, re-reads the stage's background colour, drops all object geometry
// and redraws the whole stage at once.
void rendererRebuildAll(Renderer& renderer) {
    buildStageMatrix(renderer);
    if (renderer.player != nullptr) {
        renderer.backgroundColour = renderer.player->stage.backgroundColour | 0xFF000000u;
        discardAll(renderer, &renderer.player->stage.top);
        renderer.player->stage.needsUpdate = 1;
    }
    dirtyClear(renderer.dirty);
    rendererInvalidateAll(renderer);
    rendererDrawUpdate(renderer);
}

void rendererInvalidate(Renderer& renderer, const Rectangle& rasterRectangle) {
    if (rectangleIsEmpty(rasterRectangle)) return;
    int32_t grow = 2 * renderer.raster.factor;
    // Grown by two pixels' worth of raster units on each side and clipped to the stage: at factor
    // 4, xMin 100 and xMax 200 become 92 and 208.
    Rectangle grown = {rasterRectangle.xMin - grow, rasterRectangle.xMax + grow, rasterRectangle.yMin - grow, rasterRectangle.yMax + grow};
    Rectangle clipped = rectangleIntersect(grown, stageRectangle(renderer));
    dirtyAdd(renderer.dirty, clipped);
}

void rendererInvalidatePixels(Renderer& renderer, const Rectangle& pixels) {
    if (rectangleIsEmpty(pixels)) return;
    int32_t a = renderer.raster.factor;
    // Pixels are scaled to raster units by the factor, and the area is drawn at once.
    rendererInvalidate(renderer, {pixels.xMin * a, pixels.xMax * a, pixels.yMin * a, pixels.yMax * a});
    rendererDrawUpdate(renderer);
}

// Replaces whatever was dirty with one rectangle covering the stage.
void rendererInvalidateAll(Renderer& renderer) {
    Rectangle stage = stageRectangle(renderer);
    dirtyClear(renderer.dirty);
    dirtyAdd(renderer.dirty, stage);
}

void rendererDrawUpdate(Renderer& renderer) {
    // The bounds pass runs first because it adds the invalidations of objects that changed.
    if (renderer.player != nullptr && renderer.player->stage.needsUpdate) {
        boundsPass(renderer, &renderer.player->stage.top, renderer.stageMatrix, false);
        renderer.player->stage.needsUpdate = 0;
    }
    invalidateCaptionBand(renderer);
    DirtyState& dirty = renderer.dirty;
    // Nothing dirty means nothing is drawn and no update is reported.
    if (dirty.count == 0) return;
    // Without a drawable buffer the dirty areas are dropped rather than kept for later.
    if (!frameBufferRenderable(renderer.buffer)) {
        dirtyClear(dirty);
        return;
    }
    dirtyFinalMerge(dirty);
    int32_t shift = renderer.raster.factorShift;
    for (int32_t i = 0; i < dirty.count; i++) {
        const Rectangle& r = dirty.rectangles[i];
        // All dirty rectangles are folded into one pixel clip by shifting: at shift 2, raster x
        // 92..208 becomes pixels 23..52.
        dirty.pendingPixels = rectangleUnion(dirty.pendingPixels, {r.xMin >> shift, r.xMax >> shift, r.yMin >> shift, r.yMax >> shift});
    }
    dirtyClear(dirty);
    Rectangle clip = dirty.pendingPixels;
    dirty.pendingPixels = rectangleEmpty();
    if (!rasterAttach(renderer.raster, &renderer.buffer, &clip, renderer.quality)) return;
    if (!rasterBeginFrame(renderer.raster)) return;
    // The overlay shows the device layer as it is after this update's captions.
    addCaptionBand(renderer, renderer.captionBand);
    DisplayObject* overlay = shownOverlay(renderer);
    // A refreshed overlay bitmap drops the overlay's geometry so it is rebuilt with the new image
    // this frame.
    if (overlay != nullptr && refreshOverlayBitmap(renderer)) discardGeometry(renderer, overlay);
    // Objects are added in order: caption band, background, stage objects, device layer, then
    // focus bars.
    addBackground(renderer, overlay != nullptr);
    if (renderer.player != nullptr) {
        ColourTransform identity = colourTransformIdentity();
        drawChildren(renderer, &renderer.player->stage.top, renderer.stageMatrix, identity, nullptr);
    }
    addDeviceLayer(renderer);
    addFocusBars(renderer);
    rasterPaintFrame(renderer.raster);
    // Report the drawn area (never empty: the raster attached to it).
    const Rectangle& drawn = renderer.raster.clipPixels;
    frameBufferAddUpdate(renderer.buffer, drawn.xMin, drawn.yMin, drawn.xMax, drawn.yMax);
}

// Hands out the accumulated update rectangle and resets it to zero; null outputs are skipped.
void rendererTakeUpdate(Renderer& renderer, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
    FrameBuffer& buffer = renderer.buffer;
    if (left != nullptr) *left = buffer.updateX;
    if (top != nullptr) *top = buffer.updateY;
    if (width != nullptr) *width = buffer.updateWidth;
    if (height != nullptr) *height = buffer.updateHeight;
    buffer.updateX = buffer.updateY = buffer.updateWidth = buffer.updateHeight = 0;
}

void rendererObjectRemoved(Renderer& renderer, DisplayObject* object) {
    // Only a drawn object has an area on screen to invalidate; its geometry is dropped either way,
    // then each descendant in turn.
    if (object->drawn) {
        rendererInvalidate(renderer, object->bounds);
        object->drawn = 0;
    }
    discardGeometry(renderer, object);
    for (DisplayObject* child = object->firstChild; child != nullptr; child = child->nextSibling) rendererObjectRemoved(renderer, child);
}

// Maps a quality name to 0..2, or -1 for null or an unknown name.
int32_t qualityFromName(const char* name) {
    if (name == nullptr) return -1;
    auto equals = [](const char* a, const char* b) {
        for (; *a != 0 && *b != 0; a++, b++) {
            // Only the name's lowercase ASCII letters are raised, so "best" and "Best" both match
            // "BEST".
            char ca = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
            if (ca != *b) return false;
        }
        // Both strings must end together, so a prefix such as "LO" does not match.
        return *a == 0 && *b == 0;
    };
    if (equals(name, "LOW")) return 0;
    if (equals(name, "MEDIUM")) return 1;
    if (equals(name, "HIGH") || equals(name, "BEST")) return 2;
    return -1;
}

// Any value other than 0 and 1 reads as "HIGH", so 2 from "BEST" comes back as "HIGH".
const char* qualityName(int32_t quality) {
    switch (quality) {
    case 0: return "LOW";
    case 1: return "MEDIUM";
    default: return "HIGH";
    }
}

} // namespace vok::render
