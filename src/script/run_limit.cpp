// The run limit and the script memory cap: the checkpoint a run passes every
// kRunCheckInterval actions, the settings, the charges for work that is no
// action (tags a goto replays, the measure of the reachable texts) and that
// measure (see action_context.h).
//
// The hot paths only compare the action count with `actionCheckpoint`; the
// clock is read here, once per interval, so the limit costs nothing
// measurable. On the fake clock the limit is an action count, so a movie
// drawn by the tools stops at the same action every time.
#include <cstring>

#include "platform/platform.h"
#include "script/action_context.h"
#include "script/script_object.h"
#include "util/memory.h"

namespace vok::script {

namespace {

// Sums the bytes of the texts a walk meets and how many values it looked at.
struct TextMeasure {
    uint64_t bytes = 0;
    uint64_t values = 0;
    void add(const ActionValue& value) {
        values++;
        if (value.kind == kString && value.string != nullptr) bytes += std::strlen(value.string) + 1;
    }
};

// The bytes of every text a script can still reach: on the operand stack,
// in the registers and frames, and in every live object's values.
uint64_t measureReachableTexts(ActionContext& context) {
    TextMeasure measure;
    for (uint32_t i = 0; i < context.stackTop; i++) measure.add(context.stack[i]);
    for (const ActionValue& value : context.registers) measure.add(value);
    for (int32_t i = 0; i <= context.depth && i < kFrameTableSize; i++) {
        const ScopeFrame& frame = context.frames[i];
        measure.add(frame.scope);
        measure.add(frame.savedScope);
        for (int32_t p = 0; p < frame.parameterCount && p < kFrameParameterSlots; p++) measure.add(frame.parameters[p].value);
    }
    for (ScriptObject* object = context.objectList; object != nullptr; object = object->next) {
        measure.add(object->inner);
        for (PropertyNode* node : object->properties.nodes) measure.add(node->value);
        for (const ArrayElement& element : object->elements) measure.add(element.value);
    }
    // The walk costs the run like the joins it resembles: one action per
    // sixteen values and per KiB of text.
    chargeWork(context, measure.values / 16 + (measure.bytes >> 10));
    return measure.bytes;
}

// False when the objects and the reachable texts together pass the cap
// (see the top of action_context.h for when the texts are measured).
bool textsWithinCap(ActionContext& context) {
    uint64_t objects = context.scriptMemory > 0 ? static_cast<uint64_t>(context.scriptMemory) : 0;
    if (objects + context.textMemory <= context.scriptMemoryCap || context.textMemory < context.nextTextMeasure) return true;
    context.textMemory = measureReachableTexts(context);
    context.nextTextMeasure = context.textMemory + context.scriptMemoryCap / 8;
    if (objects + context.textMemory <= context.scriptMemoryCap) return true;
    // Measure again at the next check, so a script that drops its texts
    // runs on from then.
    context.nextTextMeasure = 0;
    return false;
}

} // namespace

void chargeWork(ActionContext& context, uint64_t actions) {
    // The count stays within one step past the largest limit, far from
    // wrapping, however much work was done.
    if (context.actionsThisRun > kNoActionBudget) return;
    uint64_t room = static_cast<uint64_t>(kNoActionBudget) + 1 - context.actionsThisRun;
    context.actionsThisRun += static_cast<uint32_t>(actions < room ? actions : room);
}

void setRunLimit(ActionContext& context, uint32_t milliseconds) {
    context.runLimitMs = milliseconds != 0 ? milliseconds : kDefaultRunLimitMs;
}

void setScriptMemoryCap(ActionContext& context, uint64_t bytes) {
    context.scriptMemoryCap = bytes != 0 ? bytes : kDefaultScriptMemoryCap;
}

void beginRunLimit(ActionContext& context) {
    context.actionsThisRun = 0;
    context.stopReason = kRunNotStopped;
    context.runStartTick = platform::tickCount();
    context.runLimitByClock = !platform::fakeClockActive();
    uint32_t limit = context.actionBudget < kNoActionBudget ? context.actionBudget : kNoActionBudget;
    if (!context.runLimitByClock) {
        uint64_t counted = static_cast<uint64_t>(context.runLimitMs) * kActionsPerMillisecond;
        if (counted < limit) limit = static_cast<uint32_t>(counted);
    }
    context.runActionLimit = limit;
    context.actionCheckpoint = limit < kRunCheckInterval ? limit : kRunCheckInterval;
}

bool passRunCheckpoint(ActionContext& context) {
    if (context.stopReason != kRunNotStopped) return false;
    if (context.actionsThisRun > context.runActionLimit) {
        context.stopReason = context.runActionLimit == context.actionBudget || context.runLimitByClock ? kRunStoppedByBudget
                                                                                                     : kRunStoppedByTime;
        return false;
    }
    if ((context.scriptMemory > 0 && static_cast<uint64_t>(context.scriptMemory) > context.scriptMemoryCap) ||
        !textsWithinCap(context)) {
        context.stopReason = kRunStoppedByMemory;
        return false;
    }
    if (context.runLimitByClock && platform::tickCount() - context.runStartTick >= context.runLimitMs) {
        context.stopReason = kRunStoppedByTime;
        return false;
    }
    uint64_t next = static_cast<uint64_t>(context.actionsThisRun) + kRunCheckInterval;
    context.actionCheckpoint = next < context.runActionLimit ? static_cast<uint32_t>(next) : context.runActionLimit;
    return true;
}

void chargeVisitedTags(ActionContext& context, uint64_t tags) {
    chargeWork(context, tags < (UINT64_MAX >> 3) ? tags * kActionsPerVisitedTag : UINT64_MAX);
}

void reportRunStop(ActionContext& context) {
    context.lastStop = context.stopReason;
    context.lastStopActions = context.actionsThisRun;
    callErrorHook(0, kErrorCategoryScriptStop, kErrorCategoryScriptStop + context.lastStop);
}

} // namespace vok::script
