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
    // Per-channel settings (ParamChannelSettings, an extension). While
    // perChannel is 0 both channels run `active` as ParamEqSettings defines.
    // While it is 1 each bank holds its own channel's sections, padded to
    // the longer channel's count, and channelRun stands for `active` in the
    // filtering steps: flat 1.0 when both channels pass their samples
    // through, else 0; bandCount the sections run (only its header is read).
    uint32_t perChannel;
    uint32_t midSide;           // 1: mid/side encoding around the cascades
    uint32_t channelPasses[2];  // this channel's samples go through unchanged
    EqSettings channelRun;
};

// The settings header the filtering steps obey: `active`, or the
// per-channel stand-in.
inline const EqSettings& SettingsInForce(const EffectInstance* e) {
    return e->perChannel != 0 ? e->channelRun : e->active;
}

// Whether the per-channel settings need the work buffers around the
// cascades (mid/side, or one channel passing its samples while the other is
// filtered), so that the streamed ways, which filter both lanes straight
// from the host's buffers, cannot take them.
inline bool ChannelsNeedWorkBuffers(const EffectInstance* e) {
    return e->perChannel != 0 && (e->midSide != 0 || e->channelPasses[0] != 0 || e->channelPasses[1] != 0);
}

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

// What the band form stores for a band of the pass types (type words 1.0 to
// 6.0): Q 0.707 and gain 0 dB, whatever the host wrote.
void FixPassBand(BandSpec* band);

// Leaves the per-channel settings: both channels follow `active` again.
void ShareChannelSettings(EffectInstance* e);

// ParamChannelSettings: checks the whole block, then builds both channels'
// banks (float and double) from it. Returns StereqOk or StereqRefused
// (nothing changed).
int32_t SetChannelSettings(EffectInstance* e, const void* block);

// Bits per sample that Process can handle.
inline bool IsSupportedSampleSize(uint8_t bitsPerSample) {
    return bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}
