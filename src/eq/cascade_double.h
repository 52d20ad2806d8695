// The double-precision cascade of the opt-in double mode (ParamPrecision):
// the same sections, layout and order of operations as CascadeBank and
// RunCascade, with double coefficients and double history. Samples enter
// as floats widened exactly and leave rounded to float, so the stream paths
// around it are those of the single mode.
#pragma once

#include "cascade.h"

struct DoubleBank {
    DoubleCoeffs sections[MaxSections];
    double history[HistoryWords];
};

// BuildCascade in double: clears the bank and designs bands 0..count-1 with
// DesignBiquadDouble (rate widened from the same integer); unusable designs
// become the pass-through section.
void BuildCascadeDouble(DoubleBank* bank, const BandSpec* bands, int32_t sampleRate, int32_t count);

// Clears the bank and gives it the float bank's sections widened exactly
// (the coefficient-form upload; sections are not checked, as in single mode).
void WidenCascade(DoubleBank* bank, const CascadeBank& source);

// The portable reference kernel: RunCascadeScalar's steps on doubles.
void RunCascadeDoubleScalar(DoubleBank* bank, const float* input, float* output, int32_t sampleCount,
                            int32_t sectionCount);

// Both channels with a given variant (one the processor runs), or with the
// active one (ActiveCascadeVariant, shared with the float kernels).
void RunCascadeDoublePairWith(CascadeVariant variant, DoubleBank* left, DoubleBank* right,
                              const float* const input[2], float* const output[2], int32_t sampleCount,
                              int32_t sectionCount);
void RunCascadeDoublePair(DoubleBank* left, DoubleBank* right, const float* const input[2], float* const output[2],
                          int32_t sampleCount, int32_t sectionCount);

// ApplyEq and ClearPoisonedHistory for the double banks.
void ApplyEqDouble(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
                   DoubleBank* left, DoubleBank* right);
void ClearPoisonedHistoryDouble(const EqSettings& active, DoubleBank* left, DoubleBank* right);

// The wavefront entries on double lanes (x86/wavefront_double_ops.h), as
// RunWavefrontSse2 and RunWavefrontAvx2 of cascade.h for the float bank.
void RunWavefrontSse2(DoubleBank* left, DoubleBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
void RunWavefrontAvx2(DoubleBank* left, DoubleBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount);
