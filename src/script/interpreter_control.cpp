// Control flow and scope frames: the frame table (push, pop, the end of a
// list and the result a call passes back), branches, frame waits and the
// "path:frame" references of the frame actions.
#include "script/interpreter_internal.h"

namespace vok::script::engine {


// The next frame of the table with an empty queue; null at the table's end
// (the recursion guard) or when its queue cannot be made.
ScopeFrame* pushFrame(ActionContext& c, FrameKind kind) {
    int32_t depth = c.depth + 1;
    if (depth >= kFrameTableSize) return nullptr;
    ActionQueue*& queue = c.frameQueues[depth];
    if (queue == nullptr) queue = createActionQueue(c, 1);
    if (queue == nullptr) return nullptr;
    ScopeFrame& frame = c.frames[depth];
    // popFrame leaves a frame and its queue clear; only what an aborted run
    // left behind needs clearing here.
    if (frame.queue != nullptr || queue->head != queue->tail || queue->pool != nullptr) {
        resetActionQueue(c, queue);
        clearFrame(c, frame);
    }
    frame.resumePosition = -1;
    frame.queue = queue;
    frame.kind = kind;
    frame.savedKind = kind;
    frame.scope = makeUndefined();
    frame.savedScope = makeUndefined();
    c.depth = depth;
    return &frame;
}

// Resolves "path:frame" (or a bare label or number) to a clip and a 0-based
// frame; false when nothing matches.
bool resolveFrameReference(ActionContext& c, ScriptObject* target, const char* text, ScriptObject** clip, int32_t* frame) {
    const char* colon = std::strrchr(text, ':');
    const char* framePart = text;
    ScriptObject* where = target;
    if (colon != nullptr) {
        where = clipBeforeColon(c, target, text, colon);
        framePart = colon + 1;
    }
    if (where == nullptr) return false;
    Number n = parseNumberStrict(framePart);
    if (n.kind == kNumberInteger && *framePart != '\0') {
        *frame = wrappingAdd(n.payload, -1);
    } else {
        if (c.host.findLabel == nullptr) return false;
        *frame = c.host.findLabel(&c, where, framePart);
        if (*frame < 0) return false;
    }
    *clip = where;
    return true;
}

// Drops everything of an unfinished run (the budget was spent).
void abandonRun(ActionContext& c) {
    while (c.depth > 1) popFrame(c);
    if (c.depth == 1) {
        resetActionQueue(c, c.frames[1].queue);
        clearFrame(c, c.frames[1]);
    }
    c.depth = 0;
    c.returnPending = false;
    setCounted(c, c.removeAfterList, nullptr);
}

// ---- Handlers ----------------------------------------------------------------

ExecuteResult actionWaitForFrame(ActionContext& c, ActionStep& step) {
    if (step.payloadSize >= 3 && c.host.frameLoaded != nullptr &&
        !c.host.frameLoaded(&c, step.target, readUint16(step.payload))) {
        step.skipCount = step.payload[2];
    }
    return ExecuteResult::kNext;
}

ExecuteResult actionWaitForFrame2(ActionContext& c, ActionStep& step) {
    ActionValue frameValue = pop(c);
    if (step.payloadSize >= 1 && c.host.frameLoaded != nullptr) {
        int32_t frameNumber = -1;
        ScriptObject* clip = step.target;
        if (frameValue.kind == kInteger) frameNumber = frameValue.number;
        else if (frameValue.kind == kString && frameValue.string != nullptr) {
            if (!resolveFrameReference(c, step.target, frameValue.string, &clip, &frameNumber)) frameNumber = -1;
            clip = step.target;
        }
        if (frameNumber >= 0 && !c.host.frameLoaded(&c, clip, frameNumber)) step.skipCount = step.payload[0];
    }
    drop(c, frameValue);
    return ExecuteResult::kNext;
}

ExecuteResult actionJump(ActionContext&, ActionStep& step) {
    if (step.payloadSize >= 2) step.position += static_cast<int16_t>(readUint16(step.payload));
    if (step.position < 0) return ExecuteResult::kEnded;
    return ExecuteResult::kNext;
}

ExecuteResult actionIf(ActionContext& c, ActionStep& step) {
    if (actionIf(c) && step.payloadSize >= 2) step.position += static_cast<int16_t>(readUint16(step.payload));
    if (step.position < 0) return ExecuteResult::kEnded;
    return ExecuteResult::kNext;
}

} // namespace vok::script::engine
