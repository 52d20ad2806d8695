// stereq pipewire PRESET [-o FILE]: a PipeWire filter-chain configuration
// that runs the stereq LV2 plugin with the preset's filters as its controls
// and appears as a virtual output device ("stereq", an Audio/Sink whose
// output goes to the default device). It is a drop-in for the PipeWire
// daemon's configuration folder (~/.config/pipewire/pipewire.conf.d/).
//
// The plugin's controls carry up to ten filters in the preset files'
// conventions and a preamp. A preset of more filters (up to forty) runs on
// plugin nodes in series, ten filters each and the preamp in the last, as
// `stereq apply` runs it on a chain of instances; a filter the controls
// cannot carry (a coefficient line, say) is refused, since its curve would
// not be heard.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "commands.h"
#include "pipewire_manager.h"

namespace {

const char* const PipewireHelp =
    "usage: stereq pipewire install|set|bypass|status|remove|run ...   (the managed equaliser: see\n"
    "       stereq pipewire install --help; no PipeWire restart, no stream cut)\n"
    "   or: stereq pipewire PRESET [options]   (a drop-in for PipeWire's own configuration)\n"
    "  -o FILE               write the configuration to FILE (default: standard output)\n"
    "  --name NAME           node name of the virtual device (default: stereq)\n"
    "  --description TEXT    the name desktops show (default: \"stereq: <preset file name>\")\n"
    "  --shelves-as-centre   read LS/HS with Q as centre-frequency shelves (as older exports meant them)\n"
    "  --channel left|right  take one channel's filters from a preset that equalises them differently (the\n"
    "                        plugin's controls hold one set for both channels)\n"
    "Drop-in: mkdir -p ~/.config/pipewire/pipewire.conf.d\n"
    "         stereq pipewire p.txt -o ~/.config/pipewire/pipewire.conf.d/stereq.conf\n"
    "         then restart PipeWire, which cuts every playing stream (docs/live.md)\n";

// The LV2 plugin's URI and control symbols (plugins/common/eq_controls.cpp).
const char* const PluginUri = "urn:stereq:lv2:eq";
constexpr int PluginBands = StereqMaxSections;

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

}  // namespace

// SPA-JSON string, as the host library quotes every value of a generated
// configuration: no line break, quote or control character can end its field.
std::string SpaJsonString(const std::string& s) {
    size_t length = 0;
    char error[256];
    std::string q(s.size() * 6 + 3, '\0');
    if (StereqQuoteText(StereqQuoteSpaJson, s.data(), s.size(), q.data(), q.size(), &length, error, sizeof error) !=
        StereqHostOk) {
        throw std::runtime_error("'" + s + "': " + error);
    }
    q.resize(length);
    return q;
}

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// The filters of plugin node `node` (ten per node, in order).
std::vector<StereqFilter> NodeFilters(const std::vector<StereqFilter>& filters, size_t node) {
    const size_t first = node * PluginBands, last = std::min(filters.size(), first + PluginBands);
    return std::vector<StereqFilter>(filters.begin() + static_cast<std::ptrdiff_t>(first),
                                     filters.begin() + static_cast<std::ptrdiff_t>(last));
}

size_t NodeCount(const std::vector<StereqFilter>& filters) {
    return filters.empty() ? 1 : (filters.size() + PluginBands - 1) / PluginBands;
}

// The preamp goes with the last node, as with the last instance of a chain.
double NodePreamp(size_t node, size_t nodes, double preampDb) { return node + 1 == nodes ? preampDb : 0.0; }

std::string NodeControls(const std::vector<StereqFilter>& filters, double preampDb) {
    std::ostringstream controls;
    controls << "\"enabled\" = 1  \"preamp\" = " << Number(preampDb);
    for (size_t i = 0; i < filters.size(); ++i) {
        const size_t band = i + 1;
        controls << "\n                      \"b" << band << "_type\" = " << filters[i].kind << "  \"b" << band
                 << "_freq\" = " << Number(filters[i].frequency) << "  \"b" << band << "_gain\" = "
                 << Number(filters[i].gainDb) << "  \"b" << band << "_q\" = " << Number(filters[i].q);
    }
    return controls.str();
}

std::string Configuration(const std::vector<StereqFilter>& filters, double preampDb, const std::string& name,
                          const std::string& description, const std::string& source) {
    std::ostringstream c;
    const size_t nodes = NodeCount(filters);
    const auto nodeName = [&](size_t k) { return nodes == 1 ? std::string("stereq") : "stereq" + std::to_string(k + 1); };
    std::ostringstream graph;
    for (size_t k = 0; k < nodes; ++k) {
        graph << "          { type = lv2\n"
              << "            name = " << nodeName(k) << "\n"
              << "            plugin = " << SpaJsonString(PluginUri) << "\n"
              << "            control = { " << NodeControls(NodeFilters(filters, k), NodePreamp(k, nodes, preampDb))
              << " }\n"
              << "          }\n";
    }
    std::ostringstream links;
    for (size_t k = 0; k + 1 < nodes; ++k) {
        for (const char* side : {"l", "r"}) {
            links << "          { output = \"" << nodeName(k) << ":out_" << side << "\"  input = \"" << nodeName(k + 1)
                  << ":in_" << side << "\" }\n";
        }
    }
    c << "# PipeWire filter-chain: the stereq LV2 plugin with the filters of " << SpaJsonString(source) << ",\n"
      << "# as a virtual output device. Written by `stereq pipewire`; see docs/live.md.\n"
      << "# Install: copy into ~/.config/pipewire/pipewire.conf.d/ and restart PipeWire\n"
      << "# (systemctl --user restart pipewire), then pick " << SpaJsonString(description) << " as the output.\n"
      << "context.modules = [\n"
      << "  { name = libpipewire-module-filter-chain\n"
      << "    flags = [ nofail ]\n"
      << "    args = {\n"
      << "      node.description = " << SpaJsonString(description) << "\n"
      << "      media.name = " << SpaJsonString(description) << "\n"
      << "      audio.channels = 2\n"
      << "      audio.position = [ FL FR ]\n"
      << "      filter.graph = {\n"
      << "        nodes = [\n"
      << graph.str()
      << "        ]\n";
    if (nodes > 1) c << "        links = [\n" << links.str() << "        ]\n";
    c << "        inputs = [ \"" << nodeName(0) << ":in_l\" \"" << nodeName(0) << ":in_r\" ]\n"
      << "        outputs = [ \"" << nodeName(nodes - 1) << ":out_l\" \"" << nodeName(nodes - 1) << ":out_r\" ]\n"
      << "      }\n"
      << "      capture.props = {\n"
      << "        node.name = " << SpaJsonString(name) << "\n"
      << "        media.class = Audio/Sink\n"
      << "      }\n"
      << "      playback.props = {\n"
      << "        node.name = " << SpaJsonString(name + ".output") << "\n"
      << "        node.passive = true\n"
      << "      }\n"
      << "    }\n"
      << "  }\n"
      << "]\n";
    return c.str();
}

}  // namespace

int RunPipewire(const std::vector<std::string>& args) {
    if (!args.empty() && IsManagerCommand(args[0])) return RunPipewireManager(args);
    std::string preset, out, name = "stereq", description;
    PresetOptions options;
    const bool run = ReadArguments(args, "pipewire", PipewireHelp, [&](ArgWalker& w) {
        if (w.option == "-o" || w.option == "--output") {
            out = w.Value();
        } else if (w.option == "--name") {
            name = w.Value();
        } else if (w.option == "--description") {
            description = w.Value();
        } else if (w.option == "--shelves-as-centre") {
            options.shelvesAsCentre = true;
        } else if (w.option == "--channel") {
            const std::string c = w.Value();
            if (c != "left" && c != "right") throw std::runtime_error("--channel must be left or right");
            options.channel = c == "left" ? 0 : 1;
        } else if (w.IsOption()) {
            return false;
        } else if (preset.empty()) {
            preset = w.option;
        } else {
            throw std::runtime_error("one preset only\n" + std::string(PipewireHelp));
        }
        return true;
    });
    if (!run) return 0;
    if (preset.empty()) throw std::runtime_error(std::string("which preset?\n") + PipewireHelp);
    if (!out.empty() && out != "-") {
        // A fresh account has no ~/.config/pipewire/pipewire.conf.d/ yet.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(out).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (ec) throw std::runtime_error("cannot create the folder " + parent.string() + ": " + ec.message());
    }
    // The folder made, OUT is checked against the preset as every output is.
    CheckOutputFiles({out}, {preset});
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (name.empty() || name.find_first_of(" \"\\") != std::string::npos ||
        std::any_of(name.begin(), name.end(), control)) {
        throw std::runtime_error("--name takes a node name without spaces, quotes, backslashes or control characters");
    }
    if (description.empty()) description = "stereq: " + BaseName(preset);

    EqPlan plan;
    AddPresetFile(preset, options, &plan);
    if (plan.ChannelsDiffer()) {
        throw std::runtime_error(preset + ": equalises its channels differently, which the plugin's controls (one set "
                                 "for both channels) cannot carry; give --channel left or right, or load the file "
                                 "as the LV2 plugin's preset file");
    }
    constexpr int MaxFilters = PluginBands * StereqChainMaxBlocks;
    if (plan.FilterCount() > MaxFilters) {
        throw std::runtime_error(preset + ": " + std::to_string(plan.FilterCount()) + " filters; at most " +
                                 std::to_string(MaxFilters) + " run, on " + std::to_string(StereqChainMaxBlocks) +
                                 " plugin nodes of " + std::to_string(PluginBands));
    }
    const std::vector<StereqFilter> filters = FiltersOf(plan);
    const double preampDb = StereqPresetPreampDb(plan.preset.get());
    CheckRanges(filters, preampDb, preset);
    // The same curve as `stereq apply` gives: each node's controls convert
    // exactly as its block of the preset does (checked at the common rates,
    // so a filter the plugin would drop at one of them is refused here).
    const size_t nodes = NodeCount(filters);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (size_t k = 0; k < nodes; ++k) {
            const std::vector<StereqFilter> mine = NodeFilters(filters, k);
            float words[StereqSettingsMaxWords];
            int32_t failed = -1;
            if (StereqFiltersToSettings(mine.data(), static_cast<int32_t>(mine.size()), NodePreamp(k, nodes, preampDb),
                                        rate, words, nullptr, &failed) != StereqHostOk) {
                throw std::runtime_error(preset + ": filter " + std::to_string(k * PluginBands + size_t(failed) + 1) +
                                         " cannot be designed at " + Number(rate) + " Hz");
            }
        }
    }
    const std::string text = Configuration(filters, preampDb, name, description, BaseName(preset));
    WriteTextFile(out.empty() ? "-" : out, text);
    const std::string advice = PluginNotFoundAdvice();
    if (!advice.empty()) std::fprintf(stderr, "warning: %s\n", advice.c_str());
    return 0;
}
