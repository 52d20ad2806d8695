// ParamPrecision through the loaded library: the mode's parameter rules,
// what a switch clears and keeps, and that double mode's output is the
// double cascade's rounded to float, passed through the single mode's own
// conversions, with far less noise.
#include <cmath>

#include "api_fixture.h"
#include "eq/cascade_double.h"
#include "little_endian_pcm.h"

namespace {

int32_t SetPrecision(EffectInstance* e, uint32_t mode) { return host::SetParam(e, ParamPrecision, &mode); }

uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof(u));
    return u;
}

bool AllZero(const double* words, int n) {
    for (int i = 0; i < n; ++i) {
        if (DoubleBits(words[i]) != 0) return false;
    }
    return true;
}

TEST(Precision, SingleByDefaultAndEachModeReadsBack) {
    Effect e(24);
    EXPECT_EQ(host::GetParam(e, ParamPrecision), PrecisionSingle);
    EXPECT_EQ(SetPrecision(e, PrecisionDouble), 0);
    EXPECT_EQ(host::GetParam(e, ParamPrecision), PrecisionDouble);
    EXPECT_EQ(SetPrecision(e, PrecisionSingle), 0);
    EXPECT_EQ(host::GetParam(e, ParamPrecision), PrecisionSingle);
}

TEST(Precision, OtherValuesNullBlocksAndNullHandlesAreRefusedChangingNothing) {
    for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
        Effect e(32);
        ASSERT_EQ(SetPrecision(e, mode), 0);
        ASSERT_EQ(Upload(e, SomeBands()), 0);
        RunInterleaved(e, Noise(64, 3));
        const auto before = e.Snapshot();
        for (uint32_t value : {2u, 3u, 0x100u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(SetPrecision(e, value), 1) << value;
        }
        EXPECT_EQ(host::SetParam(e, ParamPrecision, nullptr), 1);
        EXPECT_EQ(before, e.Snapshot());
        EXPECT_EQ(host::GetParam(e, ParamPrecision), static_cast<int32_t>(mode));
    }
    const uint32_t one = 1;
    EXPECT_EQ(host::SetParam(nullptr, ParamPrecision, &one), 1);
    EXPECT_EQ(host::GetParam(nullptr, ParamPrecision), 2);
}

TEST(Precision, ASwitchClearsEveryFilterMemoryAndKeepsTheSettings) {
    for (bool coefficients : {false, true}) {
        Effect e(32);
        const auto block = coefficients ? CoefficientBlock(0.0f, 2.0f, {{0.9f, 0.1f, 0, 0.5f, -0.1f}, {1.1f, 0, 0, 0, 0}})
                                        : SomeBands();
        ASSERT_EQ(Upload(e, block), 0);
        ASSERT_EQ(SetRampMs(e, 40), 0);
        for (uint32_t mode : {PrecisionDouble, PrecisionSingle, PrecisionDouble}) {
            RunInterleaved(e, Noise(256, mode + 7));
            const EffectInstance before = *e.e;
            ASSERT_EQ(SetPrecision(e, mode == PrecisionDouble ? PrecisionSingle : PrecisionDouble), 0);
            ASSERT_EQ(SetPrecision(e, mode), 0);
            // Settings, sections of both modes and fade state are kept.
            EXPECT_EQ(0, std::memcmp(&before.staged, &e->staged, sizeof(EqSettings)));
            EXPECT_EQ(0, std::memcmp(&before.active, &e->active, sizeof(EqSettings)));
            EXPECT_EQ(0, std::memcmp(before.bankLeft.sections, e->bankLeft.sections, sizeof(before.bankLeft.sections)));
            EXPECT_EQ(0, std::memcmp(before.doubleRight.sections, e->doubleRight.sections,
                                     sizeof(before.doubleRight.sections)));
            EXPECT_EQ(before.rampTime, e->rampTime);
            EXPECT_EQ(before.rampGain, e->rampGain);
            EXPECT_EQ(before.bypass, e->bypass);
            // Both modes' filter memory starts from silence.
            for (int i = 0; i < HistoryWords; ++i) {
                EXPECT_EQ(Bits(e->bankLeft.history[i]), 0u);
                EXPECT_EQ(Bits(e->bankRight.history[i]), 0u);
            }
            EXPECT_TRUE(AllZero(e->doubleLeft.history, HistoryWords));
            EXPECT_TRUE(AllZero(e->doubleRight.history, HistoryWords));
        }
        // Setting the mode in force is no switch: nothing at all changes.
        RunInterleaved(e, Noise(64, 9));
        const auto before = e.Snapshot();
        EXPECT_EQ(SetPrecision(e, PrecisionDouble), 0);
        EXPECT_EQ(before, e.Snapshot());
    }
}

TEST(Precision, TheModeSurvivesLoadDefaultsAndReinit) {
    Effect e(16);
    ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
    ASSERT_EQ(host::SetParam(e, ParamLoadDefaults, nullptr), 0);
    EXPECT_EQ(host::GetParam(e, ParamPrecision), PrecisionDouble);
    ASSERT_EQ(host::ReinitEffect(e, 32, 2, 0, 96000), 0);
    EXPECT_EQ(host::GetParam(e, ParamPrecision), PrecisionDouble);
    // The double banks hold the defaults' design at the new rate.
    DoubleBank expected;
    BuildCascadeDouble(&expected, DefaultSettings.bands, 96000, 10);
    EXPECT_EQ(0, std::memcmp(&expected, &e->doubleLeft, sizeof(DoubleBank)));
    EXPECT_EQ(0, std::memcmp(&expected, &e->doubleRight, sizeof(DoubleBank)));
}

// Every setting, as a band table, in double and widened coefficients.
TEST(Precision, EverySettingsChangeBuildsTheDoubleBanks) {
    Effect e(32, 1, 44100);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    DoubleBank expected;
    BuildCascadeDouble(&expected, e->active.bands, 44100, 3);
    EXPECT_EQ(0, std::memcmp(&expected, &e->doubleLeft, sizeof(DoubleBank)));
    ASSERT_EQ(Upload(e, CoefficientBlock(0.0f, 1.0f, {{0.3f, 0.2f, 0.1f, 0.4f, -0.5f}})), 0);
    WidenCascade(&expected, e->bankLeft);
    EXPECT_EQ(0, std::memcmp(&expected, &e->doubleLeft, sizeof(DoubleBank)));
    EXPECT_EQ(0, std::memcmp(&expected, &e->doubleRight, sizeof(DoubleBank)));
    EXPECT_EQ(expected.sections[0].negA2, static_cast<double>(-0.5f));
}

// The double reference: each channel through its own double bank, output
// rounded to float, from the bank the library built.
std::vector<float> DoubleReference(const DoubleBank& built, const std::vector<float>& interleaved, int sections) {
    DoubleBank left = built, right = built;
    const size_t frames = interleaved.size() / 2;
    std::vector<float> l(frames), r(frames), out(interleaved.size());
    for (size_t i = 0; i < frames; ++i) l[i] = interleaved[2 * i], r[i] = interleaved[2 * i + 1];
    RunCascadeDoubleScalar(&left, l.data(), l.data(), static_cast<int32_t>(frames), sections);
    RunCascadeDoubleScalar(&right, r.data(), r.data(), static_cast<int32_t>(frames), sections);
    for (size_t i = 0; i < frames; ++i) out[2 * i] = l[i], out[2 * i + 1] = r[i];
    return out;
}

TEST(Precision, DoubleFloatOutputIsTheDoubleCascadeRoundedToFloat) {
    for (uint8_t layout : {0, 1}) {
        Effect e(32, layout);
        ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
        ASSERT_EQ(Upload(e, SomeBands()), 0);
        const DoubleBank built = e->doubleLeft;
        // Longer than a piece, then a short block: the history carries over.
        const std::vector<float> x = Noise(2 * 3000, 21, 0.9f);
        const std::vector<float> want = DoubleReference(built, x, 3);
        std::vector<float> got(x.size());
        for (const auto [first, frames] : {std::pair<size_t, size_t>{0, 2500}, {2500, 500}}) {
            if (layout) {
                ASSERT_EQ(host::Process(x.data() + 2 * first, got.data() + 2 * first, e, static_cast<uint16_t>(frames)), 0);
                continue;
            }
            std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
            for (size_t i = 0; i < frames; ++i) inL[i] = x[2 * (first + i)], inR[i] = x[2 * (first + i) + 1];
            const void* in[2] = {inL.data(), inR.data()};
            void* out[2] = {outL.data(), outR.data()};
            ASSERT_EQ(host::Process(in, out, e, static_cast<uint16_t>(frames)), 0);
            for (size_t i = 0; i < frames; ++i) got[2 * (first + i)] = outL[i], got[2 * (first + i) + 1] = outR[i];
        }
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(Bits(got[i]), Bits(want[i])) << int(layout) << " " << i;
    }
}

// Integer samples: scaled in, the double cascade, then the clip at 0.99 and
// the integer scale of single mode applied to the float result.
TEST(Precision, DoubleIntegerOutputUsesTheSingleModeConversions) {
    Effect e(16, 1);
    ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
    ASSERT_EQ(Upload(e, BandBlock(0.0f, 1.0f, {{200.0f, 1.0f, 9.0f, 11.0f}})), 0);
    const DoubleBank built = e->doubleLeft;
    TestRandom rng(22);
    const size_t frames = 800;
    std::vector<int16_t> in(2 * frames), out(in.size());
    std::vector<float> scaled(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const auto s = static_cast<int16_t>(rng.Uniform(-32767.0f, 32767.0f));  // loud: the boost clips
        in[i] = LittleEndian16(s);
        scaled[i] = static_cast<float>(s) * (1.0f / 32767.0f);
    }
    ASSERT_EQ(host::Process(in.data(), out.data(), e, static_cast<uint16_t>(frames)), 0);
    const std::vector<float> y = DoubleReference(built, scaled, 1);
    int clipped = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const float c = std::min(std::max(y[i], -0.99f), 0.99f);
        clipped += c != y[i];
        ASSERT_EQ(LittleEndian16(out[i]), static_cast<int16_t>(static_cast<int32_t>(32767.0f * c))) << i;
    }
    EXPECT_GT(clipped, 10);
}

TEST(Precision, PoisonedDoubleHistoryIsClearedAfterTheBlock) {
    for (uint8_t bits : {16, 32}) {
        Effect e(bits);
        ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
        ASSERT_EQ(Upload(e, CoefficientBlock(0.0f, 2.0f, {{1, 0, 0, 0, 0}, {NAN, 0, 0, 0, 0}})), 0);
        std::vector<unsigned char> in(2 * 32 * bits / 8, 0x11), out(in.size());
        ASSERT_EQ(host::Process(in.data(), out.data(), e, 32), 0);
        EXPECT_TRUE(AllZero(e->doubleLeft.history, HistoryWords));
        EXPECT_TRUE(AllZero(e->doubleRight.history, HistoryWords));
        float first;
        std::memcpy(&first, out.data(), sizeof(first));
        if (bits == 32) EXPECT_EQ(Bits(first), 0x7fc00000u);  // the one quiet NaN
        if (bits == 16) EXPECT_EQ(out[0] | out[1], 0);         // NaN as silence
    }
}

// The filter arithmetic's own noise: a tone through low, narrow bands
// against the same cascade in long double (with double coefficients), for
// both modes. Double mode is at least 60 dB cleaner; its error is then
// mostly the float output's own rounding.
TEST(Precision, DoubleModeCutsTheArithmeticNoise) {
    const std::vector<float> settings = BandBlock(0.0f, 4.0f,
        {{32.0f, 1.4f, 6.0f, 11.0f}, {40.0f, 2.0f, -4.0f, 11.0f}, {64.0f, 0.7f, 5.0f, 17.0f}, {1000.0f, 1.0f, 3.0f, 11.0f}});
    const size_t frames = 48000;
    std::vector<float> x(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        x[2 * i] = x[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * 3.141592653589793 * 997.0 * i / 48000.0) +
                                                     0.2 * std::sin(2 * 3.141592653589793 * 41.0 * i / 48000.0));
    }
    double error[2] = {};
    for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
        Effect e(32);
        ASSERT_EQ(SetPrecision(e, mode), 0);
        ASSERT_EQ(Upload(e, settings), 0);
        std::vector<float> y(x.size());
        for (size_t start = 0; start < frames; start += 1000) {
            ASSERT_EQ(host::Process(x.data() + 2 * start, y.data() + 2 * start, e, 1000), 0);
        }
        // The exact filter of the double coefficients (which equal the
        // float ones to about 1e-7, far below what separates the modes here
        // only if both are compared to their own exact filter).
        struct Section {
            long double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        };
        std::vector<Section> exact;
        for (int k = 0; k < 4; ++k) {
            if (mode == PrecisionDouble) {
                const DoubleCoeffs& c = e->doubleLeft.sections[k];
                exact.push_back({c.b0, c.b1, c.b2, c.negA1, c.negA2});
            } else {
                const BiquadCoeffs& c = e->bankLeft.sections[k];
                exact.push_back({c.b0, c.b1, c.b2, c.negA1, c.negA2});
            }
        }
        double sum = 0, power = 0;
        for (size_t i = 0; i < frames; ++i) {
            long double v = x[2 * i];
            for (Section& s : exact) {
                const long double out = s.b0 * v + s.b1 * s.x1 + s.b2 * s.x2 + s.a1 * s.y1 + s.a2 * s.y2;
                s.x2 = s.x1, s.x1 = v, s.y2 = s.y1, s.y1 = out;
                v = out;
            }
            if (i >= 4800) {  // past the start
                const double d = static_cast<double>(static_cast<long double>(y[2 * i]) - v);
                sum += d * d;
                power += static_cast<double>(v * v);
            }
        }
        error[mode] = 10.0 * std::log10(sum / power);
    }
    EXPECT_LT(error[PrecisionDouble], error[PrecisionSingle] - 60.0)
        << "single " << error[PrecisionSingle] << " dB, double " << error[PrecisionDouble] << " dB";
    EXPECT_LT(error[PrecisionDouble], -140.0);
}

}  // namespace
