// Run under valgrind: before every Process call the whole output block is
// marked undefined, and afterwards the two equalised channels of every frame
// must be defined again. So each output sample is proven written, and no
// uninitialised state or stale work-buffer content reaches it (memcheck
// tracks definedness through arithmetic). Outside valgrind the requests do
// nothing and the scripts still run.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include "call_script.h"

namespace {

struct DefinednessHooks : proof::Hooks {
    int undefinedBlocks = 0;
    size_t Bytes(const proof::Format& f, size_t frames) const {
        return frames * f.Bytes() * (f.interleaved ? f.channels : 2);
    }
    void Prepare(const proof::Format& f, unsigned char* out, size_t frames) {
        VALGRIND_MAKE_MEM_UNDEFINED(out, Bytes(f, frames));
    }
    void Block(const proof::Format& f, const unsigned char* out, size_t frames) {
        const size_t s = f.Bytes();
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < 2; ++c) {
                const size_t at = f.interleaved ? (i * f.channels + c) * s : (c * frames + i) * s;
                if (VALGRIND_CHECK_MEM_IS_DEFINED(out + at, s) != 0) {
                    ++undefinedBlocks;
                    return;
                }
            }
        }
        // The samples Process does not own are defined again for the hash.
        VALGRIND_MAKE_MEM_DEFINED(out, Bytes(f, frames));
    }
};

TEST(Memcheck, EveryOutputSampleIsWrittenFromDefinedState) {
    std::printf("running under valgrind: %s\n", RUNNING_ON_VALGRIND ? "yes" : "no");
    for (uint64_t seed = 11; seed <= 16; ++seed) {
        DefinednessHooks hooks;
        proof::Script<DefinednessHooks> script(seed, seed == 11 ? 6000 : 700, hooks, static_cast<int>(seed % 6));
        for (int i = 0; i < (RUNNING_ON_VALGRIND ? 100 : 400); ++i) script.Step();
        EXPECT_EQ(hooks.undefinedBlocks, 0) << "seed " << seed;
        EXPECT_EQ(script.Totals().failedCalls, 0u);
    }
}

}  // namespace
