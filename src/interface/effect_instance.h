// The effect instance: one flat record per stream holding its format, the
// staged and active settings, both channels' cascades, the fade state and the
// four work buffers, plus the operations that put settings into force.
#pragma once

#include <cstdint>

#include <stereq/stereq.h>

#include "../eq/cascade.h"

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
};

// The built-in settings: flat, ten 0 dB peaking bands, Q 2, 32 Hz to 16 kHz.
extern const EqSettings DefaultSettings;

// Puts the defaults into staged and active, stores rate in designRate and
// rebuilds both banks (clearing their history). Fade state is untouched.
void LoadDefaultSettings(EffectInstance* e, float rate);

// Copies staged into active and rebuilds both banks from its band table.
void ApplySettings(EffectInstance* e);

// Bits per sample that Process can handle.
inline bool IsSupportedSampleSize(uint8_t bitsPerSample) {
    return bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}
