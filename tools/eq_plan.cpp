/*
 * Wraps the host library's C calls on a preset in C++ types and exceptions. An EqPlan owns one
 * preset handle; the Add functions read files, text or bands into it, and UploadFor and PeakOf
 * then compute from it at a given sample rate. Calls that can fail write their reason into a local
 * buffer, which Check turns into an exception.
 */
#include "eq_plan.h"

#include <new>
#include <stdexcept>

namespace {

constexpr size_t MessageSize = 1024;

// Values of channel and target other than 0 and 1 set no flag. The two are independent: channel 1
// with target 0 gives ChannelRight and ForLeft together.
uint32_t Flags(const PresetOptions& o) {
    uint32_t flags = o.shelvesAsCentre ? uint32_t{StereqPresetShelvesAsCentre} : 0u;
    if (o.skipUnsupported) flags |= StereqPresetSkipUnsupported;
    if (o.channel == 0) flags |= StereqPresetChannelLeft;
    if (o.channel == 1) flags |= StereqPresetChannelRight;
    if (o.target == 0) flags |= StereqPresetForLeft;
    if (o.target == 1) flags |= StereqPresetForRight;
    return flags;
}

// Callers pass the library call itself as status. It runs before this body, so the buffer behind
// message is already filled when it is read, and the exception keeps its own copy.
void Check(int32_t status, const char* message) {
    if (status == StereqHostNoMemory) throw std::bad_alloc();
    if (status != StereqHostOk) throw std::runtime_error(message);
}

}  // namespace

EqPlan::EqPlan() : preset(StereqPresetCreate(), StereqPresetFree) {
    if (!preset) throw std::bad_alloc();
}

std::vector<std::string> EqPlan::Warnings() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < StereqPresetWarningCount(preset.get()); ++i) {
        char text[1024];
        // A warning that cannot be fetched is left out, so the list may be shorter than the count.
        if (StereqPresetWarning(preset.get(), i, text, sizeof text) == StereqHostOk) out.push_back(text);
    }
    return out;
}

void AddPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan) {
    char message[MessageSize];
    Check(StereqPresetReadFile(plan->preset.get(), path.c_str(), Flags(options), message, sizeof message), message);
}

void AddPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    char message[MessageSize];
    // The length is passed along, so the text need not end at its first zero byte.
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
    const int32_t count = StereqPresetUploadCount(plan.preset.get(), sampleRate, plan.precision, message, sizeof message);
    // Here zero is the failure sign, not a status code, so Check does not fit. Past this line
    // uploads[0] exists, which the layout test below relies on.
    if (count == 0) throw std::runtime_error(message);
    EqUpload up;
    up.uploads.resize(static_cast<size_t>(count));
    for (int32_t b = 0; b < count; ++b) {
        StereqUpload& u = up.uploads[static_cast<size_t>(b)];
        Check(StereqPresetUpload(plan.preset.get(), sampleRate, plan.precision, b, &u, message, sizeof message), message);
        // One block in coefficient form marks the whole upload, while sections adds up over the
        // blocks: 16 and 5 give 21.
        up.coefficientForm = up.coefficientForm || u.coefficientForm != 0;
        up.sections += u.sections;
    }
    up.channelsDiffer = plan.ChannelsDiffer();
    // The layout word, little-endian.
    const auto* layout = reinterpret_cast<const unsigned char*>(&up.uploads[0].block[0]);
    // The layout byte counts only when the channels differ; otherwise midSide stays false whatever
    // it holds.
    up.midSide = up.channelsDiffer && layout[0] == ChannelsMidSide;
    up.precision = plan.precision;
    const int32_t markers = StereqPresetMarkerCount(plan.preset.get(), sampleRate);
    for (int32_t i = 0; i < markers; ++i) {
        BandMarker m{0.0, {}};
        char label[256];
        // A marker that fails is dropped without failing the upload.
        if (StereqPresetMarker(plan.preset.get(), sampleRate, i, &m.frequency, label, sizeof label) == StereqHostOk) {
            m.label = label;
            up.markers.push_back(m);
        }
    }
    return up;
}

Peak PeakOf(const EqPlan& plan, double sampleRate) {
    char message[MessageSize];
    Peak p;
    Check(StereqPresetPeakGain(plan.preset.get(), sampleRate, &p.db, &p.frequency, message, sizeof message), message);
    return p;
}

// Works on the plan's own preset, so call it before UploadFor or PeakOf, which read the same
// handle.
double LowerPreampToPeak(EqPlan* plan, double sampleRate) {
    char message[MessageSize];
    double cut = 0.0;
    Check(StereqPresetAutoPreamp(plan->preset.get(), sampleRate, &cut, message, sizeof message), message);
    return cut;
}
