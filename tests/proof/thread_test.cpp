// Eight threads, one instance each, each running its own random script at
// once; every thread's output hash must equal a replay of the same script
// alone on one thread. Under ThreadSanitizer this also shows that instances
// share nothing writable.
#include <gtest/gtest.h>

#include <thread>

#include "call_script.h"

namespace {

uint64_t RunScript(uint64_t seed, int blocks) {
    proof::Hooks hooks;
    proof::Script<proof::Hooks> script(seed, 2048, hooks, static_cast<int>(seed % 6));
    for (int i = 0; i < blocks; ++i) script.Step();
    return script.Hash().h;
}

TEST(Threads, EightInstancesAtOnceMatchSingleThreadedReplays) {
    constexpr int Threads = 8, Blocks = 400;
    uint64_t concurrent[Threads] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([t, &concurrent] { concurrent[t] = RunScript(1000 + t, Blocks); });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(concurrent[t], RunScript(1000 + t, Blocks)) << "thread " << t;
    }
    // Different scripts give different streams, so the hashes mean something.
    EXPECT_NE(concurrent[0], concurrent[1]);
}

}  // namespace
