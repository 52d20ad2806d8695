// The sections the engine runs for a settings block or an upload, in either
// precision, designed with the engine's own designer: what headroom, exact
// responses and SOS exports are computed from.
#pragma once

#include <cstdint>
#include <vector>

#include <stereq/stereq_host.h>

#include "eq/biquad_design.h"

// A ParamEqSettings block (little-endian words, the header's whole count of
// bands or sections) as run at sampleRate: nothing when its flat word is 1.
std::vector<DoubleCoeffs> BlockSections(const float* words, double sampleRate, uint32_t precision);

// Channel `channel` (0: left or mid, 1: right or side) of an upload;
// *midSide (may be null) tells which pair the channels are. False for an
// upload the engine would refuse.
bool UploadSections(const StereqUpload& upload, double sampleRate, uint32_t precision, int channel,
                    std::vector<DoubleCoeffs>* sections, bool* midSide);
