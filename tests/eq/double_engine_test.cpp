// The double mode's engine: our own tan and 10^x against the C runtime, the
// double designer against the mathematics and against the float designer
// (same formulas), the double builder's fall-backs, and the scalar double
// kernel against independent double sections in series.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "eq/cascade_double.h"
#include "eq/double_math.h"
#include "reference_filters.h"

namespace {

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == on
// doubles does.
uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof(u));
    return u;
}

// Error in units of our result's last place against a long double
// reference (the runtimes' double pow differ by up to 15 units from the
// truth on some platforms, so they cannot be the reference).
double Ulps(double ours, long double exact) {
    // The unit is the gap from |ours| to the next double above it, for example 2^-52 when ours is
    // 1.0. It is zero-free for finite values, and the difference is taken in long double so that
    // subtracting does not round the error away first.
    const double ulp = std::nextafter(std::fabs(ours), INFINITY) - std::fabs(ours);
    return static_cast<double>(std::fabs(static_cast<long double>(ours) - exact) / ulp);
}

TEST(PortableMath, TanIsAccurateOverTheDesignRange) {
    // Every w = pi f / fs a band can ask for, up to past Nyquist.
    double worst = 0;
    // Frequencies grow by 0.3 percent a step, which spreads the points evenly over the octaves.
    // The top end at fs = 8000 gives w near 78.5, or 25 half turns, so range reduction is
    // exercised as well as the core approximation.
    for (double f = 1.0; f < 200000.0; f *= 1.003) {
        for (double fs : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
            const double w = (f * 3.141592653589793) / fs;
            const double t = PortableTan(w);
            const long double exact = std::tan(static_cast<long double>(w));
            // The sign is checked apart from the error because it flips at each pole and zero of
            // tan, where a slip in the reduction would land on the wrong side.
            ASSERT_EQ(std::signbit(t), std::signbit(exact)) << w;
            worst = std::max(worst, Ulps(t, exact));
        }
    }
    EXPECT_LE(worst, 4.0);
}

// The accepted range ends somewhere above 700000 and no later than 1e6; from there on the result
// is NaN, not a poorly reduced number. The 1e30 Hz band among the UnusableDoubleBand cases leads
// to such an argument.
TEST(PortableMath, TanEdges) {
    EXPECT_EQ(PortableTan(0.0), 0.0);
    EXPECT_NEAR(PortableTan(-1.0), std::tan(-1.0), 1e-15);
    EXPECT_NEAR(PortableTan(700000.0), std::tan(700000.0), 1e-9);  // far turns, still reduced well
    for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 1e6, -1e300}) {
        EXPECT_TRUE(std::isnan(PortableTan(x))) << x;
    }
}

TEST(PortableMath, Exp10IsAccurateAndExactWhereItMatters) {
    double worst = 0;
    // Gains from -300 to 300 dB become exponents from -15 to 15, since the amplitude is 10^(dB /
    // 20) and 0.05 is 1 / 20.
    for (double db = -300.0; db <= 300.0; db += 0.0137) {
        const double y = db * 0.05;
        worst = std::max(worst, Ulps(PortableExp10(y), std::pow(10.0L, static_cast<long double>(y))));
    }
    EXPECT_LE(worst, 1.5);
    // 0 dB must be exactly 1 (a 0 dB band is then exactly pass-through).
    EXPECT_EQ(PortableExp10(0.0), 1.0);
    EXPECT_EQ(PortableExp10(-0.0), 1.0);
    EXPECT_EQ(PortableExp10(1.0), 10.0);
    // The largest double is about 1.8e308, so 10^400 overflows to infinity, and 10^-400 lies far
    // below the smallest subnormal and becomes 0.
    EXPECT_EQ(PortableExp10(400.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(PortableExp10(1e300), std::numeric_limits<double>::infinity());
    EXPECT_EQ(PortableExp10(-400.0), 0.0);
    EXPECT_EQ(PortableExp10(-std::numeric_limits<double>::infinity()), 0.0);
    // 10^-323.5 is about 3.2e-324. That is more than half of the smallest subnormal, 4.9e-324, so
    // it rounds up to that value and not down to zero.
    EXPECT_GT(PortableExp10(-323.5), 0.0);  // through the subnormals
    EXPECT_TRUE(std::isnan(PortableExp10(std::numeric_limits<double>::quiet_NaN())));
}

// Evaluates the transfer function on the unit circle at z^-1 = e^(-2 pi i hz / fs). The
// denominator subtracts negA1 and negA2 because they are stored with their sign already flipped.
// At 0 Hz z1 is 1, so the result is the sum of the b terms over 1 - negA1 - negA2.
std::complex<double> Response(const DoubleCoeffs& c, double hz, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.negA1 * z1 - c.negA2 * z2);
}

// Converts decibels to an amplitude ratio: A(6) is about 1.995 and A(-6) about 0.501.
double A(double db) { return std::pow(10.0, db / 20.0); }

// Expected magnitudes at 0 Hz, at the band frequency and at fs / 2 for one type and gain.
struct TableRow {
    int32_t type;
    float gainDb;
    double at0, atF, atNyquist;  // NaN: depends on A and Q
};

class DoubleTypeTable : public ::testing::TestWithParam<TableRow> {};

// In double the magnitudes are right to about 1e-12, not the float design's 1e-4.
TEST_P(DoubleTypeTable, MagnitudesAtZeroCentreAndNyquist) {
    const TableRow row = GetParam();
    // The table depends on these values: with q = 2 the second-order low-pass and high-pass have
    // magnitude 2 at f, which is where the literal 2 in their rows comes from. Changing q here
    // means changing those rows.
    const double f = 1000.0, fs = 48000.0, q = 2.0;
    DoubleCoeffs c;
    DesignBiquadDouble(f, row.gainDb, q, row.type, fs, &c);
    const double tolerance = 1e-11;
    if (!std::isnan(row.at0)) EXPECT_NEAR(std::abs(Response(c, 0.0, fs)), row.at0, tolerance);
    if (!std::isnan(row.atF)) EXPECT_NEAR(std::abs(Response(c, f, fs)), row.atF, tolerance);
    if (!std::isnan(row.atNyquist)) EXPECT_NEAR(std::abs(Response(c, fs / 2, fs)), row.atNyquist, tolerance);
}

const double Nan = std::nan("");
// First-order passes are at sqrt(2) / 2, or -3 dB, at f. The band-pass row sets 9 dB yet expects 1
// at the centre, because that type ignores the gain, whereas the plain gain type is A(-3) at all
// three points.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, DoubleTypeTable,
    ::testing::Values(TableRow{FirstOrderHighPass, 0, 0, std::numbers::sqrt2 / 2, 1}, TableRow{HighPass, 0, 0, 2, 1},
                      TableRow{FirstOrderLowPass, 0, 1, std::numbers::sqrt2 / 2, 0}, TableRow{LowPass, 0, 1, 2, 0},
                      TableRow{FirstOrderAllPass, 0, 1, 1, 1}, TableRow{AllPass, 0, 1, 1, 1},
                      TableRow{Peaking, 6, 1, A(6), 1}, TableRow{Peaking, -6, 1, A(-6), 1},
                      TableRow{FirstOrderHighShelf, 6, 1, Nan, A(6)}, TableRow{FirstOrderLowShelf, -6, A(-6), Nan, 1},
                      TableRow{BandPass, 9, 0, 1, 0}, TableRow{Gain, -3, A(-3), A(-3), A(-3)},
                      TableRow{HighShelf, -9, 1, Nan, A(-9)}, TableRow{LowShelf, 6, A(6), Nan, 1},
                      TableRow{Notch, 0, 1, 0, 1}));

// Same formulas in the same order: the double design is the float one
// without its rounding, so the two agree to float accuracy on every type.
TEST(DesignBiquadDouble, AgreesWithTheFloatDesignOnEveryType) {
    // Besides the filter types the list has codes such as 0 and 3 that design to pass-through, so
    // the two designers must also agree on what they do not recognise.
    const int types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40, 0, 3, 99};
    for (float f = 100.0f; f < 20000.0f; f *= 1.37f) {
        for (float g : {-18.0f, -3.5f, 0.0f, 4.0f, 15.0f}) {
            for (float q : {0.5f, 2.0f, 7.0f}) {
                for (int t : types) {
                    BiquadCoeffs single;
                    DoubleCoeffs wide;
                    DesignBiquad(f, g, q, t, 48000.0f, &single);
                    DesignBiquadDouble(f, g, q, t, 48000.0, &wide);
                    // Walks the five coefficients as an array, which relies on b0, b1, b2, negA1
                    // and negA2 being adjacent and in the same order in both structs.
                    const float* s = &single.b0;
                    const double* d = &wide.b0;
                    for (int w = 0; w < 5; ++w) {
                        // The tolerance is absolute for words up to 1 and relative above that: a
                        // word of 0.01 may differ by 2e-4, one of -1.98 by about 4e-4. A purely
                        // relative limit would be too strict for words that nearly cancel.
                        ASSERT_NEAR(s[w], d[w], 2e-4 * std::max(1.0, std::fabs(d[w])))
                            << "type " << t << " f " << f << " g " << g << " q " << q << " word " << w;
                    }
                }
            }
        }
    }
}

TEST(DesignBiquadDouble, PassThroughCodesAndZeroDbArePassThroughExactly) {
    for (int t : {0, 3, 18, 39, 41, INT32_MIN}) {
        DoubleCoeffs c;
        DesignBiquadDouble(1000.0, 6.0, 2.0, t, 48000.0, &c);
        EXPECT_EQ(c.b0, 1.0) << t;
        // The stored zero is negative, and == would accept either sign, hence the bit comparison.
        EXPECT_EQ(DoubleBits(c.negA1), DoubleBits(-0.0)) << t;
    }
    DoubleCoeffs peak;
    DesignBiquadDouble(1000.0, 0.0, 2.0, Peaking, 48000.0, &peak);
    // At 0 dB PortableExp10 returns exactly 1, so numerator and denominator are built from the
    // same terms and must match without any tolerance.
    EXPECT_EQ(peak.b1, -peak.negA1);
    EXPECT_EQ(peak.b2, -peak.negA2);
}

// One band with the sample rate to build it for; here the rate is already the integer that
// BuildCascadeDouble takes.
struct BuildCase {
    BandSpec band;
    int32_t rate;
};

class UnusableDoubleBand : public ::testing::TestWithParam<BuildCase> {};

TEST_P(UnusableDoubleBand, BecomesPassThrough) {
    const BuildCase c = GetParam();
    DoubleBank bank;
    // Fills the bank with NaN patterns, so the pass-through section and the zero history seen
    // afterwards must have been written by the builder.
    std::memset(&bank, 0xFF, sizeof(bank));
    BuildCascadeDouble(&bank, &c.band, c.rate, 1);
    EXPECT_EQ(0, std::memcmp(&bank.sections[0], &PassThroughDouble, sizeof(DoubleCoeffs)));
    for (double h : bank.history) EXPECT_EQ(DoubleBits(h), 0u);
}

// The cases of the float builder, plus a 1e30 Hz band: pi f / fs is then about 6.5e25, far beyond
// the range in which PortableTan returns a number.
INSTANTIATE_TEST_SUITE_P(
    Bands, UnusableDoubleBand,
    ::testing::Values(BuildCase{{0.0f, 1.0f, 6.0f, 11.0f}, 48000}, BuildCase{{-100.0f, 1.0f, 6.0f, 11.0f}, 48000},
                      BuildCase{{24000.0f, 0.7f, 0.0f, 6.0f}, 48000}, BuildCase{{30000.0f, 0.7f, 0.0f, 2.0f}, 48000},
                      BuildCase{{1000.0f, 0.0f, 3.0f, 11.0f}, 48000}, BuildCase{{1000.0f, -2.0f, 3.0f, 14.0f}, 48000},
                      BuildCase{{1000.0f, 1.0f, 3.0f, 11.0f}, 0}, BuildCase{{1000.0f, 1.0f, INFINITY, 15.0f}, 48000},
                      BuildCase{{1000.0f, 1.0f, NAN, 17.0f}, 48000}, BuildCase{{NAN, 1.0f, 3.0f, 11.0f}, 48000},
                      BuildCase{{1e30f, 1.0f, 3.0f, 11.0f}, 48000}));

TEST(BuildCascadeDouble, DesignsBandsInOrderClampsTheCountAndClearsTheRest) {
    BandSpec bands[12];
    // Frequency and gain change with the index, so a band in the wrong slot shows. 11.7 must
    // truncate to 11. Twelve bands exceed the ten slots, so the last two must be dropped without
    // writing past the sections.
    for (int i = 0; i < 12; ++i) bands[i] = {100.0f * (i + 1), 0.9f, 3.0f - i, 11.7f};
    DoubleBank bank;
    std::memset(&bank, 0x7F, sizeof(bank));
    BuildCascadeDouble(&bank, bands, 44100, 12);
    for (int k = 0; k < MaxSections; ++k) {
        DoubleCoeffs expected;
        // Passes the float fields of the band, not the decimal literals: 0.9f widened to double is
        // not 0.9, and the builder has only the float to work from.
        DesignBiquadDouble(bands[k].frequency, bands[k].gainDb, bands[k].q, 11, 44100.0, &expected);
        EXPECT_EQ(0, std::memcmp(&bank.sections[k], &expected, sizeof(expected))) << k;
    }
    for (double h : bank.history) EXPECT_EQ(DoubleBits(h), 0u);
    for (int32_t count : {0, -1, INT32_MIN}) {
        std::memset(&bank, 0x7F, sizeof(bank));
        BuildCascadeDouble(&bank, bands, 44100, count);
        const DoubleBank zero{};
        EXPECT_EQ(0, std::memcmp(&bank, &zero, sizeof(bank))) << count;
    }
}

// Widening copies sections as they are, with no usability check: the NaN and the infinity arrive
// in the double bank instead of turning into pass-through. The history is not carried over, so the
// 1.0 in the source must not appear.
TEST(WidenCascade, CopiesEverySectionExactlyAndClearsTheHistory) {
    CascadeBank source{};
    source.sections[0] = {0.1f, -0.2f, 0.3f, NAN, -0.0f};
    source.sections[9] = {1e-40f, 3.0f, -INFINITY, 0.5f, 0.25f};
    source.history[4] = 1.0f;
    DoubleBank bank;
    std::memset(&bank, 0x7F, sizeof(bank));
    WidenCascade(&bank, source);
    for (int k = 0; k < MaxSections; ++k) {
        const float* s = &source.sections[k].b0;
        const double* d = &bank.sections[k].b0;
        for (int w = 0; w < 5; ++w) {
            // A NaN is only checked for being NaN, since the conversion to double may alter its
            // bits. Other floats, including the subnormal 1e-40 and -0.0, have an exact double and
            // are compared by bits.
            if (std::isnan(s[w])) {
                EXPECT_TRUE(std::isnan(d[w]));
            } else {
                EXPECT_EQ(DoubleBits(d[w]), DoubleBits(static_cast<double>(s[w]))) << k << " " << w;
            }
        }
    }
    for (double h : bank.history) EXPECT_EQ(DoubleBits(h), 0u);
}

// A textbook direct-form-I section in double with its own state.
struct DoubleSection {
    DoubleCoeffs c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(double x) {
        // Adds one product per statement in the order b0, b1, b2, negA1, negA2. The tests compare
        // bits, and a different order would round differently.
        double y = c.b0 * x;
        y = y + c.b1 * x1;
        y = y + c.b2 * x2;
        y = y + c.negA1 * y1;
        y = y + c.negA2 * y2;
        // The older value moves first; assigning x1 before x2 would lose the previous input. The
        // same holds for the outputs.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

TEST(RunCascadeDoubleScalar, SharedHistoryEqualsIndependentSectionsInSeries) {
    for (int m = 0; m <= MaxSections; ++m) {
        SCOPED_TRACE(m);
        TestRandom rng(m + 40);
        DoubleBank bank{};
        std::vector<DoubleSection> reference;
        for (int k = 0; k < m; ++k) {
            // Radii reach 0.99, closer to the unit circle than in the float test, so the sections
            // ring longer and a rounding difference has more time to build up.
            const double radius = rng.Uniform(0.1f, 0.99f), angle = rng.Uniform(0.0f, 3.0f);
            bank.sections[k] = {rng.Uniform(-1, 1), rng.Uniform(-1, 1), rng.Uniform(-1, 1),
                                2.0 * radius * std::cos(angle), -(radius * radius)};
            reference.push_back({bank.sections[k]});
        }
        std::vector<float> x(300), y(300);
        for (float& v : x) v = rng.Uniform(-1, 1);
        // Two blocks: the history carries over exactly.
        RunCascadeDoubleScalar(&bank, x.data(), y.data(), 120, m);
        // The second call starts at sample 120 with the bank the first one left, while the
        // reference runs all 300 samples without a break.
        RunCascadeDoubleScalar(&bank, x.data() + 120, y.data() + 120, 180, m);
        double last = 0, beforeLast = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            double v = x[n];
            // The value stays double between sections and is rounded to float once, after the last
            // one. Rounding between sections would change the low bits and fail the comparison.
            for (DoubleSection& s : reference) v = s.Step(v);
            ASSERT_EQ(Bits(y[n]), Bits(static_cast<float>(v))) << n;
            beforeLast = last;
            last = v;
        }
        for (int k = 0; k < m; ++k) {
            EXPECT_EQ(DoubleBits(bank.history[2 * k]), DoubleBits(reference[k].x1));
            EXPECT_EQ(DoubleBits(bank.history[2 * k + 1]), DoubleBits(reference[k].x2));
        }
        // The output history stays double, not the rounded output.
        EXPECT_EQ(DoubleBits(bank.history[2 * m]), DoubleBits(last));
        EXPECT_EQ(DoubleBits(bank.history[2 * m + 1]), DoubleBits(beforeLast));
        for (int w = 2 * m + 2; w < HistoryWords; ++w) EXPECT_EQ(DoubleBits(bank.history[w]), 0u) << w;
    }
}

EqSettings ActiveWith(float flat, float count) {
    EqSettings s{};
    s.flat = flat;
    s.bandCount = count;
    return s;
}

TEST(ApplyEqDouble, FlatCopiesBitForBitAndOtherwiseFilters) {
    TestRandom rng(50);
    std::vector<float> inL(64), inR(64), outL(64), outR(64);
    // The right channel holds 64 quiet NaNs with different payloads, from 0x7fc01234 to
    // 0x7fc01273, so the flat path has to copy bits and keep their order; arithmetic need not
    // preserve a payload.
    for (size_t i = 0; i < 64; ++i) inL[i] = rng.Uniform(-1, 1), inR[i] = FromBits(0x7fc01234u + i);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    DoubleBank left{}, right{};
    left.sections[0] = right.sections[0] = {0.5, 0.1, 0, 0.2, 0};
    ApplyEqDouble(in, out, 64, ActiveWith(1.0f, 3.0f), &left, &right);
    EXPECT_EQ(0, std::memcmp(outL.data(), inL.data(), 64 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(outR.data(), inR.data(), 64 * sizeof(float)));
    EXPECT_EQ(left.history[0], 0.0);
    // A count of 1.9 truncates to one section. The history then holds the last input sample,
    // whereas the flat call before it left the same word at zero.
    ApplyEqDouble(in, out, 64, ActiveWith(0.0f, 1.9f), &left, &right);
    EXPECT_EQ(left.history[0], static_cast<double>(inL[63]));
    EXPECT_NE(Bits(outL[5]), Bits(inL[5]));
}

TEST(ClearPoisonedHistoryDouble, ResetsOnlyTheBankWithNonFiniteWordsInUse) {
    DoubleBank left{}, right{};
    // Word 3 lies within the six words that two sections use, so the whole left history is
    // cleared, and the right one keeps its 0.5.
    left.history[3] = NAN;
    right.history[0] = 0.5;
    right.history[10] = INFINITY;  // beyond the two sections in use: ignored
    ClearPoisonedHistoryDouble(ActiveWith(0.0f, 2.0f), &left, &right);
    for (double h : left.history) EXPECT_EQ(DoubleBits(h), 0u);
    EXPECT_EQ(right.history[0], 0.5);
    EXPECT_TRUE(std::isinf(right.history[10]));
    // Flat settings run no cascade, so nothing is cleared.
    left.history[0] = NAN;
    ClearPoisonedHistoryDouble(ActiveWith(1.0f, 2.0f), &left, &right);
    EXPECT_TRUE(std::isnan(left.history[0]));
}

// The test reads the exponent bits: every word that is not finite is found,
// whatever its payload (a NaN whose payload lies in the low half only
// included), in any word in use; finite extremes are kept.
TEST(ClearPoisonedHistoryDouble, FindsEveryNonFiniteWordAndKeepsFiniteOnes) {
    const auto fromBits = [](uint64_t u) {
        double d;
        std::memcpy(&d, &u, sizeof(d));
        return d;
    };
    // In a non-finite double all eleven exponent bits are set, whatever the sign and the mantissa.
    // The fourth value has a single mantissa bit set, the lowest one, and differs from infinity
    // only there.
    const double poison[] = {INFINITY, -INFINITY, NAN, fromBits(0x7ff0000000000001u), fromBits(0xfff8000000000000u),
                             fromBits(0x7ff4000000000000u)};
    // 0x7fefffffffffffff is the largest finite double, whose exponent is one short of all ones, so
    // it marks the border that the check must not cross.
    const double kept[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), fromBits(0x7fefffffffffffffu), -0.0};
    for (int sections = 1; sections <= MaxSections; ++sections) {
        // With n sections the words in use are 0 to 2n + 1: two inputs for each section and two
        // outputs of the last. One section gives words 0 to 3, ten give 0 to 21.
        for (int word = 0; word < 2 * sections + 2; ++word) {
            for (double p : poison) {
                DoubleBank left{}, right{};
                left.history[word] = p;
                ClearPoisonedHistoryDouble(ActiveWith(0.0f, float(sections)), &left, &right);
                EXPECT_EQ(DoubleBits(left.history[word]), 0u) << sections << " sections, word " << word;
            }
        }
        DoubleBank left{}, right{};
        for (int i = 0; i < 2 * sections + 2; ++i) left.history[i] = kept[i % 5];
        const DoubleBank before = left;
        ClearPoisonedHistoryDouble(ActiveWith(0.0f, float(sections)), &left, &right);
        // Comparing the whole bank shows that finite extremes stay untouched to the bit, including
        // the sign of -0.0 and the smallest subnormal.
        EXPECT_EQ(std::memcmp(&left, &before, sizeof(left)), 0) << sections << " sections";
    }
}

}  // namespace
