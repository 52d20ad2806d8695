// The control table and the conversion of control values into settings.
#include "eq_controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace stereq_plugin {

namespace {

// Ranges: wide enough for the published presets (gains of a few tens of dB,
// Q from very broad shelves to the text format's default notch Q of 30).
constexpr float GainLimitDb = 30.0f;
constexpr float MinFrequency = 10.0f;
constexpr float MaxFrequency = 20000.0f;
constexpr float MinQ = 0.025f;
constexpr float MaxQ = 40.0f;
// Defaults a LADSPA port can state too (its hints know 0, 1, 100 and 440
// besides the bounds and fixed points between them).
constexpr float DefaultFrequency = 440.0f;
constexpr float DefaultQ = 1.0f;

const char* const KindLabels[StereqFilterKindCount] = {
    "Off",        "Peaking",   "Low shelf",  "High shelf", "Low-pass",
    "High-pass",  "Band-pass", "Notch",      "All-pass",   "Low-pass, first order",
    "High-pass, first order",  "Low shelf, first order",   "High shelf, first order",
    "All-pass, first order",
};

ControlInfo Make(const char* symbol, const char* name, float minimum, float maximum, float defaultValue,
                 ControlStyle style, bool logarithmic) {
    ControlInfo info{};
    std::snprintf(info.symbol, sizeof(info.symbol), "%s", symbol);
    std::snprintf(info.name, sizeof(info.name), "%s", name);
    info.minimum = minimum;
    info.maximum = maximum;
    info.defaultValue = defaultValue;
    info.style = style;
    info.logarithmic = logarithmic;
    return info;
}

bool Whole(ControlStyle style) {
    return style == ControlStyle::Toggle || style == ControlStyle::Kind || style == ControlStyle::Precision;
}

// The table once, when the library is loaded, so the audio thread only loads
// and compares.
struct Table {
    ControlInfo info[ControlCount];
    Table();
};

}  // namespace

ControlInfo DescribeControl(uint32_t port) {
    switch (port) {
    case PortEnabled:
        return Make("enabled", "Enabled", 0.0f, 1.0f, 1.0f, ControlStyle::Toggle, false);
    case PortPreamp:
        return Make("preamp", "Preamp (dB)", -GainLimitDb, GainLimitDb, 0.0f, ControlStyle::Decibels, false);
    case PortPrecision:
        return Make("precision", "Precision (0 single, 1 double)", 0.0f, 1.0f, 1.0f, ControlStyle::Precision, false);
    default:
        break;
    }
    const int band = static_cast<int>((port - PortFirstBand) / FieldsPerBand);
    const auto field = static_cast<BandField>((port - PortFirstBand) % FieldsPerBand);
    char symbol[24], name[40];
    switch (field) {
    case FieldType:
        std::snprintf(symbol, sizeof(symbol), "b%d_type", band + 1);
        std::snprintf(name, sizeof(name), "Band %d type", band + 1);
        return Make(symbol, name, 0.0f, float(StereqFilterKindCount - 1), float(StereqFilterOff), ControlStyle::Kind,
                    false);
    case FieldFrequency:
        std::snprintf(symbol, sizeof(symbol), "b%d_freq", band + 1);
        std::snprintf(name, sizeof(name), "Band %d frequency (Hz)", band + 1);
        return Make(symbol, name, MinFrequency, MaxFrequency, DefaultFrequency, ControlStyle::Hertz, true);
    case FieldGain:
        std::snprintf(symbol, sizeof(symbol), "b%d_gain", band + 1);
        std::snprintf(name, sizeof(name), "Band %d gain (dB)", band + 1);
        return Make(symbol, name, -GainLimitDb, GainLimitDb, 0.0f, ControlStyle::Decibels, false);
    default:
        std::snprintf(symbol, sizeof(symbol), "b%d_q", band + 1);
        std::snprintf(name, sizeof(name), "Band %d Q", band + 1);
        return Make(symbol, name, MinQ, MaxQ, DefaultQ, ControlStyle::Plain, true);
    }
}

const char* AudioPortSymbol(uint32_t port) {
    static const char* const symbols[] = {"in_l", "in_r", "out_l", "out_r"};
    return port < 4 ? symbols[port] : "";
}

const char* AudioPortName(uint32_t port) {
    static const char* const names[] = {"Input L", "Input R", "Output L", "Output R"};
    return port < 4 ? names[port] : "";
}

const char* KindLabel(int kind) { return kind >= 0 && kind < StereqFilterKindCount ? KindLabels[kind] : ""; }

const char* PrecisionLabel(int value) { return value == 0 ? "Single" : "Double"; }

Table::Table() {
    for (uint32_t i = 0; i < ControlCount; ++i) info[i] = DescribeControl(ControlPortBegin + i);
}

namespace {
const Table table;
}  // namespace

bool SameControls(const ControlValues& a, const ControlValues& b) {
    return std::memcmp(a.value, b.value, sizeof(a.value)) == 0;
}

void DefaultControls(ControlValues* out) {
    for (uint32_t port = ControlPortBegin; port < ControlPortEnd; ++port) (*out)[port] = DescribeControl(port).defaultValue;
}

void ReadControls(const float* const* ports, ControlValues* out) {
    for (uint32_t i = 0; i < ControlCount; ++i) {
        const ControlInfo& info = table.info[i];
        const float* port = ports[ControlPortBegin + i];
        float v = port != nullptr ? *port : info.defaultValue;
        if (!std::isfinite(v)) v = info.defaultValue;
        if (info.style == ControlStyle::Toggle) {
            v = v != 0.0f ? 1.0f : 0.0f;  // LV2 and LADSPA toggles: any nonzero value is on
        } else if (Whole(info.style)) {
            v = std::nearbyint(v);
        }
        if (v < info.minimum) v = info.minimum;
        if (v > info.maximum) v = info.maximum;
        out->value[i] = v + 0.0f;  // -0 and +0 compare equal as bits afterwards
    }
}

// A control holds a float, and a preset file's "Q 0.7" is the double 0.7, not
// the float nearest it widened. The shortest decimal that reads back as the
// control's float is what the user typed, so that goes to the designer: a
// value copied from a preset gives that preset's coefficients exactly.
double AsTyped(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    double typed = value;
    if (written.ec == std::errc()) std::from_chars(text, written.ptr, typed);
    return typed;
}

void ControlsToFilters(const ControlValues& controls, StereqFilter filters[BandCount]) {
    for (int b = 0; b < BandCount; ++b) {
        filters[b].kind = static_cast<int32_t>(controls[BandPort(b, FieldType)]);
        filters[b].frequency = AsTyped(controls[BandPort(b, FieldFrequency)]);
        filters[b].gainDb = AsTyped(controls[BandPort(b, FieldGain)]);
        filters[b].q = AsTyped(controls[BandPort(b, FieldQ)]);
    }
}

bool ControlsToSettings(const ControlValues& controls, double sampleRate, float words[StereqSettingsMaxWords]) {
    StereqFilter filters[BandCount];
    ControlsToFilters(controls, filters);
    const double preampDb = AsTyped(controls[PortPreamp]);
    // Each refusal names one band; leaving it out and trying again ends after
    // at most BandCount rounds.
    for (int round = 0; round <= BandCount; ++round) {
        int32_t failed = -1;
        const int32_t status = StereqFiltersToSettings(filters, BandCount, preampDb, sampleRate, words, nullptr, &failed);
        if (status == StereqHostOk) return true;
        if (status != StereqHostRefused || failed < 0 || failed >= BandCount) return false;
        filters[failed].kind = StereqFilterOff;
    }
    return false;
}

}  // namespace stereq_plugin
