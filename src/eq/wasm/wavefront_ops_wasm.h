// The WebAssembly SIMD128 operations of the wavefront cascade (see
// cascade_wavefront.h): two sections per 128-bit register, left channel in
// the even lane and right in the odd one, as the NEON and SSE2 variants have
// them. f32x4 arithmetic is IEEE per lane like the scalar f32 instructions
// (subnormals kept, round to nearest), and -ffp-contract=off keeps the
// compiler from fusing (relaxed SIMD, which could, is not enabled).
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

#include "eq/cascade_wavefront.h"

namespace {

struct OpsWasm {
    using Value = float;
    using Vec = v128_t;
    using Lag = v128_t;    // i32 lanes
    using Frame = v128_t;  // left, right in lanes 0 and 1
    static constexpr int32_t Pairs = 2;
    static constexpr int32_t PreparedInMemoryFrom = MaxSections + 1;  // never

    static Vec Lanes(const float* f) { return wasm_v128_load(f); }
    static Lag LagLanes(const int32_t* v) { return wasm_v128_load(v); }
    static void Store(float* p, Vec v) { wasm_v128_store(p, v); }
    static Vec Zero() { return wasm_f32x4_splat(0.0f); }
    static Vec Mul(Vec a, Vec b) { return wasm_f32x4_mul(a, b); }
    static Vec Add(Vec a, Vec b) { return wasm_f32x4_add(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return wasm_v128_bitselect(a, b, on); }
    static Lag Broadcast(int32_t t) { return wasm_i32x4_splat(t); }
    static Vec Greater(Lag a, Lag b) { return wasm_i32x4_gt(a, b); }
    // An input frame as pair 0 (pair 1 is never read).
    static Vec FromPair(Frame frame) { return wasm_i32x4_shuffle(frame, frame, 0, 1, 0, 1); }
    // Pair 0 from input, pair 1 from pair 0 of last.
    static Vec ShiftIn(Vec input, Vec last) { return wasm_i32x4_shuffle(input, last, 0, 1, 4, 5); }
    template <int32_t P>
    static Frame PairAt(Vec v) {
        if constexpr (P == 0) {
            return v;
        } else {
            return wasm_i32x4_shuffle(v, v, 2, 3, 2, 3);
        }
    }
    static float FrameLane(Frame f, int32_t channel) {
        return channel == 0 ? wasm_f32x4_extract_lane(f, 0) : wasm_f32x4_extract_lane(f, 1);
    }
};

// The float work buffers as a block record (see FloatBlock).
struct WasmFloatBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    v128_t Input(int32_t t, bool) const {
        return wasm_f32x4_replace_lane(wasm_v128_load32_zero(inL + t), 1, inR[t]);
    }
    void Output(v128_t y, int32_t t, bool) const {
        outL[t] = wasm_f32x4_extract_lane(y, 0);
        outR[t] = wasm_f32x4_extract_lane(y, 1);
    }
};

template <int32_t M>
struct PickWasm {
    using Ops = OpsWasm;
};

}  // namespace
