// The caption band (see caption_band.h).
//
// Which entries show and how much is highlighted comes from the caption
// object (movie/caption.h); this file sizes the font for the host buffer,
// places the two lines in the band and turns them into edges: each line in
// its entry's colour, then its highlighted prefix again in the highlight
// colour on a paint above it.
#include "render/caption_band.h"

#include "movie/caption.h"
#include "movie/movie_player.h"
#include "platform/device_text.h"
#include "platform/platform.h"
#include "render/device_glyphs.h"

namespace vok::render {

namespace {

constexpr uint32_t kHighlightColour = 0x0000FF; // red in the low byte

movie::Caption* captionOf(Renderer& renderer) {
    if (renderer.player == nullptr) return nullptr;
    movie::Caption* caption = renderer.player->level0.caption;
    return caption != nullptr && caption->count > 0 ? caption : nullptr;
}

int32_t measureAtHeight(void*, const char16_t* text, int32_t length, int32_t height) {
    platform::DeviceFont* font = platform::deviceFontCreate(height);
    if (font == nullptr) return -1;
    int32_t width = platform::deviceTextWidth(font, text, length);
    platform::deviceFontDelete(font);
    return width;
}

// Makes the caption font for the current buffer size (again when it changed).
void prepareFont(movie::Caption& caption, int32_t width, int32_t height) {
    if (caption.font != nullptr && caption.fontBufferWidth == width && caption.fontBufferHeight == height) return;
    platform::deviceFontDelete(static_cast<platform::DeviceFont*>(caption.font));
    caption.fontHeight = movie::captionFontHeight(width, height, measureAtHeight, nullptr);
    auto* font = platform::deviceFontCreate(caption.fontHeight);
    caption.font = font;
    caption.spaceWidth = platform::deviceTextWidth(font, u" ", 1);
    caption.fontBufferWidth = width;
    caption.fontBufferHeight = height;
}

movie::CaptionBand bandOf(Renderer& renderer, const movie::Caption& caption) {
    Rectangle frame = renderer.player->level0.frameRectangle;
    int32_t movieWidth = rectangleIsEmpty(frame) ? 0 : (frame.xMax - frame.xMin) / 20;
    int32_t movieHeight = rectangleIsEmpty(frame) ? 0 : (frame.yMax - frame.yMin) / 20;
    return movie::captionBand(renderer.buffer.width, renderer.buffer.height, movieWidth, movieHeight, caption.fontHeight);
}

Paint* solidPaint(Renderer& renderer, ObjectGeometry& geometry, uint32_t colour, uint32_t order) {
    Paint* paint = paintCreate(renderer.raster);
    if (paint == nullptr) return nullptr;
    paintSetSolid(*paint, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 255);
    paint->order = order;
    paint->next = geometry.paints;
    geometry.paints = paint;
    return paint;
}

// One line: the whole text in the entry's colour, the highlighted prefix in
// the highlight colour over it.
bool addLine(Renderer& renderer, ObjectGeometry& geometry, EdgeBuilder& builder, const movie::Caption& caption,
             const movie::CaptionLine& line, int32_t left, int32_t top, uint32_t& order) {
    if (line.entry < 0 || line.length <= 0) return true;
    auto* font = static_cast<platform::DeviceFont*>(caption.font);
    Matrix toRaster = deviceTextMatrix(renderer.raster.factor, 0, 0);
    Paint* body = solidPaint(renderer, geometry, caption.entries[line.entry].colour, order++);
    if (body == nullptr || !addDeviceTextLine(builder, font, line.text, line.length, body, left * 64, top * 64, toRaster)) return false;
    if (line.highlighted <= 0) return true;
    Paint* highlight = solidPaint(renderer, geometry, kHighlightColour, order++);
    return highlight != nullptr && addDeviceTextLine(builder, font, line.text, line.highlighted, highlight, left * 64, top * 64, toRaster);
}

} // namespace

void invalidateCaptionBand(Renderer& renderer) {
    movie::Caption* caption = captionOf(renderer);
    if (caption == nullptr || !frameBufferRenderable(renderer.buffer)) return;
    // Until the clock runs nothing shows; lines drawn before are cleared once.
    bool running = caption->hasBase && !caption->stopped;
    if (!running && renderer.captionBand.edges == nullptr) return;
    prepareFont(*caption, renderer.buffer.width, renderer.buffer.height);
    movie::CaptionBand band = bandOf(renderer, *caption);
    int32_t a = renderer.raster.factor;
    rendererInvalidate(renderer, {band.left * a, band.right * a, band.top * a, band.bottom * a});
}

void addCaptionBand(Renderer& renderer, ObjectGeometry& geometry) {
    geometryDiscard(renderer.raster, geometry);
    movie::Caption* caption = captionOf(renderer);
    if (caption == nullptr || caption->font == nullptr) return;
    if (!movie::updateCaption(*caption, platform::tickCount())) return;
    movie::CaptionBand band = bandOf(renderer, *caption);
    EdgeBuilder builder;
    edgeBuilderInit(builder, renderer.raster, geometry, false);
    uint32_t order = 1;
    int32_t lowerTop = band.upperBottom + caption->fontHeight * 40 / 100;
    if (addLine(renderer, geometry, builder, *caption, caption->lines[0], band.upperLeft, band.upperTop, order)) {
        (void)addLine(renderer, geometry, builder, *caption, caption->lines[1], band.upperLeft + 2 * caption->spaceWidth, lowerTop, order);
    }
    rasterAddObject(renderer.raster, geometry.edges, geometry.paints, nullptr);
}

} // namespace vok::render
