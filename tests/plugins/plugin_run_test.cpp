// The plugins driven by the test host of plugin_host.h: controls give the
// preset files' curve bit for bit (both plugins, any block length, with and
// without host features), the preset file goes through the worker and the
// state, and run() keeps the caller's floating-point modes.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <stereq/stereq.h>
#include <stereq/stereq_host.h>

#include "plugin_host.h"

#define STEREQ_LV2_PRESET_FILE_URI "urn:stereq:lv2:eq#presetFile"
#define STEREQ_LV2_STATUS_URI "urn:stereq:lv2:eq#status"

namespace {

using namespace stereq_plugin;
using plugin_test::Lv2Instance;
using plugin_test::LadspaInstance;

constexpr double Rate = 48000.0;
// A quarter of a second. In blocks of 256 this makes 47 blocks, numbered 0 to 46, the last with
// 224 frames.
constexpr uint32_t Frames = 12000;

// The module is opened at the first call and shared by the tests; each test makes its own
// instances from it.
void* Lv2Module() {
    static void* module = plugin_test::Open(STEREQ_LV2_MODULE);
    return module;
}
void* LadspaModule() {
    static void* module = plugin_test::Open(STEREQ_LADSPA_MODULE);
    return module;
}

// Tones and noise, different on the two channels.
std::vector<float> Signal(int channel) {
    // The generator starts from a fixed seed per channel, so repeated calls return identical
    // samples, which the bitwise comparisons rely on. The tones differ too, so swapped channels
    // would show.
    std::vector<float> x(Frames);
    uint32_t seed = 12345u + uint32_t(channel);
    for (uint32_t i = 0; i < Frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed give a value from 0 up to but not including 1, so the
        // noise lies between -0.01 and 0.01.
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
        const double t = double(i) / Rate;
        x[i] = float(0.2 * std::sin(2 * M_PI * (channel ? 97.0 : 211.0) * t) +
                     0.2 * std::sin(2 * M_PI * (channel ? 3100.0 : 1200.0) * t) + noise);
    }
    return x;
}

// What one engine instance makes of the signal with the preset's settings,
// in the plugins' default precision unless told otherwise.
std::vector<float> Reference(const std::string& presetText, const std::vector<std::string>& bands, int channel,
                             uint32_t precision = PrecisionDouble) {
    StereqPreset* preset = StereqPresetCreate();
    char error[512] = "";
    EXPECT_EQ(StereqPresetReadText(preset, presetText.data(), presetText.size(), "test", 0, error, sizeof error), 0)
        << error;
    for (size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(StereqPresetAddBand(preset, bands[i].c_str(), int32_t(i + 1), error, sizeof error), 0) << error;
    }
    float words[StereqSettingsMaxWords];
    EXPECT_EQ(StereqPresetSettings(preset, Rate, words, nullptr, error, sizeof error), 0) << error;
    StereqPresetFree(preset);
    EffectInstance* e = InitEffect(32, 2, 0, uint32_t(Rate));
    EXPECT_EQ(SetParam(e, ParamPrecision, &precision), 0);
    EXPECT_EQ(SetParam(e, ParamEqSettings, words), 0);
    std::vector<float> l = Signal(0), r = Signal(1), ol(Frames), orr(Frames);
    for (uint32_t at = 0; at < Frames; at += StereqFrameLimit) {
        const uint32_t n = std::min<uint32_t>(StereqFrameLimit, Frames - at);
        const float* in[2] = {l.data() + at, r.data() + at};
        float* out[2] = {ol.data() + at, orr.data() + at};
        Process(in, out, e, uint16_t(n));
    }
    Deallocate(e);
    return channel ? orr : ol;
}

// One control value, addressed by the port's symbol rather than its index.
struct ControlSetting {
    const char* symbol;
    float value;
};

// Changes the listed controls and leaves the others as they were, so settings can be applied on
// top of earlier ones. A symbol that matches no port fails the test; the assertion leaves Apply at
// once, and the settings after it are not applied.
void Apply(float* controls, const std::vector<ControlSetting>& settings) {
    for (const ControlSetting& s : settings) {
        bool found = false;
        for (uint32_t p = ControlPortBegin; p < ControlPortEnd; ++p) {
            if (std::string(DescribeControl(p).symbol) == s.symbol) {
                controls[p] = s.value;
                found = true;
            }
        }
        ASSERT_TRUE(found) << s.symbol;
    }
}

// The same curve written twice: `preset` plus `bands` feed Reference, and `controls` feed the
// plugins. A change to one side needs the matching change to the other.
struct CurveCase {
    const char* name;
    std::string preset;               // equaliser text
    std::vector<std::string> bands;   // stereq's own terms, after the preset's filters
    std::vector<ControlSetting> controls;
};

// The type numbers pair with the filter names in the text: 1 is PK, 2 LSC, 3 HSC, 4 LP or LPQ, 5
// HP, 6 BP, 7 NO, 8 AP, 10 highpass1 and 11 lowshelf1. Controls a case leaves out, such as the
// gain of a pass filter, keep their defaults.
const std::vector<CurveCase>& CurveCases() {
    static const std::vector<CurveCase> cases = {
        {"band form: peaking, shelves, high-pass, notch, preamp",
         "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\nFilter 2: ON LSC Fc 120 Hz Gain 4.5 dB Q 0.7\n"
         "Filter 3: ON HSC Fc 8000 Hz Gain -3.2 dB Q 0.707\nFilter 4: ON HP Fc 30 Hz Q 0.707\n"
         "Filter 5: ON NO Fc 50 Hz Q 30\n",
         {},
         {{"preamp", -3}, {"b1_type", 1}, {"b1_freq", 1000}, {"b1_gain", 6}, {"b1_q", 1.41f},
          {"b2_type", 2}, {"b2_freq", 120}, {"b2_gain", 4.5f}, {"b2_q", 0.7f},
          {"b3_type", 3}, {"b3_freq", 8000}, {"b3_gain", -3.2f}, {"b3_q", 0.707f},
          {"b4_type", 5}, {"b4_freq", 30}, {"b4_q", 0.707f},
          {"b5_type", 7}, {"b5_freq", 50}, {"b5_q", 30}}},
        {"coefficient form: pass filters with their own Q, band-pass, all-pass, first-order kinds",
         "Filter 1: ON LPQ Fc 9000 Hz Q 1.2\nFilter 2: ON BP Fc 2000 Hz Q 2\nFilter 3: ON AP Fc 500 Hz Q 0.8\n",
         {"lowshelf1 300 Hz 3 dB", "highpass1 40 Hz"},
         {{"b1_type", 4}, {"b1_freq", 9000}, {"b1_q", 1.2f},
          {"b2_type", 6}, {"b2_freq", 2000}, {"b2_q", 2},
          {"b3_type", 8}, {"b3_freq", 500}, {"b3_q", 0.8f},
          {"b4_type", 11}, {"b4_freq", 300}, {"b4_gain", 3},
          {"b5_type", 10}, {"b5_freq", 40}}},
        {"ten bands and a preamp (folded into a section)",
         "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON PK Fc 200 Hz Gain -1 dB Q 1\n"
         "Filter 3: ON PK Fc 400 Hz Gain 2 dB Q 2\nFilter 4: ON PK Fc 800 Hz Gain -2 dB Q 2\n"
         "Filter 5: ON PK Fc 1600 Hz Gain 3 dB Q 3\nFilter 6: ON PK Fc 3200 Hz Gain -3 dB Q 3\n"
         "Filter 7: ON PK Fc 6400 Hz Gain 4 dB Q 4\nFilter 8: ON PK Fc 12800 Hz Gain -4 dB Q 4\n"
         "Filter 9: ON HSC Fc 15000 Hz Gain 2 dB Q 0.5\nFilter 10: ON LP Fc 20000 Hz Q 0.707\nPreamp: -4 dB\n",
         {},
         {{"preamp", -4}, {"b1_type", 1}, {"b1_freq", 100}, {"b1_gain", 1}, {"b1_q", 1},
          {"b2_type", 1}, {"b2_freq", 200}, {"b2_gain", -1}, {"b2_q", 1},
          {"b3_type", 1}, {"b3_freq", 400}, {"b3_gain", 2}, {"b3_q", 2},
          {"b4_type", 1}, {"b4_freq", 800}, {"b4_gain", -2}, {"b4_q", 2},
          {"b5_type", 1}, {"b5_freq", 1600}, {"b5_gain", 3}, {"b5_q", 3},
          {"b6_type", 1}, {"b6_freq", 3200}, {"b6_gain", -3}, {"b6_q", 3},
          {"b7_type", 1}, {"b7_freq", 6400}, {"b7_gain", 4}, {"b7_q", 4},
          {"b8_type", 1}, {"b8_freq", 12800}, {"b8_gain", -4}, {"b8_q", 4},
          {"b9_type", 3}, {"b9_freq", 15000}, {"b9_gain", 2}, {"b9_q", 0.5f},
          {"b10_type", 4}, {"b10_freq", 20000}, {"b10_q", 0.707f}}},
    };
    return cases;
}

// Runs the whole signal through a plugin in blocks of the given lengths, in turn.
template <typename Instance>
void RunSignal(Instance& plugin, const std::vector<uint32_t>& blocks, std::vector<float> out[2]) {
    // The lengths repeat in a cycle and the last block is cut to fit. With {1, 7, 1000, 4096} two
    // cycles cover 10208 frames, then 1, 7 and 1000 follow, and the final 4096 becomes 784. The
    // list must not be empty, and no length may exceed the instance's maxBlock, because the input
    // is copied into its buffers.
    const std::vector<float> in[2] = {Signal(0), Signal(1)};
    for (int c = 0; c < 2; ++c) out[c].assign(Frames, 0.0f);
    size_t k = 0;
    for (uint32_t at = 0; at < Frames;) {
        const uint32_t n = std::min(blocks[k++ % blocks.size()], Frames - at);
        for (int c = 0; c < 2; ++c) std::copy(in[c].begin() + at, in[c].begin() + at + n, plugin.in[c].begin());
        plugin.Run(n);
        for (int c = 0; c < 2; ++c) std::copy(plugin.out[c].begin(), plugin.out[c].begin() + n, out[c].begin() + at);
        at += n;
    }
}

// Compares bit patterns, which is stricter than ==: 0.0 and -0.0 count as different, while two
// NaNs with the same bits count as equal. It stops at the first difference, so a wrong curve gives
// one message and not thousands.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        uint32_t x, y;
        std::memcpy(&x, &a[i], 4);
        std::memcpy(&y, &b[i], 4);
        ASSERT_EQ(x, y) << what << ": frame " << i << " " << a[i] << " vs " << b[i];
    }
}

TEST(PluginCurves, ControlsGiveThePresetFilesCurveBitForBit) {
    const std::vector<std::vector<uint32_t>> blockings = {{64}, {1, 7, 1000, 4096}, {4096}};
    for (const CurveCase& c : CurveCases()) {
      for (const uint32_t precision : {uint32_t(PrecisionDouble), uint32_t(PrecisionSingle)}) {
        const std::vector<float> want[2] = {Reference(c.preset, c.bands, 0, precision),
                                            Reference(c.preset, c.bands, 1, precision)};
        std::vector<ControlSetting> controls = c.controls;
        controls.push_back({"precision", float(precision)});
        const std::string name = std::string(c.name) + (precision == PrecisionDouble ? ", double" : ", single");
        for (const auto& blocks : blockings) {
            for (bool features : {true, false}) {
                Lv2Instance lv2(Lv2Module(), Rate, features);
                Apply(lv2.controls, controls);
                std::vector<float> got[2];
                RunSignal(lv2, blocks, got);
                for (int ch = 0; ch < 2; ++ch) {
                    ExpectSameBits(got[ch], want[ch], "LV2 " + name + (features ? "" : ", no features"));
                }
            }
            LadspaInstance ladspa(LadspaModule(), 48000);
            Apply(ladspa.controls, controls);
            std::vector<float> got[2];
            RunSignal(ladspa, blocks, got);
            for (int ch = 0; ch < 2; ++ch) ExpectSameBits(got[ch], want[ch], "LADSPA " + name);
        }
      }
    }
}

// Runs blocks of 256 frames, with `between(blockIndex)` before each; the
// output is read from the input buffers when the plugin runs in place.
template <typename Instance, typename F>
void RunWith(Instance& p, std::vector<float> out[2], F between, bool inPlace = false) {
    const std::vector<float> in[2] = {Signal(0), Signal(1)};
    for (int c = 0; c < 2; ++c) out[c].assign(Frames, 0.0f);
    for (uint32_t at = 0, block = 0; at < Frames; at += 256, ++block) {
        between(block);
        const uint32_t n = std::min<uint32_t>(256, Frames - at);
        for (int c = 0; c < 2; ++c) std::copy(in[c].begin() + at, in[c].begin() + at + n, p.in[c].begin());
        p.Run(n);
        const std::vector<float>* result = inPlace ? p.in : p.out;
        for (int c = 0; c < 2; ++c) std::copy(result[c].begin(), result[c].begin() + n, out[c].begin() + at);
    }
}

// Largest difference from `want` over frames [from, to) of both channels.
double MaxDifference(const std::vector<float> got[2], const std::vector<float> want[2], uint32_t from, uint32_t to) {
    // A linear sample difference, not a level in dB. The range must lie within Frames.
    double worst = 0;
    for (int c = 0; c < 2; ++c) {
        for (uint32_t i = from; i < to; ++i) worst = std::max(worst, std::fabs(double(got[c][i]) - want[c][i]));
    }
    return worst;
}

// ---- Switches crossfade ----------------------------------------------------

constexpr uint32_t FadeFrames = uint32_t(Rate * double(StereqLiveDefaultCrossfadeMs) / 1000);
const double Within80dB = std::pow(10.0, -80.0 / 20.0);

// The ideal crossfade from `from` to `to` starting at frame `at`: raised
// cosine, the incoming gain (1 - cos(pi k / length)) / 2 at its k-th frame
// (k = 1 .. length), then `to` alone. Largest distance of `got` from it over
// [at, until), both channels.
double DistanceFromCrossfade(const std::vector<float> got[2], const std::vector<float> from[2],
                             const std::vector<float> to[2], uint32_t at, uint32_t until) {
    double worst = 0;
    for (int c = 0; c < 2; ++c) {
        for (uint32_t i = at; i < until; ++i) {
            const uint32_t k = i - at + 1;
            const double g = k >= FadeFrames ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * k / FadeFrames);
            const double ideal = double(from[c][i]) * (1 - g) + double(to[c][i]) * g;
            worst = std::max(worst, std::fabs(got[c][i] - ideal));
        }
    }
    return worst;
}

std::vector<float> Part(const std::vector<float>& x, uint32_t from, uint32_t to) {
    return std::vector<float>(x.begin() + from, x.begin() + to);
}

const std::vector<ControlSetting> LowShelf = {{"b1_type", 2}, {"b1_freq", 100}, {"b1_gain", 6}, {"b1_q", 0.7f},
                                              {"b2_type", 1}, {"b2_freq", 3000}, {"b2_gain", -4}, {"b2_q", 2}};
const char* const LowShelfText = "Filter 1: ON LSC Fc 100 Hz Gain 6 dB Q 0.7\nFilter 2: ON PK Fc 3000 Hz Gain -4 dB Q 2\n";

// `enabled` off at block 10 and on again at block 30: a dry/wet crossfade
// each way, unprocessed in between, and after the second the very samples of
// an instance left enabled (the chain ran on while disabled). Both plugins;
// a mid-fade reversal (block 40 off, block 41 on) turns back smoothly.
TEST(PluginSwitches, EnabledCrossfadesBetweenEqualisedAndUnprocessed) {
    const std::vector<float> dry[2] = {Signal(0), Signal(1)};
    const std::vector<float> wet[2] = {Reference(LowShelfText, {}, 0), Reference(LowShelfText, {}, 1)};
    constexpr uint32_t Off = 10 * 256, On = 30 * 256, Again = 40 * 256, Back = 41 * 256;
    const auto check = [&](const std::vector<float> got[2], const std::string& who) {
        SCOPED_TRACE(who);
        for (int c = 0; c < 2; ++c) {
            ExpectSameBits(Part(got[c], 0, Off), Part(wet[c], 0, Off), "enabled");
            ExpectSameBits(Part(got[c], Off + FadeFrames, On), Part(dry[c], Off + FadeFrames, On), "disabled");
            ExpectSameBits(Part(got[c], On + FadeFrames, Again), Part(wet[c], On + FadeFrames, Again), "enabled again");
        }
        EXPECT_LT(DistanceFromCrossfade(got, wet, dry, Off, On), Within80dB);
        EXPECT_LT(DistanceFromCrossfade(got, dry, wet, On, Again), Within80dB);
        // Reversed after 256 frames of a fade-out: back up from where it stood, no jump.
        double jump = 0;
        for (int c = 0; c < 2; ++c) {
            for (uint32_t i = Again; i < Back + FadeFrames; ++i) {
                const double step = std::fabs(double(got[c][i]) - got[c][i - 1]);
                const double signal = std::fabs(double(wet[c][i]) - wet[c][i - 1]) + std::fabs(double(dry[c][i]) - dry[c][i - 1]);
                jump = std::max(jump, step - signal);
            }
        }
        EXPECT_LT(jump, 0.002) << "a step beyond the signal's own";
        for (int c = 0; c < 2; ++c) ExpectSameBits(Part(got[c], Back + FadeFrames, Frames), Part(wet[c], Back + FadeFrames, Frames), "end");
    };
    const auto toggles = [](float* controls) {
        return [controls](uint32_t block) {
            if (block == 10 || block == 40) controls[PortEnabled] = 0;
            if (block == 30 || block == 41) controls[PortEnabled] = 1;
        };
    };
    Lv2Instance lv2(Lv2Module(), Rate);
    Apply(lv2.controls, LowShelf);
    std::vector<float> got[2];
    RunWith(lv2, got, toggles(lv2.controls));
    check(got, "LV2");
    LadspaInstance ladspa(LadspaModule(), 48000);
    Apply(ladspa.controls, LowShelf);
    RunWith(ladspa, got, toggles(ladspa.controls));
    check(got, "LADSPA");
}

// Precision double to single at block 30 (long after the shelf has
// settled): a crossfade from the double-precision output to the
// single-precision one, each as an instance running all along would give it.
TEST(PluginSwitches, PrecisionChangeCrossfades) {
    const std::vector<float> doubles[2] = {Reference(LowShelfText, {}, 0, PrecisionDouble),
                                           Reference(LowShelfText, {}, 1, PrecisionDouble)};
    const std::vector<float> singles[2] = {Reference(LowShelfText, {}, 0, PrecisionSingle),
                                           Reference(LowShelfText, {}, 1, PrecisionSingle)};
    constexpr uint32_t At = 30 * 256;
    Lv2Instance p(Lv2Module(), Rate);
    Apply(p.controls, LowShelf);
    std::vector<float> got[2];
    RunWith(p, got, [&](uint32_t block) {
        if (block == 30) p.controls[PortPrecision] = 0;
    });
    for (int c = 0; c < 2; ++c) ExpectSameBits(Part(got[c], 0, At), Part(doubles[c], 0, At), "double");
    EXPECT_LT(DistanceFromCrossfade(got, doubles, singles, At, Frames), Within80dB);
}

// Band 1's gain moves at block 30, and again at block 31 while the first
// crossfade runs: the second change waits for the first crossfade to end,
// then crossfades on from the next block; each crossfade goes between the curves as instances
// running all along give them, and the last curve plays on.
TEST(PluginSwitches, SettingsChangesCrossfadeOneAfterAnother) {
    std::vector<ControlSetting> b = LowShelf, c = LowShelf;
    b[2].value = 0;
    c[2].value = -3;
    const std::string bText = "Filter 1: ON LSC Fc 100 Hz Gain 0 dB Q 0.7\nFilter 2: ON PK Fc 3000 Hz Gain -4 dB Q 2\n";
    const std::string cText = "Filter 1: ON LSC Fc 100 Hz Gain -3 dB Q 0.7\nFilter 2: ON PK Fc 3000 Hz Gain -4 dB Q 2\n";
    const std::vector<float> wa[2] = {Reference(LowShelfText, {}, 0), Reference(LowShelfText, {}, 1)};
    const std::vector<float> wb[2] = {Reference(bText, {}, 0), Reference(bText, {}, 1)};
    const std::vector<float> wc[2] = {Reference(cText, {}, 0), Reference(cText, {}, 1)};
    constexpr uint32_t First = 30 * 256, Second = (First + FadeFrames + 255) / 256 * 256;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "separate buffers");
        LadspaInstance p(LadspaModule(), 48000);
        if (inPlace) {
            for (int ch = 0; ch < 2; ++ch) p.descriptor->connect_port(p.handle, PortOutLeft + ch, p.in[ch].data());
        }
        Apply(p.controls, LowShelf);
        std::vector<float> got[2];
        RunWith(p, got, [&](uint32_t block) {
            if (block == 30) Apply(p.controls, b);
            if (block == 31) Apply(p.controls, c);
        }, inPlace);
        for (int ch = 0; ch < 2; ++ch) ExpectSameBits(Part(got[ch], 0, First), Part(wa[ch], 0, First), "before");
        EXPECT_LT(DistanceFromCrossfade(got, wa, wb, First, Second), Within80dB);
        EXPECT_LT(DistanceFromCrossfade(got, wb, wc, Second, Frames), Within80dB);
        EXPECT_GT(MaxDifference(got, wa, Second + FadeFrames, Frames), 0.01) << "the change was not heard";
    }
}

// ---- Preset file and state ------------------------------------------------

struct TempPreset {
    // mkstemp creates the file and fills in a unique name. The descriptor is closed and the text
    // written through a stream that ends with its statement, so the file is complete before the
    // plugin opens it. The destructor deletes it, so the object must live as long as the path is
    // in use.
    std::string path;
    explicit TempPreset(const std::string& text) {
        char name[] = "/tmp/stereq-plugin-test-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path = name;
        std::ofstream(path) << text;
    }
    ~TempPreset() { std::remove(path.c_str()); }
};

// Differs clearly from the single 1000 Hz peak set by the controls in the next test, which needs
// to tell the two curves apart.
const char* const FileText = "Preamp: -2 dB\nFilter 1: ON LSC Fc 200 Hz Gain 5 dB Q 0.7\nFilter 2: ON PK Fc 3100 Hz Gain -6 dB Q 2\n";

TEST(PluginPresetFile, LoadsThroughTheWorkerReplacesTheBandsAndAnEmptyPathGivesThemBack) {
    TempPreset file(FileText);
    const std::vector<ControlSetting> controls = {{"b1_type", 1}, {"b1_freq", 1000}, {"b1_gain", 6}, {"b1_q", 1}};
    const std::string controlsText = "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n";
    const std::vector<float> withFile[2] = {Reference(FileText, {}, 0), Reference(FileText, {}, 1)};
    const std::vector<float> withControls[2] = {Reference(controlsText, {}, 0), Reference(controlsText, {}, 1)};

    Lv2Instance p(Lv2Module(), Rate);
    Apply(p.controls, controls);
    std::vector<float> out[2];
    std::string announcedAfterLoad, announcedAfterUnload;
    // Block 4: the path; its response lands after that block. Block 10: a
    // file that cannot be read (nothing changes). Block 30: an empty path.
    RunWith(p, out, [&](uint32_t block) {
        if (block == 4) p.SetPresetFile(file.path);
        if (block == 5) {
            // The run of block 4 read the message and scheduled the load. Work and response are
            // carried out here, before block 5 runs, so blocks 0 to 4 still use the controls.
            EXPECT_EQ(p.scheduled, 1);
            p.DoWork();
            p.DeliverResponse();
        }
        if (block == 6) announcedAfterLoad = p.Announced();  // what block 5 sent
        // This path reaches the worker as well and raises `scheduled` to 2. The load fails there,
        // and the first file's curve must go on.
        if (block == 10) p.SetPresetFile(file.path + ".missing");
        if (block == 11) {
            p.DoWork();
            p.DeliverResponse();
        }
        // No DoWork follows, so the plugin has to drop the file by itself inside run().
        if (block == 30) p.SetPresetFile("");
        if (block == 31) announcedAfterUnload = p.Announced();
    });
    EXPECT_EQ(p.scheduled, 2) << "the empty path needs no worker";
    EXPECT_EQ(announcedAfterLoad, file.path);
    EXPECT_EQ(announcedAfterUnload, "");
    // Before the load: the controls, bit for bit. After the load and its
    // crossfade: the file's curve, and the controls again after the unload.
    for (int c = 0; c < 2; ++c) {
        // Blocks 0 to 4 make 1280 frames. They come before the response, so nothing has faded yet
        // and the bits must match.
        ExpectSameBits(std::vector<float>(out[c].begin(), out[c].begin() + 5 * 256),
                       std::vector<float>(withControls[c].begin(), withControls[c].begin() + 5 * 256), "before");
    }
    // About 0.0003. A bitwise match is not possible here: the reference filtered the signal from
    // frame 0, while the plugin changed curve partway through and carries a decaying remainder of
    // that.
    const double settled = std::pow(10.0, -70.0 / 20.0);
    // Block 12 leaves room for the crossfade after block 5 and comes after the failed load; block
    // 30 is where the unload begins. The next check starts at block 36 for the same reason.
    EXPECT_LT(MaxDifference(out, withFile, 12 * 256, 30 * 256), settled);
    EXPECT_LT(MaxDifference(out, withControls, 36 * 256, Frames), settled);
    // Guards the checks above: had the two curves been almost equal, they would pass without any
    // file being loaded.
    EXPECT_GT(MaxDifference(out, withControls, 12 * 256, 30 * 256), 0.01) << "the file's curve was not heard";
}

// A preset file whose channels differ (channel sections): each channel
// plays its own filters once the file is loaded.
TEST(PluginPresetFile, AFileWhoseChannelsDifferEqualisesEachChannelWithItsOwn) {
    const std::string left = "Preamp: -2 dB\nFilter 1: ON PK Fc 1200 Hz Gain 8 dB Q 1.5\n";
    const std::string right = "Filter 1: ON PK Fc 97 Hz Gain -9 dB Q 2\nFilter 2: ON HP Fc 30 Hz Q 0.9\n";
    TempPreset file("Channel: L\n" + left + "Channel: R\n" + right);
    const std::vector<float> want[2] = {Reference(left, {}, 0), Reference(right, {}, 1)};
    Lv2Instance p(Lv2Module(), Rate);
    std::vector<float> out[2];
    RunWith(p, out, [&](uint32_t block) {
        if (block == 2) p.SetPresetFile(file.path);
        if (block == 3) {
            p.DoWork();
            p.DeliverResponse();
        }
    });
    EXPECT_LT(MaxDifference(out, want, 12 * 256, Frames), std::pow(10.0, -70.0 / 20.0));
}

TEST(PluginPresetFile, StateKeepsThePathAndARestoredInstanceStartsWithTheFile) {
    TempPreset file(FileText);
    const std::vector<float> withFile[2] = {Reference(FileText, {}, 0), Reference(FileText, {}, 1)};
    // Declared outside the block below, so the saved values outlive the instance that wrote them.
    plugin_test::MemoryState state;
    {
        Lv2Instance p(Lv2Module(), Rate);
        p.SetPresetFile(file.path);
        // The first run reads the message and schedules the load, and the worker's answer is
        // delivered before the second. Saving comes after that, when the path has been accepted.
        p.Run(64);
        p.DoWork();
        p.DeliverResponse();
        p.Run(64);
        ASSERT_EQ(p.State()->save(p.handle, plugin_test::MemoryState::Store, &state, 0, nullptr), LV2_STATE_SUCCESS);
        const auto it = state.values.find(p.urids("urn:stereq:lv2:eq#presetFile"));
        ASSERT_NE(it, state.values.end());
        EXPECT_EQ(it->second.type, p.urids(LV2_ATOM__Path));
        // The string is read up to a zero byte, so the stored value has to include its terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(it->second.bytes.data())), file.path);
    }
    // A new instance maps the same URIs in the same order, so the keys agree.
    Lv2Instance q(Lv2Module(), Rate);
    // Restored before the first run, and DoWork is not called on this instance. The file must
    // therefore be in place when restore() returns, since the output is compared from frame 0.
    ASSERT_EQ(q.State()->restore(q.handle, plugin_test::MemoryState::Retrieve, &state, 0, nullptr), LV2_STATE_SUCCESS);
    std::vector<float> out[2];
    RunSignal(q, {512}, out);
    for (int c = 0; c < 2; ++c) ExpectSameBits(out[c], withFile[c], "restored");

    // A state without the path: the controls again.
    plugin_test::MemoryState empty;
    // The same instance still has the file from the first restore, so this checks that a missing
    // key clears the path and not merely that nothing is loaded.
    ASSERT_EQ(q.State()->restore(q.handle, plugin_test::MemoryState::Retrieve, &empty, 0, nullptr), LV2_STATE_SUCCESS);
    plugin_test::MemoryState saved;
    q.State()->save(q.handle, plugin_test::MemoryState::Store, &saved, 0, nullptr);
    // Without a path, save() must store no key at all, not an empty value.
    EXPECT_TRUE(saved.values.empty());
}

// ---- What a host hands the plugin ------------------------------------------

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Saved values are a state file's or a host's bytes: each is checked for its
// type and size before it is read as a path. Values without a terminator are
// read from their size alone (under AddressSanitizer, a read past it is a
// finding); the rest are refused with a log line and the status.
TEST(PluginHostileInput, StateValuesAreCheckedBeforeUse) {
    TempPreset file(FileText);
    const std::vector<float> withFile[2] = {Reference(FileText, {}, 0), Reference(FileText, {}, 1)};
    const std::string longPath = "/" + std::string(3000, 'x');
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* type;
        LV2_State_Status status;
        const char* why;  // in the log and the status; empty: the file loads
    } const cases[] = {
        {"terminated", {file.path.begin(), file.path.end() + 1}, LV2_ATOM__Path, LV2_STATE_SUCCESS, ""},
        {"no terminator", {file.path.begin(), file.path.end()}, LV2_ATOM__Path, LV2_STATE_SUCCESS, ""},
        {"zeros after the terminator", {}, LV2_ATOM__Path, LV2_STATE_SUCCESS, ""},
        {"text after a NUL", {}, LV2_ATOM__Path, LV2_STATE_ERR_UNKNOWN, "holds a NUL byte before its end"},
        {"too long", {longPath.begin(), longPath.end()}, LV2_ATOM__Path, LV2_STATE_ERR_UNKNOWN,
         "is 3001 bytes long; paths of up to 2047 bytes are taken"},
        {"not a path", {file.path.begin(), file.path.end() + 1}, LV2_ATOM__String, LV2_STATE_ERR_BAD_TYPE,
         "not saved as an atom:Path"},
        {"a number", {1, 0, 0, 0}, LV2_ATOM__Int, LV2_STATE_ERR_BAD_TYPE, "not saved as an atom:Path"},
        {"a missing file", {'/', 'n', 'o', 'n', 'e'}, LV2_ATOM__Path, LV2_STATE_ERR_UNKNOWN, "/none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        if (std::string(c.name) == "zeros after the terminator") {
            bytes.assign(file.path.begin(), file.path.end());
            bytes.resize(bytes.size() + 5, 0);
        } else if (std::string(c.name) == "text after a NUL") {
            bytes.assign(file.path.begin(), file.path.end());
            bytes.push_back(0);
            bytes.push_back('x');
        }
        Lv2Instance q(Lv2Module(), Rate);
        plugin_test::MemoryState state;
        state.values[q.urids(STEREQ_LV2_PRESET_FILE_URI)] = {bytes, q.urids(c.type), LV2_STATE_IS_POD};
        EXPECT_EQ(q.State()->restore(q.handle, plugin_test::MemoryState::Retrieve, &state, 0, nullptr), c.status);
        q.Run(64);
        if (c.why[0] == '\0') {
            EXPECT_EQ(q.Announced(), file.path);
            EXPECT_EQ(q.Announced(STEREQ_LV2_STATUS_URI), "");
            EXPECT_TRUE(q.logged.empty());
        } else {
            EXPECT_EQ(q.Announced(), "");
            EXPECT_TRUE(Contains(q.Announced(STEREQ_LV2_STATUS_URI), c.why)) << q.Announced(STEREQ_LV2_STATUS_URI);
            ASSERT_EQ(q.logged.size(), 1u);
            EXPECT_TRUE(Contains(q.logged[0], c.why)) << q.logged[0];
        }
    }
    // A restored file plays bit for bit, however its path was saved.
    Lv2Instance q(Lv2Module(), Rate);
    plugin_test::MemoryState state;
    state.values[q.urids(STEREQ_LV2_PRESET_FILE_URI)] = {{file.path.begin(), file.path.end()}, q.urids(LV2_ATOM__Path), 0};
    ASSERT_EQ(q.State()->restore(q.handle, plugin_test::MemoryState::Retrieve, &state, 0, nullptr), LV2_STATE_SUCCESS);
    std::vector<float> out[2];
    RunSignal(q, {512}, out);
    for (int ch = 0; ch < 2; ++ch) ExpectSameBits(out[ch], withFile[ch], "restored");
}

// patch:Set messages: a path too long, cut by a NUL, or not a path is refused
// through the worker, which logs it; the status announces why, and the path
// in force is announced again. Malformed atoms (sizes beyond what holds them)
// are passed over without a read beyond them.
TEST(PluginHostileInput, PatchMessagesAreCheckedAndRefusalsLoggedAndAnnounced) {
    TempPreset file(FileText);
    const std::string path2048 = "/" + std::string(2047, 'p');
    const std::string path2047 = "/" + std::string(2046, 'p');
    struct {
        const char* name;
        std::function<void(Lv2Instance&)> send;
        const char* why;  // in the log and the status
    } const cases[] = {
        {"a path of 2048 bytes", [&](Lv2Instance& p) { p.SetPresetFile(path2048); },
         "the preset file path is 2048 bytes long; paths of up to 2047 bytes are taken"},
        {"a path of 4000 bytes", [&](Lv2Instance& p) { p.SetPresetFile("/" + std::string(3999, 'q')); },
         "the preset file path is 4000 bytes long"},
        {"a path of 2047 bytes is read", [&](Lv2Instance& p) { p.SetPresetFile(path2047); }, "cannot open the preset file"},
        {"a path cut by a NUL", [&](Lv2Instance& p) { p.SetPresetFile(file.path + std::string(1, '\0') + "x"); },
         "holds a NUL byte before its end"},
        {"a string, not a path",
         [&](Lv2Instance& p) {
             LV2_Atom_Forge_Frame object;
             lv2_atom_forge_frame_time(&p.forge, 0);
             lv2_atom_forge_object(&p.forge, &object, 0, p.urids(LV2_PATCH__Set));
             lv2_atom_forge_key(&p.forge, p.urids(LV2_PATCH__property));
             lv2_atom_forge_urid(&p.forge, p.urids(STEREQ_LV2_PRESET_FILE_URI));
             lv2_atom_forge_key(&p.forge, p.urids(LV2_PATCH__value));
             lv2_atom_forge_string(&p.forge, file.path.c_str(), uint32_t(file.path.size()));
             lv2_atom_forge_pop(&p.forge, &object);
         },
         "must be given as an atom:Path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lv2Instance p(Lv2Module(), Rate);
        p.SetPresetFile(file.path);  // a file in force first: a refusal leaves it
        p.Run(64);
        p.DoWork();
        p.DeliverResponse();
        p.Run(64);
        ASSERT_EQ(p.Announced(), file.path);
        c.send(p);
        p.Run(64);
        p.DoWork();
        p.DeliverResponse();
        p.Run(64);
        EXPECT_EQ(p.Announced(), file.path);
        EXPECT_TRUE(Contains(p.Announced(STEREQ_LV2_STATUS_URI), c.why)) << p.Announced(STEREQ_LV2_STATUS_URI);
        ASSERT_EQ(p.logged.size(), 1u);
        EXPECT_TRUE(Contains(p.logged[0], c.why)) << p.logged[0];
        // The next good path clears the status.
        p.SetPresetFile(file.path);
        p.Run(64);
        p.DoWork();
        p.DeliverResponse();
        p.Run(64);
        EXPECT_EQ(p.Announced(STEREQ_LV2_STATUS_URI), "");
    }

    // Without a worker nothing can be loaded or logged from run(): the status says so.
    Lv2Instance lone(Lv2Module(), Rate, true, 4096, false);
    lone.SetPresetFile(file.path);
    lone.Run(64);
    EXPECT_TRUE(Contains(lone.Announced(STEREQ_LV2_STATUS_URI), "no worker")) << lone.Announced(STEREQ_LV2_STATUS_URI);
    lone.SetPresetFile(path2048);
    lone.Run(64);
    EXPECT_TRUE(Contains(lone.Announced(STEREQ_LV2_STATUS_URI), "2048 bytes long"));

    // Atoms whose sizes claim more than holds them: passed over, nothing scheduled.
    Lv2Instance p(Lv2Module(), Rate);
    const LV2_URID object = p.urids(LV2_ATOM__Object), set = p.urids(LV2_PATCH__Set);
    const LV2_URID property = p.urids(LV2_PATCH__property), value = p.urids(LV2_PATCH__value);
    const LV2_URID urid = p.urids(LV2_ATOM__URID), pathType = p.urids(LV2_ATOM__Path);
    const LV2_URID presetFile = p.urids(STEREQ_LV2_PRESET_FILE_URI);
    const uint32_t tooSmallObject[] = {4, object, 0};
    const uint32_t valueBeyondObject[] = {32, object, 0, set, property, 0, 4, urid, presetFile, 0, value, 0, 4000, pathType};
    const uint32_t uridWithoutBody[] = {48, object, 0, set, property, 0, 0, urid, value, 0, 8, pathType, 0x2f2f2f2f, 0};
    // An event whose size runs past the sequence ends the walk.
    const uint32_t runsPast[] = {100000, object, 0, set};
    const std::pair<const uint32_t*, size_t> raw[] = {{tooSmallObject, sizeof tooSmallObject},
                                                      {valueBeyondObject, sizeof valueBeyondObject},
                                                      {uridWithoutBody, sizeof uridWithoutBody},
                                                      {runsPast, sizeof runsPast}};
    for (const auto& [bytes, size] : raw) {
        p.AddRawEvent(bytes, uint32_t(size));
        p.Run(64);
        EXPECT_EQ(p.scheduled, 0);
    }
    EXPECT_TRUE(p.logged.empty());
}

// ---- Presets of more than ten filters --------------------------------------

const char* const TwentyFilters = STEREQ_TEST_DATA "/presets/Focusrite 2nd Gen Correction Filter 20241014.txt";

// What the host library's chain makes of the signal with a preset file, its
// filter memory starting cleared at frame `from` (zeros before).
std::vector<float> ChainReference(const char* path, int channel, uint32_t from) {
    StereqPreset* preset = StereqPresetCreate();
    char error[512] = "";
    EXPECT_EQ(StereqPresetReadFile(preset, path, 0, error, sizeof error), StereqHostOk) << error;
    StereqChain* chain = StereqChainCreate(32, 0, uint32_t(Rate));
    EXPECT_EQ(StereqChainSetPreset(chain, preset, error, sizeof error), StereqHostOk) << error;
    EXPECT_EQ(StereqChainInstances(chain), 2);
    StereqPresetFree(preset);
    std::vector<float> l = Signal(0), r = Signal(1), ol(Frames), orr(Frames);
    for (uint32_t at = from; at < Frames; at += 256) {
        const uint32_t n = std::min<uint32_t>(256, Frames - at);
        const float* in[2] = {l.data() + at, r.data() + at};
        float* out[2] = {ol.data() + at, orr.data() + at};
        StereqChainProcess(chain, in, out, n);
    }
    StereqChainFree(chain);
    return channel ? orr : ol;
}

// A file of twenty filters plays on a chain of two instances: restored with
// it, the plugin gives the chain's samples from the first frame; loaded
// while the controls play, it crossfades from them to a chain started at the
// switch (each sample the mix of the two), then plays that chain alone; a
// second file crossfades to the other chain; unloaded, the controls again.
TEST(PluginPresetFile, MoreThanTenFiltersPlayOnAChainAndSwitchesCrossfade) {
    const std::vector<float> fromStart[2] = {ChainReference(TwentyFilters, 0, 0), ChainReference(TwentyFilters, 1, 0)};
    {
        Lv2Instance q(Lv2Module(), Rate);
        q.controls[PortPrecision] = 0;  // the chain above runs the engine's default, single precision
        plugin_test::MemoryState state;
        const std::string path = TwentyFilters;
        state.values[q.urids("urn:stereq:lv2:eq#presetFile")] = {
            std::vector<uint8_t>(path.c_str(), path.c_str() + path.size() + 1), q.urids(LV2_ATOM__Path),
            LV2_STATE_IS_POD};
        ASSERT_EQ(q.State()->restore(q.handle, plugin_test::MemoryState::Retrieve, &state, 0, nullptr),
                  LV2_STATE_SUCCESS);
        std::vector<float> out[2];
        RunSignal(q, {100, 256, 1000}, out);
        for (int c = 0; c < 2; ++c) ExpectSameBits(out[c], fromStart[c], "restored with twenty filters");
    }

    const std::vector<ControlSetting> controls = {{"b1_type", 1}, {"b1_freq", 1000}, {"b1_gain", 6}, {"b1_q", 1}};
    const std::string controlsText = "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n";
    const std::vector<float> withControls[2] = {Reference(controlsText, {}, 0, PrecisionSingle),
                                                Reference(controlsText, {}, 1, PrecisionSingle)};
    // Block 24: the same curve from the file with grouped thousands, onto the other chain.
    constexpr uint32_t Switch = 12 * 256, Second = 24 * 256, Unload = 36 * 256;
    const std::string grouped = STEREQ_TEST_DATA "/presets/Focusrite 2nd Gen Correction Filter 20241014 (grouped thousands).txt";
    const std::vector<float> fromSecond[2] = {ChainReference(grouped.c_str(), 0, 0), ChainReference(grouped.c_str(), 1, 0)};
    Lv2Instance p(Lv2Module(), Rate);
    p.controls[PortPrecision] = 0;
    Apply(p.controls, controls);
    std::vector<float> out[2];
    RunWith(p, out, [&](uint32_t block) {
        if (block == 11) p.SetPresetFile(TwentyFilters);
        if (block == 23) p.SetPresetFile(grouped);
        if (block == 12 || block == 24) {
            p.DoWork();
            p.DeliverResponse();
        }
        if (block == 36) p.SetPresetFile("");
    });
    // Each chain is settled on the recent input before it fades in, so each
    // switch is the crossfade between the curves as played all along.
    for (int c = 0; c < 2; ++c) ExpectSameBits(Part(out[c], 0, Switch), Part(withControls[c], 0, Switch), "controls");
    EXPECT_LT(DistanceFromCrossfade(out, withControls, fromStart, Switch, Second), Within80dB);
    EXPECT_LT(DistanceFromCrossfade(out, fromStart, fromSecond, Second, Unload), Within80dB);
    EXPECT_LT(DistanceFromCrossfade(out, fromSecond, withControls, Unload, Frames), Within80dB);
    EXPECT_GT(MaxDifference(out, withControls, Switch + FadeFrames, Unload), 0.01) << "the file's curve was not heard";
}

// ---- The preset slot (PipeWire's filter-chain passes numbers only) ----------

// XDG_CONFIG_HOME pointed at a scratch folder with stereq/pipewire/ in it.
struct SlotFolder {
    std::string root, folder, saved;
    bool hadSaved = false;
    SlotFolder() {
        char name[] = "/tmp/stereq-slot-test-XXXXXX";
        root = mkdtemp(name);
        folder = root + "/stereq/pipewire/";
        std::filesystem::create_directories(folder);
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved = v, hadSaved = true;
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~SlotFolder() {
        if (hadSaved) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(root);
    }
    void Write(int slot, const std::string& text) const {
        std::ofstream(folder + "slot-" + std::to_string(slot) + ".txt") << text;
    }
};

// Slot 7 at activation: its file plays from the first frame, bit for bit.
// Slot 8 while playing: through the worker, a crossfade to its file (the
// twenty-filter export, all in one step); slot 0: the controls again; a slot
// without a file, or not a whole number, changes nothing.
TEST(PluginPresetSlot, ANumberChangesTheWholePresetInOneStep) {
    SlotFolder folder;
    folder.Write(7, FileText);
    {
        std::ifstream twenty(TwentyFilters, std::ios::binary);
        folder.Write(8, std::string(std::istreambuf_iterator<char>(twenty), {}));
    }
    const std::vector<float> withFile[2] = {Reference(FileText, {}, 0), Reference(FileText, {}, 1)};
    const std::vector<float> withTwenty[2] = {ChainReference(TwentyFilters, 0, 0), ChainReference(TwentyFilters, 1, 0)};
    const std::vector<ControlSetting> controls = {{"b1_type", 1}, {"b1_freq", 1000}, {"b1_gain", 6}, {"b1_q", 1},
                                                  {"precision", 0}};
    const std::string controlsText = "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n";
    const std::vector<float> withControls[2] = {Reference(controlsText, {}, 0, PrecisionSingle),
                                                Reference(controlsText, {}, 1, PrecisionSingle)};
    {
        Lv2Instance p(Lv2Module(), Rate);
        float slot = 7;
        p.descriptor->connect_port(p.handle, ControlPortEnd + 2, &slot);
        p.descriptor->activate(p.handle);
        std::vector<float> out[2];
        RunSignal(p, {256}, out);
        EXPECT_EQ(p.scheduled, 0) << "read at activation";
        for (int c = 0; c < 2; ++c) ExpectSameBits(out[c], withFile[c], "slot 7 from activation");
    }
    Lv2Instance p(Lv2Module(), Rate);
    Apply(p.controls, controls);
    float slot = 0;
    p.descriptor->connect_port(p.handle, ControlPortEnd + 2, &slot);
    constexpr uint32_t Load = 12 * 256, Unload = 30 * 256;
    std::vector<float> out[2];
    RunWith(p, out, [&](uint32_t block) {
        if (block == 5) slot = 9;     // no such file
        if (block == 6) slot = 7.5f;  // not a slot
        if (block == 11) slot = 8;
        if (block == 12) {
            p.DoWork();
            p.DeliverResponse();
        }
        if (block == 30) slot = 0;
    });
    for (int c = 0; c < 2; ++c) ExpectSameBits(Part(out[c], 0, Load), Part(withControls[c], 0, Load), "controls");
    EXPECT_LT(DistanceFromCrossfade(out, withControls, withTwenty, Load, Unload), Within80dB);
    EXPECT_LT(DistanceFromCrossfade(out, withTwenty, withControls, Unload, Frames), Within80dB);
}

// ---- Floating-point modes -------------------------------------------------

TEST(PluginRealTime, RunFlushesSubnormalsAndGivesTheCallersModesBack) {
    // The complete SSE control register: rounding, exception masks and flags, and the handling of
    // subnormals. Comparing all of it catches any bit the plugin leaves changed.
    const unsigned int callers = _mm_getcsr();
    Lv2Instance lv2(Lv2Module(), Rate);
    LadspaInstance ladspa(LadspaModule(), 48000);
    // A gain stage only: a subnormal input comes out as zero only if the
    // plugin reads it as zero.
    lv2.controls[PortPreamp] = -1.0f;
    ladspa.controls[PortPreamp] = -1.0f;
    for (int c = 0; c < 2; ++c) {
        // 1e-40 is below the smallest normal float, about 1.18e-38. At -1 dB it would come out
        // near 8.9e-41, so an exact zero shows that it was flushed.
        std::fill(lv2.in[c].begin(), lv2.in[c].end(), 1e-40f);
        std::fill(ladspa.in[c].begin(), ladspa.in[c].end(), 1e-40f);
    }
    // The second pass starts from a rounding mode that is not the default, so a plugin that put
    // back default values instead of the caller's would fail.
    for (unsigned int mode : {callers, callers | 0x6000u /* round toward zero */}) {
        _mm_setcsr(mode);
        lv2.Run(256);
        EXPECT_EQ(_mm_getcsr(), mode);
        ladspa.Run(256);
        EXPECT_EQ(_mm_getcsr(), mode);
        // Goes back to the test's own modes before looking at the samples. With subnormals read as
        // zero, a subnormal output would compare equal to 0.0f and the check would prove nothing.
        _mm_setcsr(callers);
        EXPECT_EQ(lv2.out[0][100], 0.0f);
        EXPECT_EQ(ladspa.out[1][100], 0.0f);
    }
}

}  // namespace
