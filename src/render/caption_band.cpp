// The caption band (see caption_band.h).
//
// Which entries show and how much is highlighted comes from the caption
// object (movie/caption.h); this file sizes the font for the host buffer,
// places the two lines in the band and draws them with device text into the
// device layer (render/overlay.h): each line in its entry's colour, then its
// highlighted prefix again in the highlight colour over it.
#include "render/caption_band.h"

#include "movie/caption.h"
#include "movie/movie_player.h"
#include "platform/device_text.h"
#include "platform/platform.h"
#include "render/overlay.h"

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

// One line: the whole text in the entry's colour, the highlighted prefix in
// the highlight colour over it, drawn into the device layer.
// Lines are kept inside the band, which is what is cleared and redrawn.
void drawLine(const platform::DeviceTextTarget& target, const movie::Caption& caption, const movie::CaptionLine& line, int32_t left,
              int32_t top, const movie::CaptionBand& band) {
    if (line.entry < 0 || line.length <= 0) return;
    auto* font = static_cast<platform::DeviceFont*>(caption.font);
    int32_t bottom = top + platform::deviceFontHeight(font);
    if (bottom > band.bottom) bottom = band.bottom;
    int32_t right = band.right;
    platform::deviceTextDraw(font, line.text, line.length, caption.entries[line.entry].colour & 0xFFFFFF, platform::kAlignLeft, left,
                             top, right, bottom, target);
    if (line.highlighted <= 0) return;
    platform::deviceTextDraw(font, line.text, line.highlighted, kHighlightColour, platform::kAlignLeft, left, top, right, bottom, target);
}

} // namespace

void invalidateCaptionBand(Renderer& renderer) {
    movie::Caption* caption = captionOf(renderer);
    if (caption == nullptr || !frameBufferRenderable(renderer.buffer)) return;
    // Until the clock runs nothing shows; lines drawn before are cleared once.
    bool running = caption->hasBase && !caption->stopped;
    if (!running && rectangleIsEmpty(renderer.deviceLayerInk)) return;
    prepareFont(*caption, renderer.buffer.width, renderer.buffer.height);
    movie::CaptionBand band = bandOf(renderer, *caption);
    if (!running && !rectanglesOverlap(renderer.deviceLayerInk, {band.left, band.right, band.top, band.bottom})) return;
    int32_t a = renderer.raster.factor;
    rendererInvalidate(renderer, {band.left * a, band.right * a, band.top * a, band.bottom * a});
}

void addCaptionBand(Renderer& renderer, ObjectGeometry& geometry) {
    geometryDiscard(renderer.raster, geometry);
    movie::Caption* caption = captionOf(renderer);
    if (caption == nullptr || caption->font == nullptr) return;
    movie::CaptionBand band = bandOf(renderer, *caption);
    Rectangle area = {band.left, band.right, band.top, band.bottom};
    // The band of the layer is drawn anew every update: cleared, then the
    // lines shown now.
    deviceLayerClear(renderer, area);
    if (!movie::updateCaption(*caption, platform::tickCount())) return;
    platform::DeviceTextTarget target = deviceLayerTarget(renderer);
    if (target.pixels == nullptr) return;
    int32_t lowerTop = band.upperBottom + caption->fontHeight * 40 / 100;
    drawLine(target, *caption, caption->lines[0], band.upperLeft, band.upperTop, band);
    drawLine(target, *caption, caption->lines[1], band.upperLeft + 2 * caption->spaceWidth, lowerTop, band);
    deviceLayerInked(renderer, area);
}

} // namespace vok::render
