// The bypass fade as a host sees it: gains per frame on the float path,
// where the output is exactly gain x source.
#include <cmath>

#include "api_fixture.h"

namespace {

// Constant input of 1.0 on both channels with flat settings: each output
// sample is the frame's gain itself.
std::vector<float> Gains(EffectInstance* e, int frames) {
    const std::vector<float> ones(2 * size_t(frames), 1.0f);
    const std::vector<float> out = RunInterleaved(e, ones);
    std::vector<float> g;
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(Bits(out[2 * i]), Bits(out[2 * i + 1]));
        g.push_back(out[2 * i]);
    }
    return g;
}

// The fade written out from its definition, for comparison.
struct FadeModel {
    // The gain moves by step * rate per frame. The rate is the change per second, negative while
    // falling; zero means no fade is running and Next returns the held gain.
    float gain = 1.0f, rate = 0.0f, step;
    explicit FadeModel(float rateHz) : step(1.0f / rateHz) {}
    float Next(int* switched) {
        if (rate == 0.0f) return gain;
        gain = step * rate + gain;
        // The comparison is strict, so a gain landing exactly on 0 does not switch yet. The next
        // frame goes below, is clamped to 0 and turns the rate round; the overshoot is dropped.
        if (gain < 0.0f) {
            gain = 0.0f;
            rate = -rate;
            ++*switched;
        } else if (gain > 1.0f) {
            gain = 1.0f;
            rate = 0.0f;
        }
        return gain;
    }
};

TEST(Fade, DefaultFadeFallsInThreeTenthsSwitchesAtSilenceAndReturns) {
    Effect e(32, 1, 48000);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    FadeModel model(48000.0f);
    // Down and up together take 0.6 s, a gain change of 2. Full to silence is therefore 0.3 s, or
    // 14400 frames at 48 kHz, and the 30000 frames run here outlast the whole fade's 28800.
    model.rate = -(2.0f / 0.6f);
    int switched = 0, switchFrame = -1;
    // Several calls: the state read back changes only at silence.
    for (int call = 0; call < 30; ++call) {
        const std::vector<float> g = Gains(e, 1000);
        for (int i = 0; i < 1000; ++i) {
            const int before = switched;
            ASSERT_EQ(Bits(g[i]), Bits(model.Next(&switched))) << call * 1000 + i;
            if (switched != before) switchFrame = call * 1000 + i;
        }
        EXPECT_EQ(host::GetParam(e, ParamBypass), switched > 0 ? 1 : 0);
    }
    EXPECT_NEAR(switchFrame, 14400, 2);
    EXPECT_EQ(model.rate, 0.0f);  // over after 0.6 s
    EXPECT_EQ(e->rampGain, 1.0f);
}

TEST(Fade, DipForTheStateInForceKeepsIt) {
    Effect e(32, 1, 1000);
    ASSERT_EQ(SetFlags(e, BypassFade), 0);
    const std::vector<float> g = Gains(e, 700);
    EXPECT_EQ(*std::min_element(g.begin(), g.end()), 0.0f);
    EXPECT_EQ(g.back(), 1.0f);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
}

TEST(Fade, RequestDuringFadeInTurnsDownFromTheCurrentGain) {
    Effect e(32, 1, 1000);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    Gains(e, 400);  // past silence (300 frames), fading in
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    const float gain = e->rampGain;
    ASSERT_GT(gain, 0.0f);
    ASSERT_LT(gain, 1.0f);
    // At 1 kHz the fade-in has had about 100 frames, so the gain is near 1/3. The new request
    // falls from there and reaches silence in about 100 frames, well within the 400 run below.
    ASSERT_EQ(SetFlags(e, BypassFade), 0);
    const std::vector<float> g = Gains(e, 1);
    EXPECT_LT(g[0], gain);
    Gains(e, 400);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
}

TEST(Fade, ImmediateSwitchDuringFadeOutThenSilenceSetsItAgain) {
    Effect e(32, 1, 1000);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    Gains(e, 100);
    // Without BypassFade the state changes at once, before another frame is processed, while the
    // fade already running still ends at full gain within the 1000 frames.
    ASSERT_EQ(SetFlags(e, BypassOn), 0);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    Gains(e, 1000);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    EXPECT_EQ(e->rampGain, 1.0f);
}

TEST(Fade, ZeroTimeSwitchesOnFirstFrameAndIsOverOnTheSecond) {
    Effect e(32);
    // This matches FadeModel with an infinite rate: the first frame falls below 0 and is clamped
    // there, the second rises above 1 and is clamped there, which ends the fade.
    ASSERT_EQ(SetRampMs(e, 0), 0);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    const std::vector<float> g = Gains(e, 3);
    EXPECT_EQ(g, (std::vector<float>{0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    EXPECT_EQ(e->rampRate, 0.0f);
}

TEST(Fade, NegativeTimeEndsAtOnceWithoutSwitching) {
    Effect e(32);
    // In FadeModel's terms a negative time flips the rate's sign: -(2 / -0.1) is a rise of 20 per
    // second. The first frame passes 1, is clamped and ends the fade, so silence never comes and
    // the requested state stays pending.
    ASSERT_EQ(SetRampMs(e, -100), 0);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    EXPECT_EQ(Gains(e, 2), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
    EXPECT_EQ(e->pendingBypass, 1);
    EXPECT_EQ(e->rampRate, 0.0f);
}

TEST(Fade, ZeroFrameCallsDoNotAdvanceAndReinitAbandonsIt) {
    Effect e(16);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    int16_t buffer[4] = {};
    ASSERT_EQ(host::Process(buffer, buffer, e, 2), 0);
    const float gain = e->rampGain;
    ASSERT_EQ(host::Process(buffer, buffer, e, 0), 0);
    EXPECT_EQ(e->rampGain, gain);
    ASSERT_EQ(host::ReinitEffect(e, 16, 2, 1, 48000), 0);
    EXPECT_EQ(e->rampRate, 0.0f);
    EXPECT_EQ(e->rampGain, 1.0f);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
}

TEST(Fade, SilenceMidBlockKeepsTheBlocksSourceUntilTheNextCall) {
    // 1 kHz, 0.6 s: silence after 300 frames. The equalised source (a 6 dB
    // gain) carries on for the rest of the block; the next block is bypassed.
    Effect e(32, 1, 1000);
    ASSERT_EQ(Upload(e, BandBlock(0.0f, 1.0f, {{100.0f, 1.0f, 6.0f, 15.0f}})), 0);
    const float boost = static_cast<float>(std::pow(10.0, 6.0 * 0.05));
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    FadeModel model(1000.0f);
    model.rate = -(2.0f / 0.6f);
    int switched = 0;
    const std::vector<float> ones(2 * 400, 1.0f);
    const std::vector<float> out = RunInterleaved(e, ones);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(Bits(out[2 * i]), Bits(model.Next(&switched) * boost)) << i;
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    const std::vector<float> next = RunInterleaved(e, ones);
    // This is frame 400 of the fade: the gain carries on from the previous block at about 1/3, but
    // the source is now the unboosted input.
    EXPECT_EQ(Bits(next[0]), Bits(model.Next(&switched) * 1.0f));
}

}  // namespace
