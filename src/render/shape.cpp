// Shape and morph parsing into paints and edges (see shape.h).
//
// The parse reads the style arrays (creating a paint per style), then the
// shape records one at a time, and drives the edge builder: fill edges go
// to addEdge with the current fill paints, and while a line style is
// selected every edge is also handed to the stroker. A morph reads a second
// record stream (the end shape) beside the first and interpolates every
// edge and style by the ratio.
//
// Reads are bounded by the source length; a parse that runs off the end
// stops as if the shape ended there.
#include "render/shape.h"

#include <cstddef>
#include <cstring>

#include "movie/dictionary.h"
#include "movie/stream_reader.h"
#include "movie/tag_codes.h"
#include "render/bitmap_decode.h"
#include "util/memory.h"

namespace vok::render {

namespace {

constexpr int32_t kInlineStyles = 256;
constexpr int kRecordEnd = 128;

struct LineEntry {
    Paint* paint;
    int32_t width;
};

struct ShapeParse {
    Raster* raster;
    ObjectGeometry* geometry;
    const ShapeBuildOptions* options;
    StreamReader reader;
    bool alpha;
    bool morph;
    bool transformIdentity;
    bool glyph; // one preset fill, no style arrays
    Fixed ratio;
    Paint** fills;
    LineEntry* lines;
    int32_t fillCount;
    int32_t lineCount;
    int32_t styleBase;
    int fillBits;
    int lineBits;
    uint32_t fill0, fill1, line;
    Point pen;     // twips
    bool failed;
    // Morph end stream.
    StreamReader endReader;
    int endFillBits;
    int endLineBits;
    Point endPen;
    bool endDone;
    // Style tables of up to kInlineStyles entries live here. They are left
    // uncleared when the parse starts (they are most of its size, and a
    // parse is made for every shape drawn): a table is cleared up to its
    // count when its styles are read, and read only up to that count.
    Paint* inlineFills[kInlineStyles];
    LineEntry inlineLines[kInlineStyles];
};

// A record: an edge (twip coordinates) or style-change flags.
struct ShapeRecord {
    int kind; // 0 edge, 1..31 style-change flags, kRecordEnd
    Point start, control, end;
    bool straight;
};

void releaseTables(ShapeParse& parse) {
    if (parse.fills != parse.inlineFills) vokFree(parse.fills);
    if (parse.lines != parse.inlineLines) vokFree(parse.lines);
    parse.fills = parse.inlineFills;
    parse.lines = parse.inlineLines;
}

uint32_t interpolateColour(uint32_t start, uint32_t end, Fixed ratio) {
    if (ratio <= 0) return start;
    if (ratio >= kFixedOne) return end;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int32_t a = (start >> shift) & 0xFF, b = (end >> shift) & 0xFF;
        result |= static_cast<uint32_t>(interpolate(a, b, ratio) & 0xFF) << shift;
    }
    return result;
}

Matrix interpolateMatrix(const Matrix& m, const Matrix& n, Fixed ratio) {
    return {interpolate(m.a, n.a, ratio), interpolate(m.b, n.b, ratio), interpolate(m.c, n.c, ratio),
            interpolate(m.d, n.d, ratio), interpolate(m.tx, n.tx, ratio), interpolate(m.ty, n.ty, ratio)};
}

uint32_t readStyleColour(ShapeParse& parse) {
    if (parse.morph) {
        uint32_t start = readColour(parse.reader, true);
        uint32_t end = readColour(parse.reader, true);
        return interpolateColour(start, end, parse.ratio);
    }
    return readColour(parse.reader, parse.alpha);
}

// Transform and premultiply a solid colour into the paint.
void setPaintColour(ShapeParse& parse, Paint& paint, uint32_t colour) {
    if (!parse.transformIdentity) colour = applyColourTransform(parse.options->colourTransform, colour);
    paintSetSolid(paint, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24);
}

Paint* newPaint(ShapeParse& parse, uint32_t order) {
    Paint* paint = paintCreate(*parse.raster);
    if (paint == nullptr) {
        parse.failed = true;
        return nullptr;
    }
    paint->order = order & 0xFFFF;
    paint->next = parse.geometry->paints;
    parse.geometry->paints = paint;
    return paint;
}

int32_t readStyleCount(ShapeParse& parse) {
    int32_t count = readByte(parse.reader);
    if (count == 255) count = read16(parse.reader);
    return count;
}

bool prepareTable(ShapeParse& parse, int32_t count, bool lines) {
    if (lines) {
        if (parse.lines != parse.inlineLines) vokFree(parse.lines);
        parse.lines = parse.inlineLines;
        if (count >= kInlineStyles) {
            parse.lines = allocZeroed<LineEntry>(kAllocRenderer, static_cast<size_t>(count) + 1);
            if (parse.lines == nullptr) {
                parse.lines = parse.inlineLines;
                return false;
            }
        }
        for (int32_t i = 0; i <= count && i < kInlineStyles; i++) parse.lines[i] = {};
    } else {
        if (parse.fills != parse.inlineFills) vokFree(parse.fills);
        parse.fills = parse.inlineFills;
        if (count >= kInlineStyles) {
            parse.fills = allocZeroed<Paint*>(kAllocRenderer, static_cast<size_t>(count) + 1);
            if (parse.fills == nullptr) {
                parse.fills = parse.inlineFills;
                return false;
            }
        }
        for (int32_t i = 0; i <= count && i < kInlineStyles; i++) parse.fills[i] = nullptr;
    }
    return true;
}

void readGradient(ShapeParse& parse, Paint& paint) {
    StreamReader& r = parse.reader;
    paint.kind = kPaintGradient;
    if (parse.morph) {
        Matrix start = readMatrix(r);
        Matrix end = readMatrix(r);
        paint.fillMatrix = interpolateMatrix(start, end, parse.ratio);
    } else {
        paint.fillMatrix = readMatrix(r);
    }
    int32_t count = readByte(r);
    if (count > 8) count = 8;
    paint.pointCount = count;
    for (int32_t i = 0; i < count; i++) {
        uint32_t colour;
        if (parse.morph) {
            int32_t startRatio = readByte(r);
            uint32_t startColour = readColour(r, true);
            int32_t endRatio = readByte(r);
            uint32_t endColour = readColour(r, true);
            paint.ratios[i] = static_cast<uint8_t>(interpolate(startRatio, endRatio, parse.ratio));
            colour = interpolateColour(startColour, endColour, parse.ratio);
            if ((startColour >> 24) < 255 || (endColour >> 24) < 255) paint.transparent = 1;
        } else {
            paint.ratios[i] = readByte(r);
            colour = readColour(r, parse.alpha);
            if ((colour >> 24) < 255) paint.transparent = 1;
        }
        if (!parse.transformIdentity) colour = applyColourTransform(parse.options->colourTransform, colour);
        paint.colours[i] = colour;
    }
    if (!parse.transformIdentity && colourTransformReducesAlpha(parse.options->colourTransform)) paint.transparent = 1;
    if (count == 0) {
        // A gradient without points shows nothing useful: draw it as a solid.
        paint.kind = kPaintSolid;
        paintSetSolid(paint, 0, 0, 0, 255);
    }
}

// A bitmap fill: opaque red until the id names a bitmap with pixels.
void readBitmapFill(ShapeParse& parse, Paint& paint, uint8_t type) {
    StreamReader& r = parse.reader;
    uint16_t id = read16(r);
    Matrix matrix = readMatrix(r);
    if (parse.morph) matrix = interpolateMatrix(matrix, readMatrix(r), parse.ratio);
    paintSetSolid(paint, 255, 0, 0, 255);
    if (r.overrun || parse.options->movie == nullptr) return;
    movie::Character* character = movie::lookupCharacter(*parse.options->movie, id);
    BitmapImage* image = prepareBitmap(character);
    if (image == nullptr || image->pixels == nullptr) return;
    ColourTransform transform = parse.transformIdentity ? colourTransformIdentity() : parse.options->colourTransform;
    paintSetBitmap(*parse.raster, paint, image, type, matrix, parse.options->matrix, transform);
}

bool readStyles(ShapeParse& parse) {
    StreamReader& r = parse.reader;
    int32_t fillCount = readStyleCount(parse);
    if (r.overrun || !prepareTable(parse, fillCount, false)) return false;
    for (int32_t i = 1; i <= fillCount; i++) {
        Paint* paint = newPaint(parse, static_cast<uint32_t>(parse.styleBase + i));
        if (paint == nullptr) return false;
        parse.fills[i] = paint;
        uint8_t type = readByte(r);
        paint->fillType = type;
        if (type & 0x10) {
            readGradient(parse, *paint);
            if (paint->kind == kPaintGradient) paintFinishGradient(*parse.raster, *paint, parse.options->matrix);
        } else if (type & 0x40) {
            readBitmapFill(parse, *paint, type);
        } else {
            setPaintColour(parse, *paint, readStyleColour(parse));
        }
        if (r.overrun) return false;
    }
    int32_t lineCount = readStyleCount(parse);
    if (r.overrun || !prepareTable(parse, lineCount, true)) return false;
    for (int32_t j = 1; j <= lineCount; j++) {
        Paint* paint = newPaint(parse, static_cast<uint32_t>(parse.styleBase + fillCount + j));
        if (paint == nullptr) return false;
        int32_t width = read16(r);
        if (parse.morph) width = interpolate(width, read16(r), parse.ratio);
        parse.lines[j] = {paint, strokeWidthFor(parse.options->matrix, width)};
        if (parse.morph && width < 1) parse.lines[j].width = 0;
        setPaintColour(parse, *paint, readStyleColour(parse));
        if (r.overrun) return false;
    }
    parse.fillCount = fillCount;
    parse.lineCount = lineCount;
    startBits(r);
    parse.fillBits = static_cast<int>(readUnsignedBits(r, 4));
    parse.lineBits = static_cast<int>(readUnsignedBits(r, 4));
    if (parse.options->clipLayer) {
        // A clip layer only contributes coverage: one shared clip paint, no lines.
        Paint* clip = parse.geometry->clipPaint;
        if (clip == nullptr) {
            clip = newPaint(parse, 0);
            if (clip == nullptr) return false;
            clip->kind = kPaintClip;
            clip->transparent = 1;
            parse.geometry->clipPaint = clip;
        }
        for (int32_t i = 1; i <= fillCount; i++) parse.fills[i] = clip;
        for (int32_t j = 1; j <= lineCount; j++) parse.lines[j] = {};
    }
    return !r.overrun;
}

// Reads one record of a stream (the start stream, or a morph's end stream).
int readRecord(ShapeParse& parse, StreamReader& r, int fillBits, int lineBits, Point& pen, ShapeRecord& record, bool startStream) {
    if (readUnsignedBits(r, 1) == 0) {
        int flags = static_cast<int>(readUnsignedBits(r, 5));
        if (r.overrun) return kRecordEnd;
        if (flags == 0) return kRecordEnd;
        // A glyph has no style arrays to replace: new styles end it.
        if (parse.glyph && (flags & 0x10)) return kRecordEnd;
        if (flags & 0x01) {
            int bits = static_cast<int>(readUnsignedBits(r, 5));
            pen.x = readSignedBits(r, bits);
            pen.y = readSignedBits(r, bits);
        }
        uint32_t fill0 = (flags & 0x02) ? readUnsignedBits(r, fillBits) : 0;
        uint32_t fill1 = (flags & 0x04) ? readUnsignedBits(r, fillBits) : 0;
        uint32_t line = (flags & 0x08) ? readUnsignedBits(r, lineBits) : 0;
        if (startStream) {
            if (flags & 0x02) parse.fill0 = fill0;
            if (flags & 0x04) parse.fill1 = fill1;
            if (flags & 0x08) parse.line = line;
            if ((flags & 0x10) && !parse.morph) {
                parse.styleBase += parse.fillCount + parse.lineCount;
                if (!readStyles(parse)) {
                    parse.failed = true;
                    return kRecordEnd;
                }
            }
        }
        return r.overrun ? kRecordEnd : flags;
    }
    bool straight = readUnsignedBits(r, 1) != 0;
    int bits = static_cast<int>(readUnsignedBits(r, 4)) + 2;
    record.start = pen;
    if (straight) {
        int32_t dx = 0, dy = 0;
        if (readUnsignedBits(r, 1) != 0) {
            dx = readSignedBits(r, bits);
            dy = readSignedBits(r, bits);
        } else if (readUnsignedBits(r, 1) == 0) {
            dx = readSignedBits(r, bits);
        } else {
            dy = readSignedBits(r, bits);
        }
        pen.x = static_cast<int32_t>(static_cast<uint32_t>(pen.x) + static_cast<uint32_t>(dx));
        pen.y = static_cast<int32_t>(static_cast<uint32_t>(pen.y) + static_cast<uint32_t>(dy));
        record.end = pen;
        record.control = pointMidpoint(record.start, record.end);
        record.straight = true;
    } else {
        int32_t cdx = readSignedBits(r, bits), cdy = readSignedBits(r, bits);
        int32_t adx = readSignedBits(r, bits), ady = readSignedBits(r, bits);
        record.control = {static_cast<int32_t>(static_cast<uint32_t>(pen.x) + static_cast<uint32_t>(cdx)),
                          static_cast<int32_t>(static_cast<uint32_t>(pen.y) + static_cast<uint32_t>(cdy))};
        pen.x = static_cast<int32_t>(static_cast<uint32_t>(record.control.x) + static_cast<uint32_t>(adx));
        pen.y = static_cast<int32_t>(static_cast<uint32_t>(record.control.y) + static_cast<uint32_t>(ady));
        record.end = pen;
        record.straight = false;
    }
    return r.overrun ? kRecordEnd : 0;
}

// The next edge of a morph's end shape. Style changes in the end stream
// only move its pen; however many precede the edge are read past (movies
// usually have one, a move-to, but nothing guarantees it).
bool readEndEdge(ShapeParse& parse, ShapeRecord& end) {
    if (parse.endDone) return false;
    for (;;) {
        int kind = readRecord(parse, parse.endReader, parse.endFillBits, parse.endLineBits, parse.endPen, end, false);
        if (kind == 0) return true;
        if (kind == kRecordEnd) {
            parse.endDone = true;
            return false;
        }
    }
    return false;
}

// Device points are kept within +-2^28 so that the edge builder's sums and
// differences of coordinates can never overflow; anything that far out is
// handled by the far-coordinate rules anyway.
Point devicePoint(const Matrix& m, Point p) {
    constexpr int32_t kLimit = 1 << 28;
    Point d = transformPoint(m, p);
    d.x = d.x < -kLimit ? -kLimit : d.x > kLimit ? kLimit : d.x;
    d.y = d.y < -kLimit ? -kLimit : d.y > kLimit ? kLimit : d.y;
    return d;
}

EdgeDescription deviceEdge(const ShapeParse& parse, const ShapeRecord& record) {
    const Matrix& m = parse.options->matrix;
    Point s = devicePoint(m, record.start), e = devicePoint(m, record.end);
    if (record.straight) return {s.x, s.y, (s.x + e.x) >> 1, (s.y + e.y) >> 1, e.x, e.y, true};
    Point c = devicePoint(m, record.control);
    return {s.x, s.y, c.x, c.y, e.x, e.y, false};
}

Paint* fillAt(const ShapeParse& parse, uint32_t index) {
    if (index == 0 || index > static_cast<uint32_t>(parse.fillCount)) return nullptr;
    return parse.fills[index];
}

// A parse of glyph records with the glyph's one fill, as traceGlyph sets it up.
void startGlyphParse(ShapeParse& parse, const uint8_t* data, int32_t length) {
    // Only the fields before the style tables are cleared; the one-entry
    // fill table is set by hand and nothing reads past it.
    std::memset(static_cast<void*>(&parse), 0, offsetof(ShapeParse, inlineFills));
    parse.fills = parse.inlineFills;
    parse.lines = parse.inlineLines;
    parse.inlineFills[0] = nullptr;
    parse.fillCount = 1;
    parse.transformIdentity = true;
    parse.glyph = true;
    readerInit(parse.reader, data, length, 0, length);
    startBits(parse.reader);
    parse.fillBits = static_cast<int>(readUnsignedBits(parse.reader, 4));
    parse.lineBits = static_cast<int>(readUnsignedBits(parse.reader, 4));
}

// Hands the records of the start stream to the edge builder until the
// shape ends, the data runs out or something cannot be allocated.
void traceRecords(ShapeParse& parse, EdgeBuilder& builder) {
    bool hasFill = false;
    StreamReader& r = parse.reader;
    for (;;) {
        ShapeRecord record;
        int kind = readRecord(parse, r, parse.fillBits, parse.lineBits, parse.pen, record, true);
        if (parse.failed) break;
        if (kind == kRecordEnd) break;
        if (kind != 0) {
            if (kind & 0x06) {
                Paint* first = fillAt(parse, parse.fill0);
                Paint* second = fillAt(parse, parse.fill1);
                uint8_t oneRule = static_cast<uint8_t>(parse.options->winding ? kRuleWinding : kRuleToggle);
                if (parse.morph && first == second) second = nullptr;
                if (first == nullptr && second != nullptr) {
                    first = second;
                    second = nullptr;
                }
                builder.first = first;
                builder.second = second;
                builder.rule = first != nullptr && second != nullptr ? static_cast<uint8_t>(kRuleTwoPaint) : oneRule;
                hasFill = first != nullptr;
            }
            if (kind & 0x09) {
                strokeEnd(builder);
                if (parse.line != 0 && parse.line <= static_cast<uint32_t>(parse.lineCount)) {
                    LineEntry entry = parse.lines[parse.line];
                    if (entry.paint != nullptr && (!parse.morph || entry.width >= 1)) strokeBegin(builder, entry.paint, entry.width);
                }
            }
            continue;
        }
        EdgeDescription edge;
        if (parse.morph) {
            ShapeRecord end;
            if (!readEndEdge(parse, end)) end = record;
            ShapeRecord mixed;
            mixed.start = pointInterpolate(record.start, end.start, parse.ratio);
            mixed.end = pointInterpolate(record.end, end.end, parse.ratio);
            mixed.control = pointInterpolate(record.control, end.control, parse.ratio);
            mixed.straight = record.straight && end.straight;
            edge = deviceEdge(parse, mixed);
        } else {
            edge = deviceEdge(parse, record);
        }
        if (hasFill) addEdge(builder, edge);
        if (builder.stroke.open) strokeAddSegment(builder, edge);
        if (builder.failed) break;
    }
}

} // namespace

bool buildShapeGeometry(Raster& raster, ObjectGeometry& geometry, const ShapeSource& source, const ShapeBuildOptions& options) {
    if (source.data == nullptr || source.length <= 0) return false;
    auto* parse = static_cast<ShapeParse*>(vokMalloc(sizeof(ShapeParse)));
    if (parse == nullptr) {
        reportAllocationFailure(kAllocRenderer);
        return false;
    }
    std::memset(static_cast<void*>(parse), 0, offsetof(ShapeParse, inlineFills));
    parse->raster = &raster;
    parse->geometry = &geometry;
    parse->options = &options;
    parse->fills = parse->inlineFills;
    parse->lines = parse->inlineLines;
    parse->morph = source.morph;
    parse->alpha = source.morph || source.tagCode == kTagDefineShape3;
    parse->transformIdentity = colourTransformIsIdentity(options.colourTransform);
    parse->ratio = options.ratio;
    readerInit(parse->reader, source.data, source.length, 0, source.length);
    if (source.morph) {
        uint32_t offset = static_cast<uint32_t>(read32(parse->reader));
        int64_t endStart = 4 + static_cast<int64_t>(offset);
        if (endStart > source.length) parse->endDone = true;
        else readerInit(parse->endReader, source.data, source.length, static_cast<int32_t>(endStart), source.length);
    }
    EdgeBuilder builder;
    edgeBuilderInit(builder, raster, geometry, options.farCoordinates);
    bool ok = readStyles(*parse);
    if (ok && source.morph && !parse->endDone) {
        startBits(parse->endReader);
        parse->endFillBits = static_cast<int>(readUnsignedBits(parse->endReader, 4));
        parse->endLineBits = static_cast<int>(readUnsignedBits(parse->endReader, 4));
    }
    if (ok) traceRecords(*parse, builder);
    strokeEnd(builder);
    bool result = ok && !parse->failed && !builder.failed && !parse->reader.overrun;
    releaseTables(*parse);
    vokFree(parse);
    return result;
}

bool traceGlyph(EdgeBuilder& builder, const uint8_t* data, int32_t length, Paint* fill, const Matrix& matrix) {
    if (data == nullptr || length <= 0) return false;
    ShapeBuildOptions options = {};
    options.matrix = matrix;
    options.winding = true;
    ShapeParse parse;
    startGlyphParse(parse, data, length);
    parse.raster = builder.raster;
    parse.geometry = builder.geometry;
    parse.options = &options;
    parse.inlineFills[1] = fill;
    builder.first = builder.second = nullptr;
    traceRecords(parse, builder);
    return !parse.failed && !builder.failed;
}

namespace {

// Reads the glyph's steps; writes them when `steps` is not null. Returns
// how many there are. A glyph has no line styles (no stroke ever starts)
// and new styles end it, so edges and fill changes are all that matter.
int32_t readGlyphSteps(const uint8_t* data, int32_t length, GlyphStep* steps) {
    ShapeParse parse;
    startGlyphParse(parse, data, length);
    int32_t count = 0;
    for (;;) {
        ShapeRecord record;
        int kind = readRecord(parse, parse.reader, parse.fillBits, parse.lineBits, parse.pen, record, true);
        if (parse.failed || kind == kRecordEnd) break;
        if (kind != 0) {
            if ((kind & 0x06) == 0) continue;
            if (steps != nullptr) steps[count] = {parse.fill0 == 1 ? 1 : 0, parse.fill1 == 1 ? 1 : 0, 0, 0, 0, 0, kGlyphFills};
            count++;
            continue;
        }
        if (steps != nullptr) {
            steps[count] = {record.start.x, record.start.y, record.control.x, record.control.y, record.end.x, record.end.y,
                            record.straight ? kGlyphStraight : kGlyphCurve};
        }
        count++;
    }
    return count;
}

} // namespace

int32_t decodeGlyphSteps(const uint8_t* data, int32_t length, GlyphStep** steps) {
    *steps = nullptr;
    if (data == nullptr || length <= 0) return 0;
    int32_t count = readGlyphSteps(data, length, nullptr);
    if (count == 0) return 0;
    *steps = allocZeroed<GlyphStep>(kAllocRenderer, static_cast<size_t>(count));
    if (*steps == nullptr) return -1;
    readGlyphSteps(data, length, *steps);
    return count;
}

bool traceGlyphSteps(EdgeBuilder& builder, const GlyphStep* steps, int32_t count, Paint* fill, const Matrix& matrix) {
    builder.first = builder.second = nullptr;
    bool hasFill = false;
    // An edge mostly starts where the one before ended: that point's
    // device position is kept rather than transformed again.
    Point lastEnd = {0, 0}, lastDevice = {0, 0};
    bool haveLast = false;
    for (int32_t i = 0; i < count; i++) {
        const GlyphStep& step = steps[i];
        if (step.kind == kGlyphFills) {
            // As traceRecords chooses the paints and rule of a fill change
            // with the glyph's one fill under the winding rule.
            Paint* first = step.x0 != 0 ? fill : nullptr;
            Paint* second = step.y0 != 0 ? fill : nullptr;
            if (first == nullptr && second != nullptr) {
                first = second;
                second = nullptr;
            }
            builder.first = first;
            builder.second = second;
            builder.rule = first != nullptr && second != nullptr ? static_cast<uint8_t>(kRuleTwoPaint) : static_cast<uint8_t>(kRuleWinding);
            hasFill = first != nullptr;
            continue;
        }
        if (!hasFill) continue;
        Point start = {step.x0, step.y0}, end = {step.x1, step.y1};
        Point s = haveLast && start.x == lastEnd.x && start.y == lastEnd.y ? lastDevice : devicePoint(matrix, start);
        Point e = devicePoint(matrix, end);
        lastEnd = end;
        lastDevice = e;
        haveLast = true;
        EdgeDescription edge;
        if (step.kind == kGlyphStraight) {
            edge = {s.x, s.y, (s.x + e.x) >> 1, (s.y + e.y) >> 1, e.x, e.y, true};
        } else {
            Point c = devicePoint(matrix, {step.cx, step.cy});
            edge = {s.x, s.y, c.x, c.y, e.x, e.y, false};
        }
        addEdge(builder, edge);
        if (builder.failed) return false;
    }
    return !builder.failed;
}

} // namespace vok::render
