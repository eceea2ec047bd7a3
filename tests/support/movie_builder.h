// Writes movies tag by tag in readable code, so fixtures are code and not
// hex dumps. Everything is little-endian and bit records are written most
// significant bit first, the way the stream reader reads them.
//
//   MovieBuilder movie;                       // version 5, 240 x 320 px, 12 fps
//   movie.setBackground(255, 0, 0);
//   ShapeBuilder square;
//   square.solidFill(0xFF00FF00).moveTo(0, 0).style(0, 1, 0)
//         .lineTo(200, 0).lineTo(200, 200).lineTo(0, 200).lineTo(0, 0);
//   movie.defineShape(1, square, {0, 200, 0, 200});
//   movie.placeObject2(PlaceOptions::place(1, 1).at(100, 100));
//   movie.showFrame();
//   std::vector<uint8_t> file = movie.finishContainer(false);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "movie/records.h"

namespace vok::test {

using Bytes = std::vector<uint8_t>;

// Bits needed for a signed / unsigned value.
int signedBitsFor(int32_t value);
int unsignedBitsFor(uint32_t value);

class BitWriter {
public:
    void bits(uint32_t value, int count);
    void signedBits(int32_t value, int count) { bits(static_cast<uint32_t>(value), count); }
    // Pads the last byte with zeros and returns the bytes written.
    Bytes& flush();

private:
    Bytes bytes_;
    uint32_t pending_ = 0;
    int pendingCount_ = 0;
};

// The body of one tag (or any byte record).
class Body {
public:
    Body& u8(uint32_t value);
    Body& u16(uint32_t value);
    Body& u32(uint32_t value);
    Body& bytes(const Bytes& data);
    Body& bytes(const void* data, size_t length);
    Body& string(const std::string& text); // with its NUL
    Body& wide(const std::u16string& text, bool terminate = true);
    Body& rgb(ColourWord colour);
    Body& rgba(ColourWord colour);
    Body& rectangle(const Rectangle& rectangle);
    Body& matrix(const Matrix& matrix);
    Body& colourTransform(const ColourTransform& transform, bool withAlpha);
    Body& soundInfo(const SoundInfo& info);
    const Bytes& data() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    Bytes data_;
};

// Fill and line styles plus shape records of DefineShape / DefineMorphShape.
// Coordinates are twips; edges are given as absolute points and written as
// deltas from the pen.
struct GradientStop {
    uint8_t ratio;
    ColourWord colour;
};

class ShapeBuilder {
public:
    ShapeBuilder& solidFill(ColourWord colour);
    ShapeBuilder& linearGradient(const Matrix& matrix, const std::vector<GradientStop>& stops);
    ShapeBuilder& radialGradient(const Matrix& matrix, const std::vector<GradientStop>& stops);
    ShapeBuilder& bitmapFill(uint16_t bitmapId, const Matrix& matrix, bool clipped = false);
    ShapeBuilder& lineStyle(uint16_t widthTwips, ColourWord colour);

    // A style change record with a move to (x, y).
    ShapeBuilder& moveTo(int32_t x, int32_t y);
    // A style change selecting fill 0, fill 1 and line (0 = none; -1 = keep).
    ShapeBuilder& style(int fill0, int fill1, int line);
    // Starts a new set of styles (DefineShape2 and later): the styles added
    // after this call form the new arrays.
    ShapeBuilder& newStyles();
    ShapeBuilder& lineTo(int32_t x, int32_t y);
    ShapeBuilder& curveTo(int32_t controlX, int32_t controlY, int32_t x, int32_t y);
    // A closed axis-aligned rectangle path starting at (left, top).
    ShapeBuilder& rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // Style arrays and records as they appear after the bounds of a
    // DefineShape of the given version (1, 2 or 3: 3 writes RGBA colours).
    Bytes write(int shapeVersion) const;
    // The records alone, after their fill and line index widths: the form
    // of a font's glyph (give it one fill so that style(0, 1, 0) selects it).
    Bytes writeGlyph() const { return writeRecords(1, false); }
private:
    friend class MovieBuilder;
    struct FillStyle {
        int type;
        ColourWord colour;
        Matrix matrix;
        std::vector<GradientStop> stops;
        uint16_t bitmapId;
    };
    struct LineStyle {
        uint16_t width;
        ColourWord colour;
    };
    struct Step {
        enum Kind { kMove, kStyle, kLine, kCurve, kNewStyles } kind;
        int32_t x, y, controlX, controlY;
        int fill0, fill1, line;
        size_t styleSet;
    };
    struct Styles {
        std::vector<FillStyle> fills;
        std::vector<LineStyle> lines;
    };
    void writeStyles(BitWriter&, Body& body, const Styles& styles, int shapeVersion) const;
    Bytes writeRecords(int shapeVersion, bool withStyles) const;
    std::vector<Styles> styleSets_ = {Styles{}};
    std::vector<Step> steps_;
};

// Options of a PlaceObject2 tag: set what you need.
struct ClipAction {
    uint32_t events; // event flags (16-bit in version 5 movies)
    Bytes actions;   // action records, ended by the 0 action code
};

struct PlaceOptions {
    uint16_t depth = 1;
    bool move = false;
    std::optional<uint16_t> characterId;
    std::optional<Matrix> matrix;
    std::optional<ColourTransform> colourTransform;
    std::optional<uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<uint16_t> clipDepth;
    std::vector<ClipAction> clipActions;

    static PlaceOptions place(uint16_t characterId, uint16_t depth);
    static PlaceOptions moveDepth(uint16_t depth);
    PlaceOptions& at(int32_t xTwips, int32_t yTwips);
    PlaceOptions& withMatrix(const Matrix& m);
    PlaceOptions& withColourTransform(const ColourTransform& c);
    PlaceOptions& withRatio(uint16_t r);
    PlaceOptions& named(const std::string& n);
    PlaceOptions& clipping(uint16_t depthLimit);
    PlaceOptions& onEvents(uint32_t events, const Bytes& actions);
};

// The values of one Push record that holds several (ActionBuilder::push);
// the single-value push calls each make a record of their own.
class PushValues {
public:
    PushValues& reg(uint8_t index);
    PushValues& integer(int32_t value);
    PushValues& text(const std::string& value);
    PushValues& real(double value);
    PushValues& undefined();
    PushValues& constant(uint16_t index);   // a constant pool entry (one byte below 256, else two)
    const Bytes& bytes() const { return body_.data(); }

private:
    Body body_;
};

// Assembles action records (code, optional 16-bit length and payload).
class ActionBuilder {
public:
    ActionBuilder& push(const PushValues& values);
    ActionBuilder& op(uint8_t code);                       // a code without payload (< 0x80)
    ActionBuilder& op(uint8_t code, const Bytes& payload); // a code with payload (>= 0x80)
    ActionBuilder& pushString(const std::string& text);
    ActionBuilder& pushInteger(int32_t value);
    ActionBuilder& pushFloat(float value);
    ActionBuilder& pushDouble(double value);
    ActionBuilder& pushBoolean(bool value);
    ActionBuilder& pushNull();
    ActionBuilder& pushUndefined();
    ActionBuilder& pushRegister(uint8_t index);
    ActionBuilder& pushConstant(uint16_t index);
    ActionBuilder& gotoFrame(uint16_t frame);
    ActionBuilder& gotoLabel(const std::string& label);
    ActionBuilder& getUrl(const std::string& url, const std::string& target);
    ActionBuilder& setTarget(const std::string& target);
    ActionBuilder& constantPool(const std::vector<std::string>& constants);
    ActionBuilder& jump(int16_t offset);
    ActionBuilder& branchIfTrue(int16_t offset);
    ActionBuilder& raw(const Bytes& bytes);
    // Current length in bytes (for computing branch offsets).
    size_t size() const { return bytes_.size(); }
    // The records followed by the end code 0.
    Bytes finish() const;

private:
    Bytes bytes_;
};

// A sequence of tags: the body of a movie or of a sprite. Every call
// returns the builder itself, so calls chain.
template <typename Self>
class TagSequence {
public:
    Self& tag(int code, const Bytes& body);
    Self& tag(int code, const Body& body) { return tag(code, body.data()); }
    Self& showFrame();
    Self& end();
    Self& placeObject(uint16_t characterId, uint16_t depth, const Matrix& matrix,
                         const std::optional<ColourTransform>& transform = std::nullopt);
    Self& placeObject2(const PlaceOptions& options, int movieVersion = 5);
    Self& removeObject(uint16_t characterId, uint16_t depth);
    Self& removeObject2(uint16_t depth);
    Self& doAction(const Bytes& actions);
    Self& frameLabel(const std::string& label);
    Self& startSound(uint16_t soundId, const SoundInfo& info);
    Self& soundStreamHead(uint8_t playbackFlags, uint8_t streamFlags, uint16_t samplesPerBlock, bool version2 = false);
    Self& soundStreamBlock(const Bytes& data);
    const Bytes& data() const { return data_; }
    int frames() const { return frames_; }

protected:
    Self& self() { return static_cast<Self&>(*this); }
    Bytes data_;
    int frames_ = 0;
};

class TagList : public TagSequence<TagList> {};


class MovieBuilder : public TagSequence<MovieBuilder> {
public:
    explicit MovieBuilder(int version = 5, Rectangle frame = {0, 4800, 0, 6400}, uint16_t frameRate88 = 12 << 8);

    MovieBuilder& setBackground(uint8_t red, uint8_t green, uint8_t blue);
    // DefineShape (version 1), DefineShape2 (2) or DefineShape3 (3).
    MovieBuilder& defineShape(uint16_t id, const ShapeBuilder& shape, const Rectangle& bounds, int shapeVersion = 1);
    // DefineMorphShape: start and end shapes must have the same edges in the
    // same order and the same styles (their end colours come from `end`).
    MovieBuilder& defineMorphShape(uint16_t id, const ShapeBuilder& start, const ShapeBuilder& end,
                                   const Rectangle& startBounds, const Rectangle& endBounds);
    MovieBuilder& defineSprite(uint16_t id, const TagList& timeline);
    MovieBuilder& defineSound(uint16_t id, uint8_t formatFlags, uint32_t sampleCount, const Bytes& data);
    // DefineButton2 with one record per state set and an optional action list.
    struct ButtonRecord {
        uint8_t states; // bit 0 up, 1 over, 2 down, 3 hit test
        uint16_t characterId;
        uint16_t depth;
        Matrix matrix;
    };
    MovieBuilder& defineButton(uint16_t id, const std::vector<ButtonRecord>& records, const Bytes& actions);
    MovieBuilder& defineButton2(uint16_t id, const std::vector<ButtonRecord>& records,
                                const std::vector<std::pair<uint16_t, Bytes>>& conditionActions, bool trackAsMenu = false);
    MovieBuilder& exportAssets(const std::vector<std::pair<uint16_t, std::string>>& names);
    // Vendor tags: 201 tune (flags byte then the file), 202 captions,
    // 203 description (UTF-16 text, lines separated by line feeds).
    MovieBuilder& tune(const Bytes& file, bool loop = false);
    struct Caption {
        int16_t startTenths;
        int16_t endTenths;
        uint32_t colour;
        std::u16string text;
    };
    MovieBuilder& captions(const std::vector<Caption>& entries, std::optional<uint16_t> declaredCount = std::nullopt);
    MovieBuilder& description(const std::u16string& text);

    // The plain movie file: "VOK" signature, version, total length, header,
    // tags and the End tag. `frameCount` defaults to the frames shown.
    Bytes finish(std::optional<uint16_t> frameCount = std::nullopt) const;
    // A container: "VOK", or "VOZ" with the body deflated.
    Bytes finishContainer(bool compress, std::optional<uint16_t> frameCount = std::nullopt) const;
    int version() const { return version_; }

private:
    int version_;
    Rectangle frame_;
    uint16_t frameRate88_;
};

// Deflates the body of a plain file into a "VOZ" container.
Bytes compressContainer(const Bytes& plainFile);

} // namespace vok::test
