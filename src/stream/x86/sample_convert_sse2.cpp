// The sample conversions for x86 with SSE2 (x86-64, and 32-bit x86 built
// with SSE2 arithmetic): four or eight frames per step.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include <cstring>

#include "stream/sample_convert_isa.h"
#include "stream/x86/sample_lanes.h"

namespace {

// Four packed 24-bit samples (bytes 0 to 11 of v) as s * 256 in four lanes:
// lane i takes bytes 3i..3i+2 into its top three bytes, a shift by i+1.
__m128i Unpack24(__m128i v) {
    const __m128i top3 = _mm_set1_epi32(static_cast<int32_t>(0xffffff00u));
    const __m128i lane0 = _mm_setr_epi32(-1, 0, 0, 0);
    const __m128i lane1 = _mm_setr_epi32(0, -1, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, -1, 0);
    const __m128i lane3 = _mm_setr_epi32(0, 0, 0, -1);
    __m128i r = _mm_and_si128(_mm_slli_si128(v, 1), lane0);
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 2), lane1));
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 3), lane2));
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 4), lane3));
    return _mm_and_si128(r, top3);
}

// The inverse for output: the top three bytes of each lane (r >> 8's low
// three) packed into bytes 0 to 11.
__m128i Pack24(__m128i r) {
    const __m128i lane0 = _mm_setr_epi32(-256, 0, 0, 0);
    const __m128i lane1 = _mm_setr_epi32(0, -256, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, -256, 0);
    const __m128i lane3 = _mm_setr_epi32(0, 0, 0, -256);
    __m128i v = _mm_srli_si128(_mm_and_si128(r, lane0), 1);
    v = _mm_or_si128(v, _mm_srli_si128(_mm_and_si128(r, lane1), 2));
    v = _mm_or_si128(v, _mm_srli_si128(_mm_and_si128(r, lane2), 3));
    v = _mm_or_si128(v, _mm_srli_si128(_mm_and_si128(r, lane3), 4));
    return v;
}

// Exactly twelve bytes.
void Store12(unsigned char* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    std::memcpy(p + 8, &tail, sizeof(tail));
}

__m128i PlainToInt4(__m128 v, __m128 gain) { return _mm_cvttps_epi32(_mm_mul_ps(gain, v)); }

}  // namespace

// 8 frames (16-bit) or 4 frames per step.
int32_t ReadPcmSse2(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right) {
    const __m128 k = _mm_set1_ps(scale);
    int32_t i = 0;
    if (bytes == 2 && (Interleaved(in, 2) || Planar(in, 2))) {
        const bool interleaved = Interleaved(in, 2);
        for (; i + 8 <= n; i += 8) {
            Read16x8(in, interleaved, i, scaled, k, left, right);
        }
        for (; interleaved && i + 4 <= n; i += 4) {
            Read16x4Interleaved(in.left + 4 * static_cast<size_t>(i), scaled, k, left + i, right + i);
        }
    } else if (bytes == 3 && Interleaved(in, 3)) {
        // 24 bytes of 4 frames, read as 16 at 0 and 16 at 12: 4 bytes past
        // them, so one more frame must follow.
        for (; i + 5 <= n; i += 4) {
            const unsigned char* p = in.left + 6 * static_cast<size_t>(i);
            const __m128 a = _mm_castsi128_ps(Unpack24(Load16(p)));       // L0 R0 L1 R1
            const __m128 b = _mm_castsi128_ps(Unpack24(Load16(p + 12)));  // L2 R2 L3 R3
            const __m128i l = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i r = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_ps(left + i, ToFloat(l, scaled, k));
            _mm_storeu_ps(right + i, ToFloat(r, scaled, k));
        }
    } else if (bytes == 3 && Planar(in, 3)) {
        // 12 bytes of 4 samples, read as 16: two more samples must follow.
        for (; i + 6 <= n; i += 4) {
            for (int ch = 0; ch < 2; ++ch) {
                const unsigned char* p = (ch == 0 ? in.left : in.right) + 3 * static_cast<size_t>(i);
                _mm_storeu_ps((ch == 0 ? left : right) + i, ToFloat(Unpack24(Load16(p)), scaled, k));
            }
        }
    }
    return i;
}

namespace {

// Writes 8 frames (16-bit) or 4 frames per step from the integer results of
// `convert`.
template <class Convert>
int32_t WritePcm(ChannelCursor out, size_t bytes, int32_t n, const float* left, const float* right,
                     Convert convert) {
    int32_t i = 0;
    if (bytes == 2 && (Interleaved(out, 2) || Planar(out, 2))) {
        const bool interleaved = Interleaved(out, 2);
        for (; i + 8 <= n; i += 8) {
            Write16x8(out, interleaved, i, left, right, convert);
        }
        for (; interleaved && i + 4 <= n; i += 4) {
            Write16x4Interleaved(out.left + 4 * static_cast<size_t>(i), left + i, right + i, convert);
        }
    } else if (bytes == 3 && Interleaved(out, 3)) {
        for (; i + 4 <= n; i += 4) {
            const __m128i l = convert(_mm_loadu_ps(left + i));
            const __m128i r = convert(_mm_loadu_ps(right + i));
            unsigned char* p = out.left + 6 * static_cast<size_t>(i);
            Store12(p, Pack24(_mm_unpacklo_epi32(l, r)));
            Store12(p + 12, Pack24(_mm_unpackhi_epi32(l, r)));
        }
    } else if (bytes == 3 && Planar(out, 3)) {
        for (; i + 4 <= n; i += 4) {
            for (int ch = 0; ch < 2; ++ch) {
                const __m128i v = convert(_mm_loadu_ps((ch == 0 ? left : right) + i));
                Store12((ch == 0 ? out.left : out.right) + 3 * static_cast<size_t>(i), Pack24(v));
            }
        }
    }
    return i;
}

}  // namespace

int32_t WriteEqualisedSse2(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right) {
    const __m128 k = _mm_set1_ps(scale);
    return WritePcm(out, bytes, n, left, right, [k](__m128 y) { return EqualisedToInt4(y, k); });
}

int32_t WritePlainSse2(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right) {
    const __m128 g = _mm_set1_ps(gain);
    return WritePcm(out, bytes, n, left, right, [g](__m128 v) { return PlainToInt4(v, g); });
}

int32_t ReadFloatSse2(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t i = 0;
    if (Interleaved(in, 4)) {
        for (; i + 4 <= n; i += 4) {
            const auto* p = reinterpret_cast<const float*>(in.left + 8 * static_cast<size_t>(i));
            const __m128 a = _mm_loadu_ps(p);      // L0 R0 L1 R1
            const __m128 b = _mm_loadu_ps(p + 4);  // L2 R2 L3 R3
            _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    } else if (Planar(in, 4)) {
        // Not memcpy: its string-move form can run many times slower when
        // the two addresses sit just apart modulo 4 KiB, as heap blocks do.
        for (; i + 4 <= n; i += 4) {
            const size_t at = 4 * static_cast<size_t>(i);
            _mm_storeu_ps(left + i, _mm_loadu_ps(reinterpret_cast<const float*>(in.left + at)));
            _mm_storeu_ps(right + i, _mm_loadu_ps(reinterpret_cast<const float*>(in.right + at)));
        }
    }
    return i;
}

int32_t WriteFloatSse2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const __m128 g = _mm_set1_ps(gain);
    const auto sample = [&](__m128 v) { return ScaleFloat4(v, g, oneNan); };
    int32_t i = 0;
    if (Interleaved(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            const __m128 l = sample(_mm_loadu_ps(left + i));
            const __m128 r = sample(_mm_loadu_ps(right + i));
            auto* p = reinterpret_cast<float*>(out.left + 8 * static_cast<size_t>(i));
            _mm_storeu_ps(p, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(p + 4, _mm_unpackhi_ps(l, r));
        }
    } else if (Planar(out, 4)) {
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_ps(reinterpret_cast<float*>(out.left) + i, sample(_mm_loadu_ps(left + i)));
            _mm_storeu_ps(reinterpret_cast<float*>(out.right) + i, sample(_mm_loadu_ps(right + i)));
        }
    }
    return i;
}

void ScaleFloatsSse2(const float* src, float* dst, int32_t count, float gain) {
    const __m128 g = _mm_set1_ps(gain);
    int32_t i = 0;
    // Each 64-byte chunk is loaded before the one before it is stored: a
    // load that follows a store to the same address modulo 4 KiB waits
    // for it, and host buffers a few bytes past each other modulo 4 KiB
    // (neighbouring heap blocks) would otherwise wait on every load.
    if (count >= 16) {
        __m128 a[4];
        for (int k = 0; k < 4; ++k) a[k] = _mm_loadu_ps(src + 4 * k);
        for (i = 16; i + 16 <= count; i += 16) {
            __m128 b[4];
            for (int k = 0; k < 4; ++k) b[k] = _mm_loadu_ps(src + i + 4 * k);
            for (int k = 0; k < 4; ++k) _mm_storeu_ps(dst + i - 16 + 4 * k, _mm_mul_ps(g, a[k]));
            for (int k = 0; k < 4; ++k) a[k] = b[k];
        }
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(dst + i - 16 + 4 * k, _mm_mul_ps(g, a[k]));
    }
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(dst + i, _mm_mul_ps(g, _mm_loadu_ps(src + i)));
    }
    for (; i < count; ++i) {
        float v;
        std::memcpy(&v, src + i, sizeof(v));
        v = gain * v;
        std::memcpy(dst + i, &v, sizeof(v));
    }
}

#endif
