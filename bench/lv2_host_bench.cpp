// The plugins as real hosts run them, against the engine's Process at the
// same precision and block size (64, 128, 1024 frames), both precisions:
// the LV2 plugin through lilv (found by URI in LV2_PATH, every port
// connected, the control sequence reset to empty and the notify port's
// capacity restored before every block, as jalv and Ardour do) and the
// LADSPA plugin with every port connected. All three run the same ten bands
// over the same 64-byte-aligned buffers, under the same floating-point
// modes (none set by the host). A peer runs beside them where it is
// installed: LSP's parametric equaliser (lsp-plugins-lv2) through the same
// lilv host, ten bell bands in its direct biquad mode, against Process in
// single precision (LSP filters in floats). Ratios come from one run: each
// time is the fastest of its repetitions, which run interleaved.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <stereq/stereq.h>
#include <stereq/stereq_host.h>

#include "harness.h"
#include "plugin_host.h"

namespace {

constexpr double Rate = 48000.0;
constexpr uint32_t MaxBlock = 1024;
const uint32_t Blocks[] = {64, 128, 1024};
constexpr size_t AtomCapacity = 8192;

// The ten bands, by control symbol (the same on both plugins' ports).
std::map<std::string, float> TenBands(uint32_t precision) {
    std::map<std::string, float> c;
    for (int b = 0; b < 10; ++b) {
        const std::string p = "b" + std::to_string(b + 1) + "_";
        c[p + "type"] = StereqFilterPeaking;
        c[p + "freq"] = 31.25f * std::pow(2.0f, float(b));
        c[p + "gain"] = b % 2 ? -3.0f : 4.0f;
        c[p + "q"] = 1.4f;
    }
    c["precision"] = precision == PrecisionDouble ? 1.0f : 0.0f;
    return c;
}

// Planar stereo in and out, each plane on its own 64-byte boundary.
struct Buffers {
    float* in[2];
    float* out[2];
    Buffers() {
        for (int c = 0; c < 2; ++c) {
            in[c] = static_cast<float*>(std::aligned_alloc(64, MaxBlock * sizeof(float)));
            out[c] = static_cast<float*>(std::aligned_alloc(64, MaxBlock * sizeof(float)));
            uint32_t seed = 7u + uint32_t(c);
            for (uint32_t i = 0; i < MaxBlock; ++i) {
                seed = seed * 1664525u + 1013904223u;
                in[c][i] = float(int32_t(seed)) * (0.25f / 2147483648.0f);
            }
        }
    }
    ~Buffers() {
        for (int c = 0; c < 2; ++c) std::free(in[c]), std::free(out[c]);
    }
};

LV2_Worker_Status NoWork(LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

// The same ten bands as LSP's controls: bell filters (type 1) in its direct
// biquad mode (6, "APO (DR)"), gains as factors; its other six filters off.
std::map<std::string, float> LspTenBands() {
    std::map<std::string, float> c;
    for (int b = 0; b < 16; ++b) {
        const std::string n = std::to_string(b);
        c["ft_" + n] = b < 10 ? 1.0f : 0.0f;
        c["fm_" + n] = 6.0f;
        c["f_" + n] = 31.25f * std::pow(2.0f, float(b < 10 ? b : 0));
        c["g_" + n] = std::pow(10.0f, (b % 2 ? -3.0f : 4.0f) / 20.0f);
        c["q_" + n] = 1.4f;
    }
    c["mode"] = 0.0f;  // IIR
    c["fft"] = 0.0f;   // no analysis
    return c;
}

constexpr const char* LspUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

// One LV2 instance as a host sets it up: lilv finds the bundle, every port gets a buffer.
struct LilvHost {
    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    plugin_test::UridMap urids;
    LV2_Worker_Schedule schedule{nullptr, NoWork};
    std::vector<float> controls;
    alignas(64) uint8_t control[AtomCapacity];
    alignas(64) uint8_t notify[AtomCapacity];
    LV2_URID sequence = 0, chunk = 0;

    LilvHost(Buffers& b, uint32_t precision) : LilvHost(b, "urn:stereq:lv2:eq", TenBands(precision)) {
        if (instance == nullptr) {
            std::fputs("urn:stereq:lv2:eq not found: set LV2_PATH to the build's lv2 folder\n", stderr);
            std::exit(77);
        }
    }
    // Any plugin by URI with controls by symbol (the others at their
    // defaults); instance stays null when the plugin is not installed.
    LilvHost(Buffers& b, const char* pluginUri, const std::map<std::string, float>& bands) {
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr) return;
        LV2_Feature map{LV2_URID__map, &urids.map}, work{LV2_WORKER__schedule, &schedule};
        const LV2_Feature* features[] = {&map, &work, nullptr};
        instance = lilv_plugin_instantiate(plugin, Rate, features);
        sequence = urids.Map(&urids, LV2_ATOM__Sequence);
        chunk = urids.Map(&urids, LV2_ATOM__Chunk);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        if (instance == nullptr) return;
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        int ins = 0, outs = 0;
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio)) {
                lilv_instance_connect_port(instance, i, isInput ? b.in[ins++] : b.out[outs++]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                lilv_instance_connect_port(instance, i, isInput ? control : notify);
            } else {
                const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                const auto it = bands.find(symbol);
                controls[i] = it != bands.end() ? it->second : (std::isnan(defaults[i]) ? 0.0f : defaults[i]);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(input);
        lilv_node_free(atom);
        lilv_instance_activate(instance);
    }
    ~LilvHost() {
        if (instance != nullptr) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }
    // What a host does around every run(): an empty control sequence, the
    // notify port's whole capacity offered again.
    void Run(uint32_t frames) {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(control);
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->atom.type = sequence;
        in->body.unit = 0;
        in->body.pad = 0;
        auto* out = reinterpret_cast<LV2_Atom*>(notify);
        out->size = AtomCapacity - sizeof(LV2_Atom);
        out->type = chunk;
        lilv_instance_run(instance, frames);
    }
};

struct LadspaHost {
    void* module = dlopen(STEREQ_LADSPA_MODULE, RTLD_NOW | RTLD_LOCAL);
    const LADSPA_Descriptor* d = nullptr;
    LADSPA_Handle handle = nullptr;
    std::vector<float> controls;
    LadspaHost(Buffers& b, uint32_t precision) {
        auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(module, "ladspa_descriptor"));
        d = entry(0);
        handle = d->instantiate(d, 48000);
        controls.assign(d->PortCount, 0.0f);
        const std::map<std::string, float> bands = TenBands(precision);
        int ins = 0, outs = 0;
        for (unsigned long i = 0; i < d->PortCount; ++i) {
            const LADSPA_PortDescriptor p = d->PortDescriptors[i];
            if (LADSPA_IS_PORT_AUDIO(p)) {
                d->connect_port(handle, i, LADSPA_IS_PORT_INPUT(p) ? b.in[ins++] : b.out[outs++]);
                continue;
            }
            // LADSPA ports are named, not symbolled: the bands by position (port 7 on, 4 per band).
            const LADSPA_PortRangeHintDescriptor h = d->PortRangeHints[i].HintDescriptor;
            controls[i] = LADSPA_IS_HINT_DEFAULT_1(h) ? 1.0f : LADSPA_IS_HINT_DEFAULT_440(h) ? 440.0f : 0.0f;
            if (i == 6) controls[i] = precision == PrecisionDouble ? 1.0f : 0.0f;
            if (i >= 7 && i < 47) {
                const int band = int(i - 7) / 4;
                const char* field[] = {"type", "freq", "gain", "q"};
                controls[i] = bands.at("b" + std::to_string(band + 1) + "_" + field[(i - 7) % 4]);
            }
            d->connect_port(handle, i, &controls[i]);
        }
        if (d->activate != nullptr) d->activate(handle);
    }
    ~LadspaHost() {
        d->cleanup(handle);
        dlclose(module);
    }
    void Run(uint32_t frames) { d->run(handle, frames); }
};

// The same ten bands as the plugins convert them, for the engine alone.
void TenBandWords(uint32_t precision, float words[StereqSettingsMaxWords]) {
    StereqFilter filters[10];
    const std::map<std::string, float> bands = TenBands(precision);
    for (int b = 0; b < 10; ++b) {
        const std::string p = "b" + std::to_string(b + 1) + "_";
        filters[b] = {StereqFilterPeaking, double(bands.at(p + "freq")), double(bands.at(p + "gain")), 1.4};
    }
    StereqFiltersToSettings(filters, 10, 0.0, Rate, words, nullptr, nullptr);
}

void BM_Process(benchmark::State& state, uint32_t block, uint32_t precision) {
    Buffers b;
    EffectInstance* e = InitEffect(32, 2, 0, uint32_t(Rate));
    SetParam(e, ParamPrecision, &precision);
    float words[StereqSettingsMaxWords];
    TenBandWords(precision, words);
    SetParam(e, ParamEqSettings, words);
    for (auto _ : state) {
        Process(b.in, b.out, e, uint16_t(block));
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    Deallocate(e);
    state.counters["frames"] = block;
}

template <typename Host>
void BM_Plugin(benchmark::State& state, uint32_t block, uint32_t precision) {
    Buffers b;
    Host host(b, precision);
    for (int i = 0; i < 100; ++i) host.Run(block);  // past the first block's upload
    for (auto _ : state) {
        host.Run(block);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    state.counters["frames"] = block;
}

void BM_Lsp(benchmark::State& state, uint32_t block) {
    Buffers b;
    LilvHost host(b, LspUri, LspTenBands());
    if (host.instance == nullptr) {
        state.SkipWithError("LSP's parametric equaliser is not installed (lsp-plugins-lv2)");
        return;
    }
    for (int i = 0; i < 100; ++i) host.Run(block);
    for (auto _ : state) {
        host.Run(block);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    state.counters["frames"] = block;
}

const char* PrecisionName(uint32_t p) { return p == PrecisionDouble ? "double" : "single"; }

void PrintSummary(const bench::FastestCollector& t) {
    std::printf("\nThe plugins in real hosts' setups against Process, ten bands, ns per stereo frame\n");
    std::printf("%-8s %-7s %10s %10s %10s %10s %10s %8s\n", "block", "prec.", "Process", "LV2/lilv", "LADSPA",
                "LV2/Proc.", "LADSPA/P.", "<=1.05");
    for (uint32_t p : {uint32_t(PrecisionDouble), uint32_t(PrecisionSingle)}) {
        for (uint32_t b : Blocks) {
            const std::string s = std::string("/") + PrecisionName(p) + "/b" + std::to_string(b);
            const double engine = t.NsPerFrame("Process" + s), lv2 = t.NsPerFrame("Lv2Lilv" + s),
                         ladspa = t.NsPerFrame("Ladspa" + s);
            const bool met = lv2 / engine <= 1.05 && ladspa / engine <= 1.05;
            std::printf("%-8u %-7s %10.2f %10.2f %10.2f %10.3f %10.3f %8s\n", b, PrecisionName(p), engine, lv2, ladspa,
                        lv2 / engine, ladspa / engine, met ? "met" : "MISSED");
        }
    }
    std::printf("\nA peer: LSP's parametric equaliser x16 (ten bell bands, direct biquads) through the same host\n");
    std::printf("%-8s %10s %16s %12s %16s %12s\n", "block", "LSP", "Process single", "LSP/single", "Process double",
                "LSP/double");
    for (uint32_t b : Blocks) {
        const double lsp = t.NsPerFrame("Lsp/b" + std::to_string(b));
        const double engine = t.NsPerFrame("Process/single/b" + std::to_string(b));
        const double engineDouble = t.NsPerFrame("Process/double/b" + std::to_string(b));
        if (!(lsp > 0)) {
            std::printf("%-8u %10s (not installed: Debian's lsp-plugins-lv2)\n", b, "n/a");
            continue;
        }
        std::printf("%-8u %10.2f %16.2f %12.2f %16.2f %12.2f\n", b, lsp, engine, lsp / engine, engineDouble,
                    lsp / engineDouble);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(
        argc, argv,
        [] {
            for (uint32_t p : {uint32_t(PrecisionDouble), uint32_t(PrecisionSingle)}) {
                for (uint32_t b : Blocks) {
                    const std::string s = std::string("/") + PrecisionName(p) + "/b" + std::to_string(b);
                    benchmark::RegisterBenchmark(("Process" + s).c_str(), BM_Process, b, p);
                    benchmark::RegisterBenchmark(("Lv2Lilv" + s).c_str(), BM_Plugin<LilvHost>, b, p);
                    benchmark::RegisterBenchmark(("Ladspa" + s).c_str(), BM_Plugin<LadspaHost>, b, p);
                }
            }
            for (uint32_t b : Blocks) {
                benchmark::RegisterBenchmark(("Lsp/b" + std::to_string(b)).c_str(), BM_Lsp, b);
            }
        },
        PrintSummary);
}
