// The double cascade: its builder, and the per-block steps of
// cascade_steps.h for the double bank.
#include "cascade_double.h"
#include "eq/cascade_steps.h"

// Fills a double bank by designing a band table or widening a float bank, then filters float
// blocks through it with the shared templates. Both fillers zero the history, so refilling a bank
// restarts it from silence. ClearPoisonedHistoryDouble belongs after ApplyEqDouble with the same
// settings, as both take the section count from them.
void BuildCascadeDouble(DoubleBank* bank, const BandSpec* bands, int32_t sampleRate, int32_t count) {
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
        // Replaced rather than left zero: an all-zero section would output silence and mute every
        // section after it.
        if (!IsUsableSectionDouble(slot)) {
            slot = PassThroughDouble;
        }
    }
}

void WidenCascade(DoubleBank* bank, const CascadeBank& source) {
    std::memset(bank, 0, sizeof(*bank));
    // No section count is passed, so all ten slots are widened, including unused ones.
    for (int32_t i = 0; i < MaxSections; ++i) {
        const BiquadCoeffs& c = source.sections[i];
        bank->sections[i] = {c.b0, c.b1, c.b2, c.negA1, c.negA2};
    }
}

void RunCascadeDoubleScalar(DoubleBank* bank, const float* input, float* output, int32_t sampleCount,
                            int32_t sectionCount) {
    RunCascadeScalarOn(bank, input, output, sampleCount, sectionCount);
}

void RunCascadeDoublePairWith(CascadeVariant variant, DoubleBank* left, DoubleBank* right,
                              const float* const input[2], float* const output[2], int32_t sampleCount,
                              int32_t sectionCount) {
    RunCascadePairOn(variant, left, right, input, output, sampleCount, sectionCount);
}

void RunCascadeDoublePair(DoubleBank* left, DoubleBank* right, const float* const input[2], float* const output[2],
                          int32_t sampleCount, int32_t sectionCount) {
    // Read once per call, so both channels use the same variant.
    RunCascadePairOn(ActiveCascadeVariant(), left, right, input, output, sampleCount, sectionCount);
}

void ApplyEqDouble(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
                   DoubleBank* left, DoubleBank* right) {
    ApplyEqOn(inputs, outputs, frameCount, active, left, right);
}

void ClearPoisonedHistoryDouble(const EqSettings& active, DoubleBank* left, DoubleBank* right) {
    // With bandCount 3.7, three sections ran, so history words 0 to 7 are tested.
    ClearPoisonedHistoryOn(active, left, right);
}
