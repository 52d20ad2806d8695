// The SSE2 operations of the wavefront cascade (see cascade_wavefront.h),
// the float work buffers as a block record, and the SSE2 choice; the AVX2
// file builds on them. Internal linkage (see cascade_wavefront.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "eq/cascade_wavefront.h"

namespace {

// Two sections per register (SSE2; VEX-encoded when the including file is
// compiled for AVX2).
struct Ops128 {
    using Value = float;
    using Vec = __m128;
    using Lag = __m128i;
    static constexpr int32_t Pairs = 2;
    static constexpr int32_t PreparedInMemoryFrom = MaxSections + 1;  // never

    // From lane values (element by element: a wide load of narrow stores
    // would wait for them to reach the cache).
    static Vec Lanes(const float* f) { return _mm_setr_ps(f[0], f[1], f[2], f[3]); }
    static Lag LagLanes(const int32_t* v) { return _mm_setr_epi32(v[0], v[1], v[2], v[3]); }
    static void Store(float* p, Vec v) { _mm_storeu_ps(p, v); }
    static Vec Zero() { return _mm_setzero_ps(); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return _mm_or_ps(_mm_and_ps(on, a), _mm_andnot_ps(on, b)); }
    static Lag Broadcast(int32_t t) { return _mm_set1_epi32(t); }
    static Vec Greater(Lag a, Lag b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
    // An input frame (left, right in lanes 0, 1) as pair 0.
    static Vec FromPair(__m128 frame) { return frame; }
    // Pair 0 from input, pair 1 from pair 0 of last.
    static Vec ShiftIn(Vec input, Vec last) { return _mm_movelh_ps(input, last); }
    // Pair P in lanes 0, 1.
    template <int32_t P>
    static __m128 PairAt(Vec v) {
        return P == 0 ? v : _mm_movehl_ps(v, v);
    }
    static float FrameLane(__m128 f, int32_t channel) {
        return _mm_cvtss_f32(channel == 0 ? f : _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 1)));
    }
};

// The block's samples in float buffers, one per channel. Input(t, last)
// gives frame t, left in lane 0 and right in lane 1; Output(y, t, last)
// stores frame t from the same lanes; `last` tells whether t is the block's
// last frame (a host format may move more bytes for the others). A block
// record may also have BetweenSteps(t, done), called before each steady
// step t with the count of outputs already final, for work of its own
// (see stream/x86/streamed_blocks.h).
struct FloatBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    __m128 Input(int32_t t, bool) const { return _mm_unpacklo_ps(_mm_set_ss(inL[t]), _mm_set_ss(inR[t])); }
    void Output(__m128 y, int32_t t, bool) const {
        _mm_store_ss(outL + t, y);
        _mm_store_ss(outR + t, _mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 0, 0, 1)));
    }
};

// The SSE2 choice for every section count: two sections per register.
template <int32_t M>
struct PickSse2 {
    using Ops = Ops128;
};

}  // namespace
