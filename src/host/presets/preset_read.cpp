// Preset files: reading one and choosing its reader from its content. The
// structured formats (CamillaDSP, EasyEffects, PipeWire, GraphicEQ curves)
// are tried first (preset_formats.cpp); the rest is one of the line-oriented
// formats of text_readers.h, told apart by the first line that is not a
// comment. The limits every reader's stages are held to are checked here too.
#include <string>
#include <string_view>
#include <vector>

#include "host/presets/preset_plan.h"
#include "host/presets/text_readers.h"
#include "host/presets/text_scan.h"

using namespace text_scan;

namespace {

std::string NoFilterMessage(const char* what) {
    return std::string(what) + "; formats read: " + KnownPresetFormatList();
}

// The line-oriented formats, told apart by the first line that is not a comment.
void ReadLineFormat(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const std::vector<string_view> lines = SplitLines(text);
    size_t first = 0;
    while (first < lines.size() && IsCommentOrBlank(lines[first])) ++first;
    if (first == lines.size()) Fail(name, "the preset file is empty");
    const EqPlan before = *plan;
    const string_view head = Trim(lines[first]);
    std::vector<double> numbers;
    size_t bad = 0;
    if (StartsWithNoCase(head, "biquad")) {
        ReadBiquadBlocks(lines, name, plan);
    } else if (ReadNumberList(lines[first], &numbers, &bad) ||
               (StartsNumber(head, 0) && head.find(':') == string_view::npos)) {
        // A first line of numbers (even with a fault in it) begins a coefficient list.
        ReadCoefficientList(lines, name, plan);
    } else {
        const ConfigurationRead read = ReadConfigurationLines(lines, name, options, plan);
        if (StageCount(*plan) == StageCount(before) && read.filePreampDb == 0.0) {
            Fail(name, NoFilterMessage(read.recognised ? "holds no filter that is switched on"
                                                       : "holds no filter in a format read here"));
        }
    }
    if (StageCount(*plan) == StageCount(before) && plan->preampDb == before.preampDb &&
        plan->right.preampDb == before.right.preampDb) {
        Fail(name, NoFilterMessage("holds no filter"));
    }
    RequireSomeFilterInChannels(before, *plan, name);
}

}  // namespace

std::string KnownPresetFormatList() {
    std::string list;
    for (const char* f : KnownPresetFormats) list += (list.empty() ? "" : "; ") + std::string(f);
    return list;
}

void CheckStageLimits(const EqStage& s) {
    const std::string& where = s.origin;
    if (s.kind == StageKind::Coefficients) {
        CheckSection(s.coeffs, where);
        return;
    }
    if (s.kind == StageKind::LspSection) {
        if (LspShapesByGain(s.lsp.filter)) CheckRange(s.lsp.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
        CheckRange(s.lsp.q, 0.0, LspQMax, where, "Q", "");
        return;
    }
    if (s.kind == StageKind::OwnBand) {
        CheckRange(s.own.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
        return;
    }
    if (ShapesByGain(s.kind)) CheckRange(s.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
    if (s.q > 0.0) {
        const bool pass = s.kind == StageKind::LowPass || s.kind == StageKind::HighPass;
        CheckRange(s.q, PresetQMin, pass ? PresetPassQMax : PresetQMax, where, "Q", "");
    }
    if (s.bandwidthOct > 0.0) CheckRange(s.bandwidthOct, 0.0, PresetBandwidthLimitOct, where, "bandwidth", " octaves");
    if (s.slopeDb > 0.0) CheckRange(s.slopeDb, 0.0, PresetSlopeLimitDb, where, "shelf slope", " dB");
}

void CheckPreampLimit(double preampDb, const std::string& where) {
    CheckRange(preampDb, -PresetPreampLimitDb, PresetPreampLimitDb, where, "the preamp", " dB");
}

void ReadPresetText(const std::string& bytes, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    std::vector<std::string> notes;
    const std::string text = DecodePresetText(bytes, name, &notes);
    if (!ReadOtherPresetFormat(text, name, options, plan)) ReadLineFormat(text, name, options, plan);
    plan->warnings.insert(plan->warnings.end(), notes.begin(), notes.end());
}

void ReadPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan) {
    ReadPresetText(ReadPresetBytes(path), path, options, plan);
}
