// The NEON operations of the wavefront cascade (see cascade_wavefront.h):
// two sections per 128-bit register, left channel in the even lane and right
// in the odd one, as the SSE2 variant has them. AArch64 NEON arithmetic is
// IEEE per lane like the scalar instructions (subnormals, NaNs, rounding,
// and the caller's flush-to-zero in FPCR alike), and -ffp-contract=off keeps
// the compiler from fusing a multiply and an add into fmla.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "eq/cascade_wavefront.h"

namespace {

struct OpsNeon {
    using Value = float;
    using Vec = float32x4_t;
    using Lag = int32x4_t;
    using Frame = float32x2_t;  // left, right
    static constexpr int32_t Pairs = 2;
    static constexpr int32_t PreparedInMemoryFrom = MaxSections + 1;  // never

    static Vec Lanes(const float* f) { return vld1q_f32(f); }
    static Lag LagLanes(const int32_t* v) { return vld1q_s32(v); }
    static void Store(float* p, Vec v) { vst1q_f32(p, v); }
    static Vec Zero() { return vdupq_n_f32(0.0f); }
    static Vec Mul(Vec a, Vec b) { return vmulq_f32(a, b); }
    static Vec Add(Vec a, Vec b) { return vaddq_f32(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return vbslq_f32(vreinterpretq_u32_f32(on), a, b); }
    static Lag Broadcast(int32_t t) { return vdupq_n_s32(t); }
    static Vec Greater(Lag a, Lag b) { return vreinterpretq_f32_u32(vcgtq_s32(a, b)); }
    // An input frame as pair 0 (pair 1 is never read).
    static Vec FromPair(Frame frame) { return vcombine_f32(frame, frame); }
    // Pair 0 from input, pair 1 from pair 0 of last.
    static Vec ShiftIn(Vec input, Vec last) { return vcombine_f32(vget_low_f32(input), vget_low_f32(last)); }
    template <int32_t P>
    static Frame PairAt(Vec v) {
        return P == 0 ? vget_low_f32(v) : vget_high_f32(v);
    }
    static float FrameLane(Frame f, int32_t channel) { return channel == 0 ? vget_lane_f32(f, 0) : vget_lane_f32(f, 1); }
};

// The float work buffers as a block record (see FloatBlock).
struct NeonFloatBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    float32x2_t Input(int32_t t, bool) const { return vld1_lane_f32(inR + t, vld1_dup_f32(inL + t), 1); }
    void Output(float32x2_t y, int32_t t, bool) const {
        vst1_lane_f32(outL + t, y, 0);
        vst1_lane_f32(outR + t, y, 1);
    }
};

template <int32_t M>
struct PickNeon {
    using Ops = OpsNeon;
};

}  // namespace
