// Every cascade variant against the scalar kernel of its precision, bit for
// bit: outputs and all 22 history words, for the float bank and the double
// mode's bank alike, over section counts, block lengths, carried history and
// the values where floating point is easy to get wrong; and the caller's
// floating-point modes left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "eq/cascade.h"
#include "eq/cascade_double.h"
#include "eq/vector_isa.h"
#include "reference_filters.h"

#if STEREQ_X86
#include <xmmintrin.h>
#endif

namespace {

// Where an operation meets two NaNs with different payloads, x86 returns its
// first operand's, and which operand comes first is the compiler's choice
// (it treats + and * as commutative even without fast math): the scalar
// kernel's own build does not fix it. There, NaN only has to meet NaN.
enum class Payloads { Exact, AnyNan };

template <class T>
bool SameValue(T a, T b, Payloads payloads) {
    return std::memcmp(&a, &b, sizeof(T)) == 0 || (payloads == Payloads::AnyNan && std::isnan(a) && std::isnan(b));
}

template <class T>
::testing::AssertionResult SameBits(const T* a, const T* b, int n, Payloads payloads = Payloads::Exact) {
    for (int i = 0; i < n; ++i) {
        if (!SameValue(a[i], b[i], payloads)) {
            uint64_t bitsA = 0, bitsB = 0;
            std::memcpy(&bitsA, &a[i], sizeof(T));
            std::memcpy(&bitsB, &b[i], sizeof(T));
            return ::testing::AssertionFailure() << "word " << i << ": " << std::hex << bitsA << " vs " << bitsB;
        }
    }
    return ::testing::AssertionSuccess();
}

// The NaN the processor's arithmetic makes from operands that are not NaN
// (x86: 0xffc00000; ARM: 0x7fc00000).
float MadeNan() {
    volatile float inf = std::numeric_limits<float>::infinity();
    return inf - inf;
}

// Special values for one trial. A trial with one NaN payload must match bit
// for bit: either the processor's default NaN together with infinities (whose
// invalid operations make that same NaN), or one other payload, quiet or
// signalling (both propagate as its quiet form), without infinities, not even
// by overflow. Mixed payloads only need NaN where the scalar kernel has NaN.
template <class Value>
struct SpecialSet {
    std::vector<Value> values;
    Payloads payloads;
};

// What differs between the two precisions: the bank, its kernels, and the
// test data that reaches each one's edges.
struct FloatKernel {
    using Bank = CascadeBank;
    using Value = float;
    static void Scalar(Bank* b, const float* in, float* out, int n, int m) { RunCascadeScalar(b, in, out, n, m); }
    static void Pair(CascadeVariant v, Bank* l, Bank* r, const float* const in[2], float* const out[2], int n,
                     int m) {
        RunCascadePairWith(v, l, r, in, out, n, m);
    }
    // Stable sections with poles inside the unit circle.
    static BiquadCoeffs Section(TestRandom& rng) {
        const float radius = rng.Uniform(0.1f, 0.99f);
        const float angle = rng.Uniform(0.0f, 3.1f);
        return {rng.Uniform(-2, 2), rng.Uniform(-2, 2), rng.Uniform(-2, 2), 2.0f * radius * std::cos(angle),
                -(radius * radius)};
    }
    static float HistoryWord(TestRandom& rng) { return rng.Uniform(-1, 1); }
    static std::vector<SpecialSet<float>> SpecialSets() {
        const float inf = std::numeric_limits<float>::infinity();
        const float tiny = std::numeric_limits<float>::denorm_min();
        const std::vector<float> finite = {tiny, -tiny, FromBits(0x007fffffu), std::numeric_limits<float>::min(),
                                           0.0f, -0.0f};
        std::vector<SpecialSet<float>> sets;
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
    static constexpr int TrialsPerPlace = 5;  // trials in a row with specials in one place
    static constexpr float TinyScale = 1e-36f;
    static constexpr int TinyEvery = 1;  // of the samples in the modes test
};

// Double arithmetic reaches the float range's edges and subnormals only
// through the samples and history set here.
struct DoubleKernel {
    using Bank = DoubleBank;
    using Value = double;
    static void Scalar(Bank* b, const float* in, float* out, int n, int m) {
        RunCascadeDoubleScalar(b, in, out, n, m);
    }
    static void Pair(CascadeVariant v, Bank* l, Bank* r, const float* const in[2], float* const out[2], int n,
                     int m) {
        RunCascadeDoublePairWith(v, l, r, in, out, n, m);
    }
    static DoubleCoeffs Section(TestRandom& rng) {
        const double radius = rng.Uniform(0.1f, 0.999f);
        const double angle = rng.Uniform(0.0f, 3.1f);
        return {rng.Uniform(-2, 2), rng.Uniform(-2, 2), rng.Uniform(-2, 2), 2.0 * radius * std::cos(angle),
                -(radius * radius)};
    }
    // Full double precision, not just widened floats.
    static double HistoryWord(TestRandom& rng) { return rng.Uniform(-1, 1) + 1e-9 * rng.Uniform(-1, 1); }
    static std::vector<SpecialSet<double>> SpecialSets() {
        const float inf = std::numeric_limits<float>::infinity();
        const float tiny = std::numeric_limits<float>::denorm_min();
        const double dtiny = std::numeric_limits<double>::denorm_min();
        return {
            {{FromBits(0xffc00000u), inf, -inf, std::numeric_limits<float>::max(), tiny, 0.0, -0.0}, Payloads::Exact},
            {{FromBits(0x7fc12345u), FromBits(0x7f812345u), tiny, -tiny, 0.0, -0.0}, Payloads::Exact},
            {{tiny, -tiny, dtiny, -dtiny, std::numeric_limits<double>::min(), 0.0, -0.0}, Payloads::Exact},
            {{FromBits(0xffc00000u), FromBits(0x7fc12345u), FromBits(0xff800001u), inf, -inf, 1e300},
             Payloads::AnyNan},
        };
    }
    static constexpr int TrialsPerPlace = 4;
    static constexpr float TinyScale = 1e-38f;
    static constexpr int TinyEvery = 2;
};

enum class Precision { Float, Double };

struct VariantCase {
    Precision precision;
    CascadeVariant variant;
    const char* name;
};

// Calls body with the precision's kernel record (a value of its type).
template <class Body>
void WithKernel(Precision precision, Body body) {
    if (precision == Precision::Float) {
        body(FloatKernel{});
    } else {
        body(DoubleKernel{});
    }
}

class CascadeVariants : public ::testing::TestWithParam<VariantCase> {
protected:
    void SetUp() override {
        if (!CascadeVariantRuns(GetParam().variant)) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
    CascadeVariant variant() const { return GetParam().variant; }
    uint64_t Seed(uint64_t test) const { return (GetParam().precision == Precision::Float ? 10 : 20) + test; }
};

// Both channels carry the same sections in the engine; different ones here
// also prove that each lane takes its own bank's coefficients.
template <class K>
struct StereoBanks {
    typename K::Bank left{};
    typename K::Bank right{};
};

template <class K>
StereoBanks<K> RandomBanks(TestRandom& rng, bool sameSections) {
    StereoBanks<K> b;
    for (int k = 0; k < MaxSections; ++k) {
        b.left.sections[k] = K::Section(rng);
        b.right.sections[k] = sameSections ? b.left.sections[k] : K::Section(rng);
    }
    for (int w = 0; w < HistoryWords; ++w) {
        b.left.history[w] = K::HistoryWord(rng);
        b.right.history[w] = K::HistoryWord(rng);
    }
    return b;
}

std::vector<float> RandomSignal(TestRandom& rng, int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = rng.Uniform(-1, 1);
    return x;
}

// Runs one block through the scalar kernel on copies `expected` and through
// the variant on `actual`, and compares outputs and banks.
template <class K>
::testing::AssertionResult RunBoth(CascadeVariant variant, StereoBanks<K>& expected, StereoBanks<K>& actual,
                                   const std::vector<float>& left, const std::vector<float>& right, int sections,
                                   Payloads payloads = Payloads::Exact) {
    const int n = static_cast<int>(left.size());
    std::vector<float> wantL(left.size()), wantR(left.size()), gotL(left.size()), gotR(left.size());
    K::Scalar(&expected.left, left.data(), wantL.data(), n, sections);
    K::Scalar(&expected.right, right.data(), wantR.data(), n, sections);
    const float* const in[2] = {left.data(), right.data()};
    float* const out[2] = {gotL.data(), gotR.data()};
    K::Pair(variant, &actual.left, &actual.right, in, out, n, sections);
    for (const auto& [want, got, what] : {std::tuple{wantL.data(), gotL.data(), "left output"},
                                          std::tuple{wantR.data(), gotR.data(), "right output"}}) {
        if (auto same = SameBits(want, got, n, payloads); !same) {
            return same << " in " << what;
        }
    }
    for (const auto& [want, got, what] :
         {std::tuple{expected.left.history, actual.left.history, "left history"},
          std::tuple{expected.right.history, actual.right.history, "right history"}}) {
        if (auto same = SameBits(want, got, HistoryWords, payloads); !same) {
            return same << " in " << what;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(CascadeVariants, EverySectionCountAndBlockLength) {
    WithKernel(GetParam().precision, [&]<class K>(K) {
        TestRandom rng(Seed(1));
        for (int sections = 0; sections <= MaxSections; ++sections) {
            for (int n = 0; n <= 1024; ++n) {
                StereoBanks<K> expected = RandomBanks<K>(rng, n % 3 != 0);
                StereoBanks<K> actual = expected;
                ASSERT_TRUE(
                    RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                    << sections << " sections, " << n << " samples";
            }
        }
    });
}

TEST_P(CascadeVariants, HistoryCarriesAcrossBlocksOfAnyLength) {
    WithKernel(GetParam().precision, [&]<class K>(K) {
        TestRandom rng(Seed(2));
        for (int sections = 1; sections <= MaxSections; ++sections) {
            StereoBanks<K> expected = RandomBanks<K>(rng, true);
            StereoBanks<K> actual = expected;
            for (int block = 0; block < 60; ++block) {
                // Mostly short blocks, shorter than the wavefront's pipeline too.
                const int n = static_cast<int>(rng.Next() % (block % 4 == 0 ? 1025 : 25));
                ASSERT_TRUE(
                    RunBoth(variant(), expected, actual, RandomSignal(rng, n), RandomSignal(rng, n), sections))
                    << sections << " sections, block " << block << " of " << n;
            }
        }
    });
}

TEST_P(CascadeVariants, NanInfinitySubnormalAndSignedZero) {
    WithKernel(GetParam().precision, [&]<class K>(K) {
        using Value = typename K::Value;
        TestRandom rng(Seed(3));
        const std::vector<SpecialSet<Value>> sets = K::SpecialSets();
        for (int trial = 0; trial < 1000; ++trial) {
            const SpecialSet<Value>& set = sets[static_cast<size_t>(trial) % sets.size()];
            const auto special = [&] { return set.values[rng.Next() % set.values.size()]; };
            const int sections = 1 + trial % MaxSections;
            const int n = static_cast<int>(rng.Next() % 200);
            StereoBanks<K> expected = RandomBanks<K>(rng, trial % 2 == 0);
            const int where = (trial / K::TrialsPerPlace) % 4;  // input, history, coefficients, or tiny signals
            std::vector<float> left = RandomSignal(rng, n), right = RandomSignal(rng, n);
            for (int i = 0; i < n; ++i) {
                if (where == 0 && rng.Next() % 8 == 0) left[i] = static_cast<float>(special());
                if (where == 0 && rng.Next() % 8 == 0) right[i] = static_cast<float>(special());
                // Signals whose products land among the subnormals.
                if (where == 3) left[i] *= K::TinyScale, right[i] = FromBits(Bits(right[i]) & 0x807fffffu);
            }
            if (where == 1) {
                for (int w = 0; w < HistoryWords; ++w) {
                    if (rng.Next() % 3 == 0) expected.left.history[w] = special();
                    if (rng.Next() % 3 == 0) expected.right.history[w] = special();
                }
            }
            if (where == 2) {
                // With one payload, only the zeros keep their poles: a special
                // value in a1 or a2 can make a section unstable, and its
                // overflow to infinity then makes the default NaN as a second
                // payload.
                for (auto& c : expected.left.sections) {
                    Value* words = &c.b0;
                    for (int w = 0; w < (set.payloads == Payloads::Exact ? 3 : 5); ++w) {
                        if (rng.Next() % 6 == 0) words[w] = special();
                    }
                }
                expected.right = expected.left;
            }
            StereoBanks<K> actual = expected;
            ASSERT_TRUE(RunBoth(variant(), expected, actual, left, right, sections, set.payloads))
                << "trial " << trial << ", " << sections << " sections, " << n << " samples";
        }
    });
}

// The caller's rounding, flush-to-zero and denormals-are-zero modes are its
// own: running any variant leaves the control bits as they were, and a
// caller's modes change the variants' results exactly as the scalar
// kernel's (the double mode's rounding to float output included).
#if STEREQ_X86
// MXCSR: flush-to-zero and denormals-are-zero, rounding toward zero; the low
// six bits are the sticky exception flags.
unsigned int FpModes() { return _mm_getcsr(); }
void SetFpModes(unsigned int modes) { _mm_setcsr(modes); }
std::vector<unsigned int> ModesToTry(unsigned int saved) { return {saved, saved | 0x8040u, saved | 0x6000u}; }
constexpr unsigned int ControlBits = ~0x3fu;
#elif STEREQ_NEON
// FPCR: flush-to-zero (its exception flags live in FPSR).
unsigned int FpModes() { return __builtin_aarch64_get_fpcr(); }
void SetFpModes(unsigned int modes) { __builtin_aarch64_set_fpcr(modes); }
std::vector<unsigned int> ModesToTry(unsigned int saved) { return {saved, saved | (1u << 24)}; }
constexpr unsigned int ControlBits = ~0u;
#endif

#if STEREQ_X86 || STEREQ_NEON
TEST_P(CascadeVariants, LeavesTheCallersFloatingPointModes) {
    WithKernel(GetParam().precision, [&]<class K>(K) {
        TestRandom rng(Seed(5));
        const unsigned int saved = FpModes();
        for (unsigned int modes : ModesToTry(saved)) {
            SetFpModes(modes);
            StereoBanks<K> expected = RandomBanks<K>(rng, true);
            StereoBanks<K> actual = expected;
            std::vector<float> tiny = RandomSignal(rng, 300);
            for (size_t i = 0; i < tiny.size(); i += K::TinyEvery) tiny[i] *= 1e-37f;
            const bool same = RunBoth(variant(), expected, actual, tiny, tiny, MaxSections);
            const unsigned int after = FpModes();
            SetFpModes(saved);
            EXPECT_TRUE(same) << std::hex << modes;
            EXPECT_EQ(after & ControlBits, modes & ControlBits);
        }
    });
}
#endif

// The double mode has no NEON kernel (it runs the scalar one there).
INSTANTIATE_TEST_SUITE_P(Variants, CascadeVariants,
                         ::testing::Values(VariantCase{Precision::Float, CascadeVariant::Sse2, "Sse2"},
                                           VariantCase{Precision::Float, CascadeVariant::Avx2, "Avx2"},
                                           VariantCase{Precision::Float, CascadeVariant::Neon, "Neon"},
                                           VariantCase{Precision::Double, CascadeVariant::Sse2, "DoubleSse2"},
                                           VariantCase{Precision::Double, CascadeVariant::Avx2, "DoubleAvx2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// RunCascade, one channel in place, through each vector variant.
TEST(CascadeVariantChoice, OneChannelInPlaceEqualsScalar) {
    TestRandom rng(14);
    const CascadeVariant before = ActiveCascadeVariant();
    for (CascadeVariant variant : {CascadeVariant::Sse2, CascadeVariant::Avx2, CascadeVariant::Neon}) {
        if (!CascadeVariantRuns(variant)) continue;
        ASSERT_EQ(UseCascadeVariant(variant), variant);
        for (int sections = 0; sections <= MaxSections; ++sections) {
            for (int n : {0, 1, 2, 5, 19, 20, 21, 64, 480}) {
                CascadeBank expected = RandomBanks<FloatKernel>(rng, true).left;
                CascadeBank actual = expected;
                std::vector<float> want = RandomSignal(rng, n);
                std::vector<float> got = want;
                RunCascadeScalar(&expected, want.data(), want.data(), n, sections);
                RunCascade(&actual, got.data(), got.data(), n, sections);
                ASSERT_TRUE(SameBits(want.data(), got.data(), n))
                    << static_cast<int>(variant) << ": " << sections << " sections, " << n << " samples";
                ASSERT_TRUE(SameBits(expected.history, actual.history, HistoryWords));
            }
        }
    }
    UseCascadeVariant(before);
}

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
