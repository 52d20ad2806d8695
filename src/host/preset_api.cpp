// The C face of the preset readers and converter: C++ exceptions stop here
// and become a status and a message in the caller's buffer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host_errors.h"
#include "preset_plan.h"

// Keeps one EqPlan behind an opaque handle. Calls that change the plan go through AddToPlan, so
// the handle holds either the old plan or the complete new one. The const calls work their answers
// out from the plan each time and store nothing, so a block or marker index is meaningful only at
// the sample rate it was counted for and while the plan stays the same. StereqFiltersToSettings
// stands apart: it needs no handle and converts a plain array through fixed-size local storage.
// Nothing here locks, so threads sharing a handle must take turns.
struct StereqPreset {
    EqPlan plan;
};

namespace {

PresetOptions OptionsFor(uint32_t flags) {
    PresetOptions o;
    o.shelvesAsCentre = (flags & StereqPresetShelvesAsCentre) != 0;
    return o;
}

// Runs a reader on a copy of the plan and keeps the copy only when it
// succeeds, so a refused file adds nothing.
template <typename Read>
int32_t AddToPlan(StereqPreset* preset, char* error, size_t errorSize, Read read) {
    if (preset == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no preset given");
    try {
        // A reader may throw after it has already added stages or warnings. The move below is
        // reached only once it has returned, so a preset with 3 filters still has 3 after a read
        // that failed at its fifth line.
        EqPlan plan = preset->plan;
        read(&plan);
        preset->plan = std::move(plan);
        return ReportOk(error, errorSize);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to come first; otherwise
        // running out of memory would be reported as a refused preset.
        return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    } catch (const std::exception& e) {
        return ReportError(error, errorSize, StereqHostRefused, e.what());
    }
}

// A preset-convention filter as a stage of the plan; false for a kind that
// does not exist.
bool StageFor(const StereqFilter& f, EqStage* s) {
    s->frequency = f.frequency;
    s->gainDb = f.gainDb;
    s->q = f.q;
    auto own = [&](FilterType type) {
        s->kind = StageKind::OwnBand;
        s->own = {static_cast<float>(f.frequency), 0.707f, static_cast<float>(f.gainDb), static_cast<float>(type)};
    };
    switch (f.kind) {
    case StereqFilterPeaking:
        s->kind = StageKind::Peaking;
        return true;
    case StereqFilterLowShelf:
        s->kind = StageKind::LowShelfCentre;
        return true;
    case StereqFilterHighShelf:
        s->kind = StageKind::HighShelfCentre;
        return true;
    case StereqFilterLowPass:
        s->kind = StageKind::LowPass;
        return true;
    case StereqFilterHighPass:
        s->kind = StageKind::HighPass;
        return true;
    case StereqFilterBandPass:
        s->kind = StageKind::BandPass;
        return true;
    case StereqFilterNotch:
        s->kind = StageKind::Notch;
        return true;
    case StereqFilterAllPass:
        s->kind = StageKind::AllPass;
        return true;
    case StereqFilterLowPass1:
        own(FirstOrderLowPass);
        return true;
    case StereqFilterHighPass1:
        own(FirstOrderHighPass);
        return true;
    case StereqFilterLowShelf1:
        own(FirstOrderLowShelf);
        return true;
    case StereqFilterHighShelf1:
        own(FirstOrderHighShelf);
        return true;
    case StereqFilterAllPass1:
        own(FirstOrderAllPass);
        return true;
    default:
        return false;
    }
}

// Second-order kinds need a usable Q; the designs would quietly pass audio
// through otherwise.
bool HasUsableValues(const StereqFilter& f) {
    if (!std::isfinite(f.frequency) || !std::isfinite(f.gainDb) || !std::isfinite(f.q)) return false;
    // Relies on the enumeration listing the first-order kinds from StereqFilterLowPass1 to its
    // end. A second-order kind added after it would escape the Q test.
    const bool firstOrder = f.kind >= StereqFilterLowPass1;
    return firstOrder || f.q > 0.0;
}

}  // namespace

extern "C" {

// The caller owns the handle and gives it back through StereqPresetFree. With the nothrow form, a
// failed allocation of the handle comes back as null instead of an exception.
StereqPreset* StereqPresetCreate(void) { return new (std::nothrow) StereqPreset; }

void StereqPresetFree(StereqPreset* preset) { delete preset; }

int32_t StereqPresetReadText(StereqPreset* preset, const char* text, size_t length, const char* name, uint32_t flags,
                             char* error, size_t errorSize) {
    if (text == nullptr && length > 0) return ReportError(error, errorSize, StereqHostInvalid, "no text given");
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) {
        ReadPresetText(std::string(text == nullptr ? "" : text, length), name == nullptr ? "preset" : name,
                       OptionsFor(flags), plan);
    });
}

int32_t StereqPresetReadFile(StereqPreset* preset, const char* path, uint32_t flags, char* error, size_t errorSize) {
    if (path == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no file name given");
    return AddToPlan(preset, error, errorSize,
                     [&](EqPlan* plan) { ReadPresetFile(path, OptionsFor(flags), plan); });
}

int32_t StereqPresetAddBand(StereqPreset* preset, const char* spec, int32_t index, char* error, size_t errorSize) {
    if (spec == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no band given");
    return AddToPlan(preset, error, errorSize, [&](EqPlan* plan) { AddBandArgument(spec, index, plan); });
}

// Counts stages whether or not StereqPresetFilter can express them, so a loop over this count must
// be ready for single filters to be refused.
int32_t StereqPresetFilterCount(const StereqPreset* preset) {
    return preset == nullptr ? 0 : static_cast<int32_t>(preset->plan.stages.size());
}

double StereqPresetPreampDb(const StereqPreset* preset) { return preset == nullptr ? 0.0 : preset->plan.preampDb; }

int32_t StereqPresetSettings(const StereqPreset* preset, double sampleRate, float words[StereqSettingsMaxWords],
                             StereqSettingsInfo* info, char* error, size_t errorSize) {
    if (preset == nullptr || words == nullptr) {
        return ReportError(error, errorSize, StereqHostInvalid, "no preset or settings block given");
    }
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0)) {
        return ReportError(error, errorSize, StereqHostInvalid, "the sample rate must lie between 1 and 768000 Hz");
    }
    try {
        const EqUpload up = BuildUpload(preset->plan, sampleRate);
        std::memset(words, 0, StereqSettingsMaxWords * sizeof(float));
        std::memcpy(words, up.words.data(), up.words.size() * sizeof(float));
        if (info != nullptr) {
            info->sections = up.sections;
            info->coefficientForm = up.coefficientForm ? 1 : 0;
            info->words = static_cast<int32_t>(up.words.size());
        }
        return ReportOk(error, errorSize);
    } catch (const std::bad_alloc&) {
        return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    } catch (const std::exception& e) {
        return ReportError(error, errorSize, StereqHostRefused, e.what());
    }
}

int32_t StereqPresetMarkerCount(const StereqPreset* preset, double sampleRate) {
    if (preset == nullptr) return 0;
    try {
        return static_cast<int32_t>(BuildUpload(preset->plan, sampleRate).markers.size());
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t StereqPresetMarker(const StereqPreset* preset, double sampleRate, int32_t index, double* frequency,
                           char* label, size_t labelSize) {
    if (preset == nullptr || index < 0) return StereqHostInvalid;
    try {
        const EqUpload up = BuildUpload(preset->plan, sampleRate);
        if (static_cast<size_t>(index) >= up.markers.size()) return StereqHostInvalid;
        const BandMarker& m = up.markers[static_cast<size_t>(index)];
        if (frequency != nullptr) *frequency = m.frequency;
        CopyMessage(label, labelSize, m.label.c_str());
        return StereqHostOk;
    } catch (const std::bad_alloc&) {
        return StereqHostNoMemory;
    } catch (const std::exception&) {
        return StereqHostRefused;
    }
}

int32_t StereqFiltersToSettings(const StereqFilter* filters, int32_t count, double preampDb, double sampleRate,
                                float words[StereqSettingsMaxWords], StereqSettingsInfo* info, int32_t* failedFilter) {
    if (failedFilter != nullptr) *failedFilter = -1;
    if (words == nullptr || count < 0 || (count > 0 && filters == nullptr)) return StereqHostInvalid;
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0) || !std::isfinite(preampDb)) return StereqHostInvalid;
    // Default-constructed stages hold empty strings, which do not allocate.
    EqStage stages[StereqMaxSections];
    int32_t stageFilter[StereqMaxSections];
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (filters[i].kind == StereqFilterOff) continue;
        if (used == static_cast<size_t>(StereqMaxSections)) return StereqHostRefused;
        if (!StageFor(filters[i], &stages[used]) || !HasUsableValues(filters[i])) {
            if (failedFilter != nullptr) *failedFilter = i;
            return StereqHostRefused;
        }
        stageFilter[used++] = i;
    }
    const ConvertResult r = ConvertStages(stages, used, preampDb, sampleRate, words, info);
    if (r.fault == ConvertFault::None) return StereqHostOk;
    if (failedFilter != nullptr && r.stage >= 0) *failedFilter = stageFilter[r.stage];
    return StereqHostRefused;
}

}  // extern "C"
