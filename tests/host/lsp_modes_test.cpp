// LSP's filter modes in EasyEffects presets against LSP's own plugin: each
// band is set on the installed parametric equaliser (the LV2 plugin
// EasyEffects runs, driven here through lilv with the controls EasyEffects'
// preset keys map to), its impulse response measured, and compared with the
// sections the preset reader gives, in double and in single precision.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/presets/preset_plan.h"
#include "test_data.h"

namespace {

// Measures an installed LV2 equaliser and compares it with the filter sections the preset reader
// designs for the same band. Each case takes two paths: SetControls turns it into port values for
// PluginImpulse, which runs the plugin on a unit impulse, while PresetOf turns it into preset text
// that is read into a plan. Compare evaluates both as decibels over a frequency sweep and keeps
// the largest difference. The second test does the same with a whole preset file, and both tests
// skip when the plugin is not found.
constexpr double Pi = 3.14159265358979323846;
constexpr const char* PluginUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_mono";
// A multiple of Block, so that whole blocks add up to exactly this length: 64 blocks of 1024 give
// 65536 samples, the size the tests assert.
constexpr uint32_t ResponseLength = 1 << 16;
constexpr uint32_t Block = 1024;

// Gives the plugin a number for each URI it asks about. The map field holds this object's own
// address, so the object must stay in place and outlive the plugin instance.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, Map};
    static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
        auto& ids = static_cast<UridMap*>(h)->ids;
        // Numbering starts at 1 because LV2 reserves 0 for "no URID". emplace leaves an existing
        // entry alone, so a repeated URI gets its first number back: two new URIs give 1 and 2,
        // and asking for the first again gives 1.
        return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
    }
};

// One world with the plugin found once; nullptr when it is not installed.
struct Lsp {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    Lsp() {
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, PluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        // The node served for the lookup alone; the plugin found belongs to the world and stays
        // valid until the world is freed.
        lilv_node_free(uri);
    }
    ~Lsp() { lilv_world_free(world); }
};

// Built on the first call and kept until the program ends, so the slow scan of installed bundles
// happens once for both tests.
Lsp& Installed() {
    static Lsp lsp;
    return lsp;
}

// The plugin's impulse response with band 0 set from the band's controls.
std::vector<float> PluginImpulse(const std::map<std::string, float>& band, double rate) {
    const Lsp& lsp = Installed();
    UridMap urids;
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    // LV2 expects the feature list to end with a null pointer.
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(lsp.plugin, rate, features);
    // An empty result makes the callers' length assertion fail, which stops the test before
    // anything is compared.
    if (instance == nullptr) return {};
    const uint32_t ports = lilv_plugin_get_num_ports(lsp.plugin);
    // The plugin is given pointers into controls, so this vector must not be resized once ports
    // are connected.
    std::vector<float> controls(ports, 0.0f), mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(lsp.plugin, mins.data(), maxs.data(), defaults.data());
    std::vector<float> in(Block, 0.0f), out(Block, 0.0f);
    // LV2 atoms need 64-bit alignment, which a plain byte array does not promise.
    alignas(8) uint8_t atomIn[256] = {}, atomOut[8192] = {};
    LilvNode* audio = lilv_new_uri(lsp.world, LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri(lsp.world, LILV_URI_CONTROL_PORT);
    LilvNode* input = lilv_new_uri(lsp.world, LILV_URI_INPUT_PORT);
    LilvNode* atom = lilv_new_uri(lsp.world, LV2_ATOM__AtomPort);
    auto* sequenceIn = reinterpret_cast<LV2_Atom_Sequence*>(atomIn);
    // The size counts what follows the atom header, so a bare sequence body means a valid sequence
    // with no events in it.
    sequenceIn->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequenceIn->atom.type = urids.Map(&urids, LV2_ATOM__Sequence);
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(lsp.plugin, p);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(lsp.plugin, port));
        const bool isInput = lilv_port_is_a(lsp.plugin, port, input);
        if (lilv_port_is_a(lsp.plugin, port, audio)) {
            lilv_instance_connect_port(instance, p, isInput ? in.data() : out.data());
        } else if (lilv_port_is_a(lsp.plugin, port, control)) {
            // lilv reports NaN for a port without a default value; such a port starts at 0.
            controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            // Matched by port symbol, such as "ft_0". A port the map does not mention keeps its
            // default, and a key that matches no port has no effect.
            const auto it = band.find(symbol);
            if (it != band.end()) controls[p] = it->second;
            lilv_instance_connect_port(instance, p, &controls[p]);
        } else if (lilv_port_is_a(lsp.plugin, port, atom)) {
            lilv_instance_connect_port(instance, p, isInput ? static_cast<void*>(atomIn) : static_cast<void*>(atomOut));
        } else {
            lilv_instance_connect_port(instance, p, nullptr);
        }
    }
    // These nodes were needed just to classify the ports; the connections do not depend on them.
    for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
    lilv_instance_activate(instance);
    std::vector<float> response;
    // A silent block first: the plugin takes its settings in, with nothing to smooth.
    for (uint32_t done = 0, total = Block + ResponseLength; done < total; done += Block) {
        // The single 1.0 falls on the first sample after the silent block: done is 1024 and i is
        // 0. That block's output is the first one kept, so response[0] lines up with the impulse.
        for (uint32_t i = 0; i < Block; ++i) in[i] = done + i == Block ? 1.0f : 0.0f;
        auto* sequenceOut = reinterpret_cast<LV2_Atom*>(atomOut);
        // Before a run, the size of an output atom tells the plugin how much room it has, and the
        // plugin then overwrites it with what it wrote. It is therefore set again for each block:
        // 8192 bytes less the 8-byte header.
        sequenceOut->size = sizeof(atomOut) - sizeof(LV2_Atom);
        lilv_instance_run(instance, Block);
        if (done >= Block) response.insert(response.end(), out.begin(), out.end());
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return response;
}

// The level in dB at frequency f, from the Fourier sum of the impulse response at that one
// frequency. At 1000 Hz and a rate of 48000, z makes one full turn every 48 samples. A response
// that is a lone 1.0 gives 0 dB.
double ResponseDb(const std::vector<float>& impulse, double f, double rate) {
    // Goertzel-free direct sum, with the rotation kept exact by recomputing it every 4096 samples.
    std::complex<double> sum = 0.0;
    const double w = -2.0 * Pi * f / rate;
    for (size_t start = 0; start < impulse.size(); start += 4096) {
        std::complex<double> z = std::polar(1.0, w * static_cast<double>(start));
        const std::complex<double> step = std::polar(1.0, w);
        for (size_t i = start; i < impulse.size() && i < start + 4096; ++i, z *= step) sum += static_cast<double>(impulse[i]) * z;
    }
    return 20.0 * std::log10(std::abs(sum));
}

// The product of the sections' transfer functions on the unit circle, in dB. The feedback
// coefficients are stored negated, hence the minus signs in the denominator. An empty list gives 0
// dB.
double SectionsDb(const std::vector<DoubleCoeffs>& sections, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / rate);
    std::complex<double> h = 1.0;
    for (const DoubleCoeffs& c : sections) h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 - c.negA1 * z1 - c.negA2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

// One band in preset terms. The slope counts from 1, as in "x1", and the strings are borrowed, so
// whatever holds them must outlive the Case.
struct Case {
    const char* type;
    const char* mode;
    int slope;
    double frequency, gainDb, q;
};

// The band as EasyEffects writes it in a preset, and as it sets the plugin's controls.
std::string PresetOf(const Case& c) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"output\": {\"plugins_order\": [\"equalizer\"], \"equalizer\": {\"mode\": \"IIR\", \"num-bands\": 1, "
                  "\"split-channels\": false, \"left\": {\"band0\": {\"type\": \"%s\", \"mode\": \"%s\", \"slope\": \"x%d\", "
                  "\"frequency\": %.17g, \"gain\": %.17g, \"q\": %.17g, \"mute\": false, \"solo\": false}}}}}",
                  c.type, c.mode, c.slope, c.frequency, c.gainDb, c.q);
    return text;
}

// The controls of band `index` (EasyEffects' keys as it sets them on the plugin).
void SetControls(const Case& c, int index, std::map<std::string, float>* controls) {
    // The position in each list is the value sent to the plugin, so the order matters: "Bell"
    // becomes 1 and "APO (DR)" becomes 6. A name missing from its list sets no key, and the port
    // stays at its default.
    static const char* const types[] = {"Off", "Bell", "Hi-pass", "Hi-shelf", "Lo-pass", "Lo-shelf", "Notch", "Resonance", "Allpass"};
    static const char* const modes[] = {"RLC (BT)", "RLC (MT)", "BWC (BT)", "BWC (MT)", "LRX (BT)", "LRX (MT)", "APO (DR)"};
    std::map<std::string, float>& m = *controls;
    const std::string n = "_" + std::to_string(index);
    for (int i = 0; i < 9; ++i) {
        if (std::string(types[i]) == c.type) m["ft" + n] = static_cast<float>(i);
    }
    for (int i = 0; i < 7; ++i) {
        if (std::string(modes[i]) == c.mode) m["fm" + n] = static_cast<float>(i);
    }
    // The control counts slopes from zero, so "x1" is sent as 0 and "x4" as 3.
    m["s" + n] = static_cast<float>(c.slope - 1);
    m["f" + n] = static_cast<float>(c.frequency);
    // The plugin takes a linear factor where the preset has decibels: 6 dB becomes about 1.995 and
    // 0 dB becomes 1.
    m["g" + n] = static_cast<float>(std::pow(10.0, c.gainDb / 20.0));
    m["q" + n] = static_cast<float>(c.q);
}


// The cascade an engine instance runs for the plan in each precision.
std::vector<DoubleCoeffs> PlanSections(const EqPlan& plan, double rate, uint32_t precision) {
    std::vector<DoubleCoeffs> all;
    // A plan may need several uploads; their sections are joined in order into one cascade, whose
    // responses multiply in SectionsDb.
    for (const EngineUpload& up : BuildEngineUploads(plan, rate, precision)) {
        std::vector<DoubleCoeffs> s;
        if (precision == PrecisionDouble) {
            s = DoubleModeSections(up, rate, 0);
        } else {
            EqUpload block;
            block.coefficientForm = up.coefficientForm;
            // The words are float bit patterns held as integers, so they are reinterpreted; a
            // numeric conversion would give quite different values.
            for (uint32_t w : up.words) block.words.push_back(std::bit_cast<float>(w));
            // Copied into the double type so that SectionsDb can evaluate both precisions with the
            // same formula.
            for (const BiquadCoeffs& c : EngineSections(block, rate)) s.push_back({c.b0, c.b1, c.b2, c.negA1, c.negA2});
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

struct Worst {
    double db = 0.0, at = 0.0;
};

// The largest difference between the plugin's response and the plan's
// cascade in one precision, from 20 Hz to 16 kHz where the cascade is above
// -20 dB: below that the plugin's single-precision processing shows (a
// float cascade of the exact design, run on an impulse, is 0.04 dB off at
// -29 dB in a low high-pass).
Worst Compare(const std::vector<float>& impulse, const EqPlan& plan, double rate, uint32_t precision) {
    const std::vector<DoubleCoeffs> sections = PlanSections(plan, rate, precision);
    Worst w;
    // Twelve steps per octave, which makes 116 frequencies between 20 Hz and 16 kHz.
    for (double f = 20.0; f <= 16000.0; f *= std::pow(2.0, 1.0 / 12.0)) {
        const double ours = SectionsDb(sections, f, rate);
        // Tested before the plugin's response is computed, because ResponseDb sums 65536 samples
        // for each frequency while the cascade is cheap to evaluate.
        if (ours < -20.0) continue;
        const double d = std::fabs(ours - ResponseDb(impulse, f, rate));
        if (d > w.db) w = {d, f};
    }
    return w;
}

// Each type in each of LSP's modes, the slopes where they change the design.
const Case Cases[] = {
    {"Bell", "RLC (BT)", 1, 1000, 6, 1.5},     {"Bell", "RLC (BT)", 3, 60, -9, 4},
    {"Bell", "RLC (MT)", 1, 250, 5, 0.7},      {"Bell", "RLC (MT)", 2, 4000, -6, 2},
    {"Bell", "BWC (BT)", 1, 500, 8, 1},        {"Bell", "BWC (BT)", 2, 2000, -7, 3},
    {"Bell", "BWC (MT)", 1, 120, 4, 0.5},      {"Bell", "LRX (BT)", 1, 800, 6, 1},
    {"Bell", "LRX (MT)", 1, 300, -5, 2},       {"Bell", "LRX (BT)", 4, 1500, 3, 0.8},
    {"Lo-shelf", "RLC (BT)", 1, 100, 6, 0.7},  {"Lo-shelf", "RLC (MT)", 2, 200, -6, 0.5},
    {"Hi-shelf", "RLC (BT)", 4, 6000, -8, 1},  {"Hi-shelf", "RLC (MT)", 1, 3000, 5, 0.7},
    {"Lo-shelf", "BWC (BT)", 1, 150, 6, 0.7},  {"Hi-shelf", "BWC (MT)", 3, 5000, 4, 1.2},
    {"Lo-shelf", "LRX (MT)", 2, 250, -6, 0.4}, {"Hi-shelf", "LRX (BT)", 1, 8000, 6, 0.7},
    {"Hi-pass", "RLC (BT)", 1, 80, 0, 0.7},    {"Lo-pass", "RLC (MT)", 2, 5000, 0, 1},
    {"Hi-pass", "BWC (BT)", 2, 100, 0, 0.3},   {"Lo-pass", "BWC (MT)", 1, 8000, 0, 0},
    {"Hi-pass", "LRX (BT)", 2, 60, 0, 0.5},    {"Lo-pass", "LRX (MT)", 1, 2000, 0, 0.7},
    {"Notch", "RLC (BT)", 1, 1000, 0, 4},      {"Notch", "BWC (MT)", 2, 3000, 0, 2},
    {"Resonance", "RLC (BT)", 2, 700, 6, 3},   {"Resonance", "LRX (MT)", 1, 2500, -6, 1},
    {"Allpass", "RLC (BT)", 3, 1000, 0, 1},    {"Allpass", "BWC (MT)", 1, 500, 0, 0.5},
    {"Allpass", "LRX (BT)", 2, 2000, 0, 0.3},
    // The cookbook designs of APO (DR) mode, which LSP runs once at every slope.
    {"Bell", "APO (DR)", 3, 1000, 6, 1.5},     {"Resonance", "APO (DR)", 1, 300, -5, 2},
    {"Lo-shelf", "APO (DR)", 1, 100, 6, 0.7},  {"Hi-shelf", "APO (DR)", 2, 6000, -4, 0.7},
    {"Lo-pass", "APO (DR)", 1, 5000, 0, 0.7},  {"Hi-pass", "APO (DR)", 4, 80, 0, 1.2},
    {"Notch", "APO (DR)", 1, 1000, 0, 4},      {"Allpass", "APO (DR)", 1, 1000, 0, 1},
    {"Bell", "APO (DR)", 1, 2000, 3, 0.05},
};

// Within 0.05 dB where the response is above -20 dB.
TEST(LspModes, MatchTheInstalledPluginWithin005Db) {
    if (Installed().plugin == nullptr) GTEST_SKIP() << "LSP's parametric equaliser (lsp-plugins-lv2) is not installed";
    for (const Case& c : Cases) {
        for (const double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(PresetOf(c) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
            EqPlan plan;
            ReadPresetText(PresetOf(c), "band.json", PresetOptions{}, &plan);
            std::map<std::string, float> controls;
            // Index 0 matches the "band0" key that PresetOf writes, so both paths describe the
            // same band.
            SetControls(c, 0, &controls);
            const std::vector<float> impulse = PluginImpulse(controls, rate);
            ASSERT_EQ(impulse.size(), ResponseLength) << "the plugin did not instantiate";
            // One measured impulse serves both precisions, as the precision affects just the
            // engine's side of the comparison.
            const Worst exact = Compare(impulse, plan, rate, PrecisionDouble);
            const Worst single = Compare(impulse, plan, rate, PrecisionSingle);
            std::printf("%-9s %s x%d %6g Hz %+g dB Q %g at %5.0f Hz: %.4f dB (single %.4f) at %.0f Hz\n", c.type, c.mode,
                        c.slope, c.frequency, c.gainDb, c.q, rate, exact.db, single.db, exact.at);
            EXPECT_LT(exact.db, 0.05) << "at " << exact.at << " Hz";
            EXPECT_LT(single.db, 0.05) << "at " << single.at << " Hz";
        }
    }
}

// A published preset of the most used collection: ten RLC (BT) bells and an input gain.
TEST(LspModes, APublishedPresetMatchesThePlugin) {
    if (Installed().plugin == nullptr) GTEST_SKIP() << "LSP's parametric equaliser (lsp-plugins-lv2) is not installed";
    const std::string text = TestDataFile("presets/Perfect EQ.json");
    ASSERT_FALSE(text.empty());
    const nlohmann::json eq = nlohmann::json::parse(text)["output"]["equalizer"];
    std::map<std::string, float> controls;
    std::vector<std::string> names;
    // The names are gathered in full before any Case is made. Each Case keeps c_str() pointers
    // into this vector, and a later push_back could move the strings and leave those pointers
    // dangling.
    for (int i = 0; i < eq["num-bands"].get<int>(); ++i) {
        const nlohmann::json& b = eq["left"]["band" + std::to_string(i)];
        names.push_back(b["type"].get<std::string>());
        names.push_back(b["mode"].get<std::string>());
    }
    for (int i = 0; i < eq["num-bands"].get<int>(); ++i) {
        const nlohmann::json& b = eq["left"]["band" + std::to_string(i)];
        // Each band added two names, so band i has its type at 2 * i and its mode right after it.
        // The slope drops its leading letter: "x2" becomes 2.
        const Case c{names[2 * i].c_str(), names[2 * i + 1].c_str(), std::stoi(b["slope"].get<std::string>().substr(1)),
                     b["frequency"].get<double>(), b["gain"].get<double>(), b["q"].get<double>()};
        SetControls(c, i, &controls);
    }
    // The input and output gains apply to the whole plugin, so their symbols carry no band number.
    // Like the band gains they are sent as linear factors.
    controls["g_in"] = static_cast<float>(std::pow(10.0, eq["input-gain"].get<double>() / 20.0));
    controls["g_out"] = static_cast<float>(std::pow(10.0, eq["output-gain"].get<double>() / 20.0));
    EqPlan plan;
    // The plan is read once for both rates, since the rate enters later, when Compare builds the
    // engine uploads. The plugin has to be measured again at each rate.
    ReadPresetText(text, "Perfect EQ.json", PresetOptions{}, &plan);
    for (const double rate : {44100.0, 48000.0}) {
        const std::vector<float> impulse = PluginImpulse(controls, rate);
        ASSERT_EQ(impulse.size(), ResponseLength);
        for (const uint32_t precision : {PrecisionDouble, PrecisionSingle}) {
            const Worst w = Compare(impulse, plan, rate, precision);
            std::printf("Perfect EQ.json at %5.0f Hz, precision %u: %.4f dB at %.0f Hz\n", rate, precision, w.db, w.at);
            EXPECT_LT(w.db, 0.05) << rate << " Hz, precision " << precision << ", at " << w.at << " Hz";
        }
    }
}

}  // namespace
