#include "cascade.h"

void RunCascadeScalar(CascadeBank* bank, const float* input, float* output, int32_t sampleCount,
                      int32_t sectionCount) {
    if (sampleCount <= 0) {
        return;
    }
    const int32_t m = ClampSectionCount(sectionCount);
    float* h = bank->history;
    for (int32_t n = 0; n < sampleCount; ++n) {
        float v = input[n];
        // Section k reads its output history H[2k+2], H[2k+3] before section
        // k+1 shifts them as its input history, so the shared words behave as
        // separate direct-form-I sections in series.
        for (int32_t k = 0; k < m; ++k) {
            const BiquadCoeffs& c = bank->sections[k];
            float* hk = h + 2 * k;
            float y = c.b0 * v;
            y = y + c.b1 * hk[0];
            y = y + c.b2 * hk[1];
            y = y + c.negA1 * hk[2];
            y = y + c.negA2 * hk[3];
            hk[1] = hk[0];
            hk[0] = v;
            v = y;
        }
        h[2 * m + 1] = h[2 * m];
        h[2 * m] = v;
        output[n] = v;
    }
}

void RunCascade(CascadeBank* bank, const float* input, float* output, int32_t sampleCount, int32_t sectionCount) {
    RunCascadeScalar(bank, input, output, sampleCount, sectionCount);
}
