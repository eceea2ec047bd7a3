// The simple built-in clip properties: position, frames, visibility, alpha,
// name and paths. Scale, size, rotation, quality and the mouse position are
// not read here yet (they read as undefined and ignore writes).
#include <cstring>

#include "movie/display_list.h"
#include "movie/timeline.h"
#include "script/movie_binding.h"
#include "util/memory.h"

namespace vok::script {

namespace {

enum ClipProperty : int32_t {
    kPropertyX = 0, kPropertyY = 1, kPropertyCurrentFrame = 4, kPropertyTotalFrames = 5, kPropertyAlpha = 6,
    kPropertyVisible = 7, kPropertyTarget = 11, kPropertyFramesLoaded = 12, kPropertyName = 13, kPropertyCount = 22,
};

// Name codes (plain byte sums of the names) by property index; 0 where a
// property has no name.
constexpr int32_t kNameCodes[kPropertyCount] = {215, 216, 735, 736, 1389, 1281, 613, 845, 639, 728, 975,
                                                742, 1350, 512, 1179, 434, 0,   0,   1396, 872, 768, 769};

int32_t propertyIndex(int32_t indexOrCode) {
    if (indexOrCode >= 0 && indexOrCode < kPropertyCount) return indexOrCode;
    for (int32_t i = 0; i < kPropertyCount; i++) {
        if (kNameCodes[i] == indexOrCode) return i;
    }
    return -1;
}

// Twips to fixed pixels: value * 65536 / 20 in 64 bits.
int32_t twipsToFixedPixels(int32_t twips) { return static_cast<int32_t>(static_cast<int64_t>(twips) * 65536 / 20); }

ActionValue ownedText(ActionContext* context, const char* text) {
    char* copy = copyText(*context, text);
    return copy != nullptr ? makeOwnedString(copy) : makeUndefined();
}

} // namespace

bool readBasicClipProperty(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* out) {
    movie::Timeline* timeline = timelineOf(clip);
    int32_t index = propertyIndex(indexOrCode);
    if (timeline == nullptr || index < 0) return false;
    movie::DisplayObject* display = timeline->display;
    switch (index) {
    case kPropertyX: *out = display != nullptr ? makeFixed(twipsToFixedPixels(display->matrix.tx)) : makeInteger(0); return true;
    case kPropertyY: *out = display != nullptr ? makeFixed(twipsToFixedPixels(display->matrix.ty)) : makeInteger(0); return true;
    case kPropertyCurrentFrame: *out = makeInteger(timeline->currentFrame + 1); return true;
    case kPropertyTotalFrames: *out = makeInteger(timeline->frameCount); return true;
    case kPropertyAlpha:
        *out = makeInteger(display != nullptr ? display->colourTransform.alphaMultiply * 100 / 256 : 100);
        return true;
    case kPropertyVisible: *out = makeBoolean(display == nullptr || display->visible != 0); return true;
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
    default: return false;   // undefined
    }
}

void writeBasicClipProperty(ActionContext* context, ScriptObject* clip, int32_t indexOrCode, ActionValue* value) {
    movie::Timeline* timeline = timelineOf(clip);
    int32_t index = propertyIndex(indexOrCode);
    movie::DisplayObject* display = timeline != nullptr ? timeline->display : nullptr;
    if (display != nullptr && timeline->isLevelRoot) display = nullptr;   // a level's root stays put
    Number n = toNumber(*context, *value);
    bool numeric = n.kind == kNumberInteger || n.kind == kNumberFixed;
    int32_t fixed = n.kind == kNumberInteger ? integerToFixed(n.payload) : n.payload;
    if (display != nullptr) {
        switch (index) {
        case kPropertyX:
        case kPropertyY:
            if (numeric) {
                // Pixels to twips: an integer exactly, a fixed value truncated.
                int32_t twips = n.kind == kNumberInteger ? static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u)
                                                         : static_cast<int32_t>((static_cast<int64_t>(n.payload) * 20 * 65536) >> 32);
                int32_t& field = index == kPropertyX ? display->matrix.tx : display->matrix.ty;
                if (field != twips) {
                    field = twips;
                    movie::markChanged(display);
                }
                display->scriptControlled = 1;
            }
            break;
        case kPropertyAlpha:
            if (numeric) {
                int32_t multiplier = static_cast<int32_t>(((static_cast<int64_t>(fixed) * 167773 >> 16) + 0x8000) >> 16);
                display->scriptControlled = 1;
                if (display->colourTransform.alphaMultiply != static_cast<int16_t>(multiplier)) {
                    display->colourTransform.alphaMultiply = static_cast<int16_t>(multiplier);
                    movie::markChanged(display);
                }
            }
            break;
        case kPropertyVisible:
            if (n.kind != kNumberNaN) {
                uint8_t visible = n.payload != 0 ? 1 : 0;
                if (display->visible != visible) {
                    display->visible = visible;
                    movie::markChanged(display);
                }
            }
            break;
        case kPropertyName:
            if (value->kind == kString && value->string != nullptr && value->string[0] != '\0') {
                vokFree(display->name);
                display->name = value->string;
                value->string = nullptr;
            }
            break;
        default: break;
        }
    }
    releaseValue(*context, *value);
}

} // namespace vok::script
