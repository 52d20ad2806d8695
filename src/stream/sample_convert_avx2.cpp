// Packed 24-bit conversions for processors with AVX2 (sample_groups_avx2.h),
// and interleaved float ones.
#if defined(__x86_64__) || defined(_M_X64)

#include "sample_groups_avx2.h"

namespace {

// Lanes of [L0 R0 L1 R1 L2 R2 L3 R3] as [L0..L3 R0..R3], and back. (Functions,
// not namespace-scope values: those would run AVX2 code at load time.)
__m256i Split() { return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7); }
__m256i Merge() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

__m256 LoadPair(const float* left, const float* right) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left)), _mm_loadu_ps(right), 1);
}

template <class Convert>
int32_t Write24(ChannelCursor out, int32_t n, const float* left, const float* right, Convert convert) {
    int32_t i = 0;
    const bool interleaved = Interleaved24(out);
    if (interleaved || Planar24(out)) {
        for (; i + 8 <= n; i += 8) {
            Write24x8(out, interleaved, i, left, right, convert);
        }
    }
    if (interleaved) {
        for (; i + 4 <= n; i += 4) {
            const __m256i r = _mm256_permutevar8x32_epi32(convert(LoadPair(left + i, right + i)), Merge());
            Pack24x8(out.left + 6 * static_cast<size_t>(i), r);
        }
    }
    _mm256_zeroupper();
    return i;
}

}  // namespace

int32_t Read24Avx2(ChannelCursor in, int32_t n, bool scaled, float scale, float* left, float* right) {
    const __m256 k = _mm256_set1_ps(scale);
    int32_t i = 0;
    const bool interleaved = Interleaved24(in);
    if (interleaved || Planar24(in)) {
        for (; i + 8 <= n; i += 8) {
            Read24x8(in, interleaved, i, scaled, k, left, right);
        }
    }
    if (interleaved) {
        for (; i + 4 <= n; i += 4) {
            const __m256i s = _mm256_permutevar8x32_epi32(Unpack24x8(in.left + 6 * static_cast<size_t>(i)), Split());
            const __m256 f = ToFloat8(s, scaled, k);
            _mm_storeu_ps(left + i, _mm256_castps256_ps128(f));
            _mm_storeu_ps(right + i, _mm256_extractf128_ps(f, 1));
        }
    }
    _mm256_zeroupper();
    return i;
}

int32_t WriteEqualised24Avx2(ChannelCursor out, int32_t n, float scale, const float* left, const float* right) {
    const __m256 k = _mm256_set1_ps(scale);
    return Write24(out, n, left, right, [k](__m256 y) { return EqualisedToInt8(y, k); });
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
