/*
 * Creates, reinitialises and frees effect instances through the host interface, checking the
 * result of each call. Two of the tests then process noise and compare samples exactly, against
 * the input or a newly created instance's output, so settings or a fade left over from before the
 * reinit would show up as a difference.
 */
#include "api_fixture.h"

namespace {

TEST(Lifecycle, EveryAcceptedFormatCreatesReinitsAndDestroys) {
    for (uint8_t bits : {16, 24, 32}) {
        for (uint8_t layout : {0, 1, 7}) {
            EffectInstance* e = host::InitEffect(bits, 2, layout, 44100);
            ASSERT_NE(e, nullptr);
            // The sample format changes here whichever one the instance began with. Reinit is
            // expected to accept 3 channels, and a rate of 0 in the next call, whereas InitEffect
            // below must refuse 1 and 6 channels.
            EXPECT_EQ(host::ReinitEffect(e, bits == 16 ? 24 : 16, 3, layout, 96000), 0);
            EXPECT_EQ(host::ReinitEffect(e, 32, 2, 0, 0), 0);
            EXPECT_EQ(host::Deallocate(e), 0);
        }
    }
    EXPECT_EQ(host::InitEffect(8, 2, 1, 48000), nullptr);
    EXPECT_EQ(host::InitEffect(16, 1, 1, 48000), nullptr);
    EXPECT_EQ(host::InitEffect(24, 6, 0, 48000), nullptr);
    EXPECT_EQ(host::Deallocate(nullptr), 0);
}

TEST(Lifecycle, ReinitAfterUploadAndBypassRestoresDefaults) {
    Effect e(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    ASSERT_EQ(SetFlags(e, BypassOn), 0);
    ASSERT_EQ(SetFlags(e, BypassFade), 0);
    ASSERT_EQ(host::ReinitEffect(e, 32, 2, 1, 48000), 0);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
    EXPECT_EQ(host::GetParam(e, ParamRampTimeMs), 600);
    const std::vector<float> in = Noise(256, 1);
    EXPECT_EQ(RunInterleaved(e, in), in);  // flat again, no fade running
}

TEST(Lifecycle, ReinitToAnotherRateDesignsForIt) {
    // Same band table, two rates: after ReinitEffect the instance must behave
    // exactly like one created at the new rate.
    Effect moved(32, 1, 44100), fresh(32, 1, 96000);
    ASSERT_EQ(host::ReinitEffect(moved, 32, 2, 1, 96000), 0);
    ASSERT_EQ(Upload(moved, SomeBands()), 0);
    ASSERT_EQ(Upload(fresh, SomeBands()), 0);
    const std::vector<float> in = Noise(512, 2);
    EXPECT_EQ(RunInterleaved(moved, in), RunInterleaved(fresh, in));
}

}  // namespace
