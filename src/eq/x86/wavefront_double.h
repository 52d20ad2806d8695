// The wavefront cascade on doubles: cascade_wavefront.h's pipeline (section
// k works on sample t - 2k, a lane pair per section, left channel in the even
// lane and right in the odd one) with double lanes, giving the same bits as
// RunCascadeDoubleScalar. A pair is one 128-bit register, so SSE2 holds one
// section per register and AVX2 two.
//
// Samples enter widened from the float work buffers and leave rounded to
// float (cvtpd2ps rounds as the scalar conversion does, under the thread's
// rounding mode); the history stays double in the bank.
//
// Internal linkage throughout, as in cascade_wavefront.h: each instruction-
// set file gets its own copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "eq/cascade_double.h"

namespace {

// One section per register (SSE2; VEX-encoded when built for AVX2).
struct DoubleOps128 {
    using Vec = __m128d;
    static constexpr int32_t Pairs = 1;

    static Vec Lanes(const double* d) { return _mm_setr_pd(d[0], d[1]); }
    static void Store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static Vec Zero() { return _mm_setzero_pd(); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return _mm_or_pd(_mm_and_pd(on, a), _mm_andnot_pd(on, b)); }
    static Vec Broadcast(double t) { return _mm_set1_pd(t); }
    // The step counts are small integers, exact as doubles.
    static Vec Greater(Vec a, Vec b) { return _mm_cmpgt_pd(a, b); }
    static Vec FromPair(__m128d frame) { return frame; }
    // Register 0 holds only section 0, which takes the input.
    static Vec ShiftIn(Vec input, Vec) { return input; }
    template <int32_t P>
    static __m128d PairAt(Vec v) {
        static_assert(P == 0);
        return v;
    }
};

// The block's samples in the float work buffers, one per channel; a frame
// is (left, right) widened to doubles.
struct DoubleFloatBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    __m128d Input(int32_t t) const { return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(inL[t]), _mm_set_ss(inR[t]))); }
    void Output(__m128d y, int32_t t) const {
        const __m128 f = _mm_cvtpd_ps(y);
        _mm_store_ss(outL + t, f);
        _mm_store_ss(outR + t, _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 1)));
    }
};

template <int32_t M>
struct PickDoubleSse2 {
    using Ops = DoubleOps128;
};

// Register j, pair p holds section j + p*V; sections from M on read as
// `unused` (hidden from the compiler for the reason given at GatherLanes in
// cascade_wavefront.h).
template <class Ops, int32_t M, int32_t V, class Get>
inline void GatherDoubleLanes(int32_t j, double* lanes, Get get, double unused) {
    asm("" : "+r"(unused));
    for (int32_t p = 0; p < Ops::Pairs; ++p) {
        const int32_t k = j + p * V;
        lanes[2 * p] = k < M ? get(0, k) : unused;
        lanes[2 * p + 1] = k < M ? get(1, k) : unused;
    }
}

// The whole block in one function; the steps, the start and the end are
// those of RunWavefront in cascade_wavefront.h (read its comments there).
template <class Ops, int32_t M>
[[gnu::flatten]] void RunDoubleWavefront(DoubleBank* const banks[2], const DoubleFloatBlock& blockArgument,
                                         int32_t n) {
    const DoubleFloatBlock block = blockArgument;
    using Vec = typename Ops::Vec;
    constexpr int32_t Lanes = 2 * Ops::Pairs;
    constexpr int32_t V = (M + Ops::Pairs - 1) / Ops::Pairs;
    constexpr int32_t Lead = 2 * (M - 1);
    constexpr int32_t OutVec = (M - 1) % V;
    constexpr int32_t OutPair = (M - 1) / V;
    constexpr double NeverStarts = 1e9;

    Vec b0[V], b1[V], b2[V], a1[V], a2[V];
    // From four registers up the state no longer fits the sixteen vector
    // registers. What spills should be the prepared sums and the older
    // inputs, which the next step reads, not the recursion's outputs y1, y2,
    // whose reload would lengthen every step's dependency chain: those two
    // arrays live in memory (the empty asm makes the compiler keep them
    // there across each step).
    constexpr bool PreparedInMemory = V >= 4;
    alignas(32) Vec sum[V];
    alignas(32) Vec xOld[V];
    if constexpr (PreparedInMemory) {
        asm volatile("" : : "r"(sum), "r"(xOld) : "memory");
    }
    Vec y1[V], y2[V];
    Vec xOldStart[V], y1Start[V], y2Start[V];
    Vec lag[V];  // a section's first sample, at step 2k, as a double
    Vec inputBefore;

#pragma GCC unroll 10
    for (int32_t j = 0; j < V; ++j) {
        double d[Lanes];
        const auto coeffs = [&](auto field) {
            GatherDoubleLanes<Ops, M, V>(j, d, [&](int32_t ch, int32_t k) { return banks[ch]->sections[k].*field; },
                                         0.0);
            return Ops::Lanes(d);
        };
        b0[j] = coeffs(&DoubleCoeffs::b0);
        b1[j] = coeffs(&DoubleCoeffs::b1);
        b2[j] = coeffs(&DoubleCoeffs::b2);
        a1[j] = coeffs(&DoubleCoeffs::negA1);
        a2[j] = coeffs(&DoubleCoeffs::negA2);
        const auto history = [&](int32_t offset) {
            GatherDoubleLanes<Ops, M, V>(
                j, d, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k + offset]; }, 0.0);
            return Ops::Lanes(d);
        };
        if (j == 0) {
            inputBefore = history(0);
        }
        xOld[j] = xOldStart[j] = history(1);
        y1[j] = y1Start[j] = history(2);
        y2[j] = y2Start[j] = history(3);
        sum[j] = Ops::Zero();
        GatherDoubleLanes<Ops, M, V>(j, d, [](int32_t, int32_t k) { return 2.0 * k; }, NeverStarts);
        lag[j] = Ops::Lanes(d);
    }

    const auto step = [&](Vec next) {
        if constexpr (PreparedInMemory) {
            asm volatile("" : : : "memory");
        }
        Vec u1[V], u2[V];
        u1[0] = Ops::ShiftIn(next, y1[V - 1]);
        u2[0] = inputBefore;
        inputBefore = u1[0];
#pragma GCC unroll 10
        for (int32_t j = 1; j < V; ++j) {
            u1[j] = y1[j - 1];
            u2[j] = y2[j - 1];
        }
#pragma GCC unroll 10
        for (int32_t j = 0; j < V; ++j) {
            Vec y = Ops::Add(sum[j], Ops::Mul(a1[j], y1[j]));
            y = Ops::Add(y, Ops::Mul(a2[j], y2[j]));
            Vec s = Ops::Mul(b0[j], u1[j]);
            s = Ops::Add(s, Ops::Mul(b1[j], u2[j]));
            s = Ops::Add(s, Ops::Mul(b2[j], xOld[j]));
            y2[j] = y1[j];
            y1[j] = y;
            sum[j] = s;
            xOld[j] = u2[j];
        }
        return y1[OutVec];
    };
    const auto holdUnstarted = [&](int32_t t) {
        const Vec now = Ops::Broadcast(static_cast<double>(t));
        const Vec next = Ops::Broadcast(static_cast<double>(t + 1));
#pragma GCC unroll 10
        for (int32_t j = 0; j < V; ++j) {
            const Vec waiting = Ops::Greater(lag[j], now);
            y1[j] = Ops::Select(waiting, y1Start[j], y1[j]);
            y2[j] = Ops::Select(waiting, y2Start[j], y2[j]);
            xOld[j] = Ops::Select(Ops::Greater(lag[j], next), xOldStart[j], xOld[j]);
        }
    };
    double last1[M][V * Lanes], last2[M][V * Lanes];
    const auto keepFinished = [&](int32_t t) {
        const int32_t after = t - (n - 1);
        if (after >= 0 && after % 2 == 0) {
#pragma GCC unroll 10
            for (int32_t j = 0; j < V; ++j) {
                Ops::Store(&last1[after / 2][j * Lanes], y1[j]);
                Ops::Store(&last2[after / 2][j * Lanes], y2[j]);
            }
        }
    };
    const auto input = [&](int32_t t) { return t < n ? Ops::FromPair(block.Input(t)) : Ops::Zero(); };
    const auto emit = [&](Vec y, int32_t t) { block.Output(Ops::template PairAt<OutPair>(y), t - Lead); };
    double lastIn[2][2] = {};
    const auto keepLastInputs = [&] {
        const __m128d last = Ops::template PairAt<0>(inputBefore);
        const __m128d before = Ops::template PairAt<0>(xOld[0]);
        lastIn[0][0] = _mm_cvtsd_f64(last);
        lastIn[1][0] = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
        lastIn[0][1] = _mm_cvtsd_f64(before);
        lastIn[1][1] = _mm_cvtsd_f64(_mm_unpackhi_pd(before, before));
    };

    const int32_t total = n + Lead;
    int32_t t = -1;
    for (; t < Lead; ++t) {
        step(input(t + 1));
        holdUnstarted(t);
        keepFinished(t);
        if (t == n - 2) {
            keepLastInputs();
        }
    }
    if (t < n - 1) {
#pragma GCC unroll 2
        for (; t < n - 1; ++t) {
            emit(step(Ops::FromPair(block.Input(t + 1))), t);
        }
        keepLastInputs();
    }
    for (; t < total; ++t) {
        emit(step(Ops::Zero()), t);
        keepFinished(t);
    }

    for (int32_t k = 0; k < M; ++k) {
        const int32_t lane = (k % V) * Lanes + 2 * (k / V);
        for (int32_t ch = 0; ch < 2; ++ch) {
            banks[ch]->history[2 * k + 2] = last1[k][lane + ch];
            banks[ch]->history[2 * k + 3] = last2[k][lane + ch];
        }
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
        banks[ch]->history[0] = lastIn[ch][0];
        banks[ch]->history[1] = lastIn[ch][1];
    }
}

template <template <int32_t> class Pick>
void RunDoubleWavefrontFor(int32_t m, DoubleBank* const banks[2], const DoubleFloatBlock& block, int32_t n) {
    switch (m) {
    case 1: RunDoubleWavefront<typename Pick<1>::Ops, 1>(banks, block, n); break;
    case 2: RunDoubleWavefront<typename Pick<2>::Ops, 2>(banks, block, n); break;
    case 3: RunDoubleWavefront<typename Pick<3>::Ops, 3>(banks, block, n); break;
    case 4: RunDoubleWavefront<typename Pick<4>::Ops, 4>(banks, block, n); break;
    case 5: RunDoubleWavefront<typename Pick<5>::Ops, 5>(banks, block, n); break;
    case 6: RunDoubleWavefront<typename Pick<6>::Ops, 6>(banks, block, n); break;
    case 7: RunDoubleWavefront<typename Pick<7>::Ops, 7>(banks, block, n); break;
    case 8: RunDoubleWavefront<typename Pick<8>::Ops, 8>(banks, block, n); break;
    case 9: RunDoubleWavefront<typename Pick<9>::Ops, 9>(banks, block, n); break;
    default: RunDoubleWavefront<typename Pick<10>::Ops, 10>(banks, block, n); break;
    }
}
static_assert(MaxSections == 10, "RunDoubleWavefrontFor lists every section count");

}  // namespace
