// Every cascade variant against the scalar kernel, bit for bit: outputs and
// all 22 history words, over section counts, block lengths, carried history
// and the values where floating point is easy to get wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "eq/cascade.h"
#include "eq/vector_isa.h"
#include "reference_filters.h"

#if STEREQ_X86
#include <xmmintrin.h>
#endif

namespace {

struct VariantCase {
    CascadeVariant variant;
    const char* name;
};

class CascadeVariants : public ::testing::TestWithParam<VariantCase> {
protected:
    void SetUp() override {
        if (!CascadeVariantRuns(GetParam().variant)) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
    CascadeVariant variant() const { return GetParam().variant; }
};

// Stable sections with poles inside the unit circle.
BiquadCoeffs RandomSection(TestRandom& rng) {
    const float radius = rng.Uniform(0.1f, 0.99f);
    const float angle = rng.Uniform(0.0f, 3.1f);
    return {rng.Uniform(-2, 2), rng.Uniform(-2, 2), rng.Uniform(-2, 2), 2.0f * radius * std::cos(angle),
            -(radius * radius)};
}

// Both channels carry the same sections in the engine; different ones here
// also prove that each lane takes its own bank's coefficients.
struct StereoBanks {
    CascadeBank left{};
    CascadeBank right{};
};

StereoBanks RandomBanks(TestRandom& rng, bool sameSections) {
    StereoBanks b;
    for (int k = 0; k < MaxSections; ++k) {
        b.left.sections[k] = RandomSection(rng);
        b.right.sections[k] = sameSections ? b.left.sections[k] : RandomSection(rng);
    }
    for (int w = 0; w < HistoryWords; ++w) {
        b.left.history[w] = rng.Uniform(-1, 1);
        b.right.history[w] = rng.Uniform(-1, 1);
    }
    return b;
}

std::vector<float> RandomSignal(TestRandom& rng, int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = rng.Uniform(-1, 1);
    return x;
}

// Where an operation meets two NaNs with different payloads, x86 returns its
// first operand's, and which operand comes first is the compiler's choice
// (it treats + and * as commutative even without fast math): the scalar
// kernel's own build does not fix it. There, NaN only has to meet NaN.
enum class Payloads { Exact, AnyNan };

bool SameValue(float a, float b, Payloads payloads) {
    return Bits(a) == Bits(b) || (payloads == Payloads::AnyNan && std::isnan(a) && std::isnan(b));
}

::testing::AssertionResult SameBits(const float* a, const float* b, int n, Payloads payloads = Payloads::Exact) {
    for (int i = 0; i < n; ++i) {
        if (!SameValue(a[i], b[i], payloads)) {
            return ::testing::AssertionFailure()
                   << "word " << i << ": " << std::hex << Bits(a[i]) << " vs " << Bits(b[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs one block through the scalar kernel on copies `expected` and through
// the variant on `actual`, and compares outputs and banks.
::testing::AssertionResult RunBoth(CascadeVariant variant, StereoBanks& expected, StereoBanks& actual,
                                   const std::vector<float>& left, const std::vector<float>& right, int sections,
                                   Payloads payloads = Payloads::Exact) {
    const int n = static_cast<int>(left.size());
    std::vector<float> wantL(left.size()), wantR(left.size()), gotL(left.size()), gotR(left.size());
    RunCascadeScalar(&expected.left, left.data(), wantL.data(), n, sections);
    RunCascadeScalar(&expected.right, right.data(), wantR.data(), n, sections);
    const float* const in[2] = {left.data(), right.data()};
    float* const out[2] = {gotL.data(), gotR.data()};
    RunCascadePairWith(variant, &actual.left, &actual.right, in, out, n, sections);
    for (const auto& [want, got, words, what] :
         {std::tuple{wantL.data(), gotL.data(), n, "left output"},
          std::tuple{wantR.data(), gotR.data(), n, "right output"},
          std::tuple{expected.left.history, actual.left.history, HistoryWords, "left history"},
          std::tuple{expected.right.history, actual.right.history, HistoryWords, "right history"}}) {
        if (auto same = SameBits(want, got, words, payloads); !same) {
            return same << " in " << what;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(CascadeVariants, EverySectionCountAndBlockLength) {
    TestRandom rng(11);
    for (int sections = 0; sections <= MaxSections; ++sections) {
        for (int n = 0; n <= 1024; ++n) {
            StereoBanks expected = RandomBanks(rng, n % 3 != 0);
            StereoBanks actual = expected;
            ASSERT_TRUE(RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                << sections << " sections, " << n << " samples";
        }
    }
}

TEST_P(CascadeVariants, HistoryCarriesAcrossBlocksOfAnyLength) {
    TestRandom rng(12);
    for (int sections : {1, 2, 3, 4, 5, 7, 8, 9, 10}) {
        StereoBanks expected = RandomBanks(rng, true);
        StereoBanks actual = expected;
        for (int block = 0; block < 60; ++block) {
            // Mostly short blocks, shorter than the wavefront's pipeline too.
            const int n = static_cast<int>(rng.Next() % (block % 4 == 0 ? 1025 : 25));
            ASSERT_TRUE(RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                << sections << " sections, block " << block << " of " << n;
        }
    }
}

// Special values for one trial. A trial with one NaN payload must match bit
// for bit: either the processor's default NaN together with infinities (whose
// invalid operations make that same NaN), or one other payload, quiet or
// signalling (both propagate as its quiet form), without infinities, not even
// by overflow. Mixed payloads only need NaN where the scalar kernel has NaN.
struct SpecialSet {
    std::vector<float> values;
    Payloads payloads;
};

// The NaN the processor's arithmetic makes from operands that are not NaN
// (x86: 0xffc00000; ARM: 0x7fc00000).
float MadeNan() {
    volatile float inf = std::numeric_limits<float>::infinity();
    return inf - inf;
}

std::vector<SpecialSet> SpecialSets() {
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const std::vector<float> finite = {tiny, -tiny, FromBits(0x007fffffu), std::numeric_limits<float>::min(),
                                       0.0f, -0.0f};
    std::vector<SpecialSet> sets;
    const auto with = [&](std::vector<float> extra, Payloads payloads) {
        extra.insert(extra.end(), finite.begin(), finite.end());
        sets.push_back({extra, payloads});
    };
    // One payload where infinities make the same NaN as the one given.
    with({FromBits(0xffc00000u), inf, -inf, std::numeric_limits<float>::max()},
         Bits(MadeNan()) == 0xffc00000u ? Payloads::Exact : Payloads::AnyNan);
    with({FromBits(0x7fc12345u), FromBits(0x7f812345u)}, Payloads::Exact);
    with({FromBits(0xffe00001u), FromBits(0xffa00001u)}, Payloads::Exact);
    with({}, Payloads::Exact);  // subnormals and signed zeros alone
    with({FromBits(0xffc00000u), FromBits(0x7fc12345u), FromBits(0xff800001u), FromBits(0x7fa00000u), inf, -inf},
         Payloads::AnyNan);
    return sets;
}

TEST_P(CascadeVariants, NanInfinitySubnormalAndSignedZero) {
    TestRandom rng(13);
    const std::vector<SpecialSet> sets = SpecialSets();
    for (int trial = 0; trial < 1000; ++trial) {
        const SpecialSet& set = sets[static_cast<size_t>(trial) % sets.size()];
        const auto special = [&] { return set.values[rng.Next() % set.values.size()]; };
        const int sections = 1 + trial % MaxSections;
        const int n = static_cast<int>(rng.Next() % 200);
        StereoBanks expected = RandomBanks(rng, trial % 2 == 0);
        const int where = (trial / 5) % 4;  // input, history, coefficients, or tiny signals
        std::vector<float> left = RandomSignal(rng, n), right = RandomSignal(rng, n);
        for (int i = 0; i < n; ++i) {
            if (where == 0 && rng.Next() % 8 == 0) left[i] = special();
            if (where == 0 && rng.Next() % 8 == 0) right[i] = special();
            // Signals whose products land among the subnormals.
            if (where == 3) left[i] *= 1e-36f, right[i] = FromBits(Bits(right[i]) & 0x807fffffu);
        }
        if (where == 1) {
            for (int w = 0; w < HistoryWords; ++w) {
                if (rng.Next() % 3 == 0) expected.left.history[w] = special();
                if (rng.Next() % 3 == 0) expected.right.history[w] = special();
            }
        }
        if (where == 2) {
            // With one payload, only the zeros keep their poles: a special
            // value in a1 or a2 can make a section unstable, and its overflow
            // to infinity then makes the default NaN as a second payload.
            for (BiquadCoeffs& c : expected.left.sections) {
                float* words = &c.b0;
                for (int w = 0; w < (set.payloads == Payloads::Exact ? 3 : 5); ++w) {
                    if (rng.Next() % 6 == 0) words[w] = special();
                }
            }
            expected.right = expected.left;
        }
        StereoBanks actual = expected;
        ASSERT_TRUE(RunBoth(variant(), expected, actual, left, right, sections, set.payloads))
            << "trial " << trial << ", " << sections << " sections, " << n << " samples";
    }
}

TEST_P(CascadeVariants, OneChannelInPlaceEqualsScalar) {
    TestRandom rng(14);
    const CascadeVariant before = ActiveCascadeVariant();
    ASSERT_EQ(UseCascadeVariant(variant()), variant());
    for (int sections = 0; sections <= MaxSections; ++sections) {
        for (int n : {0, 1, 2, 5, 19, 20, 21, 64, 480}) {
            CascadeBank expected = RandomBanks(rng, true).left;
            CascadeBank actual = expected;
            std::vector<float> want = RandomSignal(rng, n);
            std::vector<float> got = want;
            RunCascadeScalar(&expected, want.data(), want.data(), n, sections);
            RunCascade(&actual, got.data(), got.data(), n, sections);
            ASSERT_TRUE(SameBits(want.data(), got.data(), n)) << sections << " sections, " << n << " samples";
            ASSERT_TRUE(SameBits(expected.history, actual.history, HistoryWords));
        }
    }
    UseCascadeVariant(before);
}

// The caller's rounding, flush-to-zero and denormals-are-zero modes are its
// own: running any variant leaves the control bits as they were, and a
// caller's flush-to-zero changes the variants' results exactly as the scalar
// kernel's.
#if STEREQ_X86
// MXCSR: flush-to-zero and denormals-are-zero; the low six bits are the
// sticky exception flags.
unsigned int FpModes() { return _mm_getcsr(); }
void SetFpModes(unsigned int modes) { _mm_setcsr(modes); }
constexpr unsigned int FlushModes = 0x8040u;
constexpr unsigned int ControlBits = ~0x3fu;
#elif STEREQ_NEON
// FPCR: flush-to-zero (its exception flags live in FPSR).
unsigned int FpModes() { return __builtin_aarch64_get_fpcr(); }
void SetFpModes(unsigned int modes) { __builtin_aarch64_set_fpcr(modes); }
constexpr unsigned int FlushModes = 1u << 24;
constexpr unsigned int ControlBits = ~0u;
#endif

#if STEREQ_X86 || STEREQ_NEON
TEST_P(CascadeVariants, LeavesTheCallersFloatingPointModes) {
    TestRandom rng(15);
    const unsigned int saved = FpModes();
    for (unsigned int modes : {saved, saved | FlushModes}) {
        SetFpModes(modes);
        StereoBanks expected = RandomBanks(rng, true);
        StereoBanks actual = expected;
        std::vector<float> tiny = RandomSignal(rng, 300);
        for (float& v : tiny) v *= 1e-37f;
        const bool same = RunBoth(variant(), expected, actual, tiny, tiny, MaxSections);
        const unsigned int after = FpModes();
        SetFpModes(saved);
        EXPECT_TRUE(same);
        EXPECT_EQ(after & ControlBits, modes & ControlBits);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, CascadeVariants,
                         ::testing::Values(VariantCase{CascadeVariant::Sse2, "Sse2"},
                                           VariantCase{CascadeVariant::Avx2, "Avx2"},
                                           VariantCase{CascadeVariant::Neon, "Neon"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CascadeVariantChoice, BestIsActiveAndSlowerOnesCanBeChosen) {
    const CascadeVariant best = BestCascadeVariant();
    EXPECT_EQ(ActiveCascadeVariant(), best);
    EXPECT_EQ(UseCascadeVariant(CascadeVariant::Scalar), CascadeVariant::Scalar);
    EXPECT_EQ(ActiveCascadeVariant(), CascadeVariant::Scalar);
    // Never more than the processor runs, nor another processor's variant.
    EXPECT_EQ(UseCascadeVariant(CascadeVariant::Avx2), best);
    EXPECT_EQ(ActiveCascadeVariant(), best);
    for (CascadeVariant v : {CascadeVariant::Sse2, CascadeVariant::Avx2, CascadeVariant::Neon}) {
        if (!CascadeVariantRuns(v)) EXPECT_EQ(UseCascadeVariant(v), best);
    }
    EXPECT_EQ(ActiveCascadeVariant(), best);
#if defined(__aarch64__)
    EXPECT_EQ(best, CascadeVariant::Neon);
#endif
}

}  // namespace
