/*
 * Checks the float equalizer cascade bit for bit against plain reference filters. RandomBank and
 * RandomSignal turn a fixed seed into stable sections and samples, the kernel runs them on a
 * CascadeBank whose history carries state from block to block, and outputs and final history are
 * compared as bit patterns. ActiveWith supplies the two settings that the ApplyEq and
 * ClearPoisonedHistory tests vary. Further tests cover BuildCascade, which must replace unusable
 * bands with pass-through, and TruncateToInt32, whose rule for NaN and huge values matches the
 * section counts expected of ApplyEq.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "eq/cascade.h"
#include "reference_filters.h"

namespace {

// Stable random sections: poles inside the unit circle by construction.
BiquadCoeffs RandomSection(TestRandom& rng) {
    // The feedback terms are stored negated, so a pole pair at radius r and angle t gives negA1 =
    // 2r cos(t) and negA2 = -r*r. With r = 0.5 and t = 0 that is 1 and -0.25, a double pole at
    // 0.5. Keeping r at or below 0.95 keeps the section stable.
    const float radius = rng.Uniform(0.1f, 0.95f);
    const float angle = rng.Uniform(0.0f, 3.0f);
    // A braced list evaluates its elements left to right, so the three draws always land in b0, b1
    // and b2 in that order and a seed reproduces the same section.
    return {rng.Uniform(-1, 1), rng.Uniform(-1, 1), rng.Uniform(-1, 1), 2.0f * radius * std::cos(angle),
            -(radius * radius)};
}

CascadeBank RandomBank(TestRandom& rng, int sections) {
    // Value-initialised, so the history starts silent and slots past the requested count hold
    // zeros.
    CascadeBank bank{};
    for (int k = 0; k < sections; ++k) bank.sections[k] = RandomSection(rng);
    return bank;
}

std::vector<float> RandomSignal(TestRandom& rng, int n) {
    std::vector<float> x(n);
    for (float& v : x) v = rng.Uniform(-1, 1);
    return x;
}

// Neighbouring sections share state: the output history of section k is the input history of
// section k + 1. The reference keeps separate state per section, so equal bits show that the
// sharing changes nothing. The loop includes m = 0, where the cascade is a plain copy that still
// records its last two samples.
TEST(RunCascade, SharedHistoryEqualsIndependentSectionsInSeries) {
    for (int m = 0; m <= MaxSections; ++m) {
        SCOPED_TRACE(m);
        TestRandom rng(m + 1);
        CascadeBank bank = RandomBank(rng, m);
        std::vector<DirectFormOne> reference;
        for (int k = 0; k < m; ++k) reference.push_back({bank.sections[k]});
        const std::vector<float> x = RandomSignal(rng, 300);
        std::vector<float> y(x.size());
        RunCascade(&bank, x.data(), y.data(), static_cast<int32_t>(x.size()), m);
        for (size_t n = 0; n < x.size(); ++n) {
            float v = x[n];
            for (DirectFormOne& s : reference) v = s.Step(v);
            ASSERT_EQ(Bits(y[n]), Bits(v)) << n;
        }
        // H[2k] and H[2k+1]: last two inputs of section k; H[2m]: last output.
        for (int k = 0; k < m; ++k) {
            EXPECT_EQ(Bits(bank.history[2 * k]), Bits(reference[k].x1));
            EXPECT_EQ(Bits(bank.history[2 * k + 1]), Bits(reference[k].x2));
        }
        EXPECT_EQ(Bits(bank.history[2 * m]), Bits(y.back()));
        EXPECT_EQ(Bits(bank.history[2 * m + 1]), Bits(y[y.size() - 2]));
        // With m = 3 the words in use are 0 to 7; anything written from word 8 on would show here
        // as a non-zero bit pattern.
        for (int w = 2 * m + 2; w < HistoryWords; ++w) EXPECT_EQ(Bits(bank.history[w]), 0u) << w;
    }
}

TEST(RunCascade, FirstOutputsOfOneSectionFromSilence) {
    CascadeBank bank{};
    bank.sections[0] = {0.5f, 0.25f, 0.125f, 0.3f, -0.2f};
    const float x[2] = {0.8f, -0.4f};
    float y[2];
    RunCascade(&bank, x, y, 2, 1);
    EXPECT_EQ(Bits(y[0]), Bits(0.5f * 0.8f));
    // Float addition is not associative, so the order b0, b1, b2, negA1, negA2 is part of the
    // contract. Here y[0] is about 0.4 and the terms of y[1] are -0.2, 0.2, 0, 0.12 and 0, which
    // sum to about 0.12. The two zero products stand for the silence before x[0].
    float expected = 0.5f * -0.4f;
    expected = expected + 0.25f * 0.8f;
    expected = expected + 0.125f * 0.0f;
    expected = expected + 0.3f * y[0];
    expected = expected + -0.2f * 0.0f;
    EXPECT_EQ(Bits(y[1]), Bits(expected));
}

// Uses blocks of 3 and 5 samples against one of 8. The split run also passes the same pointer as
// input and output, so the kernel has to read a sample before it overwrites it. The final memcmp
// covers the coefficients too, which a run must leave alone.
TEST(RunCascade, SplitBlocksEqualOneBlockInPlaceOrNot) {
    TestRandom rng(7);
    const CascadeBank start = RandomBank(rng, 4);
    const std::vector<float> x = RandomSignal(rng, 8);
    CascadeBank whole = start;
    std::vector<float> y(8);
    RunCascade(&whole, x.data(), y.data(), 8, 4);
    CascadeBank split = start;
    std::vector<float> z = x;  // in place
    RunCascade(&split, z.data(), z.data(), 3, 4);
    RunCascade(&split, z.data() + 3, z.data() + 3, 5, 4);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(Bits(y[n]), Bits(z[n]));
    EXPECT_EQ(0, std::memcmp(&whole, &split, sizeof(CascadeBank)));
}

TEST(RunCascade, ZeroSamplesTouchNothingAndCountsAreClamped) {
    TestRandom rng(3);
    CascadeBank bank = RandomBank(rng, MaxSections);
    // A non-zero history makes an unwanted clear or shift visible in the memcmp below; zeros would
    // hide it.
    for (float& h : bank.history) h = 0.5f;
    const CascadeBank before = bank;
    float sample = 1.0f;
    RunCascade(&bank, &sample, &sample, 0, 5);
    RunCascade(&bank, &sample, &sample, -4, 5);
    EXPECT_EQ(0, std::memcmp(&before, &bank, sizeof(bank)));
    // A count above MaxSections runs ten sections and stays inside the bank.
    struct {
        // The guard floats sit after the bank, so a kernel that took the count of 1000 literally
        // and wrote past the last slot or history word would disturb them.
        CascadeBank bank;
        float guard[8];
    } padded{};
    padded.bank = before;
    for (float& g : padded.guard) g = 42.0f;
    CascadeBank ten = before;
    float a = 0.25f, b = 0.25f;
    RunCascade(&padded.bank, &a, &a, 1, 1000);
    RunCascade(&ten, &b, &b, 1, MaxSections);
    EXPECT_EQ(Bits(a), Bits(b));
    for (float g : padded.guard) EXPECT_EQ(g, 42.0f);
}

EqSettings ActiveWith(float flat, float bandCount) {
    EqSettings s{};
    s.flat = flat;
    s.bandCount = bandCount;
    return s;
}

struct CountCase {
    float bandCount;
    int sections;
};

class ApplyEqCount : public ::testing::TestWithParam<CountCase> {};

// Compares ApplyEq with the scalar kernel run at the expected count, so whichever kernel ApplyEq
// uses has to match the scalar one to the last bit.
TEST_P(ApplyEqCount, RunsTheTruncatedSectionCount) {
    const CountCase c = GetParam();
    TestRandom rng(11);
    CascadeBank left = RandomBank(rng, MaxSections);
    // Slots beyond the count are poisoned: reading one would show in the output.
    for (int k = c.sections; k < MaxSections; ++k) left.sections[k] = {NAN, NAN, NAN, NAN, NAN};
    CascadeBank right = left;
    CascadeBank reference = left;
    std::vector<float> inL = RandomSignal(rng, 64), inR = RandomSignal(rng, 64), outL(64), outR(64);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    ApplyEq(in, out, 64, ActiveWith(0.0f, c.bandCount), &left, &right);
    std::vector<float> expected(64);
    RunCascadeScalar(&reference, inL.data(), expected.data(), 64, c.sections);
    for (int n = 0; n < 64; ++n) ASSERT_EQ(Bits(outL[n]), Bits(expected[n]));
    // A byte comparison is needed because the unused slots hold NaN, which never compares equal to
    // itself as a float.
    EXPECT_EQ(0, std::memcmp(&left, &reference, sizeof(left)));
    // Zero sections differ from flat settings: the samples come out unchanged in both cases, but
    // here the history still takes the last two samples, newest first.
    if (c.sections == 0) {
        for (int n = 0; n < 64; ++n) ASSERT_EQ(Bits(outL[n]), Bits(inL[n]));
        EXPECT_EQ(left.history[0], inL[63]);
        EXPECT_EQ(left.history[1], inL[62]);
    }
}

// NaN and 1e10 do not fit an int32_t and truncate to INT32_MIN, which counts as no sections, just
// as -3 does. 37 does fit and is clamped to ten.
INSTANTIATE_TEST_SUITE_P(Counts, ApplyEqCount,
                         ::testing::Values(CountCase{0.0f, 0}, CountCase{-3.0f, 0}, CountCase{NAN, 0},
                                           CountCase{2.9f, 2}, CountCase{10.0f, 10}, CountCase{1e10f, 0},
                                           CountCase{37.0f, 10}));

TEST(ApplyEq, FlatCopiesBitForBitAndLeavesHistory) {
    TestRandom rng(5);
    CascadeBank left = RandomBank(rng, 3), right = RandomBank(rng, 3);
    const CascadeBank beforeL = left, beforeR = right;
    // Values that arithmetic could alter: a NaN, a negative zero that would become +0 if +0 were
    // added, and a subnormal that a flush-to-zero mode would erase. Only a plain copy is sure to
    // keep them all.
    std::vector<float> inL = {NAN, -0.0f, 1e-40f, 5.0f}, inR = {INFINITY, 0.5f, -2.0f, 3.0f}, outL(4), outR(4);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    ApplyEq(in, out, 4, ActiveWith(1.0f, 3.0f), &left, &right);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(Bits(outL[n]), Bits(inL[n]));
        EXPECT_EQ(Bits(outR[n]), Bits(inR[n]));
    }
    EXPECT_EQ(0, std::memcmp(&left, &beforeL, sizeof(left)));
    EXPECT_EQ(0, std::memcmp(&right, &beforeR, sizeof(right)));
    // Anything but exactly 1.0 filters.
    for (float flat : {NAN, -1.0f, std::nextafter(1.0f, 0.0f), 0.0f}) {
        CascadeBank l = beforeL, r = beforeR;
        // Filtering is recognised by its trace in the history, which starts at zero and ends
        // holding recent inputs; a flat copy would leave the bank identical.
        ApplyEq(in, out, 4, ActiveWith(flat, 3.0f), &l, &r);
        EXPECT_NE(0, std::memcmp(&l, &beforeL, sizeof(l))) << flat;
    }
}

TEST(ApplyEq, ChannelsAreIndependent) {
    TestRandom rng(9);
    const CascadeBank bank = RandomBank(rng, 5);
    std::vector<float> inR = RandomSignal(rng, 32);
    std::vector<float> outR1(32), outR2(32), outL(32);
    // Both runs start from the same bank and the same right input, while the left input is drawn
    // afresh. Any leak from left to right would make the two right outputs differ.
    for (int variant = 0; variant < 2; ++variant) {
        CascadeBank l = bank, r = bank;
        std::vector<float> inL = RandomSignal(rng, 32);  // differs between the two runs
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), variant == 0 ? outR1.data() : outR2.data()};
        ApplyEq(in, out, 32, ActiveWith(0.0f, 5.0f), &l, &r);
    }
    EXPECT_EQ(0, std::memcmp(outR1.data(), outR2.data(), 32 * sizeof(float)));
}

// Two sections use words 0 to 5. One bad word clears the whole history of its bank, since feedback
// would carry the value into the other words, while the other bank keeps its state.
TEST(ClearPoisonedHistory, ResetsOnlyTheBankWithNonFiniteWordsInUse) {
    CascadeBank left{}, right{};
    left.history[3] = NAN;
    right.history[0] = 0.5f;
    right.history[10] = INFINITY;  // beyond the two sections in use: ignored
    ClearPoisonedHistory(ActiveWith(0.0f, 2.0f), &left, &right);
    for (float h : left.history) EXPECT_EQ(Bits(h), 0u);
    EXPECT_EQ(right.history[0], 0.5f);
    EXPECT_TRUE(std::isinf(right.history[10]));
}

// Every word in use that is not finite is found, whatever its payload;
// finite extremes are kept.
TEST(ClearPoisonedHistory, FindsEveryNonFiniteWordAndKeepsFiniteOnes) {
    const float poison[] = {INFINITY, -INFINITY, NAN, FromBits(0x7f800001u), FromBits(0xffc00000u),
                            FromBits(0x7fa00000u)};
    const float kept[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), FromBits(0x7f7fffffu), -0.0f};
    for (int sections = 1; sections <= MaxSections; ++sections) {
        for (int word = 0; word < 2 * sections + 2; ++word) {
            for (float p : poison) {
                CascadeBank left{}, right{};
                right.history[word] = p;
                ClearPoisonedHistory(ActiveWith(0.0f, float(sections)), &left, &right);
                EXPECT_EQ(Bits(right.history[word]), 0u) << sections << " sections, word " << word;
            }
        }
        CascadeBank left{}, right{};
        // The kept values repeat every five words, so from two sections on (six words) all of them
        // are present. The memcmp also notices a lost sign on -0.0 or a flushed subnormal.
        for (int i = 0; i < 2 * sections + 2; ++i) left.history[i] = kept[i % 5];
        const CascadeBank before = left;
        ClearPoisonedHistory(ActiveWith(0.0f, float(sections)), &left, &right);
        EXPECT_EQ(std::memcmp(&left, &before, sizeof(left)), 0) << sections << " sections";
    }
}

struct BuildCase {
    BandSpec band;
    float rate;
};

class UnusableBand : public ::testing::TestWithParam<BuildCase> {};

TEST_P(UnusableBand, BecomesPassThrough) {
    const BuildCase c = GetParam();
    CascadeBank bank;
    // All bits set is a NaN in each float, so a word the builder fails to write cannot pass for a
    // valid one.
    std::memset(&bank, 0xFF, sizeof(bank));
    BuildCascade(&bank, &c.band, static_cast<int32_t>(c.rate), 1);
    EXPECT_EQ(0, std::memcmp(&bank.sections[0], &PassThroughSection, sizeof(BiquadCoeffs)));
    for (float h : bank.history) EXPECT_EQ(Bits(h), 0u);
}

// A band lists frequency, Q, gain and type. The cases are a frequency that is zero, negative, at
// Nyquist, above it or NaN, a Q of zero or below, a sample rate of zero, and a gain that is
// infinite or NaN.
INSTANTIATE_TEST_SUITE_P(
    Bands, UnusableBand,
    ::testing::Values(BuildCase{{0.0f, 1.0f, 6.0f, 11.0f}, 48000}, BuildCase{{-100.0f, 1.0f, 6.0f, 11.0f}, 48000},
                      BuildCase{{24000.0f, 0.7f, 0.0f, 6.0f}, 48000}, BuildCase{{30000.0f, 0.7f, 0.0f, 2.0f}, 48000},
                      BuildCase{{1000.0f, 0.0f, 3.0f, 11.0f}, 48000}, BuildCase{{1000.0f, -2.0f, 3.0f, 14.0f}, 48000},
                      BuildCase{{1000.0f, 1.0f, 3.0f, 11.0f}, 0}, BuildCase{{1000.0f, 1.0f, INFINITY, 15.0f}, 48000},
                      BuildCase{{1000.0f, 1.0f, NAN, 17.0f}, 48000}, BuildCase{{NAN, 1.0f, 3.0f, 11.0f}, 48000}));

TEST(BuildCascade, DesignsBandsInOrderAndClearsTheRest) {
    // BandSpec holds Q before gain while DesignBiquad takes gain before Q, so the values differ
    // enough for a swap to change the coefficients. The type is a float and goes through
    // truncation, which sends NaN to a pass-through code.
    const BandSpec bands[3] = {{1000.0f, 2.0f, 6.0f, 11.0f}, {200.0f, 0.7f, -3.0f, 17.9f}, {5000.0f, 1.0f, 0.0f, NAN}};
    CascadeBank bank;
    std::memset(&bank, 0x7F, sizeof(bank));
    BuildCascade(&bank, bands, 44100, 3);
    BiquadCoeffs expected;
    DesignBiquad(1000.0f, 6.0f, 2.0f, 11, 44100.0f, &expected);  // gain before Q
    EXPECT_EQ(0, std::memcmp(&bank.sections[0], &expected, sizeof(expected)));
    DesignBiquad(200.0f, -3.0f, 0.7f, 17, 44100.0f, &expected);  // 17.9 truncates to 17
    EXPECT_EQ(0, std::memcmp(&bank.sections[1], &expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(&bank.sections[2], &PassThroughSection, sizeof(expected)));  // NaN type
    for (int k = 3; k < MaxSections; ++k)
        for (float w : {bank.sections[k].b0, bank.sections[k].negA2}) EXPECT_EQ(Bits(w), 0u);
    for (float h : bank.history) EXPECT_EQ(Bits(h), 0u);

    // A count of zero or less still overwrites the bank: it ends all zero instead of keeping its
    // former contents.
    for (int32_t count : {0, -1, INT32_MIN}) {
        std::memset(&bank, 0x7F, sizeof(bank));
        BuildCascade(&bank, bands, 44100, count);
        const CascadeBank zero{};
        EXPECT_EQ(0, std::memcmp(&bank, &zero, sizeof(bank))) << count;
    }
}

// A plain cast of NaN or an out-of-range float is undefined in C++, so the result is pinned here.
// 2147483520 is 2^31 - 128, the largest float below 2^31, and must survive exactly; 2^31 itself
// already yields INT32_MIN. -2^31 is representable and happens to give the same value.
TEST(TruncateToInt32, TowardZeroWithMostNegativeForUnrepresentable) {
    EXPECT_EQ(TruncateToInt32(2.9f), 2);
    EXPECT_EQ(TruncateToInt32(-0.5f), 0);
    EXPECT_EQ(TruncateToInt32(-2.9f), -2);
    EXPECT_EQ(TruncateToInt32(NAN), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(2147483648.0f), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(2147483520.0f), 2147483520);
    EXPECT_EQ(TruncateToInt32(INFINITY), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-INFINITY), INT32_MIN);
}

}  // namespace
