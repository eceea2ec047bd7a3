/*
 * Builds movie files in memory for the tests: Body writes little-endian integers, strings and
 * bit-packed records; BitWriter packs bit fields from the most significant bit down. ShapeBuilder
 * records style sets and drawing steps and turns them into shape records. ActionBuilder and
 * PushValues assemble action byte code. TagSequence frames each tag body with a short or long
 * header, and MovieBuilder adds definition tags to the same byte list. MovieBuilder::finish then
 * puts the header in front, appends an end tag and patches the total length; compressContainer can
 * deflate everything after the first 8 bytes.
 */
#include "movie_builder.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <zlib.h>

namespace vok::test {

// Returns the fewest two's-complement bits that hold value, with 0 needing none. For 1, one bit
// only reaches [-1, 0], so it takes 2; -1 fits in 1; 5 needs 4 bits, for [-8, 7].
int signedBitsFor(int32_t value) {
    if (value == 0) return 0;
    int bits = 1;
    while (bits < 32 && (value < -(int64_t(1) << (bits - 1)) || value >= (int64_t(1) << (bits - 1)))) bits++;
    return bits;
}

// Counts bits up to the highest set bit: 0 gives 0, 3 gives 2, 4 gives 3.
int unsignedBitsFor(uint32_t value) {
    int bits = 0;
    while (bits < 32 && (value >> bits) != 0) bits++;
    return bits;
}

namespace {

// Every value in a record shares one field width, so the widest value sets it.
int maxSignedBits(std::initializer_list<int32_t> values) {
    int bits = 0;
    for (int32_t value : values) bits = std::max(bits, signedBitsFor(value));
    return bits;
}

} // namespace

// Shifts bits in from the top of value downward; each full byte goes to bytes_ as soon as it
// fills.
void BitWriter::bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
        pending_ = pending_ << 1 | ((value >> i) & 1);
        if (++pendingCount_ == 8) {
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pendingCount_ = 0;
        }
    }
}

// Pads the partial byte with zero bits on the low side, so three pending bits 101 become 10100000.
// Calling it again with nothing pending changes nothing.
Bytes& BitWriter::flush() {
    if (pendingCount_ > 0) {
        bytes_.push_back(static_cast<uint8_t>(pending_ << (8 - pendingCount_)));
        pending_ = 0;
        pendingCount_ = 0;
    }
    return bytes_;
}

Body& Body::u8(uint32_t value) {
    data_.push_back(static_cast<uint8_t>(value));
    return *this;
}
// Little-endian: the low byte goes first, and u32 is two u16 halves with the low half first.
Body& Body::u16(uint32_t value) { return u8(value).u8(value >> 8); }
Body& Body::u32(uint32_t value) { return u16(value).u16(value >> 16); }
Body& Body::bytes(const Bytes& data) {
    data_.insert(data_.end(), data.begin(), data.end());
    return *this;
}
Body& Body::bytes(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + length);
    return *this;
}
Body& Body::string(const std::string& text) {
    bytes(text.data(), text.size());
    return u8(0);
}
Body& Body::wide(const std::u16string& text, bool terminate) {
    for (char16_t unit : text) u16(unit);
    if (terminate) u16(0);
    return *this;
}
// Writes the low byte of the colour word first; rgba adds the top byte as a fourth.
Body& Body::rgb(ColourWord colour) { return u8(colour).u8(colour >> 8).u8(colour >> 16); }
Body& Body::rgba(ColourWord colour) { return rgb(colour).u8(colour >> 24); }

Body& Body::rectangle(const Rectangle& r) {
    BitWriter writer;
    // One 5-bit width covers all four edges. For xMax 200 and the rest 0, the width is 9, since 9
    // bits span [-256, 255].
    int bits = maxSignedBits({r.xMin, r.xMax, r.yMin, r.yMax});
    writer.bits(bits, 5);
    writer.signedBits(r.xMin, bits);
    writer.signedBits(r.xMax, bits);
    writer.signedBits(r.yMin, bits);
    writer.signedBits(r.yMax, bits);
    return bytes(writer.flush());
}

Body& Body::matrix(const Matrix& m) {
    BitWriter writer;
    // Scale is written only when a or d differ from 0x10000; otherwise the record holds a single
    // zero bit for it.
    bool hasScale = m.a != 0x10000 || m.d != 0x10000;
    writer.bits(hasScale, 1);
    if (hasScale) {
        int bits = maxSignedBits({m.a, m.d});
        writer.bits(bits, 5);
        writer.signedBits(m.a, bits);
        writer.signedBits(m.d, bits);
    }
    bool hasRotate = m.b != 0 || m.c != 0;
    writer.bits(hasRotate, 1);
    if (hasRotate) {
        int bits = maxSignedBits({m.b, m.c});
        writer.bits(bits, 5);
        writer.signedBits(m.b, bits);
        writer.signedBits(m.c, bits);
    }
    int bits = maxSignedBits({m.tx, m.ty});
    writer.bits(bits, 5);
    writer.signedBits(m.tx, bits);
    writer.signedBits(m.ty, bits);
    return bytes(writer.flush());
}

Body& Body::colourTransform(const ColourTransform& t, bool withAlpha) {
    BitWriter writer;
    bool add = (t.flags & kTransformAdd) != 0;
    bool multiply = (t.flags & kTransformMultiply) != 0;
    int bits = 0;
    // Add and multiply terms share one 4-bit width. Alpha terms count toward it only when they
    // will be written.
    if (multiply) bits = std::max(bits, maxSignedBits({t.redMultiply, t.greenMultiply, t.blueMultiply, withAlpha ? t.alphaMultiply : 0}));
    if (add) bits = std::max(bits, maxSignedBits({t.redAdd, t.greenAdd, t.blueAdd, withAlpha ? t.alphaAdd : 0}));
    writer.bits(add, 1);
    writer.bits(multiply, 1);
    writer.bits(bits, 4);
    if (multiply) {
        writer.signedBits(t.redMultiply, bits);
        writer.signedBits(t.greenMultiply, bits);
        writer.signedBits(t.blueMultiply, bits);
        if (withAlpha) writer.signedBits(t.alphaMultiply, bits);
    }
    if (add) {
        writer.signedBits(t.redAdd, bits);
        writer.signedBits(t.greenAdd, bits);
        writer.signedBits(t.blueAdd, bits);
        if (withAlpha) writer.signedBits(t.alphaAdd, bits);
    }
    return bytes(writer.flush());
}

Body& Body::soundInfo(const SoundInfo& info) {
    // The sync flags go in the high nibble. Each low bit marks an optional field, and the fields
    // follow in the order of those bits: in point, out point, loop count, then the envelope.
    uint32_t flags = info.syncFlags << 4;
    if (info.envelopeCount > 0) flags |= 8;
    if (info.loopCount > 0) flags |= 4;
    if (info.outPoint > 0) flags |= 2;
    if (info.inPoint > 0) flags |= 1;
    u8(flags);
    if (flags & 1) u32(info.inPoint);
    if (flags & 2) u32(info.outPoint);
    if (flags & 4) u16(info.loopCount);
    if (flags & 8) {
        u8(info.envelopeCount);
        for (int i = 0; i < info.envelopeCount; i++) {
            u32(info.envelope[i].position).u16(info.envelope[i].leftLevel).u16(info.envelope[i].rightLevel);
        }
    }
    return *this;
}

// ---------------------------------------------------------------- shapes

ShapeBuilder& ShapeBuilder::solidFill(ColourWord colour) {
    // Each style method appends to the last set in styleSets_, which is the one opened by the most
    // recent newStyles call.
    styleSets_.back().fills.push_back(FillStyle{0x00, colour, kIdentityMatrix, {}, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::linearGradient(const Matrix& matrix, const std::vector<GradientStop>& stops) {
    styleSets_.back().fills.push_back(FillStyle{0x10, 0, matrix, stops, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::radialGradient(const Matrix& matrix, const std::vector<GradientStop>& stops) {
    styleSets_.back().fills.push_back(FillStyle{0x12, 0, matrix, stops, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::bitmapFill(uint16_t bitmapId, const Matrix& matrix, bool clipped) {
    styleSets_.back().fills.push_back(FillStyle{clipped ? 0x41 : 0x40, 0, matrix, {}, bitmapId});
    return *this;
}
ShapeBuilder& ShapeBuilder::lineStyle(uint16_t widthTwips, ColourWord colour) {
    styleSets_.back().lines.push_back(LineStyle{widthTwips, colour});
    return *this;
}
ShapeBuilder& ShapeBuilder::moveTo(int32_t x, int32_t y) {
    // In a step, -1 in the fill and line slots means that slot is left unchanged. Only kStyle
    // steps set them, and only kNewStyles sets the last field, the index of its style set.
    steps_.push_back(Step{Step::kMove, x, y, 0, 0, -1, -1, -1, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::style(int fill0, int fill1, int line) {
    steps_.push_back(Step{Step::kStyle, 0, 0, 0, 0, fill0, fill1, line, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::newStyles() {
    styleSets_.push_back(Styles{});
    steps_.push_back(Step{Step::kNewStyles, 0, 0, 0, 0, -1, -1, -1, styleSets_.size() - 1});
    return *this;
}
ShapeBuilder& ShapeBuilder::lineTo(int32_t x, int32_t y) {
    steps_.push_back(Step{Step::kLine, x, y, 0, 0, -1, -1, -1, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::curveTo(int32_t controlX, int32_t controlY, int32_t x, int32_t y) {
    steps_.push_back(Step{Step::kCurve, x, y, controlX, controlY, -1, -1, -1, 0});
    return *this;
}
ShapeBuilder& ShapeBuilder::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Goes clockwise from the top-left corner and ends back at it, so the outline is closed.
    return moveTo(left, top).lineTo(right, top).lineTo(right, bottom).lineTo(left, bottom).lineTo(left, top);
}

namespace {

void writeCount(Body& body, size_t count, int shapeVersion) {
    // From shape version 2, a count of 255 or more is written as the escape 0xFF followed by a
    // 16-bit count. For example, 300 fills become FF 2C 01.
    if (count >= 0xFF && shapeVersion >= 2) {
        body.u8(0xFF).u16(static_cast<uint32_t>(count));
    } else {
        body.u8(static_cast<uint32_t>(count));
    }
}

void writeColour(Body& body, ColourWord colour, int shapeVersion) {
    if (shapeVersion >= 3) {
        body.rgba(colour);
    } else {
        body.rgb(colour);
    }
}

} // namespace

// The BitWriter argument is ignored: the style arrays are whole bytes written straight into body.
void ShapeBuilder::writeStyles(BitWriter&, Body& body, const Styles& styles, int shapeVersion) const {
    writeCount(body, styles.fills.size(), shapeVersion);
    for (const FillStyle& fill : styles.fills) {
        body.u8(fill.type);
        // The type bytes match the builders: 0x00 from solidFill, 0x10 and 0x12 from the
        // gradients, and 0x40 or 0x41 from bitmapFill, which is handled by the else branch.
        if (fill.type == 0x00) {
            writeColour(body, fill.colour, shapeVersion);
        } else if (fill.type == 0x10 || fill.type == 0x12) {
            body.matrix(fill.matrix);
            body.u8(static_cast<uint32_t>(fill.stops.size()));
            for (const GradientStop& stop : fill.stops) {
                body.u8(stop.ratio);
                writeColour(body, stop.colour, shapeVersion);
            }
        } else {
            body.u16(fill.bitmapId);
            body.matrix(fill.matrix);
        }
    }
    writeCount(body, styles.lines.size(), shapeVersion);
    for (const LineStyle& line : styles.lines) {
        body.u16(line.width);
        writeColour(body, line.colour, shapeVersion);
    }
}

Bytes ShapeBuilder::writeRecords(int shapeVersion, bool withStyles) const {
    Body body;
    size_t currentSet = 0;
    // The widths of the style index fields follow the size of the current set: 3 fills give 2
    // bits, 4 fills give 3.
    auto bitsFor = [&](size_t set) {
        return std::pair<int, int>(unsignedBitsFor(static_cast<uint32_t>(styleSets_[set].fills.size())),
                                   unsignedBitsFor(static_cast<uint32_t>(styleSets_[set].lines.size())));
    };
    BitWriter unused;
    // Morph shapes call this with withStyles false and write their own paired style arrays
    // instead.
    if (withStyles) writeStyles(unused, body, styleSets_[0], shapeVersion);
    auto [fillBits, lineBits] = bitsFor(0);
    BitWriter writer;
    writer.bits(fillBits, 4);
    writer.bits(lineBits, 4);
    int32_t penX = 0, penY = 0;
    for (size_t i = 0; i < steps_.size(); i++) {
        const Step& step = steps_[i];
        switch (step.kind) {
        case Step::kMove:
        case Step::kStyle: {
            // Merge a move with an immediately following style change.
            bool move = step.kind == Step::kMove;
            const Step* styleStep = step.kind == Step::kStyle ? &step : nullptr;
            // A move followed by a style step becomes one record, and the style step is consumed
            // by advancing i.
            if (move && i + 1 < steps_.size() && steps_[i + 1].kind == Step::kStyle) styleStep = &steps_[++i];
            bool hasFill0 = styleStep && styleStep->fill0 >= 0;
            bool hasFill1 = styleStep && styleStep->fill1 >= 0;
            bool hasLine = styleStep && styleStep->line >= 0;
            // The first bit marks a non-edge record, then come the new-styles, line, fill1, fill0
            // and move flags.
            writer.bits(0, 1);
            writer.bits(0, 1); // new styles are written by their own record
            writer.bits(hasLine, 1);
            writer.bits(hasFill1, 1);
            writer.bits(hasFill0, 1);
            writer.bits(move, 1);
            if (move) {
                int bits = maxSignedBits({step.x, step.y});
                writer.bits(bits, 5);
                writer.signedBits(step.x, bits);
                writer.signedBits(step.y, bits);
                penX = step.x;
                penY = step.y;
            }
            if (hasFill0) writer.bits(styleStep->fill0, fillBits);
            if (hasFill1) writer.bits(styleStep->fill1, fillBits);
            if (hasLine) writer.bits(styleStep->line, lineBits);
            break;
        }
        case Step::kNewStyles: {
            writer.bits(0, 1);
            writer.bits(1, 1);
            writer.bits(0, 4);
            // Ends the record at a byte boundary. The bytes so far are copied out and the style
            // arrays appended after them; the writer is emptied, so feeding the bytes back in
            // keeps the arrays byte-aligned in the output.
            Bytes& sofar = writer.flush();
            Body styles;
            styles.bytes(sofar);
            sofar.clear();
            currentSet = step.styleSet;
            writeStyles(unused, styles, styleSets_[currentSet], shapeVersion);
            // Later style indices and the count fields written below use the new set's widths.
            std::tie(fillBits, lineBits) = bitsFor(currentSet);
            writer.flush();
            // Continue after the aligned style arrays.
            for (uint8_t byte : styles.data()) writer.bits(byte, 8);
            writer.bits(fillBits, 4);
            writer.bits(lineBits, 4);
            break;
        }
        case Step::kLine: {
            int32_t dx = step.x - penX, dy = step.y - penY;
            // The width is stored as width minus 2 in four bits, so it is never below 2. A line
            // from (0,0) to (100,0) has dx 100, width 8, and writes 11, 0110, 0, 0, then 100 in 8
            // bits.
            int bits = std::max(2, maxSignedBits({dx, dy}));
            writer.bits(1, 1);
            writer.bits(1, 1);
            writer.bits(bits - 2, 4);
            // Only a diagonal edge stores both deltas. Otherwise one bit says whether the edge is
            // vertical, and the single nonzero delta follows.
            if (dx != 0 && dy != 0) {
                writer.bits(1, 1);
                writer.signedBits(dx, bits);
                writer.signedBits(dy, bits);
            } else {
                writer.bits(0, 1);
                writer.bits(dx == 0, 1);
                writer.signedBits(dx == 0 ? dy : dx, bits);
            }
            penX = step.x;
            penY = step.y;
            break;
        }
        case Step::kCurve: {
            // The control point is relative to the pen, and the anchor is relative to the control
            // point.
            int32_t cdx = step.controlX - penX, cdy = step.controlY - penY;
            int32_t adx = step.x - step.controlX, ady = step.y - step.controlY;
            int bits = std::max(2, maxSignedBits({cdx, cdy, adx, ady}));
            writer.bits(1, 1);
            writer.bits(0, 1);
            writer.bits(bits - 2, 4);
            writer.signedBits(cdx, bits);
            writer.signedBits(cdy, bits);
            writer.signedBits(adx, bits);
            writer.signedBits(ady, bits);
            penX = step.x;
            penY = step.y;
            break;
        }
        }
    }
    // Six zero bits mark the end: a non-edge record with no flags set.
    writer.bits(0, 6); // end of shape
    body.bytes(writer.flush());
    return body.data();
}

Bytes ShapeBuilder::write(int shapeVersion) const { return writeRecords(shapeVersion, true); }

// ---------------------------------------------------------- place options

PlaceOptions PlaceOptions::place(uint16_t characterId, uint16_t depth) {
    PlaceOptions options;
    options.depth = depth;
    options.characterId = characterId;
    return options;
}
PlaceOptions PlaceOptions::moveDepth(uint16_t depth) {
    PlaceOptions options;
    options.depth = depth;
    options.move = true;
    return options;
}
PlaceOptions& PlaceOptions::at(int32_t x, int32_t y) {
    // Replaces any earlier matrix with a pure translation.
    Matrix m = kIdentityMatrix;
    m.tx = x;
    m.ty = y;
    matrix = m;
    return *this;
}
PlaceOptions& PlaceOptions::withMatrix(const Matrix& m) {
    matrix = m;
    return *this;
}
PlaceOptions& PlaceOptions::withColourTransform(const ColourTransform& c) {
    colourTransform = c;
    return *this;
}
PlaceOptions& PlaceOptions::withRatio(uint16_t r) {
    ratio = r;
    return *this;
}
PlaceOptions& PlaceOptions::named(const std::string& n) {
    name = n;
    return *this;
}
PlaceOptions& PlaceOptions::clipping(uint16_t depthLimit) {
    clipDepth = depthLimit;
    return *this;
}
// Each call adds one event record. placeObject2 ORs all their events into the header mask.
PlaceOptions& PlaceOptions::onEvents(uint32_t events, const Bytes& actions) {
    clipActions.push_back(ClipAction{events, actions});
    return *this;
}

// ----------------------------------------------------------------- actions

ActionBuilder& ActionBuilder::op(uint8_t code) {
    bytes_.push_back(code);
    return *this;
}
// An operation with a payload carries a 16-bit little-endian payload length after its code. Codes
// written by the single-argument form have no length.
ActionBuilder& ActionBuilder::op(uint8_t code, const Bytes& payload) {
    bytes_.push_back(code);
    bytes_.push_back(static_cast<uint8_t>(payload.size()));
    bytes_.push_back(static_cast<uint8_t>(payload.size() >> 8));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
}
PushValues& PushValues::reg(uint8_t index) {
    // Each pushed value is a type byte followed by its data. PushValues collects several values
    // for one push operation, while each pushX method emits a separate push.
    body_.u8(4).u8(index);
    return *this;
}
PushValues& PushValues::integer(int32_t value) {
    body_.u8(7).u32(static_cast<uint32_t>(value));
    return *this;
}
PushValues& PushValues::text(const std::string& value) {
    body_.u8(0).string(value);
    return *this;
}
PushValues& PushValues::real(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Doubles are stored high word first, each word little-endian.
    body_.u8(6).u32(static_cast<uint32_t>(bits >> 32)).u32(static_cast<uint32_t>(bits));
    return *this;
}
PushValues& PushValues::undefined() {
    body_.u8(3);
    return *this;
}
PushValues& PushValues::constant(uint16_t index) {
    // Indexes under 256 use the one-byte form 8. Larger ones use form 9 with a 16-bit index, so
    // 300 becomes 9, 2C, 01.
    if (index < 256) body_.u8(8).u8(static_cast<uint8_t>(index));
    else body_.u8(9).u8(static_cast<uint8_t>(index)).u8(static_cast<uint8_t>(index >> 8));
    return *this;
}
ActionBuilder& ActionBuilder::push(const PushValues& values) { return op(0x96, values.bytes()); }
ActionBuilder& ActionBuilder::pushString(const std::string& text) {
    Body body;
    body.u8(0).string(text);
    return op(0x96, body.data());
}
ActionBuilder& ActionBuilder::pushInteger(int32_t value) {
    Body body;
    body.u8(7).u32(static_cast<uint32_t>(value));
    return op(0x96, body.data());
}
ActionBuilder& ActionBuilder::pushFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Body body;
    body.u8(1).u32(bits);
    return op(0x96, body.data());
}
ActionBuilder& ActionBuilder::pushDouble(double value) { return push(PushValues().real(value)); }
ActionBuilder& ActionBuilder::pushBoolean(bool value) { return op(0x96, Bytes{5, static_cast<uint8_t>(value)}); }
ActionBuilder& ActionBuilder::pushNull() { return op(0x96, Bytes{2}); }
ActionBuilder& ActionBuilder::pushUndefined() { return op(0x96, Bytes{3}); }
ActionBuilder& ActionBuilder::pushRegister(uint8_t index) { return op(0x96, Bytes{4, index}); }
ActionBuilder& ActionBuilder::pushConstant(uint16_t index) {
    if (index < 256) return op(0x96, Bytes{8, static_cast<uint8_t>(index)});
    return op(0x96, Bytes{9, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
}
ActionBuilder& ActionBuilder::gotoFrame(uint16_t frame) {
    return op(0x81, Bytes{static_cast<uint8_t>(frame), static_cast<uint8_t>(frame >> 8)});
}
ActionBuilder& ActionBuilder::gotoLabel(const std::string& label) {
    Body body;
    body.string(label);
    return op(0x8C, body.data());
}
ActionBuilder& ActionBuilder::getUrl(const std::string& url, const std::string& target) {
    Body body;
    body.string(url).string(target);
    return op(0x83, body.data());
}
ActionBuilder& ActionBuilder::setTarget(const std::string& target) {
    Body body;
    body.string(target);
    return op(0x8B, body.data());
}
ActionBuilder& ActionBuilder::constantPool(const std::vector<std::string>& constants) {
    Body body;
    body.u16(static_cast<uint32_t>(constants.size()));
    for (const std::string& text : constants) body.string(text);
    return op(0x88, body.data());
}
ActionBuilder& ActionBuilder::jump(int16_t offset) {
    return op(0x99, Bytes{static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
}
ActionBuilder& ActionBuilder::branchIfTrue(int16_t offset) {
    return op(0x9D, Bytes{static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
}
ActionBuilder& ActionBuilder::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}
// Appends the terminating zero to a copy, so the builder can still be extended and finished again.
Bytes ActionBuilder::finish() const {
    Bytes result = bytes_;
    result.push_back(0);
    return result;
}

// -------------------------------------------------------------------- tags

template <typename Self>
Self& TagSequence<Self>::tag(int code, const Bytes& body) {
    // Short headers for short bodies; the long form otherwise (and always for
    // the tags whose readers expect it is not required by the format).
    if (body.size() < 0x3F) {
        // Bodies under 0x3F bytes put their length in the low 6 bits. Code 26 with a 10-byte body
        // gives 0x068A, written as 8A 06.
        uint32_t header = static_cast<uint32_t>(code) << 6 | static_cast<uint32_t>(body.size());
        data_.push_back(static_cast<uint8_t>(header));
        data_.push_back(static_cast<uint8_t>(header >> 8));
    } else {
        // 0x3F in the length bits means a 32-bit little-endian length follows.
        uint32_t header = static_cast<uint32_t>(code) << 6 | 0x3F;
        data_.push_back(static_cast<uint8_t>(header));
        data_.push_back(static_cast<uint8_t>(header >> 8));
        uint32_t length = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; i++) data_.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    data_.insert(data_.end(), body.begin(), body.end());
    return self();
}

template <typename Self>
Self& TagSequence<Self>::showFrame() {
    // frames_ supplies the frame count for defineSprite and for finish unless one is given.
    frames_++;
    return this->tag(1, Bytes{});
}
template <typename Self>
Self& TagSequence<Self>::end() { return this->tag(0, Bytes{}); }

template <typename Self>
Self& TagSequence<Self>::placeObject(uint16_t characterId, uint16_t depth, const Matrix& matrix,
                              const std::optional<ColourTransform>& transform) {
    Body body;
    body.u16(characterId).u16(depth).matrix(matrix);
    if (transform) body.colourTransform(*transform, false);
    return this->tag(4, body);
}

template <typename Self>
Self& TagSequence<Self>::placeObject2(const PlaceOptions& o, int movieVersion) {
    Body body;
    // Each present option sets one flag bit, and the fields follow in the same order as the bits.
    uint32_t flags = (o.move ? 1 : 0) | (o.characterId ? 2 : 0) | (o.matrix ? 4 : 0) | (o.colourTransform ? 8 : 0) |
                     (o.ratio ? 16 : 0) | (o.name ? 32 : 0) | (o.clipDepth ? 64 : 0) |
                     (!o.clipActions.empty() ? 128 : 0);
    body.u8(flags).u16(o.depth);
    if (o.characterId) body.u16(*o.characterId);
    if (o.matrix) body.matrix(*o.matrix);
    if (o.colourTransform) body.colourTransform(*o.colourTransform, true);
    if (o.ratio) body.u16(*o.ratio);
    if (o.name) body.string(*o.name);
    if (o.clipDepth) body.u16(*o.clipDepth);
    if (!o.clipActions.empty()) {
        // From movie version 6 the event masks are 32 bits wide, and 16 bits before that. The
        // block is a zero word, the union of all events, one record per action (events, a 32-bit
        // length, the bytes), and a zero mask to end it.
        bool wide = movieVersion >= 6;
        uint32_t all = 0;
        for (const ClipAction& action : o.clipActions) all |= action.events;
        body.u16(0);
        wide ? body.u32(all) : body.u16(all);
        for (const ClipAction& action : o.clipActions) {
            wide ? body.u32(action.events) : body.u16(action.events);
            body.u32(static_cast<uint32_t>(action.actions.size())).bytes(action.actions);
        }
        wide ? body.u32(0) : body.u16(0);
    }
    return this->tag(26, body);
}

template <typename Self>
Self& TagSequence<Self>::removeObject(uint16_t characterId, uint16_t depth) {
    return this->tag(5, Body().u16(characterId).u16(depth));
}
template <typename Self>
Self& TagSequence<Self>::removeObject2(uint16_t depth) { return this->tag(28, Body().u16(depth)); }
template <typename Self>
Self& TagSequence<Self>::doAction(const Bytes& actions) { return this->tag(12, actions); }
template <typename Self>
Self& TagSequence<Self>::frameLabel(const std::string& label) { return this->tag(43, Body().string(label)); }
template <typename Self>
Self& TagSequence<Self>::startSound(uint16_t soundId, const SoundInfo& info) {
    return this->tag(15, Body().u16(soundId).soundInfo(info));
}
template <typename Self>
Self& TagSequence<Self>::soundStreamHead(uint8_t playbackFlags, uint8_t streamFlags, uint16_t samplesPerBlock, bool version2) {
    return this->tag(version2 ? 45 : 18, Body().u8(playbackFlags).u8(streamFlags).u16(samplesPerBlock));
}
template <typename Self>
Self& TagSequence<Self>::soundStreamBlock(const Bytes& data) { return this->tag(19, data); }

// The member templates are defined only in this file, so these two instantiations are the only
// ones other files can link against.
template class TagSequence<TagList>;
template class TagSequence<MovieBuilder>;

// ------------------------------------------------------------------ movies

MovieBuilder::MovieBuilder(int version, Rectangle frame, uint16_t frameRate88)
    : version_(version), frame_(frame), frameRate88_(frameRate88) {}

MovieBuilder& MovieBuilder::setBackground(uint8_t red, uint8_t green, uint8_t blue) {
    tag(9, Body().u8(red).u8(green).u8(blue));
    return *this;
}

MovieBuilder& MovieBuilder::defineShape(uint16_t id, const ShapeBuilder& shape, const Rectangle& bounds, int shapeVersion) {
    // shapeVersion indexes the table, and values outside 1 to 3 fall back to entry 1, so version 3
    // gives code 32 and version 0 gives code 2.
    static const int kCodes[4] = {2, 2, 22, 32};
    Body body;
    body.u16(id).rectangle(bounds).bytes(shape.write(shapeVersion));
    tag(kCodes[shapeVersion < 1 || shapeVersion > 3 ? 1 : shapeVersion], body);
    return *this;
}

MovieBuilder& MovieBuilder::defineMorphShape(uint16_t id, const ShapeBuilder& start, const ShapeBuilder& end,
                                             const Rectangle& startBounds, const Rectangle& endBounds) {
    Body styles;
    // Each start style is paired with the end style at the same index. A missing end entry falls
    // back to the start entry. Colours are always four bytes, and counts follow version 2 rules.
    const auto& startStyles = start.styleSets_[0];
    const auto& endStyles = end.styleSets_[0];
    writeCount(styles, startStyles.fills.size(), 2);
    for (size_t i = 0; i < startStyles.fills.size(); i++) {
        const auto& a = startStyles.fills[i];
        const auto& b = i < endStyles.fills.size() ? endStyles.fills[i] : a;
        styles.u8(a.type);
        if (a.type == 0x00) {
            styles.rgba(a.colour).rgba(b.colour);
        } else if (a.type == 0x10 || a.type == 0x12) {
            styles.matrix(a.matrix).matrix(b.matrix).u8(static_cast<uint32_t>(a.stops.size()));
            for (size_t k = 0; k < a.stops.size(); k++) {
                const GradientStop& s0 = a.stops[k];
                const GradientStop& s1 = k < b.stops.size() ? b.stops[k] : s0;
                styles.u8(s0.ratio).rgba(s0.colour).u8(s1.ratio).rgba(s1.colour);
            }
        } else {
            styles.u16(a.bitmapId).matrix(a.matrix).matrix(b.matrix);
        }
    }
    writeCount(styles, startStyles.lines.size(), 2);
    for (size_t i = 0; i < startStyles.lines.size(); i++) {
        const auto& a = startStyles.lines[i];
        const auto& b = i < endStyles.lines.size() ? endStyles.lines[i] : a;
        styles.u16(a.width).u16(b.width).rgba(a.colour).rgba(b.colour);
    }
    // Edges come without style arrays, because the paired arrays above replace them.
    Bytes startEdges = start.writeRecords(3, false);
    Bytes endEdges = end.writeRecords(3, false);
    Body body;
    body.u16(id).rectangle(startBounds).rectangle(endBounds);
    // Offset from after this field to the end edges.
    body.u32(static_cast<uint32_t>(styles.size() + startEdges.size()));
    body.bytes(styles.data()).bytes(startEdges).bytes(endEdges);
    tag(46, body);
    return *this;
}

MovieBuilder& MovieBuilder::defineSprite(uint16_t id, const TagList& timeline) {
    Body body;
    // The frame count is the number of showFrame calls on the timeline.
    body.u16(id).u16(static_cast<uint32_t>(timeline.frames())).bytes(timeline.data());
    body.u16(0); // End tag of the sprite's timeline
    tag(39, body);
    return *this;
}

MovieBuilder& MovieBuilder::defineSound(uint16_t id, uint8_t formatFlags, uint32_t sampleCount, const Bytes& data) {
    tag(14, Body().u16(id).u8(formatFlags).u32(sampleCount).bytes(data));
    return *this;
}

MovieBuilder& MovieBuilder::defineButton(uint16_t id, const std::vector<ButtonRecord>& records, const Bytes& actions) {
    Body body;
    body.u16(id);
    for (const ButtonRecord& record : records) {
        body.u8(record.states).u16(record.characterId).u16(record.depth).matrix(record.matrix);
    }
    // The zero ends the character records. The actions follow as given, so their terminator comes
    // from the caller, such as ActionBuilder::finish.
    body.u8(0).bytes(actions);
    tag(7, body);
    return *this;
}

MovieBuilder& MovieBuilder::defineButton2(uint16_t id, const std::vector<ButtonRecord>& records,
                                          const std::vector<std::pair<uint16_t, Bytes>>& conditionActions,
                                          bool trackAsMenu) {
    Body recordBytes;
    for (const ButtonRecord& record : records) {
        recordBytes.u8(record.states).u16(record.characterId).u16(record.depth).matrix(record.matrix);
        // Every record gets the identity colour transform, with alpha.
        recordBytes.colourTransform(kIdentityColourTransform, true);
    }
    recordBytes.u8(0);
    Body body;
    body.u16(id).u8(trackAsMenu ? 1 : 0);
    // The offset counts from this field to the first condition block: its own 2 bytes plus the
    // records. It is 0 when no condition actions follow.
    body.u16(conditionActions.empty() ? 0 : static_cast<uint32_t>(recordBytes.size() + 2));
    body.bytes(recordBytes.data());
    for (size_t i = 0; i < conditionActions.size(); i++) {
        const auto& [conditions, actions] = conditionActions[i];
        bool last = i + 1 == conditionActions.size();
        // Each block starts with the distance to the next block: the 2-byte offset, the 2-byte
        // conditions and the actions. The last block stores 0.
        body.u16(last ? 0 : static_cast<uint32_t>(actions.size() + 4)).u16(conditions).bytes(actions);
    }
    tag(34, body);
    return *this;
}

MovieBuilder& MovieBuilder::exportAssets(const std::vector<std::pair<uint16_t, std::string>>& names) {
    Body body;
    body.u16(static_cast<uint32_t>(names.size()));
    for (const auto& [id, name] : names) body.u16(id).string(name);
    tag(56, body);
    return *this;
}

MovieBuilder& MovieBuilder::tune(const Bytes& file, bool loop) {
    tag(201, Body().u8(loop ? 1 : 0).bytes(file));
    return *this;
}

MovieBuilder& MovieBuilder::captions(const std::vector<Caption>& entries, std::optional<uint16_t> declaredCount) {
    Body body;
    // declaredCount can write a count that differs from the number of entries written.
    body.u16(declaredCount ? *declaredCount : static_cast<uint32_t>(entries.size()));
    for (const Caption& caption : entries) {
        // Times are cast to 16 bits and written as given in tenths.
        body.u16(static_cast<uint16_t>(caption.startTenths)).u16(static_cast<uint16_t>(caption.endTenths));
        body.u32(caption.colour).wide(caption.text);
    }
    tag(202, body);
    return *this;
}

MovieBuilder& MovieBuilder::description(const std::u16string& text) {
    tag(203, Body().wide(text));
    return *this;
}

Bytes MovieBuilder::finish(std::optional<uint16_t> frameCount) const {
    Body header;
    // The frame rate is written as the stored 16-bit value, and frameCount overrides the counted
    // frames.
    header.rectangle(frame_).u16(frameRate88_).u16(frameCount ? *frameCount : static_cast<uint32_t>(frames_));
    // The length bytes at offsets 4 to 7 are placeholders, patched below once the full size is
    // known.
    Bytes file = {'V', 'O', 'K', static_cast<uint8_t>(version_), 0, 0, 0, 0};
    file.insert(file.end(), header.data().begin(), header.data().end());
    file.insert(file.end(), data_.begin(), data_.end());
    file.push_back(0); // End tag
    file.push_back(0);
    uint32_t total = static_cast<uint32_t>(file.size());
    // The total covers the whole file: the 8-byte header, the movie header, the tags and the end
    // tag.
    for (int i = 0; i < 4; i++) file[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return file;
}

Bytes MovieBuilder::finishContainer(bool compress, std::optional<uint16_t> frameCount) const {
    Bytes plain = finish(frameCount);
    return compress ? compressContainer(plain) : plain;
}

Bytes compressContainer(const Bytes& plainFile) {
    uLongf bound = compressBound(static_cast<uLong>(plainFile.size()));
    Bytes file(8 + bound);
    // The copied header keeps the uncompressed total length. Only the signature and byte 3 change,
    // and byte 3 is set to 5.
    std::memcpy(file.data(), plainFile.data(), 8);
    file[0] = 'V';
    file[1] = 'O';
    file[2] = 'Z';
    file[3] = 5;
    // Everything after the 8-byte header is deflated at level 9. compress2 sets bound to the bytes
    // actually written, and the resize trims to that.
    compress2(file.data() + 8, &bound, plainFile.data() + 8, static_cast<uLong>(plainFile.size() - 8), 9);
    file.resize(8 + bound);
    return file;
}

} // namespace vok::test
