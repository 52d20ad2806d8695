#include "cascade.h"

void BuildCascade(CascadeBank* bank, const BandSpec* bands, int32_t sampleRate, int32_t count) {
    std::memset(bank, 0, sizeof(*bank));
    const int32_t n = ClampSectionCount(count);
    if (n == 0) {
        return;
    }
    const float rate = static_cast<float>(sampleRate);
    for (int32_t i = 0; i < n; ++i) {
        const BandSpec& band = bands[i];
        BiquadCoeffs& slot = bank->sections[i];
        DesignBiquad(band.frequency, band.gainDb, band.q, TruncateToInt32(band.type), rate, &slot);
        // Bands at or beyond Nyquist, with f or Q <= 0 or non-finite values would
        // design a filter that blows up; they pass audio through instead.
        if (!IsUsableSection(slot)) {
            slot = PassThroughSection;
        }
    }
}
