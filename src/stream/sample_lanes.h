// Lane-wise sample conversions shared by the SSE2 loops and the streamed
// blocks. Internal linkage: each instruction-set file gets its own copy, so
// code built for AVX2 can never be picked for the SSE2 build.
#pragma once

#include <emmintrin.h>

#include "sample_convert.h"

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

}  // namespace
