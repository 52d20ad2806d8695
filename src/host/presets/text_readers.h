// The readers of the line-oriented preset formats, each given the file's
// lines (text_scan's SplitLines) and its name for messages:
//  - read_eqtext.cpp: the text configuration that headphone-correction
//    databases and system-wide PC equalisers publish ("Preamp: -6 dB",
//    "Filter 1: ON PK Fc 105 Hz Gain 3.3 dB Q 0.70");
//  - read_coefficients.cpp: plain coefficient lists (b0 b1 b2 a1 a2 or
//    b0 b1 b2 a0 a1 a2 per line) and biquad blocks ("biquad1, b0=..., ...").
// Each appends to the plan and throws naming file and line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/presets/preset_plan.h"

// What the configuration lines held: whether any line was one the format
// defines (a preamp or a filter, switched on or not), and the preamps' sum.
struct ConfigurationRead {
    bool recognised = false;
    double filePreampDb = 0.0;
};
ConfigurationRead ReadConfigurationLines(const std::vector<std::string_view>& lines, const std::string& name,
                                         const PresetOptions& options, EqPlan* plan);

void ReadCoefficientList(const std::vector<std::string_view>& lines, const std::string& name, EqPlan* plan);
void ReadBiquadBlocks(const std::vector<std::string_view>& lines, const std::string& name, EqPlan* plan);

// A line of numbers separated by blanks, commas or semicolons. Returns false
// at the first word that is not a whole number (its position in *bad).
bool ReadNumberList(std::string_view line, std::vector<double>* out, size_t* bad);

// A raw section's checks (b0 b1 b2 a0 a1 a2): a0 nonzero, a numerator that
// does not vanish in single precision, and, for a section whose poles lie
// inside the unit circle, a peak gain within +-PresetSectionGainLimitDb (a
// section below the negative limit everywhere mutes).
void CheckSection(const double c[6], const std::string& where);
