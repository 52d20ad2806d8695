// Designs one second-order section from a band: bilinear transform with exact
// prewarping, so each type's corner or centre frequency lands on f. Pure
// function: no state, no allocation, no errors reported.
#pragma once

#include <stereq/stereq.h>

// Writes b0/a0, b1/a0, b2/a0, -a1/a0, -a2/a0 for the FilterType `type` (any
// unknown code gives pass-through). Gain comes before Q, unlike BandSpec.
void DesignBiquad(float frequency, float gainDb, float q, int32_t type, float sampleRate, BiquadCoeffs* out);

// True when every coefficient is finite and the poles lie strictly inside the
// unit circle (|a2| < 1 and |a1| < 1 + a2, the sum rounded to float).
bool IsUsableSection(const BiquadCoeffs& section);

// The section that passes its input unchanged: 1, 0, 0, -0, -0.
inline constexpr BiquadCoeffs PassThroughSection = {1.0f, 0.0f, 0.0f, -0.0f, -0.0f};

// The same five words in double precision, for the double-precision mode.
struct DoubleCoeffs {
    double b0, b1, b2, negA1, negA2;
};

// DesignBiquad carried out in double: the same formulas in the same order,
// each operation rounded to double, with the band words widened exactly.
void DesignBiquadDouble(double frequency, double gainDb, double q, int32_t type, double sampleRate,
                        DoubleCoeffs* out);

// IsUsableSection for a double section (the sum rounded to double).
bool IsUsableSectionDouble(const DoubleCoeffs& section);

inline constexpr DoubleCoeffs PassThroughDouble = {1.0, 0.0, 0.0, -0.0, -0.0};
