// EasyEffects presets (JSON): the equalizer plugins in the preset's plugin
// order. EasyEffects runs LSP's parametric equaliser. Bands in "APO (DR)"
// mode are the cookbook designs of the PC equaliser text format, which
// convert exactly (Bell and Resonance, Lo-shelf and Hi-shelf at the centre
// frequency, Lo-pass, Hi-pass, Notch, Allpass, Bandpass, each with its Q;
// LSP runs that one section at every slope, x1 to x4). Bands in LSP's own
// modes (RLC, BWC, LRX with the bilinear or matched transform, slopes x1 to
// x4) become the sections of LSP's designs (lsp_designs.h), designed at the
// stream's rate. Other types (Bandpass and the ladders in LSP's modes), the
// FIR/FFT/SPM equaliser modes and any other plugin are refused. Input and
// output gains add to the preamp.
#include <cmath>

#include <nlohmann/json.hpp>

#include "host/presets/preset_formats.h"
#include "host/presets/strict_parse.h"

using Json = nlohmann::json;

namespace {

struct Context {
    const std::string& name;
    const PresetOptions& options;
};

double Number(const Context& c, const Json& obj, const char* key, const std::string& where, double fallback,
              bool required) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        if (required) FailAt(where, std::string("needs '") + key + "'");
        return fallback;
    }
    if (!it->is_number()) FailAt(where, std::string(key) + " must be a number, found " + it->dump());
    const double x = it->get<double>();
    if (!std::isfinite(x)) FailAt(where, std::string(key) + " must be finite");
    (void)c;
    return x;
}

std::string Text(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

struct BandType {
    const char* name;
    StageKind kind;
    bool gain;
};

constexpr BandType BandTypes[] = {
    {"Bell", StageKind::Peaking, true},         {"Lo-shelf", StageKind::LowShelfCentre, true},
    {"Hi-shelf", StageKind::HighShelfCentre, true}, {"Lo-pass", StageKind::LowPass, false},
    {"Hi-pass", StageKind::HighPass, false},    {"Notch", StageKind::Notch, false},
    {"Allpass", StageKind::AllPass, false},     {"Bandpass", StageKind::BandPass, false},
    {"Resonance", StageKind::Peaking, true},
};

// "x1" to "x4" as 1 to 4; 0 for anything else.
int SlopeNumber(const std::string& slope) {
    const char* const names[] = {"x1", "x2", "x3", "x4"};
    for (int i = 0; i < 4; ++i) {
        if (slope == names[i]) return i + 1;
    }
    return 0;
}

// A band in one of LSP's own modes: its design's sections, one stage each.
// False (with the reason) for a type or slope the designs do not cover.
bool ReadLspBand(const Context& c, const Json& band, const std::string& where, const std::string& type,
                 const std::string& mode, const std::string& slope, ChannelChain* chain, std::string* why) {
    LspBand b;
    if (!LspFilterNamed(type, &b.filter)) {
        *why = "band type '" + type + "' in mode '" + mode + "' is not read; LSP's modes are read for Bell, Lo-shelf, "
               "Hi-shelf, Lo-pass, Hi-pass, Notch, Resonance and Allpass";
        return false;
    }
    LspModeNamed(mode, &b.family, &b.matched);
    b.slope = SlopeNumber(slope);
    b.frequency = Number(c, band, "frequency", where, 0.0, true);
    if (!(b.frequency > 0.0)) FailAt(where, "frequency must be above 0 Hz");
    if (LspShapesByGain(b.filter)) b.gainDb = Number(c, band, "gain", where, 0.0, true);
    b.q = Number(c, band, "q", where, 0.0, true);
    if (!(b.q >= 0.0)) FailAt(where, "q must not be negative");
    EqStage s;
    s.kind = StageKind::LspSection;
    s.origin = where;
    s.frequency = b.frequency;
    s.gainDb = b.gainDb;
    s.lsp = b;
    EqStage shown = s;
    shown.q = b.q;
    s.label = StageLabel((type + " " + mode + (b.slope > 1 ? " " + slope : "")).c_str(), shown);
    const int sections = LspSectionCount(b);
    for (int i = 0; i < sections; ++i) {
        s.lspSection = i;
        chain->stages.push_back(s);
    }
    return true;
}

void ReadBand(const Context& c, const Json& band, const std::string& where, ChannelChain* chain) {
    EqPlan scratch;
    if (!band.is_object()) FailAt(where, "a band must be an object");
    const std::string type = Text(band, "type");
    if (type == "Off" || Flag(band, "mute")) return;
    const std::string mode = Text(band, "mode").empty() ? "RLC (BT)" : Text(band, "mode");
    const std::string slope = Text(band, "slope").empty() ? "x1" : Text(band, "slope");
    const BandType* bt = nullptr;
    for (const BandType& t : BandTypes) {
        if (type == t.name) bt = &t;
    }
    std::string why;
    LspFamily family;
    bool matched;
    if (Flag(band, "solo")) {
        why = "band is soloed (it silences the other bands)";
    } else if (SlopeNumber(slope) == 0) {
        why = "band slope '" + slope + "' is none of x1, x2, x3, x4";
    } else if (LspModeNamed(mode, &family, &matched)) {
        if (ReadLspBand(c, band, where, type, mode, slope, chain, &why)) return;
    } else if (bt == nullptr) {
        why = "band type '" + type + "' is LSP's own design; only Bell, Lo-shelf, Hi-shelf, Lo-pass, Hi-pass, Notch, "
              "Allpass, Bandpass and Resonance are read";
    } else if (mode != "APO (DR)") {
        why = "band mode '" + mode + "' is none of 'APO (DR)', 'RLC (BT)', 'RLC (MT)', 'BWC (BT)', 'BWC (MT)', "
              "'LRX (BT)', 'LRX (MT)'";
    }
    if (!why.empty()) {
        RefuseOrSkip(where, why, c.options, &scratch);
        chain->warnings.insert(chain->warnings.end(), scratch.warnings.begin(), scratch.warnings.end());
        return;
    }
    EqStage s;
    s.kind = bt->kind;
    s.origin = where;
    s.frequency = Number(c, band, "frequency", where, 0.0, true);
    if (!(s.frequency > 0.0)) FailAt(where, "frequency must be above 0 Hz");
    if (bt->gain) s.gainDb = Number(c, band, "gain", where, 0.0, true);
    s.q = Number(c, band, "q", where, 0.0, true);
    if (!(s.q > 0.0)) FailAt(where, "q must be above 0");
    // As LSP takes them (its limit at 0.49 fs, which depends on the rate, is not reproduced).
    s.q = std::fmax(s.q, LspApoQMin);
    s.frequency = std::fmin(std::fmax(s.frequency, LspFrequencyMin), LspFrequencyMax);
    s.label = StageLabel(bt->name, s);
    chain->stages.push_back(s);
}

ChannelChain ReadSide(const Context& c, const Json& eq, const char* side, int count, const std::string& where) {
    ChannelChain chain;
    const auto it = eq.find(side);
    if (it == eq.end() || !it->is_object()) FailAt(where, std::string("needs the '") + side + "' bands");
    for (int i = 0; i < count; ++i) {
        const std::string key = "band" + std::to_string(i);
        const auto b = it->find(key);
        if (b == it->end()) FailAt(where + "." + side, "has no " + key + " of the " + std::to_string(count) + " bands");
        ReadBand(c, *b, where + "." + side + "." + key, &chain);
    }
    return chain;
}

void ReadEqualizer(const Context& c, const Json& eq, const std::string& where, EqPlan* plan) {
    if (!eq.is_object()) FailAt(where, "must be an object");
    if (Flag(eq, "bypass")) {
        plan->warnings.push_back(where + ": bypassed in the preset; not applied");
        return;
    }
    const std::string mode = Text(eq, "mode");
    if (!mode.empty() && mode != "IIR") {
        EqPlan scratch;
        RefuseOrSkip(where, "equalizer mode " + mode + " filters with LSP's own FIR or FFT designs; only IIR is "
                            "reproduced", c.options, &scratch);
        plan->warnings.insert(plan->warnings.end(), scratch.warnings.begin(), scratch.warnings.end());
        return;
    }
    for (const char* key : {"balance", "pitch-left", "pitch-right"}) {
        if (Number(c, eq, key, where, 0.0, false) != 0.0) {
            FailAt(where, std::string(key) + " is not 0: it treats the channels differently or shifts pitch, "
                                             "which an equaliser cannot do");
        }
    }
    const double bands = Number(c, eq, "num-bands", where, 0.0, true);
    if (!(bands >= 0.0 && bands <= 32.0) || bands != std::floor(bands)) {
        FailAt(where, "num-bands must be a whole number from 0 to 32");
    }
    const int count = static_cast<int>(bands);
    ChannelChain left = ReadSide(c, eq, "left", count, where);
    // Unsplit, the right side follows the left one.
    ChannelChain right = Flag(eq, "split-channels") ? ReadSide(c, eq, "right", count, where) : left;
    const double gain = Number(c, eq, "input-gain", where, 0.0, false) + Number(c, eq, "output-gain", where, 0.0, false);
    left.preampDb += gain;
    right.preampDb += gain;
    TakeChannels(left, right, where, c.options, plan);
}

void ReadRoot(const Json& root, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const Context c{name, options};
    if (!root.is_object()) FailAt(name, "an EasyEffects preset must be a JSON object");
    const char* sideName = root.contains("output") ? "output" : root.contains("input") ? "input" : nullptr;
    if (sideName == nullptr) FailAt(name, "an EasyEffects preset needs an 'output' or 'input' object");
    const Json& side = root[sideName];
    if (!side.is_object()) FailAt(name, std::string("'") + sideName + "' must be an object");
    std::vector<std::string> order;
    if (side.contains("plugins_order") && side["plugins_order"].is_array()) {
        for (const Json& id : side["plugins_order"]) {
            if (id.is_string()) order.push_back(id.get<std::string>());
        }
    } else {
        for (auto it = side.begin(); it != side.end(); ++it) {
            if (it.value().is_object()) order.push_back(it.key());
        }
    }
    for (const std::string& id : order) {
        const std::string where = name + ": " + sideName + "." + id;
        const std::string kind = id.substr(0, id.find('#'));
        if (!side.contains(id)) FailAt(where, "is in plugins_order but not in the preset");
        if (kind == "equalizer") {
            ReadEqualizer(c, side[id], where, plan);
        } else if (!(side[id].is_object() && Flag(side[id], "bypass"))) {
            RefuseOrSkip(where, "plugin '" + kind + "' is not an equaliser", options, plan);
        }
    }
}

}  // namespace

void ReadEasyEffects(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const Json root = ParseStrictJson(text, name);
    try {
        ReadRoot(root, name, options, plan);
    } catch (const Json::exception& e) {
        // The readers check types before use; this is the last word on anything they missed.
        FailAt(name, std::string("cannot be read: ") + e.what());
    }
}
