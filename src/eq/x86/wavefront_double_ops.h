// The wavefront cascade (cascade_wavefront.h) on double lanes for the double
// mode's DoubleBank: a lane pair (left, right) is one 128-bit register, so
// SSE2 holds one section per register and AVX2 two. The SSE2 operations, the
// float work buffers as a block record, and the SSE2 choice; the AVX2 file
// builds on them. Internal linkage (see cascade_wavefront.h).
//
// Samples enter widened from the float work buffers and leave rounded to
// float (cvtpd2ps rounds as the scalar conversion does, under the thread's
// rounding mode); the history stays double in the bank.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "eq/cascade_double.h"
#include "eq/x86/wavefront_ops_sse2.h"

namespace {

// One section per register (SSE2; VEX-encoded when built for AVX2).
struct DoubleOps128 {
    using Value = double;
    using Vec = __m128d;
    using Lag = __m128d;  // step counts are small integers, exact as doubles
    static constexpr int32_t Pairs = 1;
    // Ten sections take 5 registers per coefficient and per state word.
    static constexpr int32_t PreparedInMemoryFrom = 4;

    static Vec Lanes(const double* d) { return _mm_setr_pd(d[0], d[1]); }
    static Lag LagLanes(const int32_t* v) { return _mm_setr_pd(v[0], v[1]); }
    static void Store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static Vec Zero() { return _mm_setzero_pd(); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return _mm_or_pd(_mm_and_pd(on, a), _mm_andnot_pd(on, b)); }
    static Lag Broadcast(int32_t t) { return _mm_set1_pd(t); }
    static Vec Greater(Lag a, Lag b) { return _mm_cmpgt_pd(a, b); }
    static Vec FromPair(__m128d frame) { return frame; }
    // Register 0 holds only section 0, which takes the input.
    static Vec ShiftIn(Vec input, Vec) { return input; }
    template <int32_t P>
    static __m128d PairAt(Vec v) {
        static_assert(P == 0);
        return v;
    }
    static double FrameLane(__m128d f, int32_t channel) {
        return _mm_cvtsd_f64(channel == 0 ? f : _mm_unpackhi_pd(f, f));
    }
};

// The float work buffers (FloatBlock) with each frame widened to doubles as
// it enters and rounded to floats as it leaves.
struct DoubleFloatBlock {
    FloatBlock floats;

    __m128d Input(int32_t t, bool last) const { return _mm_cvtps_pd(floats.Input(t, last)); }
    void Output(__m128d y, int32_t t, bool last) const { floats.Output(_mm_cvtpd_ps(y), t, last); }
};

template <int32_t M>
struct PickDoubleSse2 {
    using Ops = DoubleOps128;
};

}  // namespace
