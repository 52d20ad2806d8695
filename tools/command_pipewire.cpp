// stereq pipewire PRESET [-o FILE]: a PipeWire filter-chain configuration
// that runs the stereq LV2 plugin with the preset's filters as its controls
// and appears as a virtual output device ("stereq", an Audio/Sink whose
// output goes to the default device). It is a drop-in for the PipeWire
// daemon's configuration folder (~/.config/pipewire/pipewire.conf.d/).
//
// The plugin's controls carry up to ten filters in the preset files'
// conventions and a preamp; a preset that needs more (coefficient lines,
// eleven filters and more) is refused, since its curve would not be heard.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "commands.h"

// A preset's filter in the conventions of StereqFilter, from the host
// library. Bound weakly: a host library without it makes the command say so
// (exit status 3) instead of the program failing to start.
extern "C" int32_t StereqPresetFilter(const StereqPreset* preset, int32_t index, StereqFilter* filter, char* error,
                                      size_t errorSize) __attribute__((weak));

namespace {

const char* const PipewireHelp =
    "usage: stereq pipewire PRESET [options]\n"
    "  -o FILE               write the configuration to FILE (default: standard output)\n"
    "  --name NAME           node name of the virtual device (default: stereq)\n"
    "  --description TEXT    the name desktops show (default: \"stereq: <preset file name>\")\n"
    "  --shelves-as-centre   read LS/HS with Q as centre-frequency shelves (as older exports meant them)\n"
    "Install: stereq pipewire p.txt -o ~/.config/pipewire/pipewire.conf.d/stereq.conf\n"
    "         systemctl --user restart pipewire   (docs/live.md)\n";

// The LV2 plugin's URI and control symbols (plugins/common/eq_controls.cpp).
const char* const PluginUri = "urn:stereq:lv2:eq";
constexpr int PluginBands = StereqMaxSections;

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

// SPA-JSON string: quoted, backslash and quote escaped.
std::string Quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Call only when StereqPresetFilter is there and the count fits.
std::vector<StereqFilter> FiltersOf(const EqPlan& plan) {
    const int count = plan.FilterCount();
    std::vector<StereqFilter> filters(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char message[1024];
        const int32_t status = StereqPresetFilter(plan.preset.get(), i, &filters[size_t(i)], message, sizeof message);
        if (status == StereqHostNoMemory) throw std::bad_alloc();
        if (status != StereqHostOk) {
            throw std::runtime_error(std::string(message) + " (the plugin's controls cannot carry this filter)");
        }
    }
    return filters;
}

// The controls' ranges (plugins/common/eq_controls.cpp): a host clamps a
// value outside them, which would change the curve without a word.
void CheckRanges(const std::vector<StereqFilter>& filters, double preampDb, const std::string& path) {
    constexpr double GainLimitDb = 30.0, MinFrequency = 10.0, MaxFrequency = 20000.0, MinQ = 0.025, MaxQ = 40.0;
    const auto outside = [&](const std::string& what, double v, double lo, double hi) {
        if (v >= lo && v <= hi) return;
        throw std::runtime_error(path + ": " + what + " " + Number(v) + " is outside the plugin's range " + Number(lo) +
                                 " .. " + Number(hi));
    };
    outside("the preamp of", preampDb, -GainLimitDb, GainLimitDb);
    for (size_t i = 0; i < filters.size(); ++i) {
        const std::string which = "filter " + std::to_string(i + 1) + ":";
        const StereqFilter& f = filters[i];
        outside(which + " frequency", f.frequency, MinFrequency, MaxFrequency);
        outside(which + " gain", f.gainDb, -GainLimitDb, GainLimitDb);
        if (f.kind < StereqFilterLowPass1) outside(which + " Q", f.q, MinQ, MaxQ);
    }
}

std::string Configuration(const std::vector<StereqFilter>& filters, double preampDb, const std::string& name,
                          const std::string& description, const std::string& source) {
    std::ostringstream c;
    std::ostringstream controls;
    controls << "\"enabled\" = 1  \"preamp\" = " << Number(preampDb);
    for (size_t i = 0; i < filters.size(); ++i) {
        const size_t band = i + 1;
        controls << "\n                      \"b" << band << "_type\" = " << filters[i].kind << "  \"b" << band
                 << "_freq\" = " << Number(filters[i].frequency) << "  \"b" << band << "_gain\" = "
                 << Number(filters[i].gainDb) << "  \"b" << band << "_q\" = " << Number(filters[i].q);
    }
    c << "# PipeWire filter-chain: the stereq LV2 plugin with the filters of " << source << ",\n"
      << "# as a virtual output device. Written by `stereq pipewire`; see docs/live.md.\n"
      << "# Install: copy into ~/.config/pipewire/pipewire.conf.d/ and restart PipeWire\n"
      << "# (systemctl --user restart pipewire), then pick \"" << description << "\" as the output.\n"
      << "context.modules = [\n"
      << "  { name = libpipewire-module-filter-chain\n"
      << "    args = {\n"
      << "      node.description = " << Quoted(description) << "\n"
      << "      media.name = " << Quoted(description) << "\n"
      << "      audio.channels = 2\n"
      << "      audio.position = [ FL FR ]\n"
      << "      filter.graph = {\n"
      << "        nodes = [\n"
      << "          { type = lv2\n"
      << "            name = stereq\n"
      << "            plugin = " << Quoted(PluginUri) << "\n"
      << "            control = { " << controls.str() << " }\n"
      << "          }\n"
      << "        ]\n"
      << "        inputs = [ \"stereq:in_l\" \"stereq:in_r\" ]\n"
      << "        outputs = [ \"stereq:out_l\" \"stereq:out_r\" ]\n"
      << "      }\n"
      << "      capture.props = {\n"
      << "        node.name = " << Quoted(name) << "\n"
      << "        media.class = Audio/Sink\n"
      << "      }\n"
      << "      playback.props = {\n"
      << "        node.name = " << Quoted(name + ".output") << "\n"
      << "        node.passive = true\n"
      << "      }\n"
      << "    }\n"
      << "  }\n"
      << "]\n";
    return c.str();
}

}  // namespace

int RunPipewire(const std::vector<std::string>& args) {
    ArgWalker w(args);
    std::string preset, out, name = "stereq", description;
    PresetOptions options;
    while (w.More()) {
        const std::string& word = w.Take();
        if (w.option == "--help" || w.option == "-h") {
            std::fputs(PipewireHelp, stdout);
            return 0;
        } else if (w.option == "-o" || w.option == "--output") {
            out = w.Value();
        } else if (w.option == "--name") {
            name = w.Value();
        } else if (w.option == "--description") {
            description = w.Value();
        } else if (w.option == "--shelves-as-centre") {
            options.shelvesAsCentre = true;
        } else if (!word.empty() && word[0] == '-') {
            throw std::runtime_error("unknown option " + word + "\n" + PipewireHelp);
        } else if (preset.empty()) {
            preset = word;
        } else {
            throw std::runtime_error("one preset only\n" + std::string(PipewireHelp));
        }
    }
    if (preset.empty()) throw std::runtime_error(std::string("which preset?\n") + PipewireHelp);
    if (name.empty() || name.find_first_of(" \t\"\\") != std::string::npos) {
        throw std::runtime_error("--name takes a node name without spaces, quotes or backslashes");
    }
    if (description.empty()) description = "stereq: " + BaseName(preset);

    EqPlan plan;
    AddPresetFile(preset, options, &plan);
    if (plan.FilterCount() > PluginBands) {
        throw std::runtime_error(preset + ": " + std::to_string(plan.FilterCount()) +
                                 " filters; the plugin's controls carry " + std::to_string(PluginBands));
    }
    if (StereqPresetFilter == nullptr) {
        std::fputs("stereq pipewire: error: this stereq_host library cannot list a preset's filters "
                   "(StereqPresetFilter)\n",
                   stderr);
        return 3;
    }
    const std::vector<StereqFilter> filters = FiltersOf(plan);
    CheckRanges(filters, StereqPresetPreampDb(plan.preset.get()), preset);
    // The same curve as `stereq apply` gives: the controls convert exactly as
    // the preset does (checked at the common rates, so a filter the plugin
    // would drop at one of them is refused here).
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        float words[StereqSettingsMaxWords];
        int32_t failed = -1;
        if (StereqFiltersToSettings(filters.data(), static_cast<int32_t>(filters.size()), StereqPresetPreampDb(plan.preset.get()),
                                    rate, words, nullptr, &failed) != StereqHostOk) {
            throw std::runtime_error(preset + ": filter " + std::to_string(failed + 1) + " cannot be designed at " +
                                     Number(rate) + " Hz");
        }
    }
    const std::string text = Configuration(filters, StereqPresetPreampDb(plan.preset.get()), name, description, BaseName(preset));
    if (out.empty() || out == "-") {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    const std::string temporary = out + ".tmp";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        if (!f || !(f << text) || !(f.flush())) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write " + out);
        }
    }
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + out);
    }
    return 0;
}
