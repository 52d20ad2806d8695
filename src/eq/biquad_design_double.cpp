// The double-precision designer of the double mode: the single designer step
// for step in double, with our own tan and 10^x (double_math.h), since the C
// runtimes' double tan and pow disagree in the last bit for some arguments.
#include <cmath>

#include "biquad_design.h"
#include "biquad_formulas.h"
#include "double_math.h"

namespace {
constexpr double DoublePi = 3.141592653589793;  // 0x400921FB54442D18
}  // namespace

void DesignBiquadDouble(double frequency, double gainDb, double q, int32_t type, double sampleRate,
                        DoubleCoeffs* out) {
    const double w = (frequency * DoublePi) / sampleRate;
    const double k = 1.0 / PortableTan(w);
    const double kk = k * k;
    const double a = PortableExp10(gainDb * 0.05);

    const RawSection<double> raw = DesignRaw(type, k, kk, q, a);
    Normalise(raw, out);
}

bool IsUsableSectionDouble(const DoubleCoeffs& s) {
    if (!std::isfinite(s.b0) || !std::isfinite(s.b1) || !std::isfinite(s.b2) || !std::isfinite(s.negA1) ||
        !std::isfinite(s.negA2)) {
        return false;
    }
    const double a1 = -s.negA1;
    const double a2 = -s.negA2;
    const double onePlusA2 = 1.0 + a2;
    return std::fabs(a2) < 1.0 && std::fabs(a1) < onePlusA2;
}
