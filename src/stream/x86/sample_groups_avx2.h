// Eight frames of packed 24-bit or float samples at a time, for files built
// with -mavx2. For 24-bit, a byte shuffle places four 3-byte samples in the
// top of four 32-bit lanes (and back), where SSE2 needs a shift and a mask
// per lane. Loads and stores stay inside the eight frames' own bytes.
// Internal linkage (see sample_lanes.h).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "stream/sample_convert.h"

namespace {

// Bytes 0..23 from p: samples 0..3 in the low half, 4..7 in the high half
// (loaded from p+8, so the samples sit at its bytes 4..15), each as s * 256.
inline __m256i Unpack24x8(const unsigned char* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                            -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    return _mm256_shuffle_epi8(both, spread);
}

// The top three bytes of eight lanes (r >> 8's low three) to p[0..23]. The
// first store's last four bytes are rewritten by the second.
inline void Pack24x8(unsigned char* p, __m256i r) {
    const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                            1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(r, gather);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), high);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(p + 20, &tail, sizeof(tail));
}

inline bool Interleaved24(ChannelCursor c) { return c.stride == 6 && c.right == c.left + 3; }
inline bool Planar24(ChannelCursor c) { return c.stride == 3; }

inline __m256 ToFloat8(__m256i s, bool scaled, __m256 scale) {
    const __m256 f = _mm256_cvtepi32_ps(s);
    return scaled ? _mm256_mul_ps(f, scale) : f;
}

// Exactly twelve bytes from bytes 0..11 of v.
inline void Store12Bytes(unsigned char* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    std::memcpy(p + 8, &tail, sizeof(tail));
}

// Frames i..i+7 in (Interleaved24 or, if not, Planar24), to left[i..i+7]
// and right[i..i+7].
inline void Read24x8(ChannelCursor in, bool interleaved, int32_t i, bool scaled, __m256 scale, float* left,
                     float* right) {
    if (interleaved) {
        // Two groups of four, then left and right picked out of both as the
        // float read does.
        const unsigned char* p = in.left + 6 * static_cast<size_t>(i);
        const __m256 a = ToFloat8(Unpack24x8(p), scaled, scale);       // L0 R0 L1 R1 | L2 R2 L3 R3
        const __m256 b = ToFloat8(Unpack24x8(p + 24), scaled, scale);  // L4 R4 L5 R5 | L6 R6 L7 R7
        const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xd8)));
        _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xd8)));
    } else {
        _mm256_storeu_ps(left + i, ToFloat8(Unpack24x8(in.left + 3 * static_cast<size_t>(i)), scaled, scale));
        _mm256_storeu_ps(right + i, ToFloat8(Unpack24x8(in.right + 3 * static_cast<size_t>(i)), scaled, scale));
    }
}

// Frames i..i+7 from left/right through `convert` (eight floats to eight
// integers whose top three bytes are written).
template <class Convert>
inline void Write24x8(ChannelCursor out, bool interleaved, int32_t i, const float* left, const float* right,
                      Convert convert) {
    const __m256i l = convert(_mm256_loadu_ps(left + i));
    const __m256i r = convert(_mm256_loadu_ps(right + i));
    if (interleaved) {
        // Pairs of frames per half after interleaving, each half packed to 12
        // bytes; each 16-byte store's last four bytes are rewritten by the
        // next store.
        const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                                1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
        const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(l, r), gather);   // frames 0 1 | 4 5
        const __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(l, r), gather);  // frames 2 3 | 6 7
        unsigned char* p = out.left + 6 * static_cast<size_t>(i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_castsi256_si128(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(low, 1));
        Store12Bytes(p + 36, _mm256_extracti128_si256(high, 1));
    } else {
        Pack24x8(out.left + 3 * static_cast<size_t>(i), l);
        Pack24x8(out.right + 3 * static_cast<size_t>(i), r);
    }
}

// EqualisedToInt on eight lanes (as EqualisedToInt4).
inline __m256i EqualisedToInt8(__m256 y, __m256 scale) {
    y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-ClipLevel)), _mm256_set1_ps(ClipLevel));
    return _mm256_cvttps_epi32(_mm256_mul_ps(scale, y));
}

inline bool InterleavedFloat(ChannelCursor c) { return c.stride == 8 && c.right == c.left + 4; }
inline bool PlanarFloat(ChannelCursor c) { return c.stride == 4; }

// Float frames i..i+7 in, copied bit for bit.
inline void ReadFloat8(ChannelCursor in, bool interleaved, int32_t i, float* left, float* right) {
    if (interleaved) {
        const auto* p = reinterpret_cast<const float*>(in.left + 8 * static_cast<size_t>(i));
        const __m256 a = _mm256_loadu_ps(p);      // L0 R0 L1 R1 | L2 R2 L3 R3
        const __m256 b = _mm256_loadu_ps(p + 8);  // L4 R4 L5 R5 | L6 R6 L7 R7
        // Per half: L0 L1 L4 L5 | L2 L3 L6 L7, then the middle quarters swapped.
        const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xd8)));
        _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xd8)));
    } else {
        const size_t at = 4 * static_cast<size_t>(i);
        _mm256_storeu_ps(left + i, _mm256_loadu_ps(reinterpret_cast<const float*>(in.left + at)));
        _mm256_storeu_ps(right + i, _mm256_loadu_ps(reinterpret_cast<const float*>(in.right + at)));
    }
}

// gain * v on eight lanes, with oneNan every NaN as 0x7fc00000 (as
// ScaleFloat4).
inline __m256 ScaleFloat8(__m256 v, __m256 gain, bool oneNan) {
    const __m256 y = _mm256_mul_ps(gain, v);
    if (!oneNan) {
        return y;
    }
    const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fc00000));
    return _mm256_blendv_ps(y, nan, _mm256_cmp_ps(y, y, _CMP_UNORD_Q));
}

// Float frames i..i+7 out, gain * v.
inline void WriteFloat8(ChannelCursor out, bool interleaved, int32_t i, __m256 gain, bool oneNan, const float* left,
                        const float* right) {
    const __m256 l = ScaleFloat8(_mm256_loadu_ps(left + i), gain, oneNan);
    const __m256 r = ScaleFloat8(_mm256_loadu_ps(right + i), gain, oneNan);
    if (interleaved) {
        const __m256 low = _mm256_unpacklo_ps(l, r);   // frames 0 1 | 4 5
        const __m256 high = _mm256_unpackhi_ps(l, r);  // frames 2 3 | 6 7
        auto* p = reinterpret_cast<float*>(out.left + 8 * static_cast<size_t>(i));
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
    } else {
        const size_t at = 4 * static_cast<size_t>(i);
        _mm256_storeu_ps(reinterpret_cast<float*>(out.left + at), l);
        _mm256_storeu_ps(reinterpret_cast<float*>(out.right + at), r);
    }
}

}  // namespace
