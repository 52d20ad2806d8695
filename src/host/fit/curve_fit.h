// The fit room (src/host/fit): target curves and parametric filters fitted
// to them. target_curve.cpp reads a curve (a "GraphicEQ:" line or a
// frequency,gain table) and tells a GraphicEQ file from a filter preset;
// preset_fit.cpp fits cookbook sections to it and measures how far a plan
// lies from it. The preset readers fit a GraphicEQ file read as a preset
// with these; the C functions StereqPresetFit* (api/) hand fits to clients.
#pragma once

#include <string>
#include <vector>

#include "host/presets/preset_plan.h"

// A target response: points joined linearly over log frequency, flat beyond the ends.
struct TargetCurve {
    std::vector<double> hz, db;
};

// A "GraphicEQ:" line (as correction databases publish it) or a
// frequency,gain table (a header may name the gain column "equalization" or
// "target"). Throws naming the file and line, also for a gain beyond
// PresetPreampLimitDb.
TargetCurve ReadTargetCurve(const std::string& text, const std::string& name);

// True for text whose equaliser content is a GraphicEQ line and no filters.
bool LooksLikeGraphicEq(const std::string& text);

double TargetAt(const TargetCurve& curve, double frequency);

// How far a plan's response (of the sections the engine runs at fs) lies from
// the curve, 20 Hz to 16 kHz, after the best constant offset.
struct FitError {
    double maxDb = 0.0;
    double rmsDb = 0.0;
};
FitError CurveError(const TargetCurve& curve, const EqPlan& plan, double sampleRate);

// Appends `filters` sections fitted to the curve at sampleRate (a low shelf,
// peaking sections and a high shelf; peaking sections alone below three) and
// adds a preamp keeping their peak at 0 dB; returns the error. Deterministic:
// fixed starting points, no random search. Throws for a filter count outside
// 1 .. 40, a curve flat where the error is measured, a fit that does not
// converge or cannot be designed at this rate, or one needing a preamp
// beyond PresetPreampLimitDb. Gains stay within 12 dB.
FitError FitCurve(const TargetCurve& curve, int filters, double sampleRate, const std::string& origin, EqPlan* plan);

// A GraphicEQ file read as a preset is fitted with this many filters at this
// rate (the fit's cookbook filters are then designed at the stream's rate).
inline constexpr int GraphicEqPresetFilters = 10;
inline constexpr double GraphicEqPresetRate = 48000.0;
