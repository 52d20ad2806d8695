// The C face of the preset readers and converter: C++ exceptions stop here
// and become a status and a message in the caller's buffer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/api/host_errors.h"
#include "host/fit/curve_fit.h"
#include "host/live/live_eq.h"
#include "host/presets/preset_plan.h"
#include "interface/little_endian.h"

// The handle the C callers hold. Its plan is the only state kept between calls: reading, adding
// bands or filters, fitting and the automatic preamp change it through AddToPlan, while uploads,
// blocks, markers and written text are computed from it anew on each call.
struct StereqPreset {
    EqPlan plan;
};

namespace {

// The channel a read goes to (StereqPresetForLeft, ForRight), or both.
int TargetFor(uint32_t flags) {
    // Left would win if both bits were set, so the readers turn such flags away with
    // ConflictingFlags before they get here.
    if ((flags & StereqPresetForLeft) != 0) return 0;
    if ((flags & StereqPresetForRight) != 0) return 1;
    return BothChannels;
}

// The two pairs are independent. The Channel flags set the reader's channel option and the For
// flags choose where the result is merged, so StereqPresetChannelLeft with StereqPresetForRight is
// a valid request.
bool ConflictingFlags(uint32_t flags) {
    const auto both = [flags](uint32_t a, uint32_t b) { return (flags & a) != 0 && (flags & b) != 0; };
    return both(StereqPresetChannelLeft, StereqPresetChannelRight) || both(StereqPresetForLeft, StereqPresetForRight);
}

// The one-block functions take one setting for both channels.
void RequireShared(const EqPlan& plan) {
    // Reports by throwing, so it must be called inside Guarded, which turns the text into the
    // caller's message.
    if (plan.split) {
        throw std::runtime_error(
            "the preset equalises its channels differently; its settings are per-channel uploads (StereqPresetUpload)");
    }
}

bool IsPrecision(uint32_t precision) { return precision == PrecisionSingle || precision == PrecisionDouble; }

// With neither channel flag, channel keeps the default that PresetOptions gives it.
PresetOptions OptionsFor(uint32_t flags) {
    PresetOptions o;
    o.shelvesAsCentre = (flags & StereqPresetShelvesAsCentre) != 0;
    o.skipUnsupported = (flags & StereqPresetSkipUnsupported) != 0;
    if ((flags & StereqPresetChannelLeft) != 0) o.channel = 0;
    if ((flags & StereqPresetChannelRight) != 0) o.channel = 1;
    return o;
}

// Runs a reader on a copy of the plan and keeps the copy only when it
// succeeds, so a refused file adds nothing.
template <typename Read>
int32_t AddToPlan(StereqPreset* preset, char* error, size_t errorSize, Read read) {
    // Checked before Guarded runs, since the body dereferences the preset at once. Callers that
    // pass their preset straight on need no null check of their own.
    if (preset == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no preset given");
    return Guarded(error, errorSize, [&] {
        // The reader gets only the copy. If it throws halfway, after adding some stages for
        // instance, the copy is dropped and preset->plan has not been touched. A reader must
        // therefore not change preset->plan itself: the assignment below would overwrite that.
        EqPlan plan = preset->plan;
        read(&plan);
        preset->plan = std::move(plan);
        return ReportOk(error, errorSize);
    });
}

// A converted block as the C functions hand it out: the words its header
// calls for, zeros after them.
void CopyBlockOut(const EqUpload& up, float words[StereqSettingsMaxWords], StereqSettingsInfo* info) {
    // Cleared first, so words left from an earlier, longer block cannot remain behind a shorter
    // one. The block must fit in StereqSettingsMaxWords, as the copy takes its length from
    // up.words alone.
    std::memset(words, 0, StereqSettingsMaxWords * sizeof(float));
    std::memcpy(words, up.words.data(), up.words.size() * sizeof(float));
    if (info != nullptr) {
        info->sections = up.sections;
        info->coefficientForm = up.coefficientForm ? 1 : 0;
        info->words = static_cast<int32_t>(up.words.size());
    }
}

// Second-order kinds need a usable Q; the designs would quietly pass audio
// through otherwise.
bool HasUsableValues(const StereqFilter& f) {
    // NaN and the infinities are refused for all three values, even for kinds that make no use of
    // one of them.
    if (!std::isfinite(f.frequency) || !std::isfinite(f.gainDb) || !std::isfinite(f.q)) return false;
    // This rests on the order of the kinds: StereqFilterLowPass1 and everything numbered after it
    // count as first order. A new second-order kind must come before it, or a Q of 0 would be let
    // through.
    const bool firstOrder = f.kind >= StereqFilterLowPass1;
    return firstOrder || f.q > 0.0;
}

}  // namespace

extern "C" {

// Gives null when memory runs out instead of throwing across the C boundary. The other functions
// accept a null handle and answer with an error, a zero or no action.
StereqPreset* StereqPresetCreate(void) { return new (std::nothrow) StereqPreset; }

void StereqPresetFree(StereqPreset* preset) { delete preset; }

int32_t StereqPresetReadText(StereqPreset* preset, const char* text, size_t length, const char* name, uint32_t flags,
                             char* error, size_t errorSize) {
    if (text == nullptr && length > 0) return ReportError(error, errorSize, StereqHostInvalid, "no text given");
    if (ConflictingFlags(flags)) {
        return ReportError(error, errorSize, StereqHostInvalid, "choose the left or the right channel, not both");
    }
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) {
        const std::string file = name == nullptr ? "preset" : name;
        // The text is read into an empty plan of its own, so the check for a filter judges this
        // text alone. Read straight into the preset, a text without filters would pass on the
        // strength of those already there. MergePlan then adds the result to one channel or both.
        EqPlan read;
        ReadPresetText(std::string(text == nullptr ? "" : text, length), file, OptionsFor(flags), &read);
        RequireSomeFilterInChannels(EqPlan{}, read, file);
        MergePlan(plan, read, TargetFor(flags));
    });
}

int32_t StereqPresetReadFile(StereqPreset* preset, const char* path, uint32_t flags, char* error, size_t errorSize) {
    if (path == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no file name given");
    if (ConflictingFlags(flags)) {
        return ReportError(error, errorSize, StereqHostInvalid, "choose the left or the right channel, not both");
    }
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) {
        EqPlan read;
        ReadPresetFile(path, OptionsFor(flags), &read);
        // The path serves as the name in this check's message, where StereqPresetReadText uses the
        // caller's name or "preset".
        RequireSomeFilterInChannels(EqPlan{}, read, path);
        MergePlan(plan, read, TargetFor(flags));
    });
}

int32_t StereqPresetAddBand(StereqPreset* preset, const char* spec, int32_t index, char* error, size_t errorSize) {
    if (spec == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no band given");
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) { AddBandArgument(spec, index, plan); });
}

int32_t StereqPresetFilterCount(const StereqPreset* preset) {
    return preset == nullptr ? 0 : static_cast<int32_t>(LongestChannel(preset->plan));
}

int32_t StereqPresetChannelsDiffer(const StereqPreset* preset) { return preset != nullptr && preset->plan.split ? 1 : 0; }

// Switching on splits the channels before the flag is set. Switching off only clears the flag and
// does not undo the split, so the preset does not return to its earlier form.
int32_t StereqPresetSetMidSide(StereqPreset* preset, int32_t midSide) {
    if (preset == nullptr) return StereqHostInvalid;
    if (midSide != 0) SplitChannels(&preset->plan);
    preset->plan.midSide = midSide != 0;
    return StereqHostOk;
}

// Returns a count and not a status, so every failure gives 0. The message buffer tells a failure
// from a preset that needs no upload, for which it is left empty.
int32_t StereqPresetUploadCount(const StereqPreset* preset, double sampleRate, uint32_t precision, char* error,
                                size_t errorSize) {
    if (preset == nullptr) return ReportError(error, errorSize, 0, "no preset given");
    if (!RateFits(sampleRate, error, errorSize)) return 0;
    if (!IsPrecision(precision)) {
        return ReportError(error, errorSize, 0, "the precision must be PrecisionSingle or PrecisionDouble");
    }
    int32_t n = 0;
    const int32_t status = Guarded(error, errorSize, [&] {
        n = static_cast<int32_t>(BuildEngineUploads(preset->plan, sampleRate, precision).size());
        return ReportOk(error, errorSize);
    });
    // A failure inside Guarded comes back as a status, which must not leak out as if it were a
    // number of uploads.
    return status == StereqHostOk ? n : 0;
}

// Each call builds the full list again and picks one entry. The index range is the one
// StereqPresetUploadCount reports for the same rate and precision; another rate or precision may
// give a different list.
int32_t StereqPresetUpload(const StereqPreset* preset, double sampleRate, uint32_t precision, int32_t index,
                           StereqUpload* upload, char* error, size_t errorSize) {
    if (preset == nullptr || upload == nullptr || index < 0) {
        return ReportError(error, errorSize, StereqHostInvalid, "no preset or upload given");
    }
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    if (!IsPrecision(precision)) {
        return ReportError(error, errorSize, StereqHostInvalid, "the precision must be PrecisionSingle or PrecisionDouble");
    }
    return Guarded(error, errorSize, [&] {
        const std::vector<EngineUpload> all = BuildEngineUploads(preset->plan, sampleRate, precision);
        // The cast to an unsigned type is sound because negative indices were turned away above;
        // -1 would otherwise become a huge number.
        if (static_cast<size_t>(index) >= all.size()) {
            return ReportError(error, errorSize, StereqHostInvalid, "no upload of that index");
        }
        const EngineUpload& up = all[static_cast<size_t>(index)];
        // Clears the whole record, so the part of block beyond the copied words reads as zeros.
        std::memset(upload, 0, sizeof(*upload));
        upload->param = up.param;
        upload->words = static_cast<int32_t>(up.words.size());
        upload->sections = up.sections;
        upload->coefficientForm = up.coefficientForm ? 1 : 0;
        // Words are 32-bit units at either precision, so the byte count is four times
        // upload->words.
        std::memcpy(upload->block, up.words.data(), up.words.size() * sizeof(uint32_t));
        return ReportOk(error, errorSize);
    });
}

double StereqPresetPreampDb(const StereqPreset* preset) { return preset == nullptr ? 0.0 : preset->plan.preampDb; }

int32_t StereqPresetWarningCount(const StereqPreset* preset) {
    return preset == nullptr ? 0 : static_cast<int32_t>(preset->plan.warnings.size());
}

// Has no error buffer: a bad index gives StereqHostInvalid and leaves text alone. A long warning
// is cut to textSize - 1 bytes.
int32_t StereqPresetWarning(const StereqPreset* preset, int32_t index, char* text, size_t textSize) {
    if (preset == nullptr || index < 0 || static_cast<size_t>(index) >= preset->plan.warnings.size()) {
        return StereqHostInvalid;
    }
    CopyMessage(text, textSize, preset->plan.warnings[static_cast<size_t>(index)].c_str());
    return StereqHostOk;
}

int32_t StereqPresetSettings(const StereqPreset* preset, double sampleRate, float words[StereqSettingsMaxWords],
                             StereqSettingsInfo* info, char* error, size_t errorSize) {
    if (preset == nullptr || words == nullptr) {
        return ReportError(error, errorSize, StereqHostInvalid, "no preset or settings block given");
    }
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    return Guarded(error, errorSize, [&] {
        // Checked before the build, so a preset with differing channels gets the message that
        // points to StereqPresetUpload.
        RequireShared(preset->plan);
        CopyBlockOut(BuildUpload(preset->plan, sampleRate), words, info);
        return ReportOk(error, errorSize);
    });
}

// For a split preset this counts the single-precision engine uploads. Those are fetched with
// StereqPresetUpload, because StereqPresetBlockSettings refuses a split preset. A failure gives 0
// with a message.
int32_t StereqPresetBlockCount(const StereqPreset* preset, double sampleRate, char* error, size_t errorSize) {
    if (preset == nullptr) return ReportError(error, errorSize, 0, "no preset given");
    if (!RateFits(sampleRate, error, errorSize)) return 0;
    int32_t n = 0;
    const int32_t status = Guarded(error, errorSize, [&] {
        // Per-channel presets need as many instances as their longer channel.
        n = static_cast<int32_t>(preset->plan.split ? BuildEngineUploads(preset->plan, sampleRate, PrecisionSingle).size()
                                                    : BuildBlocks(preset->plan, sampleRate).blocks.size());
        return ReportOk(error, errorSize);
    });
    return status == StereqHostOk ? n : 0;
}

int32_t StereqPresetBlockSettings(const StereqPreset* preset, double sampleRate, int32_t index,
                                  float words[StereqSettingsMaxWords], StereqSettingsInfo* info, char* error,
                                  size_t errorSize) {
    if (preset == nullptr || words == nullptr || index < 0) {
        return ReportError(error, errorSize, StereqHostInvalid, "no preset or settings block given");
    }
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    return Guarded(error, errorSize, [&] {
        RequireShared(preset->plan);
        // The blocks are built again on each call, so walk through the indices with the same
        // sample rate that was given to StereqPresetBlockCount.
        const EqBlocks all = BuildBlocks(preset->plan, sampleRate);
        if (static_cast<size_t>(index) >= all.blocks.size()) {
            return ReportError(error, errorSize, StereqHostInvalid, "no block of that index");
        }
        CopyBlockOut(all.blocks[static_cast<size_t>(index)], words, info);
        return ReportOk(error, errorSize);
    });
}

// There is no message buffer, so 0 can mean a null preset, no markers or a failed computation.
int32_t StereqPresetMarkerCount(const StereqPreset* preset, double sampleRate) {
    if (preset == nullptr) return 0;
    try {
        return static_cast<int32_t>(PlanMarkers(preset->plan, sampleRate).size());
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t StereqPresetMarker(const StereqPreset* preset, double sampleRate, int32_t index, double* frequency,
                           char* label, size_t labelSize) {
    if (preset == nullptr || index < 0) return StereqHostInvalid;
    // No message buffer: the status alone says what went wrong.
    return Guarded(nullptr, 0, [&] {
        const std::vector<BandMarker> markers = PlanMarkers(preset->plan, sampleRate);
        if (static_cast<size_t>(index) >= markers.size()) return StereqHostInvalid;
        const BandMarker& m = markers[static_cast<size_t>(index)];
        // frequency may be null, and so may label, since CopyMessage ignores a null buffer. A
        // caller can thus ask for either one alone.
        if (frequency != nullptr) *frequency = m.frequency;
        CopyMessage(label, labelSize, m.label.c_str());
        return StereqHostOk;
    });
}

// The index is checked against the plan's shared list of stages before the split is looked at, so
// a split preset can answer StereqHostInvalid or StereqHostRefused, depending on the index.
int32_t StereqPresetFilter(const StereqPreset* preset, int32_t index, StereqFilter* filter, char* error,
                           size_t errorSize) {
    if (preset == nullptr || filter == nullptr || index < 0 ||
        static_cast<size_t>(index) >= preset->plan.stages.size()) {
        return ReportError(error, errorSize, StereqHostInvalid, "no such filter");
    }
    return Guarded(error, errorSize, [&] {
        if (preset->plan.split) {
            return ReportError(error, errorSize, StereqHostRefused,
                               "the preset equalises its channels differently; its filters are not one list");
        }
        const EqStage& stage = preset->plan.stages[static_cast<size_t>(index)];
        std::string why;
        // A plan can hold stages that StageAsFilter cannot express as a StereqFilter. The message
        // then joins the stage's origin to the reason, so the user can find the entry.
        if (!StageAsFilter(stage, filter, &why)) {
            return ReportError(error, errorSize, StereqHostRefused, (stage.origin + ": " + why).c_str());
        }
        return ReportOk(error, errorSize);
    });
}

// All or nothing: if the third of five filters is refused, the first two are not added and the
// preamp stays as it was, because the work is done on AddToPlan's copy.
int32_t StereqPresetAddFilters(StereqPreset* preset, const StereqFilter* filters, int32_t count, double preampDb,
                               char* error, size_t errorSize) {
    if (count < 0 || (count > 0 && filters == nullptr)) {
        return ReportError(error, errorSize, StereqHostInvalid, "no filters given");
    }
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) {
        if (!std::isfinite(preampDb)) throw std::runtime_error("preamp: not a number of dB");
        // The limit applies to the sum: with -6 dB in the plan and 8 dB added, 2 dB is checked.
        // This comes before any filter is looked at.
        CheckPreampLimit(plan->preampDb + preampDb, "preamp");
        for (int32_t i = 0; i < count; ++i) {
            // Skipped before its values are checked, so an unused entry may hold anything. It
            // still counts in the numbering: when the first entry is off and the second is bad,
            // the message says "filter 2".
            if (filters[i].kind == StereqFilterOff) continue;
            const std::string origin = "filter " + std::to_string(i + 1);
            EqStage stage;
            if (!FilterAsStage(filters[i], &stage)) throw std::runtime_error(origin + ": unknown filter kind");
            if (!HasUsableValues(filters[i])) throw std::runtime_error(origin + ": frequency, gain and Q must be numbers, Q above 0");
            stage.origin = origin;
            stage.label = origin;
            CheckStageLimits(stage);
            plan->stages.push_back(std::move(stage));
        }
        // Gains in dB add up. The origin is filled in only when empty, so an earlier source of the
        // preamp stays named; a preamp of 0 leaves both fields alone.
        if (preampDb != 0.0) {
            plan->preampDb += preampDb;
            if (plan->preampOrigin.empty()) plan->preampOrigin = "preamp";
        }
    });
}

// Converts without a preset handle or an error text: the status and failedFilter are the whole
// report. failedFilter stays -1 when no single filter is to blame, as for a bad rate or too many
// filters.
int32_t StereqFiltersToSettings(const StereqFilter* filters, int32_t count, double preampDb, double sampleRate,
                                float words[StereqSettingsMaxWords], StereqSettingsInfo* info, int32_t* failedFilter) {
    if (failedFilter != nullptr) *failedFilter = -1;
    if (words == nullptr || count < 0 || (count > 0 && filters == nullptr)) return StereqHostInvalid;
    if (!RateFits(sampleRate, nullptr, 0) || !std::isfinite(preampDb)) return StereqHostInvalid;
    // Default-constructed stages hold empty strings, which do not allocate.
    EqStage stages[StereqMaxSections];
    // Remembers which caller's filter each stage came from, since filters that are off leave no
    // stage. With off, A, off, B it holds 1 and 3, so a fault at stage 1 is reported as filter 3.
    int32_t stageFilter[StereqMaxSections];
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (filters[i].kind == StereqFilterOff) continue;
        // Tested before the slot is written, so stages cannot overrun. Only filters that are on
        // count towards StereqMaxSections; a longer list is fine if the rest are off.
        if (used == static_cast<size_t>(StereqMaxSections)) return StereqHostRefused;
        if (!FilterAsStage(filters[i], &stages[used]) || !HasUsableValues(filters[i])) {
            if (failedFilter != nullptr) *failedFilter = i;
            return StereqHostRefused;
        }
        stageFilter[used++] = i;
    }
    const ConvertResult r = ConvertStages(stages, used, preampDb, sampleRate, words, info);
    if (r.fault == ConvertFault::None) return StereqHostOk;
    // A negative r.stage means that the fault belongs to no stage; the guard keeps it from being
    // used as an index.
    if (failedFilter != nullptr && r.stage >= 0) *failedFilter = stageFilter[r.stage];
    return StereqHostRefused;
}

}  // extern "C"

extern "C" {

// Either result pointer may be null when only the other figure is wanted. Both are written only
// after the search has succeeded.
int32_t StereqPresetPeakGain(const StereqPreset* preset, double sampleRate, double* peakDb, double* frequency,
                             char* error, size_t errorSize) {
    if (preset == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no preset given");
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    return Guarded(error, errorSize, [&] {
        const PeakGain p = PlanPeakGain(preset->plan, sampleRate);
        if (peakDb != nullptr) *peakDb = p.db;
        if (frequency != nullptr) *frequency = p.frequency;
        return ReportOk(error, errorSize);
    });
}

// Takes finished settings blocks instead of a preset. It rebuilds each as an EqUpload, cut to the
// sections in use, and searches the peak over the whole set.
int32_t StereqSettingsPeakGain(const float* const* blocks, int32_t count, double sampleRate, double* peakDb,
                               double* frequency) {
    // The range test is written as a negated success, so a NaN rate, which fails every comparison,
    // is refused.
    if (blocks == nullptr || count < 1 || count > StereqChainMaxBlocks || !(sampleRate >= 1.0 && sampleRate <= 768000.0)) {
        return StereqHostInvalid;
    }
    try {
        EqBlocks all;
        for (int32_t b = 0; b < count; ++b) {
            // The header must be accepted before anything else is read, because its section count
            // decides how many words are copied from the caller's block. One bad block refuses the
            // whole call.
            if (blocks[b] == nullptr || !IsAcceptedSettingsHeader(blocks[b])) return StereqHostInvalid;
            EqUpload block;
            const float flat = LoadLittleEndian<float>(&blocks[b][0]);
            const float mode = LoadLittleEndian<float>(&blocks[b][2]);
            block.coefficientForm = mode != 0.0f;  // NaN too, as the engine reads it
            // Words per section in the coefficient and the parameter form; the three header words
            // come before them.
            const size_t per = block.coefficientForm ? 5 : 4;
            // A flat block passes the signal through: no sections count.
            const float count = flat == 1.0f ? 0.0f : LoadLittleEndian<float>(&blocks[b][1]);
            // Rounded up here but truncated in the stored header below. Where a count of 2.5 is
            // accepted in the 4-word form, 3 + 4 * 3 = 15 words are copied and the header says 2,
            // so the words always cover the stated count. A NaN count fails the comparison and
            // gives 0.
            const size_t sections = count > 0.0f ? static_cast<size_t>(std::ceil(count)) : 0;
            block.words.assign(blocks[b], blocks[b] + 3 + per * sections);
            // Also writes the 0 chosen for a flat block into the copy, which would otherwise still
            // claim its old sections with no words behind them. The caller's block is not changed.
            StoreLittleEndian(&block.words[1], std::trunc(count > 0.0f ? count : 0.0f));
            all.blocks.push_back(std::move(block));
        }
        const PeakGain p = FindPeakGain(all, sampleRate);
        if (peakDb != nullptr) *peakDb = p.db;
        if (frequency != nullptr) *frequency = p.frequency;
        return StereqHostOk;
    } catch (const std::bad_alloc&) {
        return StereqHostNoMemory;
    }
}

// AutoPreamp works on AddToPlan's copy, so a failure leaves the old preamp in place. The rate is
// checked before the preset, so with both wrong the message is about the rate.
int32_t StereqPresetAutoPreamp(StereqPreset* preset, double sampleRate, double* cutDb, char* error, size_t errorSize) {
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    double cut = 0.0;
    const int32_t status = AddToPlan(preset, error, errorSize, [&](EqPlan* plan) { cut = AutoPreamp(plan, sampleRate); });
    if (status == StereqHostOk && cutDb != nullptr) *cutDb = cut;
    return status;
}

}  // extern "C"

extern "C" {

// length receives the full size of the text, even when text is null or too small, so a first call
// can find the size. The notes have no such length and are simply cut to fit.
int32_t StereqPresetWrite(const StereqPreset* preset, int32_t format, double sampleRate, char* text, size_t textSize,
                          size_t* length, char* notes, size_t notesSize, char* error, size_t errorSize) {
    if (preset == nullptr || format < StereqFormatEqText || format > StereqFormatBiquads) {
        return ReportError(error, errorSize, StereqHostInvalid, "no preset given, or an unknown format");
    }
    if (!RateFits(sampleRate, error, errorSize)) return StereqHostInvalid;
    return Guarded(error, errorSize, [&] {
        std::vector<std::string> list;
        const std::string out = WritePreset(preset->plan, static_cast<PresetFormat>(format), sampleRate, &list);
        // What is written must be what the readers take (a fit's preamp within
        // their limit, say): read back before it is handed out.
        if (STEREQ_HOST_HAVE_YAML || format != StereqFormatCamillaDsp) {
            // An empty plan, so RequireSomeFilter judges the written text alone. In a build
            // without YAML support the format excepted above skips this step and is handed out
            // unread.
            EqPlan back;
            try {
                ReadPresetText(out, "the written preset", PresetOptions{}, &back);
                RequireSomeFilter(EqPlan{}, back, "the written preset");
            } catch (const std::runtime_error& e) {
                // Only runtime errors are reworded. Running out of memory is not one, so it passes
                // through to Guarded and keeps its own status.
                throw std::runtime_error(std::string("not written, since it would not read back: ") + e.what());
            }
        }
        std::string joined;
        for (const std::string& n : list) joined += (joined.empty() ? "" : "\n") + n;
        // The caller's buffers are filled only after the text has read back, so a refusal leaves
        // text, notes and length untouched.
        CopyMessage(text, textSize, out.c_str());
        CopyMessage(notes, notesSize, joined.c_str());
        if (length != nullptr) *length = out.size();
        return ReportOk(error, errorSize);
    });
}

}  // extern "C"

namespace {

// Shared by the two fit functions, which check the rate first. The fit's filters go into the plan
// through AddToPlan, so a failed fit adds neither filters nor warnings.
int32_t Fit(StereqPreset* preset, const std::string& text, const std::string& name, int32_t filters,
            double sampleRate, double* maxDb, double* rmsDb, char* error, size_t errorSize) {
    // Declared outside the lambda so that the figures outlive it. They are handed over only on
    // success, and either pointer may be null.
    FitError e;
    const int32_t status = AddToPlan(preset, error, errorSize, [&](EqPlan* plan) {
        // A target's characters are settled as a preset's are (line ends,
        // spaces, invisible and reordering characters, encodings).
        std::vector<std::string> notes;
        const std::string decoded = DecodePresetText(text, name, &notes);
        e = FitCurve(ReadTargetCurve(decoded, name), filters, sampleRate, name, plan);
        // Remarks from decoding join the plan's own warnings, where StereqPresetWarning finds
        // them.
        plan->warnings.insert(plan->warnings.end(), notes.begin(), notes.end());
    });
    if (status == StereqHostOk) {
        if (maxDb != nullptr) *maxDb = e.maxDb;
        if (rmsDb != nullptr) *rmsDb = e.rmsDb;
    }
    return status;
}

}  // namespace

extern "C" {

int32_t StereqPresetFitText(StereqPreset* preset, const char* text, size_t length, const char* name, int32_t filters,
                            double sampleRate, double* maxDb, double* rmsDb, char* error, size_t errorSize) {
    if (text == nullptr && length > 0) return ReportError(error, errorSize, StereqHostInvalid, "no text given");
    // Fitting asks for at least 1000 Hz, where the other functions accept rates from 1 Hz.
    if (!RateFits(sampleRate, error, errorSize, 1000.0)) return StereqHostInvalid;
    return Fit(preset, std::string(text == nullptr ? "" : text, length), name == nullptr ? "curve" : name, filters,
               sampleRate, maxDb, rmsDb, error, errorSize);
}

int32_t StereqPresetFitFile(StereqPreset* preset, const char* path, int32_t filters, double sampleRate, double* maxDb,
                            double* rmsDb, char* error, size_t errorSize) {
    if (path == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no file name given");
    if (!RateFits(sampleRate, error, errorSize, 1000.0)) return StereqHostInvalid;
    std::string text;
    // The plan is ignored here. AddToPlan is used for its null check and for turning a read error
    // into a status, so a missing preset is reported before the file is opened. The preset gets
    // its own plan back unchanged.
    const int32_t status = AddToPlan(preset, error, errorSize, [&](EqPlan*) { text = ReadPresetBytes(path); });
    if (status != StereqHostOk) return status;
    return Fit(preset, text, path, filters, sampleRate, maxDb, rmsDb, error, errorSize);
}

}  // extern "C"
