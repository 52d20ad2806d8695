// Recognises the structured preset formats and holds what their readers share.
#include "host/presets/preset_formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "host/fit/curve_fit.h"

// The common way out for a refused preset: where is a file name, or file and line, and the
// exception carries both parts. It does not return, so callers need no return after it.
void FailAt(const std::string& where, const std::string& what) { throw std::runtime_error(where + ": " + what); }

namespace {

// Steps over a UTF-8 byte order mark and then white space. Blank text gives text.size(), so
// callers must test the result before indexing.
size_t FirstNonBlank(const std::string& text) {
    size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    return p;
}

// Exact comparison of the values that shape the sound. Label and origin are left out, so the same
// filter written on two lines of a file, once per channel, still counts as equal.
bool SameStage(const EqStage& a, const EqStage& b) {
    if (a.kind != b.kind || a.frequency != b.frequency || a.gainDb != b.gainDb || a.q != b.q ||
        a.bandwidthOct != b.bandwidthOct || a.slopeDb != b.slopeDb) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (a.coeffs[i] != b.coeffs[i]) return false;
    }
    // The lsp fields are compared only for the kind that uses them.
    if (a.kind == StageKind::LspSection &&
        (a.lspSection != b.lspSection || a.lsp.filter != b.lsp.filter || a.lsp.family != b.lsp.family ||
         a.lsp.matched != b.lsp.matched || a.lsp.slope != b.lsp.slope || a.lsp.frequency != b.lsp.frequency ||
         a.lsp.gainDb != b.lsp.gainDb || a.lsp.q != b.lsp.q)) {
        return false;
    }
    return a.own.frequency == b.own.frequency && a.own.q == b.own.q && a.own.gainDb == b.own.gainDb &&
           a.own.type == b.own.type;
}

// Stages are compared by position, so the same filters in another order make the chains differ.
// Warnings play no part.
bool SameChain(const ChannelChain& a, const ChannelChain& b) {
    if (a.stages.size() != b.stages.size() || a.preampDb != b.preampDb) return false;
    for (size_t i = 0; i < a.stages.size(); ++i) {
        if (!SameStage(a.stages[i], b.stages[i])) return false;
    }
    return true;
}

}  // namespace

// The first character of YAML content: after blanks, comment lines and a
// document marker.
char FirstYamlContent(const std::string& text) {
    size_t p = FirstNonBlank(text);
    for (;;) {
        // Each pass drops one comment or marker line and the blanks after it: "# x", "---", "{a:
        // 1}" on three lines gives '{'. Text that ends inside such a line gives the null
        // character, which matches no format.
        if (text.compare(p, 1, "#") == 0 || text.compare(p, 3, "---") == 0) {
            p = text.find('\n', p);
            if (p == std::string::npos) return '\0';
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            continue;
        }
        return p < text.size() ? text[p] : '\0';
    }
}

bool LooksLikeCamillaDsp(const std::string& text) {
    // Block style ("filters:" at the start of a line) or flow style
    // ("{filters: {...}, pipeline: [...]}", JSON among them).
    static const std::regex block(R"((^|\n)(filters|pipeline|mixers|devices)\s*:)");
    static const std::regex flow(R"([{,]\s*["']?(filters|pipeline|mixers|devices)["']?\s*:)");
    // The first content character picks the pattern. In block style a key must start its line, so
    // an indented "filters:" inside another section does not count; in flow style it must follow a
    // brace or a comma.
    return FirstYamlContent(text) == '{' ? std::regex_search(text, flow) : std::regex_search(text, block);
}

// The second search string has no closing quote on purpose of matching: "equalizer" and
// "equalizer#0" are both found.
bool LooksLikeEasyEffects(const std::string& text) {
    const size_t p = FirstNonBlank(text);
    return p < text.size() && text[p] == '{' &&
           (text.find("\"plugins_order\"") != std::string::npos || text.find("\"equalizer") != std::string::npos);
}

bool LooksLikePipeWire(const std::string& text) {
    return text.find("context.modules") != std::string::npos || text.find("filter.graph") != std::string::npos;
}

bool ReadOtherPresetFormat(const std::string& text, const std::string& name, const PresetOptions& options,
                           EqPlan* plan) {
    // Everything is read into a copy. If a reader or a check throws, or no format matches, the
    // caller's plan is unchanged.
    EqPlan read = *plan;
    // The first test that matches wins, so their order matters. A JSON object with both an
    // "equalizer" and a "filters" key, for example, is read as EasyEffects, because the CamillaDSP
    // test comes later.
    if (LooksLikeGraphicEq(text)) {
        const FitError e = FitCurve(ReadTargetCurve(text, name), GraphicEqPresetFilters, GraphicEqPresetRate, name, &read);
        char note[256];
        std::snprintf(note, sizeof note,
                      ": a GraphicEQ curve, fitted with %d filters (at %.0f Hz: RMS error %.2f dB, max %.2f dB, "
                      "20 Hz to 16 kHz; 'stereq fit' writes such a fit as a preset)",
                      GraphicEqPresetFilters, GraphicEqPresetRate, e.rmsDb, e.maxDb);
        read.warnings.push_back(name + note);
    } else if (LooksLikePipeWire(text)) {
        ReadPipeWire(text, name, options, &read);
    } else if (LooksLikeEasyEffects(text)) {
        ReadEasyEffects(text, name, options, &read);
    } else if (LooksLikeCamillaDsp(text)) {
        ReadCamillaDsp(text, name, options, &read);
    } else {
        return false;
    }
    // Starts at the old size, so stages from earlier presets are not checked again, while the
    // preamp is checked as the running total.
    for (size_t i = plan->stages.size(); i < read.stages.size(); ++i) CheckStageLimits(read.stages[i]);
    CheckPreampLimit(read.preampDb, read.preampOrigin.empty() ? name : read.preampOrigin);
    // Needs the plan both before and after reading, so it has to come before the move.
    RequireSomeFilter(*plan, read, name);
    *plan = std::move(read);
    return true;
}

// Returns only when skipping is allowed, and then just records the warning; leaving the item out
// is up to the caller.
void RefuseOrSkip(const std::string& where, const std::string& why, const PresetOptions& options, EqPlan* plan) {
    if (!options.skipUnsupported) FailAt(where, why + " (--skip-unsupported skips it with a warning)");
    plan->warnings.push_back(where + ": skipped: " + why);
}

// Flat means the linear gain rounds to exactly 1 in single precision. 0.0000001 dB does; 0.001 dB
// gives about 1.000115 and does not.
bool GainIsFlat(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)) == 1.0f; }

// The kinds that leave the signal alone at 0 dB. Pass, notch and all-pass kinds are absent because
// they act whatever their gain field holds.
bool ShapesByGain(StageKind k) {
    return k == StageKind::Peaking || k == StageKind::LowShelfCentre || k == StageKind::HighShelfCentre ||
           k == StageKind::LowShelfCorner || k == StageKind::HighShelfCorner || k == StageKind::LowShelfFirstOrder ||
           k == StageKind::HighShelfFirstOrder;
}

bool StageIsFlat(const EqStage& s) {
    if (ShapesByGain(s.kind)) return GainIsFlat(s.gainDb);
    switch (s.kind) {
    case StageKind::OwnBand: {
        const int type = static_cast<int>(s.own.type);
        const bool gainOnly = type == Peaking || type == FirstOrderHighShelf || type == FirstOrderLowShelf ||
                              type == Gain || type == HighShelf || type == LowShelf;
        // For the other own types a gain of 0 says nothing, so they count as doing something.
        return gainOnly && GainIsFlat(s.own.gainDb);
    }
    case StageKind::LspSection:
        return LspShapesByGain(s.lsp.filter) && GainIsFlat(s.lsp.gainDb);
    case StageKind::Coefficients: {
        // The numerator equals the denominator as the engine holds them.
        const double* c = s.coeffs;
        // The layout is b0, b1, b2, a0, a1, a2, and both halves are divided by a0. Numerator 2, 1,
        // 0 over denominator 2, 1, 0 is flat; 2, 0, 0 over 1, 0, 0 is a plain gain of 2 and is
        // not.
        for (int i = 0; i < 3; ++i) {
            if (static_cast<float>(c[i] / c[3]) != static_cast<float>(c[3 + i] / c[3])) return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// Refuses a file that would leave the sound as it was. It works by comparing the plan's sizes and
// preamp before and after, so readers must append and not reorder.
void RequireSomeFilter(const EqPlan& before, const EqPlan& after, const std::string& name) {
    const bool noStages = after.stages.size() == before.stages.size();
    // The message quotes the first new warning, found at the old warning count. This comes before
    // the preamp test, so a file whose filters were all skipped is refused even if it also sets a
    // preamp.
    if (noStages && after.warnings.size() > before.warnings.size()) {
        FailAt(name, "every filter of the file was skipped (" + after.warnings[before.warnings.size()] +
                         (after.warnings.size() - before.warnings.size() > 1 ? ", ..." : "") +
                         "); nothing would be equalised");
    }
    if (noStages && after.preampDb == before.preampDb) {
        FailAt(name, "holds no filter; formats read: " + KnownPresetFormatList());
    }
    // Each stage is judged alone and the loop stops at the first that acts, so a +3 dB and a -3 dB
    // filter that cancel still pass.
    bool flat = GainIsFlat(after.preampDb - before.preampDb);
    for (size_t i = before.stages.size(); i < after.stages.size() && flat; ++i) flat = StageIsFlat(after.stages[i]);
    if (flat) {
        FailAt(name, "every filter in the file is flat (no gain, or too little to change a single-precision "
                     "sample): the output would equal the input");
    }
}

void TakeChannels(const ChannelChain& left, const ChannelChain& right, const std::string& where,
                  const PresetOptions& options, EqPlan* plan) {
    // Chains that differ give each channel its own filters, unless one is asked for.
    const bool split = options.channel < 0 && !SameChain(left, right);
    // One pass for both channels, or two when split. Unsplit, the left chain serves unless channel
    // 1 was asked for; split, pass c takes chain c.
    for (int c = 0; c < (split ? 2 : 1); ++c) {
        const ChannelChain& chosen = options.channel == 1 || c == 1 ? right : left;
        const int target = split ? c : BothChannels;
        for (const EqStage& s : chosen.stages) AddStageTo(plan, target, s);
        if (chosen.preampDb != 0.0) AddPreampTo(plan, target, chosen.preampDb, where);
        for (const std::string& w : chosen.warnings) {
            // In the second pass a warning the left chain already gave is dropped, so a node
            // shared by both channels is reported once.
            if (c == 0 || std::find(left.warnings.begin(), left.warnings.end(), w) == left.warnings.end()) {
                plan->warnings.push_back(w);
            }
        }
    }
}

// Frequency and gain are stored twice: in the stage, where StageLabel reads them, and in own,
// which holds the band itself.
EqStage OwnFirstOrder(double frequency, double gainDb, int type) {
    EqStage s;
    s.kind = StageKind::OwnBand;
    s.frequency = frequency;
    s.gainDb = gainDb;
    s.own = {static_cast<float>(frequency), 0.707f, static_cast<float>(gainDb), static_cast<float>(type)};
    return s;
}

// Builds the text piece by piece, with n as the write position, and leaves out values that are not
// set. A low-pass at 80 Hz with Q 0.707 and no gain reads "bq_lowpass 80 Hz Q 0.71".
std::string StageLabel(const char* type, const EqStage& s) {
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%s %g Hz", type, s.frequency);
    if (s.gainDb != 0.0) n += std::snprintf(buf + n, sizeof buf - n, " %+.1f dB", s.gainDb);
    if (s.q > 0.0) n += std::snprintf(buf + n, sizeof buf - n, " Q %.2f", s.q);
    if (s.bandwidthOct > 0.0) n += std::snprintf(buf + n, sizeof buf - n, " BW %.2f oct", s.bandwidthOct);
    if (s.slopeDb > 0.0) std::snprintf(buf + n, sizeof buf - n, " %g dB/oct", s.slopeDb);
    return buf;
}
