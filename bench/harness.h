// What the benchmark programs share: a run with defaults that resist a
// shared machine's drift (short repetitions, five of them, interleaved),
// the reporter that keeps each benchmark's fastest repetition for the
// summary's ratios, and planar stereo buffers for the kernels and Process.
// Every benchmark sets a "frames" counter: the frames one iteration handled.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The fastest repetition of one benchmark.
struct Best {
    double ns = std::nan("");      // per iteration
    double frames = std::nan("");  // handled by one iteration
};

// Prints the runs as the console reporter does and keeps the fastest
// repetition of each benchmark by name.
class FastestCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const auto frames = run.counters.find("frames");
            if (frames == run.counters.end()) continue;
            const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, fresh] = best.emplace(run.run_name.function_name, Best{ns, frames->second.value});
            if (!fresh && ns < it->second.ns) it->second = {ns, frames->second.value};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // NaN in both fields for a benchmark that was not run.
    Best Fastest(const std::string& name) const {
        const auto it = best.find(name);
        return it == best.end() ? Best{} : it->second;
    }
    double NsPerFrame(const std::string& name) const {
        const Best b = Fastest(name);
        return b.ns / b.frames;
    }
    std::map<std::string, Best> best;
};

// Runs the benchmarks registerAll() registers, then summary(collector).
// Defaults that keep a whole run short and resist drift; any
// --benchmark_* option given on the command line overrides them.
template <typename Register, typename Summary>
int RunBenchmarks(int argc, char** argv, Register registerAll, Summary summary) {
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.05", reps = "--benchmark_repetitions=5",
                interleave = "--benchmark_enable_random_interleaving=true";
    for (std::string* d : {&minTime, &reps, &interleave}) {
        const std::string key = d->substr(0, d->find('='));
        if (std::none_of(args.begin() + 1, args.end(), [&](char* a) { return std::string(a).rfind(key, 0) == 0; })) {
            args.insert(args.begin() + 1, d->data());
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    registerAll();
    FastestCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    summary(collector);
    benchmark::Shutdown();
    return 0;
}

// Two channels of float frames in and out, and the plane pointers the
// kernels and planar Process take. Not copyable: the pointers point inside.
struct PlanarStereo {
    explicit PlanarStereo(size_t frames) {
        for (int c = 0; c < 2; ++c) {
            in[c].assign(frames, 0.0f);
            out[c].assign(frames, 0.0f);
            inPlanes[c] = in[c].data();
            outPlanes[c] = out[c].data();
        }
    }
    PlanarStereo(const PlanarStereo&) = delete;
    PlanarStereo& operator=(const PlanarStereo&) = delete;
    std::vector<float> in[2], out[2];
    const float* inPlanes[2];
    float* outPlanes[2];
};

}  // namespace bench
