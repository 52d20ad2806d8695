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

#include "host/presets/preset_plan.h"
#include "test_data.h"

namespace {

// Compares what the library plays with filter curves computed here. A preset text becomes a plan
// through ReadPresetText, the plan becomes blocks or engine uploads for one sample rate, and
// MeasuredResponse loads them into a chain through a callback and returns the ratio of output to
// input spectrum at the test bins. The reference side multiplies cookbook sections, evaluated at
// the same frequencies, with a flat gain. The table in Cases() serves the match, headroom and form
// tests, which look rows up by name or by position, so renaming or reordering rows affects them
// too.
constexpr double Pi = 3.14159265358979323846;
// As a ratio of magnitudes this is about 0.115 percent, from 10^(0.01/20) - 1.
constexpr double ToleranceDb = 0.01;
// Below fs/1000 a low corner's section has K = 1/tan(pi f/fs) above 300, and
// the library's single-precision design (K^2 rounded, sums of terms near K^2)
// alone moves the response by up to about 0.03 dB; rounding the cookbook's own
// double-precision coefficients to float costs up to 0.02 dB there.
constexpr double LowBandEdge = 1.0 / 1000.0;
// Applies below fs/1000, which is 44.1 Hz at the lowest rate tested and 96 Hz at the highest,
// unless a case names a wider low band.
constexpr double LowBandToleranceDb = 0.04;
// Filters are designed anew for every rate, so a conversion that is right at one rate can still be
// wrong at another. The checked range grows along with it: 0.45 fs is 19845 Hz at 44.1 kHz and
// 43200 Hz at 96 kHz.
constexpr double Rates[] = {44100.0, 48000.0, 96000.0};

// The coefficients are kept with their own a0, not divided by it, and the denominator is a0 + a1
// z^-1 + a2 z^-2 with plus signs. Initialisers rely on the order of the members, numerator first.
struct Section {
    double b0, b1, b2, a0, a1, a2;
};

// Puts z^-1 = e^(-j 2 pi f/fs) into the section. A common scale of the six coefficients cancels,
// so no normalising is needed. The order 2 line of the table gives at 0 Hz (2.0 - 3.2 + 1.4) /
// (2.0 - 3.6 + 1.64) = 0.2 / 0.04 = 5, or about 14 dB.
std::complex<double> Evaluate(const Section& s, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (s.a0 + s.a1 * z1 + s.a2 * z1 * z1);
}

enum class Rbj { LowPass, HighPass, BandPass, Notch, AllPass, Peaking, LowShelf, HighShelf };

// How a cookbook filter's bandwidth is given.
struct Width {
    // Says how to read the value beside it. A slope is the cookbook's relative one, where 1.0
    // corresponds to 12 dB, so texts that give dB are divided by 12.
    enum { Q, Octaves, Slope } kind;
    // Must be above 0 for a Q or a slope, as both are divided by.
    double value;
};

// Returns the section without dividing by a0. The gain matters to the peaking and shelf types and
// to a slope width; callers pass 0 for the other types.
Section Cookbook(Rbj type, double f0, double gainDb, Width width, double fs) {
    // Dividing by 40 instead of 20 gives the square root of the linear gain. A peaking section has
    // alpha a over alpha / a left at its centre, which is a squared: for 6 dB a is 1.4125 and the
    // gain 1.995.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * Pi * f0 / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    double alpha = 0.0;
    switch (width.kind) {
    case Width::Q:
        alpha = sw / (2.0 * width.value);
        break;
    case Width::Octaves:
        // The factor w0 / sw makes up for the bilinear transform squeezing the frequency axis,
        // which grows with f0. At 8000 Hz and 44.1 kHz it is 1.140 / 0.909, about 1.25; without it
        // the band would come out too narrow.
        alpha = sw * std::sinh(std::log(2.0) / 2.0 * width.value * w0 / sw);
        break;
    case Width::Slope:
        // At slope 1 the first term vanishes and alpha is sw / sqrt(2), the same as a Q of 0.7071
        // whatever the gain. Slopes below 1 give a larger alpha and so a gentler shelf.
        alpha = sw / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / width.value - 1.0) + 2.0);
        break;
    }
    // Term shared by both shelves; it enters with opposite signs in the first and last
    // coefficient.
    const double ra = 2.0 * std::sqrt(a) * alpha;
    switch (type) {
    case Rbj::LowPass:
        return {(1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::HighPass:
        return {(1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::BandPass:
        // The form with its peak at 0 dB: at f0 numerator and denominator both come down to alpha,
        // so a higher Q narrows the band without raising it.
        return {alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::Notch:
        return {1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::AllPass:
        // The numerator is the denominator in reverse order, so the magnitude is 1 at every
        // frequency. Comparisons of magnitude therefore cannot show whether this section is
        // present.
        return {1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha};
    case Rbj::Peaking:
        // Swapping the sign of the gain turns a into 1 / a and so swaps numerator and denominator:
        // a cut undoes a boost of the same size and Q exactly.
        return {1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a};
    case Rbj::LowShelf:
        return {a * ((a + 1) - (a - 1) * cw + ra), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - ra),
                (a + 1) + (a - 1) * cw + ra, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - ra};
    case Rbj::HighShelf:
        return {a * ((a + 1) + (a - 1) * cw + ra), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - ra),
                (a + 1) - (a - 1) * cw + ra, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - ra};
    }
    // The cases above return for every listed type; this unity section closes the function for the
    // remaining path.
    return {1, 0, 0, 1, 0, 0};
}

// Where the writing program places a shelf whose Fc is a corner frequency.
double CornerDesignFrequency(double fc, double gainDb, double slope, bool low) {
    // The cookbook wants the frequency where the shelf has half its gain in dB, which lies away
    // from the corner. For a low shelf at 200 Hz with 6 dB and slope 1 the factor is 10^(6/80) =
    // 1.189, so the design frequency is 237.7 Hz. The absolute gain is used, so cuts shift the
    // same way as boosts.
    const double move = std::pow(10.0, std::fabs(gainDb) / (80.0 * slope));
    // Towards the middle of the transition means up for a low shelf and down for a high one: 6000
    // Hz at -5 dB becomes about 5196 Hz.
    return low ? fc * move : fc / move;
}

// Solves the cookbook relation 1/Q^2 = (A + 1/A)(1/S - 1) + 2 for S. A Q of 0.7071 gives slope 1
// at whatever gain, and Q 0.9 with -6 dB gives about 1.565. The corner rows need it because the
// shift depends on the slope even when the text states a Q.
double SlopeFromQ(double q, double gainDb) {
    const double a = std::pow(10.0, gainDb / 40.0);
    return 1.0 / ((1.0 / (q * q) - 2.0) / (a + 1.0 / a) + 1.0);
}

// First-order bilinear sections, from the analogue prototypes (K = tan(pi f/fs)).
Section FirstOrderLowPass(double f, double fs) {
    // With the third coefficients at 0 a first-order section fits the same struct and Evaluate.
    // The gain at 0 Hz is 2k / 2k = 1, and the numerator vanishes at half the sample rate.
    const double k = std::tan(Pi * f / fs);
    return {k, k, 0, 1 + k, k - 1, 0};
}
// Same denominator as the low pass. The numerator sums to 0 at 0 Hz, and at half the sample rate
// the ratio is 2 / 2 = 1.
Section FirstOrderHighPass(double f, double fs) {
    const double k = std::tan(Pi * f / fs);
    return {1, -1, 0, 1 + k, k - 1, 0};
}
// Shelves whose gain is half way (in dB) at f: (s + AK)/(s + K/A) for the low
// one, A (A s + K)/(s + A K) for the high one, A = 10^(G/40).
Section FirstOrderShelfAtMidpoint(bool low, double f, double gainDb, double fs) {
    const double k = std::tan(Pi * f / fs), a = std::pow(10.0, gainDb / 40.0);
    // At 0 Hz this is 2ak / (2k / a), the full gain a squared, and at half the sample rate 2 / 2.
    // The high shelf below has these two ends exchanged.
    if (low) return {1 + a * k, a * k - 1, 0, 1 + k / a, k / a - 1, 0};
    return {a * (a + k), a * (k - a), 0, 1 + a * k, a * k - 1, 0};
}

// PipeWire's pass filters take a resonance in dB; the web-audio damping it
// implies gives the cookbook Q.
double QFromResonanceDb(double r) {
    // Needs r of at least 0, or the inner root would be of a negative number. At 0 dB the result
    // is 0.7071, which is why the table gives PipeWire's Q = 0 that value; 3 dB gives about 1.305.
    const double g = std::pow(10.0, r / 20.0);
    return 1.0 / std::sqrt((4.0 - std::sqrt(16.0 - 16.0 / (g * g))) / 2.0);
}

std::string DataFile(const std::string& name) { return TestDataFile("presets/" + name); }

// Pairs a preset text with the sections it should turn into. The name is also the key by which the
// headroom test finds its rows.
struct MatchCase {
    const char* name;
    std::string preset;
    // A function and not a list, because the coefficients depend on the sample rate and have to be
    // computed for each one tested.
    std::function<std::vector<Section>(double fs)> reference;
    // Flat gain on top of the sections, as the sum of the gains in the text: preamps of -3 and
    // -1.5 dB make -4.5.
    double referenceGainDb = 0.0;
    // Shelves far below fs/1000 reach the limit of single-precision designs
    // above fs/1000 too: such cases name their own low band (Hz) and tolerance.
    double lowBandHz = 0.0;
    double lowBandToleranceDb = LowBandToleranceDb;
};

std::vector<Section> One(Section s) { return {s}; }

// Built on the first call and kept for the whole run, so references and character pointers into it
// stay valid. The form test takes row 12, the preamp beside ten filters, by its index: a row
// inserted before it changes what that test checks.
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
             // The dB in front of Fc are a slope per 12: 10.8 / 12 = 0.9 and 9 / 12 = 0.75. Fc is
             // used unshifted for these two types.
             return std::vector<Section>{Cookbook(Rbj::LowShelf, 300, -4, {Width::Slope, 0.9}, fs),
                                         Cookbook(Rbj::HighShelf, 4000, 8, {Width::Slope, 0.75}, fs)};
         }},
        {"LS and HS 12dB (corner)", "Filter 1: ON LS 12dB Fc 200 Hz Gain 6 dB\nFilter 2: ON HS 12dB Fc 6000 Hz Gain -5 dB",
         [](double fs) {
             // These types state a corner, so the frequency is shifted before the design; 12 dB is
             // slope 1.0.
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, CornerDesignFrequency(200, 6, 1.0, true), 6, {Width::Slope, 1.0}, fs),
                 Cookbook(Rbj::HighShelf, CornerDesignFrequency(6000, -5, 1.0, false), -5, {Width::Slope, 1.0}, fs)};
         }},
        {"LS and HS with Q (corner)", "Filter 1: ON LS Fc 150 Hz Gain -6 dB Q 0.9\nFilter 2: ON HS Fc 5000 Hz Gain 4 dB Q 0.6",
         [](double fs) {
             // Q sets the width, while the slope worked out from it only sets the shift. For 150
             // Hz, -6 dB and Q 0.9 the slope is about 1.565, the factor 1.117 and the design
             // frequency 167.5 Hz.
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, CornerDesignFrequency(150, -6, SlopeFromQ(0.9, -6), true), -6, {Width::Q, 0.9}, fs),
                 Cookbook(Rbj::HighShelf, CornerDesignFrequency(5000, 4, SlopeFromQ(0.6, 4), false), 4, {Width::Q, 0.6}, fs)};
         }},
        {"LS and HS alone", "Filter 1: ON LS Fc 120 Hz Gain 3 dB\nFilter 2: ON HS Fc 7000 Hz Gain -3 dB",
         [](double fs) {
             // With neither a slope nor a Q in the text, the expected shelf has slope 0.9 and its
             // Fc is not shifted, unlike the two rows above.
             return std::vector<Section>{Cookbook(Rbj::LowShelf, 120, 3, {Width::Slope, 0.9}, fs),
                                         Cookbook(Rbj::HighShelf, 7000, -3, {Width::Slope, 0.9}, fs)};
         }},
        {"LS and HS 6dB (first order)", "Filter 1: ON LS 6dB Fc 400 Hz Gain 6 dB\nFilter 2: ON HS 6dB Fc 3000 Hz Gain -9 dB",
         [](double fs) {
             // Slope 6 / 12 = 0.5 is the point where a pole and a zero of the cookbook shelf
             // cancel, which leaves a first-order response in a second-order section. The shift is
             // large here: 400 Hz at 6 dB moves to about 565 Hz.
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
             // The notch line gives no Q, and the expected default is 30. The all-pass is listed
             // for completeness, as its magnitude is 1.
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
             // Ten sections and no eleventh for the preamp, which is given as a flat gain below
             // the list. The form test expects the same text to become ten sections in coefficient
             // form, so the preamp must be folded into them.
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
        // More than ten filters: a chain of three instances, the preamp in the last.
        {"25 filters (a chain)", [] {
             std::string text = "Filter Settings file\n\nRoom EQ V5.20\nEqualiser: Generic\nPreamp: -4.0 dB\n";
             for (int i = 0; i < 25; ++i) {
                 char line[128];
                 // Frequencies rise by a factor of 1.2 from 100 Hz to about 7950 Hz, gains
                 // alternate in sign and grow from 1.0 to 5.8 dB, and Q runs from 1.0 to 4.6. The
                 // uneven spacing also exercises the padded columns.
                 std::snprintf(line, sizeof line, "Filter %2d: ON  PK       Fc   %7.1f Hz  Gain %6.2f dB  Q %6.3f\n", i + 1,
                               100.0 * std::pow(1.2, i), (i % 2 == 0 ? 1 : -1) * (1.0 + 0.2 * i), 1.0 + 0.15 * i);
                 text += line;
             }
             return text;
         }(),
         [](double fs) {
             std::vector<Section> s;
             for (int i = 0; i < 25; ++i) {
                 // Uses the unrounded frequency, while the text has one decimal: the fifth filter
                 // is 207.36 Hz here and 207.4 in the text. The difference is small enough for the
                 // tolerance. Changes to the formulas must be made in both places.
                 s.push_back(Cookbook(Rbj::Peaking, 100.0 * std::pow(1.2, i), (i % 2 == 0 ? 1 : -1) * (1.0 + 0.2 * i),
                                      {Width::Q, 1.0 + 0.15 * i}, fs));
             }
             return s;
         },
         -4.0},
        // Published files in the other formats, and every parameter kind each format has.
        {"CamillaDSP: AKG K702 file", DataFile("AKG_K702_EQ_CamillaDSP_ORA_140621.yml"),
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, 24, 5.0, {Width::Q, 0.71}, fs), Cookbook(Rbj::LowShelf, 105, 5.5, {Width::Q, 0.71}, fs),
                 Cookbook(Rbj::Peaking, 200, -2.5, {Width::Q, 0.5}, fs), Cookbook(Rbj::Peaking, 740, 2.4, {Width::Q, 1.4}, fs),
                 Cookbook(Rbj::Peaking, 1000, -1.2, {Width::Q, 3.5}, fs), Cookbook(Rbj::Peaking, 2280, -5.3, {Width::Q, 1.9}, fs),
                 Cookbook(Rbj::Peaking, 2650, -0.6, {Width::Q, 5.0}, fs), Cookbook(Rbj::Peaking, 3500, 3.0, {Width::Q, 1.4}, fs),
                 Cookbook(Rbj::Peaking, 5500, -5.0, {Width::Q, 3.5}, fs), Cookbook(Rbj::HighShelf, 12000, -1.0, {Width::Q, 0.71}, fs)};
         },
         -10.4, 100.0, 0.06},  // a shelf at 24 Hz
        {"CamillaDSP: widths, slopes, Free",
         "filters:\n"
         "  pk: {type: Biquad, parameters: {type: Peaking, freq: 900, gain: -4, bandwidth: 1.5}}\n"
         "  ls: {type: Biquad, parameters: {type: Lowshelf, freq: 80, gain: 6, slope: 9}}\n"
         "  hs: {type: Biquad, parameters: {type: Highshelf, freq: 6000, gain: -3, slope: 12}}\n"
         "  lp: {type: Biquad, parameters: {type: Lowpass, freq: 15000, q: 0.5}}\n"
         "  no: {type: Biquad, parameters: {type: Notch, freq: 3000, bandwidth: 0.2}}\n"
         "  bp: {type: Biquad, parameters: {type: Bandpass, freq: 1200, q: 0.4}}\n"
         "  ap: {type: Biquad, parameters: {type: Allpass, freq: 400, bandwidth: 2}}\n"
         "  free: {type: Biquad, parameters: {type: Free, b0: 1.0, b1: -1.6, b2: 0.7, a1: -1.8, a2: 0.82}}\n"
         "  vol: {type: Gain, parameters: {gain: -2.5}}\n"
         "pipeline:\n"
         "  - {type: Filter, channels: [0, 1], names: [vol, pk, ls, hs, lp, no, bp, ap, free]}\n",
         [](double fs) {
             // The vol filter appears as the -2.5 dB below and not as a section. The slopes are
             // again divided by 12, 9 becoming 0.75. The Free type has no a0 in the text, so 1.0
             // is put in.
             return std::vector<Section>{Cookbook(Rbj::Peaking, 900, -4, {Width::Octaves, 1.5}, fs),
                                         Cookbook(Rbj::LowShelf, 80, 6, {Width::Slope, 0.75}, fs),
                                         Cookbook(Rbj::HighShelf, 6000, -3, {Width::Slope, 1.0}, fs),
                                         Cookbook(Rbj::LowPass, 15000, 0, {Width::Q, 0.5}, fs),
                                         Cookbook(Rbj::Notch, 3000, 0, {Width::Octaves, 0.2}, fs),
                                         Cookbook(Rbj::BandPass, 1200, 0, {Width::Q, 0.4}, fs),
                                         Cookbook(Rbj::AllPass, 400, 0, {Width::Octaves, 2}, fs),
                                         Section{1.0, -1.6, 0.7, 1.0, -1.8, 0.82}};
         },
         -2.5},
        {"CamillaDSP: first-order types",
         "filters:\n"
         "  a: {type: Biquad, parameters: {type: LowpassFO, freq: 12000}}\n"
         "  b: {type: Biquad, parameters: {type: HighpassFO, freq: 30}}\n"
         "  c: {type: Biquad, parameters: {type: LowshelfFO, freq: 250, gain: 6}}\n"
         "  d: {type: Biquad, parameters: {type: HighshelfFO, freq: 3000, gain: -5}}\n"
         "  e: {type: Biquad, parameters: {type: AllpassFO, freq: 700}}\n"
         "pipeline:\n"
         "  - {type: Filter, channel: 0, names: [a, b, c, d, e]}\n"
         "  - {type: Filter, channel: 1, names: [a, b, c, d, e]}\n",
         [](double fs) {
             // The fifth filter, a first-order all-pass, has no section here because it does not
             // change the magnitude. Both channels name the same list, so one reference serves
             // both.
             return std::vector<Section>{FirstOrderLowPass(12000, fs), FirstOrderHighPass(30, fs),
                                         FirstOrderShelfAtMidpoint(true, 250, 6, fs),
                                         FirstOrderShelfAtMidpoint(false, 3000, -5, fs)};
         }},
        {"EasyEffects: JLab GO POP file", DataFile("JLab GO POP.json"),
         [](double fs) {
             return std::vector<Section>{
                 Cookbook(Rbj::LowShelf, 105.0, -0.4000000059604645, {Width::Q, 0.6666666865348816}, fs),
                 Cookbook(Rbj::Peaking, 96.0999984741211, -4.5, {Width::Q, 0.46000000834465027}, fs),
                 Cookbook(Rbj::Peaking, 142.60000610351563, -1.100000023841858, {Width::Q, 1.8600000143051147}, fs),
                 Cookbook(Rbj::Peaking, 294.20001220703125, 1.5, {Width::Q, 1.2899999618530273}, fs),
                 Cookbook(Rbj::Peaking, 726.4000244140625, 4.900000095367432, {Width::Q, 0.949999988079071}, fs),
                 Cookbook(Rbj::Peaking, 1156.0999755859375, -2.200000047683716, {Width::Q, 2.369999885559082}, fs),
                 Cookbook(Rbj::Peaking, 5453.60009765625, 5.599999904632568, {Width::Q, 2.049999952316284}, fs),
                 Cookbook(Rbj::Peaking, 7022.0, -2.5, {Width::Q, 5.989999771118164}, fs),
                 Cookbook(Rbj::Peaking, 8293.2001953125, -3.799999952316284, {Width::Q, 1.5700000524520874}, fs),
                 Cookbook(Rbj::HighShelf, 10000.0, -7.599999904632568, {Width::Q, 0.6666666865348816}, fs)};
         },
         -4.44},
        {"EasyEffects: pass, notch, all-pass bands",
         R"json({"output": {"plugins_order": ["equalizer#1"], "equalizer#1": {"mode": "IIR", "num-bands": 5,
             "input-gain": 1.5, "output-gain": -3.0, "split-channels": false,
             "left": {"band0": {"type": "Hi-pass", "mode": "APO (DR)", "slope": "x1", "frequency": 35, "q": 0.707},
                      "band1": {"type": "Lo-pass", "mode": "APO (DR)", "slope": "x1", "frequency": 16000, "q": 0.707},
                      "band2": {"type": "Notch", "mode": "APO (DR)", "slope": "x1", "frequency": 1000, "q": 30},
                      "band3": {"type": "Bell", "mode": "APO (DR)", "slope": "x1", "frequency": 2000, "gain": 3, "q": 2, "mute": true},
                      "band4": {"type": "Allpass", "mode": "APO (DR)", "slope": "x1", "frequency": 600, "q": 0.7}},
             "right": {}}}})json",
         [](double fs) {
             // The muted band 3 must have no effect and is left out, as is the all-pass band 4.
             // The gain below adds input and output gain: 1.5 - 3.0 = -1.5 dB.
             return std::vector<Section>{Cookbook(Rbj::HighPass, 35, 0, {Width::Q, 0.707}, fs),
                                         Cookbook(Rbj::LowPass, 16000, 0, {Width::Q, 0.707}, fs),
                                         Cookbook(Rbj::Notch, 1000, 0, {Width::Q, 30}, fs)};
         },
         -1.5},
        {"PipeWire: sink-eq6 as steamosEQ sets it", DataFile("steamos-sink-eq6.conf"),
         [](double fs) {
             return std::vector<Section>{Cookbook(Rbj::Peaking, 200, 10.5, {Width::Q, 0.6}, fs),
                                         Cookbook(Rbj::Peaking, 14000, 8.0, {Width::Q, 0.6}, fs)};
         },
         5.0},
        {"PipeWire: pass filters, raw, param_eq",
         "# a hand-written chain\n"
         "filter.graph = {\n"
         "  nodes = [\n"
         "    { type = builtin name = hp label = bq_highpass control = { Freq = 20 Q = 0 } }\n"
         "    { type = builtin name = lp label = bq_lowpass control = { \"Freq\" = 11000.0, \"Q\" = 3.0 } }\n"
         "    { type = builtin name = cp label = copy }\n"
         "    { type = builtin name = nt label = bq_notch control = { Freq = 1500 Q = 10 } }\n"
         "    { type = builtin name = bp label = bq_bandpass control = { Freq = 900 Q = 0.3 } }\n"
         "    { type = builtin name = raw label = bq_raw config = { coefficients = [\n"
         "        { rate = 48000 b0 = 2.0 b1 = -3.2 b2 = 1.4 a0 = 2.0 a1 = -3.6 a2 = 1.64 } ] } }\n"
         "    { type = builtin name = peq label = param_eq config = { filters = [\n"
         "        { type = bq_peaking freq = 3000 gain = -6 q = 2.5 }\n"
         "        { type = bq_lowshelf freq = 90 gain = 4 }\n"
         "        { type = bq_highshelf freq = 0 gain = -2 q = 1 } ] } }\n"
         "  ]\n"
         "  links = [\n"
         "    { output = \"hp:Out\" input = \"lp:In\" } { output = \"lp:Out\" input = \"cp:In\" }\n"
         "    { output = \"cp:Out\" input = \"nt:In\" } { output = \"nt:Out\" input = \"bp:In\" }\n"
         "    { output = \"bp:Out\" input = \"raw:In\" } { output = \"raw:Out\" input = \"peq:In\" }\n"
         "  ]\n"
         "}\n",
         [](double fs) {
             // For the pass filters Q is a resonance in dB, but the notch and the band-pass take
             // it as a plain Q. The copy node adds nothing, and the high shelf at 0 Hz raises or
             // lowers the whole range alike, so it is found in the -2.0 dB gain below. The low
             // shelf without a q gets 0.7071.
             return std::vector<Section>{Cookbook(Rbj::HighPass, 20, 0, {Width::Q, std::sqrt(0.5)}, fs),
                                         Cookbook(Rbj::LowPass, 11000, 0, {Width::Q, QFromResonanceDb(3.0)}, fs),
                                         Cookbook(Rbj::Notch, 1500, 0, {Width::Q, 10}, fs),
                                         Cookbook(Rbj::BandPass, 900, 0, {Width::Q, 0.3}, fs),
                                         Section{2.0, -3.2, 1.4, 2.0, -3.6, 1.64},
                                         Cookbook(Rbj::Peaking, 3000, -6, {Width::Q, 2.5}, fs),
                                         Cookbook(Rbj::LowShelf, 90, 4, {Width::Q, std::sqrt(0.5)}, fs)};
         },
         -2.0},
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

// Steps through the range in 24ths of an octave and rounds to whole FFT bins, since only tones on
// a bin repeat exactly within one period.
std::vector<size_t> TestBins(double fs) {
    std::vector<size_t> bins;
    const double binHz = fs / Period;
    for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 24.0)) {
        // Rounding up keeps the first bin at or above 20 Hz: at 48 kHz bins are 2.93 Hz apart, so
        // 20 Hz becomes bin 7, or 20.5 Hz.
        const auto k = static_cast<size_t>(std::ceil(f / binHz));
        // Near 20 Hz a step is about 0.6 Hz, less than a bin, so neighbours often round to the
        // same one. Since k does not fall, comparing with the last entry removes duplicates. The
        // range is tested again because rounding up can pass the upper limit.
        if (k * binHz <= 0.45 * fs && (bins.empty() || k != bins.back())) bins.push_back(k);
    }
    return bins;
}

// Expects exactly Period samples. FFTW does not scale its transforms, which does not matter here
// because callers divide one spectrum by another.
std::vector<std::complex<double>> Spectrum(const std::vector<double>& x) {
    std::vector<double> in = x;
    std::vector<fftw_complex> out(Period / 2 + 1);
    // FFTW_ESTIMATE plans without touching the arrays, so the input may be filled beforehand;
    // measuring plans would overwrite it.
    fftw_plan plan = fftw_plan_dft_r2c_1d(Period, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> h(out.size());
    for (size_t k = 0; k < out.size(); ++k) h[k] = {out[k][0], out[k][1]};
    return h;
}

// Through the host library's chain: one float instance for up to ten
// sections, several in series for more, given its settings by `configure`.
// The last of `periods` periods is measured: narrow low bells need more
// than one period to settle to within a thousandth of a dB.
std::vector<std::complex<double>> MeasuredResponse(const std::function<void(StereqChain*)>& configure, double fs,
                                                   const std::vector<size_t>& bins, size_t periods = 2) {
    std::vector<std::complex<double>> response(bins.size());
    // Four runs of two channels make up the eight groups.
    for (size_t run = 0; run < Groups / 2; ++run) {
        std::vector<double> channel[2];
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<fftw_complex> spec(Period / 2 + 1);
            for (auto& c : spec) c[0] = c[1] = 0.0;
            // Channel ch of this run plays the bins whose index leaves 2 * run + ch when divided
            // by 8: run 0 has 0, 8, 16 on the left and 1, 9, 17 on the right. Together the runs
            // cover each index exactly once, and the loop that fills the response must use the
            // same stepping.
            for (size_t i = 2 * run + ch; i < bins.size(); i += Groups) {
                // A phase growing with the square of the index keeps the tones from peaking at the
                // same moment, so they can be louder for the same overall peak.
                const double phase = Pi * static_cast<double>(i * i) / static_cast<double>(bins.size());
                spec[bins[i]][0] = std::cos(phase);
                spec[bins[i]][1] = std::sin(phase);
            }
            channel[ch].resize(Period);
            fftw_plan plan = fftw_plan_dft_c2r_1d(Period, spec.data(), channel[ch].data(), FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
            // The inverse transform adds each bin and its mirror image, so a tone has amplitude 2
            // before this line and 0.1 after it.
            for (double& v : channel[ch]) v *= 0.05;
        }
        std::vector<float> x(2 * periods * Period);
        for (size_t n = 0; n < periods * Period; ++n) {
            // Samples are interleaved, left first. Wrapping the index repeats the period without a
            // seam, so a later period holds the steady state and its FFT has no leakage.
            x[2 * n] = static_cast<float>(channel[0][n % Period]);
            x[2 * n + 1] = static_cast<float>(channel[1][n % Period]);
        }
        // The input is taken back from the float buffer, so its rounding is part of the reference
        // spectrum. This has to happen before processing, which writes its output over the same
        // buffer.
        std::vector<double> played[2] = {std::vector<double>(Period), std::vector<double>(Period)};
        for (size_t n = 0; n < Period; ++n) {
            played[0][n] = x[2 * n];
            played[1][n] = x[2 * n + 1];
        }
        // A fresh chain for each run, so that no filter state from earlier tones rings into this
        // one.
        StereqChain* chain = StereqChainCreate(32, 1, static_cast<uint32_t>(fs));
        EXPECT_NE(chain, nullptr);
        configure(chain);
        EXPECT_EQ(StereqChainProcess(chain, x.data(), x.data(), static_cast<uint32_t>(periods * Period)), StereqHostOk);
        StereqChainFree(chain);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> heard(Period);
            // Skips all periods but the last, by which time the start-up transient has decayed.
            for (size_t n = 0; n < Period; ++n) heard[n] = x[2 * ((periods - 1) * Period + n) + ch];
            const auto in = Spectrum(played[ch]);
            const auto out = Spectrum(heard);
            // Tones were placed on precisely these bins, so the divisor is not close to zero. The
            // level and FFTW's scale cancel in the ratio.
            for (size_t i = 2 * run + ch; i < bins.size(); i += Groups) response[i] = out[bins[i]] / in[bins[i]];
        }
    }
    return response;
}

// A chain's configuration: the blocks of a conversion, as they stand.
std::function<void(StereqChain*)> Uploading(const EqBlocks& upload) {
    // The callback holds a reference to the blocks, not a copy, so the caller must keep them alive
    // until measuring is done. The pointer list passed on is put together anew for each chain.
    return [&upload](StereqChain* chain) {
        std::vector<const float*> blocks;
        for (const EqUpload& b : upload.blocks) blocks.push_back(b.words.data());
        EXPECT_EQ(StereqChainSetSettings(chain, blocks.data(), static_cast<int32_t>(blocks.size())), StereqHostOk);
    };
}

TEST(PresetMatch, ImportedFiltersMatchTheCookbookDesignAtEveryRate) {
    // Turns the tolerance in dB into a relative one, so that magnitudes can be compared without
    // taking the logarithm of values near zero.
    const double relative = std::pow(10.0, ToleranceDb / 20.0) - 1.0;
    for (const MatchCase& c : Cases()) {
        const double lowRelative = std::pow(10.0, c.lowBandToleranceDb / 20.0) - 1.0;
        for (double fs : Rates) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(fs)) + " Hz");
            EqPlan plan;
            ReadPresetText(c.preset, "case.txt", PresetOptions{}, &plan);
            // Blocks hold coefficients or bands for one rate, so they are rebuilt inside the loop
            // over the rates.
            const EqBlocks upload = BuildBlocks(plan, fs);
            const std::vector<size_t> bins = TestBins(fs);
            const auto measured = MeasuredResponse(Uploading(upload), fs, bins);
            const std::vector<Section> reference = c.reference(fs);
            double worst = 0.0, worstAt = 0.0, worstLow = 0.0, failedAt = 0.0;
            // The wider of the two low bands counts. The case with a shelf at 24 Hz asks for 100
            // Hz, which exceeds the 44.1, 48 and 96 Hz that come from the rates.
            const double lowEdge = std::max(fs * LowBandEdge, c.lowBandHz);
            for (size_t i = 0; i < bins.size(); ++i) {
                const double f = bins[i] * fs / Period;
                std::complex<double> h = std::pow(10.0, c.referenceGainDb / 20.0);
                for (const Section& s : reference) h *= Evaluate(s, f, fs);
                // Deep nulls are compared in absolute terms, down to -100 dB.
                const double m = std::abs(measured[i]), r = std::abs(h);
                const double allowed = r * (f < lowEdge ? lowRelative : relative) + 1e-5;
                // Keeps the first failing frequency, so a bad case gives one report and not one
                // for every bin. Zero can mean that nothing failed because the bins start at 20
                // Hz.
                if (std::fabs(m - r) > allowed && failedAt == 0.0) failedAt = f;
                // This figure is for the printed summary; the verdict comes from the line above.
                // Below -60 dB it is set to 0, as a ratio of two tiny values would drown out the
                // rest.
                const double errDb = r > 1e-3 ? std::fabs(20.0 * std::log10(m / r)) : 0.0;
                if (f < lowEdge) {
                    worstLow = std::max(worstLow, errDb);
                } else if (errDb > worst) {
                    worst = errDb;
                    worstAt = f;
                }
            }
            EXPECT_EQ(failedAt, 0.0) << "first bin out of tolerance, Hz";
            std::printf("[ match    ] %-34s %5.0f Hz: max |error| %.1e dB (at %5.0f Hz), %.1e dB below fs/1000 (%s)\n",
                        c.name, fs, worst, worstAt, worstLow,
                        upload.blocks.size() > 1 ? "chain" : upload.blocks[0].coefficientForm ? "coefficients" : "bands");
        }
    }
}

// The peak gain found from the sections is the measured one, and the auto
// preamp brings the measured response to at most 0 dB (a published preset
// whose boosts and +5 dB gain add up to +15.5 dB, and a 25-filter chain).
TEST(Headroom, PeakGainIsTheMeasuredOneAndAutoPreampRemovesIt) {
    // The strings must equal names in Cases() exactly.
    for (const std::string name : {"PipeWire: sink-eq6 as steamosEQ sets it", "25 filters (a chain)"}) {
        const MatchCase& c = *std::find_if(Cases().begin(), Cases().end(), [&](const MatchCase& m) { return m.name == name; });
        for (double fs : Rates) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(fs)) + " Hz");
            EqPlan plan;
            ReadPresetText(c.preset, "case.txt", PresetOptions{}, &plan);
            // Taken before the auto preamp changes the plan, as it is compared below with the cut
            // that is applied.
            const PeakGain peak = FindPeakGain(BuildBlocks(plan, fs), fs);
            // The cookbook design on a fine grid finds the same peak.
            const std::vector<Section> reference = c.reference(fs);
            double best = -1e9, at = 0.0;
            // The grid is far finer than the FFT bins, with steps of about 0.0007 octave, so the
            // peak it finds is hardly lower than the true one.
            for (double f = 10.0; f < fs / 2.0; f *= 1.0005) {
                std::complex<double> h = std::pow(10.0, c.referenceGainDb / 20.0);
                for (const Section& sct : reference) h *= Evaluate(sct, f, fs);
                const double db = 20.0 * std::log10(std::abs(h));
                if (db > best) best = db, at = f;
            }
            EXPECT_NEAR(peak.db, best, 0.01);
            // A hundredth of an octave is about 0.7 percent in frequency. The looser check suits a
            // peak, whose top is flat, so that tiny level differences move its position.
            EXPECT_LT(std::fabs(std::log2(peak.frequency / at)), 0.01);
            const std::vector<size_t> bins = TestBins(fs);
            // Changes the plan as well as returning the cut, so the blocks have to be built again
            // afterwards.
            const double cut = AutoPreamp(&plan, fs);
            EXPECT_NEAR(cut, peak.db, 0.011);
            const EqBlocks blocks = BuildBlocks(plan, fs);
            const auto after = MeasuredResponse(Uploading(blocks), fs, bins);
            // The small allowance covers the float path's rounding at a peak that has been brought
            // to exactly 0 dB.
            for (size_t i = 0; i < bins.size(); ++i) EXPECT_LE(20.0 * std::log10(std::abs(after[i])), 0.0005);
            // Exact equality is intended: a second call must find nothing to cut, or repeated use
            // would keep lowering the level.
            EXPECT_EQ(AutoPreamp(&plan, fs), 0.0);  // nothing more to do
        }
    }
}

// The band form is used when it carries every filter exactly; the forms that
// need coefficients say so, and ten filters with a preamp still fit.
TEST(PresetMatch, ChoosesTheFormThatCarriesTheFilters) {
    // In the band form a preamp takes a section of its own, so one filter with a preamp makes two.
    // A low pass with Q 0.707 fits the band form and one with 0.71 does not, so nearly right is
    // not accepted as exact.
    struct {
        const char* preset;
        bool coefficientForm;
        int sections;
    } const cases[] = {
        {"Filter: ON PK Fc 100 Hz Gain 3 dB Q 1", false, 1},
        {"Preamp: -2 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1", false, 2},
        {"Filter: ON LP Fc 5000 Hz Q 0.707", false, 1},
        {"Filter: ON LP Fc 5000 Hz Q 0.71", true, 1},
        {"Filter: ON IIR Order 2 Coefficients 1 0.5 0 1 0 0", true, 1},
        {Cases()[12].preset.c_str(), true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        EqPlan plan;
        ReadPresetText(c.preset, "case.txt", PresetOptions{}, &plan);
        const EqUpload up = BuildUpload(plan, 48000.0);
        EXPECT_EQ(up.coefficientForm, c.coefficientForm);
        EXPECT_EQ(up.sections, c.sections);
        // Three words come first, then four per band or five per coefficient section: two bands
        // make 3 + 8 = 11 words, ten coefficient sections 3 + 50 = 53.
        EXPECT_EQ(up.words.size(), 3u + (c.coefficientForm ? 5u : 4u) * c.sections);
    }
}

// The cookbook design of a stage as the file that names it means it
// (written out from the published equations above, not the converter's).
bool CookbookOf(const EqStage& s, double fs, Section* out) {
    // A q of 0 or less means that the file gave none, and the cases below then fall back on
    // bandwidth, slope or a default.
    const Width q = {Width::Q, s.q};
    switch (s.kind) {
    case StageKind::Peaking:
        *out = Cookbook(Rbj::Peaking, s.frequency, s.gainDb, s.q > 0 ? q : Width{Width::Octaves, s.bandwidthOct}, fs);
        return true;
    case StageKind::LowShelfCentre:
    case StageKind::HighShelfCentre: {
        // Order of preference: Q, then the slope in dB divided by 12, then slope 0.9. A file's 9
        // dB becomes 0.75.
        const Width w = s.q > 0 ? q : Width{Width::Slope, s.slopeDb > 0 ? s.slopeDb / 12.0 : 0.9};
        *out = Cookbook(s.kind == StageKind::LowShelfCentre ? Rbj::LowShelf : Rbj::HighShelf, s.frequency, s.gainDb, w, fs);
        return true;
    }
    case StageKind::LowPass:
    case StageKind::HighPass:
        *out = Cookbook(s.kind == StageKind::LowPass ? Rbj::LowPass : Rbj::HighPass, s.frequency, 0,
                        {Width::Q, s.q > 0 ? s.q : std::sqrt(0.5)}, fs);
        return true;
    case StageKind::Coefficients:
        *out = {s.coeffs[0], s.coeffs[1], s.coeffs[2], s.coeffs[3], s.coeffs[4], s.coeffs[5]};
        return true;
    default:
        // A kind without a formula here is reported to the caller, whose assertion names the
        // stage, instead of being left out of the reference unnoticed.
        return false;
    }
}

// Every published preset in the test data that reads (correction-database
// ParametricEQ files, their GraphicEQ curves fitted, CamillaDSP, EasyEffects,
// PipeWire and room-measurement exports) keeps its cookbook curve within
// 0.001 dB in double mode, the tool's default: also with ten filters and a
// preamp, which single precision can carry only as float coefficients. Both
// the sections the double mode runs (evaluated exactly) and the response
// measured through the chain in double mode are compared.
TEST(PresetMatch, PublishedPresetsKeepTheirCookbookCurveInDoubleMode) {
    constexpr double DoubleToleranceDb = 0.001;
    std::vector<std::string> files = {"presets/AKG_K702_EQ_CamillaDSP_ORA_140621.yml", "presets/JLab GO POP.json",
                                      "presets/steamos-sink-eq6.conf",
                                      "presets/Focusrite 2nd Gen Correction Filter 20241014.txt",
                                      "presets/Focusrite 2nd Gen Correction Filter 20241014 (grouped thousands).txt"};
    for (const char* phone : {"AKG K371", "AKG K702", "Audeze LCD-2 Closed Back", "Audio-Technica ATH-M50x", "Focal Clear",
                              "HIFIMAN Sundara", "Philips Fidelio X2HR", "Sennheiser HD 560S", "Sennheiser HD 600",
                              "Sennheiser HD 650", "Sennheiser HD 800 S", "Sony WH-1000XM4"}) {
        // Two files for each of the twelve names, together with the five above, make 29 presets.
        files.push_back(std::string("autoeq/") + phone + " ParametricEQ.txt");
        files.push_back(std::string("autoeq/") + phone + " GraphicEQ.txt");
    }
    double worstOverAll = 0.0;
    std::string worstCase;
    size_t folded = 0;
    for (const std::string& file : files) {
        EqPlan plan;
        // Read once and used for both rates, as the rate first enters when the uploads are built.
        ReadPresetText(TestDataFile(file), file, PresetOptions{}, &plan);
        for (double fs : {44100.0, 48000.0}) {
            SCOPED_TRACE(file + " at " + std::to_string(static_cast<int>(fs)) + " Hz");
            const std::vector<EngineUpload> uploads = BuildEngineUploads(plan, fs, PrecisionDouble);
            // Adds 1 for each upload of this kind; the check at the end needs at least one among
            // the files.
            for (const EngineUpload& u : uploads) folded += u.param == ParamChannelSettings;
            std::vector<Section> reference;
            for (const EqStage& st : plan.stages) {
                Section c;
                // Asserts so that a missing section cannot show up as a mere curve mismatch; the
                // origin tells which line of the preset it came from.
                ASSERT_TRUE(CookbookOf(st, fs, &c)) << st.origin;
                reference.push_back(c);
            }
            const double gain = std::pow(10.0, plan.preampDb / 20.0);
            auto referenceAt = [&](double f) {
                std::complex<double> h = gain;
                for (const Section& c : reference) h *= Evaluate(c, f, fs);
                return h;
            };
            double worst = 0.0;
            for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 96.0)) {
                const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
                // Starts at 1 and not at the preamp's gain, unlike the reference: the uploads must
                // carry the preamp themselves, so a lost one shows as an error.
                std::complex<double> h = 1.0;
                for (const EngineUpload& u : uploads) {
                    for (const DoubleCoeffs& c : DoubleModeSections(u, fs, 0)) {
                        // These coefficients are normalised to a0 = 1 and store a1 and a2 with
                        // their signs turned, hence the minus signs where Evaluate has plus.
                        h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 - c.negA1 * z1 - c.negA2 * z1 * z1);
                    }
                }
                worst = std::max(worst, std::fabs(20.0 * std::log10(std::abs(h) / std::abs(referenceAt(f)))));
            }
            EXPECT_LE(worst, DoubleToleranceDb);
            const std::vector<size_t> bins = TestBins(fs);
            const auto measured = MeasuredResponse(
                [&uploads](StereqChain* chain) {
                    // Switches the chain to double mode, for which the uploads were built, ahead
                    // of loading them.
                    const uint32_t mode = PrecisionDouble;
                    EXPECT_EQ(StereqChainSetEngineParam(chain, ParamPrecision, &mode), StereqOk);
                    std::vector<StereqUpload> up(uploads.size());
                    for (size_t b = 0; b < uploads.size(); ++b) {
                        up[b].param = uploads[b].param;
                        // The words go into the fixed array of the C struct, so they must fit in
                        // it; what they do not fill stays zero from the vector's initialisation.
                        std::copy(uploads[b].words.begin(), uploads[b].words.end(), up[b].block);
                    }
                    EXPECT_EQ(StereqChainSetUploads(chain, up.data(), static_cast<int32_t>(up.size())), StereqHostOk);
                },
                fs, bins, 4);
            // The measurement's own floor is the float samples' rounding
            // spread over every bin, which only deep cuts come near (a
            // -26 dB notch of the room export): compared in absolute terms
            // down to -120 dB.
            double worstMeasured = 0.0;
            const double relative = std::pow(10.0, DoubleToleranceDb / 20.0) - 1.0;
            for (size_t i = 0; i < bins.size(); ++i) {
                const double m = std::abs(measured[i]), r = std::abs(referenceAt(bins[i] * fs / Period));
                // At a reference of 1 the allowance is about 0.000116, nearly all of it the
                // relative part. At -100 dB the fixed 1e-6 dominates.
                EXPECT_LE(std::fabs(m - r), r * relative + 1e-6) << bins[i] * fs / Period << " Hz";
                // Values under -20 dB stay out of the printed figure, where the measurement floor
                // would weigh too much, but the check above still covers them.
                if (r > 0.1) worstMeasured = std::max(worstMeasured, std::fabs(20.0 * std::log10(m / r)));
            }
            if (std::max(worst, worstMeasured) > worstOverAll) {
                worstOverAll = std::max(worst, worstMeasured);
                worstCase = file + " at " + std::to_string(static_cast<int>(fs));
            }
        }
    }
    // Guards the selection of files: without this case the test would still pass while no longer
    // covering it.
    EXPECT_GT(folded, 0u);  // ten filters and a preamp: the case single precision folds
    std::printf("[ double   ] %zu presets at 44.1 and 48 kHz: worst |error| %.2e dB (%s)\n", files.size(), worstOverAll,
                worstCase.c_str());
}

}  // namespace
