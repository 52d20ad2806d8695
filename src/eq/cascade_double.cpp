// The double cascade: builder, scalar reference kernel, the choice of
// variant, and the per-block steps.
#include "cascade_double.h"
#include "eq/vector_isa.h"

#include <cmath>
#include <initializer_list>

void BuildCascadeDouble(DoubleBank* bank, const BandSpec* bands, int32_t sampleRate, int32_t count) {
    // Zeroing history as well as coefficients makes a rebuilt bank start from silence. Slots from
    // n up keep all-zero coefficients, which output silence instead of passing audio, so a run
    // should not use more sections than were built.
    std::memset(bank, 0, sizeof(*bank));
    const int32_t n = ClampSectionCount(count);
    if (n == 0) {
        return;
    }
    const auto rate = static_cast<double>(sampleRate);
    for (int32_t i = 0; i < n; ++i) {
        const BandSpec& band = bands[i];
        DoubleCoeffs& slot = bank->sections[i];
        DesignBiquadDouble(band.frequency, band.gainDb, band.q, TruncateToInt32(band.type), rate, &slot);
        // For example, a low-pass with Q = 0 and a positive k makes k/q infinite: a0 is infinite,
        // its reciprocal 0, and a2 becomes 0 times minus infinity, a NaN that the check rejects.
        if (!IsUsableSectionDouble(slot)) {
            slot = PassThroughDouble;
        }
    }
}

void WidenCascade(DoubleBank* bank, const CascadeBank& source) {
    std::memset(bank, 0, sizeof(*bank));
    // No count is passed in, so every slot is copied, zero ones included. The source's history is
    // not carried over.
    for (int32_t i = 0; i < MaxSections; ++i) {
        const BiquadCoeffs& c = source.sections[i];
        bank->sections[i] = {c.b0, c.b1, c.b2, c.negA1, c.negA2};
    }
}

void RunCascadeDoubleScalar(DoubleBank* bank, const float* input, float* output, int32_t sampleCount,
                            int32_t sectionCount) {
    if (sampleCount <= 0) {
        return;
    }
    const int32_t m = ClampSectionCount(sectionCount);
    double* h = bank->history;
    for (int32_t n = 0; n < sampleCount; ++n) {
        double v = input[n];
        for (int32_t k = 0; k < m; ++k) {
            const DoubleCoeffs& c = bank->sections[k];
            // hk[0] and hk[1] are this section's last two inputs, hk[2] and hk[3] its last two
            // outputs.
            double* hk = h + 2 * k;
            double y = c.b0 * v;
            y = y + c.b1 * hk[0];
            y = y + c.b2 * hk[1];
            y = y + c.negA1 * hk[2];
            y = y + c.negA2 * hk[3];
            // Only the input pair moves here. The output pair is the next section's input pair,
            // which the next turn shifts after this section has read it.
            hk[1] = hk[0];
            hk[0] = v;
            v = y;
        }
        // The last section has no successor to shift its outputs. With m = 3 these are words 6 and
        // 7; with m = 0 they are words 0 and 1 and keep the last two inputs.
        h[2 * m + 1] = h[2 * m];
        h[2 * m] = v;
        // Rounding to float touches the output alone; the history keeps the full double.
        output[n] = static_cast<float>(v);
    }
}

void RunCascadeDoublePairWith(CascadeVariant variant, DoubleBank* left, DoubleBank* right,
                              const float* const input[2], float* const output[2], int32_t sampleCount,
                              int32_t sectionCount) {
    const int32_t m = ClampSectionCount(sectionCount);
#if STEREQ_X86
    // The wavefront entries need at least one sample and one section, so empty cases fall through
    // to the scalar kernel.
    if (sampleCount > 0 && m > 0 && variant == CascadeVariant::Avx2) {
        RunWavefrontDoubleAvx2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
        return;
    }
    if (sampleCount > 0 && m > 0 && variant == CascadeVariant::Sse2) {
        RunWavefrontDoubleSse2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
        return;
    }
#else
    (void)variant;
#endif
    RunCascadeDoubleScalar(left, input[0], output[0], sampleCount, m);
    RunCascadeDoubleScalar(right, input[1], output[1], sampleCount, m);
}

void RunCascadeDoublePair(DoubleBank* left, DoubleBank* right, const float* const input[2], float* const output[2],
                          int32_t sampleCount, int32_t sectionCount) {
    RunCascadeDoublePairWith(ActiveCascadeVariant(), left, right, input, output, sampleCount, sectionCount);
}

void ApplyEqDouble(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
                   DoubleBank* left, DoubleBank* right) {
    if (frameCount <= 0) {
        return;
    }
    // The flat path leaves both histories as they were.
    if (IsFlat(active)) {
        std::memcpy(outputs[0], inputs[0], sizeof(float) * static_cast<size_t>(frameCount));
        std::memcpy(outputs[1], inputs[1], sizeof(float) * static_cast<size_t>(frameCount));
        return;
    }
    // A bandCount of 3.9 runs 3 sections; NaN becomes INT32_MIN, then 0, a plain copy through the
    // kernel.
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    RunCascadeDoublePair(left, right, inputs, outputs, frameCount, sections);
}

void ClearPoisonedHistoryDouble(const EqSettings& active, DoubleBank* left, DoubleBank* right) {
    if (IsFlat(active)) {
        return;
    }
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    for (DoubleBank* bank : {left, right}) {
        // Covers the words a run of this many sections writes: 8 for 3 sections.
        for (int32_t i = 0; i < 2 * sections + 2; ++i) {
            if (!std::isfinite(bank->history[i])) {
                std::memset(bank->history, 0, sizeof(bank->history));
                break;
            }
        }
    }
}
