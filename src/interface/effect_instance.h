// The effect instance: one flat record per stream holding its format, the
// staged and active settings, both channels' cascades, the fade state and the
// four work buffers, plus the operations that put settings into force.
#pragma once

#include <cstdint>

#include <stereq/stereq.h>

#include "../eq/cascade_double.h"

inline constexpr int32_t FrameLimit = StereqFrameLimit;
static_assert(sizeof(EqSettings) == StereqSettingsWords * sizeof(float));

struct EffectInstance {
    uint8_t bitsPerSample;  // 16, 24 or 32 (float)
    uint8_t channels;       // samples per interleaved frame
    uint8_t interleaved;    // nonzero: one interleaved buffer; zero: two channel pointers
    uint32_t sampleRate;
    EqSettings staged;      // what the host last wrote
    float** inputScratch;   // two buffers of FrameLimit floats, left then right
    float** outputScratch;  // same shape; the equalised samples
    EqSettings active;      // what the cascades were built from
    float designRate;       // sampleRate as a float, for design and the fade step
    CascadeBank bankLeft;
    CascadeBank bankRight;
    int32_t bypass;         // state in force: 0 equaliser on, 1 bypassed
    int32_t pendingBypass;  // adopted when a fade reaches silence
    float rampRate;         // fade slope in gain per second; 0: no fade running
    float rampGain;         // current fade gain, 0..1
    float rampTime;         // seconds for a whole fade, down and back up
    // The double-precision mode (ParamPrecision, an extension): kept built
    // beside the float banks by every settings change, so that a switch
    // only clears the filter memory. Embedded like the float banks.
    uint32_t precision;     // PrecisionSingle or PrecisionDouble
    DoubleBank doubleLeft;
    DoubleBank doubleRight;
};

// Whether the instance filters in double precision.
inline bool UsesDoublePrecision(const EffectInstance* e) { return e->precision == PrecisionDouble; }

// The built-in settings: flat, ten 0 dB peaking bands, Q 2, 32 Hz to 16 kHz.
extern const EqSettings DefaultSettings;

// Puts the defaults into staged and active, stores rate in designRate and
// rebuilds both banks (clearing their history). Fade state is untouched.
void LoadDefaultSettings(EffectInstance* e, float rate);

// Copies staged into active and rebuilds both banks from its band table.
void ApplySettings(EffectInstance* e);

// Rebuilds both double banks from the float banks' source: the active band
// table (band form) or the float sections widened (coefficient form).
void BuildDoubleBanks(EffectInstance* e);

// Bits per sample that Process can handle.
inline bool IsSupportedSampleSize(uint8_t bitsPerSample) {
    return bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}
