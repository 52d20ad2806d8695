// The filters of LSP's parametric equaliser (what EasyEffects runs) in the
// modes EasyEffects presets name: the RLC, BWC and LRX analogue prototypes,
// each brought to the sample rate by the bilinear (BT) or the matched (MT)
// transform, with the plugin's slopes x1 to x4. The sections are designed in
// double precision, without allocating.
#pragma once

#include <string>

#include "eq/biquad_design.h"

enum class LspFilter { Bell, HighPass, HighShelf, LowPass, LowShelf, Notch, Resonance, AllPass };
enum class LspFamily { Rlc, Bwc, Lrx };

struct LspBand {
    LspFilter filter = LspFilter::Bell;
    LspFamily family = LspFamily::Rlc;
    bool matched = false;  // MT: the matched transform; BT: bilinear
    int slope = 1;         // 1 to 4
    double frequency = 1000.0;
    double gainDb = 0.0;   // read by the bell, the shelves and the resonance only
    double q = 0.0;        // 0 to LspQMax
};

// The plugin's band allows Q from 0 to 100; its largest design holds 32 sections.
inline constexpr double LspQMax = 100.0;
inline constexpr int LspMaxSections = 32;
// Its cookbook (APO) designs take any Q below 0.1 as 0.1. Its band
// frequencies lie from 10 Hz to 24 kHz (and below 0.49 fs).
inline constexpr double LspApoQMin = 0.1;
inline constexpr double LspFrequencyMin = 10.0;
inline constexpr double LspFrequencyMax = 24000.0;

// The names EasyEffects writes ("Bell", "Hi-pass", ...; "RLC (BT)", ...);
// false for a name that is not one of these.
bool LspFilterNamed(const std::string& name, LspFilter* filter);
bool LspModeNamed(const std::string& name, LspFamily* family, bool* matched);
// The names back, as EasyEffects writes them.
const char* LspFilterName(LspFilter filter);
const char* LspModeName(LspFamily family, bool matched);

// The filters whose effect is set by their gain (the others ignore it).
bool LspShapesByGain(LspFilter filter);

// How many sections the band makes (the same at every rate).
int LspSectionCount(const LspBand& band);

// The band's sections at sampleRate, in the plugin's order; returns their
// count. Frequencies beyond 10 Hz to 24 kHz and 0.49 fs are designed at
// those limits, as the plugin takes them.
int LspSections(const LspBand& band, double sampleRate, DoubleCoeffs out[LspMaxSections]);
