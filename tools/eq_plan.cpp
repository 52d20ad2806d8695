/*
 * Fills a host-library preset from files, text or single bands, then converts it to a settings
 * block and plot markers for one sample rate. The plan itself holds no rate, so one plan can be
 * converted again for another. Failures in reading or converting become exceptions in Check.
 */
#include "eq_plan.h"

#include <new>
#include <stdexcept>

namespace {

constexpr size_t MessageSize = 1024;

uint32_t Flags(const PresetOptions& o) { return o.shelvesAsCentre ? uint32_t{StereqPresetShelvesAsCentre} : 0u; }

void Check(int32_t status, const char* message) {
    if (status == StereqHostNoMemory) throw std::bad_alloc();
    if (status != StereqHostOk) throw std::runtime_error(message);
}

}  // namespace

// Copies of an EqPlan share one preset, so a band added through one copy shows in the others; the
// last copy to go frees it.
EqPlan::EqPlan() : preset(StereqPresetCreate(), StereqPresetFree) {
    if (!preset) throw std::bad_alloc();
}

void AddPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan) {
    char message[MessageSize];
    // Check gets a pointer to message and reads it only after the host call has filled it.
    Check(StereqPresetReadFile(plan->preset.get(), path.c_str(), Flags(options), message, sizeof message), message);
}

void AddPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    char message[MessageSize];
    Check(StereqPresetReadText(plan->preset.get(), text.data(), text.size(), name.c_str(), Flags(options), message,
                               sizeof message),
          message);
}

void AddBand(const std::string& text, int index, EqPlan* plan) {
    char message[MessageSize];
    Check(StereqPresetAddBand(plan->preset.get(), text.c_str(), index, message, sizeof message), message);
}

EqUpload UploadFor(const EqPlan& plan, double sampleRate) {
    char message[MessageSize];
    float words[StereqSettingsMaxWords];
    StereqSettingsInfo info{};
    Check(StereqPresetSettings(plan.preset.get(), sampleRate, words, &info, message, sizeof message), message);
    EqUpload up;
    // The array has room for the largest block; only the first info.words entries are kept.
    up.words.assign(words, words + info.words);
    up.coefficientForm = info.coefficientForm != 0;
    up.sections = info.sections;
    const int32_t markers = StereqPresetMarkerCount(plan.preset.get(), sampleRate);
    for (int32_t i = 0; i < markers; ++i) {
        BandMarker m{0.0, {}};
        char label[256];
        // A marker that cannot be fetched is skipped without an error, so there may be fewer
        // markers than the count.
        if (StereqPresetMarker(plan.preset.get(), sampleRate, i, &m.frequency, label, sizeof label) == StereqHostOk) {
            m.label = label;
            up.markers.push_back(m);
        }
    }
    return up;
}
