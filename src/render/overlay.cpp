// The device layer, the overlay and bitmap rectangles (see overlay.h).
#include "render/overlay.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "util/memory.h"

namespace vok::render {

namespace {

// The whole frame buffer in device pixels, as {xMin, xMax, yMin, yMax}.
Rectangle bufferPixels(const Renderer& renderer) { return {0, renderer.buffer.width, 0, renderer.buffer.height}; }

// Source-over of premultiplied 0xAARRGGBB words.
uint32_t over(uint32_t source, uint32_t destination) {
    // The red/blue bytes and the alpha/green bytes are scaled as two pairs of 16-bit lanes, each
    // product rounded by adding 0x80 and then (t + (t >> 8)) >> 8, which divides by 255. For
    // example, 255 * 128 + 128 = 32768, and (32768 + 128) >> 8 = 128. Because the source is
    // premultiplied, no channel of source plus scaled destination goes past 255, so the final add
    // carries nothing between bytes.
    uint32_t alpha = source >> 24;
    if (alpha == 255) return source;
    if (alpha == 0) return destination;
    uint32_t keep = 255 - alpha;
    uint32_t rb = ((destination & 0x00FF00FFu) * keep + 0x00800080u);
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = (((destination >> 8) & 0x00FF00FFu) * keep + 0x00800080u);
    // The alpha/green lane was shifted down by 8 before scaling, so masking with 0xFF00FF00 here
    // both drops the remainder and puts the bytes back in place.
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return source + (rb | ag);
}

} // namespace

Paint* addBitmapArea(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, const BitmapImage* image, int32_t left,
                     int32_t top, const Rectangle& area, uint32_t order) {
    if (image == nullptr || image->pixels == nullptr || rectangleIsEmpty(area)) return nullptr;
    // The paint goes on the geometry's paint list first, so geometryDiscard frees it along with
    // the edges.
    Paint* paint = paintCreate(raster);
    if (paint == nullptr) return nullptr;
    paint->order = order;
    paint->next = geometry.paints;
    geometry.paints = paint;
    // Shape units are device pixels here: the fill puts bitmap pixel (0, 0)
    // on (left, top), the object matrix scales pixels to raster units.
    int32_t a = raster.factor;
    Matrix fill = {kFixedOne, 0, 0, kFixedOne, left, top};
    Matrix toRaster = {a * kFixedOne, 0, 0, a * kFixedOne, 0, 0};
    paintSetBitmap(raster, *paint, image, 0x41, fill, toRaster, colourTransformIdentity());
    // The area becomes raster units. With factor 4, area {10, 20, 5, 8} gives x 40..80 and y
    // 20..32.
    int32_t x0 = area.xMin * a, x1 = area.xMax * a, y0 = area.yMin * a, y1 = area.yMax * a;
    int32_t depth = 0;
    // Under the toggle rule, the left edge turns the paint on and the right edge turns it off. Two
    // vertical edges therefore fill the rectangle, with no horizontal edges needed.
    addEdgeWith(builder, straightEdge({x0, y0}, {x0, y1}), paint, nullptr, kRuleToggle, depth);
    addEdgeWith(builder, straightEdge({x1, y0}, {x1, y1}), paint, nullptr, kRuleToggle, depth);
    return paint;
}

Paint* addBitmapRectangle(EdgeBuilder& builder, Raster& raster, ObjectGeometry& geometry, const BitmapImage* image, int32_t left,
                          int32_t top, uint32_t order) {
    if (image == nullptr) return nullptr;
    // The rectangle is exactly the image's size. An image of 30 by 12 at (5, 2) gives {5, 35, 2,
    // 14}.
    return addBitmapArea(builder, raster, geometry, image, left, top, {left, left + image->width, top, top + image->height}, order);
}

bool isOverlayShape(const movie::Character* character) {
    // Having no data is what tells the pseudo-shape apart from a real shape character that uses
    // the same id.
    return character != nullptr && character->id == movie::kOverlayShapeId && character->kind == movie::kKindShape &&
           character->data == nullptr;
}

movie::DisplayObject* shownOverlay(Renderer& renderer) {
    if (renderer.player == nullptr) return nullptr;
    movie::DisplayObject* root = renderer.player->level0.timeline.display;
    if (root == nullptr) return nullptr;
    // Only the children at depth 0 that lead the list are looked at. The first overlay shape found
    // decides the result, even when it is hidden.
    for (movie::DisplayObject* child = root->firstChild; child != nullptr && child->depth == 0; child = child->nextSibling) {
        if (isOverlayShape(child->character)) return child->visible ? child : nullptr;
    }
    return nullptr;
}

bool refreshOverlayBitmap(Renderer& renderer) {
    movie::Character* bitmap = lookupCharacter(renderer.player->level0, movie::kOverlayBitmapId);
    if (bitmap == nullptr) return false;
    auto* old = static_cast<BitmapImage*>(bitmap->decoded);
    int32_t width = renderer.buffer.width, height = renderer.buffer.height;
    // A new image (even one that reuses the old one's address) needs new geometry.
    bool replaced = old == nullptr || old->width != width || old->height != height;
    BitmapImage* image = ensureBitmapImage(bitmap, width, height);
    // With no new image, a change is reported whenever an old image existed, so geometry built on
    // it gets rebuilt.
    if (image == nullptr) return old != nullptr;
    uint32_t background = renderer.backgroundColour;
    // The alpha is forced opaque and the first and third bytes swap places. For example,
    // 0x00112233 becomes 0xFF332211.
    uint32_t fill = 0xFF000000u | (background & 0xFF) << 16 | (background & 0xFF00) | ((background >> 16) & 0xFF);
    const BitmapImage& layer = renderer.deviceLayer;
    // A layer of another size is ignored, and the bitmap shows only the background.
    bool withLayer = layer.pixels != nullptr && layer.width == width && layer.height == height;
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = image->pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint32_t* source = withLayer ? layer.pixels + static_cast<size_t>(y) * static_cast<size_t>(width) : nullptr;
        for (int32_t x = 0; x < width; x++) row[x] = source != nullptr ? over(source[x], fill) : fill;
    }
    // Every pixel is opaque, because an opaque fill under any source gives alpha 255.
    image->hasAlpha = 0;
    return replaced;
}

void buildOverlayGeometry(Renderer& renderer, const movie::Character* overlay, ObjectGeometry& geometry) {
    if (renderer.player == nullptr || overlay == nullptr || overlay->movie == nullptr) return;
    movie::Character* bitmap = lookupCharacter(*overlay->movie, movie::kOverlayBitmapId);
    auto* image = bitmap != nullptr ? static_cast<BitmapImage*>(bitmap->decoded) : nullptr;
    // Nothing is built unless refreshOverlayBitmap has already made the bitmap at the current
    // buffer size.
    if (image == nullptr || image->width != renderer.buffer.width || image->height != renderer.buffer.height) return;
    EdgeBuilder builder;
    edgeBuilderInit(builder, renderer.raster, geometry, false);
    (void)addBitmapRectangle(builder, renderer.raster, geometry, image, 0, 0, 0);
}

platform::DeviceTextTarget deviceLayerTarget(Renderer& renderer) {
    BitmapImage& layer = renderer.deviceLayer;
    int32_t width = renderer.buffer.width, height = renderer.buffer.height;
    // The layer is remade when it is missing or the buffer has changed size. The release also
    // empties the ink, so old ink never describes the new layer.
    if (layer.pixels == nullptr || layer.width != width || layer.height != height) {
        deviceLayerRelease(renderer);
        // The pixel count is checked as a 64-bit product, so width times height cannot overflow
        // before the cap is tested.
        if (width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxBitmapPixels) {
            layer.pixels = allocZeroed<uint32_t>(kAllocRenderer, static_cast<size_t>(width) * static_cast<size_t>(height));
        }
        if (layer.pixels != nullptr) {
            layer.width = width;
            layer.height = height;
            layer.hasAlpha = 1;
        }
    }
    // Rows are packed, so the pitch in pixels equals the width.
    return {layer.pixels, layer.width, layer.height, layer.width};
}

void deviceLayerClear(Renderer& renderer, const Rectangle& pixels) {
    BitmapImage& layer = renderer.deviceLayer;
    if (layer.pixels == nullptr) return;
    Rectangle r = rectangleIntersect(pixels, {0, layer.width, 0, layer.height});
    if (rectangleIsEmpty(r)) return;
    Rectangle& ink = renderer.deviceLayerInk;
    // The ink is forgotten only when the cleared rectangle covers all of it. A partial clear
    // leaves the ink as large as it was.
    if (!rectangleIsEmpty(ink) && r.xMin <= ink.xMin && r.xMax >= ink.xMax && r.yMin <= ink.yMin && r.yMax >= ink.yMax) ink = rectangleEmpty();
    for (int32_t y = r.yMin; y < r.yMax; y++) {
        std::memset(layer.pixels + static_cast<size_t>(y) * static_cast<size_t>(layer.width) + r.xMin, 0,
                    static_cast<size_t>(r.xMax - r.xMin) * sizeof(uint32_t));
    }
}

void deviceLayerInked(Renderer& renderer, const Rectangle& pixels) {
    Rectangle r = rectangleIntersect(pixels, bufferPixels(renderer));
    // Ink only grows, as the union of every inked rectangle until a clear covers it.
    if (!rectangleIsEmpty(r)) renderer.deviceLayerInk = rectangleUnion(renderer.deviceLayerInk, r);
}

void addDeviceLayer(Renderer& renderer) {
    // The last update's geometry is dropped every time, even when nothing new is added.
    geometryDiscard(renderer.raster, renderer.deviceLayerGeometry);
    const BitmapImage& layer = renderer.deviceLayer;
    // The ink is limited to the layer, which may be smaller than what was inked.
    Rectangle ink = rectangleIntersect(renderer.deviceLayerInk, {0, layer.width, 0, layer.height});
    if (layer.pixels == nullptr || rectangleIsEmpty(ink)) return;
    // Only the inked part: the rest of the layer is transparent.
    ObjectGeometry& geometry = renderer.deviceLayerGeometry;
    EdgeBuilder builder;
    edgeBuilderInit(builder, renderer.raster, geometry, false);
    if (addBitmapArea(builder, renderer.raster, geometry, &layer, 0, 0, ink, 0) == nullptr) return;
    // rasterAddObject gives each later object a higher order, so this layer lies above everything
    // added to the frame before it.
    rasterAddObject(renderer.raster, geometry.edges, geometry.paints, nullptr);
}

void deviceLayerRelease(Renderer& renderer) {
    vokFree(renderer.deviceLayer.pixels);
    // The reset leaves null pixels and zero size, which deviceLayerTarget reads as a layer that
    // must be made again.
    renderer.deviceLayer = {};
    renderer.deviceLayerInk = rectangleEmpty();
}

} // namespace vok::render
