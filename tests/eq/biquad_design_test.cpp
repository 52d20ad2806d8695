// The designer against the mathematics: magnitudes at 0 Hz, f and fs/2 from
// the type table, evaluated on the stored section in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "eq/biquad_design.h"
#include "reference_filters.h"

namespace {

constexpr double Fs = 48000.0;
constexpr double F = 1000.0;
constexpr float Q = 2.0f;

BiquadCoeffs Design(int32_t type, float gainDb, float q = Q, float f = static_cast<float>(F), float fs = 48000.0f) {
    BiquadCoeffs c{};
    DesignBiquad(f, gainDb, q, type, fs, &c);
    return c;
}

double Magnitude(const BiquadCoeffs& c, double hz) { return std::abs(SectionResponse(c, hz, Fs)); }

struct TableRow {
    int32_t type;
    float gainDb;
    double at0, atF, atNyquist;  // expected magnitudes; NaN: depends on A and Q
};

double A(float db) { return std::pow(10.0, db / 20.0); }
const double Nan = std::nan("");

class TypeTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(TypeTable, MagnitudesAtZeroCentreAndNyquist) {
    const TableRow row = GetParam();
    const BiquadCoeffs c = Design(row.type, row.gainDb);
    const double tolerance = 2e-4;
    if (!std::isnan(row.at0)) EXPECT_NEAR(Magnitude(c, 0.0), row.at0, tolerance);
    if (!std::isnan(row.atF)) EXPECT_NEAR(Magnitude(c, F), row.atF, tolerance);
    if (!std::isnan(row.atNyquist)) EXPECT_NEAR(Magnitude(c, Fs / 2), row.atNyquist, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, TypeTable,
    ::testing::Values(TableRow{FirstOrderHighPass, 0, 0, (std::numbers::sqrt2 / 2), 1}, TableRow{HighPass, 0, 0, Q, 1},
                      TableRow{FirstOrderLowPass, 0, 1, (std::numbers::sqrt2 / 2), 0}, TableRow{LowPass, 0, 1, Q, 0},
                      TableRow{FirstOrderAllPass, 0, 1, 1, 1}, TableRow{AllPass, 0, 1, 1, 1},
                      TableRow{Peaking, 6, 1, A(6), 1}, TableRow{Peaking, -6, 1, A(-6), 1},
                      TableRow{Peaking, 12, 1, A(12), 1}, TableRow{FirstOrderHighShelf, 6, 1, Nan, A(6)},
                      TableRow{FirstOrderHighShelf, -6, 1, Nan, A(-6)},
                      TableRow{FirstOrderLowShelf, 6, A(6), Nan, 1},
                      TableRow{FirstOrderLowShelf, -6, A(-6), Nan, 1}, TableRow{BandPass, 9, 0, 1, 0},
                      TableRow{Gain, -3, A(-3), A(-3), A(-3)}, TableRow{HighShelf, 6, 1, Nan, A(6)},
                      TableRow{HighShelf, -9, 1, Nan, A(-9)}, TableRow{LowShelf, 6, A(6), Nan, 1},
                      TableRow{LowShelf, -9, A(-9), Nan, 1}, TableRow{Notch, 0, 1, 0, 1}));

TEST(DesignBiquad, AllPassPhases) {
    // First order: +1 at DC, -90 degrees at f, -1 at Nyquist; second order: 180 degrees at f.
    const BiquadCoeffs first = Design(FirstOrderAllPass, 0);
    EXPECT_NEAR(SectionResponse(first, 0, Fs).real(), 1.0, 1e-5);
    EXPECT_NEAR(std::arg(SectionResponse(first, F, Fs)), -std::numbers::pi / 2, 1e-4);
    EXPECT_NEAR(SectionResponse(first, Fs / 2, Fs).real(), -1.0, 1e-5);
    const BiquadCoeffs second = Design(AllPass, 0);
    EXPECT_NEAR(std::abs(std::arg(SectionResponse(second, F, Fs))), std::numbers::pi, 1e-4);
    EXPECT_NEAR(SectionResponse(second, Fs / 2, Fs).real(), 1.0, 1e-5);
}

TEST(DesignBiquad, ZeroDbSectionsHaveNumeratorEqualToDenominator) {
    for (int32_t type : {Peaking, FirstOrderHighShelf, FirstOrderLowShelf, HighShelf, LowShelf}) {
        SCOPED_TRACE(type);
        const BiquadCoeffs c = Design(type, 0.0f);
        EXPECT_EQ(Bits(c.b1), Bits(-c.negA1));
        EXPECT_EQ(Bits(c.b2), Bits(-c.negA2));
        EXPECT_TRUE(c.b0 == 1.0f || c.b0 == std::nextafter(1.0f, 0.0f)) << c.b0;
    }
}

TEST(DesignBiquad, PassThroughCodesAndZeroDbGainStoreNegativeZeros) {
    const BiquadCoeffs expected{1.0f, 0.0f, 0.0f, -0.0f, -0.0f};
    std::vector<BiquadCoeffs> sections = {Design(Gain, 0.0f)};
    for (int32_t code : {0, 3, 4, 7, 8, 18, 39, 41, 1000, -1, -11, INT32_MIN}) {
        sections.push_back(Design(code, 7.0f, 0.3f, 12345.0f));
    }
    // Even inputs that make every real design NaN leave pass-through alone.
    sections.push_back(Design(3, 7.0f, 0.0f, 0.0f));
    for (const BiquadCoeffs& c : sections) {
        EXPECT_EQ(Bits(c.b0), Bits(expected.b0));
        EXPECT_EQ(Bits(c.b1), Bits(expected.b1));
        EXPECT_EQ(Bits(c.b2), Bits(expected.b2));
        EXPECT_EQ(Bits(c.negA1), Bits(expected.negA1));
        EXPECT_EQ(Bits(c.negA2), Bits(expected.negA2));
    }
}

TEST(DesignBiquad, FirstOrderTypesStoreZeroB2AndNegativeZeroNegA2) {
    for (int32_t type : {FirstOrderHighPass, FirstOrderLowPass, FirstOrderAllPass, FirstOrderHighShelf,
                         FirstOrderLowShelf}) {
        const BiquadCoeffs c = Design(type, 4.0f);
        EXPECT_EQ(Bits(c.b2), 0u) << type;
        EXPECT_EQ(Bits(c.negA2), 0x80000000u) << type;
    }
}

TEST(DesignBiquad, PeakingCutUsesQTimesAAndMirrorsTheBoost) {
    const BiquadCoeffs cut = Design(Peaking, -6.0f);
    const BiquadCoeffs boost = Design(Peaking, 6.0f);
    EXPECT_NEAR(Magnitude(cut, F), A(-6), 1e-5);
    for (double hz : {20.0, 300.0, 1000.0, 3000.0, 15000.0}) {
        EXPECT_NEAR(std::abs(SectionResponse(cut, hz, Fs) * SectionResponse(boost, hz, Fs)), 1.0, 1e-4) << hz;
    }
    // With the cut's Q' = Q*A, the poles of the cut are the zeros of the boost.
    const auto a = static_cast<float>(std::pow(10.0, -6.0 * 0.05));
    const float qPrime = Q * a;
    const float k = 1.0f / static_cast<float>(std::tan(static_cast<double>((1000.0f * 3.1415927f) / 48000.0f)));
    const float a0 = ((k / qPrime) + 1.0f) + k * k;
    const float a2 = (1.0f - (k / qPrime)) + k * k;
    EXPECT_EQ(Bits(cut.negA2), Bits(-((1.0f / a0) * a2)));
}

TEST(DesignBiquad, ShelvesPutBoostInNumeratorAndCutInDenominator) {
    // A boost keeps the denominator of the 0 dB shelf; the section for a cut
    // is the reciprocal of the boost by the same amount.
    for (int32_t type : {FirstOrderHighShelf, FirstOrderLowShelf, HighShelf, LowShelf}) {
        SCOPED_TRACE(type);
        const BiquadCoeffs flat = Design(type, 0.0f);
        const BiquadCoeffs boost = Design(type, 8.0f);
        const BiquadCoeffs cut = Design(type, -8.0f);
        EXPECT_NE(Bits(boost.b0), Bits(flat.b0));
        EXPECT_EQ(Bits(boost.negA1), Bits(flat.negA1));
        EXPECT_EQ(Bits(boost.negA2), Bits(flat.negA2));
        for (double hz : {30.0, 1000.0, 10000.0}) {
            EXPECT_NEAR(std::abs(SectionResponse(cut, hz, Fs) * SectionResponse(boost, hz, Fs)), 1.0, 1e-4);
        }
    }
    // A gain so small that A rounds to exactly 1 takes the cut branch (A > 1 is
    // false), which at A = 1 is the unity shape on both sides.
    const BiquadCoeffs tiny = Design(HighShelf, 1e-9f);
    const BiquadCoeffs flat = Design(HighShelf, 0.0f);
    EXPECT_EQ(Bits(tiny.b0), Bits(flat.b0));
    EXPECT_EQ(Bits(tiny.negA1), Bits(flat.negA1));
}

TEST(DesignBiquad, StoredValuesFollowTheFixedEvaluationOrder) {
    // Low-pass written out by hand: b = 1, 2, 1; the reciprocal of a0 times each.
    const float k = 1.0f / static_cast<float>(std::tan(static_cast<double>((1000.0f * 3.1415927f) / 48000.0f)));
    const float kk = k * k;
    const float a0 = ((k / Q) + 1.0f) + kk;
    const float r = 1.0f / a0;
    const BiquadCoeffs c = Design(LowPass, 0.0f);
    EXPECT_EQ(Bits(c.b0), Bits(r * 1.0f));
    EXPECT_EQ(Bits(c.b1), Bits(r * 2.0f));
    EXPECT_EQ(Bits(c.negA1), Bits(-(r * (2.0f * (1.0f - kk)))));
    EXPECT_EQ(Bits(c.negA2), Bits(-(r * ((1.0f - (k / Q)) + kk))));
}

TEST(IsUsableSection, AcceptsStableFiniteAndRejectsTheRest) {
    EXPECT_TRUE(IsUsableSection(Design(Peaking, 6.0f)));
    EXPECT_TRUE(IsUsableSection(PassThroughSection));
    EXPECT_FALSE(IsUsableSection({1, 0, 0, 0, -1.0f}));       // |a2| = 1
    EXPECT_FALSE(IsUsableSection({1, 0, 0, 1.5f, -0.5f}));    // |a1| = 1 + a2
    EXPECT_FALSE(IsUsableSection({NAN, 0, 0, 0, 0}));
    EXPECT_FALSE(IsUsableSection({1, INFINITY, 0, 0, 0}));
    EXPECT_FALSE(IsUsableSection(Design(Peaking, 6.0f, Q, 24000.0f)));  // at Nyquist
    EXPECT_FALSE(IsUsableSection(Design(LowPass, 0.0f, Q, 30000.0f)));   // beyond it
}

}  // namespace
