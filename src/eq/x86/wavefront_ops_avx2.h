// The AVX2 operations of the wavefront cascade (see cascade_wavefront.h):
// four sections per register from five sections up; fewer fit two 128-bit
// registers, whose hand-over needs no shuffle across register halves. For
// source files built with -mavx2 (never FMA: a fused multiply-add would
// round once where the scalar kernel rounds twice).
#pragma once

#include <immintrin.h>

#include <type_traits>

#include "eq/x86/wavefront_ops_sse2.h"

namespace {

struct Ops256 {
    using Value = float;
    using Vec = __m256;
    using Lag = __m256i;
    static constexpr int32_t Pairs = 4;
    static constexpr int32_t PreparedInMemoryFrom = MaxSections + 1;  // never

    static Vec Lanes(const float* f) { return _mm256_setr_ps(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]); }
    static Lag LagLanes(const int32_t* v) {
        return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
    static Vec Zero() { return _mm256_setzero_ps(); }
    static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    // The masks are all ones or all zeros per lane, so this is a bit select.
    static Vec Select(Vec on, Vec a, Vec b) { return _mm256_blendv_ps(b, a, on); }
    static Lag Broadcast(int32_t t) { return _mm256_set1_epi32(t); }
    static Vec Greater(Lag a, Lag b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    // An input frame as pair 1 (where ShiftIn takes it).
    static Vec FromPair(__m128 frame) { return _mm256_castps128_ps256(_mm_movelh_ps(frame, frame)); }
    // Pairs 1..3 from pairs 0..2 of last, pair 0 from pair 1 of input:
    // (input's low half, last's low half) then (last, that) moved by a pair
    // within each half. No index register, which the largest bank is short of.
    static Vec ShiftIn(Vec input, Vec last) {
        const Vec lows = _mm256_permute2f128_ps(input, last, 0x20);
        return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(last), _mm256_castps_si256(lows), 8));
    }
    template <int32_t P>
    static __m128 PairAt(Vec v) {
        const __m128 half = P >= 2 ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
        return Ops128::PairAt<P % 2>(half);
    }
    static float FrameLane(__m128 f, int32_t channel) { return Ops128::FrameLane(f, channel); }
};

template <int32_t M>
struct PickAvx2 {
    using Ops = std::conditional_t<(M <= 4), Ops128, Ops256>;
};

}  // namespace
