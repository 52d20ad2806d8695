// The formulas are the bilinear mapping s = K (1 - z^-1)/(1 + z^-1), K = 1/tan(pi f/fs),
// of each type's analogue prototype, worked out by hand. The order of every
// operation is fixed because it decides the last bit of each stored value:
// products and quotients left to right, sums left to right, each rounded to float.
#include "biquad_design.h"

#include <cmath>

#if defined(__FAST_MATH__)
#error "stereq must be built without fast math or float contraction: results are bit-exact"
#endif

namespace {

constexpr float SinglePi = 3.14159265358979323846f;  // 0x40490FDB
static_assert(SinglePi == 3.1415927f);

// The single-precision tangent, correctly rounded: evaluated in double and
// rounded once, so that every platform's C runtime gives the same float. (The
// platforms' own tanf disagree in the last bit for about one argument in a
// hundred, which would make the Linux and Windows builds design different
// sections from the same band.)
float SingleTangent(float w) { return static_cast<float>(std::tan(static_cast<double>(w))); }

struct RawSection {
    float b0, b1, b2, a0, a1, a2;
};

// a0 = K/Q + 1 + K^2, a1 = 2(1 - K^2), a2 = 1 - K/Q + K^2: the shared
// denominator of the second-order types without gain.
RawSection WithUnitDenominator(float k, float kk, float q, float b0, float b1, float b2) {
    const float kOverQ = k / q;
    return {b0, b1, b2, (kOverQ + 1.0f) + kk, 2.0f * (1.0f - kk), (1.0f - kOverQ) + kk};
}

RawSection DesignRaw(int32_t type, float k, float kk, float q, float a) {
    // Shelves put a boost into the numerator and a cut (as 1/A) into the
    // denominator, so a cut is the exact mirror of the boost.
    const float boost = a > 1.0f ? a : 1.0f;
    const float cut = a > 1.0f ? 1.0f : 1.0f / a;
    switch (type) {
    case FirstOrderHighPass:
        return {k, -k, 0.0f, k + 1.0f, 1.0f - k, 0.0f};
    case HighPass:
        return WithUnitDenominator(k, kk, q, kk, -2.0f * kk, kk);
    case FirstOrderLowPass:
        return {1.0f, 1.0f, 0.0f, k + 1.0f, 1.0f - k, 0.0f};
    case LowPass:
        return WithUnitDenominator(k, kk, q, 1.0f, 2.0f, 1.0f);
    case FirstOrderAllPass:
        return {1.0f - k, k + 1.0f, 0.0f, k + 1.0f, 1.0f - k, 0.0f};
    case AllPass: {
        const RawSection d = WithUnitDenominator(k, kk, q, 0.0f, 0.0f, 0.0f);
        return {d.a2, d.a1, d.a0, d.a0, d.a1, d.a2};
    }
    case Peaking: {
        // A cut uses Q*A so that it is the reciprocal of the boost by 1/A.
        const float qp = a < 1.0f ? q * a : q;
        const float akq = (a * k) / qp;
        const float kq = k / qp;
        const float mid = 2.0f * (1.0f - kk);
        return {(akq + 1.0f) + kk, mid, (1.0f - akq) + kk, (kq + 1.0f) + kk, mid, (1.0f - kq) + kk};
    }
    case FirstOrderHighShelf:
        return {boost * k + 1.0f, 1.0f - boost * k, 0.0f, cut * k + 1.0f, 1.0f - cut * k, 0.0f};
    case FirstOrderLowShelf:
        return {boost + k, boost - k, 0.0f, cut + k, cut - k, 0.0f};
    case BandPass: {
        const RawSection d = WithUnitDenominator(k, kk, q, 0.0f, 0.0f, 0.0f);
        const float kq = k / q;
        return {kq, 0.0f, -kq, d.a0, d.a1, d.a2};
    }
    case Gain:
        return {a, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    case HighShelf: {
        const float sb = (std::sqrt(boost) * k) / q;
        const float sc = (std::sqrt(cut) * k) / q;
        const float bkk = boost * kk;
        const float ckk = cut * kk;
        return {(sb + 1.0f) + bkk, 2.0f * (1.0f - bkk), (1.0f - sb) + bkk,
                (sc + 1.0f) + ckk, 2.0f * (1.0f - ckk), (1.0f - sc) + ckk};
    }
    case LowShelf: {
        const float sb = (std::sqrt(boost) * k) / q;
        const float sc = (std::sqrt(cut) * k) / q;
        return {(sb + boost) + kk, 2.0f * (boost - kk), (boost - sb) + kk,
                (sc + cut) + kk, 2.0f * (cut - kk), (cut - sc) + kk};
    }
    case Notch:
        return WithUnitDenominator(k, kk, q, kk + 1.0f, 2.0f * (1.0f - kk), kk + 1.0f);
    default:
        return {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    }
}

}  // namespace

void DesignBiquad(float frequency, float gainDb, float q, int32_t type, float sampleRate, BiquadCoeffs* out) {
    // Computed for every code, pass-through included, so that each call costs
    // the same and the order of evaluation never depends on the type.
    const float w = (frequency * SinglePi) / sampleRate;
    const float k = 1.0f / SingleTangent(w);
    const float kk = k * k;
    // The only double-precision step: dB to a linear factor.
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb) * 0.05));

    const RawSection raw = DesignRaw(type, k, kk, q, a);
    const float r = 1.0f / raw.a0;
    out->b0 = r * raw.b0;
    out->b1 = r * raw.b1;
    out->b2 = r * raw.b2;
    out->negA1 = -(r * raw.a1);
    out->negA2 = -(r * raw.a2);
}

bool IsUsableSection(const BiquadCoeffs& s) {
    if (!std::isfinite(s.b0) || !std::isfinite(s.b1) || !std::isfinite(s.b2) || !std::isfinite(s.negA1) ||
        !std::isfinite(s.negA2)) {
        return false;
    }
    const float a1 = -s.negA1;
    const float a2 = -s.negA2;
    const float onePlusA2 = 1.0f + a2;
    return std::fabs(a2) < 1.0f && std::fabs(a1) < onePlusA2;
}
