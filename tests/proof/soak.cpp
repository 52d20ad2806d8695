// Soak: one seeded random script (every format and layout, a change every 1
// to 50 blocks, fades at random, blocks of 1 to 4096 frames) for a bounded
// number of frames. Prints the counts and the per-block processing time
// against the block's real-time duration; fails on any non-finite float
// output (the input is finite and the settings usable) or refused call.
//   stereq_soak [frames] [seed]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "call_script.h"

namespace {

struct TimingHooks : proof::Hooks {
    std::chrono::steady_clock::time_point start;
    std::vector<float> micros;  // per block
    std::vector<float> load;    // per block: time / real-time duration
    std::vector<float> loadLong;  // the same for blocks of 256 frames or more
    float worst = 0.0f;
    size_t worstFrames = 0;
    uint32_t worstRate = 0;
    void Prepare(const proof::Format&, unsigned char*, size_t) { start = std::chrono::steady_clock::now(); }
    void Block(const proof::Format& f, const unsigned char*, size_t frames) {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        micros.push_back(static_cast<float>(us));
        const auto share = static_cast<float>(us / (1e6 * static_cast<double>(frames) / f.rate));
        load.push_back(share);
        if (frames >= 256) loadLong.push_back(share);
        if (share > worst) {
            worst = share;
            worstFrames = frames;
            worstRate = f.rate;
        }
    }
};

float Percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0.0f;
    const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    const double frames = argc > 1 ? std::strtod(argv[1], nullptr) : 2e7;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    TimingHooks hooks;
    hooks.micros.reserve(static_cast<size_t>(frames / 2000.0) + 16);
    hooks.load.reserve(hooks.micros.capacity());
    hooks.loadLong.reserve(hooks.micros.capacity());
    proof::Script<TimingHooks> script(seed, 4096, hooks);
    const auto begin = std::chrono::steady_clock::now();
    while (static_cast<double>(script.Totals().frames) < frames) script.Step();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const proof::Counts& c = script.Totals();
    std::printf("soak seed %llu: %llu frames in %llu blocks, %llu changes, %llu fades started, %llu completed\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(c.frames),
                static_cast<unsigned long long>(c.blocks), static_cast<unsigned long long>(c.changes),
                static_cast<unsigned long long>(c.fadesStarted), static_cast<unsigned long long>(c.fadesCompleted));
    std::printf("non-finite float outputs: %llu, refused calls: %llu\n", static_cast<unsigned long long>(c.nonFinite),
                static_cast<unsigned long long>(c.failedCalls));
    std::printf("block time us p50 %.1f p99 %.1f max %.1f; share of the block's real-time duration p50 %.4f%% "
                "p99 %.4f%% max %.4f%%\n",
                Percentile(hooks.micros, 0.5), Percentile(hooks.micros, 0.99),
                *std::max_element(hooks.micros.begin(), hooks.micros.end()), 100 * Percentile(hooks.load, 0.5),
                100 * Percentile(hooks.load, 0.99), 100 * *std::max_element(hooks.load.begin(), hooks.load.end()));
    std::printf("the largest share was a block of %zu frames at %u Hz; blocks of 256 frames or more: p50 %.4f%% "
                "p99 %.4f%% max %.4f%%\n",
                hooks.worstFrames, hooks.worstRate, 100 * Percentile(hooks.loadLong, 0.5),
                100 * Percentile(hooks.loadLong, 0.99),
                100 * (hooks.loadLong.empty() ? 0.0f : *std::max_element(hooks.loadLong.begin(), hooks.loadLong.end())));
    std::printf("wall time %.1f s (including the script's own signal generation)\n", wall);
    return c.nonFinite == 0 && c.failedCalls == 0 ? 0 : 1;
}
