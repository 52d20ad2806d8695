// Packed 24-bit conversions for processors with AVX2: a byte shuffle places
// four 3-byte samples in the top of four 32-bit lanes (and back), where the
// SSE2 versions need a shift and a mask per lane. Eight samples per step;
// loads and stores stay inside the samples' own bytes (24 of them).
#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <cstring>

#include "sample_convert.h"

namespace {

// Bytes 0..23 from p: samples 0..3 in the low half, 4..7 in the high half
// (loaded from p+8, so the samples sit at its bytes 4..15), each as s * 256.
__m256i Unpack24x8(const unsigned char* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                            -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    return _mm256_shuffle_epi8(both, spread);
}

// The top three bytes of eight lanes (r >> 8's low three) to p[0..23]. The
// first store's last four bytes are rewritten by the second.
void Pack24x8(unsigned char* p, __m256i r) {
    const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                            1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(r, gather);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), high);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(p + 20, &tail, sizeof(tail));
}

bool Interleaved(ChannelCursor c) { return c.stride == 6 && c.right == c.left + 3; }
bool Planar(ChannelCursor c) { return c.stride == 3; }

__m256 ToFloat(__m256i s, bool scaled, __m256 scale) {
    const __m256 f = _mm256_cvtepi32_ps(s);
    return scaled ? _mm256_mul_ps(f, scale) : f;
}

// Lanes of [L0 R0 L1 R1 L2 R2 L3 R3] as [L0..L3 R0..R3], and back. (Functions,
// not namespace-scope values: those would run AVX2 code at load time.)
__m256i Split() { return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7); }
__m256i Merge() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

__m256 LoadPair(const float* left, const float* right) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left)), _mm_loadu_ps(right), 1);
}

// Exactly twelve bytes from bytes 0..11 of v.
void Store12(unsigned char* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    std::memcpy(p + 8, &tail, sizeof(tail));
}

template <class Convert>
int32_t Write24(ChannelCursor out, int32_t n, const float* left, const float* right, Convert convert) {
    int32_t i = 0;
    if (Interleaved(out)) {
        // Eight frames: pairs of frames per half after interleaving, each
        // half packed to 12 bytes; each 16-byte store's last four bytes are
        // rewritten by the next store.
        const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                                1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
        for (; i + 8 <= n; i += 8) {
            const __m256i l = convert(_mm256_loadu_ps(left + i));
            const __m256i r = convert(_mm256_loadu_ps(right + i));
            const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(l, r), gather);   // frames 0 1 | 4 5
            const __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(l, r), gather);  // frames 2 3 | 6 7
            unsigned char* p = out.left + 6 * static_cast<size_t>(i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_castsi256_si128(high));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(low, 1));
            Store12(p + 36, _mm256_extracti128_si256(high, 1));
        }
        for (; i + 4 <= n; i += 4) {
            const __m256i r = _mm256_permutevar8x32_epi32(convert(LoadPair(left + i, right + i)), Merge());
            Pack24x8(out.left + 6 * static_cast<size_t>(i), r);
        }
    } else if (Planar(out)) {
        for (; i + 8 <= n; i += 8) {
            Pack24x8(out.left + 3 * static_cast<size_t>(i), convert(_mm256_loadu_ps(left + i)));
            Pack24x8(out.right + 3 * static_cast<size_t>(i), convert(_mm256_loadu_ps(right + i)));
        }
    }
    _mm256_zeroupper();
    return i;
}

}  // namespace

int32_t Read24Avx2(ChannelCursor in, int32_t n, bool scaled, float scale, float* left, float* right) {
    const __m256 k = _mm256_set1_ps(scale);
    int32_t i = 0;
    if (Interleaved(in)) {
        // Eight frames: two groups of four, then left and right picked out
        // of both as the float read does.
        for (; i + 8 <= n; i += 8) {
            const unsigned char* p = in.left + 6 * static_cast<size_t>(i);
            const __m256 a = ToFloat(Unpack24x8(p), scaled, k);       // L0 R0 L1 R1 | L2 R2 L3 R3
            const __m256 b = ToFloat(Unpack24x8(p + 24), scaled, k);  // L4 R4 L5 R5 | L6 R6 L7 R7
            const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xd8)));
            _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xd8)));
        }
        for (; i + 4 <= n; i += 4) {
            const __m256i s = _mm256_permutevar8x32_epi32(Unpack24x8(in.left + 6 * static_cast<size_t>(i)), Split());
            const __m256 f = ToFloat(s, scaled, k);
            _mm_storeu_ps(left + i, _mm256_castps256_ps128(f));
            _mm_storeu_ps(right + i, _mm256_extractf128_ps(f, 1));
        }
    } else if (Planar(in)) {
        for (; i + 8 <= n; i += 8) {
            _mm256_storeu_ps(left + i, ToFloat(Unpack24x8(in.left + 3 * static_cast<size_t>(i)), scaled, k));
            _mm256_storeu_ps(right + i, ToFloat(Unpack24x8(in.right + 3 * static_cast<size_t>(i)), scaled, k));
        }
    }
    _mm256_zeroupper();
    return i;
}

int32_t WriteEqualised24Avx2(ChannelCursor out, int32_t n, float scale, const float* left, const float* right) {
    const __m256 k = _mm256_set1_ps(scale);
    return Write24(out, n, left, right, [k](__m256 y) {
        // As the SSE2 version: NaN to +0, clip, scale, truncate.
        y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
        y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-ClipLevel)), _mm256_set1_ps(ClipLevel));
        return _mm256_cvttps_epi32(_mm256_mul_ps(k, y));
    });
}

int32_t WritePlain24Avx2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right) {
    const __m256 g = _mm256_set1_ps(gain);
    return Write24(out, n, left, right, [g](__m256 v) { return _mm256_cvttps_epi32(_mm256_mul_ps(g, v)); });
}

// Float samples, stereo interleaved, eight frames per step; moves and one
// multiply, so bit for bit what the scalar loops do.
int32_t ReadFloatAvx2(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t i = 0;
    if (in.stride == 8 && in.right == in.left + 4) {
        for (; i + 8 <= n; i += 8) {
            const auto* p = reinterpret_cast<const float*>(in.left + 8 * static_cast<size_t>(i));
            const __m256 a = _mm256_loadu_ps(p);      // L0 R0 L1 R1 | L2 R2 L3 R3
            const __m256 b = _mm256_loadu_ps(p + 8);  // L4 R4 L5 R5 | L6 R6 L7 R7
            // Per half: L0 L1 L4 L5 | L2 L3 L6 L7, then the middle quarters swapped.
            const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xd8)));
            _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xd8)));
        }
    }
    _mm256_zeroupper();
    return i;
}

int32_t WriteFloatAvx2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fc00000));
    const auto sample = [&](__m256 v) {
        const __m256 y = _mm256_mul_ps(g, v);
        return oneNan ? _mm256_blendv_ps(y, nan, _mm256_cmp_ps(y, y, _CMP_UNORD_Q)) : y;
    };
    int32_t i = 0;
    if (out.stride == 8 && out.right == out.left + 4) {
        for (; i + 8 <= n; i += 8) {
            const __m256 l = sample(_mm256_loadu_ps(left + i));
            const __m256 r = sample(_mm256_loadu_ps(right + i));
            const __m256 low = _mm256_unpacklo_ps(l, r);   // frames 0 1 | 4 5
            const __m256 high = _mm256_unpackhi_ps(l, r);  // frames 2 3 | 6 7
            auto* p = reinterpret_cast<float*>(out.left + 8 * static_cast<size_t>(i));
            _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
        }
    }
    _mm256_zeroupper();
    return i;
}

#endif
