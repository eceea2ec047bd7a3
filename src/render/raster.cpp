// The scanline rasteriser (see raster.h).
//
// Every raster row (pixel rows times A sub-scanlines) walks the active edges
// in x order; each crossing toggles or counts the paints on the edge's
// sides, and between two crossings the visible stack of paints is painted.
// Without anti-aliasing a span goes straight to the frame-buffer row. With
// anti-aliasing every sub-scanline records its spans and their stacks, and
// once the last sub-scanline of a pixel row is done the spans of all its
// sub-scanlines are merged into coverage runs (the pieces between every
// span end, each with the stacks of the sub-scanlines covering it, in
// sub-scanline order) and resolved: full pixels are written in chunks,
// partly covered pixels are summed in the pixel accumulator and written
// when it moves on. A pixel row whose spans each hold one opaque solid
// paint (the rowLayered flag is clear) is merged by a lighter loop that
// forms the same runs without building their records.
//
// The span painted or recorded at most crossings has an opaque, unclipped
// paint on top (its hidesBelow flag, set as the paint is added to the
// frame); that case is handled inline in the crossing walk. When a
// sub-scanline crosses only such paints, the next ones, as long as no edge
// starts, ends or overtakes another, change their top paint at the same
// edges to the same paints: they replay the events the full walk recorded
// instead of toggling paints again.
//
// Nothing is allocated per pixel or span: active edges come from a pool,
// and the span lists keep their storage from row to row and frame to frame.
#include "render/raster.h"

#include <cstring>

#include "util/memory.h"

namespace vok::render {

// ---- pools ----

struct RenderPoolBlock {
    RenderPoolBlock* next;
};

void renderPoolInit(RenderPool& pool, size_t slotSize, int32_t slotsPerBlock) {
    pool.slotSize = (slotSize < sizeof(void*) ? sizeof(void*) : slotSize + 7) & ~size_t{7};
    pool.slotsPerBlock = slotsPerBlock;
    pool.blocks = nullptr;
    pool.freeSlots = nullptr;
    pool.inUse = 0;
}

void* renderPoolTake(RenderPool& pool) {
    void* slot = renderPoolTakeUncleared(pool);
    if (slot != nullptr) std::memset(slot, 0, pool.slotSize);
    return slot;
}

void* renderPoolTakeUncleared(RenderPool& pool) {
    if (pool.freeSlots == nullptr) {
        size_t header = (sizeof(RenderPoolBlock) + 15) & ~size_t{15};
        auto* block = static_cast<uint8_t*>(vokMalloc(header + pool.slotSize * pool.slotsPerBlock));
        if (block == nullptr) {
            reportAllocationFailure(kAllocRenderer);
            return nullptr;
        }
        auto* record = reinterpret_cast<RenderPoolBlock*>(block);
        record->next = pool.blocks;
        pool.blocks = record;
        for (int32_t i = pool.slotsPerBlock - 1; i >= 0; i--) {
            void* slot = block + header + pool.slotSize * i;
            *static_cast<void**>(slot) = pool.freeSlots;
            pool.freeSlots = slot;
        }
    }
    void* slot = pool.freeSlots;
    pool.freeSlots = *static_cast<void**>(slot);
    pool.inUse++;
    return slot;
}

void renderPoolGive(RenderPool& pool, void* slot) {
    if (slot == nullptr) return;
    *static_cast<void**>(slot) = pool.freeSlots;
    pool.freeSlots = slot;
    pool.inUse--;
}

void renderPoolRelease(RenderPool& pool) {
    while (pool.blocks != nullptr) {
        RenderPoolBlock* next = pool.blocks->next;
        vokFree(pool.blocks);
        pool.blocks = next;
    }
    pool.freeSlots = nullptr;
    pool.inUse = 0;
}

// ---- records that live only while painting ----

enum StepKind : uint8_t { kStepStraight, kStepCurveExact, kStepCurve };

struct ActiveEdge {
    ActiveEdge* previous;
    ActiveEdge* next;
    int32_t x;        // current crossing, raster units
    int32_t lastRow;  // the edge's y1
    uint8_t stepKind;
    uint8_t rule;
    int8_t direction;
    Paint* first;
    Paint* second;
    // Straight: x in 16.16 and the slope per row.
    int64_t x16;
    int64_t slope;
    // Curve: y in 16.16, first and second differences in 8.24, steps left.
    int64_t y16;
    int64_t dx, dy, ddx, ddy;
    int32_t steps;
};

constexpr int32_t kMaxStackAntiAliased = 12;
constexpr int32_t kMaxStackDirect = 255;
constexpr int32_t kNoAccumulator = -32000;
constexpr uint32_t kNoMemo = 0x80008000u;
static_assert(sizeof(StackSampleMemo::entries) / sizeof(Paint*) == kMaxStackAntiAliased);

// A piece of a pixel row between span ends, with the stack of every
// sub-scanline that covers it (slots in sub-scanline order).
struct CoverageRun {
    int32_t xStart, xEnd; // sub-pixel units, end exclusive
    uint8_t slotCount;
    uint8_t nonSolid;     // some slot holds a gradient
    uint8_t identical;    // every slot's stack equals slot 0's
    uint8_t transparent;  // some slot's top entry is transparent
    uint8_t depth[4];
    Paint** stack[4];     // into the raster's coverage stacks
};

namespace {

// The colour under a stack that ends in a transparent paint: white, alpha 0.
constexpr LanePixel kBeneath = {0x00FF00FF, 0x000000FF};

inline bool isInside(const Paint* paint) { return paint->state != 0 || paint->membersInside != 0; }

// Sets a paint's inside flag or count; a member of a clip group moving in or
// out changes the group's count of members inside.
inline void setPaintState(Paint* paint, int8_t state) {
    Paint* group = paint->clipGroup;
    if (group != nullptr && (paint->state != 0) != (state != 0)) group->membersInside += state != 0 ? 1 : -1;
    paint->state = state;
}

// ---- visible stacks ----

// The paint on top at the current point of the row, or null.
inline Paint* topActivePaint(const Raster& raster) {
    Paint* hiding = raster.hidingPaints;
    Paint* layered = raster.layeredPaints.data()[0]; // the null when there are none
    if (layered == nullptr) return hiding;
    return hiding == nullptr || layered->order > hiding->order ? layered : hiding;
}

// Whether an opaque unclipped paint above the given order hides what
// happens there.
inline bool hiddenAt(const Raster& raster, uint32_t order) { return raster.hidingPaints != nullptr && raster.hidingPaints->order > order; }

int32_t collectStack(Raster& raster, Paint** stack, int32_t capacity) {
    Paint* const* layered = raster.layeredPaints.data();
    Paint* hiding = raster.hidingPaints;
    // The layered paints above the top hiding paint, which ends the stack.
    // Usually all of them: the hiding paint is mostly a background below
    // everything.
    int32_t above = raster.layeredCount;
    if (hiding != nullptr && above > 0 && layered[above - 1]->order < hiding->order) {
        above = 0;
        while (layered[above]->order > hiding->order) above++;
    }
    if (raster.clippedActive == 0) {
        // Nothing inside is clipped: the stack is every paint down to the
        // first that hides what lies below, the last slot taking the
        // deepest when they do not all fit.
        int32_t visible = above + (hiding != nullptr ? 1 : 0);
        if (capacity == kMaxStackAntiAliased) {
            std::memcpy(stack, layered, sizeof(Paint*) * kMaxStackAntiAliased);
        } else {
            std::memcpy(stack, layered, sizeof(Paint*) * static_cast<size_t>(above < capacity ? above : capacity));
        }
        if (visible <= capacity) {
            if (hiding != nullptr) stack[above] = hiding;
            return visible;
        }
        stack[capacity - 1] = hiding != nullptr ? hiding : layered[above - 1];
        return capacity;
    }
    int32_t depth = 0;
    for (int32_t i = 0; i < above; i++) {
        Paint* paint = layered[i];
        if (paint->kind == kPaintClip) continue;
        if (paint->clipLink != nullptr) {
            bool clippedOut = false;
            for (Paint* clip = paint->clipLink; clip != kTopLevelClip && clip != nullptr; clip = clip->clipLink) {
                if (!isInside(clip)) {
                    clippedOut = true;
                    break;
                }
            }
            if (clippedOut) continue;
        }
        if (depth < capacity) stack[depth++] = paint;
        else stack[capacity - 1] = paint;
        // Inside its clips an opaque paint hides what lies below it too.
        if (!paint->transparent) return depth;
    }
    if (hiding != nullptr) {
        if (depth < capacity) stack[depth++] = hiding;
        else stack[capacity - 1] = hiding;
    }
    return depth;
}

inline bool isPlainSolid(const Paint* paint) { return !paintVaries(paint) && paint->highlightMode == 0; }

// Composites a stack (topmost first) over pixels [xFrom, xTo) of the
// current row, in chunks of at most 256 pixels.
void compositeStack(Raster& raster, Paint** stack, int32_t depth, int32_t xFrom, int32_t xTo) {
    LanePixel chunk[kChunkPixels];
    Paint* bottom = stack[depth - 1];
    while (xFrom < xTo) {
        int32_t count = xTo - xFrom < kChunkPixels ? xTo - xFrom : kChunkPixels;
        int32_t next = depth - 2;
        if (bottom->transparent) {
            for (int32_t i = 0; i < count; i++) chunk[i] = kBeneath;
            bottom->composite(raster, *bottom, xFrom, xFrom + count, chunk);
        } else if (isPlainSolid(bottom)) {
            // Solid paints lying directly on each other fold into one colour.
            LanePixel colour = bottom->colour;
            while (next >= 0 && isPlainSolid(stack[next])) colour = laneOver(stack[next--]->colour, colour);
            for (int32_t i = 0; i < count; i++) chunk[i] = colour;
        } else {
            for (int32_t i = 0; i < count; i++) chunk[i] = kBeneath;
            bottom->composite(raster, *bottom, xFrom, xFrom + count, chunk);
        }
        for (; next >= 0; next--) stack[next]->composite(raster, *stack[next], xFrom, xFrom + count, chunk);
        raster.writer(raster, xFrom, count, chunk);
        xFrom += count;
    }
}

[[gnu::noinline]] void paintSpanDirect(Raster& raster, int32_t xFrom, int32_t xTo) {
    if (xFrom < raster.clip.xMin) xFrom = raster.clip.xMin;
    if (xTo > raster.clip.xMax) xTo = raster.clip.xMax;
    if (xFrom >= xTo || topActivePaint(raster) == nullptr) return;
    Paint* stack[kMaxStackDirect];
    int32_t depth = collectStack(raster, stack, kMaxStackDirect);
    if (depth == 0) return;
    if (!stack[0]->transparent) stack[0]->run(raster, *stack[0], xFrom, xTo);
    else compositeStack(raster, stack, depth, xFrom, xTo);
}

// ---- coverage spans ----

inline bool sameStack(Paint* const* first, int32_t firstDepth, Paint* const* second, int32_t secondDepth) {
    if (firstDepth != secondDepth) return false;
    for (int32_t i = 0; i < firstDepth; i++) {
        if (first[i] != second[i]) return false;
    }
    return true;
}

// The span of the sub-scanline above the current one that covers x and
// keeps its stack in the coverage stacks, or null. Spans are recorded left
// to right, so the cursor into the list above only moves forward.
const CoverageSpan* spanAbove(Raster& raster, int32_t x) {
    if (raster.subScanline == 0) return nullptr;
    const Vector<CoverageSpan>& spans = raster.coverageSpans[raster.subScanline - 1];
    size_t cursor = raster.aboveCursor;
    while (cursor < spans.size() && spans[cursor].xEnd <= x) cursor++;
    raster.aboveCursor = cursor;
    if (cursor == spans.size()) return nullptr;
    const CoverageSpan& span = spans[cursor];
    return span.xStart <= x && span.depth > 1 ? &span : nullptr;
}

// Appends a span to the current sub-scanline's list (its room was taken
// when the sub-scanline began).
[[gnu::always_inline]] inline void appendSpan(Raster& raster, int32_t xFrom, int32_t xTo, Paint* top, int32_t firstEntry, int32_t depth,
                                              uint8_t nonSolid) {
    // Filled in place: a record assembled on the stack and copied in whole
    // stalls on store forwarding in this, the hottest path of a row.
    CoverageSpan& span = *raster.spanCursor++;
    span.xStart = xFrom;
    span.xEnd = xTo;
    span.single = top;
    span.firstEntry = firstEntry;
    span.depth = static_cast<uint8_t>(depth);
    span.nonSolid = nonSolid;
    span.transparent = top->transparent != 0 ? 1 : 0;
    if (nonSolid != 0 || span.transparent != 0) raster.rowLayered = true;
    raster.recordedTo = xTo;
}

// Records the visible stack over [xFrom, xTo) of the current sub-scanline.
// A span reaching back over what the sub-scanline already recorded keeps
// only its new part.
[[gnu::noinline]] void recordCoverage(Raster& raster, int32_t xFrom, int32_t xTo) {
    if (xFrom < raster.recordedTo) xFrom = raster.recordedTo;
    if (xTo > raster.clip.xMax) xTo = raster.clip.xMax;
    Paint* top = topActivePaint(raster);
    if (xFrom >= xTo || top == nullptr || raster.recordingStopped) return;
    Paint* stack[kMaxStackAntiAliased];
    int32_t depth = 1;
    int32_t firstEntry = 0;
    uint8_t nonSolid;
    if (top->hidesBelow) {
        // The usual case: an opaque, unclipped paint on top is the whole
        // stack, held in the span itself.
        stack[0] = top;
        nonSolid = paintVaries(top) ? 1 : 0;
    } else {
        depth = collectStack(raster, stack, kMaxStackAntiAliased);
        if (depth == 0) return;
        const CoverageSpan* above = depth > 1 ? spanAbove(raster, xFrom) : nullptr;
        if (above != nullptr && sameStack(raster.coverageStacks.data() + above->firstEntry, above->depth, stack, depth)) {
            // The sub-scanline above has the same stack here: its entries
            // serve both, and resolving tells the two stacks equal by their
            // address alone.
            firstEntry = above->firstEntry;
            nonSolid = above->nonSolid;
        } else {
            nonSolid = 0;
            for (int32_t i = 0; i < depth; i++) nonSolid |= paintVaries(stack[i]) ? 1 : 0;
            if (depth > 1) {
                firstEntry = static_cast<int32_t>(raster.coverageStacks.size());
                // The whole buffer is copied and the entries past the stack
                // dropped again: a copy of constant size is a few wide moves,
                // where one of the stack's own size goes through the library
                // copy and its dispatch on the size.
                if (!raster.coverageStacks.append(stack, kMaxStackAntiAliased)) {
                    reportAllocationFailure(kAllocRenderer);
                    raster.recordingStopped = true;
                    return;
                }
                static_cast<void>(raster.coverageStacks.resize(static_cast<size_t>(firstEntry + depth)));
            }
        }
    }
    appendSpan(raster, xFrom, xTo, stack[0], firstEntry, depth, nonSolid);
}

void beginSubScanline(Raster& raster, int32_t y) {
    raster.subScanline = y & (raster.factor - 1);
    raster.recordedTo = raster.clip.xMin;
    raster.recordingStopped = false;
    raster.aboveCursor = 0;
    // Each crossing ends at most one span per paint it changes, two at most.
    Vector<CoverageSpan>& spans = raster.coverageSpans[raster.subScanline];
    raster.spanCursor = spans.spare(2 * static_cast<size_t>(raster.activeEdgeCount) + 1);
    if (raster.spanCursor == nullptr) {
        // Out of memory the sub-scanline is dropped.
        reportAllocationFailure(kAllocRenderer);
        raster.recordingStopped = true;
        raster.spanCursor = spans.end();
    }
}

// Takes the spans the sub-scanline wrote into its list.
void endSubScanline(Raster& raster) {
    Vector<CoverageSpan>& spans = raster.coverageSpans[raster.subScanline];
    spans.setSize(static_cast<size_t>(raster.spanCursor - spans.begin()));
}

void clearCoverage(Raster& raster) {
    for (Vector<CoverageSpan>& spans : raster.coverageSpans) spans.clear();
    raster.coverageStacks.clear();
    raster.rowLayered = false;
}

// Records the span [from, x) of an opaque unclipped top paint, clipped to
// the right end and to what the sub-scanline has recorded already.
[[gnu::always_inline]] inline void recordOpaqueSpan(Raster& raster, int32_t from, int32_t x, Paint* top) {
    int32_t to = x < raster.clip.xMax ? x : raster.clip.xMax;
    if (from < raster.recordedTo) from = raster.recordedTo;
    if (from < to && !raster.recordingStopped) appendSpan(raster, from, to, top, 0, 1, paintVaries(top) ? 1 : 0);
}

// Paints or records the span from the last crossing up to x. The usual
// case, an opaque unclipped paint on top over a span inside the clip, is
// handled here, inlined into the crossing walk; the rest goes through the
// general procedures above.
[[gnu::always_inline]] inline void paintSpan(Raster& raster, int32_t x) {
    int32_t from = raster.paintedTo;
    raster.paintedTo = x;
    Paint* top = topActivePaint(raster);
    if (raster.antiAliasMode == 0) {
        if (top == nullptr) return;
        if (!top->hidesBelow) {
            paintSpanDirect(raster, from, x);
            return;
        }
        if (from < raster.clip.xMin) from = raster.clip.xMin;
        int32_t to = x < raster.clip.xMax ? x : raster.clip.xMax;
        if (from < to) top->run(raster, *top, from, to);
        return;
    }
    if (raster.edgeEvent == 0) raster.edgeEvent = reinterpret_cast<uintptr_t>(top) | 1;
    if (top == nullptr) return;
    if (!top->hidesBelow) {
        raster.walkSimple = false;
        recordCoverage(raster, from, x);
        return;
    }
    recordOpaqueSpan(raster, from, x, top);
}

// ---- resolving a pixel row ----

inline LanePixel scale(LanePixel p, uint32_t weight) { return {p.blueGreen * weight, p.redAlpha * weight}; }

// A paint's colour at pixel x of the current pixel row. The cached sample
// is checked here so that the many repeated samples of a partly covered
// pixel cost no call.
inline LanePixel paintSample(Raster& raster, Paint* paint, int32_t x) {
    if (!paintVaries(paint)) return paint->colour;
    if (paint->sampleKey == sampleKeyOf(x, raster.rowNumber)) return paint->sampleCache;
    return paint->sample(raster, *paint, x);
}

// A stack's composited colour at pixel x of the current row, reusing the
// memo's colours for the bottom entries it shares with the stack sampled
// before at the same pixel. The over operations run in the same order either
// way.
LanePixel stackSample(Raster& raster, Paint** stack, int32_t depth, int32_t x) {
    StackSampleMemo& memo = raster.sampleMemo;
    uint32_t key = sampleKeyOf(x, raster.rowNumber);
    if (memo.key != key) {
        memo.key = key;
        memo.depth = 0;
        memo.recentCount = 0;
        memo.recentNext = 0;
    }
    // Stacks are not changed while a row is resolved, so one sampled at this
    // pixel before has the same colour.
    for (int32_t i = 0; i < memo.recentCount; i++) {
        if (memo.recentStacks[i] == stack && memo.recentDepths[i] == depth) return memo.recentValues[i];
    }
    Paint** bottom = stack + depth - 1; // bottom[-level] is the entry at that level
    int32_t level = 0;
    while (level < memo.depth && level < depth && memo.entries[level] == bottom[-level]) level++;
    LanePixel value = level > 0 ? memo.values[level - 1] : LanePixel{0, 0};
    for (; level < depth; level++) {
        Paint* paint = bottom[-level];
        LanePixel colour = paintSample(raster, paint, x);
        value = level == 0 ? colour : laneOver(colour, value);
        memo.entries[level] = paint;
        memo.values[level] = value;
    }
    memo.depth = depth;
    int32_t slot = memo.recentNext;
    memo.recentNext = (slot + 1) & 3;
    if (memo.recentCount < 4) memo.recentCount++;
    memo.recentStacks[slot] = stack;
    memo.recentDepths[slot] = depth;
    memo.recentValues[slot] = value;
    return value;
}

// How many bottom entries every slot of the run shares with slot 0. The
// stacks of neighbouring sub-scanlines usually differ only near the top, so
// the shared bottom of a span is composited once instead of once per slot.
int32_t sharedBottom(const CoverageRun* run) {
    int32_t shared = run->depth[0];
    for (int32_t slot = 1; slot < run->slotCount && shared > 0; slot++) {
        const Paint* const* first = run->stack[0] + run->depth[0];
        const Paint* const* other = run->stack[slot] + run->depth[slot];
        int32_t limit = run->depth[slot] < shared ? run->depth[slot] : shared;
        int32_t same = 0;
        while (same < limit && first[-1 - same] == other[-1 - same]) same++;
        shared = same;
    }
    return shared;
}

// The sum over the run's slots of each slot's composited colour at pixel x.
LanePixel runSample(Raster& raster, CoverageRun* run, int32_t x) {
    if (!run->nonSolid && !run->transparent) {
        // Every slot holds one opaque solid paint: the sum of their colours.
        LanePixel sum = run->stack[0][0]->colour;
        for (int32_t slot = 1; slot < run->slotCount; slot++) {
            sum.blueGreen += run->stack[slot][0]->colour.blueGreen;
            sum.redAlpha += run->stack[slot][0]->colour.redAlpha;
        }
        return sum;
    }
    if (run->identical) return scale(stackSample(raster, run->stack[0], run->depth[0], x), run->slotCount);
    LanePixel sum = {0, 0};
    LanePixel value = {0, 0};
    for (int32_t slot = 0; slot < run->slotCount; slot++) {
        // Neighbouring sub-scanlines with the same stack share its entries,
        // so a slot holding the slot before's stack has its colour too.
        bool repeated = slot > 0 && run->stack[slot] == run->stack[slot - 1] && run->depth[slot] == run->depth[slot - 1];
        if (!repeated) value = stackSample(raster, run->stack[slot], run->depth[slot], x);
        sum.blueGreen += value.blueGreen;
        sum.redAlpha += value.redAlpha;
    }
    return sum;
}

void flushAccumulator(Raster& raster) {
    if (raster.accumulatorX == kNoAccumulator) return;
    int32_t x = raster.accumulatorX;
    raster.accumulatorX = kNoAccumulator;
    if ((raster.accumulatorRedAlpha >> 16) == 0) return;
    int shift = 2 * raster.factorShift;
    LanePixel pixel = {(raster.accumulatorBlueGreen >> shift) & kLaneMask, (raster.accumulatorRedAlpha >> shift) & kLaneMask};
    if (laneAlpha(pixel) < 255) pixel = laneOver(pixel, kBeneath);
    if (x < raster.clipPixels.xMin || x >= raster.clipPixels.xMax) return;
    if (raster.format == kFormatArgb32 || raster.format == kFormatArgb32Alternate) {
        // The 32-bit writer stores each pixel as it is: one is stored here
        // without the call.
        reinterpret_cast<uint32_t*>(raster.row)[raster.buffer->xOffset + x] = argbOfLanePixel(pixel);
        return;
    }
    raster.writer(raster, x, 1, &pixel);
}

void accumulate(Raster& raster, int32_t x, LanePixel sample, uint32_t weight) {
    if (raster.accumulatorX != x) {
        flushAccumulator(raster);
        raster.accumulatorX = x;
        raster.accumulatorBlueGreen = 0;
        raster.accumulatorRedAlpha = 0;
    }
    raster.accumulatorBlueGreen += sample.blueGreen * weight;
    raster.accumulatorRedAlpha += sample.redAlpha * weight;
}

// Writes pixels [px0, px1) of the current row in one colour, through the
// pixel writer (which dithers where the format does).
void writeConstant(Raster& raster, LanePixel colour, int32_t px0, int32_t px1) {
    LanePixel chunk[kChunkPixels];
    while (px0 < px1) {
        int32_t count = px1 - px0 < kChunkPixels ? px1 - px0 : kChunkPixels;
        for (int32_t i = 0; i < count; i++) chunk[i] = colour;
        raster.writer(raster, px0, count, chunk);
        px0 += count;
    }
}

void resolveFullPixels(Raster& raster, CoverageRun* run, int32_t px0, int32_t px1) {
    int32_t factor = raster.factor;
    if (run->identical && run->slotCount == factor) {
        Paint** stack = run->stack[0];
        if (run->transparent) compositeStack(raster, stack, run->depth[0], px0, px1);
        else stack[0]->run(raster, *stack[0], px0, px1);
        return;
    }
    int shift = raster.factorShift;
    bool full = run->slotCount == factor && !run->transparent;
    if (!run->nonSolid) {
        LanePixel sum = runSample(raster, run, px0);
        LanePixel constant = {(sum.blueGreen >> shift) & kLaneMask, (sum.redAlpha >> shift) & kLaneMask};
        writeConstant(raster, full ? constant : laneOver(constant, kBeneath), px0, px1);
        return;
    }
    // Each distinct slot stack is composited as a span (gradients step
    // along it) and the slots are summed.
    LanePixel chunk[kChunkPixels];
    LanePixel slotSpan[kChunkPixels], baseSpan[kChunkPixels];
    int32_t shared = run->identical ? run->depth[0] : sharedBottom(run);
    int32_t slots = run->identical ? 1 : run->slotCount;
    uint32_t weight = run->identical ? run->slotCount : 1;
    while (px0 < px1) {
        int32_t count = px1 - px0 < kChunkPixels ? px1 - px0 : kChunkPixels;
        for (int32_t i = 0; i < count; i++) chunk[i] = {0, 0};
        for (int32_t i = 0; i < count; i++) baseSpan[i] = {0, 0};
        for (int32_t entry = run->depth[0] - 1; entry >= run->depth[0] - shared; entry--) {
            Paint* paint = run->stack[0][entry];
            paint->composite(raster, *paint, px0, px0 + count, baseSpan);
        }
        for (int32_t slot = 0; slot < slots; slot++) {
            std::memcpy(slotSpan, baseSpan, sizeof(LanePixel) * static_cast<size_t>(count));
            for (int32_t entry = run->depth[slot] - shared - 1; entry >= 0; entry--) {
                Paint* paint = run->stack[slot][entry];
                paint->composite(raster, *paint, px0, px0 + count, slotSpan);
            }
            for (int32_t i = 0; i < count; i++) {
                chunk[i].blueGreen += slotSpan[i].blueGreen * weight;
                chunk[i].redAlpha += slotSpan[i].redAlpha * weight;
            }
        }
        for (int32_t i = 0; i < count; i++) {
            LanePixel value = {(chunk[i].blueGreen >> shift) & kLaneMask, (chunk[i].redAlpha >> shift) & kLaneMask};
            chunk[i] = full ? value : laneOver(value, kBeneath);
        }
        raster.writer(raster, px0, count, chunk);
        px0 += count;
    }
}

void resolveRun(Raster& raster, CoverageRun* run) {
    int32_t shift = raster.factorShift, mask = raster.factor - 1;
    int32_t px0 = run->xStart >> shift, fx0 = run->xStart & mask;
    int32_t px1 = run->xEnd >> shift, fx1 = run->xEnd & mask;
    if (px0 == px1) {
        accumulate(raster, px0, runSample(raster, run, px0), static_cast<uint32_t>(fx1 - fx0));
        return;
    }
    if (fx0 != 0) {
        accumulate(raster, px0, runSample(raster, run, px0), static_cast<uint32_t>(raster.factor - fx0));
        px0++;
    }
    if (px0 < px1) resolveFullPixels(raster, run, px0, px1);
    if (fx1 != 0) accumulate(raster, px1, runSample(raster, run, px1), static_cast<uint32_t>(fx1));
}

// Adds a sub-scanline's span to the run as its next slot.
inline void addSlot(Paint** stacks, CoverageRun& run, CoverageSpan& span) {
    int32_t slot = run.slotCount++;
    Paint** stack = span.depth == 1 ? &span.single : stacks + span.firstEntry;
    run.depth[slot] = span.depth;
    run.stack[slot] = stack;
    run.nonSolid |= span.nonSolid;
    run.transparent |= span.transparent;
    if (slot == 0) {
        run.identical = 1;
    } else if (run.identical && stack != run.stack[0]) {
        // The span holds its top entry: stacks that differ mostly differ
        // there, and a stack of one entry needs nothing more.
        bool same = run.depth[0] == span.depth && run.stack[0][0] == span.single;
        for (int32_t i = 1; same && i < span.depth; i++) same = run.stack[0][i] == stack[i];
        if (!same) run.identical = 0;
    }
}

// The end marker placed after each sub-scanline's spans before a pixel row
// is merged: it starts beyond every x, so the merge needs no end test.
constexpr CoverageSpan kEndOfSpans = {INT32_MAX, INT32_MAX, nullptr, 0, 0, 0, 0};

// Moves each list whose span ends at x on to its next span. Lists that end
// in kEndOfSpans need no end test, and the step is the sign of
// xEnd - x - 1 taken as a number, so that no branch is guessed: which
// lists move varies from run to run.
template <bool ended>
[[gnu::always_inline]] inline void passEndedSpans(CoverageSpan** current, CoverageSpan* const* last, int32_t subScanlines, int32_t x) {
    for (int32_t k = 0; k < subScanlines; k++) {
        if constexpr (ended) {
            current[k] += static_cast<uint64_t>(static_cast<int64_t>(current[k]->xEnd) - x - 1) >> 63;
        } else if (current[k] != last[k] && current[k]->xEnd <= x) {
            current[k]++;
        }
    }
}

// Writes a partly covered pixel from its summed samples (the accumulator's
// flush, for sums kept in registers by the caller).
inline void writePartialPixel(Raster& raster, int32_t x, uint32_t blueGreen, uint32_t redAlpha) {
    raster.accumulatorX = x;
    raster.accumulatorBlueGreen = blueGreen;
    raster.accumulatorRedAlpha = redAlpha;
    flushAccumulator(raster);
}

// Resolves a pixel row whose spans all hold one opaque solid paint: a run's
// colour is the sum of its slots' colours, and its slots are identical when
// they hold the same paint. The runs and the pixels written are those of
// the general merge below; only the run records are not built. Each list
// ends in kEndOfSpans.
// The partly covered pixel is summed in locals: each run starts in the
// pixel the one before ended in, so it adds to that pixel whatever its
// shape, and only a run that leaves the pixel writes it and starts the
// next. A weight of zero (a run starting on a pixel boundary, or a run
// ending on one) adds nothing, and a pixel that collected nothing has alpha
// zero and is not written, as the accumulator does.
// The count of sub-scanlines is a template parameter, so that the loops
// over them unroll.
template <int32_t subScanlines>
void resolveSolidRuns(Raster& raster, CoverageSpan* const* lists) {
    constexpr int32_t shift = subScanlines == 4 ? 2 : 1, mask = subScanlines - 1;
    // A copy of the list cursors that no call can reach, so that they stay
    // in registers across the run procedures called below.
    CoverageSpan* current[subScanlines];
    for (int32_t k = 0; k < subScanlines; k++) current[k] = lists[k];
    int32_t x = raster.clip.xMin;
    int32_t pixel = x >> shift;
    uint32_t pixelBlueGreen = 0, pixelRedAlpha = 0;
    for (;;) {
        int32_t end = INT32_MAX;
        int32_t slots = 0;
        Paint* first = nullptr;
        bool identical = true;
        LanePixel sum = {0, 0};
        for (int32_t k = 0; k < subScanlines; k++) {
            const CoverageSpan& span = *current[k];
            if (span.xStart > x) {
                if (span.xStart < end) end = span.xStart;
                continue;
            }
            Paint* paint = span.single;
            if (slots == 0) first = paint;
            identical &= paint == first;
            slots++;
            sum.blueGreen += paint->colour.blueGreen;
            sum.redAlpha += paint->colour.redAlpha;
            if (span.xEnd < end) end = span.xEnd;
        }
        if (end == INT32_MAX) break;
        int32_t px1 = end >> shift, fx1 = end & mask;
        if (px1 == pixel) {
            // The run stays inside the pixel.
            uint32_t weight = static_cast<uint32_t>(end - x);
            pixelBlueGreen += sum.blueGreen * weight;
            pixelRedAlpha += sum.redAlpha * weight;
        } else {
            // The run leaves the pixel: its part up to the pixel's end
            // (nothing when it started on the boundary) completes it.
            uint32_t weight = static_cast<uint32_t>(subScanlines - (x & mask)) & mask;
            writePartialPixel(raster, pixel, pixelBlueGreen + sum.blueGreen * weight, pixelRedAlpha + sum.redAlpha * weight);
            int32_t px0 = pixel + (weight != 0 ? 1 : 0);
            if (px0 < px1 && slots != 0) {
                if (identical && slots == subScanlines) {
                    first->run(raster, *first, px0, px1);
                } else {
                    LanePixel constant = {(sum.blueGreen >> shift) & kLaneMask, (sum.redAlpha >> shift) & kLaneMask};
                    writeConstant(raster, slots == subScanlines ? constant : laneOver(constant, kBeneath), px0, px1);
                }
            }
            pixel = px1;
            pixelBlueGreen = sum.blueGreen * static_cast<uint32_t>(fx1);
            pixelRedAlpha = sum.redAlpha * static_cast<uint32_t>(fx1);
        }
        x = end;
        passEndedSpans<true>(current, nullptr, subScanlines, x);
    }
    writePartialPixel(raster, pixel, pixelBlueGreen, pixelRedAlpha);
}

// Merges the sub-scanlines' spans into runs, left to right, and resolves
// each run that some sub-scanline covers. With `ended`, every list ends in
// kEndOfSpans and `last` is not read.
template <bool ended>
void resolveLayeredRuns(Raster& raster, CoverageSpan** current, CoverageSpan* const* last) {
    int32_t subScanlines = raster.factor;
    Paint** stacks = raster.coverageStacks.data();
    int32_t x = raster.clip.xMin;
    for (;;) {
        CoverageRun run;
        run.slotCount = 0;
        run.nonSolid = 0;
        run.identical = 0;
        run.transparent = 0;
        int32_t end = INT32_MAX;
        for (int32_t k = 0; k < subScanlines; k++) {
            if (!ended && current[k] == last[k]) continue;
            CoverageSpan& span = *current[k];
            if (span.xStart > x) {
                if (span.xStart < end) end = span.xStart;
                continue;
            }
            addSlot(stacks, run, span);
            if (span.xEnd < end) end = span.xEnd;
        }
        if (end == INT32_MAX) break;
        if (run.slotCount != 0) {
            run.xStart = x;
            run.xEnd = end;
            resolveRun(raster, &run);
        }
        x = end;
        passEndedSpans<ended>(current, last, subScanlines, x);
    }
}

// Places kEndOfSpans after every sub-scanline's spans; out of memory, the
// general merge, which tests for the lists' ends, takes the row.
bool endSpanLists(Raster& raster) {
    for (int32_t k = 0; k < raster.factor; k++) {
        if (!raster.coverageSpans[k].push(kEndOfSpans)) {
            reportAllocationFailure(kAllocRenderer);
            while (--k >= 0) raster.coverageSpans[k].pop();
            return false;
        }
    }
    return true;
}

void resolvePixelRow(Raster& raster, int32_t pixelRow) {
    rasterSetRow(raster, pixelRow);
    raster.accumulatorX = kNoAccumulator;
    // Paints may have changed since the memo was filled.
    raster.sampleMemo.key = kNoMemo;
    // The current span of each sub-scanline and the end of its list. Spans
    // of a sub-scanline are ordered and disjoint, and x moves to the nearest
    // span end or start, so a list advances by at most one span per run.
    // The end markers go in first: placing them may move the lists.
    bool ended = endSpanLists(raster);
    CoverageSpan* current[4];
    CoverageSpan* last[4];
    for (int32_t k = 0; k < raster.factor; k++) {
        current[k] = raster.coverageSpans[k].data();
        last[k] = current[k] + raster.coverageSpans[k].size() - (ended ? 1 : 0);
    }
    if (!ended) resolveLayeredRuns<false>(raster, current, last);
    else if (raster.rowLayered) resolveLayeredRuns<true>(raster, current, last);
    else if (raster.factor == 4) resolveSolidRuns<4>(raster, current);
    else resolveSolidRuns<2>(raster, current);
    clearCoverage(raster);
    flushAccumulator(raster);
}

// ---- rules ----

// Inserts or removes a paint among the paints inside, painting the span up
// to x first unless an opaque unclipped paint above hides the change.
[[gnu::always_inline]] inline void insertPaint(Raster& raster, Paint* paint, int32_t x) {
    if (paint->hidesBelow) {
        Paint** link = &raster.hidingPaints;
        while (*link != nullptr && (*link)->order >= paint->order) link = &(*link)->activeNext;
        if (link == &raster.hidingPaints) paintSpan(raster, x);
        Paint* next = *link;
        paint->activeNext = next;
        paint->activeLink = link;
        if (next != nullptr) next->activeLink = &paint->activeNext;
        *link = paint;
        return;
    }
    raster.walkSimple = false;
    int32_t count = raster.layeredCount;
    if (count >= raster.layeredCapacity) return; // each paint is inside once, so never reached
    Paint** layered = raster.layeredPaints.data();
    uint32_t order = paint->order;
    int32_t at = 0;
    while (at < count && layered[at]->order >= order) at++;
    if (!hiddenAt(raster, order)) paintSpan(raster, x);
    // Each entry from the position on, the null at the end too, moves one
    // place down, carried by the one before. (The carry keeps the compiler
    // from making a library move of the loop, which costs more than the
    // few entries moved.)
    Paint* carried = paint;
    for (int32_t i = at; i <= count; i++) {
        Paint* moved = layered[i];
        layered[i] = carried;
        carried = moved;
    }
    raster.layeredCount = count + 1;
    raster.clippedActive += paint->unclippedDrawing ? 0 : 1;
}

[[gnu::always_inline]] inline void removePaint(Raster& raster, Paint* paint, int32_t x) {
    if (paint->hidesBelow) {
        // Unlinked through its back link: no walk to find it.
        Paint** link = paint->activeLink;
        if (link == nullptr) return;
        if (link == &raster.hidingPaints) paintSpan(raster, x);
        Paint* next = paint->activeNext;
        *link = next;
        if (next != nullptr) next->activeLink = link;
        paint->activeNext = nullptr;
        paint->activeLink = nullptr;
        return;
    }
    int32_t count = raster.layeredCount;
    Paint** layered = raster.layeredPaints.data();
    int32_t at = 0;
    while (at < count && layered[at] != paint) at++;
    if (at == count) return;
    if (!hiddenAt(raster, paint->order)) paintSpan(raster, x);
    // The entries below it, the null at the end too, move one place up,
    // carried from the end.
    Paint* carried = nullptr;
    for (int32_t i = count; i >= at; i--) {
        Paint* moved = layered[i];
        layered[i] = carried;
        carried = moved;
    }
    raster.layeredCount = count - 1;
    raster.clippedActive -= paint->unclippedDrawing ? 0 : 1;
}

[[gnu::always_inline]] inline void togglePaint(Raster& raster, Paint* paint, int32_t x) {
    if (paint == nullptr) return;
    if (paint->state != 0) {
        removePaint(raster, paint, x);
        setPaintState(paint, 0);
    } else {
        insertPaint(raster, paint, x);
        setPaintState(paint, 1);
    }
}

[[gnu::always_inline]] inline void windPaint(Raster& raster, Paint* paint, int32_t x, int8_t direction) {
    if (paint == nullptr) return;
    if (paint->state == 0) {
        insertPaint(raster, paint, x);
        setPaintState(paint, direction);
        return;
    }
    int8_t count = static_cast<int8_t>(paint->state + direction);
    if (count != 0) {
        paint->state = count;
        return;
    }
    // Removal paints the span before it with the paint still inside.
    removePaint(raster, paint, x);
    setPaintState(paint, 0);
}

[[gnu::always_inline]] inline void crossEdge(Raster& raster, ActiveEdge* edge) {
    switch (edge->rule) {
    case kRuleTwoPaint:
        togglePaint(raster, edge->first, edge->x);
        togglePaint(raster, edge->second, edge->x);
        break;
    case kRuleToggle: togglePaint(raster, edge->first, edge->x); break;
    default: windPaint(raster, edge->first, edge->x, edge->direction); break;
    }
}

// ---- edge stepping ----

inline int32_t roundedX(int64_t x16) { return static_cast<int32_t>((x16 + 0x8000) >> 16); }

inline void stepCurve(ActiveEdge* edge, int32_t row);

inline void stepEdge(ActiveEdge* edge, int32_t row) {
    if (edge->stepKind == kStepStraight) {
        edge->x16 += edge->slope;
        edge->x = roundedX(edge->x16);
        return;
    }
    stepCurve(edge, row);
}

inline void stepCurve(ActiveEdge* edge, int32_t row) {
    // The stepping state lives in locals while stepping: the loop runs
    // about twice per row for every curve and is the rasteriser's hottest.
    int64_t target = static_cast<int64_t>(row) << 16;
    int64_t x16 = edge->x16, y16 = edge->y16, dx = edge->dx, dy = edge->dy;
    int32_t steps = edge->steps;
    int64_t ddx = edge->ddx, ddy = edge->ddy;
    // A row takes one to three steps mostly, and a loop whose exit varies
    // like that is mispredicted at nearly every edge: the first three steps
    // are taken under a mask instead (all ones while stepping goes on; once
    // it stops, nothing changes any more), and the loop takes the rest.
    if (steps >= 3) {
        // Three more steps exist, so only y decides (go is all ones while
        // y is above the target: the sign of their difference).
        for (int32_t i = 0; i < 3; i++) {
            int64_t go = (y16 - target) >> 63;
            x16 += (dx >> 8) & go;
            y16 += (dy >> 8) & go;
            dx += ddx & go;
            dy += ddy & go;
            steps += static_cast<int32_t>(go);
        }
    } else {
        for (int32_t i = 0; i < 3; i++) {
            int64_t go = -static_cast<int64_t>((y16 < target) & (steps >= 0));
            x16 += (dx >> 8) & go;
            y16 += (dy >> 8) & go;
            dx += ddx & go;
            dy += ddy & go;
            steps -= static_cast<int32_t>(go & 1);
        }
    }
    while (y16 < target && steps >= 0) {
        x16 += dx >> 8;
        y16 += dy >> 8;
        dx += ddx;
        dy += ddy;
        steps--;
    }
    bool stepped = steps != edge->steps;
    edge->x16 = x16;
    edge->y16 = y16;
    edge->dx = dx;
    edge->dy = dy;
    edge->steps = steps;
    if (edge->stepKind != kStepCurveExact || !stepped) {
        edge->x = roundedX(x16);
        return;
    }
    // The crossing is interpolated between the last two points. The point
    // before the last step is found from the differences that made it, so
    // the loops above need not keep it.
    int64_t xBefore = x16 - ((dx - ddx) >> 8), yBefore = y16 - ((dy - ddy) >> 8);
    if (y16 == yBefore) {
        edge->x = roundedX(x16);
        return;
    }
    int64_t numerator = (target - y16) * (x16 - xBefore);
    int64_t denominator = y16 - yBefore;
    // A 32-bit division when the values allow it: it is several times
    // cheaper, and the usual case (less than a pixel per step).
    int64_t offset = numerator >= INT32_MIN && numerator <= INT32_MAX && denominator <= INT32_MAX
                         ? static_cast<int32_t>(numerator) / static_cast<int32_t>(denominator)
                         : numerator / denominator;
    edge->x = roundedX(x16 + offset);
}

void initialiseEdge(Raster& raster, ActiveEdge* active, const EdgeRecord* edge, int32_t row) {
    active->lastRow = edge->y1;
    active->rule = edge->rule;
    active->direction = edge->direction;
    active->first = edge->first;
    active->second = edge->second;
    int32_t x0 = edge->x0, y0 = edge->y0, x1 = edge->x1, y1 = edge->y1;
    if (edge->straight) {
        active->stepKind = kStepStraight;
        // A 32-bit division when the numerator allows it (edges narrower
        // than half the 16-bit range): several times cheaper, same quotient.
        int64_t numerator = static_cast<int64_t>(x1 - x0) * 65536;
        active->slope = numerator >= INT32_MIN && numerator <= INT32_MAX ? static_cast<int32_t>(numerator) / (y1 - y0) : numerator / (y1 - y0);
        active->x16 = static_cast<int64_t>(x0) << 16;
        if (row > y0) active->x16 += active->slope * (row - y0);
        active->x = row > y0 ? roundedX(active->x16) : x0;
        return;
    }
    active->stepKind = raster.antiAliasMode != 0 ? kStepCurve : kStepCurveExact;
    int32_t cx = edge->cx, cy = edge->cy;
    active->steps = 2 * (y1 - y0);
    int64_t dt = 0x1000000 / active->steps;
    int64_t dt2 = (dt * dt) >> 24;
    active->dx = dt * 2 * (cx - x0);
    active->dy = dt * 2 * (cy - y0);
    active->ddx = 2 * static_cast<int64_t>(x1 - 2 * cx + x0) * dt2;
    active->ddy = 2 * static_cast<int64_t>(y0 - 2 * cy + y1) * dt2;
    active->x16 = static_cast<int64_t>(x0) << 16;
    active->y16 = static_cast<int64_t>(y0) << 16;
    active->x = x0;
    if (row > y0) stepEdge(active, row);
}

void activateRow(Raster& raster, int32_t row) {
    EdgeRecord* edge = raster.rowStarts[static_cast<size_t>(row - raster.clip.yMin)];
    ActiveEdge* previous = nullptr;
    for (; edge != nullptr; edge = edge->bucketNext) {
        // The records of a row lie anywhere in the edge pool: the next one
        // is fetched while this one is set up.
        __builtin_prefetch(edge->bucketNext);
        if (edge->y1 <= row) continue;
        // initialiseEdge sets every field its kind of stepping reads, and
        // the links are set below: the slot is taken without clearing it.
        auto* active = static_cast<ActiveEdge*>(renderPoolTakeUncleared(raster.activeEdgePool));
        if (active == nullptr) return;
        raster.activeEdgeCount++;
        initialiseEdge(raster, active, edge, row);
        // Insert next to the previously inserted edge, then walk to keep x order.
        ActiveEdge* before = previous;
        if (before == nullptr) {
            before = nullptr;
            ActiveEdge* after = raster.activeEdges;
            while (after != nullptr && after->x < active->x) {
                before = after;
                after = after->next;
            }
        } else {
            while (before != nullptr && before->x > active->x) before = before->previous;
            while (before != nullptr && before->next != nullptr && before->next->x < active->x) before = before->next;
            if (before == nullptr && raster.activeEdges != nullptr && raster.activeEdges->x < active->x) {
                before = raster.activeEdges;
                while (before->next != nullptr && before->next->x < active->x) before = before->next;
            }
        }
        active->previous = before;
        active->next = before != nullptr ? before->next : raster.activeEdges;
        if (active->next != nullptr) active->next->previous = active;
        if (before != nullptr) before->next = active;
        else raster.activeEdges = active;
        previous = active;
    }
}

void clearPaintState(Paint* paint) {
    if (paint->clipGroup != nullptr) paint->clipGroup->membersInside = 0;
    paint->state = 0;
}

void clearActivePaints(Raster& raster) {
    for (Paint* paint = raster.hidingPaints; paint != nullptr;) {
        Paint* next = paint->activeNext;
        clearPaintState(paint);
        paint->activeNext = nullptr;
        paint->activeLink = nullptr;
        paint = next;
    }
    raster.hidingPaints = nullptr;
    Paint** layered = raster.layeredPaints.data();
    for (int32_t i = 0; i < raster.layeredCount; i++) clearPaintState(layered[i]);
    raster.layeredCount = 0;
    raster.clippedActive = 0;
    layered[0] = nullptr;
}

// Makes room for every paint of the frame among the layered paints, their
// null, and the readable stack's worth beyond it.
bool reserveActivePaints(Raster& raster) {
    size_t wanted = static_cast<size_t>(raster.framePaints) + 1 + kMaxStackAntiAliased;
    if (!raster.layeredPaints.resize(wanted)) {
        reportAllocationFailure(kAllocRenderer);
        return false;
    }
    raster.layeredCapacity = raster.framePaints;
    raster.layeredCount = 0;
    raster.hidingPaints = nullptr;
    raster.clippedActive = 0;
    raster.layeredPaints.data()[0] = nullptr;
    return true;
}

} // namespace

// ---- the raster ----

void rasterInit(Raster& raster) {
    std::memset(static_cast<void*>(&raster), 0, sizeof(Raster));
    new (&raster.rowStarts) Vector<EdgeRecord*>();
    for (Vector<CoverageSpan>& spans : raster.coverageSpans) new (&spans) Vector<CoverageSpan>();
    new (&raster.coverageStacks) Vector<Paint*>();
    new (&raster.layeredPaints) Vector<Paint*>();
    new (&raster.crossingEvents) Vector<uintptr_t>();
    raster.factor = 1;
    raster.ditherMode = 1;
    raster.clip = rectangleEmpty();
    raster.clipPixels = rectangleEmpty();
    raster.accumulatorX = kNoAccumulator;
    renderPoolInit(raster.activeEdgePool, sizeof(ActiveEdge), 64);
    renderPoolInit(raster.rampPool, kRampSlotBytes, 16);
    renderPoolInit(raster.edgePool, sizeof(EdgeRecord), 256);
    renderPoolInit(raster.paintPool, sizeof(Paint), 64);
}

void rasterRelease(Raster& raster) {
    raster.rowStarts.release();
    renderPoolRelease(raster.activeEdgePool);
    for (Vector<CoverageSpan>& spans : raster.coverageSpans) spans.release();
    raster.coverageStacks.release();
    raster.layeredPaints.release();
    raster.crossingEvents.release();
    renderPoolRelease(raster.rampPool);
    renderPoolRelease(raster.edgePool);
    renderPoolRelease(raster.paintPool);
}

void rasterSetRow(Raster& raster, int32_t y) {
    FrameBuffer& buffer = *raster.buffer;
    int32_t memoryRow = buffer.bottomUp ? buffer.height - y - 1 : y;
    raster.row = buffer.pixels + static_cast<intptr_t>(memoryRow) * buffer.pitch;
    raster.rowNumber = y;
}

bool rasterAttach(Raster& raster, FrameBuffer* buffer, const Rectangle* clipPixels, int32_t antiAliasMode) {
    if (buffer == nullptr || !frameBufferRenderable(*buffer)) return false;
    raster.buffer = buffer;
    raster.format = buffer->format;
    raster.writer = pixelWriterForFormat(buffer->format);
    if (raster.writer == nullptr) return false;
    raster.antiAliasMode = antiAliasMode < 0 ? 0 : antiAliasMode > 2 ? 2 : antiAliasMode;
    raster.factorShift = raster.antiAliasMode;
    raster.factor = 1 << raster.factorShift;
    raster.ditherMode = raster.factor > 1 ? 2 : 1;
    // Bitmap fills are smoothed at the highest quality only.
    raster.smoothing = raster.antiAliasMode == 2;
    // Edge records hold 16-bit raster units: beyond 32767 / A pixels a
    // buffer cannot be drawn into, so the drawable part stops there.
    int32_t limit = 32767 >> raster.factorShift;
    Rectangle bounds = {0, buffer->width < limit ? buffer->width : limit, 0, buffer->height < limit ? buffer->height : limit};
    raster.clipPixels = clipPixels != nullptr ? rectangleIntersect(bounds, *clipPixels) : bounds;
    if (rectangleIsEmpty(raster.clipPixels)) {
        raster.clip = rectangleEmpty();
        return false;
    }
    int32_t a = raster.factor;
    raster.clip = {raster.clipPixels.xMin * a, raster.clipPixels.xMax * a, raster.clipPixels.yMin * a, raster.clipPixels.yMax * a};
    size_t rows = static_cast<size_t>(raster.clip.yMax - raster.clip.yMin + 1);
    if (!raster.rowStarts.resize(rows)) {
        reportAllocationFailure(kAllocRenderer);
        raster.clip = rectangleEmpty();
        return false;
    }
    return true;
}

bool rasterBeginFrame(Raster& raster) {
    if (rectangleIsEmpty(raster.clip)) return false;
    std::memset(raster.rowStarts.data(), 0, raster.rowStarts.size() * sizeof(EdgeRecord*));
    raster.activeEdges = nullptr;
    raster.activeEdgeCount = 0;
    raster.framePaints = 0;
    raster.edgesAdded = false;
    raster.layerCounter = 0;
    return true;
}

void rasterAddObject(Raster& raster, EdgeRecord* edges, Paint* paints, Paint* clipLink) {
    if (rectangleIsEmpty(raster.clip)) return;
    for (EdgeRecord* edge = edges; edge != nullptr; edge = edge->next) {
        if (edge->y0 > raster.clip.yMax || edge->y1 <= raster.clip.yMin) continue;
        int32_t index = edge->y0 - raster.clip.yMin;
        if (index < 0) index = 0;
        edge->bucketNext = raster.rowStarts[static_cast<size_t>(index)];
        raster.rowStarts[static_cast<size_t>(index)] = edge;
        raster.edgesAdded = true;
    }
    for (Paint* paint = paints; paint != nullptr; paint = paint->next) {
        paint->order = (paint->order & 0xFFFF) | raster.layerCounter;
        paint->clipLink = clipLink;
        paint->state = 0;
        paint->membersInside = 0;
        paint->activeNext = nullptr;
        paint->activeLink = nullptr;
        raster.framePaints++;
        paintBuild(raster, *paint);
        // Clip paints are transparent, so this holds for drawing paints only.
        paint->hidesBelow = !paint->transparent && clipLink == nullptr ? 1 : 0;
        paint->unclippedDrawing = paint->kind != kPaintClip && clipLink == nullptr ? 1 : 0;
    }
    raster.layerCounter += 0x10000;
}

// Turns a recorded event into the span ending at the edge's crossing, as
// paintSpan does for an opaque unclipped top paint.
[[gnu::always_inline]] inline void replayCrossing(Raster& raster, uintptr_t event, int32_t x) {
    if (event == 0) return;
    int32_t from = raster.paintedTo;
    raster.paintedTo = x;
    Paint* top = reinterpret_cast<Paint*>(event & ~uintptr_t{1});
    if (top != nullptr) recordOpaqueSpan(raster, from, x, top);
}

// Moves an edge on to row y + 1, or drops it where it ends, keeping the
// list in x order. Returns false when the order of the edges changed.
[[gnu::always_inline]] inline bool advanceEdge(Raster& raster, ActiveEdge* edge, int32_t y) {
    if (edge->lastRow <= y + 1) {
        if (edge->previous != nullptr) edge->previous->next = edge->next;
        else raster.activeEdges = edge->next;
        if (edge->next != nullptr) edge->next->previous = edge->previous;
        renderPoolGive(raster.activeEdgePool, edge);
        raster.activeEdgeCount--;
        return false;
    }
    stepEdge(edge, y + 1);
    // An edge that overtook its predecessors moves back past them (equal x
    // keeps the existing order).
    ActiveEdge* before = edge->previous;
    if (before == nullptr || before->x <= edge->x) return true;
    before->next = edge->next;
    if (edge->next != nullptr) edge->next->previous = before;
    while (before->previous != nullptr && before->previous->x > edge->x) before = before->previous;
    edge->previous = before->previous;
    edge->next = before;
    if (before->previous != nullptr) before->previous->next = edge;
    else raster.activeEdges = edge;
    before->previous = edge;
    return false;
}

// One row without anti-aliasing: spans are painted as they are crossed.
void walkDirectRow(Raster& raster, int32_t y) {
    rasterSetRow(raster, y);
    clearActivePaints(raster);
    raster.paintedTo = raster.clip.xMin;
    for (ActiveEdge* edge = raster.activeEdges; edge != nullptr;) {
        ActiveEdge* next = edge->next;
        crossEdge(raster, edge);
        advanceEdge(raster, edge, y);
        edge = next;
    }
}

// One sub-scanline: its spans are recorded. With new edges, or crossings of
// the last walk that cannot be replayed, it is walked in full; the walk
// records its events when the walk before met only hiding paints and no
// edge starts on the next sub-scanline (which would end a replay at once).
void walkSubScanline(Raster& raster, int32_t y, bool edgesAdded) {
    beginSubScanline(raster, y);
    raster.paintedTo = raster.clip.xMin;
    bool orderKept = true;
    if (raster.eventsValid && !edgesAdded) {
        const uintptr_t* events = raster.crossingEvents.data();
        for (ActiveEdge* edge = raster.activeEdges; edge != nullptr;) {
            ActiveEdge* next = edge->next;
            replayCrossing(raster, *events++, edge->x);
            orderKept &= advanceEdge(raster, edge, y);
            edge = next;
        }
        raster.eventsValid = orderKept;
        endSubScanline(raster);
        return;
    }
    clearActivePaints(raster);
    uintptr_t* events = nullptr;
    bool nextRowStarts = y + 1 < raster.clip.yMax && raster.rowStarts[static_cast<size_t>(y + 1 - raster.clip.yMin)] != nullptr;
    if (raster.walkSimple && !nextRowStarts) {
        raster.crossingEvents.clear();
        events = raster.crossingEvents.spare(static_cast<size_t>(raster.activeEdgeCount));
        if (events == nullptr) reportAllocationFailure(kAllocRenderer);
    }
    raster.walkSimple = true;
    // A walk that does not record leaves paintSpan's event alone.
    raster.edgeEvent = 1;
    for (ActiveEdge* edge = raster.activeEdges; edge != nullptr;) {
        ActiveEdge* next = edge->next;
        if (events != nullptr) raster.edgeEvent = 0;
        crossEdge(raster, edge);
        if (events != nullptr) *events++ = raster.edgeEvent;
        orderKept &= advanceEdge(raster, edge, y);
        edge = next;
    }
    if (events != nullptr) raster.crossingEvents.setSize(static_cast<size_t>(events - raster.crossingEvents.begin()));
    raster.eventsValid = orderKept && raster.walkSimple && events != nullptr;
    endSubScanline(raster);
}

void rasterPaintFrame(Raster& raster) {
    if (rectangleIsEmpty(raster.clip)) return;
    // Out of memory the frame is not drawn (the failure is reported).
    if (!reserveActivePaints(raster)) return;
    bool antiAliased = raster.antiAliasMode != 0;
    int32_t lastSub = raster.factor - 1;
    raster.eventsValid = false;
    raster.walkSimple = true;
    for (int32_t y = raster.clip.yMin; y < raster.clip.yMax; y++) {
        // New edges are inserted in x order and stepping keeps the list
        // ordered, so no separate sorting pass is needed.
        int32_t edgesBefore = raster.activeEdgeCount;
        activateRow(raster, y);
        if (!antiAliased) {
            walkDirectRow(raster, y);
            continue;
        }
        walkSubScanline(raster, y, raster.activeEdgeCount != edgesBefore);
        if ((y & lastSub) == lastSub) resolvePixelRow(raster, y >> raster.factorShift);
    }
    while (raster.activeEdges != nullptr) {
        ActiveEdge* next = raster.activeEdges->next;
        renderPoolGive(raster.activeEdgePool, raster.activeEdges);
        raster.activeEdges = next;
    }
    raster.activeEdgeCount = 0;
    raster.eventsValid = false;
    clearCoverage(raster);
    clearActivePaints(raster);
}

void geometryDiscard(Raster& raster, ObjectGeometry& geometry) {
    while (geometry.edges != nullptr) {
        EdgeRecord* next = geometry.edges->next;
        renderPoolGive(raster.edgePool, geometry.edges);
        geometry.edges = next;
    }
    while (geometry.paints != nullptr) {
        Paint* next = geometry.paints->next;
        paintRelease(raster, *geometry.paints);
        renderPoolGive(raster.paintPool, geometry.paints);
        geometry.paints = next;
    }
    geometry.built = false;
}

} // namespace vok::render
