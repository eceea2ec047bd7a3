// What lies under a point of the buffer: the query behind button tracking,
// text-field selection and drop targets.
//
// The display tree is walked back to front, each object tested under its
// full raster matrix, and the last object that takes the point wins (later
// siblings are drawn above earlier ones). A button is tested against the
// shapes of its hit-test records, not against what it shows, and its
// children are not entered: the button itself is what the pen is over.
// Shapes are tested against a throw-away edge list built for the test (the
// drawn geometry may be stale or missing), after a cheap bounds check. The
// same shape test serves the scripts' hitTest with its shape flag.
#include <cstring>

#include "movie/button_records.h"
#include "movie/dictionary.h"
#include "movie/movie_player.h"
#include "render/renderer.h"
#include "render/shape.h"

namespace vok::render {

namespace {

using movie::Character;
using movie::DisplayObject;

constexpr uint16_t kEditTextNoSelect = 0x1000;
constexpr int32_t kMaxMasks = 32;
// Buttons nested in hit-test records of buttons are not followed deeper than this.
constexpr int32_t kMaxHitNesting = 8;

struct HitWalk {
    Renderer* renderer;
    Point point;  // raster units
    const DisplayObject* ignore;
    int32_t nesting;
};

bool isShapeKind(const Character* character) {
    return character != nullptr && (character->kind == movie::kKindShape || character->kind == movie::kKindMorphShape) &&
           character->data != nullptr;
}

// `bounds` are the shape's own (a morph's at `ratio`).
bool shapeCovers(HitWalk& walk, const Character* character, uint16_t ratio, const Rectangle& bounds, const Matrix& matrix) {
    if (rectangleIsEmpty(bounds)) return false;
    Rectangle device = transformRectangle(matrix, bounds);
    if (!rectangleContains(device, walk.point)) return false;
    ObjectGeometry geometry = {};
    ShapeSource source = {character->data, character->dataLength, character->tagCode, character->kind == movie::kKindMorphShape};
    ShapeBuildOptions options = {};
    options.matrix = matrix;
    options.colourTransform = kIdentityColourTransform;
    options.ratio = ratio;
    options.farCoordinates = boundsAreFar(device);
    Raster& raster = walk.renderer->raster;
    (void)buildShapeGeometry(raster, geometry, source, options);
    bool inside = pointInGeometry(geometry, walk.point);
    geometryDiscard(raster, geometry);
    return inside;
}

bool textFieldCovers(HitWalk& walk, const Character* character, const Matrix& matrix) {
    if ((character->editTextFlags & kEditTextNoSelect) != 0 || rectangleIsEmpty(character->bounds)) return false;
    Point local = transformPoint(matrixInvert(matrix), walk.point);
    const Rectangle& b = character->bounds;
    return local.x >= b.xMin && local.x <= b.xMax && local.y >= b.yMin && local.y <= b.yMax;
}

// A record of a button's hit-test state: shapes by their outline, texts
// and edit texts by their bounds, a nested button by its own hit area.
bool buttonCovers(HitWalk& walk, const Character* button, const Matrix& matrix) {
    if (walk.nesting >= kMaxHitNesting || button->movie == nullptr) return false;
    walk.nesting++;
    bool inside = false;
    movie::ButtonRecordCursor cursor;
    movie::buttonRecordsBegin(*button, cursor);
    movie::ButtonRecord record;
    while (!inside && movie::nextButtonRecord(cursor, record)) {
        if ((record.states & movie::kButtonRecordHitTest) == 0) continue;
        const Character* character = movie::lookupCharacter(*button->movie, record.characterId);
        if (character == nullptr) continue;
        Matrix recordMatrix = matrixConcatenate(record.matrix, matrix);
        if (isShapeKind(character)) {
            inside = shapeCovers(walk, character, 0, character->bounds, recordMatrix);
        } else if (character->kind == movie::kKindButton) {
            inside = buttonCovers(walk, character, recordMatrix);
        } else if (!rectangleIsEmpty(character->bounds)) {
            inside = rectangleContains(transformRectangle(recordMatrix, character->bounds), walk.point);
        }
    }
    walk.nesting--;
    return inside;
}

DisplayObject* hitChildren(HitWalk& walk, DisplayObject* parent, const Matrix& parentMatrix);

// The object that takes the point at `object` or under it, or null.
DisplayObject* hitObject(HitWalk& walk, DisplayObject* object, const Matrix& matrix) {
    const Character* character = object->character;
    if (character != nullptr && character->kind == movie::kKindButton) {
        return buttonCovers(walk, character, matrix) ? object : nullptr;
    }
    if (character != nullptr && character->kind == movie::kKindEditText) {
        return textFieldCovers(walk, character, matrix) ? object : nullptr;
    }
    DisplayObject* hit = isShapeKind(character) && shapeCovers(walk, character, object->ratio, characterBounds(object), matrix) ? object : nullptr;
    if (object->firstChild != nullptr) {
        DisplayObject* below = hitChildren(walk, object, matrix);
        if (below != nullptr) hit = below;
    }
    return hit;
}

DisplayObject* hitChildren(HitWalk& walk, DisplayObject* parent, const Matrix& parentMatrix) {
    struct Mask {
        uint16_t depth;
        bool inside;
    } masks[kMaxMasks];
    int32_t maskCount = 0;
    DisplayObject* found = nullptr;
    for (DisplayObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        while (maskCount > 0 && child->depth > masks[maskCount - 1].depth) maskCount--;
        if (!child->visible || child == walk.ignore) continue;
        Matrix matrix = matrixConcatenate(child->matrix, parentMatrix);
        if (child->clipDepth != 0) {
            if (maskCount == kMaxMasks) continue;
            masks[maskCount++] = {child->clipDepth, hitObject(walk, child, matrix) != nullptr};
            continue;
        }
        bool masked = false;
        for (int32_t i = 0; i < maskCount; i++) masked |= !masks[i].inside;
        if (masked) continue;
        DisplayObject* hit = hitObject(walk, child, matrix);
        if (hit != nullptr) found = hit;
    }
    return found;
}

} // namespace

Matrix objectToStage(const DisplayObject* object) {
    Matrix matrix = kIdentityMatrix;
    for (const DisplayObject* at = object; at != nullptr && at->parent != nullptr; at = at->parent) {
        matrix = matrixConcatenate(matrix, at->matrix);
    }
    return matrix;
}

bool rendererShapeContainsPoint(movie::MoviePlayer* player, const DisplayObject* object, const Matrix& toSpace, Point point) {
    auto* renderer = static_cast<Renderer*>(player->render.context);
    if (renderer == nullptr || !isShapeKind(object->character)) return false;
    // Into raster units through the stage matrix, so the outline is built
    // as the drawing builds it.
    HitWalk walk = {renderer, transformPoint(renderer->stageMatrix, point), nullptr, 0};
    return shapeCovers(walk, object->character, object->ratio, characterBounds(object),
                       matrixConcatenate(toSpace, renderer->stageMatrix));
}

DisplayObject* rendererObjectAt(Renderer& renderer, int32_t x, int32_t y, const DisplayObject* ignore) {
    if (renderer.player == nullptr) return nullptr;
    const FrameBuffer& buffer = renderer.buffer;
    if (x < 0 || y < 0 || buffer.width <= 0 || buffer.height <= 0 || x >= buffer.width || y >= buffer.height) return nullptr;
    int32_t a = renderer.raster.factor > 0 ? renderer.raster.factor : 1;
    HitWalk walk = {&renderer, {x * a, y * a}, ignore, 0};
    return hitChildren(walk, &renderer.player->stage.top, renderer.stageMatrix);
}

} // namespace vok::render
