// The live equaliser's per-block calls must not touch the heap. Every
// allocation of the host library and of the engine beneath it passes through
// the heap counter (heap_counter.cpp, linked into this program).
#include <gtest/gtest.h>

#include <vector>

#include <stereq/stereq_host.h>

#include "heap_counter.h"

namespace {

// Arms a global heap counter around calls into the live equaliser and fails if a single allocation
// is counted. Creation is measured first and must count above zero, so a later zero means no
// allocation rather than a counter that sees nothing. Then, for each sample format and buffer
// layout, twelve steps mix settings, bypass, wet, precision and reset calls with block processing,
// all while the counter is armed.
TEST(LiveHeap, CreationAllocatesAndNothingElseDoes) {
    heapArmed = true;
    heapCalls = 0;
    StereqLive* probe = StereqLiveCreate(32, 1, 48000);
    heapArmed = false;
    EXPECT_GT(heapCalls.load(), 0);  // the counter sees the library
    StereqLiveFree(probe);

    const StereqFilter filters[] = {{StereqFilterPeaking, 1000, 6, 1}, {StereqFilterLowShelf, 90, 4, 0.7},
                                    {StereqFilterHighPass, 25, 0, 1.3}};
    for (uint8_t bits : {16, 24, 32}) {
        for (uint8_t interleaved : {0, 1}) {
            StereqLive* live = StereqLiveCreate(bits, interleaved, 48000);
            ASSERT_NE(live, nullptr);
            // Sized for the largest sample, 4 bytes: 5000 planar frames per channel, or 2500
            // interleaved frames of two channels, both fill 20000 bytes. They are allocated before
            // the counter is armed, so they do not count.
            std::vector<unsigned char> left(4 * 5000, 0x11), right(4 * 5000, 0x22);
            void* planar[2] = {left.data(), right.data()};
            void* buffer = interleaved ? static_cast<void*>(left.data()) : static_cast<void*>(planar);
            heapArmed = true;
            heapCalls = 0;
            float words[StereqSettingsMaxWords];
            for (int step = 0; step < 12; ++step) {
                const int n = step % 3 + 1;
                StereqFiltersToSettings(filters, n, -1.0 * step, 48000.0, words, nullptr, nullptr);
                if (step % 4 == 0) StereqLiveSetSettings(live, words);
                if (step == 5) StereqLiveSetBypass(live, BypassOn | BypassFade);
                if (step == 7) StereqLiveUploadNow(live, words);
                if (step == 9) StereqLiveReset(live);
                if (step == 2 || step == 3) StereqLiveSetWet(live, step == 3);
                if (step == 6) StereqLiveSetPrecision(live, PrecisionSingle, 1);
                const uint32_t p = 1u;
                StereqLiveSetEngineParam(live, 0x10010090u, &p);
                StereqLiveProcess(live, buffer, buffer, interleaved ? 2500 : 5000);
                StereqLiveBusy(live);
            }
            // Disarmed before the check, since building a failure message allocates too.
            heapArmed = false;
            EXPECT_EQ(heapCalls.load(), 0) << int(bits) << "-bit, interleaved " << int(interleaved);
            StereqLiveFree(live);
        }
    }
}

}  // namespace
