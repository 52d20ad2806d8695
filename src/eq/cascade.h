// The per-channel cascade: up to MaxSections direct-form-I sections in series
// whose neighbouring sections share their delay words, the builder that designs
// a band table into it, and the filter that runs it.
#pragma once

#include <cstdint>
#include <cstring>

#include <stereq/stereq.h>

#include "biquad_design.h"

inline constexpr int32_t MaxSections = StereqMaxSections;
inline constexpr int32_t HistoryWords = 2 * MaxSections + 2;

// H[2k], H[2k+1]: the last two inputs of section k; H[2k+2], H[2k+3]: its last
// two outputs, which are also the input history of section k+1.
struct CascadeBank {
    BiquadCoeffs sections[MaxSections];
    float history[HistoryWords];
};
static_assert(sizeof(CascadeBank) == 72 * sizeof(float));

// A float setting used as an integer: truncated toward zero; NaN or magnitude
// 2^31 and above give INT32_MIN (which every caller treats as "none").
inline int32_t TruncateToInt32(float x) {
    if (!(x > -2147483648.0f && x < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(x);
}

// Clears the whole bank (coefficients and history), then designs bands 0 to
// count-1 into slots 0 to count-1. A count of zero or less leaves it all zero;
// a count above MaxSections is limited to it. A design that is not finite or
// not strictly stable is replaced by the pass-through section.
void BuildCascade(CascadeBank* bank, const BandSpec* bands, int32_t sampleRate, int32_t count);

// Filters sampleCount samples through the first sectionCount sections (clamped
// to 0..MaxSections), updating the history. output may equal input.
void RunCascade(CascadeBank* bank, const float* input, float* output, int32_t sampleCount, int32_t sectionCount);

// The portable sample-by-sample kernel, the reference every faster variant
// must match bit for bit.
void RunCascadeScalar(CascadeBank* bank, const float* input, float* output, int32_t sampleCount,
                      int32_t sectionCount);

// Clamps a section count taken from settings to 0..MaxSections.
inline int32_t ClampSectionCount(int32_t count) {
    return count < 0 ? 0 : (count > MaxSections ? MaxSections : count);
}

// Whether settings pass the signal through unfiltered (flat exactly 1.0).
// The stream paths then read the work buffer ApplyEq would have copied.
inline bool IsFlat(const EqSettings& active) { return active.flat == 1.0f; }

// The per-block equaliser step: copies the input work buffers to the output
// ones bit for bit when active.flat is exactly 1.0, otherwise runs each channel
// through its bank with the section count truncated from active.bandCount.
void ApplyEq(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
             CascadeBank* left, CascadeBank* right);

// A NaN or infinity that reached a bank's history would poison every later
// block; after a call that ran the cascades, such a bank's history (all 22
// words) is reset to silence. Sections are untouched. Call once per Process.
void ClearPoisonedHistory(const EqSettings& active, CascadeBank* left, CascadeBank* right);

// Ways to run a cascade, all giving the same bits: the scalar kernel, and the
// wavefront (both channels and all sections at once, see
// cascade_wavefront.h) for SSE2 and for AVX2 (x86), for NEON (AArch64) and
// for SIMD128 (WebAssembly).
enum class CascadeVariant : int32_t { Scalar = 0, Sse2 = 1, Avx2 = 2, Neon = 3, WasmSimd = 4 };

// Whether this processor runs the variant (the scalar one always).
bool CascadeVariantRuns(CascadeVariant variant);

// The fastest variant this processor runs; checked once per process.
CascadeVariant BestCascadeVariant();

// The variant RunCascade and RunCascadePair use: the best one, unless a test
// or benchmark has chosen another with UseCascadeVariant (which is limited to
// what the processor runs: another gives the best; returns the variant now
// in use).
CascadeVariant ActiveCascadeVariant();
CascadeVariant UseCascadeVariant(CascadeVariant variant);

// Filters both channels of a stream, each through its own bank (left's
// samples through left, right's through right), as two RunCascade calls
// would. Outputs may equal their inputs.
void RunCascadePair(CascadeBank* left, CascadeBank* right, const float* const input[2], float* const output[2],
                    int32_t sampleCount, int32_t sectionCount);

// The same with a given variant (one the processor runs).
void RunCascadePairWith(CascadeVariant variant, CascadeBank* left, CascadeBank* right, const float* const input[2],
                        float* const output[2], int32_t sampleCount, int32_t sectionCount);

// The wavefront entries behind RunCascadePairWith: sampleCount at least 1,
// sectionCount 1 to MaxSections.
void RunWavefrontSse2(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
void RunWavefrontAvx2(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
void RunWavefrontNeon(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
void RunWavefrontWasm(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
