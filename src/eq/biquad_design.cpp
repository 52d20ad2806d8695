// The single-precision designer (the formulas are in biquad_formulas.h). The
// order of every operation is fixed because it decides the last bit of each
// stored value: products and quotients left to right, sums left to right,
// each rounded to float.
#include "biquad_design.h"

#include <cmath>

#include "biquad_formulas.h"

#if defined(__FAST_MATH__)
#error "stereq must be built without fast math or float contraction: results are bit-exact"
#endif

namespace {

constexpr float SinglePi = 3.14159265358979323846f;  // 0x40490FDB
static_assert(SinglePi == 3.1415927f);

// The single-precision tangent, correctly rounded: evaluated in double and
// rounded once, so that every platform's C runtime gives the same float. (The
// platforms' own tanf disagree in the last bit for about one argument in a
// hundred, which would make the Linux and Windows builds design different
// sections from the same band.)
float SingleTangent(float w) { return static_cast<float>(std::tan(static_cast<double>(w))); }

}  // namespace

void DesignBiquad(float frequency, float gainDb, float q, int32_t type, float sampleRate, BiquadCoeffs* out) {
    // Computed for every code, pass-through included, so that each call costs
    // the same and the order of evaluation never depends on the type.
    const float w = (frequency * SinglePi) / sampleRate;
    const float k = 1.0f / SingleTangent(w);
    const float kk = k * k;
    // The only double-precision step: dB to a linear factor.
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb) * 0.05));

    const RawSection<float> raw = DesignRaw(type, k, kk, q, a);
    Normalise(raw, out);
}

bool IsUsableSection(const BiquadCoeffs& s) {
    if (!std::isfinite(s.b0) || !std::isfinite(s.b1) || !std::isfinite(s.b2) || !std::isfinite(s.negA1) ||
        !std::isfinite(s.negA2)) {
        return false;
    }
    const float a1 = -s.negA1;
    const float a2 = -s.negA2;
    const float onePlusA2 = 1.0f + a2;
    return std::fabs(a2) < 1.0f && std::fabs(a1) < onePlusA2;
}
