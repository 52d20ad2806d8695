// The section formulas shared by the single and double designers, as one
// template over the float type so that both evaluate the same expressions
// in the same order: the bilinear mapping s = K (1 - z^-1)/(1 + z^-1),
// K = 1/tan(pi f/fs), of each type's analogue prototype, worked out by hand.
// Products and quotients left to right, sums left to right, each rounded to
// T. Internal linkage: included by the designers' source files only.
#pragma once

#include <cmath>
#include <cstdint>

#include <stereq/stereq.h>

namespace {

template <class T>
struct RawSection {
    T b0, b1, b2, a0, a1, a2;
};

// a0 = K/Q + 1 + K^2, a1 = 2(1 - K^2), a2 = 1 - K/Q + K^2: the shared
// denominator of the second-order types without gain.
template <class T>
RawSection<T> WithUnitDenominator(T k, T kk, T q, T b0, T b1, T b2) {
    const T kOverQ = k / q;
    return {b0, b1, b2, (kOverQ + T(1.0)) + kk, T(2.0) * (T(1.0) - kk), (T(1.0) - kOverQ) + kk};
}

template <class T>
RawSection<T> DesignRaw(int32_t type, T k, T kk, T q, T a) {
    // Shelves put a boost into the numerator and a cut (as 1/A) into the
    // denominator, so a cut is the exact mirror of the boost.
    const T boost = a > T(1.0) ? a : T(1.0);
    const T cut = a > T(1.0) ? T(1.0) : T(1.0) / a;
    switch (type) {
    case FirstOrderHighPass:
        return {k, -k, T(0.0), k + T(1.0), T(1.0) - k, T(0.0)};
    case HighPass:
        return WithUnitDenominator(k, kk, q, kk, -T(2.0) * kk, kk);
    case FirstOrderLowPass:
        return {T(1.0), T(1.0), T(0.0), k + T(1.0), T(1.0) - k, T(0.0)};
    case LowPass:
        return WithUnitDenominator(k, kk, q, T(1.0), T(2.0), T(1.0));
    case FirstOrderAllPass:
        return {T(1.0) - k, k + T(1.0), T(0.0), k + T(1.0), T(1.0) - k, T(0.0)};
    case AllPass: {
        const RawSection<T> d = WithUnitDenominator(k, kk, q, T(0.0), T(0.0), T(0.0));
        return {d.a2, d.a1, d.a0, d.a0, d.a1, d.a2};
    }
    case Peaking: {
        // A cut uses Q*A so that it is the reciprocal of the boost by 1/A.
        const T qp = a < T(1.0) ? q * a : q;
        const T akq = (a * k) / qp;
        const T kq = k / qp;
        const T mid = T(2.0) * (T(1.0) - kk);
        return {(akq + T(1.0)) + kk, mid, (T(1.0) - akq) + kk, (kq + T(1.0)) + kk, mid, (T(1.0) - kq) + kk};
    }
    case FirstOrderHighShelf:
        return {boost * k + T(1.0), T(1.0) - boost * k, T(0.0), cut * k + T(1.0), T(1.0) - cut * k, T(0.0)};
    case FirstOrderLowShelf:
        return {boost + k, boost - k, T(0.0), cut + k, cut - k, T(0.0)};
    case BandPass: {
        const RawSection<T> d = WithUnitDenominator(k, kk, q, T(0.0), T(0.0), T(0.0));
        const T kq = k / q;
        return {kq, T(0.0), -kq, d.a0, d.a1, d.a2};
    }
    case Gain:
        return {a, T(0.0), T(0.0), T(1.0), T(0.0), T(0.0)};
    case HighShelf: {
        const T sb = (std::sqrt(boost) * k) / q;
        const T sc = (std::sqrt(cut) * k) / q;
        const T bkk = boost * kk;
        const T ckk = cut * kk;
        return {(sb + T(1.0)) + bkk, T(2.0) * (T(1.0) - bkk), (T(1.0) - sb) + bkk,
                (sc + T(1.0)) + ckk, T(2.0) * (T(1.0) - ckk), (T(1.0) - sc) + ckk};
    }
    case LowShelf: {
        const T sb = (std::sqrt(boost) * k) / q;
        const T sc = (std::sqrt(cut) * k) / q;
        return {(sb + boost) + kk, T(2.0) * (boost - kk), (boost - sb) + kk,
                (sc + cut) + kk, T(2.0) * (cut - kk), (cut - sc) + kk};
    }
    case Notch:
        return WithUnitDenominator(k, kk, q, kk + T(1.0), T(2.0) * (T(1.0) - kk), kk + T(1.0));
    default:
        return {T(1.0), T(0.0), T(0.0), T(1.0), T(0.0), T(0.0)};
    }
}

// Divides through by a0 and negates the feedback terms.
template <class T, class Out>
void Normalise(const RawSection<T>& raw, Out* out) {
    const T r = T(1.0) / raw.a0;
    out->b0 = r * raw.b0;
    out->b1 = r * raw.b1;
    out->b2 = r * raw.b2;
    out->negA1 = -(r * raw.a1);
    out->negA2 = -(r * raw.a2);
}

}  // namespace
