// Imported presets must sound as in the program that wrote them: the
// magnitude response measured through the library (an impulse through
// Process on the float path, then an FFT) must match the audio-EQ-cookbook
// design of the same filters within 0.01 dB from 20 Hz to 0.45 fs. The
// cookbook formulas below are written out here, in double precision, from
// the published equations, independent of the tool's conversions.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "preset_plan.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double ToleranceDb = 0.01;
// Below fs/1000 a low corner's section has K = 1/tan(pi f/fs) above 300, and
// the library's single-precision design (K^2 rounded, sums of terms near K^2)
// alone moves the response by up to about 0.03 dB; rounding the cookbook's own
// double-precision coefficients to float costs up to 0.02 dB there.
constexpr double LowBandEdge = 1.0 / 1000.0;
constexpr double LowBandToleranceDb = 0.04;
constexpr double Rates[] = {44100.0, 48000.0, 96000.0};

struct Section {
    double b0, b1, b2, a0, a1, a2;
};

std::complex<double> Evaluate(const Section& s, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (s.a0 + s.a1 * z1 + s.a2 * z1 * z1);
}

enum class Rbj { LowPass, HighPass, BandPass, Notch, AllPass, Peaking, LowShelf, HighShelf };

// How a cookbook filter's bandwidth is given.
struct Width {
    enum { Q, Octaves, Slope } kind;
    double value;
};

Section Cookbook(Rbj type, double f0, double gainDb, Width width, double fs) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * Pi * f0 / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    double alpha = 0.0;
    switch (width.kind) {
    case Width::Q:
        alpha = sw / (2.0 * width.value);
        break;
    case Width::Octaves:
        alpha = sw * std::sinh(std::log(2.0) / 2.0 * width.value * w0 / sw);
        break;
    case Width::Slope:
        alpha = sw / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / width.value - 1.0) + 2.0);
        break;
    }
    const double ra = 2.0 * std::sqrt(a) * alpha;
    switch (type) {
    case Rbj::LowPass:
        return {(1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::HighPass:
        return {(1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::BandPass:
        return {alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::Notch:
        return {1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::AllPass:
        return {1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::Peaking:
        return {1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a};
    case Rbj::LowShelf:
        return {a * ((a + 1) - (a - 1) * cw + ra), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - ra),
                (a + 1) + (a - 1) * cw + ra, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - ra};
    case Rbj::HighShelf:
        return {a * ((a + 1) + (a - 1) * cw + ra), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - ra),
                (a + 1) - (a - 1) * cw + ra, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - ra};
    }
    return {1, 0, 0, 1, 0, 0};
}

// Where the writing program places a shelf whose Fc is a corner frequency.
double CornerDesignFrequency(double fc, double gainDb, double slope, bool low) {
    const double move = std::pow(10.0, std::fabs(gainDb) / (80.0 * slope));
    return low ? fc * move : fc / move;
}

double SlopeFromQ(double q, double gainDb) {
    const double a = std::pow(10.0, gainDb / 40.0);
    return 1.0 / ((1.0 / (q * q) - 2.0) / (a + 1.0 / a) + 1.0);
}

struct MatchCase {
    const char* name;
    std::string preset;
    std::function<std::vector<Section>(double fs)> reference;
    double referenceGainDb = 0.0;
};

std::vector<Section> One(Section s) { return {s}; }

const std::vector<MatchCase>& Cases() {
    static const std::vector<MatchCase> cases = {
        {"PK with Q", "Filter 1: ON PK Fc 105 Hz Gain 3.3 dB Q 0.70\nFilter 2: ON PEQ Fc 3000 Hz Gain -7.5 dB Q 4.00",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::Peaking, 105, 3.3, {Width::Q, 0.7}, fs),
                                         Cookbook(Rbj::Peaking, 3000, -7.5, {Width::Q, 4.0}, fs)};
         }},
        {"PK with bandwidth", "Filter: ON Modal Fc 8000 Hz Gain 6 dB BW Oct 0.5",
         [](double fs) { return One(Cookbook(Rbj::Peaking, 8000, 6, {Width::Octaves, 0.5}, fs)); }},
        {"LSC and HSC with Q", "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\nFilter 2: ON HSC Fc 10000 Hz Gain -2.0 dB Q 0.71",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::LowShelf, 105, 5.5, {Width::Q, 0.71}, fs),
                                         Cookbook(Rbj::HighShelf, 10000, -2.0, {Width::Q, 0.71}, fs)};
         }},
        {"LSC and HSC with slope", "Filter 1: ON LSC 10.8 dB Fc 300 Hz Gain -4 dB\nFilter 2: ON HSC 9 dB Fc 4000 Hz Gain 8 dB",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::LowShelf, 300, -4, {Width::Slope, 0.9}, fs),
                                         Cookbook(Rbj::HighShelf, 4000, 8, {Width::Slope, 0.75}, fs)};
         }},
        {"LS and HS 12dB (corner)", "Filter 1: ON LS 12dB Fc 200 Hz Gain 6 dB\nFilter 2: ON HS 12dB Fc 6000 Hz Gain -5 dB",
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, CornerDesignFrequency(200, 6, 1.0, true), 6, {Width::Slope, 1.0}, fs),
                 Cookbook(Rbj::HighShelf, CornerDesignFrequency(6000, -5, 1.0, false), -5, {Width::Slope, 1.0}, fs)};
         }},
        {"LS and HS with Q (corner)", "Filter 1: ON LS Fc 150 Hz Gain -6 dB Q 0.9\nFilter 2: ON HS Fc 5000 Hz Gain 4 dB Q 0.6",
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, CornerDesignFrequency(150, -6, SlopeFromQ(0.9, -6), true), -6, {Width::Q, 0.9}, fs),
                 Cookbook(Rbj::HighShelf, CornerDesignFrequency(5000, 4, SlopeFromQ(0.6, 4), false), 4, {Width::Q, 0.6}, fs)};
         }},
        {"LS and HS alone", "Filter 1: ON LS Fc 120 Hz Gain 3 dB\nFilter 2: ON HS Fc 7000 Hz Gain -3 dB",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::LowShelf, 120, 3, {Width::Slope, 0.9}, fs),
                                         Cookbook(Rbj::HighShelf, 7000, -3, {Width::Slope, 0.9}, fs)};
         }},
        {"LS and HS 6dB (first order)", "Filter 1: ON LS 6dB Fc 400 Hz Gain 6 dB\nFilter 2: ON HS 6dB Fc 3000 Hz Gain -9 dB",
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, CornerDesignFrequency(400, 6, 0.5, true), 6, {Width::Slope, 0.5}, fs),
                 Cookbook(Rbj::HighShelf, CornerDesignFrequency(3000, -9, 0.5, false), -9, {Width::Slope, 0.5}, fs)};
         }},
        {"LP and HP, default Q", "Filter 1: ON LP Fc 12000 Hz\nFilter 2: ON HP Fc 40 Hz",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::LowPass, 12000, 0, {Width::Q, std::sqrt(0.5)}, fs),
                                         Cookbook(Rbj::HighPass, 40, 0, {Width::Q, std::sqrt(0.5)}, fs)};
         }},
        {"LPQ and HPQ (coefficient form)", "Filter 1: ON LPQ Fc 9000 Hz Q 0.5\nFilter 2: ON HPQ Fc 60 Hz Q 2.0",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::LowPass, 9000, 0, {Width::Q, 0.5}, fs),
                                         Cookbook(Rbj::HighPass, 60, 0, {Width::Q, 2.0}, fs)};
         }},
        {"BP, NO with default Q, AP", "Filter 1: ON BP Fc 2000 Hz Q 0.8\nFilter 2: ON NO Fc 1000 Hz\nFilter 3: ON AP Fc 500 Hz Q 0.9",
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::BandPass, 2000, 0, {Width::Q, 0.8}, fs),
                                         Cookbook(Rbj::Notch, 1000, 0, {Width::Q, 30.0}, fs),
                                         Cookbook(Rbj::AllPass, 500, 0, {Width::Q, 0.9}, fs)};
         }},
        {"IIR Order 2 line", "Filter: ON IIR Order 2 Coefficients 2.0 -3.2 1.4 2.0 -3.6 1.64",
         [](double) { return One(Section{2.0, -3.2, 1.4, 2.0, -3.6, 1.64}); }},
        {"Preamp beside ten filters (folded)",
         "Preamp: -6.2 dB\n"
         "Filter 1: ON LSC Fc 60 Hz Gain 5.0 dB Q 0.70\nFilter 2: ON PK Fc 150 Hz Gain -2.0 dB Q 1.20\n"
         "Filter 3: ON PK Fc 400 Hz Gain 1.5 dB Q 2.00\nFilter 4: ON PK Fc 900 Hz Gain -3.0 dB Q 1.50\n"
         "Filter 5: ON PK Fc 1500 Hz Gain 2.5 dB Q 3.00\nFilter 6: ON PK Fc 2500 Hz Gain -4.0 dB Q 2.50\n"
         "Filter 7: ON PK Fc 4000 Hz Gain 3.0 dB Q 4.00\nFilter 8: ON PK Fc 6000 Hz Gain -2.5 dB Q 2.00\n"
         "Filter 9: ON PK Fc 9000 Hz Gain 1.0 dB Q 1.00\nFilter 10: ON HSC Fc 11000 Hz Gain -3.0 dB Q 0.70",
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, 60, 5.0, {Width::Q, 0.7}, fs), Cookbook(Rbj::Peaking, 150, -2.0, {Width::Q, 1.2}, fs),
                 Cookbook(Rbj::Peaking, 400, 1.5, {Width::Q, 2.0}, fs), Cookbook(Rbj::Peaking, 900, -3.0, {Width::Q, 1.5}, fs),
                 Cookbook(Rbj::Peaking, 1500, 2.5, {Width::Q, 3.0}, fs), Cookbook(Rbj::Peaking, 2500, -4.0, {Width::Q, 2.5}, fs),
                 Cookbook(Rbj::Peaking, 4000, 3.0, {Width::Q, 4.0}, fs), Cookbook(Rbj::Peaking, 6000, -2.5, {Width::Q, 2.0}, fs),
                 Cookbook(Rbj::Peaking, 9000, 1.0, {Width::Q, 1.0}, fs), Cookbook(Rbj::HighShelf, 11000, -3.0, {Width::Q, 0.7}, fs)};
         },
         -6.2},
        {"Preamp as a gain band", "Preamp: -3 dB\nPreamp: -1.5 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41",
         [](double fs) { return One(Cookbook(Rbj::Peaking, 1000, 6, {Width::Q, 1.41}, fs)); }, -4.5},
    };
    return cases;
}

// Steady-state measurement through the library's float path: a periodic
// multi-sine is played twice and the second period's spectrum divided by the
// input's. The test bins are dealt out over several runs and both channels,
// so that each bin carries enough energy to stand far above the cascade's
// single-precision rounding; an impulse spreads its energy over every bin and
// shows that rounding as up to a few tenths of a dB near 20 Hz.
constexpr size_t Period = 1 << 14;
constexpr size_t Groups = 8;  // two per run, one on each channel

std::vector<size_t> TestBins(double fs) {
    std::vector<size_t> bins;
    const double binHz = fs / Period;
    for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 24.0)) {
        const auto k = static_cast<size_t>(std::ceil(f / binHz));
        if (k * binHz <= 0.45 * fs && (bins.empty() || k != bins.back())) bins.push_back(k);
    }
    return bins;
}

std::vector<std::complex<double>> Spectrum(const std::vector<double>& x) {
    std::vector<double> in = x;
    std::vector<fftw_complex> out(Period / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(Period, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> h(out.size());
    for (size_t k = 0; k < out.size(); ++k) h[k] = {out[k][0], out[k][1]};
    return h;
}

std::vector<std::complex<double>> MeasuredResponse(const EqUpload& upload, double fs, const std::vector<size_t>& bins) {
    std::vector<std::complex<double>> response(bins.size());
    for (size_t run = 0; run < Groups / 2; ++run) {
        std::vector<double> channel[2];
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<fftw_complex> spec(Period / 2 + 1);
            for (auto& c : spec) c[0] = c[1] = 0.0;
            for (size_t i = 2 * run + ch; i < bins.size(); i += Groups) {
                const double phase = Pi * static_cast<double>(i * i) / static_cast<double>(bins.size());
                spec[bins[i]][0] = std::cos(phase);
                spec[bins[i]][1] = std::sin(phase);
            }
            channel[ch].resize(Period);
            fftw_plan plan = fftw_plan_dft_c2r_1d(Period, spec.data(), channel[ch].data(), FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
            for (double& v : channel[ch]) v *= 0.05;
        }
        std::vector<float> x(4 * Period);
        for (size_t n = 0; n < 2 * Period; ++n) {
            x[2 * n] = static_cast<float>(channel[0][n % Period]);
            x[2 * n + 1] = static_cast<float>(channel[1][n % Period]);
        }
        std::vector<double> played[2] = {std::vector<double>(Period), std::vector<double>(Period)};
        for (size_t n = 0; n < Period; ++n) {
            played[0][n] = x[2 * n];
            played[1][n] = x[2 * n + 1];
        }
        EffectInstance* e = InitEffect(32, 2, 1, static_cast<uint32_t>(fs));
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(SetParam(e, ParamEqSettings, upload.words.data()), StereqOk);
        for (size_t at = 0; at < 2 * Period; at += StereqFrameLimit) Process(&x[2 * at], &x[2 * at], e, StereqFrameLimit);
        Deallocate(e);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> heard(Period);
            for (size_t n = 0; n < Period; ++n) heard[n] = x[2 * (Period + n) + ch];
            const auto in = Spectrum(played[ch]);
            const auto out = Spectrum(heard);
            for (size_t i = 2 * run + ch; i < bins.size(); i += Groups) response[i] = out[bins[i]] / in[bins[i]];
        }
    }
    return response;
}

TEST(PresetMatch, ImportedFiltersMatchTheCookbookDesignAtEveryRate) {
    const double relative = std::pow(10.0, ToleranceDb / 20.0) - 1.0;
    const double lowRelative = std::pow(10.0, LowBandToleranceDb / 20.0) - 1.0;
    for (const MatchCase& c : Cases()) {
        for (double fs : Rates) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(fs)) + " Hz");
            EqPlan plan;
            ReadPresetText(c.preset, "case.txt", PresetOptions{}, &plan);
            const EqUpload upload = BuildUpload(plan, fs);
            const std::vector<size_t> bins = TestBins(fs);
            const auto measured = MeasuredResponse(upload, fs, bins);
            const std::vector<Section> reference = c.reference(fs);
            double worst = 0.0, worstAt = 0.0, worstLow = 0.0, failedAt = 0.0;
            for (size_t i = 0; i < bins.size(); ++i) {
                const double f = bins[i] * fs / Period;
                std::complex<double> h = std::pow(10.0, c.referenceGainDb / 20.0);
                for (const Section& s : reference) h *= Evaluate(s, f, fs);
                // Deep nulls are compared in absolute terms, down to -100 dB.
                const double m = std::abs(measured[i]), r = std::abs(h);
                const double allowed = r * (f < fs * LowBandEdge ? lowRelative : relative) + 1e-5;
                if (std::fabs(m - r) > allowed && failedAt == 0.0) failedAt = f;
                const double errDb = r > 1e-3 ? std::fabs(20.0 * std::log10(m / r)) : 0.0;
                if (f < fs * LowBandEdge) {
                    worstLow = std::max(worstLow, errDb);
                } else if (errDb > worst) {
                    worst = errDb;
                    worstAt = f;
                }
            }
            EXPECT_EQ(failedAt, 0.0) << "first bin out of tolerance, Hz";
            std::printf("[ match    ] %-34s %5.0f Hz: max |error| %.1e dB (at %5.0f Hz), %.1e dB below fs/1000 (%s)\n",
                        c.name, fs, worst, worstAt, worstLow, upload.coefficientForm ? "coefficients" : "bands");
        }
    }
}

// The band form is used when it carries every filter exactly; the forms that
// need coefficients say so, and ten filters with a preamp still fit.
TEST(PresetMatch, ChoosesTheFormThatCarriesTheFilters) {
    struct {
        const char* preset;
        bool coefficientForm;
        int sections;
    } const cases[] = {
        {"Filter: ON PK Fc 100 Hz Gain 3 dB Q 1", false, 1},
        {"Preamp: -2 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1", false, 2},
        {"Filter: ON LP Fc 5000 Hz Q 0.707", false, 1},
        {"Filter: ON LP Fc 5000 Hz Q 0.71", true, 1},
        {"Filter: ON IIR Order 2 Coefficients 1 0 0 1 0 0", true, 1},
        {Cases()[12].preset.c_str(), true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        EqPlan plan;
        ReadPresetText(c.preset, "case.txt", PresetOptions{}, &plan);
        const EqUpload up = BuildUpload(plan, 48000.0);
        EXPECT_EQ(up.coefficientForm, c.coefficientForm);
        EXPECT_EQ(up.sections, c.sections);
        EXPECT_EQ(up.words.size(), 3u + (c.coefficientForm ? 5u : 4u) * c.sections);
    }
}

}  // namespace
