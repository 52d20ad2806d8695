// The heap proof's random scripts again, with every library call made from a
// function marked nonblocking, in a build with RealtimeSanitizer: any heap
// call, lock or blocking system call inside would stop the program. A first
// case shows the wrapper is live by catching a deliberate malloc.
#include <gtest/gtest.h>

#include <cstdlib>

#include "call_script.h"

namespace {

template <typename F>
auto Nonblocking(F& f) [[clang::nonblocking]] {
    return f();
}

struct NonblockingHooks : proof::Hooks {
    template <typename F>
    auto Run(F& f) {
        return Nonblocking(f);
    }
};

TEST(RealtimeSanitizer, CatchesAnAllocationInsideTheWrapper) {
    auto allocate = [] {
        void* volatile p = std::malloc(16);  // volatile: a malloc/free pair may be elided
        std::free(p);
        return p != nullptr;
    };
    EXPECT_DEATH(Nonblocking(allocate), "");
}

TEST(RealtimeSanitizer, EveryCallOfLongRandomScriptsIsNonblocking) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        NonblockingHooks hooks;
        proof::Script<NonblockingHooks> script(seed, seed % 2 ? 65535 : 4096, hooks, static_cast<int>(seed % 6));
        for (int i = 0; i < 300; ++i) script.Step();
        EXPECT_EQ(script.Totals().failedCalls, 0u);
    }
}

}  // namespace
