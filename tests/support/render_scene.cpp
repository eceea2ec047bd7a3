// Hand-built display trees for renderer tests (see render_scene.h).
#include "render_scene.h"

#include <cstring>

#include "movie/dictionary.h"
#include "movie/timeline.h"

namespace vok::test {

// Row pitch comes from bytes per pixel. 12-bit pixels take 2 bytes and other depths take
// bitsPerPixel/8, so 100 pixels at 24 bits gives a pitch of 300. The buffer is zeroed, and the
// renderer gets this buffer directly.
RenderScene::RenderScene(int width, int height, int bitsPerPixel, int quality)
    : width_(width), height_(height), bitsPerPixel_(bitsPerPixel) {
    int bytes = bitsPerPixel == 12 ? 2 : bitsPerPixel / 8;
    pitch_ = width * bytes;
    pixels_.assign(static_cast<size_t>(pitch_) * height, 0);
    player_ = std::make_unique<movie::MoviePlayer>();
    // The frame rectangle is the buffer size in pixels times 20, so a width of 100 becomes 2000.
    player_->level0.frameRectangle = {0, width * 20, 0, height * 20};
    player_->stage.top.visible = 1;
    player_->stage.backgroundColour = 0xFFFFFFFFu;
    renderer_ = std::make_unique<render::Renderer>();
    render::rendererInit(*renderer_, player_.get());
    render::rendererInstallHooks(*renderer_, *player_);
    renderer_->quality = quality;
    (void)render::rendererSetBuffer(*renderer_, width, height, pitch_, bitsPerPixel, pixels_.data());
}

RenderScene::~RenderScene() {
    // The dictionary is released only if bitmap() initialised it.
    if (dictionaryReady_) movie::dictionaryRelease(player_->level0.dictionary, player_.get());
    render::rendererRelease(*renderer_);
}

// The dictionary is initialised lazily on the first bitmap. The body is copied into a heap buffer
// owned by storage_, so character->data stays valid when the vector grows. If defineCharacter
// fails, null is returned and the copy is dropped.
movie::Character* RenderScene::bitmap(uint16_t id, int tagCode, const Bytes& body) {
    if (!dictionaryReady_) {
        movie::dictionaryInit(player_->level0.dictionary);
        dictionaryReady_ = true;
    }
    auto bytes = std::make_unique<Bytes>(body);
    movie::Character* character = movie::defineCharacter(player_->level0, id);
    if (character == nullptr) return nullptr;
    character->kind = movie::kKindBitmap;
    character->tagCode = static_cast<uint8_t>(tagCode);
    character->data = bytes->data();
    character->dataLength = static_cast<int32_t>(bytes->size());
    storage_.push_back(std::move(bytes));
    return character;
}

movie::Character* RenderScene::shape(const ShapeBuilder& shape, const Rectangle& bounds, int shapeVersion) {
    auto bytes = std::make_unique<Bytes>(shape.write(shapeVersion));
    auto character = std::make_unique<movie::Character>();
    character->kind = movie::kKindShape;
    character->movie = &player_->level0;
    // Shape version 1 maps to tag 2, version 2 maps to tag 22, and any other version maps to 32.
    character->tagCode = static_cast<uint8_t>(shapeVersion == 1 ? 2 : shapeVersion == 2 ? 22 : 32);
    character->data = bytes->data();
    character->dataLength = static_cast<int32_t>(bytes->size());
    character->bounds = bounds;
    storage_.push_back(std::move(bytes));
    characters_.push_back(std::move(character));
    return characters_.back().get();
}

// Builds a one-tag movie and pulls out its DefineMorphShape body (tag 46). Reading starts at
// offset 2, past the id, and skips both bounds rectangles. The character's data therefore starts
// at the shape records, and the bounds are kept in their own fields.
movie::Character* RenderScene::morph(const ShapeBuilder& start, const ShapeBuilder& end, const Rectangle& startBounds,
                                     const Rectangle& endBounds) {
    MovieBuilder builder;
    builder.defineMorphShape(1, start, end, startBounds, endBounds);
    Bytes body = tagBody(builder.finish(), 46);
    // Skip the id and the two bounds records.
    StreamReader reader{};
    readerInit(reader, body.data(), static_cast<int32_t>(body.size()), 2, static_cast<int32_t>(body.size()));
    readRectangle(reader);
    readRectangle(reader);
    auto bytes = std::make_unique<Bytes>(body.begin() + reader.position, body.end());
    auto character = std::make_unique<movie::Character>();
    character->kind = movie::kKindMorphShape;
    character->movie = &player_->level0;
    character->tagCode = 46;
    character->data = bytes->data();
    character->dataLength = static_cast<int32_t>(bytes->size());
    character->bounds = startBounds;
    character->endBounds = endBounds;
    storage_.push_back(std::move(bytes));
    characters_.push_back(std::move(character));
    return characters_.back().get();
}

movie::Character* RenderScene::sprite() {
    auto character = std::make_unique<movie::Character>();
    character->kind = movie::kKindSprite;
    characters_.push_back(std::move(character));
    return characters_.back().get();
}

movie::DisplayObject* RenderScene::place(movie::Character* character, uint16_t depth, const Matrix& matrix,
                                         movie::DisplayObject* parent) {
    if (parent == nullptr) parent = &player_->stage.top;
    auto object = std::make_unique<movie::DisplayObject>();
    object->player = player_.get();
    object->parent = parent;
    object->character = character;
    object->depth = depth;
    object->matrix = matrix;
    object->colourTransform = kIdentityColourTransform;
    object->visible = 1;
    object->changed = 1;
    // The INT32_MIN bounds serve as a sentinel for the renderer to compute.
    object->bounds = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    movie::DisplayObject** link = &parent->firstChild;
    while (*link != nullptr && (*link)->depth <= depth) link = &(*link)->nextSibling;
    object->nextSibling = *link;
    *link = object.get();
    player_->stage.needsUpdate = 1;
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

void RenderScene::setMatrix(movie::DisplayObject* object, const Matrix& matrix) {
    // Each setter marks the object changed and the stage as needing an update, so draw() picks it
    // up.
    object->matrix = matrix;
    object->changed = 1;
    player_->stage.needsUpdate = 1;
}

void RenderScene::setColourTransform(movie::DisplayObject* object, const ColourTransform& transform) {
    object->colourTransform = transform;
    object->changed = 1;
    player_->stage.needsUpdate = 1;
}

void RenderScene::setRatio(movie::DisplayObject* object, uint16_t ratio) {
    object->ratio = ratio;
    object->changed = 1;
    player_->stage.needsUpdate = 1;
}

void RenderScene::remove(movie::DisplayObject* object) {
    // The renderer is told before the object is unlinked. The object stays owned by objects_, so
    // the pointer remains valid. If the object is not found among its parent's children, the list
    // is left unchanged.
    render::rendererObjectRemoved(*renderer_, object);
    movie::DisplayObject** link = &object->parent->firstChild;
    while (*link != nullptr && *link != object) link = &(*link)->nextSibling;
    if (*link != nullptr) *link = object->nextSibling;
    object->nextSibling = nullptr;
}

void RenderScene::draw() { render::rendererDrawUpdate(*renderer_); }

void RenderScene::redrawAll() { render::rendererRebuildAll(*renderer_); }

// Bytes are assembled little-endian, 12-bit and 16-bit pixels both take 2 bytes, and any other
// depth reads 4 bytes through memcpy. x and y must lie inside the buffer, since nothing is
// checked.
uint32_t RenderScene::pixel(int x, int y) const {
    const uint8_t* row = pixels_.data() + static_cast<size_t>(y) * pitch_;
    switch (bitsPerPixel_) {
    case 8: return row[x];
    case 12:
    case 16: return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    case 24: return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
    default: {
        uint32_t value;
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
    }
}

Bytes tagBody(const Bytes& movie, int code) {
    // Header: signature 3, version 1, length 4, then the RECT and 4 bytes.
    StreamReader reader{};
    readerInit(reader, movie.data(), static_cast<int32_t>(movie.size()), 8, static_cast<int32_t>(movie.size()));
    readRectangle(reader);
    reader.position += 4;
    for (;;) {
        int32_t tag = readTagHeader(reader, static_cast<int32_t>(movie.size()));
        // A negative result from readTagHeader or the end tag (code 0) means the code was not
        // found, and an empty body is returned.
        if (tag < 0 || tag == 0) return {};
        // The body runs from just after the tag header to the tag's end.
        if (tag == code) return Bytes(movie.begin() + reader.position, movie.begin() + reader.tagEnd);
        reader.position = reader.tagEnd;
    }
}

} // namespace vok::test
