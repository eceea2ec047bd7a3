// The Key singleton, the Color and Sound classes, and the hide/show
// singleton: the classes that reach past the engine, through the host
// table's Key, Colour and Sound entries (null entries make them read
// "nothing held", "no clip" and "no sound").
//
// Key codes: scripts see the arrows as 37 to 40; the device reports them as
// 1 (left), 2 (right), 14 (up) and 15 (down). Other codes are the same on
// both sides.
//
// A Color object holds a counted reference to its clip in `inner` (undefined
// when it controls none). A Sound object keeps a SoundState in its class
// data: it finds its clip by target path each time, as the clip may be gone
// or replaced meanwhile.
#include <cstring>

#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

using namespace builtin;

namespace {

// ---- Key -------------------------------------------------------------------------

struct KeyTranslation {
    int32_t device;
    int32_t script;
};
constexpr KeyTranslation kArrowKeys[] = {{1, 37}, {2, 39}, {14, 38}, {15, 40}};

int32_t scriptKeyCode(int32_t device) {
    for (const KeyTranslation& key : kArrowKeys) {
        if (key.device == device) return key.script;
    }
    return device;
}

int32_t deviceKeyCode(int32_t script) {
    for (const KeyTranslation& key : kArrowKeys) {
        if (key.script == script) return key.device;
    }
    return script;
}

int32_t lastDeviceKey(ActionContext* context) {
    return context->host.lastKey != nullptr ? context->host.lastKey(context) : 0;
}

int keyGetCode(ActionContext* context, ActionValue*, int, ActionValue*, ActionValue* result) {
    *result = makeInteger(scriptKeyCode(lastDeviceKey(context)));
    return 1;
}

int keyGetAscii(ActionContext* context, ActionValue*, int, ActionValue*, ActionValue* result) {
    int32_t device = lastDeviceKey(context);
    *result = makeInteger(scriptKeyCode(device) != device ? 0 : device);
    return 1;
}

int keyIsDown(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    int32_t code = 0;
    bool down = indexOf(numberArgument(*context, count, arguments, 0), false, &code) &&
                context->host.keyIsDown != nullptr && context->host.keyIsDown(context, deviceKeyCode(code));
    *result = makeBoolean(down);
    return 1;
}

int noBehaviour(ActionContext*, ActionValue*, int, ActionValue*, ActionValue*) { return 0; }

// ---- Color -----------------------------------------------------------------------

// The clip a Color method works on; null for a wrong this-value, a Color
// object without a clip or a clip that is gone.
ScriptObject* colourClip(const ActionValue* thisValue) {
    if (thisValue == nullptr || thisValue->kind != kColorObject || thisValue->object == nullptr) return nullptr;
    const ActionValue& inner = thisValue->object->inner;
    return inner.kind == kClipReference && clipExists(inner.object) ? inner.object : nullptr;
}

// A new object of `kind` counted for the result slot.
ScriptObject* newInstance(ActionContext& context, uint32_t kind, uint32_t classKind, ActionValue* result) {
    ScriptObject* object = createInstance(context, kind, classKind);
    if (object != nullptr) *result = makeObjectValue(kind, object);
    return object;
}

// The clip that runs the constructor (its this-value), else the root.
ScriptObject* currentTarget(ActionContext& context, const ActionValue* thisValue) {
    if (thisValue != nullptr && thisValue->kind == kClipReference && clipExists(thisValue->object)) return thisValue->object;
    return context.rootClip;
}

int constructColor(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    ScriptObject* colour = newInstance(*context, kColorObject, kClassColor, result);
    if (colour == nullptr) return 0;
    ScriptObject* clip = nullptr;
    if (count >= 1 && arguments[0].kind == kClipReference) {
        clip = clipExists(arguments[0].object) ? arguments[0].object : nullptr;
    } else if (count >= 1) {
        char* path = toStringValue(*context, arguments[0]);
        if (path != nullptr) clip = resolveClipPath(*context, currentTarget(*context, thisValue), path);
        vokFree(path);
    }
    if (clip != nullptr) {
        retainObject(clip);
        colour->inner = makeObjectValue(kClipReference, clip);
    }
    return 1;
}

uint8_t clampComponent(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

int colorSetRGB(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    ScriptObject* clip = colourClip(thisValue);
    if (clip == nullptr || context->host.getColourTransform == nullptr || context->host.setColourTransform == nullptr) {
        return 0;
    }
    int32_t rgb = 0;
    if (!indexOf(numberArgument(*context, count, arguments, 0), false, &rgb)) rgb = 0;
    ColourTransform transform = kIdentityColourTransform;
    if (!context->host.getColourTransform(context, clip, &transform)) return 0;
    // The colour replaces the clip's own: no share of the drawn colour
    // remains, the offsets carry the new one. Alpha is left as it was.
    transform.flags |= kTransformMultiply | kTransformAdd;
    transform.redMultiply = transform.greenMultiply = transform.blueMultiply = 0;
    transform.redAdd = static_cast<int16_t>((rgb >> 16) & 0xFF);
    transform.greenAdd = static_cast<int16_t>((rgb >> 8) & 0xFF);
    transform.blueAdd = static_cast<int16_t>(rgb & 0xFF);
    context->host.setColourTransform(context, clip, transform);
    return 0;
}

int colorGetRGB(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    ScriptObject* clip = colourClip(thisValue);
    ColourTransform transform = kIdentityColourTransform;
    if (clip == nullptr || context->host.getColourTransform == nullptr ||
        !context->host.getColourTransform(context, clip, &transform)) {
        return 0;
    }
    *result = makeInteger(clampComponent(transform.redAdd) << 16 | clampComponent(transform.greenAdd) << 8 |
                          clampComponent(transform.blueAdd));
    return 1;
}

// ---- Sound -----------------------------------------------------------------------

struct SoundState {
    bool global;        // made without a target: plays on the player
    char* path;         // owned target path, null when not targeted
    int32_t soundId;    // attached sound character, -1 when none
};

void freeSoundState(void* data) {
    SoundState* state = static_cast<SoundState*>(data);
    vokFree(state->path);
    vokFree(state);
}

SoundState* soundState(const ActionValue* thisValue) {
    if (thisValue == nullptr || thisValue->kind != kSoundObject || thisValue->object == nullptr) return nullptr;
    return static_cast<SoundState*>(thisValue->object->classData);
}

bool startsWithIgnoringCase(const char* text, const char* prefix, size_t* length) {
    size_t n = std::strlen(prefix);
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    *length = n;
    return true;
}

// Decides a new Sound object's target from the constructor's argument.
void chooseSoundTarget(ActionContext& context, SoundState& state, ScriptObject* target, const ActionValue* argument) {
    if (argument == nullptr || argument->kind == kUndefined) {
        state.global = true;
        return;
    }
    ScriptObject* clip = nullptr;
    const char* text = argument->kind == kString ? (argument->string != nullptr ? argument->string : "") : nullptr;
    if (argument->kind == kClipReference) {
        clip = argument->object;
    } else if (text != nullptr && namesEqual(text, "this")) {
        clip = target;
    } else if (text != nullptr) {
        size_t prefix = 0;
        if (startsWithIgnoringCase(text, "_root", &prefix) || startsWithIgnoringCase(text, "_level0", &prefix)) {
            if (text[prefix] == '\0') state.global = true;
            else state.path = copyText(context, text);
            return;
        }
        char* base = context.host.targetPath != nullptr && clipExists(target) ? context.host.targetPath(&context, target) : nullptr;
        if (base != nullptr) {
            // A path beyond the text limit names no clip: the object stays untargeted.
            size_t baseLength = std::strlen(base);
            size_t textLength = std::strlen(text);
            state.path = newText(context, baseLength + textLength);
            if (state.path != nullptr) {
                std::memcpy(state.path, base, baseLength);
                std::memcpy(state.path + baseLength, text, textLength);
            }
        }
        vokFree(base);
        return;
    } else {
        return;   // neither global nor targeted
    }
    if (!clipExists(clip)) return;
    ScriptObject* parent = context.host.parentClip != nullptr ? context.host.parentClip(&context, clip) : nullptr;
    if (parent == nullptr) {
        state.global = true;
        return;
    }
    if (context.host.targetPath != nullptr) state.path = context.host.targetPath(&context, clip);
}

int constructSound(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) {
    SoundState* state = allocZeroed<SoundState>(kAllocActionEngine);
    if (state == nullptr) {
        context->abortFlag = true;
        return 0;
    }
    state->soundId = -1;
    ScriptObject* sound = newInstance(*context, kSoundObject, kClassSound, result);
    if (sound == nullptr) {
        vokFree(state);
        return 0;
    }
    sound->classData = state;
    sound->freeClassData = freeSoundState;
    chooseSoundTarget(*context, *state, currentTarget(*context, thisValue), count >= 1 ? &arguments[0] : nullptr);
    return 1;
}

ScriptObject* soundTargetClip(ActionContext& context, const SoundState& state) {
    if (state.path == nullptr || context.rootClip == nullptr) return nullptr;
    return resolveClipPath(context, context.rootClip, state.path);
}

int soundAttach(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    SoundState* state = soundState(thisValue);
    if (state == nullptr || count < 1 || context->host.findExportedSound == nullptr) return 0;
    char* name = toStringValue(*context, arguments[0]);
    if (name != nullptr) {
        int32_t id = context->host.findExportedSound(context, name);
        if (id >= 0) state->soundId = id;
    }
    vokFree(name);
    return 0;
}

int soundStart(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    SoundState* state = soundState(thisValue);
    if (state == nullptr || state->soundId < 0 || context->host.startSound == nullptr) return 0;
    if (state->global) {
        context->host.startSound(context, state->soundId, thisValue->object);
    } else if (ScriptObject* clip = soundTargetClip(*context, *state)) {
        context->host.startSound(context, state->soundId, clip);
    }
    return 0;
}

int soundStop(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue*) {
    SoundState* state = soundState(thisValue);
    if (state == nullptr) return 0;
    if (state->global) {
        if (context->host.stopSounds != nullptr) context->host.stopSounds(context);
        return 0;
    }
    if (context->host.stopOwnerSounds == nullptr) return 0;
    if (ScriptObject* clip = soundTargetClip(*context, *state)) context->host.stopOwnerSounds(context, clip);
    context->host.stopOwnerSounds(context, thisValue->object);
    return 0;
}

int soundSetVolume(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue*) {
    if (soundState(thisValue) == nullptr || count < 1 || context->host.setVolume == nullptr) return 0;
    int32_t volume = 0;
    if (!indexOf(toNumber(*context, arguments[0]), false, &volume) || volume < 0) volume = 0;
    context->host.setVolume(context, volume);
    return 0;
}

const MethodEntry kKeyMethods[] = {
    {"isDown", keyIsDown}, {"getCode", keyGetCode}, {"getAscii", keyGetAscii}, {"isToggled", noBehaviour}};
const MethodEntry kColorMethods[] = {
    {"getRGB", colorGetRGB}, {"getTransform", noBehaviour}, {"setRGB", colorSetRGB}, {"setTransform", noBehaviour}};
const MethodEntry kSoundMethods[] = {
    {"attachSound", soundAttach}, {"getPan", noBehaviour},   {"getTransform", noBehaviour},
    {"getVolume", noBehaviour},   {"setPan", noBehaviour},   {"setTransform", noBehaviour},
    {"setVolume", soundSetVolume}, {"start", soundStart},     {"stop", soundStop},
};

const MethodEntry kHideShowMethods[] = {{"hide", noBehaviour}, {"show", noBehaviour}};

struct KeyConstant {
    const char* name;
    int32_t code;
};
constexpr KeyConstant kKeyConstants[] = {{"UP", 38}, {"LEFT", 37}, {"DOWN", 40}, {"ENTER", 13}, {"RIGHT", 39}};

} // namespace

bool installKeyColourSound(ActionContext& context) {
    ScriptObject* key = context.classObjects[kClassKey];
    for (const KeyConstant& constant : kKeyConstants) {
        if (!setProperty(context, key, constant.name, makeInteger(constant.code))) return false;
    }
    // The hide/show singleton has no global name; the context keeps it.
    ScriptObject* hideShow = createPlainObject(context);
    if (hideShow == nullptr) return false;
    retainObject(hideShow);
    context.hideShowObject = hideShow;
    if (!addMethods(context, hideShow, kHideShowMethods)) return false;
    context.classObjects[kClassColor]->native = constructColor;
    context.classObjects[kClassSound]->native = constructSound;
    return addMethods(context, key, kKeyMethods) && addMethods(context, classPrototype(context, kClassColor), kColorMethods) &&
           addMethods(context, classPrototype(context, kClassSound), kSoundMethods);
}

} // namespace vok::script
