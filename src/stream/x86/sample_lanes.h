// Lane-wise sample conversions and 16-bit frame groups shared by the SSE2
// loops and the streamed blocks. Internal linkage: each instruction-set file gets its own copy, so
// code built for AVX2 can never be picked for the SSE2 build.
#pragma once

#include <emmintrin.h>

#include "stream/sample_convert.h"

namespace {

// EqualisedToInt on four lanes. cvttps2dq gives INT32_MIN for NaN and out of
// range, as TruncateToInt32 does.
inline __m128i EqualisedToInt4(__m128 y, __m128 scale) {
    y = _mm_and_ps(y, _mm_cmpord_ps(y, y));  // NaN to +0, which gives 0 as well
    y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-ClipLevel)), _mm_set1_ps(ClipLevel));
    return _mm_cvttps_epi32(_mm_mul_ps(scale, y));
}

// gain * v on four lanes, an equalised NaN as the one quiet NaN.
inline __m128 ScaleFloat4(__m128 v, __m128 gain, bool oneNan) {
    const __m128 y = _mm_mul_ps(gain, v);
    if (!oneNan) {
        return y;
    }
    const __m128 isNan = _mm_cmpunord_ps(y, y);
    const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7fc00000));
    return _mm_or_ps(_mm_and_ps(isNan, nan), _mm_andnot_ps(isNan, y));
}

inline __m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128 ToFloat(__m128i s, bool scaled, __m128 scale) {
    const __m128 f = _mm_cvtepi32_ps(s);
    return scaled ? _mm_mul_ps(f, scale) : f;
}

// The low 16 bits of each int32 lane of a and b, as eight int16.
inline __m128i Pack16(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// 16-bit frames: four interleaved ones at p, to left[0..3] and right[0..3].
inline void Read16x4Interleaved(const unsigned char* p, bool scaled, __m128 k, float* left, float* right) {
    const __m128i v = Load16(p);  // L R L R ... as int16
    _mm_storeu_ps(left, ToFloat(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), scaled, k));
    _mm_storeu_ps(right, ToFloat(_mm_srai_epi32(v, 16), scaled, k));
}

// Frames i..i+7, stereo interleaved or (if not) planar.
inline void Read16x8(ChannelCursor in, bool interleaved, int32_t i, bool scaled, __m128 k, float* left,
                     float* right) {
    if (interleaved) {
        const unsigned char* p = in.left + 4 * static_cast<size_t>(i);
        Read16x4Interleaved(p, scaled, k, left + i, right + i);
        Read16x4Interleaved(p + 16, scaled, k, left + i + 4, right + i + 4);
        return;
    }
    for (int ch = 0; ch < 2; ++ch) {
        const __m128i v = Load16((ch == 0 ? in.left : in.right) + 2 * static_cast<size_t>(i));
        float* out = ch == 0 ? left : right;
        _mm_storeu_ps(out + i, ToFloat(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), scaled, k));
        _mm_storeu_ps(out + i + 4, ToFloat(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), scaled, k));
    }
}

// Four interleaved frames out at p from the integers `convert` makes of
// left[0..3] and right[0..3].
template <class Convert>
inline void Write16x4Interleaved(unsigned char* p, const float* left, const float* right, Convert convert) {
    const __m128i l = convert(_mm_loadu_ps(left));
    const __m128i r = convert(_mm_loadu_ps(right));
    Store16(p, Pack16(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
}

template <class Convert>
inline void Write16x8(ChannelCursor out, bool interleaved, int32_t i, const float* left, const float* right,
                      Convert convert) {
    if (interleaved) {
        unsigned char* p = out.left + 4 * static_cast<size_t>(i);
        Write16x4Interleaved(p, left + i, right + i, convert);
        Write16x4Interleaved(p + 16, left + i + 4, right + i + 4, convert);
        return;
    }
    for (int ch = 0; ch < 2; ++ch) {
        const float* in = ch == 0 ? left : right;
        const __m128i packed = Pack16(convert(_mm_loadu_ps(in + i)), convert(_mm_loadu_ps(in + i + 4)));
        Store16((ch == 0 ? out.left : out.right) + 2 * static_cast<size_t>(i), packed);
    }
}

}  // namespace
