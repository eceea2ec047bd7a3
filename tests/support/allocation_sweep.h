// The out-of-memory sweep: a scenario runs again and again with allocation
// 1, 2, 3, ... failing, until a run in which the armed failure never fired
// (the scenario got everything it asked for and completed). After each run
// no block may be left over, whatever failed; the failing switch is always
// turned off again, even when the scenario stopped at a fatal assertion.
#pragma once

#include <functional>

namespace vok::test {

// One run of a sweep. The scenario sets up what must not fail, calls
// startFailing where the part under test begins and stopFailing where it
// ends (what comes after, checks and clean-up, allocates normally). A
// scenario that never calls stopFailing is stopped when it returns.
struct SweepRound {
    long failingAllocation = 0;  // the allocation that fails, counted from startFailing
    bool failing = false;
    bool fired = false;          // the failure happened (known after stopFailing)
};

void startFailing(SweepRound& round);
// Turns failing off and tells whether the failing allocation was reached.
bool stopFailing(SweepRound& round);

struct SweepOptions {
    long maximumRounds = 100000;  // a scenario that has not completed by then fails the test
    bool checkLeaks = true;       // live blocks after each run equal those before the sweep
};

// Runs the sweep and returns the number of the round that completed, or 0
// when the test failed first (a leak, a fatal assertion, no completion).
long sweepAllocationFailures(const std::function<void(SweepRound&)>& scenario, SweepOptions options = {});

} // namespace vok::test
