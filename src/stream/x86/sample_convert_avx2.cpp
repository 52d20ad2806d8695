// Packed 24-bit and float conversions for processors with AVX2, a group of
// eight frames at a time (sample_groups_avx2.h).
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "stream/sample_convert_isa.h"
#include "stream/x86/sample_groups_avx2.h"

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

// Float samples, eight frames per step; moves and one multiply, so bit for
// bit what the scalar loops do.
int32_t ReadFloatAvx2(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t i = 0;
    const bool interleaved = InterleavedFloat(in);
    if (interleaved || PlanarFloat(in)) {
        for (; i + 8 <= n; i += 8) {
            ReadFloat8(in, interleaved, i, left, right);
        }
    }
    _mm256_zeroupper();
    return i;
}

int32_t WriteFloatAvx2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t i = 0;
    const bool interleaved = InterleavedFloat(out);
    if (interleaved || PlanarFloat(out)) {
        for (; i + 8 <= n; i += 8) {
            WriteFloat8(out, interleaved, i, g, oneNan, left, right);
        }
    }
    _mm256_zeroupper();
    return i;
}

#endif
