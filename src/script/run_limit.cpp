// The run limit and the script memory cap: the checkpoint a run passes every
// kRunCheckInterval actions, and the settings (see action_context.h).
//
// The hot paths only compare the action count with `actionCheckpoint`; the
// clock is read here, once per interval, so the limit costs nothing
// measurable. On the fake clock the limit is an action count, so a movie
// drawn by the tools stops at the same action every time.
#include "platform/platform.h"
#include "script/action_context.h"
#include "util/memory.h"

namespace vok::script {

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
    if (context.scriptMemory > 0 && static_cast<uint64_t>(context.scriptMemory) > context.scriptMemoryCap) {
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
    // The count stays within one step past the largest limit, far from
    // wrapping, however long the timeline.
    if (context.actionsThisRun > kNoActionBudget) return;
    uint64_t room = static_cast<uint64_t>(kNoActionBudget) + 1 - context.actionsThisRun;
    uint64_t charge = tags < room / kActionsPerVisitedTag ? tags * kActionsPerVisitedTag : room;
    context.actionsThisRun += static_cast<uint32_t>(charge);
}

void reportRunStop(ActionContext& context) {
    context.lastStop = context.stopReason;
    context.lastStopActions = context.actionsThisRun;
    callErrorHook(0, kErrorCategoryScriptStop, kErrorCategoryScriptStop + context.lastStop);
}

} // namespace vok::script
