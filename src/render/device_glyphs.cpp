// Device text outlines to edges (see device_glyphs.h).
#include "render/device_glyphs.h"

namespace vok::render {

namespace {

// Callback context for the platform outline: turns each outline command into edges in raster
// units, remembering where the open contour began so it can be closed.
struct OutlineToEdges {
    EdgeBuilder* builder;
    Matrix toRaster;
    Point start;   // raster units, of the open contour
    Point current;
    bool open;
};

Point toRasterPoint(const OutlineToEdges& sink, int32_t x, int32_t y) { return transformPoint(sink.toRaster, {x, y}); }

// The winding fill needs closed outlines, so when the pen is away from the contour's start this
// adds the closing straight edge; with no open contour, or the pen already at the start, nothing
// is added.
void closeContour(OutlineToEdges& sink) {
    if (sink.open && (sink.current.x != sink.start.x || sink.current.y != sink.start.y)) {
        addEdge(*sink.builder, straightEdge(sink.current, sink.start));
    }
    sink.open = false;
}

// Outlines may skip the closing line, so the previous contour is closed before a new one starts.
void sinkMoveTo(void* context, int32_t x, int32_t y) {
    auto& sink = *static_cast<OutlineToEdges*>(context);
    closeContour(sink);
    sink.start = sink.current = toRasterPoint(sink, x, y);
    sink.open = true;
}

void sinkLineTo(void* context, int32_t x, int32_t y) {
    auto& sink = *static_cast<OutlineToEdges*>(context);
    Point to = toRasterPoint(sink, x, y);
    addEdge(*sink.builder, straightEdge(sink.current, to));
    sink.current = to;
}

void sinkQuadTo(void* context, int32_t controlX, int32_t controlY, int32_t x, int32_t y) {
    auto& sink = *static_cast<OutlineToEdges*>(context);
    Point control = toRasterPoint(sink, controlX, controlY), to = toRasterPoint(sink, x, y);
    addEdge(*sink.builder, {sink.current.x, sink.current.y, control.x, control.y, to.x, to.y, false});
    sink.current = to;
}

} // namespace

Matrix deviceTextMatrix(int32_t factor, int32_t originX, int32_t originY) {
    // 26.6 to raster units: factor / 64 in 16.16.
    Fixed scale = factor * (kFixedOne / 64);
    return {scale, 0, 0, scale, originX, originY};
}

bool addDeviceTextLine(EdgeBuilder& builder, platform::DeviceFont* font, const char16_t* text, int32_t length, Paint* paint,
                       int32_t x, int32_t top, const Matrix& toRaster) {
    // With nothing to draw the call counts as success.
    if (paint == nullptr || font == nullptr || length <= 0) return true;
    // The paint, second paint and winding rule stay on the builder for later addEdge calls.
    builder.first = paint;
    builder.second = nullptr;
    builder.rule = kRuleWinding;
    OutlineToEdges sink = {&builder, toRaster, {0, 0}, {0, 0}, false};
    platform::DeviceOutlineSink callbacks = {&sink, sinkMoveTo, sinkLineTo, sinkQuadTo};
    platform::deviceTextOutline(font, text, length, x, top, callbacks);
    // Only a move-to closes earlier contours, so the last one is closed here.
    closeContour(sink);
    return !builder.failed;
}

} // namespace vok::render
