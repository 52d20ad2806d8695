// The equaliser a command was asked for: presets and bands read by the host
// library, and their conversion into a settings block for one sample rate.
// Every function reports problems by throwing std::runtime_error with the
// host library's message (file and line, or the option, and the reason).
#pragma once

#include <stereq/stereq_host.h>

#include <memory>
#include <string>
#include <vector>

struct PresetOptions {
    // LS/HS with Q read as centre-frequency shelves, as older exports meant them.
    bool shelvesAsCentre = false;
};

struct EqPlan {
    std::shared_ptr<StereqPreset> preset;
    EqPlan();
    int FilterCount() const { return StereqPresetFilterCount(preset.get()); }
};

// A point of interest on the response plot: a filter's nominal frequency
// (0 for entries without one, such as the preamp, listed in the legend only).
struct BandMarker {
    double frequency;
    std::string label;
};

struct EqUpload {
    std::vector<float> words;   // the ParamEqSettings block, exactly the words its header calls for
    bool coefficientForm = false;
    int sections = 0;
    std::vector<BandMarker> markers;
};

void AddPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan);
void AddPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);
// One band in stereq's own terms ("peaking 1000 Hz 6 dB Q 2"), numbered in messages.
void AddBand(const std::string& text, int index, EqPlan* plan);

EqUpload UploadFor(const EqPlan& plan, double sampleRate);
