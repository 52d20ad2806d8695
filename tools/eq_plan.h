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
    // Stages that are not equalisation skipped with a warning instead of refused.
    bool skipUnsupported = false;
    // For files that equalise the channels differently: 0 left, 1 right, -1 neither.
    int channel = -1;
    // The file's filters go to this channel only (0 left, 1 right; -1 both).
    int target = -1;
};

struct EqPlan {
    std::shared_ptr<StereqPreset> preset;
    uint32_t precision = PrecisionDouble;  // the engine's ParamPrecision
    bool ChannelsDiffer() const { return StereqPresetChannelsDiffer(preset.get()) != 0; }
    // The channels are mid (the left one's filters) and side (the right one's).
    void SetMidSide() { StereqPresetSetMidSide(preset.get(), 1); }
    EqPlan();
    int FilterCount() const { return StereqPresetFilterCount(preset.get()); }
    // What the readers skipped or ignored, with its file and place.
    std::vector<std::string> Warnings() const;
};

// A point of interest on the response plot: a filter's nominal frequency
// (0 for entries without one, such as the preamp, listed in the legend only).
struct BandMarker {
    double frequency;
    std::string label;
};

// The settings for one rate: one block for up to ten sections, else a block
// per instance of a chain (ten sections each).
struct EqUpload {
    std::vector<StereqUpload> uploads;     // one per instance, for `precision`
    bool coefficientForm = false;          // some block is in the coefficient form
    bool channelsDiffer = false;           // each channel has its own filters
    bool midSide = false;                  // ... and they are mid and side
    int sections = 0;                      // over all blocks (the longer channel's)
    uint32_t precision = PrecisionDouble;  // the engine's ParamPrecision, for every instance
    std::vector<BandMarker> markers;
    int Instances() const { return static_cast<int>(uploads.size()); }
};

void AddPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan);
void AddPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);
// One band in stereq's own terms ("peaking 1000 Hz 6 dB Q 2"), numbered in messages.
void AddBand(const std::string& text, int index, EqPlan* plan);

EqUpload UploadFor(const EqPlan& plan, double sampleRate);

// The cascade's highest gain at this rate (dB, preamp included) and where.
struct Peak {
    double db = 0.0;
    double frequency = 0.0;
};
Peak PeakOf(const EqPlan& plan, double sampleRate);

// Lowers the preamp so the peak is at most 0 dB; returns the cut in dB (0: none needed).
double LowerPreampToPeak(EqPlan* plan, double sampleRate);
