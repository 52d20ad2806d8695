// The heap as the library sees it. This program defines malloc and friends,
// so every allocation the loaded library makes passes through here: each of
// InitEffect's allocations is failed in turn (null must come back with
// nothing left allocated), and a counter armed around every other call of
// long random scripts must stay at zero.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "call_script.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// While tracking, allocations are numbered; the one numbered failAt fails,
// and live pointers are kept in a small table to find leaks.
std::atomic<bool> tracking{false};
std::atomic<bool> counting{false};
std::atomic<int> heapCalls{0};
int allocations = 0;
int failAt = 0;
constexpr int TableSize = 64;
void* live[TableSize];

bool ShouldFail() {
    if (!tracking.load(std::memory_order_relaxed)) return false;
    return ++allocations == failAt;
}
void Remember(void* p) {
    if (p == nullptr || !tracking.load(std::memory_order_relaxed)) return;
    for (void*& slot : live) {
        if (slot == nullptr) {
            slot = p;
            return;
        }
    }
    std::abort();  // more live blocks than any instance has
}
void Forget(void* p) {
    if (p == nullptr) return;
    for (void*& slot : live) {
        if (slot == p) slot = nullptr;
    }
}
int LiveCount() {
    int n = 0;
    for (void* slot : live) n += slot != nullptr;
    return n;
}
void Count() {
    if (counting.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    if (ShouldFail()) return nullptr;
    void* p = __libc_malloc(n);
    Remember(p);
    return p;
}
extern "C" void* calloc(size_t n, size_t m) {
    Count();
    if (ShouldFail()) return nullptr;
    void* p = __libc_calloc(n, m);
    Remember(p);
    return p;
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    if (ShouldFail()) return nullptr;
    void* q = __libc_realloc(p, n);
    if (q != nullptr) {
        Forget(p);
        Remember(q);
    }
    return q;
}
extern "C" void free(void* p) {
    Count();
    Forget(p);
    __libc_free(p);
}

namespace {

TEST(AllocationFailure, EachFailureInInitEffectReturnsNullAndLeaksNothing) {
    host::GetParam(nullptr, 0);  // loads the library first
    for (uint8_t bits : {16, 24, 32}) {
        for (uint8_t layout : {0, 1}) {
            int total = -1;
            for (int n = 1; n < 32 && total < 0; ++n) {
                allocations = 0;
                failAt = n;
                tracking = true;
                EffectInstance* e = host::InitEffect(bits, 2, layout, 48000);
                tracking = false;
                if (e == nullptr) {
                    EXPECT_EQ(LiveCount(), 0) << "allocation " << n << " failed, format " << int(bits);
                    continue;
                }
                // Every allocation has now been failed once; the instance works.
                total = allocations;
                EXPECT_EQ(n, allocations + 1);
                std::vector<float> in(2 * 64, 0.25f), out(in.size());
                const void* inPlanar[2] = {in.data(), in.data() + 64};
                void* outPlanar[2] = {out.data(), out.data() + 64};
                EXPECT_EQ(host::Process(layout ? static_cast<const void*>(in.data()) : inPlanar,
                                        layout ? static_cast<void*>(out.data()) : outPlanar, e, 32),
                          0);
                tracking = true;
                host::Deallocate(e);
                tracking = false;
                EXPECT_EQ(LiveCount(), 0);
            }
            EXPECT_GT(total, 0) << "InitEffect never succeeded";
            failAt = 0;
        }
    }
}

struct CountingHooks : proof::Hooks {
    void Before() {
        heapCalls = 0;
        counting = true;
    }
    void After() {
        counting = false;
        EXPECT_EQ(heapCalls.load(), 0);
        heapCalls = 0;
    }
};

TEST(RealtimeSafety, NoHeapCallsInAnyCallOfLongRandomScripts) {
    // Blocks up to 65535 frames, every format, layout, settings form and fade.
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        CountingHooks hooks;
        proof::Script<CountingHooks> script(seed, seed % 2 ? 65535 : 4096, hooks, static_cast<int>(seed % 6));
        for (int i = 0; i < 400; ++i) script.Step();
        EXPECT_GT(script.Totals().changes, 10u);
        EXPECT_EQ(script.Totals().failedCalls, 0u);
    }
}

}  // namespace
