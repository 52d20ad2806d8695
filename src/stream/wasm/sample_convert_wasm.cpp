// The sample conversions for WebAssembly SIMD128: shuffles for the stereo
// layout and for packed 24-bit. Same bytes as the scalar loops: int16 and
// s * 256 convert to float exactly, the multiplies are the scalar ones lane
// by lane, pmin/pmax clip as std::min/std::max do, and the truncation and the
// float NaNs are made to follow the scalar rules where SIMD128's own differ
// (its truncation saturates and gives 0 for NaN; its NaN results may carry any
// payload, so every NaN written is rebuilt).
#include "stream/sample_convert_isa.h"
#if STEREQ_WASM_CONVERSIONS

#include <wasm_simd128.h>

#include "interface/bit_cast.h"

namespace {

v128_t Load(const void* p) { return wasm_v128_load(p); }
void Store(void* p, v128_t v) { wasm_v128_store(p, v); }

// TruncateToInt32 on four lanes: INT32_MIN for NaN and for anything past
// the range (below it the saturated value already is INT32_MIN).
v128_t TruncateToInt4(v128_t v) {
    const v128_t below = wasm_f32x4_lt(v, wasm_f32x4_splat(2147483648.0f));  // false for NaN
    return wasm_v128_bitselect(wasm_i32x4_trunc_sat_f32x4(v), wasm_i32x4_splat(INT32_MIN), below);
}

// EqualisedToInt on four lanes: NaN to +0, clip, scale, truncate.
v128_t EqualisedToInt4(v128_t y, v128_t scale) {
    y = wasm_v128_and(y, wasm_f32x4_eq(y, y));
    y = wasm_f32x4_pmin(wasm_f32x4_pmax(y, wasm_f32x4_splat(-ClipLevel)), wasm_f32x4_splat(ClipLevel));
    return TruncateToInt4(wasm_f32x4_mul(scale, y));
}

struct Equalised {
    v128_t scale;
    v128_t operator()(v128_t y) const { return EqualisedToInt4(y, scale); }
};
struct Plain {
    v128_t gain;
    v128_t operator()(v128_t v) const { return TruncateToInt4(wasm_f32x4_mul(gain, v)); }
};

v128_t ToFloat(v128_t s, bool scaled, v128_t scale) {
    const v128_t f = wasm_f32x4_convert_i32x4(s);
    return scaled ? wasm_f32x4_mul(f, scale) : f;
}

// Four 3-byte samples from 24 bytes held as a = bytes 0..15, b = bytes
// 8..23 (shuffle index j >= 16 is byte j - 8), placed in the top three bytes
// of four lanes: s * 256.
template <int A0, int A1, int A2, int B0, int B1, int B2, int C0, int C1, int C2, int D0, int D1, int D2>
v128_t Unpack24(v128_t a, v128_t b) {
    const v128_t low = wasm_i8x16_shuffle(a, b, A0, A1, A2, 0, B0, B1, B2, 0, C0, C1, C2, 0, D0, D1, D2, 0);
    return wasm_i32x4_shl(low, 8);
}

// The 16-bit low halves of the lanes of a and b as eight int16: the bytes
// WriteSample writes for 16-bit samples.
v128_t Narrow16(v128_t a, v128_t b) { return wasm_i16x8_shuffle(a, b, 0, 2, 4, 6, 8, 10, 12, 14); }

template <class Convert>
int32_t WritePcm(ChannelCursor out, size_t bytes, int32_t n, const float* left, const float* right, Convert convert) {
    int32_t i = 0;
    if (bytes == 2 && Interleaved(out, 2)) {
        for (; i + 4 <= n; i += 4) {
            const v128_t l = convert(Load(left + i));
            const v128_t r = convert(Load(right + i));
            // L0 R0 L1 R1 .. from the low halves of l's and r's lanes.
            Store(out.left + 4 * static_cast<size_t>(i), wasm_i16x8_shuffle(l, r, 0, 8, 2, 10, 4, 12, 6, 14));
        }
    } else if (bytes == 2 && Planar(out, 2)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* in = ch == 0 ? left : right;
                Store((ch == 0 ? out.left : out.right) + 2 * static_cast<size_t>(i),
                      Narrow16(convert(Load(in + i)), convert(Load(in + i + 4))));
            }
        }
    } else if (bytes == 3 && Interleaved(out, 3)) {
        for (; i + 4 <= n; i += 4) {
            const v128_t l = convert(Load(left + i));
            const v128_t r = convert(Load(right + i));
            // Bytes 1..3 of each lane: frames L0 R0 .. L3 R3.
            unsigned char* p = out.left + 6 * static_cast<size_t>(i);
            Store(p, wasm_i8x16_shuffle(l, r, 1, 2, 3, 17, 18, 19, 5, 6, 7, 21, 22, 23, 9, 10, 11, 25));
            wasm_v128_store64_lane(p + 16, wasm_i8x16_shuffle(l, r, 26, 27, 13, 14, 15, 29, 30, 31, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        }
    } else if (bytes == 3 && Planar(out, 3)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* in = ch == 0 ? left : right;
                const v128_t a = convert(Load(in + i));
                const v128_t b = convert(Load(in + i + 4));
                unsigned char* p = (ch == 0 ? out.left : out.right) + 3 * static_cast<size_t>(i);
                Store(p, wasm_i8x16_shuffle(a, b, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19, 21));
                wasm_v128_store64_lane(p + 16, wasm_i8x16_shuffle(a, b, 22, 23, 25, 26, 27, 29, 30, 31, 0, 0, 0, 0, 0, 0, 0, 0), 0);
            }
        }
    }
    return i;
}

// gain * v; NaNs as the scalar write has them (sample_convert.cpp): with
// oneNan the one quiet NaN, without it x86's product NaN, v's quieted or
// else `fallback` (gain's quieted, or the default 0xffc00000).
v128_t ScaleFloat4(v128_t v, v128_t gain, v128_t fallback, bool oneNan) {
    const v128_t y = wasm_f32x4_mul(gain, v);
    const v128_t number = wasm_f32x4_eq(y, y);
    if (oneNan) {
        return wasm_v128_bitselect(y, wasm_i32x4_splat(0x7fc00000), number);
    }
    const v128_t quieted = wasm_v128_or(v, wasm_i32x4_splat(0x00400000));
    const v128_t nan = wasm_v128_bitselect(fallback, quieted, wasm_f32x4_eq(v, v));
    return wasm_v128_bitselect(y, nan, number);
}

v128_t ProductNanFallback(float gain) {
    const uint32_t bits = BitCast<uint32_t>(gain);
    return wasm_i32x4_splat(static_cast<int32_t>(gain != gain ? bits | 0x00400000u : 0xffc00000u));
}

}  // namespace

int32_t ReadPcmWasm(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right) {
    const v128_t k = wasm_f32x4_splat(scale);
    int32_t i = 0;
    if (bytes == 2 && Interleaved(in, 2)) {
        for (; i + 8 <= n; i += 8) {
            const unsigned char* p = in.left + 4 * static_cast<size_t>(i);
            const v128_t a = Load(p);
            const v128_t b = Load(p + 16);
            const v128_t l = wasm_i16x8_shuffle(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
            const v128_t r = wasm_i16x8_shuffle(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
            Store(left + i, ToFloat(wasm_i32x4_extend_low_i16x8(l), scaled, k));
            Store(left + i + 4, ToFloat(wasm_i32x4_extend_high_i16x8(l), scaled, k));
            Store(right + i, ToFloat(wasm_i32x4_extend_low_i16x8(r), scaled, k));
            Store(right + i + 4, ToFloat(wasm_i32x4_extend_high_i16x8(r), scaled, k));
        }
    } else if (bytes == 2 && Planar(in, 2)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const v128_t v = Load((ch == 0 ? in.left : in.right) + 2 * static_cast<size_t>(i));
                float* to = ch == 0 ? left : right;
                Store(to + i, ToFloat(wasm_i32x4_extend_low_i16x8(v), scaled, k));
                Store(to + i + 4, ToFloat(wasm_i32x4_extend_high_i16x8(v), scaled, k));
            }
        }
    } else if (bytes == 3 && Interleaved(in, 3)) {
        for (; i + 4 <= n; i += 4) {
            const unsigned char* p = in.left + 6 * static_cast<size_t>(i);
            const v128_t a = Load(p);
            const v128_t b = Load(p + 8);
            Store(left + i, ToFloat(Unpack24<0, 1, 2, 6, 7, 8, 12, 13, 14, 26, 27, 28>(a, b), scaled, k));
            Store(right + i, ToFloat(Unpack24<3, 4, 5, 9, 10, 11, 15, 24, 25, 29, 30, 31>(a, b), scaled, k));
        }
    } else if (bytes == 3 && Planar(in, 3)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const unsigned char* p = (ch == 0 ? in.left : in.right) + 3 * static_cast<size_t>(i);
                const v128_t a = Load(p);
                const v128_t b = Load(p + 8);
                float* to = ch == 0 ? left : right;
                Store(to + i, ToFloat(Unpack24<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>(a, b), scaled, k));
                Store(to + i + 4, ToFloat(Unpack24<12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(a, b), scaled, k));
            }
        }
    }
    return i;
}

int32_t WriteEqualisedWasm(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right) {
    return WritePcm(out, bytes, n, left, right, Equalised{wasm_f32x4_splat(scale)});
}

int32_t WritePlainWasm(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right) {
    return WritePcm(out, bytes, n, left, right, Plain{wasm_f32x4_splat(gain)});
}

int32_t ReadFloatWasm(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t i = 0;
    if (Interleaved(in, 4)) {
        for (; i + 4 <= n; i += 4) {
            const unsigned char* p = in.left + 8 * static_cast<size_t>(i);
            const v128_t a = Load(p);
            const v128_t b = Load(p + 16);
            Store(left + i, wasm_i32x4_shuffle(a, b, 0, 2, 4, 6));
            Store(right + i, wasm_i32x4_shuffle(a, b, 1, 3, 5, 7));
        }
    } else if (Planar(in, 4)) {
        for (; i + 4 <= n; i += 4) {
            const size_t at = 4 * static_cast<size_t>(i);
            Store(left + i, Load(in.left + at));
            Store(right + i, Load(in.right + at));
        }
    }
    return i;
}

int32_t WriteFloatWasm(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const v128_t g = wasm_f32x4_splat(gain);
    const v128_t fallback = ProductNanFallback(gain);
    int32_t i = 0;
    if (Interleaved(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            const v128_t l = ScaleFloat4(Load(left + i), g, fallback, oneNan);
            const v128_t r = ScaleFloat4(Load(right + i), g, fallback, oneNan);
            unsigned char* p = out.left + 8 * static_cast<size_t>(i);
            Store(p, wasm_i32x4_shuffle(l, r, 0, 4, 1, 5));
            Store(p + 16, wasm_i32x4_shuffle(l, r, 2, 6, 3, 7));
        }
    } else if (Planar(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            const size_t at = 4 * static_cast<size_t>(i);
            Store(out.left + at, ScaleFloat4(Load(left + i), g, fallback, oneNan));
            Store(out.right + at, ScaleFloat4(Load(right + i), g, fallback, oneNan));
        }
    }
    return i;
}

void ScaleFloatsWasm(const float* src, float* dst, int32_t count, float gain) {
    const v128_t g = wasm_f32x4_splat(gain);
    const v128_t fallback = ProductNanFallback(gain);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Store(dst + i, ScaleFloat4(Load(src + i), g, fallback, false));
    }
    // The last few one lane at a time, by the same rule.
    for (; i < count; ++i) {
        wasm_v128_store32_lane(dst + i, ScaleFloat4(wasm_v128_load32_splat(src + i), g, fallback, false), 0);
    }
}

#endif
