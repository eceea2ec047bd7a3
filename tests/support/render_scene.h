// A display tree built by hand for renderer tests and benchmarks: shape
// characters made with the shape builder, display objects placed under the
// stage's top object, and a host buffer the renderer draws into.
#pragma once

#include <memory>
#include <vector>

#include "movie/movie_player.h"
#include "movie_builder.h"
#include "render/renderer.h"

namespace vok::test {

class RenderScene {
public:
    RenderScene(int width, int height, int bitsPerPixel, int quality);
    ~RenderScene();
    RenderScene(const RenderScene&) = delete;
    RenderScene& operator=(const RenderScene&) = delete;

    // DefineShape 1-3 character from a shape builder.
    movie::Character* shape(const ShapeBuilder& shape, const Rectangle& bounds, int shapeVersion = 3);
    // DefineMorphShape character.
    movie::Character* morph(const ShapeBuilder& start, const ShapeBuilder& end, const Rectangle& startBounds,
                            const Rectangle& endBounds);
    // A bitmap character `id` of level 0's dictionary, defined by a bitmap
    // tag's body after the id (decoded when a fill first uses it). Shapes
    // of the scene find it by id in their bitmap fills.
    movie::Character* bitmap(uint16_t id, int tagCode, const Bytes& body);
    // An empty sprite character: objects placed under it are its children.
    movie::Character* sprite();
    // An object under `parent` (null: the stage's top object), kept in depth order.
    movie::DisplayObject* place(movie::Character* character, uint16_t depth, const Matrix& matrix = kIdentityMatrix,
                                movie::DisplayObject* parent = nullptr);
    void setMatrix(movie::DisplayObject* object, const Matrix& matrix);
    void setColourTransform(movie::DisplayObject* object, const ColourTransform& transform);
    void setRatio(movie::DisplayObject* object, uint16_t ratio);
    void remove(movie::DisplayObject* object);

    // Draws what changed (the frame step's render).
    void draw();
    // Redraws everything from scratch into the buffer.
    void redrawAll();

    uint32_t pixel(int x, int y) const; // the raw pixel value
    // Red, green, blue, alpha of a 32-bit pixel.
    static uint32_t red(uint32_t p) { return (p >> 16) & 0xFF; }
    static uint32_t green(uint32_t p) { return (p >> 8) & 0xFF; }
    static uint32_t blue(uint32_t p) { return p & 0xFF; }
    static uint32_t alpha(uint32_t p) { return p >> 24; }

    const std::vector<uint8_t>& pixels() const { return pixels_; }
    render::Renderer& renderer() { return *renderer_; }
    movie::MoviePlayer& player() { return *player_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }
    int bitsPerPixel() const { return bitsPerPixel_; }

private:
    int width_, height_, bitsPerPixel_, pitch_;
    std::vector<uint8_t> pixels_;
    std::unique_ptr<movie::MoviePlayer> player_;
    std::unique_ptr<render::Renderer> renderer_;
    std::vector<std::unique_ptr<movie::Character>> characters_;
    std::vector<std::unique_ptr<movie::DisplayObject>> objects_;
    std::vector<std::unique_ptr<Bytes>> storage_;
    bool dictionaryReady_ = false;
};

// The body of the first tag with the given code in a plain movie file.
Bytes tagBody(const Bytes& movie, int code);

} // namespace vok::test
