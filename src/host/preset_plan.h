// What the user asked the equaliser to do, gathered from preset files and
// band options before the stream's sample rate is known, and its conversion
// into the settings block that the engine takes at one rate. Every reader
// and BuildUpload report problems by throwing std::runtime_error with a
// message that names the file and line (or the option) and what is wrong;
// ConvertStages is the allocation-free core beneath BuildUpload.
#pragma once

#include <stereq/stereq.h>
#include <stereq/stereq_host.h>

#include <string>
#include <vector>

// Filter kinds in the parametrisation of the source that names them.
enum class StageKind {
    Peaking,          // cookbook peaking: Q or bandwidth in octaves
    LowShelfCentre,   // cookbook shelves at the centre frequency (LSC, HSC)
    HighShelfCentre,
    LowShelfCorner,   // shelves whose Fc is a corner frequency (LS, HS with a slope or Q)
    HighShelfCorner,
    LowPass,          // cookbook second-order pass filters, any Q
    HighPass,
    BandPass,
    Notch,
    AllPass,
    Coefficients,     // one section, b0 b1 b2 a0 a1 a2 with the usual signs
    OwnBand,          // a band in the library's own parametrisation (--band)
};

struct EqStage {
    StageKind kind = StageKind::OwnBand;
    double frequency = 0.0;     // Hz, as written
    double gainDb = 0.0;
    double q = 0.0;             // 0: not given
    double bandwidthOct = 0.0;  // 0: not given
    double slopeDb = 0.0;       // 0: not given
    BandSpec own{};             // OwnBand only
    double coeffs[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};  // Coefficients only
    std::string origin;         // "file:line" or "--band 2", for messages
    std::string label;          // short text for the plot marker
};

struct EqPlan {
    std::vector<EqStage> stages;
    double preampDb = 0.0;      // several preamps add up
    std::string preampOrigin;
};

struct PresetOptions {
    // LS/HS with Q read as centre-frequency shelves, as older exports meant them.
    bool shelvesAsCentre = false;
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

// Reads a preset file (equaliser text configuration, a plain coefficient list
// or a biquad block file; recognised from its content) and appends to plan.
void ReadPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan);

// The same for text already in memory; `name` stands for the file in messages.
void ReadPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);

// Parses one --band value ("peaking 1000 Hz 6 dB Q 2") and appends it.
void AddBandArgument(const std::string& text, int index, EqPlan* plan);

// Converts the plan for a stream at sampleRate: the band form when every stage
// fits it, else the coefficient form with each section designed by the
// library's own designer. Throws when more than ten sections would be needed
// or a stage cannot be designed at this rate.
EqUpload BuildUpload(const EqPlan& plan, double sampleRate);

// Why a conversion failed, and where: the stage's index (-1: none in
// particular) and, for a frequency out of range, the frequency concerned.
enum class ConvertFault { None, FrequencyRange, SlopeTooSteep, UnstableSection, NotDesignable, TooManySections };
struct ConvertResult {
    ConvertFault fault = ConvertFault::None;
    int32_t stage = -1;
    double frequency = 0.0;
};

// The conversion itself, without allocating: count stages and a preamp into
// all StereqSettingsMaxWords words (unused ones zero). On a fault the words are
// not touched. Reads only the stages' numeric fields.
ConvertResult ConvertStages(const EqStage* stages, size_t count, double preampDb, double sampleRate,
                            float words[StereqSettingsMaxWords], StereqSettingsInfo* info);

// The message for a fault, as BuildUpload throws it (without the origin).
std::string DescribeFault(const ConvertResult& result, double sampleRate);
