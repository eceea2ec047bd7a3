// The out-of-memory sweep over the library's failing-allocation switch.
#include "allocation_sweep.h"

#include <gtest/gtest.h>

#include "util/memory.h"

namespace vok::test {

void startFailing(SweepRound& round) {
    vok::failAllocationAt(round.failingAllocation);
    round.failing = true;
}

// Reads the fired state before disarming, and only while armed. A second call returns the stored
// result, so the sweep's own call after the scenario is harmless.
bool stopFailing(SweepRound& round) {
    if (round.failing) {
        round.fired = vok::allocationFailureFired();
        vok::failAllocationAt(0);
        round.failing = false;
    }
    return round.fired;
}

// Round n fails allocation n, and the sweep stops at the first round whose failure never fired.
// Calling stopFailing after each run disarms the switch even when an assertion returned early from
// the scenario.
long sweepAllocationFailures(const std::function<void(SweepRound&)>& scenario, SweepOptions options) {
    long before = vok::liveAllocationCount();
    for (long n = 1; n <= options.maximumRounds; n++) {
        SweepRound round;
        round.failingAllocation = n;
        scenario(round);
        stopFailing(round);
        if (::testing::Test::HasFatalFailure()) return 0;
        if (options.checkLeaks && vok::liveAllocationCount() != before) {
            ADD_FAILURE() << (vok::liveAllocationCount() - before) << " blocks leaked when allocation " << n
                          << " failed";
            return 0;
        }
        if (!round.fired) return n;
    }
    ADD_FAILURE() << "the scenario still met a failing allocation after " << options.maximumRounds << " rounds";
    return 0;
}

} // namespace vok::test
