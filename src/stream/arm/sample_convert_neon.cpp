// The sample conversions for AArch64 NEON: de-interleaving loads and
// interleaving stores for the stereo layout, table lookups for packed 24-bit.
// Same bytes as the scalar loops: int16 and s * 256 convert to float exactly,
// the multiplies are the scalar ones lane by lane, and the truncation and the
// float NaNs are made to follow the scalar rules where NEON's own differ.
#include "stream/sample_convert_isa.h"
#if STEREQ_NEON_CONVERSIONS

#include <arm_neon.h>

#include "interface/bit_cast.h"
#include <cstring>

namespace {

// TruncateToInt32 on four lanes: fcvtzs saturates and gives 0 for NaN, the
// scalar rule INT32_MIN for NaN and for anything past the range (below the
// range the saturated value already is INT32_MIN).
int32x4_t TruncateToInt4(float32x4_t v) {
    const uint32x4_t below = vcltq_f32(v, vdupq_n_f32(2147483648.0f));  // false for NaN
    return vbslq_s32(below, vcvtq_s32_f32(v), vdupq_n_s32(INT32_MIN));
}

// EqualisedToInt on four lanes: NaN to +0 (which gives 0 as well), clip,
// scale, truncate.
int32x4_t EqualisedToInt4(float32x4_t y, float32x4_t scale) {
    y = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(y), vceqq_f32(y, y)));
    y = vminq_f32(vmaxq_f32(y, vdupq_n_f32(-ClipLevel)), vdupq_n_f32(ClipLevel));
    return TruncateToInt4(vmulq_f32(scale, y));
}

struct Equalised {
    float32x4_t scale;
    int32x4_t operator()(float32x4_t y) const { return EqualisedToInt4(y, scale); }
};
struct Plain {
    float32x4_t gain;
    int32x4_t operator()(float32x4_t v) const { return TruncateToInt4(vmulq_f32(gain, v)); }
};

float32x4_t ToFloat(int32x4_t s, bool scaled, float32x4_t scale) {
    const float32x4_t f = vcvtq_f32_s32(s);
    return scaled ? vmulq_f32(f, scale) : f;
}

// 24 bytes at p as a two-register table (bytes 0..15 and 8..23: nothing
// outside them is read); table index j < 16 is byte j, j >= 16 byte j - 8.
uint8x16x2_t Load24(const unsigned char* p) { return {{vld1q_u8(p), vld1q_u8(p + 8)}}; }

// Lookups placing four 3-byte samples in the top three bytes of four lanes
// (index 0xff gives the zero low byte): s * 256.
constexpr uint8_t Z = 0xff;
constexpr uint8_t FramesLeft[16] = {Z, 0, 1, 2, Z, 6, 7, 8, Z, 12, 13, 14, Z, 26, 27, 28};
constexpr uint8_t FramesRight[16] = {Z, 3, 4, 5, Z, 9, 10, 11, Z, 15, 24, 25, Z, 29, 30, 31};
constexpr uint8_t SamplesLow[16] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11};
constexpr uint8_t SamplesHigh[16] = {Z, 12, 13, 14, Z, 15, 24, 25, Z, 26, 27, 28, Z, 29, 30, 31};

int32x4_t Unpack24(const uint8x16x2_t& t, const uint8_t* index) {
    return vreinterpretq_s32_u8(vqtbl2q_u8(t, vld1q_u8(index)));
}

// And back: bytes 1..3 of the lanes of a (table 0..15) and b (16..31), in
// the order of the 24 output bytes: frames L0 R0 .. L3 R3 from a = left and
// b = right, or samples 0..7 from a = 0..3 and b = 4..7.
constexpr uint8_t FramesOut[24] = {1, 2, 3, 17, 18, 19, 5, 6, 7, 21, 22, 23,
                                   9, 10, 11, 25, 26, 27, 13, 14, 15, 29, 30, 31};
constexpr uint8_t SamplesOut[24] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15,
                                    17, 18, 19, 21, 22, 23, 25, 26, 27, 29, 30, 31};

void Pack24(unsigned char* p, int32x4_t a, int32x4_t b, const uint8_t* order) {
    const uint8x16x2_t t = {{vreinterpretq_u8_s32(a), vreinterpretq_u8_s32(b)}};
    vst1q_u8(p, vqtbl2q_u8(t, vld1q_u8(order)));
    vst1_u8(p + 16, vqtbl2_u8(t, vld1_u8(order + 16)));
}

// The low 16 bits of each lane of a and b, as eight int16 (WriteSample's
// 16-bit bytes).
int16x8_t Narrow16(int32x4_t a, int32x4_t b) { return vcombine_s16(vmovn_s32(a), vmovn_s32(b)); }

float32x4_t Widen16(int16x4_t v, bool scaled, float32x4_t k) { return ToFloat(vmovl_s16(v), scaled, k); }

template <class Convert>
int32_t WritePcm(ChannelCursor out, size_t bytes, int32_t n, const float* left, const float* right, Convert convert) {
    int32_t i = 0;
    if (bytes == 2 && Interleaved(out, 2)) {
        for (; i + 8 <= n; i += 8) {
            const int16x8_t l = Narrow16(convert(vld1q_f32(left + i)), convert(vld1q_f32(left + i + 4)));
            const int16x8_t r = Narrow16(convert(vld1q_f32(right + i)), convert(vld1q_f32(right + i + 4)));
            vst2q_s16(reinterpret_cast<int16_t*>(out.left + 4 * static_cast<size_t>(i)), int16x8x2_t{{l, r}});
        }
        for (; i + 4 <= n; i += 4) {
            const int16x4_t l = vmovn_s32(convert(vld1q_f32(left + i)));
            const int16x4_t r = vmovn_s32(convert(vld1q_f32(right + i)));
            vst2_s16(reinterpret_cast<int16_t*>(out.left + 4 * static_cast<size_t>(i)), int16x4x2_t{{l, r}});
        }
    } else if (bytes == 2 && Planar(out, 2)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* in = ch == 0 ? left : right;
                const int16x8_t v = Narrow16(convert(vld1q_f32(in + i)), convert(vld1q_f32(in + i + 4)));
                vst1q_s16(reinterpret_cast<int16_t*>((ch == 0 ? out.left : out.right) + 2 * static_cast<size_t>(i)), v);
            }
        }
    } else if (bytes == 3 && Interleaved(out, 3)) {
        for (; i + 4 <= n; i += 4) {
            Pack24(out.left + 6 * static_cast<size_t>(i), convert(vld1q_f32(left + i)), convert(vld1q_f32(right + i)),
                   FramesOut);
        }
    } else if (bytes == 3 && Planar(out, 3)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* in = ch == 0 ? left : right;
                Pack24((ch == 0 ? out.left : out.right) + 3 * static_cast<size_t>(i), convert(vld1q_f32(in + i)),
                       convert(vld1q_f32(in + i + 4)), SamplesOut);
            }
        }
    }
    return i;
}

// gain * v; NaNs as the scalar write has them (sample_convert.cpp): with
// oneNan the one quiet NaN, without it x86's product NaN, v's quieted or
// else `fallback` (gain's quieted, or the default 0xffc00000).
float32x4_t ScaleFloat4(float32x4_t v, float32x4_t gain, uint32x4_t fallback, bool oneNan) {
    const float32x4_t y = vmulq_f32(gain, v);
    const uint32x4_t number = vceqq_f32(y, y);
    if (oneNan) {
        return vbslq_f32(number, y, vreinterpretq_f32_u32(vdupq_n_u32(0x7fc00000u)));
    }
    const uint32x4_t quieted = vorrq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x00400000u));
    const uint32x4_t nan = vbslq_u32(vceqq_f32(v, v), fallback, quieted);
    return vbslq_f32(number, y, vreinterpretq_f32_u32(nan));
}

uint32x4_t ProductNanFallback(float gain) {
    const uint32_t bits = BitCast<uint32_t>(gain);
    return vdupq_n_u32(gain != gain ? bits | 0x00400000u : 0xffc00000u);
}

}  // namespace

int32_t ReadPcmNeon(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right) {
    const float32x4_t k = vdupq_n_f32(scale);
    int32_t i = 0;
    if (bytes == 2 && Interleaved(in, 2)) {
        for (; i + 8 <= n; i += 8) {
            const int16x8x2_t v = vld2q_s16(reinterpret_cast<const int16_t*>(in.left + 4 * static_cast<size_t>(i)));
            vst1q_f32(left + i, Widen16(vget_low_s16(v.val[0]), scaled, k));
            vst1q_f32(left + i + 4, Widen16(vget_high_s16(v.val[0]), scaled, k));
            vst1q_f32(right + i, Widen16(vget_low_s16(v.val[1]), scaled, k));
            vst1q_f32(right + i + 4, Widen16(vget_high_s16(v.val[1]), scaled, k));
        }
        for (; i + 4 <= n; i += 4) {
            const int16x4x2_t v = vld2_s16(reinterpret_cast<const int16_t*>(in.left + 4 * static_cast<size_t>(i)));
            vst1q_f32(left + i, Widen16(v.val[0], scaled, k));
            vst1q_f32(right + i, Widen16(v.val[1], scaled, k));
        }
    } else if (bytes == 2 && Planar(in, 2)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const auto* p = reinterpret_cast<const int16_t*>((ch == 0 ? in.left : in.right) + 2 * static_cast<size_t>(i));
                const int16x8_t v = vld1q_s16(p);
                float* to = ch == 0 ? left : right;
                vst1q_f32(to + i, Widen16(vget_low_s16(v), scaled, k));
                vst1q_f32(to + i + 4, Widen16(vget_high_s16(v), scaled, k));
            }
        }
    } else if (bytes == 3 && Interleaved(in, 3)) {
        for (; i + 4 <= n; i += 4) {
            const uint8x16x2_t t = Load24(in.left + 6 * static_cast<size_t>(i));
            vst1q_f32(left + i, ToFloat(Unpack24(t, FramesLeft), scaled, k));
            vst1q_f32(right + i, ToFloat(Unpack24(t, FramesRight), scaled, k));
        }
    } else if (bytes == 3 && Planar(in, 3)) {
        for (; i + 8 <= n; i += 8) {
            for (int ch = 0; ch < 2; ++ch) {
                const uint8x16x2_t t = Load24((ch == 0 ? in.left : in.right) + 3 * static_cast<size_t>(i));
                float* to = ch == 0 ? left : right;
                vst1q_f32(to + i, ToFloat(Unpack24(t, SamplesLow), scaled, k));
                vst1q_f32(to + i + 4, ToFloat(Unpack24(t, SamplesHigh), scaled, k));
            }
        }
    }
    return i;
}

int32_t WriteEqualisedNeon(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right) {
    return WritePcm(out, bytes, n, left, right, Equalised{vdupq_n_f32(scale)});
}

int32_t WritePlainNeon(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right) {
    return WritePcm(out, bytes, n, left, right, Plain{vdupq_n_f32(gain)});
}

int32_t ReadFloatNeon(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t i = 0;
    if (Interleaved(in, 4)) {
        for (; i + 4 <= n; i += 4) {
            const float32x4x2_t v = vld2q_f32(reinterpret_cast<const float*>(in.left + 8 * static_cast<size_t>(i)));
            vst1q_f32(left + i, v.val[0]);
            vst1q_f32(right + i, v.val[1]);
        }
    } else if (Planar(in, 4)) {
        for (; i + 4 <= n; i += 4) {
            const size_t at = 4 * static_cast<size_t>(i);
            vst1q_f32(left + i, vld1q_f32(reinterpret_cast<const float*>(in.left + at)));
            vst1q_f32(right + i, vld1q_f32(reinterpret_cast<const float*>(in.right + at)));
        }
    }
    return i;
}

int32_t WriteFloatNeon(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const float32x4_t g = vdupq_n_f32(gain);
    const uint32x4_t fallback = ProductNanFallback(gain);
    int32_t i = 0;
    if (Interleaved(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            const float32x4x2_t v = {{ScaleFloat4(vld1q_f32(left + i), g, fallback, oneNan),
                                      ScaleFloat4(vld1q_f32(right + i), g, fallback, oneNan)}};
            vst2q_f32(reinterpret_cast<float*>(out.left + 8 * static_cast<size_t>(i)), v);
        }
    } else if (Planar(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            const size_t at = 4 * static_cast<size_t>(i);
            vst1q_f32(reinterpret_cast<float*>(out.left + at), ScaleFloat4(vld1q_f32(left + i), g, fallback, oneNan));
            vst1q_f32(reinterpret_cast<float*>(out.right + at), ScaleFloat4(vld1q_f32(right + i), g, fallback, oneNan));
        }
    }
    return i;
}

void ScaleFloatsNeon(const float* src, float* dst, int32_t count, float gain) {
    const float32x4_t g = vdupq_n_f32(gain);
    const uint32x4_t fallback = ProductNanFallback(gain);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        vst1q_f32(dst + i, ScaleFloat4(vld1q_f32(src + i), g, fallback, false));
    }
    // The last few one lane at a time, by the same rule.
    for (; i < count; ++i) {
        vst1q_lane_f32(dst + i, ScaleFloat4(vld1q_dup_f32(src + i), g, fallback, false), 0);
    }
}

#endif
