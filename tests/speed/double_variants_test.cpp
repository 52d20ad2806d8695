// The double cascade's variants against its scalar kernel, bit for bit:
// float outputs and all 22 double history words, over section counts, block
// lengths, carried history and the values where floating point is easy to
// get wrong; and the caller's floating-point modes left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eq/cascade_double.h"
#include "eq/vector_isa.h"
#include "reference_filters.h"

#if STEREQ_X86
#include <xmmintrin.h>
#endif

namespace {

// The name goes into both the skip message and the instantiated test's name, so it must be unique
// in the suite and made of letters, digits or underscores.
struct VariantCase {
    CascadeVariant variant;
    const char* name;
};

// The fixture sets no process-wide choice of kernel, since RunBoth names the variant in its call;
// that is why there is no TearDown.
class DoubleVariants : public ::testing::TestWithParam<VariantCase> {
protected:
    // A skip raised here keeps the test body from running, so the check must stay in SetUp.
    void SetUp() override {
        if (static_cast<int32_t>(GetParam().variant) > static_cast<int32_t>(BestCascadeVariant())) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
    CascadeVariant variant() const { return GetParam().variant; }
};

// Comparing representations tells 0.0 from -0.0 and lets a NaN equal itself, neither of which ==
// does.
uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof(u));
    return u;
}

DoubleCoeffs RandomSection(TestRandom& rng) {
    const double radius = rng.Uniform(0.1f, 0.999f);
    const double angle = rng.Uniform(0.0f, 3.1f);
    return {rng.Uniform(-2, 2), rng.Uniform(-2, 2), rng.Uniform(-2, 2), 2.0 * radius * std::cos(angle),
            -(radius * radius)};
}

struct StereoBanks {
    DoubleBank left{};
    DoubleBank right{};
};

// Fills every section and history word even when a test runs fewer sections, so a variant that
// disturbs state beyond its section count shows up in the history comparison. Different sections
// per channel expose a lane that uses the other bank's coefficients.
StereoBanks RandomBanks(TestRandom& rng, bool sameSections) {
    StereoBanks b;
    for (int k = 0; k < MaxSections; ++k) {
        b.left.sections[k] = RandomSection(rng);
        b.right.sections[k] = sameSections ? b.left.sections[k] : RandomSection(rng);
    }
    for (int w = 0; w < HistoryWords; ++w) {
        // Full double precision, not just widened floats.
        b.left.history[w] = rng.Uniform(-1, 1) + 1e-9 * rng.Uniform(-1, 1);
        b.right.history[w] = rng.Uniform(-1, 1) + 1e-9 * rng.Uniform(-1, 1);
    }
    return b;
}

std::vector<float> RandomSignal(TestRandom& rng, int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = rng.Uniform(-1, 1);
    return x;
}

// As for the float kernels: where two NaN payloads meet, which survives is
// the compiler's operand order; such trials only need NaN to meet NaN.
enum class Payloads { Exact, AnyNan };

// Serves float outputs and double histories, and reports the first word that differs; n of 0
// succeeds.
template <class T>
::testing::AssertionResult SameWords(const T* a, const T* b, int n, Payloads payloads) {
    for (int i = 0; i < n; ++i) {
        // Floats are compared at their own width, because widening could quiet a signalling NaN.
        // Both arms compile for either T, hence the casts.
        const bool same = sizeof(T) == 4 ? Bits(static_cast<float>(a[i])) == Bits(static_cast<float>(b[i]))
                                         : DoubleBits(static_cast<double>(a[i])) == DoubleBits(static_cast<double>(b[i]));
        // Even with AnyNan both words must be NaN: a NaN against a number or an infinity still
        // fails.
        if (!same && !(payloads == Payloads::AnyNan && std::isnan(a[i]) && std::isnan(b[i]))) {
            return ::testing::AssertionFailure() << "word " << i << ": " << a[i] << " vs " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunBoth(CascadeVariant variant, StereoBanks& expected, StereoBanks& actual,
                                   const std::vector<float>& left, const std::vector<float>& right, int sections,
                                   Payloads payloads = Payloads::Exact) {
    // The length comes from left alone, so right must hold at least as many samples. Both bank
    // sets advance in place, which lets a caller pass them again to continue the stream.
    const int n = static_cast<int>(left.size());
    std::vector<float> wantL(left.size()), wantR(left.size()), gotL(left.size()), gotR(left.size());
    RunCascadeDoubleScalar(&expected.left, left.data(), wantL.data(), n, sections);
    RunCascadeDoubleScalar(&expected.right, right.data(), wantR.data(), n, sections);
    const float* const in[2] = {left.data(), right.data()};
    float* const out[2] = {gotL.data(), gotR.data()};
    RunCascadeDoublePairWith(variant, &actual.left, &actual.right, in, out, n, sections);
    if (auto same = SameWords(wantL.data(), gotL.data(), n, payloads); !same) return same << " in left output";
    if (auto same = SameWords(wantR.data(), gotR.data(), n, payloads); !same) return same << " in right output";
    // History is compared in double, so it can reveal a difference that rounding to float hides in
    // the outputs.
    if (auto same = SameWords(expected.left.history, actual.left.history, HistoryWords, payloads); !same) {
        return same << " in left history";
    }
    if (auto same = SameWords(expected.right.history, actual.right.history, HistoryWords, payloads); !same) {
        return same << " in right history";
    }
    return ::testing::AssertionSuccess();
}

TEST_P(DoubleVariants, EverySectionCountAndBlockLength) {
    TestRandom rng(21);
    for (int sections = 0; sections <= MaxSections; ++sections) {
        for (int n = 0; n <= 1024; ++n) {
            StereoBanks expected = RandomBanks(rng, n % 3 != 0);
            StereoBanks actual = expected;
            // C++ leaves the order of the two RandomSignal calls open, so left and right may swap
            // between compilers; both kernels still get the same pair.
            ASSERT_TRUE(RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                << sections << " sections, " << n << " samples";
        }
    }
}

TEST_P(DoubleVariants, HistoryCarriesAcrossBlocksOfAnyLength) {
    TestRandom rng(22);
    for (int sections : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        // Built once per section count, outside the block loop: each block starts from the history
        // the previous one left.
        StereoBanks expected = RandomBanks(rng, true);
        StereoBanks actual = expected;
        for (int block = 0; block < 60; ++block) {
            // Blocks 0, 4, 8 and so on draw 0 to 1024 samples, the others 0 to 24, so empty blocks
            // can occur mid-stream too.
            const int n = static_cast<int>(rng.Next() % (block % 4 == 0 ? 1025 : 25));
            ASSERT_TRUE(RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                << sections << " sections, block " << block << " of " << n;
        }
    }
}

// One NaN payload (or the default NaN with infinities) must match bit for
// bit; mixed payloads need only NaN where the scalar kernel has NaN. Double
// arithmetic reaches the float range's edges and subnormals only through
// the samples and history set here.
TEST_P(DoubleVariants, NanInfinitySubnormalAndSignedZero) {
    TestRandom rng(23);
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Set {
        std::vector<double> values;
        Payloads payloads;
    };
    const double dtiny = std::numeric_limits<double>::denorm_min();
    // History and coefficients take these as doubles, but samples narrow to float: there dtiny
    // rounds to zero and 1e300 becomes infinity.
    const std::vector<Set> sets = {
        {{FromBits(0xffc00000u), inf, -inf, std::numeric_limits<float>::max(), tiny, 0.0, -0.0}, Payloads::Exact},
        {{FromBits(0x7fc12345u), FromBits(0x7f812345u), tiny, -tiny, 0.0, -0.0}, Payloads::Exact},
        {{tiny, -tiny, dtiny, -dtiny, std::numeric_limits<double>::min(), 0.0, -0.0}, Payloads::Exact},
        {{FromBits(0xffc00000u), FromBits(0x7fc12345u), FromBits(0xff800001u), inf, -inf, 1e300}, Payloads::AnyNan},
    };
    for (int trial = 0; trial < 1000; ++trial) {
        const Set& set = sets[static_cast<size_t>(trial) % sets.size()];
        const auto special = [&] { return set.values[rng.Next() % set.values.size()]; };
        const int sections = 1 + trial % MaxSections;
        const int n = static_cast<int>(rng.Next() % 200);
        StereoBanks expected = RandomBanks(rng, trial % 2 == 0);
        // Dividing by the number of sets pairs each set with each place once in 16 trials: trial 6
        // puts set 2 into the history.
        const int where = (trial / 4) % 4;  // input, history, coefficients, or tiny signals
        std::vector<float> left = RandomSignal(rng, n), right = RandomSignal(rng, n);
        for (int i = 0; i < n; ++i) {
            if (where == 0 && rng.Next() % 8 == 0) left[i] = static_cast<float>(special());
            if (where == 0 && rng.Next() % 8 == 0) right[i] = static_cast<float>(special());
            // Both channels become subnormal or zero as floats. The mask clears the exponent and
            // keeps sign and fraction: 0.75 is 0x3f400000 and becomes 0x00400000, about 5.9e-39.
            if (where == 3) left[i] *= 1e-38f, right[i] = FromBits(Bits(right[i]) & 0x807fffffu);
        }
        if (where == 1) {
            for (int w = 0; w < HistoryWords; ++w) {
                if (rng.Next() % 3 == 0) expected.left.history[w] = special();
                if (rng.Next() % 3 == 0) expected.right.history[w] = special();
            }
        }
        if (where == 2) {
            for (DoubleCoeffs& c : expected.left.sections) {
                double* words = &c.b0;
                // Indexing from b0 relies on five adjacent doubles, feedback last. Exact trials
                // alter only the first three, since an unstable section could overflow and bring
                // in a second NaN payload.
                for (int w = 0; w < (set.payloads == Payloads::Exact ? 3 : 5); ++w) {
                    if (rng.Next() % 6 == 0) words[w] = special();
                }
            }
            // Replaces the right history as well as its sections; the channels then differ only in
            // their signals.
            expected.right = expected.left;
        }
        // Copied after all special values are in place, so both kernels start from identical
        // state.
        StereoBanks actual = expected;
        ASSERT_TRUE(RunBoth(variant(), expected, actual, left, right, sections, set.payloads))
            << "trial " << trial << ", " << sections << " sections, " << n << " samples";
    }
}

// MXCSR: the variants exist on x86 only.
#if STEREQ_X86
TEST_P(DoubleVariants, LeavesTheCallersFloatingPointModes) {
    TestRandom rng(25);
    const unsigned int saved = _mm_getcsr();
    // Default, FTZ+DAZ, and rounding toward zero (the float output rounding
    // follows the caller's mode in every variant alike).
    for (unsigned int modes : {saved, saved | 0x8040u, (saved & ~0x6000u) | 0x6000u}) {
        _mm_setcsr(modes);
        StereoBanks expected = RandomBanks(rng, true);
        StereoBanks actual = expected;
        std::vector<float> tiny = RandomSignal(rng, 300);
        // Ordinary and tiny samples alternate. Scaled values are subnormal where the original was
        // below about 0.118 in size, and flush-to-zero then already clears them here.
        for (size_t i = 0; i < tiny.size(); i += 2) tiny[i] *= 1e-37f;
        const bool same = RunBoth(variant(), expected, actual, tiny, tiny, MaxSections);
        const unsigned int after = _mm_getcsr();
        // Restored before the expectations, so that the test framework and the next pass do not
        // run in the altered modes.
        _mm_setcsr(saved);
        EXPECT_TRUE(same) << std::hex << modes;
        // The low six bits are sticky exception flags that ordinary arithmetic sets: 0x1f80 before
        // and 0x1fa0 after an inexact result both mask to 0x1f80.
        EXPECT_EQ(after & ~0x3fu, modes & ~0x3fu);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, DoubleVariants,
                         ::testing::Values(VariantCase{CascadeVariant::Sse2, "Sse2"},
                                           VariantCase{CascadeVariant::Avx2, "Avx2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
