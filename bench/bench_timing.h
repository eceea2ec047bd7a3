// Timing and outlines shared by the benchmark programs: the thread's own CPU time, and
// the fastest repetition of each case kept by name.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace vok::bench {

// An outline as both sides of a drawing benchmark walk it: straight or
// quadratic segments from a start point, in the scene's units.
struct Segment {
    bool curve;
    int32_t cx, cy, x, y;
};
struct Contour {
    int32_t x0, y0;
    std::vector<Segment> segments;
};

// The machine is shared: wall time would count the other processes' turns.
inline double threadNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds per run of each case, by name.
inline std::map<std::string, double>& fastestRuns() {
    static std::map<std::string, double> map;
    return map;
}

// Runs `work` for the benchmark's iterations and keeps the time per run
// when it is the fastest repetition so far: each case runs several times in
// a shuffled order, and keeping the fastest for every side alike means a
// busy neighbour slows one repetition rather than skewing a ratio.
template <typename Work>
void timeRuns(benchmark::State& state, const std::string& name, Work work) {
    double start = threadNanoseconds();
    int64_t runs = 0;
    for (auto _ : state) {
        work();
        runs++;
    }
    double elapsed = threadNanoseconds() - start;
    if (runs == 0) return;
    double each = elapsed / static_cast<double>(runs);
    auto found = fastestRuns().find(name);
    if (found == fastestRuns().end() || each < found->second) fastestRuns()[name] = each;
}

// Runs the registered cases, the repetitions of all cases shuffled together
// unless the command line says otherwise, aggregates only.
inline void runShuffled(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.begin() + 1, {interleave, aggregatesOnly});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

} // namespace vok::bench
