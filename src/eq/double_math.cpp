// Both functions reduce their argument with constants split so that the
// products that matter are exact, then sum a Taylor series by Horner's rule
// far enough that its truncation lies below double rounding. No library
// call: every operation is IEEE-rounded on its own (built without
// contraction), so the bits are the same wherever it runs.
#include "double_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

// pi/2 in three parts of 33, 33 and 53 bits: k * part is exact for |k| < 2^20.
constexpr double HalfPi1 = 1.5707963267341256;
constexpr double HalfPi2 = 6.077100506303966e-11;
constexpr double HalfPi3 = 2.0222662487959506e-21;
constexpr double TwoOverPi = 0.6366197723675814;
constexpr double TanArgumentLimit = 823549.0;  // about 2^19 quarter turns, so k < 2^20

// ln 10 as a double-double; ln 2 as 32 bits plus the rest (n * Ln2High is
// exact for |n| < 2^21).
constexpr double Ln10High = 2.302585092994046;
constexpr double Ln10Low = -2.1707562233822494e-16;
constexpr double Ln2High = 0.6931471806019545;
constexpr double Ln2Low = -4.2009150726810846e-11;
constexpr double InverseLn2 = 1.4426950408889634;

// Taylor coefficients, highest power first.
constexpr double SinTerms[] = {1.9572941063391263e-20,  -8.22063524662433e-18, 2.8114572543455206e-15,
                               -7.647163731819816e-13,  1.6059043836821613e-10, -2.505210838544172e-08,
                               2.7557319223985893e-06,  -0.0001984126984126984, 0.008333333333333333,
                               -0.16666666666666666};  // r^21/21! .. -r^3/3!, over r^3
constexpr double CosTerms[] = {-8.896791392450574e-22, 4.110317623312165e-19,  -1.5619206968586225e-16,
                               4.779477332387385e-14,  -1.1470745597729725e-11, 2.08767569878681e-09,
                               -2.755731922398589e-07, 2.48015873015873e-05,   -0.001388888888888889,
                               0.041666666666666664,   -0.5};  // r^22/22! .. -r^2/2, over r^2
constexpr double ExpTerms[] = {2.8114572543455206e-15, 4.779477332387385e-14, 7.647163731819816e-13,
                               1.1470745597729725e-11, 1.6059043836821613e-10, 2.08767569878681e-09,
                               2.505210838544172e-08,  2.755731922398589e-07, 2.7557319223985893e-06,
                               2.48015873015873e-05,   0.0001984126984126984, 0.001388888888888889,
                               0.008333333333333333,   0.041666666666666664,  0.16666666666666666,
                               0.5,                    1.0,                   1.0};  // r^17/17! .. 1

template <size_t N>
double Horner(const double (&terms)[N], double x) {
    double p = terms[0];
    for (size_t i = 1; i < N; ++i) {
        p = p * x + terms[i];
    }
    return p;
}

// Nearest integer for |x| well inside the int64 range (ties away from zero;
// which neighbour a tie picks only moves the reduced argument to the other
// end of its range).
double RoundToInteger(double x) {
    return static_cast<double>(static_cast<int64_t>(x >= 0.0 ? x + 0.5 : x - 0.5));
}

// 2^n for n within the normal exponents.
double PowerOfTwo(int32_t n) {
    const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// a * b = high + low exactly (Dekker's product, with Veltkamp's split).
void ExactProduct(double a, double b, double* high, double* low) {
    constexpr double Splitter = 134217729.0;  // 2^27 + 1
    const double ca = Splitter * a;
    const double aHigh = ca - (ca - a);
    const double aLow = a - aHigh;
    const double cb = Splitter * b;
    const double bHigh = cb - (cb - b);
    const double bLow = b - bHigh;
    const double p = a * b;
    *high = p;
    *low = (((aHigh * bHigh - p) + aHigh * bLow) + aLow * bHigh) + aLow * bLow;
}

}  // namespace

double PortableTan(double x) {
    if (!(x >= -TanArgumentLimit && x <= TanArgumentLimit)) {
        return Nan;
    }
    const double k = RoundToInteger(x * TwoOverPi);
    const double r = ((x - k * HalfPi1) - k * HalfPi2) - k * HalfPi3;
    const double r2 = r * r;
    const double s = r + (r * r2) * Horner(SinTerms, r2);
    const double c = 1.0 + r2 * Horner(CosTerms, r2);
    // tan(r + k pi/2) is tan r for even k and -cot r for odd k.
    const bool odd = (static_cast<int64_t>(k) & 1) != 0;
    return odd ? -(c / s) : s / c;
}

double PortableExp10(double y) {
    if (y != y) {
        return y;
    }
    // Far outside the range the result is 0 or infinity anyway; the clamp
    // keeps the split product and the scaling below finite.
    if (y > 400.0) {
        y = 400.0;
    } else if (y < -400.0) {
        y = -400.0;
    }
    // y ln 10 = n ln 2 + r, |r| <= ln2 / 2 (a little more at ties).
    double high, low;
    ExactProduct(y, Ln10High, &high, &low);
    low = low + y * Ln10Low;
    const double n = RoundToInteger(high * InverseLn2);
    const double r = ((high - n * Ln2High) + low) - n * Ln2Low;
    const double e = Horner(ExpTerms, r);
    // 2^n in two normal factors; the products round (to infinity, or
    // through the subnormals to zero) like any IEEE product.
    const auto ni = static_cast<int32_t>(n);
    const int32_t half = ni / 2;
    return (e * PowerOfTwo(half)) * PowerOfTwo(ni - half);
}
