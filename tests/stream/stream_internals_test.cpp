// StepRamp and the channel locator, on a real instance.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_filters.h"
#include "stream/stream_process.h"

namespace {

// Drives StepRamp frame by frame by writing the ramp fields of a live instance directly, and
// checks the channel pointers LocateChannels derives from the format. Each test owns a fresh
// instance, which the destructor releases even when an ASSERT leaves the test early.
struct Instance {
    EffectInstance* e = InitEffect(32, 2, 1, 48000);
    ~Instance() { Deallocate(e); }
};

TEST(StepRamp, IdleDoesNothing) {
    Instance i;
    StepRamp(i.e);
    EXPECT_EQ(i.e->rampGain, 1.0f);
    EXPECT_EQ(i.e->rampRate, 0.0f);
}

TEST(StepRamp, FallsSwitchesAtSilenceAndRises) {
    Instance i;
    i.e->pendingBypass = 1;
    // The rate is gain per second: at 2 / 0.6 = 3.33, full gain falls to zero in 0.3 s, 14400
    // frames at 48000 Hz, and the rise takes as long again.
    i.e->rampRate = -(2.0f / 0.6f);
    const float step = (1.0f / 48000.0f) * i.e->rampRate;
    StepRamp(i.e);
    EXPECT_EQ(Bits(i.e->rampGain), Bits(step + 1.0f));
    int frames = 1;
    // The frame cap ends the loop if the switch never comes.
    while (i.e->bypass == 0 && frames < 100000) {
        StepRamp(i.e);
        ++frames;
    }
    EXPECT_EQ(i.e->rampGain, 0.0f);
    EXPECT_GT(i.e->rampRate, 0.0f);
    EXPECT_NEAR(frames, 0.3 * 48000, 2);
    while (i.e->rampRate != 0.0f && frames < 100000) {
        StepRamp(i.e);
        ++frames;
    }
    EXPECT_EQ(i.e->rampGain, 1.0f);
    EXPECT_NEAR(frames, 0.6 * 48000, 4);
}

TEST(StepRamp, InfiniteRateSwitchesOnFirstFrameAndEndsOnSecond) {
    Instance i;
    i.e->pendingBypass = 1;
    // Dividing by the sample rate leaves it infinite, so a single step must cross the whole range
    // and stop exactly at the limit.
    i.e->rampRate = -INFINITY;  // fade time 0
    StepRamp(i.e);
    EXPECT_EQ(i.e->rampGain, 0.0f);
    EXPECT_EQ(i.e->bypass, 1);
    StepRamp(i.e);
    EXPECT_EQ(i.e->rampGain, 1.0f);
    EXPECT_EQ(i.e->rampRate, 0.0f);
}

TEST(LocateChannels, InterleavedStrideFollowsChannelCount) {
    Instance i;
    ASSERT_EQ(ReinitEffect(i.e, 24, 4, 1, 48000), 0);
    unsigned char buffer[24];
    const ChannelCursor c = LocateChannels(i.e, buffer, 3);
    EXPECT_EQ(c.left, buffer);
    EXPECT_EQ(c.right, buffer + 3);
    // Four channels of 3 bytes each.
    EXPECT_EQ(c.stride, 12u);
}

}  // namespace
