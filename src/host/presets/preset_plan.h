// The presets room (src/host/presets): a reader per format family (text
// configurations, coefficient lists and biquad blocks; CamillaDSP,
// EasyEffects and PipeWire files beside preset_formats.h), --band values, the
// plan they fill, its conversion into settings blocks, the peak gain and
// headroom, and the writers of other programs' formats.
//
// The plan is what the user asked the equaliser to do, gathered from preset
// files and band options before the stream's sample rate is known, and its
// conversion into the settings block that the engine takes at one rate. Every reader
// and BuildUpload report problems by throwing std::runtime_error with a
// message that names the file and line (or the option) and what is wrong;
// ConvertStages is the allocation-free core beneath BuildUpload.
#pragma once

#include <stereq/stereq.h>
#include <stereq/stereq_host.h>

#include "eq/biquad_design.h"
#include "host/presets/lsp_designs.h"

#include <string>
#include <string_view>
#include <vector>

// What the readers accept. A preset file is read whole and holds at most
// PresetSizeLimit bytes; values beyond these limits are refused with their
// line: filter gains (a boost beyond them only clips), the preamp (alone and
// summed), the peak gain of a raw coefficient section, and Q (and bandwidth):
// the designs stay stable in single precision far beyond these, but below
// the least Q a band spans the whole audio range, above the largest it is
// narrower than a sixtieth of an octave, and a pass filter's resonance (about
// Q) must stay within the gain limit.
inline constexpr size_t PresetSizeLimit = size_t{1} << 20;
inline constexpr double PresetGainLimitDb = 30.0;
inline constexpr double PresetPreampLimitDb = 60.0;
inline constexpr double PresetSectionGainLimitDb = 60.0;
inline constexpr double PresetQMin = 0.025;
inline constexpr double PresetQMax = 100.0;
inline constexpr double PresetPassQMax = 31.6;
inline constexpr double PresetBandwidthLimitOct = 10.0;
inline constexpr double PresetSlopeLimitDb = 24.0;

// The preset formats the readers recognise, one entry each, named in the
// message for a file that matches none (readers of new formats add theirs).
inline constexpr const char* KnownPresetFormats[] = {
    "equaliser text configuration (\"Preamp: -6 dB\", \"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\")",
    "coefficient lists (b0 b1 b2 a1 a2, or b0 b1 b2 a0 a1 a2, on each line)",
    "biquad blocks (\"biquad1, b0=..., b1=..., b2=..., a1=..., a2=...,\")",
    "CamillaDSP YAML configurations",
    "EasyEffects equalizer presets (JSON)",
    "PipeWire filter-chain configurations",
    "GraphicEQ curves (fitted with ten filters)",
};
// KnownPresetFormats joined with "; ".
std::string KnownPresetFormatList();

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
    LowShelfFirstOrder,   // first-order bilinear shelves whose Fc is the gain midpoint (CamillaDSP's FO shelves)
    HighShelfFirstOrder,
    LspSection,       // one section of an LSP equaliser band (EasyEffects), designed at the stream's rate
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
    LspBand lsp{};              // LspSection only: the band, and which of its sections this is
    int lspSection = 0;
    std::string origin;         // "file:line" or "--band 2", for messages
    std::string label;          // short text for the plot marker
};

// One channel's filters and preamp, for presets whose channels differ.
struct ChannelStages {
    std::vector<EqStage> stages;
    double preampDb = 0.0;
    std::string preampOrigin;
};

struct EqPlan {
    std::vector<EqStage> stages;
    double preampDb = 0.0;      // several preamps add up
    std::string preampOrigin;
    std::vector<std::string> warnings;  // stages skipped on request, with their origin
    // A preset that equalises its channels differently: stages and preampDb
    // above are then the left (or mid) channel's, `right` the right (or
    // side) channel's. midSide: the channels are mid and side.
    bool split = false;
    ChannelStages right;
    bool midSide = false;
};

// Where a reader's filter goes: both channels, or one of them.
inline constexpr int BothChannels = -1;

// The plan of one channel (0 left or mid, 1 right or side), one setting for
// both; the plan itself for a plan that is not split.
EqPlan ChannelOf(const EqPlan& plan, int channel);

// Makes the plan split (both channels holding what it held), if it is not.
void SplitChannels(EqPlan* plan);

// Adds a filter or a preamp to the target channel(s), splitting the plan
// for one channel. AddPreampTo checks the sum against the preamp limit.
void AddStageTo(EqPlan* plan, int target, const EqStage& stage);
void AddPreampTo(EqPlan* plan, int target, double db, const std::string& where);

// Appends `from` (read on its own) to `into`: to both channels, or with a
// target channel the filters of `from` that reach that channel.
void MergePlan(EqPlan* into, const EqPlan& from, int target);

// The longer channel's filter count, and both channels' together.
size_t LongestChannel(const EqPlan& plan);
size_t StageCount(const EqPlan& plan);

// RequireSomeFilter for plans whose channels may differ: some channel must
// have gained a filter that is not flat.
void RequireSomeFilterInChannels(const EqPlan& before, const EqPlan& after, const std::string& name);

struct PresetOptions {
    // LS/HS with Q read as centre-frequency shelves, as older exports meant them.
    bool shelvesAsCentre = false;
    // Stages that are not equalisation are skipped with a warning instead of refused.
    bool skipUnsupported = false;
    // For files whose channels are equalised differently: 0 left, 1 right; -1
    // when both channels must agree.
    int channel = -1;
};


// The structured formats (CamillaDSP YAML, EasyEffects JSON, PipeWire
// filter-chain configurations), recognised from their content: returns false
// for text that is none of them, else reads it into plan (throwing as the
// other readers do) and returns true.
bool ReadOtherPresetFormat(const std::string& text, const std::string& name, const PresetOptions& options,
                           EqPlan* plan);

// The bounds the text reader holds its filters to (gain, Q, bandwidth, slope,
// a raw section's gain), for a stage another reader made; throws naming the
// stage's origin.
void CheckStageLimits(const EqStage& stage);
void CheckPreampLimit(double preampDb, const std::string& where);

// A stage that is not equalisation: refused, or skipped with a warning when
// the options allow it.
void RefuseOrSkip(const std::string& where, const std::string& why, const PresetOptions& options, EqPlan* plan);

// Refuses a read that added no filter (and no gain), or only flat ones: the
// output would be the input, which a user who asked for equalisation must hear of.
void RequireSomeFilter(const EqPlan& before, const EqPlan& after, const std::string& name);
// Flat: a gain whose linear factor rounds to 1 in single precision; a stage
// whose only effect is such a gain, or a section whose numerator equals its
// denominator in single precision. Filters that shape the response (pass,
// notch, all-pass) are never flat.
bool GainIsFlat(double db);
// Peaking filters and shelves: kinds whose effect is set by their gain.
bool ShapesByGain(StageKind kind);
bool StageIsFlat(const EqStage& stage);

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
// A file that holds no filter, or matches no format, is refused.
void ReadPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan);

// The same for the bytes of a file already in memory; `name` stands for the
// file in messages.
void ReadPresetText(const std::string& bytes, const std::string& name, const PresetOptions& options, EqPlan* plan);

// The bytes of a preset file: only a regular file (a directory, device, FIFO
// or socket is refused without blocking on it) of at most PresetSizeLimit bytes.
std::string ReadPresetBytes(const std::string& path);

// A preset file's bytes as UTF-8 text: a UTF-8 byte-order mark dropped,
// UTF-16 with a byte-order mark decoded; anything else that is not UTF-8
// text (other encodings, binary data, control bytes) refused. Its characters
// are then settled as text_characters.h says (line ends, spaces, invisible
// and reordering characters); notes of what was ignored go to *notes.
std::string DecodePresetText(std::string_view bytes, const std::string& name,
                             std::vector<std::string>* notes = nullptr);

// Parses one --band value ("peaking 1000 Hz 6 dB Q 2") and appends it.
void AddBandArgument(const std::string& text, int index, EqPlan* plan);

// Converts the plan for a stream at sampleRate: the band form when every stage
// fits it, else the coefficient form with each section designed by the
// library's own designer. Throws when more than ten sections would be needed
// or a stage cannot be designed at this rate.
EqUpload BuildUpload(const EqPlan& plan, double sampleRate);

// The conversion for a chain of instances: one block (exactly BuildUpload's)
// for up to ten sections, else blocks of ten sections in order, the preamp in
// the last, up to StereqChainMaxBlocks. Markers cover every block.
struct EqBlocks {
    std::vector<EqUpload> blocks;
    std::vector<BandMarker> markers;
};
EqBlocks BuildBlocks(const EqPlan& plan, double sampleRate);

// The cascade's highest gain (dB, preamp included) from 10 Hz to fs/2, and where.
struct PeakGain {
    double db;
    double frequency;
};
PeakGain FindPeakGain(const EqBlocks& blocks, double sampleRate);

// FindPeakGain of the plan's blocks; for a split plan, of the louder channel.
PeakGain PlanPeakGain(const EqPlan& plan, double sampleRate);

// The markers of the plan's blocks; for a split plan each channel's, their
// labels led by the channel ("L: ", "R: "; "M: ", "S: ").
std::vector<BandMarker> PlanMarkers(const EqPlan& plan, double sampleRate);

// Lowers the plan's preamp so the peak gain at this rate is at most 0 dB
// (the cut rounded up to 0.01 dB); returns the cut, 0 when none is needed.
double AutoPreamp(EqPlan* plan, double sampleRate);

// The sections an engine instance runs for one block at this rate (band-form
// blocks designed as the engine designs them).
std::vector<BiquadCoeffs> EngineSections(const EqUpload& block, double sampleRate);

// What an engine instance is sent for one block of a plan: ParamEqSettings
// with BuildBlocks' block (the same words), or the engine's ParamChannelSettings
// for a split plan, and in double precision for a block whose single-precision
// form would carry float coefficients (a preamp folded into ten filters, pass
// filters with their own Q, raw sections): its sections are then designed in
// double (DesignBiquadDouble, the preamp folded in double), so that double
// mode runs the filters exactly.
struct EngineUpload {
    uint32_t param = ParamEqSettings;
    std::vector<uint32_t> words;  // the value block, little-endian words
    int sections = 0;             // sections the instance runs (the longer channel's)
    bool coefficientForm = false; // some channel's sections are coefficients
};
std::vector<EngineUpload> BuildEngineUploads(const EqPlan& plan, double sampleRate, uint32_t precision);

// The sections an engine instance in double mode runs for one upload on one
// channel (0 or 1), designed as the engine designs them: band-form blocks
// with DesignBiquadDouble, float coefficients widened, double sections as
// they are. A channel that passes its samples gives none.
std::vector<DoubleCoeffs> DoubleModeSections(const EngineUpload& upload, double sampleRate, int channel);

// Other programs' formats to write a plan in.
enum class PresetFormat { EqText, CamillaDsp, EasyEffects, PipeWire, Biquads };

// The format for a name (eqtext, camilladsp, easyeffects, pipewire, biquads)
// or a file name's extension (.txt .yml .yaml .json .conf); false if none.
bool PresetFormatFor(const std::string& nameOrPath, bool fromExtension, PresetFormat* format);

// The plan in that format, its response kept exactly (at sampleRate where a
// conversion depends on the rate: those are added to notes). Throws when a
// filter cannot be written in the format.
std::string WritePreset(const EqPlan& plan, PresetFormat format, double sampleRate, std::vector<std::string>* notes);

// Why a conversion failed, and where: the stage's index (-1: none in
// particular) and, for a frequency out of range, the frequency concerned.
enum class ConvertFault {
    None, FrequencyRange, SlopeTooSteep, UnstableSection, NotDesignable, TooManySections,
    ShelfCornerRange,     // a corner shelf's design frequency moved beyond Nyquist
    PreampNotDesignable,  // the preamp (stage -1) cannot be carried at this gain
};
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

// ConvertStages in double: the same stages and preamp as sections designed
// with DesignBiquadDouble at the rate the engine designs with (coefficient
// lines divided in double), the preamp folded into the first section (or a
// section of its own when there is none). Faults as ConvertStages'.
ConvertResult ConvertStagesDouble(const EqStage* stages, size_t count, double preampDb, double sampleRate,
                                  DoubleCoeffs sections[StereqMaxSections], size_t* sectionCount);

// A shelf stage as the centre-frequency shelf its design uses: corner
// frequencies moved to the centre, a slope turned into Q. firstOrder: a 6 dB
// per octave corner shelf, which is designed as a first-order shelf at the
// moved frequency. False when the slope is too steep for the gain.
struct CentreShelf {
    double frequency = 0.0;
    double q = 0.0;
    bool firstOrder = false;
    bool moved = false;  // a corner frequency moved to the centre
};
bool CentreShelfOf(const EqStage& stage, CentreShelf* centre);

// A StereqFilter as a stage of the plan; false for a kind that does not exist.
bool FilterAsStage(const StereqFilter& filter, EqStage* stage);

// The stage in the conventions of StereqFilter, so that converting the filter
// gives the stage's own sections at every rate; false with the reason when
// no such filter exists (coefficient lines, bandwidths in octaves, which
// depend on the rate, and the library's own shelves and gains).
bool StageAsFilter(const EqStage& stage, StereqFilter* filter, std::string* why);

// The message for a fault, as BuildUpload throws it (without the origin).
std::string DescribeFault(const ConvertResult& result, double sampleRate);
