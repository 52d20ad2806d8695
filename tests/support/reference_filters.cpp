/*
 * Evaluates a section's transfer function on the unit circle in double precision, and runs the
 * same section sample by sample in float. Both take the feedback coefficients already negated.
 */
#include "reference_filters.h"

#include <cmath>

std::complex<double> SectionResponse(const BiquadCoeffs& c, double frequencyHz, double sampleRate) {
    const double w = 2.0 * 3.14159265358979323846 * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2;
    const std::complex<double> den = 1.0 - double(c.negA1) * z1 - double(c.negA2) * z2;
    return num / den;
}

float DirectFormOne::Step(float x) {
    float y = c.b0 * x;
    y = y + c.b1 * x1;
    y = y + c.b2 * x2;
    y = y + c.negA1 * y1;
    y = y + c.negA2 * y2;
    // The older values shift first, before x1 and y1 are overwritten.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}
