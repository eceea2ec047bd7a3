// The built-in clip properties, read and written by index (0..21) or by name
// code (the plain byte sum of the name): position, scale, frames, alpha,
// visibility, size, rotation, paths, name, drop target, quality and the pen
// position in the clip's space.
//
// Units: positions and sizes are kept in twips and read as 16.16 pixels;
// scales are the lengths of the matrix columns in percent; rotation is the
// angle of the x column in 16.16 degrees. Every write that changes the
// display object marks it for redraw; the position, alpha, scale, size and
// rotation setters also make the clip script-controlled, so the timeline
// stops moving it.
#include <cstring>

#include "movie/display_list.h"
#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "script/clip_layer.h"
#include "script/movie_binding.h"
#include "util/ascii.h"
#include "util/fixed_math.h"
#include "util/memory.h"

namespace vok::script {

namespace {

using movie::DisplayObject;

// Name codes (plain byte sums of the names) by property index; 0 where a
// property has no name.
constexpr int32_t kNameCodes[kClipPropertyCount] = {215, 216, 735, 736, 1389, 1281, 613, 845, 639, 728, 975,
                                                    742, 1350, 512, 1179, 434, 0,   0,   1396, 872, 768, 769};

int32_t propertyIndex(int32_t indexOrCode) {
    if (indexOrCode >= 0 && indexOrCode < kClipPropertyCount) return indexOrCode;
    for (int32_t i = 0; i < kClipPropertyCount; i++) {
        if (kNameCodes[i] == indexOrCode && kNameCodes[i] != 0) return i;
    }
    return -1;
}

// Twips to fixed pixels: value * 65536 / 20 in 64 bits.
int32_t twipsToFixedPixels(int64_t twips) {
    int64_t fixed = twips * 65536 / 20;
    if (fixed > INT32_MAX) return INT32_MAX;
    if (fixed < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(fixed);
}

// A fixed value (pixels) to twips, rounded to the nearest twip. Truncating
// would make `_x = _x` move a clip whose position is not a whole pixel by a
// twip each time (the read value lies just below the exact one); rounded,
// every position read comes back to the twip it was read from.
int32_t fixedPixelsToTwips(int32_t fixed) {
    return static_cast<int32_t>((static_cast<int64_t>(fixed) * 20 * 65536 + (int64_t{1} << 31)) >> 32);
}

ActionValue ownedText(ActionContext* context, const char* text) {
    char* copy = copyText(*context, text);
    return copy != nullptr ? makeOwnedString(copy) : makeUndefined();
}

// The length of a matrix column (16.16); exact for an unrotated column.
int32_t columnLength(int32_t x, int32_t y) {
    if (y == 0) return absolute(x);
    if (x == 0) return absolute(y);
    return vectorLength(x, y);
}

// The angle of a column in 16.16 degrees; 0 for a zero column.
Fixed columnAngle(int32_t x, int32_t y) { return x == 0 && y == 0 ? 0 : vectorAngle(x, y); }

int32_t clampedProduct(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t fixedTimes(int32_t a, int32_t b) { return clampedProduct((static_cast<int64_t>(a) * b) >> 16); }

void storeMatrix(DisplayObject* display, const Matrix& matrix) {
    if (std::memcmp(&display->matrix, &matrix, sizeof matrix) == 0) return;
    display->matrix = matrix;
    movie::markChanged(display);
}

// `_xscale` / `_yscale`: the column takes the new length at its old angle
// when it differs by more than 16/65536.
void setScale(DisplayObject* display, bool yColumn, int32_t fixedPercent) {
    Matrix m = display->matrix;
    int32_t wanted = fixedPercent / 100;
    int32_t current = yColumn ? columnLength(m.c, m.d) : columnLength(m.a, m.b);
    if (absolute(wanted - current) <= 16) return;
    if (!yColumn) {
        Fixed angle = columnAngle(m.a, m.b);
        m.a = fixedTimes(wanted, fixedCosine(angle));
        m.b = fixedTimes(wanted, fixedSine(angle));
    } else {
        Fixed angle = columnAngle(m.d, m.c);   // the y column measured from the y axis
        m.c = fixedTimes(wanted, fixedSine(angle));
        m.d = fixedTimes(wanted, fixedCosine(angle));
    }
    storeMatrix(display, m);
}

// `_width` / `_height`: the column is scaled by new / current size, so an
// unrotated clip reaches the size asked for; an empty clip cannot be sized.
void setSize(DisplayObject* display, bool height, int32_t wanted) {
    if (wanted < 0) return;
    Rectangle bounds = clipBoundsTwips(display);
    if (rectangleIsEmpty(bounds)) return;
    int32_t current = twipsToFixedPixels(height ? static_cast<int64_t>(bounds.yMax) - bounds.yMin
                                                : static_cast<int64_t>(bounds.xMax) - bounds.xMin);
    if (absolute(wanted - current) < 17 || current <= 0) return;
    int64_t ratio = (static_cast<int64_t>(wanted) << 16) / current;   // 16.16
    Matrix m = display->matrix;
    if (!height) {
        m.a = clampedProduct((static_cast<int64_t>(m.a) * ratio) >> 16);
        m.b = clampedProduct((static_cast<int64_t>(m.b) * ratio) >> 16);
    } else {
        m.c = clampedProduct((static_cast<int64_t>(m.c) * ratio) >> 16);
        m.d = clampedProduct((static_cast<int64_t>(m.d) * ratio) >> 16);
    }
    storeMatrix(display, m);
}

// `_rotation`: both columns keep their lengths and their angle to each other
// (a skew stays a skew) and the x column takes the new angle.
void setRotation(DisplayObject* display, Fixed degrees) {
    Matrix m = display->matrix;
    int32_t xs = columnLength(m.a, m.b);
    int32_t ys = columnLength(m.c, m.d);
    Fixed thetaX = columnAngle(m.a, m.b);
    Fixed thetaY = columnAngle(m.d, -m.c);
    // Angles stay within one turn so the sums below cannot wrap.
    int64_t turn = 360ll * kFixedOne;
    Fixed r = static_cast<Fixed>(static_cast<int64_t>(degrees) % turn);
    Fixed skewed = static_cast<Fixed>((static_cast<int64_t>(r) - thetaX + thetaY) % turn);
    Matrix n = m;
    n.a = fixedTimes(xs, fixedCosine(r));
    n.b = fixedTimes(xs, fixedSine(r));
    n.c = -fixedTimes(ys, fixedSine(skewed));
    n.d = fixedTimes(ys, fixedCosine(skewed));
    if (!matrixNearEqual(m, n, 16)) storeMatrix(display, n);
}

// The pen position in the clip's parent space, minus the clip's own
// translation, in 16.16 pixels.
int32_t penInClip(ActionContext* context, const DisplayObject* display, bool yAxis) {
    auto* player = static_cast<movie::MoviePlayer*>(context->host.user);
    if (player == nullptr) return 0;
    Matrix toStage = matrixIdentity();
    for (const DisplayObject* at = display->parent; at != nullptr && at->character != nullptr; at = at->parent) {
        toStage = matrixConcatenate(toStage, at->matrix);
    }
    Matrix inverse = matrixInvert(toStage);
    Point pen{clampedProduct(static_cast<int64_t>(player->input.penX) * 20),
              clampedProduct(static_cast<int64_t>(player->input.penY) * 20)};
    Point local = transformPoint(inverse, pen);
    int64_t twips = yAxis ? static_cast<int64_t>(local.y) - display->matrix.ty
                          : static_cast<int64_t>(local.x) - display->matrix.tx;
    return twipsToFixedPixels(twips);
}

const char* qualityName(int32_t quality) {
    switch (quality) {
    case 0: return "LOW";
    case 1: return "MEDIUM";
    default: return "HIGH";
    }
}

// "LOW", "MEDIUM", "HIGH" or "BEST" in any letter case; -1 for anything else.
int32_t qualityFromName(const char* text) {
    if (text == nullptr) return -1;
    static const struct {
        const char* name;
        int32_t quality;
    } kNames[] = {{"LOW", 0}, {"MEDIUM", 1}, {"HIGH", 2}, {"BEST", 2}};
    for (const auto& entry : kNames) {
        if (equalIgnoringAsciiCase(text, entry.name)) return entry.quality;
    }
    return -1;
}

// The script object of the timeline that holds `display` by name.
ScriptObject* parentObjectOf(const DisplayObject* display) {
    for (const DisplayObject* parent = display->parent; parent != nullptr; parent = parent->parent) {
        if (parent->timeline != nullptr && parent->timeline->scriptObject != nullptr) {
            return static_cast<ScriptObject*>(parent->timeline->scriptObject);
        }
    }
    return nullptr;
}

void renameClip(ActionContext* context, ScriptObject* clip, DisplayObject* display, char* newName) {
    ScriptObject* parent = parentObjectOf(display);
    if (parent != nullptr && display->name != nullptr) removeChild(*context, parent, display->name, clip);
    vokFree(display->name);
    display->name = newName;
    if (parent != nullptr) (void)addChild(*context, parent, newName, clip);
}

} // namespace

int32_t clipPropertyFromIndexOrCode(int32_t indexOrCode) { return propertyIndex(indexOrCode); }

Matrix clipMatrixToRoot(const DisplayObject* display) {
    Matrix toRoot = display->timeline != nullptr && display->timeline->isLevelRoot ? matrixIdentity() : display->matrix;
    for (const DisplayObject* at = display->parent; at != nullptr && at->parent != nullptr && at->character != nullptr &&
                                                    at->character->kind != movie::kKindDisplayRoot;
         at = at->parent) {
        toRoot = matrixConcatenate(toRoot, at->matrix);
    }
    return toRoot;
}

Rectangle clipBoundsTwips(const DisplayObject* display) {
    if (display == nullptr) return rectangleEmpty();
    return objectBoundsTwips(display, clipMatrixToRoot(display));
}

Rectangle objectBoundsTwips(const DisplayObject* display, const Matrix& toSpace) {
    Rectangle bounds = rectangleEmpty();
    const movie::Character* character = display->character;
    if (character != nullptr && character->kind != movie::kKindSprite && character->kind != movie::kKindDisplayRoot &&
        character->kind != movie::kKindLoadedMovie && !rectangleIsEmpty(character->bounds)) {
        bounds = transformRectangle(toSpace, character->bounds);
    }
    for (const DisplayObject* child = display->firstChild; child != nullptr; child = child->nextSibling) {
        if (!child->visible) continue;
        Rectangle inner = objectBoundsTwips(child, matrixConcatenate(child->matrix, toSpace));
        if (!rectangleIsEmpty(inner)) bounds = rectangleIsEmpty(bounds) ? inner : rectangleUnion(bounds, inner);
    }
    return bounds;
}

bool clipPropertyGet(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* out) {
    movie::Timeline* timeline = timelineOf(clip);
    int32_t index = propertyIndex(indexOrCode);
    if (timeline == nullptr || index < 0) return false;
    DisplayObject* display = timeline->display;
    const Matrix& m = display != nullptr ? display->matrix : kIdentityMatrix;
    switch (index) {
    case kPropertyX: *out = makeFixed(twipsToFixedPixels(m.tx)); return true;
    case kPropertyY: *out = makeFixed(twipsToFixedPixels(m.ty)); return true;
    case kPropertyXScale: *out = makeFixed(clampedProduct(static_cast<int64_t>(columnLength(m.a, m.b)) * 100)); return true;
    case kPropertyYScale: *out = makeFixed(clampedProduct(static_cast<int64_t>(columnLength(m.c, m.d)) * 100)); return true;
    case kPropertyCurrentFrame: *out = makeInteger(timeline->currentFrame + 1); return true;
    case kPropertyTotalFrames: *out = makeInteger(timeline->frameCount); return true;
    case kPropertyAlpha:
        *out = makeInteger(display != nullptr ? display->colourTransform.alphaMultiply * 100 / 256 : 100);
        return true;
    case kPropertyVisible: *out = makeBoolean(display == nullptr || display->visible != 0); return true;
    case kPropertyWidth:
    case kPropertyHeight: {
        Rectangle bounds = clipBoundsTwips(display);
        if (rectangleIsEmpty(bounds)) {
            *out = makeInteger(0);
        } else {
            int64_t size = index == kPropertyWidth ? static_cast<int64_t>(bounds.xMax) - bounds.xMin
                                                   : static_cast<int64_t>(bounds.yMax) - bounds.yMin;
            *out = makeFixed(twipsToFixedPixels(size));
        }
        return true;
    }
    case kPropertyRotation: *out = makeFixed(columnAngle(m.a, m.b)); return true;
    case kPropertyTarget: {
        char path[1024];
        if (display == nullptr || movie::slashTargetPath(display, path, sizeof path) < 0) std::strcpy(path, "/");
        *out = ownedText(context, path);
        return true;
    }
    case kPropertyFramesLoaded: {
        int32_t frames = timeline->frameCount;
        if (movie::Movie* level = movie::movieOf(timeline)) frames = level->framesLoaded < frames ? level->framesLoaded : frames;
        *out = makeInteger(frames);
        return true;
    }
    case kPropertyName:
        *out = ownedText(context, display != nullptr && display->name != nullptr ? display->name : "");
        return true;
    case kPropertyDropTarget: {
        auto* player = static_cast<movie::MoviePlayer*>(context->host.user);
        if (player == nullptr || player->input.drag.dropTarget == nullptr) return false;
        *out = ownedText(context, player->input.drag.dropTarget);
        return true;
    }
    case kPropertyQuality:
        *out = ownedText(context, qualityName(context->host.quality != nullptr ? context->host.quality(context) : 2));
        return true;
    case kPropertyXMouse:
    case kPropertyYMouse:
        if (display == nullptr) return false;
        *out = makeFixed(penInClip(context, display, index == kPropertyYMouse));
        return true;
    default: return false;   // _url, _soundbuftime and the two without a name read as undefined
    }
}

void clipPropertySet(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* value) {
    movie::Timeline* timeline = timelineOf(clip);
    int32_t index = propertyIndex(indexOrCode);
    DisplayObject* display = timeline != nullptr ? timeline->display : nullptr;
    if (index == kPropertyQuality) {
        const char* text = value->kind == kString ? value->string : nullptr;
        int32_t quality = qualityFromName(text);
        if (quality >= 0 && context->host.setQuality != nullptr) context->host.setQuality(context, quality);
        releaseValue(*context, *value);
        return;
    }
    if (display != nullptr && timeline->isLevelRoot) display = nullptr;   // a level's root stays put
    Number n = toNumber(*context, *value);
    bool numeric = n.kind == kNumberInteger || n.kind == kNumberFixed;
    // Integers beyond the 16.16 range saturate rather than wrap.
    int32_t fixed = n.kind == kNumberInteger ? clampedProduct(static_cast<int64_t>(n.payload) << 16) : n.payload;
    if (display != nullptr && numeric) {
        switch (index) {
        case kPropertyX:
        case kPropertyY: {
            // Pixels to twips: an integer exactly, a fixed value rounded.
            int32_t twips = n.kind == kNumberInteger ? static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u)
                                                     : fixedPixelsToTwips(n.payload);
            int32_t& field = index == kPropertyX ? display->matrix.tx : display->matrix.ty;
            if (field != twips) {
                field = twips;
                movie::markChanged(display);
            }
            display->scriptControlled = 1;
            break;
        }
        case kPropertyXScale:
        case kPropertyYScale:
            setScale(display, index == kPropertyYScale, fixed);
            display->scriptControlled = 1;
            break;
        case kPropertyAlpha: {
            int32_t multiplier = static_cast<int32_t>(((static_cast<int64_t>(fixed) * 167773 >> 16) + 0x8000) >> 16);
            display->scriptControlled = 1;
            if (display->colourTransform.alphaMultiply != static_cast<int16_t>(multiplier)) {
                display->colourTransform.alphaMultiply = static_cast<int16_t>(multiplier);
                movie::markChanged(display);
            }
            break;
        }
        case kPropertyWidth:
        case kPropertyHeight:
            setSize(display, index == kPropertyHeight, fixed);
            display->scriptControlled = 1;
            break;
        case kPropertyRotation:
            setRotation(display, fixed);
            display->scriptControlled = 1;
            break;
        default: break;
        }
    }
    if (display != nullptr) {
        if (index == kPropertyVisible && n.kind != kNumberNaN && n.kind != kNumberNone) {
            uint8_t visible = n.payload != 0 ? 1 : 0;
            if (display->visible != visible) {
                display->visible = visible;
                movie::markChanged(display);
            }
        } else if (index == kPropertyName && value->kind == kString && value->string != nullptr && value->string[0] != '\0') {
            renameClip(context, clip, display, value->string);
            value->string = nullptr;
        }
    }
    releaseValue(*context, *value);
}

} // namespace vok::script
