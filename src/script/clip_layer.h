// The movie clip layer of the engine: the built-in clip properties (by index
// or name code) and the native methods of the movie clip prototype. Both
// work on the display object behind a clip's script object (its Timeline's
// `display`); a clip whose display object is gone reads as undefined and
// ignores writes and calls.
#pragma once

#include <cstdint>

#include "script/action_context.h"
#include "util/geometry.h"

namespace vok::movie {
struct DisplayObject;
}

namespace vok::script {

enum ClipProperty : int32_t {
    kPropertyX = 0,
    kPropertyY = 1,
    kPropertyXScale = 2,
    kPropertyYScale = 3,
    kPropertyCurrentFrame = 4,
    kPropertyTotalFrames = 5,
    kPropertyAlpha = 6,
    kPropertyVisible = 7,
    kPropertyWidth = 8,
    kPropertyHeight = 9,
    kPropertyRotation = 10,
    kPropertyTarget = 11,
    kPropertyFramesLoaded = 12,
    kPropertyName = 13,
    kPropertyDropTarget = 14,
    kPropertyUrl = 15,
    kPropertySoundBufferTime = 18,
    kPropertyQuality = 19,
    kPropertyXMouse = 20,
    kPropertyYMouse = 21,
    kClipPropertyCount = 22,
};

// The property index of an index or name code; -1 when it is neither.
int32_t clipPropertyFromIndexOrCode(int32_t indexOrCode);

// The ScriptHost getClipProperty / setClipProperty entries.
bool clipPropertyGet(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* out);
void clipPropertySet(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* value);

// Bounds in twips: of an object and its visible descendants mapped through
// `toSpace`; of a clip in its level root's space (empty when nothing is
// drawn).
Rectangle objectBoundsTwips(const movie::DisplayObject* display, const Matrix& toSpace);
Rectangle clipBoundsTwips(const movie::DisplayObject* display);
// A display object's own matrix and its ancestors' up to its level's root.
Matrix clipMatrixToRoot(const movie::DisplayObject* display);

// Puts the native methods on the movie clip prototype; false on allocation
// failure (abort flag raised).
[[nodiscard]] bool installClipMethods(ActionContext& context, ScriptObject* clipPrototype);

} // namespace vok::script
