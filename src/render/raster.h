// The scanline rasteriser: paints, edge records, the frame buffer and the
// raster that turns edge lists into pixels.
//
// Coordinates inside the raster are raster units: device pixels times the
// anti-aliasing factor A (1, 2 or 4). Edges are stored in 16 bits, so every
// coordinate handed to the raster lies in [-32768, 32767] (the edge builder
// keeps far coordinates in range). Colours are premultiplied by alpha and
// composited in the two-lane form of LanePixel; a lane never exceeds 255
// after an operation, and sums of up to 16 samples stay below 65536.
//
// Ownership: edge records and paints belong to the display object they were
// built for (kept in its ObjectGeometry) and come from the raster's pools;
// active edges live only while a frame is painted, and the coverage spans of
// a pixel row only until it is resolved (their lists keep their storage).
#pragma once

#include <cstdint>

#include "util/geometry.h"
#include "util/fixed_math.h"
#include "util/vector.h"

namespace vok::render {

struct Raster;
struct Paint;
struct BitmapImage;

// A premultiplied pixel: blue (low lane) and green (high lane) in the first
// word, red (low) and alpha (high) in the second.
struct LanePixel {
    uint32_t blueGreen;
    uint32_t redAlpha;
};
constexpr uint32_t kLaneMask = 0x00FF00FF;
constexpr int32_t kChunkPixels = 256;

inline LanePixel lanePixelFromChannels(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return {blue | green << 16, red | alpha << 16};
}
inline uint32_t laneAlpha(LanePixel p) { return p.redAlpha >> 16; }
// The 32-bit frame-buffer value of a lane pixel: alpha, red, green, blue
// from the high byte down.
inline uint32_t argbOfLanePixel(LanePixel p) {
    return (p.redAlpha >> 16) << 24 | (p.redAlpha & 0xFF) << 16 | (p.blueGreen >> 16) << 8 | (p.blueGreen & 0xFF);
}
// dst = src + dst · (256 - src alpha) / 256, per lane.
inline LanePixel laneOver(LanePixel src, LanePixel dst) {
    uint32_t keep = 256 - laneAlpha(src);
    return {src.blueGreen + (((dst.blueGreen * keep) >> 8) & kLaneMask), src.redAlpha + (((dst.redAlpha * keep) >> 8) & kLaneMask)};
}

// ---- fixed-size block pool for the renderer's transient records ----
struct RenderPoolBlock;
struct RenderPool {
    size_t slotSize;
    int32_t slotsPerBlock;
    RenderPoolBlock* blocks;
    void* freeSlots;
    int32_t inUse;
};
void renderPoolInit(RenderPool& pool, size_t slotSize, int32_t slotsPerBlock);
void* renderPoolTake(RenderPool& pool); // zeroed slot or null (0x306 reported)
void* renderPoolTakeUncleared(RenderPool& pool); // the same without clearing
void renderPoolGive(RenderPool& pool, void* slot);
void renderPoolRelease(RenderPool& pool);

// ---- paints ----
enum PaintKind : uint8_t { kPaintSolid = 0, kPaintBitmap = 1, kPaintGradient = 2, kPaintClip = 3 };

using RunProcedure = void (*)(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo);
using CompositeProcedure = void (*)(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo, LanePixel* span);
using SampleProcedure = LanePixel (*)(Raster& raster, Paint& paint, int32_t x);

// The clip link of a paint inside a top-level clip layer.
inline Paint* const kTopLevelClip = reinterpret_cast<Paint*>(uintptr_t{1});

struct Paint {
    Paint* next;          // display object's paint list (newest first)
    uint32_t order;       // style index | layer << 16
    Paint* activeNext;    // list of hiding paints inside, highest order first
    Paint** activeLink;   // the pointer to this paint in that list (null when out of it)
    Paint* clipLink;      // null, kTopLevelClip, or the clip paint this paint is restricted to
    uint8_t transparent;  // needs compositing
    uint8_t hidesBelow;   // opaque and unclipped in this frame: nothing below shows (set as it is added)
    uint8_t unclippedDrawing; // not a clip paint, and unclipped in this frame (set as it is added)
    int8_t state;         // inside flag or signed winding count
    uint8_t kind;         // PaintKind
    uint8_t built;
    uint8_t highlightMode;
    uint8_t fillType;     // style type byte as read
    RunProcedure run;
    CompositeProcedure composite;
    SampleProcedure sample;
    LanePixel colour;     // premultiplied solid colour
    uint32_t sampleKey;   // x | row << 16 of the cached sample, 0x80008000 = none
    LanePixel sampleCache;
    uint32_t pattern[4][4]; // frame-buffer pixel values of a solid paint
    bool patternUniform;
    // Gradient paints.
    Matrix fillMatrix;    // gradient matrix as read
    Matrix inverse;       // device (x << 8, y << 8) to gradient space
    int32_t pointCount;
    uint8_t ratios[8];
    uint32_t colours[8];  // red | green << 8 | blue << 16 | alpha << 24, not premultiplied
    uint8_t* ramp;        // 257 premultiplied entries of blue, green, red, alpha
    LanePixel* laneRamp;  // the same 257 entries in lane form (in the ramp's slot)
    // Clip layers placed from a sprite: each shape of the sprite has its own
    // clip paint, a member of the group paint that the clipped objects link
    // to; the group is inside wherever some member is.
    Paint* clipGroup;       // the group of a member clip paint, or null
    int32_t membersInside;  // of a group paint: members inside at this point of the row
    // Bitmap paints: the image, and the bitmap position (16.16 pixels) of
    // the centre of device pixel (x, y) as u = a·x + c·y + t, v likewise.
    const BitmapImage* bitmap;
    int64_t bitmapU[3];
    int64_t bitmapV[3];
    ColourTransform bitmapTransform;
    uint8_t smooth;         // bilinear sampling
    uint8_t bitmapClipped;  // edge pixels repeat outside the image (else it tiles)
};

// Gradient and bitmap paints vary from pixel to pixel; solid ones do not.
inline bool paintVaries(const Paint* paint) { return paint->kind == kPaintGradient || paint->kind == kPaintBitmap; }

// A ramp slot: the 257 four-byte entries, then (8-byte aligned) the same
// entries as lane pixels, which the gradient loops read without unpacking.
constexpr size_t kRampBytes = 257 * 4;
constexpr size_t kLaneRampOffset = (kRampBytes + 7) & ~size_t{7};
constexpr size_t kRampSlotBytes = kLaneRampOffset + 257 * sizeof(LanePixel);

// The key of a paint's cached sample at pixel x of a pixel row.
inline uint32_t sampleKeyOf(int32_t x, int32_t row) { return static_cast<uint32_t>(x & 0xFFFF) | static_cast<uint32_t>(row) << 16; }

// ---- edges ----
enum EdgeRule : uint8_t { kRuleTwoPaint = 0, kRuleToggle = 1, kRuleWinding = 2 };

struct EdgeRecord {
    EdgeRecord* next;       // display object's edge list
    EdgeRecord* bucketNext; // raster row start table
    Paint* first;
    Paint* second;
    int16_t x0, y0, cx, cy, x1, y1; // y0 <= y1
    int32_t straight;
    uint8_t rule;
    int8_t direction;
};

// What the renderer keeps per display object.
struct ObjectGeometry {
    EdgeRecord* edges;
    Paint* paints;
    Paint* clipPaint; // the shared paint of a clip layer
    bool built;
};

// ---- frame buffer ----
enum PixelFormat : int32_t {
    kFormatMono = 0,
    kFormatNibble = 2,
    kFormatIndexed = 3,
    kFormatRgb444 = 4,
    kFormatRgb555 = 5,
    kFormatRgb565 = 6,
    kFormatBgr24 = 7,
    kFormatArgb32 = 8,
    kFormatArgb32Alternate = 9,
};

// An 8-bit palette with its inverse table (4-bit red, green, blue).
struct ColourTable {
    int32_t references;
    uint8_t palette[256][4]; // blue, green, red, alpha
    uint8_t inverse[4096];
};

struct FrameBuffer {
    int32_t updateX, updateY, updateWidth, updateHeight;
    bool bottomUp;
    int32_t xOffset;
    ColourTable* colourTable;
    int32_t format;
    int32_t bitsPerPixel, width, height, pitch, bytesPerPixel;
    uint8_t* pixels;
};

// The pixel format a bits-per-pixel value selects, or -1 when it selects none.
int32_t pixelFormatForBits(int32_t bitsPerPixel);
// The depth a buffer handed over at `bitsPerPixel` is drawn at: that depth
// when it selects a format; any other depth keeps the depth set before when
// that one is drawable (8 bits or more), else -1 (nothing changes).
int32_t frameBufferDepthFor(const FrameBuffer& buffer, int32_t bitsPerPixel);
// Sets the format for a depth (see frameBufferDepthFor); false when the
// buffer cannot be drawn in that format.
[[nodiscard]] bool frameBufferSetFormat(FrameBuffer& buffer, int32_t bitsPerPixel);
bool frameBufferRenderable(const FrameBuffer& buffer);
// Joins a pixel rectangle (right and bottom exclusive; nothing when empty)
// into the buffer's update rectangle, the area the host has not fetched yet.
void frameBufferAddUpdate(FrameBuffer& buffer, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Packs an opaque colour as the format's pixel value, undithered.
uint32_t packPixel(int32_t format, uint32_t red, uint32_t green, uint32_t blue, const ColourTable* table);
// Fills every pixel of a buffer of 12 to 32 bits with one opaque colour word;
// buffers of other formats are left as they are (nothing to fill without a
// colour table).
void fillPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t format, ColourWord colour);
// The shared 3-3-2 palette for 8-bit buffers (reference counted).
ColourTable* acquireDefaultColourTable();
void releaseColourTable(ColourTable* table);

using PixelWriter = void (*)(Raster& raster, int32_t x, int32_t count, const LanePixel* pixels);
// The writer for a format code, or null when the format cannot be drawn.
PixelWriter pixelWriterForFormat(int32_t format);

// ---- raster ----
struct ActiveEdge;

// A span of one sub-scanline with a non-empty visible stack (anti-aliasing
// only). A stack of one paint is held in `single`; a deeper one is `depth`
// entries of the raster's coverage stacks from `firstEntry`, topmost first.
// The coverage runs of a pixel row are the pieces between all its spans'
// ends; they are formed when the row is resolved.
struct CoverageSpan {
    int32_t xStart, xEnd; // raster units, end exclusive
    Paint* single;
    int32_t firstEntry;
    uint8_t depth;
    uint8_t nonSolid;     // some entry is a gradient
    uint8_t transparent;  // the top entry is transparent
};

// The composited colours of the bottom entries of the last stack sampled at
// one pixel (anti-aliasing). Stacks sampled at the same pixel, by the slots
// of a run and by the neighbouring runs, mostly share their bottom entries,
// which are then composited once.
// The runs inside one pixel mostly keep the stacks of the runs before and
// change one slot, so the last stacks sampled there are kept by address with
// their colours.
struct StackSampleMemo {
    uint32_t key;          // sampleKeyOf(x, row); 0x80008000 = none
    int32_t depth;
    Paint* entries[12];    // bottom first
    LanePixel values[12];  // values[i]: entries[0..i] composited
    int32_t recentCount;   // stacks sampled at this pixel, up to 4
    int32_t recentNext;    // the slot the next one replaces
    Paint** recentStacks[4];
    int32_t recentDepths[4];
    LanePixel recentValues[4];
};

struct Raster {
    int32_t antiAliasMode; // 0, 1, 2
    int32_t factor;        // A = 1, 2, 4
    int32_t factorShift;   // 0, 1, 2
    bool smoothing;
    int32_t ditherMode;
    bool edgesAdded;
    uint32_t layerCounter;

    FrameBuffer* buffer;
    int32_t format;
    uint8_t* row;        // current pixel row of the frame buffer
    int32_t rowNumber;   // its pixel row
    Rectangle clip;      // raster units, max exclusive
    Rectangle clipPixels;
    Vector<EdgeRecord*> rowStarts;

    ActiveEdge* activeEdges;
    int32_t activeEdgeCount;
    // The paints inside at the current point of the row, in two parts that
    // interleave by order: those that hide what lies below (opaque and
    // unclipped) in a list, and the rest (translucent, clipped, clip
    // paints) in an array. Both run highest order first. The array ends in
    // a null, and a whole stack's worth of entries past it stays readable,
    // so a stack is copied out in one constant-size move. Scenes of opaque
    // shapes keep the array empty; translucent layers, whose stacks are
    // read at every span, keep the list empty.
    Paint* hidingPaints;
    Vector<Paint*> layeredPaints;
    int32_t layeredCount;
    int32_t layeredCapacity; // entries usable this frame (the paints added)
    int32_t clippedActive;   // paints inside that are clip paints or clipped
    int32_t framePaints;     // paints added since the frame began
    int32_t paintedTo;
    // Anti-aliasing: the spans of each sub-scanline of the current pixel row
    // and their stack entries; kept between frames so that they stop growing.
    Vector<CoverageSpan> coverageSpans[4];
    Vector<Paint*> coverageStacks;
    // Where the current sub-scanline's next span goes: room for every span
    // its crossings can make is taken when it begins, and its list's size
    // is set when it ends.
    CoverageSpan* spanCursor;
    // Replaying a sub-scanline: while the active edges keep their order and
    // only opaque unclipped paints are crossed, each sub-scanline changes the
    // top paint at the same edges as the one before, to the same paints. The
    // walk that works it out records, per edge, the top paint before the
    // change (tagged with bit 0; zero where the top stays), and the next
    // sub-scanlines only turn those into spans at their own crossings.
    Vector<uintptr_t> crossingEvents;
    uintptr_t edgeEvent;   // the current edge's event while a walk records
    bool walkSimple;       // the last full walk met only hiding paints
    bool eventsValid;      // the events hold for the edges as they now stand
    int32_t subScanline;
    int32_t recordedTo;    // end of the sub-scanline's last recorded span
    bool recordingStopped; // out of memory: the rest of the sub-scanline is dropped
    bool rowLayered;       // some span of the pixel row is transparent or a gradient
    size_t aboveCursor;    // first span of the sub-scanline above not yet passed
    StackSampleMemo sampleMemo;
    int32_t accumulatorX;
    uint32_t accumulatorBlueGreen, accumulatorRedAlpha;

    PixelWriter writer;
    int32_t patternRowOffset, patternPhase;

    RenderPool activeEdgePool;
    RenderPool rampPool;
    RenderPool edgePool;
    RenderPool paintPool;
};

void rasterInit(Raster& raster);
void rasterRelease(Raster& raster);
// Reads the frame buffer and sets the clip (pixels, or null for all of it).
// Returns false when the buffer cannot be drawn into.
[[nodiscard]] bool rasterAttach(Raster& raster, FrameBuffer* buffer, const Rectangle* clipPixels, int32_t antiAliasMode);
[[nodiscard]] bool rasterBeginFrame(Raster& raster);
// Enters an object's edges in the row table and stamps its paints with the
// current layer and the clip link.
void rasterAddObject(Raster& raster, EdgeRecord* edges, Paint* paints, Paint* clipLink);
void rasterPaintFrame(Raster& raster);
// Points raster.row at pixel row y of the frame buffer.
void rasterSetRow(Raster& raster, int32_t y);

// ---- paints and fills ----
// A fresh paint from the raster's pool (null, 0x306 reported, when out of memory).
Paint* paintCreate(Raster& raster);
// Chooses a paint's procedures and precomputes its pattern or ramp.
void paintBuild(Raster& raster, Paint& paint);
// Returns the ramp; the paint must be built again before it is drawn.
void paintRelease(Raster& raster, Paint& paint);
// Sets a solid colour (not premultiplied) and the transparent flag.
void paintSetSolid(Paint& paint, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
// Device matrices of a gradient paint from the object's raster matrix.
void paintFinishGradient(Raster& raster, Paint& paint, const Matrix& objectMatrix);
// Makes a paint a bitmap fill of `image` (fill type 0x40..0x43): the fill
// matrix maps bitmap pixels to shape twips, the object matrix twips to
// raster units. The colour transform is applied to the bitmap's colours.
void paintSetBitmap(Raster& raster, Paint& paint, const BitmapImage* image, uint8_t fillType, const Matrix& fillMatrix,
                    const Matrix& objectMatrix, const ColourTransform& transform);
// A run procedure from a producer of at most kChunkPixels pixels: the span
// is produced chunk by chunk and each chunk stored by the pixel writer.
using ProduceProcedure = void (*)(Raster& raster, Paint& paint, int32_t x, int32_t count, LanePixel* out);
template <ProduceProcedure Produce>
void runByChunks(Raster& raster, Paint& paint, int32_t xFrom, int32_t xTo) {
    LanePixel chunk[kChunkPixels];
    while (xFrom < xTo) {
        int32_t count = xTo - xFrom < kChunkPixels ? xTo - xFrom : kChunkPixels;
        Produce(raster, paint, xFrom, count, chunk);
        raster.writer(raster, xFrom, count, chunk);
        xFrom += count;
    }
}
// Chooses a bitmap paint's procedures (paintBuild calls it).
void paintBuildBitmap(Raster& raster, Paint& paint);

// Colour transforms. Colours are words red | green << 8 | blue << 16 | alpha << 24.
bool colourTransformIsIdentity(const ColourTransform& transform);
uint32_t applyColourTransform(const ColourTransform& transform, uint32_t colour);
// Whether the transform can lower alpha.
bool colourTransformReducesAlpha(const ColourTransform& transform);
ColourTransform colourTransformIdentity();
// m applied first, then n; flags recomputed.
ColourTransform colourTransformConcatenate(const ColourTransform& m, const ColourTransform& n);

// Returns every edge and paint of an object to the pools.
void geometryDiscard(Raster& raster, ObjectGeometry& geometry);

} // namespace vok::render
