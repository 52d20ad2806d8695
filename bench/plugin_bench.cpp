// Benchmarks of the plugins: run() of the LV2 and LADSPA plugins with the
// live equaliser idle against the engine's Process at the same block size
// and settings (ten bands), and the cost of one settings change (the warm-up
// of the standby instance over the input ring, plus the crossfade) over
// idle processing, in microseconds. Ratios come from one run: each time is
// the fastest of its repetitions, which run interleaved.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <stereq/stereq.h>
#include <stereq/stereq_host.h>

#include "harness.h"
#include "plugin_host.h"

namespace {

using namespace stereq_plugin;

// The LV2 instance, the engine, the live equaliser and the settings conversion all take this rate,
// but BM_LadspaRun spells out the same 48000 by hand. A new rate has to be set in both places, or
// the LADSPA ratio would compare plugins running at different rates.
constexpr double Rate = 48000.0;
// main registers one set of benchmarks per entry and PrintSummary looks them up through the same
// list, so a size added here gets both its runs and its table row. BM_EngineProcess narrows the
// size to uint16_t, so entries must stay at or below 65535.
const uint32_t Blocks[] = {64, 128, 1024};

// Ten peaking bands spread over the spectrum, as controls.
void TenBands(float* controls) {
    // The centres double from 31.25 Hz: band 5 lands on 31.25 * 32 = 1000 Hz and band 9 on 16000
    // Hz, below half the sample rate. Even bands get +4 dB and odd ones -3 dB, so no band is left
    // at 0 dB.
    for (int b = 0; b < BandCount; ++b) {
        controls[BandPort(b, FieldType)] = StereqFilterPeaking;
        controls[BandPort(b, FieldFrequency)] = 31.25f * std::pow(2.0f, float(b));
        controls[BandPort(b, FieldGain)] = (b % 2 ? -3.0f : 4.0f);
        controls[BandPort(b, FieldQ)] = 1.4f;
    }
}

// A linear congruential generator that wraps modulo 2^32. Read as signed and scaled by 0.25 /
// 2^31, its values stay within -0.25 to 0.25. The sequence depends on the seed alone, so
// benchmarks that pass the same seed and length filter identical samples.
void Noise(float* x, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = float(int32_t(seed)) * (0.25f / 2147483648.0f);
    }
}

// Noise into both input channels, channel c seeded with seed + c.
void FillNoise(bench::PlanarStereo* x, uint32_t seed) {
    for (int c = 0; c < 2; ++c) Noise(x->in[c].data(), x->in[c].size(), seed + uint32_t(c));
}

void* Module(const char* path) {
    static std::map<std::string, void*> open;
    // The reference points into the map, so the handle stored below is found by the next call with
    // the same path. Each repetition then reuses the open module instead of loading it again.
    auto& m = open[path];
    if (m == nullptr) m = plugin_test::Open(path);
    return m;
}

// hostFlushes: the host's thread already runs with flush-to-zero and
// denormals-are-zero (as many audio hosts set them), so run() need not write
// the control register twice per block.
void BM_Lv2Run(benchmark::State& state, uint32_t block, bool hostFlushes) {
    // The control register belongs to the thread and would outlive this function, so its value is
    // kept here and written back after the loop. Otherwise the benchmarks interleaved after this
    // one would run with flushing on as well.
    const unsigned int callers = _mm_getcsr();
    // 0x8040 is flush-to-zero (0x8000) together with denormals-are-zero (0x0040). The bits are
    // OR-ed in, so the caller's rounding mode and exception masks stay as they were.
    if (hostFlushes) _mm_setcsr(callers | 0x8040u);
    plugin_test::Lv2Instance p(Module(STEREQ_LV2_MODULE), Rate, true, block);
    TenBands(p.controls);
    for (int c = 0; c < 2; ++c) Noise(p.in[c].data(), block, 7u + uint32_t(c));
    for (int i = 0; i < 100; ++i) p.Run(block);  // past the first block's upload
    for (auto _ : state) {
        p.RunOnly(block);
        benchmark::DoNotOptimize(p.out[0][0]);
    }
    _mm_setcsr(callers);
    state.counters["frames"] = block;
}

void BM_LadspaRun(benchmark::State& state, uint32_t block) {
    plugin_test::LadspaInstance p(Module(STEREQ_LADSPA_MODULE), 48000, block);
    TenBands(p.controls);
    // Seeds 7 and 8 are the ones BM_Lv2Run and BM_EngineProcess use, so all three filter the same
    // two channels and their times can be divided by one another.
    for (int c = 0; c < 2; ++c) Noise(p.in[c].data(), block, 7u + uint32_t(c));
    for (int i = 0; i < 100; ++i) p.Run(block);
    for (auto _ : state) {
        p.Run(block);
        benchmark::DoNotOptimize(p.out[0][0]);
    }
    state.counters["frames"] = block;
}

// The precision the plugins run by default (their precision control's
// default), so that every figure compares like with like.
uint32_t PluginPrecision() {
    ControlValues v;
    DefaultControls(&v);
    return v[PortPrecision] != 0.0f ? uint32_t(PrecisionDouble) : uint32_t(PrecisionSingle);
}

// The same ten bands as a settings block.
void TenBandWords(float words[StereqSettingsMaxWords]) {
    ControlValues v;
    DefaultControls(&v);
    // Zeroed first because TenBands writes only the four fields of each band, while the copy below
    // reads every port from PortFirstBand to the end. The ports before PortFirstBand keep what
    // DefaultControls gave them.
    float controls[ControlPortEnd] = {};
    TenBands(controls);
    for (uint32_t p = PortFirstBand; p < ControlPortEnd; ++p) v[p] = controls[p];
    ControlsToSettings(v, Rate, words);
}

void BM_EngineProcess(benchmark::State& state, uint32_t block) {
    EffectInstance* e = InitEffect(32, 2, 0, uint32_t(Rate));
    const uint32_t precision = PluginPrecision();
    SetParam(e, ParamPrecision, &precision);
    float words[StereqSettingsMaxWords];
    TenBandWords(words);
    SetParam(e, ParamEqSettings, words);
    bench::PlanarStereo x(block);
    FillNoise(&x, 7u);
    for (auto _ : state) {
        Process(x.inPlanes, x.outPlanes, e, uint16_t(block));
        benchmark::DoNotOptimize(x.out[0][0]);
    }
    Deallocate(e);
    state.counters["frames"] = block;
}

// One settings change per iteration, alternating between two curves, and
// the 64-frame blocks it takes until the live equaliser is idle again. The
// frames are counted, so the summary can take away what they cost idle.
void BM_SettingsChange(benchmark::State& state, bool lowFrequencies) {
    StereqLive* live = StereqLiveCreate(32, 0, uint32_t(Rate));
    const uint32_t precision = PluginPrecision();
    StereqLiveSetEngineParam(live, ParamPrecision, &precision);
    float a[StereqSettingsMaxWords], b[StereqSettingsMaxWords];
    TenBandWords(a);
    StereqFilter filters[3] = {{StereqFilterPeaking, 1000.0, 6.0, 1.0},
                               {StereqFilterLowShelf, lowFrequencies ? 40.0 : 400.0, 4.0, 0.7},
                               {StereqFilterHighPass, lowFrequencies ? 20.0 : 200.0, 0.0, 0.707}};
    StereqFiltersToSettings(filters, 3, -3.0, Rate, b, nullptr, nullptr);
    StereqLiveUploadNow(live, a);
    constexpr uint32_t Block = 64;
    bench::PlanarStereo x(Block);
    FillNoise(&x, 3u);
    for (int i = 0; i < 48000 / int(Block); ++i) StereqLiveProcess(live, x.inPlanes, x.outPlanes, Block);  // fill the ring
    uint64_t frames = 0, changes = 0;
    for (auto _ : state) {
        StereqLiveSetSettings(live, changes % 2 ? a : b);
        do {
            StereqLiveProcess(live, x.inPlanes, x.outPlanes, Block);
            frames += Block;
        } while (StereqLiveBusy(live));
        ++changes;
    }
    StereqLiveFree(live);
    state.counters["frames"] = benchmark::Counter(double(frames) / double(changes));
}

void BM_LiveIdle(benchmark::State& state) {
    StereqLive* live = StereqLiveCreate(32, 0, uint32_t(Rate));
    const uint32_t precision = PluginPrecision();
    StereqLiveSetEngineParam(live, ParamPrecision, &precision);
    float a[StereqSettingsMaxWords];
    TenBandWords(a);
    StereqLiveUploadNow(live, a);
    constexpr uint32_t Block = 64;
    bench::PlanarStereo x(Block);
    FillNoise(&x, 3u);
    for (auto _ : state) {
        StereqLiveProcess(live, x.inPlanes, x.outPlanes, Block);
        benchmark::DoNotOptimize(x.out[0][0]);
    }
    StereqLiveFree(live);
    state.counters["frames"] = Block;
}

void PrintSummary(const bench::FastestCollector& t) {
    const auto at = [&](const std::string& name) { return t.Fastest(name); };
    std::printf("\nPlugins, ten bands, live equaliser idle, %s precision (the plugins' default) in every row:\n"
                "ns per stereo frame (fastest repetition)\n",
                PluginPrecision() == PrecisionDouble ? "double" : "single");
    std::printf("%-8s %10s %10s %10s %12s %12s %8s\n", "block", "Process", "LV2 run", "LADSPA run", "LV2/Process",
                "LADSPA/Proc.", "target");
    std::printf("(host with FTZ/DAZ already set: LV2 run / Process in the last column)\n");
    for (uint32_t b : Blocks) {
        const std::string s = "/b" + std::to_string(b);
        const double engine = at("EngineProcess" + s).ns / b, lv2 = at("Lv2Run" + s).ns / b,
                     ladspa = at("LadspaRun" + s).ns / b;
        const double worst = std::max(lv2 / engine, ladspa / engine);
        const double flushing = at("Lv2RunHostFlushes" + s).ns / b;
        std::printf("%-8u %10.2f %10.2f %10.2f %12.3f %12.3f %8s %-6s (%.3f)\n", b, engine, lv2, ladspa, lv2 / engine,
                    ladspa / engine, "<=1.10", worst <= 1.1 ? "met" : "MISSED", flushing / engine);
    }
    const double idle = at("LiveIdle").ns / 64.0;
    std::printf("live equaliser alone, idle, 64 frames: %.2f ns per frame (%.3f x Process)\n", idle,
                idle / (at("EngineProcess/b64").ns / 64.0));
    std::printf("\nOne settings change (warm-up over the ring + %d ms crossfade), 64-frame blocks, over idle:\n",
                int(StereqLiveDefaultCrossfadeMs));
    for (const char* which : {"SettingsChange/mid", "SettingsChange/low"}) {
        const bench::Best c = at(which);
        std::printf("  %-22s %8.1f us extra (%6.0f frames until idle again, %.1f us in all)\n", which,
                    (c.ns - c.frames * idle) / 1000.0, c.frames, c.ns / 1000.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(
        argc, argv,
        [] {
            for (uint32_t b : Blocks) {
                const std::string s = "/b" + std::to_string(b);
                benchmark::RegisterBenchmark(("EngineProcess" + s).c_str(), BM_EngineProcess, b);
                benchmark::RegisterBenchmark(("Lv2Run" + s).c_str(), BM_Lv2Run, b, false);
                benchmark::RegisterBenchmark(("Lv2RunHostFlushes" + s).c_str(), BM_Lv2Run, b, true);
                benchmark::RegisterBenchmark(("LadspaRun" + s).c_str(), BM_LadspaRun, b);
            }
            benchmark::RegisterBenchmark("LiveIdle", BM_LiveIdle);
            benchmark::RegisterBenchmark("SettingsChange/mid", BM_SettingsChange, false);
            benchmark::RegisterBenchmark("SettingsChange/low", BM_SettingsChange, true);
        },
        PrintSummary);
}
