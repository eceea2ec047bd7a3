// Clip and timeline actions: frame control, clip properties, duplicates and
// removal, Trace, drags, device commands, target paths and the URL requests,
// all through the player's ScriptHost table.
#include <cstring>

#include "movie/loader.h"
#include "platform/debug_hook.h"
#include "script/interpreter_internal.h"

namespace vok::script::engine {

// The property index of GetProperty/SetProperty: a number, fixed values
// rounded; false for anything that converts to neither kind (NaN, infinity).
bool clipPropertyIndex(ActionContext& c, const ActionValue& index, int32_t* code) {
    Number n = toNumber(c, index);
    if (n.kind != kNumberInteger && n.kind != kNumberFixed) return false;
    *code = n.kind == kNumberFixed ? roundFixed(n.payload) : n.payload;
    return true;
}

// The result is undefined when the clip no longer exists, when the host has no getter, or when the
// host getter returns false.
void readClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue* out) {
    *out = makeUndefined();
    if (!clipExists(clip) || c.host.getClipProperty == nullptr) return;
    if (!c.host.getClipProperty(&c, clip, code, out)) *out = makeUndefined();
}

// The value is consumed on both paths: it is handed to the host setter, or it is released here
// when the clip is gone or there is no setter.
void writeClipProperty(ActionContext& c, ScriptObject* clip, int32_t code, ActionValue& value) {
    if (clipExists(clip) && c.host.setClipProperty != nullptr) {
        c.host.setClipProperty(&c, clip, code, &value);
        // Emptying the caller's value after the host has had it means a later drop by the caller
        // releases nothing.
        value = makeUndefined();
        return;
    }
    releaseValue(c, value);
}

void gotoFrame(ActionContext& c, ScriptObject* clip, int32_t frame) {
    if (clipExists(clip) && c.host.gotoFrame != nullptr) c.host.gotoFrame(&c, clip, frame);
}

int32_t currentFrameOf(ActionContext& c, ScriptObject* clip) {
    // Gives 0 when there is no host hook or the clip is gone. NextFrame and PreviousFrame build on
    // this: with a live clip but no currentFrame hook, they ask for frame 1 or frame -1.
    return c.host.currentFrame != nullptr && clipExists(clip) ? c.host.currentFrame(&c, clip) : 0;
}

// A clip from a value: a clip reference, or a path resolved from `start`.
ScriptObject* clipFromValue(ActionContext& c, ScriptObject* start, const ActionValue& value) {
    // A reference to a removed clip gives null; it does not fall back to `start`. Values that are
    // neither clips nor text, such as numbers, also give null.
    if (value.kind == kClipReference) return clipExists(value.object) ? value.object : nullptr;
    const char* text = textOf(value);
    if (text == nullptr) return nullptr;
    // An empty path names the starting clip itself.
    if (*text == '\0') return start;
    return resolveClipPath(c, start, text);
}

// Takes ownership of both strings, and frees them on every path that records nothing. It uses the
// first slot whose url is null or empty.
void recordUrl(ActionContext& c, char* url, char* target, uint8_t flags) {
    int slot = -1;
    for (int i = 0; i < kPendingUrlSlots; i++) {
        if (c.pending[i].url == nullptr || c.pending[i].url[0] == '\0') {
            slot = i;
            break;
        }
    }
    // Nothing is recorded when no slot is free, when either string is null, or when this run has
    // already filled kPendingUrlSlots slots.
    if (slot < 0 || url == nullptr || target == nullptr || c.filledCount >= kPendingUrlSlots) {
        vokFree(url);
        vokFree(target);
        return;
    }
    // An empty-url slot may still hold a target, so the slot is cleared before it is reused.
    freePendingSlot(c.pending[slot]);
    c.pending[slot].url = url;
    c.pending[slot].target = target;
    c.pending[slot].flags = flags;
    c.pendingCount++;
    // filledThisRun lists the slots filled since the last dispatch, so that dispatchPendingUrls
    // handles only those.
    c.filledThisRun[c.filledCount++] = slot;
}

void dispatchPendingUrls(ActionContext& c) {
    for (int32_t i = 0; i < c.filledCount; i++) {
        // Each new slot goes to deviceUrl first. If that hook does not handle it, it goes to
        // dispatchUrl, and a true result keeps the slot pending. Every other slot is freed.
        int slot = c.filledThisRun[i];
        // Device commands in URL form never reach the loader.
        bool handled = c.host.deviceUrl != nullptr && c.host.deviceUrl(&c, slot);
        bool keep = !handled && c.host.dispatchUrl != nullptr && c.host.dispatchUrl(&c, slot);
        // A slot whose url is already null is skipped, so pendingCount falls only for slots that
        // were still filled.
        if (!keep && c.pending[slot].url != nullptr) {
            freePendingSlot(c.pending[slot]);
            c.pendingCount--;
        }
    }
    // Kept slots stay in `pending` and in pendingCount, but they are not dispatched again.
    c.filledCount = 0;
}

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionNextFrame(ActionContext& c, ActionStep& step) {
    // For example, current frame 4 gives gotoFrame(5). gotoFrame itself ignores a clip that is
    // gone.
    gotoFrame(c, step.target, currentFrameOf(c, step.target) + 1);
    return ExecuteResult::kNext;
}

ExecuteResult actionPreviousFrame(ActionContext& c, ActionStep& step) {
    gotoFrame(c, step.target, currentFrameOf(c, step.target) - 1);
    return ExecuteResult::kNext;
}

ExecuteResult actionPlay(ActionContext& c, ActionStep& step) {
    if (c.host.play != nullptr) c.host.play(&c, step.target);
    return ExecuteResult::kNext;
}

ExecuteResult actionStop(ActionContext& c, ActionStep& step) {
    if (c.host.stop != nullptr) c.host.stop(&c, step.target);
    return ExecuteResult::kNext;
}

ExecuteResult actionStopSounds(ActionContext& c, ActionStep&) {
    if (c.host.stopSounds != nullptr) c.host.stopSounds(&c);
    return ExecuteResult::kNext;
}

ExecuteResult actionGetProperty(ActionContext& c, ActionStep& step) {
    // The stack holds the index on top and the target below it. Exactly one value is pushed back:
    // undefined when the clip is not found or the index is not a finite number.
    ActionValue index = pop(c);
    ActionValue targetValue = pop(c);
    ScriptObject* clip = clipFromValue(c, step.target, targetValue);
    int32_t code32 = 0;
    ActionValue result = makeUndefined();
    if (clip != nullptr && clipPropertyIndex(c, index, &code32)) readClipProperty(c, clip, code32, &result);
    drop(c, index);
    drop(c, targetValue);
    push(c, result);
    return ExecuteResult::kNext;
}

ExecuteResult actionSetProperty(ActionContext& c, ActionStep& step) {
    // The stack order is value (top), then index, then target. When the property cannot be
    // written, the value is released instead.
    ActionValue value = pop(c);
    ActionValue index = pop(c);
    ActionValue targetValue = pop(c);
    ScriptObject* clip = clipFromValue(c, step.target, targetValue);
    int32_t code32 = 0;
    if (clip != nullptr && clipPropertyIndex(c, index, &code32)) writeClipProperty(c, clip, code32, value);
    else drop(c, value);
    drop(c, index);
    drop(c, targetValue);
    return ExecuteResult::kNext;
}

ExecuteResult actionCloneSprite(ActionContext& c, ActionStep& step) {
    // The stack order is depth (top), then name, then source. The source path resolves from the
    // running frame's own target, not from step.target.
    ActionValue depthValue = pop(c);
    ActionValue name = pop(c);
    ActionValue source = pop(c);
    Number n = toNumber(c, depthValue);
    ScriptObject* clip = clipFromValue(c, step.frame->target, source);
    // A depth that is not a finite number, a missing clip or a missing host hook does nothing. All
    // three popped values are released in every case.
    if ((n.kind == kNumberInteger || n.kind == kNumberFixed) && clip != nullptr && c.host.cloneSprite != nullptr) {
        char* text = toStringValue(c, name);
        // A name that converts to no string is passed as empty text.
        c.host.cloneSprite(&c, clip, text != nullptr ? text : "",
                           n.kind == kNumberFixed ? roundFixed(n.payload) : n.payload);
        vokFree(text);
    }
    drop(c, depthValue);
    drop(c, name);
    drop(c, source);
    return ExecuteResult::kNext;
}

ExecuteResult actionRemoveSprite(ActionContext& c, ActionStep& step) {
    ActionValue value = pop(c);
    ScriptObject* clip = nullptr;
    // Only a path that names the running clip is deferred. A clip reference goes straight to the
    // host.
    if (value.kind == kClipReference) clip = clipExists(value.object) ? value.object : nullptr;
    else if (const char* text = textOf(value)) {
        clip = resolveClipPath(c, step.frame->target, text);
        if (clip != nullptr && clip == step.frame->target) {
            // The running clip goes when its list has ended.
            setCounted(c, c.removeAfterList, clip);
            clip = nullptr;
        }
    }
    if (clip != nullptr && c.host.removeSprite != nullptr) c.host.removeSprite(&c, clip);
    drop(c, value);
    return ExecuteResult::kNext;
}

ExecuteResult actionTrace(ActionContext& c, ActionStep&) {
    ActionValue value = pop(c);
    // The value is converted to text only when a debug hook is set. It is popped and released
    // either way.
    if (platform::debugHookSet()) {
        char* text = toStringValue(c, value);
        platform::debugOutput("trace", text != nullptr ? text : "");
        vokFree(text);
    }
    drop(c, value);
    return ExecuteResult::kNext;
}

ExecuteResult actionStartDrag(ActionContext& c, ActionStep& step) {
    // The stack order is target (top), then lock, then constrain. When constrain is nonzero, four
    // bounds follow.
    ActionValue targetValue = pop(c);
    ActionValue lock = pop(c);
    ActionValue constrain = pop(c);
    Number constrainNumber = toNumber(c, constrain);
    Rectangle bounds{0, 0, 0, 0};
    int32_t constrained = constrainNumber.payload != 0 ? 1 : 0;
    if (constrained) {
        // The bounds pop in this order: yMax, xMax, yMin, xMin. A bound that is not a number stays
        // 0.
        int32_t* fields[4] = {&bounds.yMax, &bounds.xMax, &bounds.yMin, &bounds.xMin};
        for (int32_t* field : fields) {
            ActionValue v = pop(c);
            Number n = toNumber(c, v);
            // The scaling by 20 is done in unsigned arithmetic, so it wraps. A fixed value is
            // scaled before rounding. For example, integer 10 gives 200, and a fixed 1.5 scales to
            // 30 after rounding.
            if (n.kind == kNumberFixed) *field = roundFixed(static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u));
            else if (n.kind == kNumberInteger) *field = static_cast<int32_t>(static_cast<uint32_t>(n.payload) * 20u);
            drop(c, v);
        }
    }
    // The target resolves from the running frame's target only after the bounds have been popped.
    ScriptObject* clip = clipFromValue(c, step.frame->target, targetValue);
    if (clip != nullptr && c.host.startDrag != nullptr) {
        c.host.startDrag(&c, clip, toNumber(c, lock).payload, constrained, &bounds);
    }
    drop(c, targetValue);
    drop(c, lock);
    drop(c, constrain);
    return ExecuteResult::kNext;
}

ExecuteResult actionEndDrag(ActionContext& c, ActionStep&) {
    if (c.host.endDrag != nullptr) c.host.endDrag(&c);
    return ExecuteResult::kNext;
}

ExecuteResult actionDeviceCommand(ActionContext& c, ActionStep& step) {
    if (c.host.deviceCommand != nullptr) {
        // The host gets only the context, so it takes its own operands from the stack.
        c.host.deviceCommand(&c);
    } else {
        Vector<ActionValue>& arguments = step.state.arguments;
        // Without a host hook, the arguments are popped and released, and -1 stands as the result.
        if (popArguments(c, arguments)) releaseArguments(c, arguments);
        push(c, makeInteger(-1));
    }
    return ExecuteResult::kNext;
}

ExecuteResult actionTargetPath(ActionContext& c, ActionStep&) {
    ActionValue value = pop(c);
    ActionValue result = makeUndefined();
    // Only a live clip reference gives its path. Anything else gives undefined.
    if (value.kind == kClipReference && clipExists(value.object)) result = makeOwnedString(toStringValue(c, value));
    drop(c, value);
    push(c, result);
    return ExecuteResult::kNext;
}

ExecuteResult actionGotoFrame(ActionContext& c, ActionStep& step) {
    // The payload holds a 16-bit frame number. A payload shorter than two bytes does nothing.
    if (step.payloadSize >= 2) gotoFrame(c, step.target, readUint16(step.payload));
    return ExecuteResult::kNext;
}

ExecuteResult actionGetURL(ActionContext& c, ActionStep& step) {
    int32_t used = 0;
    // The url and the window are two strings in a row. `used` is the offset of the second.
    // recordUrl owns both strings from here on.
    char* url = readPayloadString(c, step.payload, step.payloadSize, &used);
    int32_t rest = 0;
    char* window = readPayloadString(c, step.payload + used, step.payloadSize - used, &rest);
    uint8_t flags = 0;
    if (movie::hasLevelPrefix(window)) flags = 64;
    recordUrl(c, url, window, flags);
    return ExecuteResult::kNext;
}

ExecuteResult actionGoToLabel(ActionContext& c, ActionStep& step) {
    int32_t used = 0;
    char* label = readPayloadString(c, step.payload, step.payloadSize, &used);
    if (label != nullptr && c.host.findLabel != nullptr) {
        int32_t frameNumber = c.host.findLabel(&c, step.target, label);
        // A negative frame number from findLabel means no such label. The label is freed in every
        // case.
        if (frameNumber >= 0) gotoFrame(c, step.target, frameNumber);
    }
    vokFree(label);
    return ExecuteResult::kNext;
}

ExecuteResult actionGetURL2(ActionContext& c, ActionStep& step) {
    // The stack order is target (top), then url.
    ActionValue targetValue = pop(c);
    ActionValue url = pop(c);
    char* window = nullptr;
    bool valid = true;
    char digits[24];
    // The window text comes from the kind of the target. An integer gives its digits and a fixed
    // value its rounded digits. A boolean gives TRUE or FALSE, and a live clip gives its path. A
    // string is resolved to a clip's path when it names one, and is otherwise copied as it stands.
    // Any other kind makes the request invalid.
    switch (targetValue.kind) {
    case kInteger: integerToText(targetValue.number, digits); window = copyText(c, digits); break;
    case kFixed: integerToText(roundFixed(targetValue.number), digits); window = copyText(c, digits); break;
    case kBoolean: window = copyText(c, targetValue.number != 0 ? "TRUE" : "FALSE"); break;
    case kClipReference: window = clipExists(targetValue.object) ? toStringValue(c, targetValue) : nullptr; valid = window != nullptr; break;
    case kString: {
        ScriptObject* clip = targetValue.string != nullptr && *targetValue.string != '\0'
                                 ? resolveClipPath(c, step.target, targetValue.string) : nullptr;
        window = clip != nullptr ? toStringValue(c, makeObjectValue(kClipReference, clip)) : copyText(c, targetValue.string);
        break;
    }
    default: valid = false; break;
    }
    // The url must be a string, and the first payload byte becomes the request's flags.
    if (valid && url.kind == kString && step.payloadSize >= 1) {
        recordUrl(c, copyText(c, url.string), window, step.payload[0]);
    } else {
        // A window that is not recorded is freed here.
        vokFree(window);
    }
    drop(c, targetValue);
    drop(c, url);
    return ExecuteResult::kNext;
}

ExecuteResult actionGotoFrame2(ActionContext& c, ActionStep& step) {
    ActionValue frameValue = pop(c);
    ScriptObject* clip = step.target;
    // Inside TellTarget or With with a clip scope, the scope clip is the one acted on. If that
    // clip has been removed, nothing happens.
    if ((step.frame->kind == kFrameTellTarget || step.frame->kind == kFrameWith) && step.frame->scope.kind == kClipReference) {
        clip = clipExists(step.frame->scope.object) ? step.frame->scope.object : nullptr;
    }
    uint8_t flags = step.payloadSize >= 1 ? step.payload[0] : 0;
    // Flag bit 2 adds a signed 16-bit bias, read from payload bytes 1 and 2. Flag bit 1 plays the
    // clip after the jump.
    int32_t bias = (flags & 2) && step.payloadSize >= 3 ? static_cast<int16_t>(readUint16(step.payload + 1)) : 0;
    bool valid = true;
    int32_t frameNumber = 1;
    if (frameValue.kind == kString) {
        // The string is resolved to an already 0-based frame and may switch the clip. For example,
        // "5" gives 4, then the bias is added.
        valid = frameValue.string != nullptr && resolveFrameReference(c, clip, frameValue.string, &clip, &frameNumber);
        frameNumber = wrappingAdd(frameNumber, bias);
    } else {
        if (frameValue.kind == kInteger) frameNumber = frameValue.number;
        else if (frameValue.kind == kFixed) frameNumber = roundFixed(frameValue.number);
        // A number is taken as 1-based. For example, 3 with a bias of 2 gives 4. A value that is
        // neither a string nor a number counts as frame 1, which becomes 0 plus the bias.
        frameNumber = wrappingAdd(wrappingAdd(frameNumber, bias), -1);
    }
    if (valid && clip != nullptr) {
        gotoFrame(c, clip, frameNumber);
        if ((flags & 1) && c.host.play != nullptr) c.host.play(&c, clip);
    }
    drop(c, frameValue);
    return ExecuteResult::kNext;
}

} // namespace vok::script::engine
