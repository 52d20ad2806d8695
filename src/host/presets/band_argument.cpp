// --band values in the library's own parametrisation, written as a person
// reads them: "peaking 1000 Hz 6 dB Q 2", "lowshelf 120 Hz -3 dB Q 0.7",
// "highpass 30 Hz", "gain -6 dB". Units may touch the number ("1kHz", "6dB").
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <strings.h>

#include "host/presets/preset_plan.h"

namespace {

struct NamedType {
    const char* name;
    const char* alias;
    FilterType type;
};

constexpr NamedType BandTypes[] = {
    {"peaking", "peak", Peaking},           {"lowshelf", "ls", LowShelf},
    {"highshelf", "hs", HighShelf},         {"lowshelf1", "ls1", FirstOrderLowShelf},
    {"highshelf1", "hs1", FirstOrderHighShelf}, {"lowpass", "lp", LowPass},
    {"highpass", "hp", HighPass},           {"lowpass1", "lp1", FirstOrderLowPass},
    {"highpass1", "hp1", FirstOrderHighPass}, {"allpass", "ap", AllPass},
    {"allpass1", "ap1", FirstOrderAllPass}, {"bandpass", "bp", BandPass},
    {"notch", "no", Notch},                 {"gain", "gain", Gain},
};

// Splits into numbers and words: "1kHz" -> "1", "kHz".
std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c) || c == ',') {
            ++i;
            continue;
        }
        size_t e = i;
        const bool number = std::isdigit(c) || c == '-' || c == '+' || c == '.';
        if (number) {
            ++e;
            while (e < s.size() && (std::isdigit(static_cast<unsigned char>(s[e])) || s[e] == '.' ||
                                    ((s[e] == 'e' || s[e] == 'E') && e + 1 < s.size() &&
                                     (std::isdigit(static_cast<unsigned char>(s[e + 1])) || s[e + 1] == '-')) ||
                                    ((s[e] == '-' || s[e] == '+') && (s[e - 1] == 'e' || s[e - 1] == 'E')))) {
                ++e;
            }
        } else {
            while (e < s.size() && std::isalpha(static_cast<unsigned char>(s[e]))) ++e;
            while (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e])) && e > i && out.empty()) ++e;
            if (e == i) ++e;
        }
        out.push_back(s.substr(i, e - i));
        i = e;
    }
    return out;
}

bool ToNumber(const std::string& t, double* v) {
    char* end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && !t.empty() && std::isfinite(*v);
}

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

void AddBandArgument(const std::string& text, int index, EqPlan* plan) {
    const std::string where = "--band " + std::to_string(index);
    auto fail = [&](const std::string& what) {
        throw std::runtime_error(where + " \"" + text + "\": " + what +
                                 " (example: --band \"peaking 1000 Hz 6 dB Q 2\")");
    };
    const std::vector<std::string> t = Tokens(text);
    if (t.empty()) fail("empty band");
    const NamedType* named = nullptr;
    for (const NamedType& n : BandTypes) {
        if (Is(t[0], n.name) || Is(t[0], n.alias)) named = &n;
    }
    if (named == nullptr) {
        std::string names;
        for (const NamedType& n : BandTypes) names += std::string(names.empty() ? "" : " ") + n.name;
        fail("unknown type '" + t[0] + "' (known: " + names + ")");
    }
    double frequency = 0.0, gain = 0.0, q = 0.707;
    bool haveFrequency = false, haveGain = false, haveQ = false;
    for (size_t i = 1; i < t.size(); ++i) {
        double v = 0.0;
        if (Is(t[i], "Q")) {
            if (i + 1 >= t.size() || !ToNumber(t[i + 1], &v)) fail("Q must be followed by a number");
            if (haveQ) fail("Q given twice");
            q = v;
            haveQ = true;
            ++i;
            continue;
        }
        if (!ToNumber(t[i], &v)) fail("unexpected '" + t[i] + "'");
        const std::string unit = i + 1 < t.size() ? t[i + 1] : "";
        if (Is(unit, "Hz") || Is(unit, "kHz")) {
            if (haveFrequency) fail("frequency given twice");
            frequency = Is(unit, "kHz") ? v * 1000.0 : v;
            haveFrequency = true;
        } else if (Is(unit, "dB")) {
            if (haveGain) fail("gain given twice");
            gain = v;
            haveGain = true;
        } else {
            fail("the number " + t[i] + " needs a unit: Hz, kHz or dB");
        }
        ++i;
    }
    if (named->type == Gain) {
        if (!haveGain) fail("a gain band needs '<gain> dB'");
        if (!haveFrequency) frequency = 1000.0;
    } else if (!haveFrequency) {
        fail("needs a frequency, as '<frequency> Hz'");
    }
    if (!(frequency > 0.0)) fail("the frequency must be above 0 Hz");
    if (!(q > 0.0)) fail("Q must be above 0");
    char range[96];
    const double gainLimit = named->type == Gain ? PresetPreampLimitDb : PresetGainLimitDb;
    if (!(std::fabs(gain) <= gainLimit)) {
        std::snprintf(range, sizeof range, "the gain %g dB is outside -%g to %g dB", gain, gainLimit, gainLimit);
        fail(range);
    }
    const bool pass = named->type == LowPass || named->type == HighPass;
    const double qMax = pass ? PresetPassQMax : PresetQMax;
    if (haveQ && !(q >= PresetQMin && q <= qMax)) {
        std::snprintf(range, sizeof range, "Q %g is outside %g to %g", q, PresetQMin, qMax);
        fail(range);
    }

    EqStage s;
    s.kind = StageKind::OwnBand;
    s.frequency = frequency;
    s.gainDb = gain;
    s.q = q;
    s.own = {static_cast<float>(frequency), static_cast<float>(q), static_cast<float>(gain),
             static_cast<float>(named->type)};
    s.origin = where;
    char label[96];
    std::snprintf(label, sizeof label, "%s %g Hz", named->name, frequency);
    s.label = label;
    if (haveGain) {
        std::snprintf(label, sizeof label, " %+.1f dB", gain);
        s.label += label;
    }
    if (haveQ) {
        std::snprintf(label, sizeof label, " Q %g", q);
        s.label += label;
    }
    plan->stages.push_back(s);
}
