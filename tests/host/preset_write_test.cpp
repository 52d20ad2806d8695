// Writing presets in other programs' formats: ours -> theirs -> ours keeps the
// response (of the sections the engine runs) within 0.01 dB from 20 Hz to
// 0.45 fs, for every kind of filter each format can hold; what a format
// cannot hold is refused naming the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/presets/preset_plan.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// Each sweep below ends at 0.45 of the rate, so the highest frequencies compared are 19845, 21600
// and 43200 Hz.
constexpr double Rates[] = {44100.0, 48000.0, 96000.0};

// The response the engine's double mode (the tool's default) runs, from the
// very sections its uploads give it.
double ResponseDb(const EqPlan& plan, double f, double fs) {
    // Sections run in series, so their responses multiply and the product starts at 1. A plan
    // without sections therefore reads as 0 dB.
    std::complex<double> h = 1.0;
    // One sample of delay at frequency f, the point on the unit circle where the transfer
    // functions are evaluated.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
    for (const EngineUpload& b : BuildEngineUploads(plan, fs, PrecisionDouble)) {
        for (const DoubleCoeffs& c : DoubleModeSections(b, fs, 0)) {
            // The feedback coefficients are stored negated, hence the minus signs in the
            // denominator: 1 - negA1 z^-1 - negA2 z^-2 is the usual 1 + a1 z^-1 + a2 z^-2.
            h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 - c.negA1 * z1 - c.negA2 * z1 * z1);
        }
    }
    return 20.0 * std::log10(std::abs(h));
}

// Builds a plan from preset text, then appends the band arguments to it. The fixed name "ours.txt"
// matters: the refusal test looks for "ours.txt:2:" in an error message.
EqPlan Read(const std::string& text, const std::vector<std::string>& bands = {}) {
    EqPlan plan;
    ReadPresetText(text, "ours.txt", PresetOptions{}, &plan);
    // Bands are numbered from 1, so the first argument is passed as band 1, not 0.
    for (size_t i = 0; i < bands.size(); ++i) AddBandArgument(bands[i], static_cast<int>(i + 1), &plan);
    return plan;
}

// Every kind the text format has, and bands in the library's own terms.
const char* const Everything =
    "Preamp: -4.5 dB\n"
    "Filter 1: ON PK Fc 120 Hz Gain 4 dB Q 1.3\n"
    "Filter 2: ON PK Fc 2500 Hz Gain -3 dB BW Oct 0.7\n"
    "Filter 3: ON LSC Fc 90 Hz Gain 5 dB Q 0.7\n"
    "Filter 4: ON HSC 9 dB Fc 7000 Hz Gain -4 dB\n"
    "Filter 5: ON LS Fc 200 Hz Gain -3 dB Q 0.8\n"
    "Filter 6: ON HS 12dB Fc 5000 Hz Gain 3 dB\n"
    "Filter 7: ON LS 6dB Fc 300 Hz Gain 4 dB\n"
    "Filter 8: ON LPQ Fc 15000 Hz Q 0.5\n"
    "Filter 9: ON HP Fc 25 Hz\n"
    "Filter 10: ON BP Fc 1500 Hz Q 0.3\n"
    "Filter 11: ON NO Fc 4000 Hz Q 12\n"
    "Filter 12: ON AP Fc 700 Hz Q 0.9\n"
    "Filter 13: ON IIR Order 2 Coefficients 2.0 -3.2 1.4 2.0 -3.6 1.64\n"
    "Filter 14: ON HPQ Fc 40 Hz Q 1.2\n";
// Added to Everything alone, because lowpass1 and lowshelf1 are first-order and the EasyEffects
// case has to stay clear of those.
const std::vector<std::string> OwnBands = {"peaking 3000 Hz 2 dB Q 2", "lowshelf 150 Hz -2 dB Q 0.8",
                                           "highshelf 9000 Hz 1.5 dB Q 0.7", "lowpass1 18000 Hz",
                                           "lowshelf1 500 Hz 2 dB", "gain -1 dB"};
// What EasyEffects holds: no first-order bands, no coefficients.
const char* const Bands =
    "Preamp: -2 dB\n"
    "Filter 1: ON PK Fc 120 Hz Gain 4 dB Q 1.3\n"
    "Filter 2: ON PK Fc 2500 Hz Gain -3 dB BW Oct 0.7\n"
    "Filter 3: ON LSC Fc 90 Hz Gain 5 dB Q 0.7\n"
    "Filter 4: ON HSC 9 dB Fc 7000 Hz Gain -4 dB\n"
    "Filter 5: ON LS Fc 200 Hz Gain -3 dB Q 0.8\n"
    "Filter 6: ON LPQ Fc 15000 Hz Q 0.5\n"
    "Filter 7: ON HP Fc 25 Hz\n"
    "Filter 8: ON BP Fc 1500 Hz Q 0.3\n"
    "Filter 9: ON NO Fc 4000 Hz Q 12\n"
    "Filter 10: ON AP Fc 700 Hz Q 0.9\n";

// Writes one plan in each format at each rate, reads the result back and compares the two
// responses. The reader is told no format and gets a name without an extension, so the written
// text itself has to be recognisable.
TEST(PresetWrite, RoundTripsKeepTheResponse) {
    struct {
        PresetFormat format;
        const char* name;
        // Chooses the source plan: true takes the full list plus OwnBands, false the shorter list
        // that EasyEffects can hold.
        bool everything;
    } const cases[] = {
        {PresetFormat::EqText, "eqtext", true},         {PresetFormat::CamillaDsp, "camilladsp", true},
        {PresetFormat::PipeWire, "pipewire", true},     {PresetFormat::Biquads, "biquads", true},
        {PresetFormat::EasyEffects, "easyeffects", false},
    };
    for (const auto& c : cases) {
        for (double fs : Rates) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(fs)));
            const EqPlan ours = c.everything ? Read(Everything, OwnBands) : Read(Bands, {"peaking 3000 Hz 2 dB Q 2"});
            std::vector<std::string> notes;
            const std::string theirs = WritePreset(ours, c.format, fs, &notes);
            EqPlan back;
            ReadPresetText(theirs, "theirs", PresetOptions{}, &back);
            double worst = 0.0, at = 0.0;
            // Steps by 1/48 octave, a factor of about 1.0145, so low and high frequencies are
            // sampled equally densely. At 44.1 kHz that makes 478 points from 20 Hz to 19845 Hz.
            for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 48.0)) {
                const double d = std::fabs(ResponseDb(back, f, fs) - ResponseDb(ours, f, fs));
                // The comma keeps both assignments under the if, so the frequency reported is the
                // one where the largest error was found.
                if (d > worst) worst = d, at = f;
            }
            // The written preset is added to the failure message, so a mismatch can be traced to
            // the band that caused it.
            EXPECT_LE(worst, 0.01) << "at " << at << " Hz\n" << theirs;
            // Printed for passing cases too, which shows how far below the 0.01 dB limit the error
            // stays.
            std::printf("[ round trip ] %-12s %6.0f Hz: max |error| %.1e dB, %zu notes\n", c.name, fs, worst, notes.size());
        }
    }
}

// LSP's designs from an EasyEffects preset, a chain of twelve sections, are
// written as sections for the rate in the formats that hold coefficients,
// and as the same bands (at every rate) back to EasyEffects.
TEST(PresetWrite, LspDesignsRoundTripAsSections) {
    // The raw string needs its own delimiter: mode names such as "RLC (BT)" contain a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    const std::string lsp =
        R"json({"output": {"equalizer": {"input-gain": -1.5, "num-bands": 7, "left": {
        "band0": {"type": "Bell", "mode": "RLC (BT)", "frequency": 60, "gain": 4, "q": 1.5},
        "band1": {"type": "Bell", "mode": "BWC (MT)", "frequency": 900, "gain": -3, "q": 0.8},
        "band2": {"type": "Hi-shelf", "mode": "LRX (BT)", "frequency": 8000, "gain": 2, "q": 0.7},
        "band3": {"type": "Hi-pass", "mode": "RLC (MT)", "slope": "x2", "frequency": 30, "q": 0.5},
        "band4": {"type": "Notch", "mode": "BWC (BT)", "frequency": 3000, "q": 5},
        "band5": {"type": "Resonance", "mode": "LRX (MT)", "frequency": 250, "gain": 3, "q": 2},
        "band6": {"type": "Allpass", "mode": "RLC (BT)", "frequency": 700, "q": 1}}}}})json";
    for (double fs : Rates) {
        const EqPlan ours = Read(lsp);
        // The seven bands expand to twelve stages. The assertion is fatal because the comparisons
        // below mean little if the designs were not read in full.
        ASSERT_EQ(ours.stages.size(), 12u);
        for (const PresetFormat format : {PresetFormat::EqText, PresetFormat::CamillaDsp, PresetFormat::PipeWire,
                                          PresetFormat::Biquads}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " at " + std::to_string(static_cast<int>(fs)));
            std::vector<std::string> notes;
            EqPlan back;
            ReadPresetText(WritePreset(ours, format, fs, &notes), "theirs", PresetOptions{}, &back);
            // A biquad file is bound to its rate as a whole; the other formats note each band.
            const std::string note = "band0: an LSP filter converted for " + std::to_string(static_cast<int>(fs));
            const bool noted = std::any_of(notes.begin(), notes.end(),
                                           [&](const std::string& n) { return n.find(note) != std::string::npos; });
            // Checks both directions: the note must be there for the three text formats and must
            // be absent for the biquad file.
            EXPECT_EQ(noted, format != PresetFormat::Biquads);
            double worst = 0.0;
            // A 1/24 octave step, half as dense as in the test above.
            for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 24.0)) {
                worst = std::fmax(worst, std::fabs(ResponseDb(back, f, fs) - ResponseDb(ours, f, fs)));
            }
            EXPECT_LE(worst, 0.01);
        }
        std::vector<std::string> notes;
        EqPlan back;
        // EasyEffects can hold these designs as they are, so nothing is converted for a rate and
        // no note may appear.
        ReadPresetText(WritePreset(ours, PresetFormat::EasyEffects, fs, &notes), "theirs", PresetOptions{}, &back);
        EXPECT_TRUE(notes.empty());
        ASSERT_EQ(back.stages.size(), ours.stages.size());
        for (double f = 20.0; f <= 0.45 * fs; f *= std::pow(2.0, 1.0 / 24.0)) {
            // Exact equality, not a tolerance: the same bands must give the same sections, so even
            // the last bit of the computed response has to agree.
            ASSERT_EQ(ResponseDb(back, f, fs), ResponseDb(ours, f, fs)) << f << " Hz";
        }
    }
}

// A preset whose channels differ is written in each format's own way of
// equalising them apart (channel sections, a pipeline step per channel,
// EasyEffects' split channels, a graph per channel) and reads back with
// each channel's response kept; what a format cannot hold is refused.
TEST(PresetWrite, ChannelsThatDifferRoundTripInEachFormat) {
    // The preamp and filter 1 come before any Channel line and apply to both sides; filters 2 and
    // 3 belong to the left channel, 4 and 5 to the right.
    const std::string text =
        "Preamp: -2 dB\nFilter 1: ON PK Fc 120 Hz Gain 4 dB Q 1.3\n"
        "Channel: L\nFilter 2: ON LSC Fc 90 Hz Gain 5 dB Q 0.7\nFilter 3: ON HP Fc 25 Hz\n"
        "Channel: R\nFilter 4: ON PK Fc 2500 Hz Gain -3 dB Q 3\nFilter 5: ON NO Fc 4000 Hz Q 12\n";
    const EqPlan ours = Read(text);
    // The per-channel comparison below shows nothing unless the source plan really has two
    // different channels.
    ASSERT_TRUE(ours.split);
    for (PresetFormat f : {PresetFormat::EqText, PresetFormat::CamillaDsp, PresetFormat::EasyEffects, PresetFormat::PipeWire}) {
        for (double fs : Rates) {
            SCOPED_TRACE(std::to_string(static_cast<int>(f)) + " at " + std::to_string(static_cast<int>(fs)));
            std::vector<std::string> notes;
            const std::string theirs = WritePreset(ours, f, fs, &notes);
            EqPlan back;
            ReadPresetText(theirs, "theirs", PresetOptions{}, &back);
            ASSERT_TRUE(back.split) << theirs;
            // The channels are compared separately, left with left and right with right, so a
            // writer that swapped or merged them would fail.
            for (int c = 0; c < 2; ++c) {
                double worst = 0.0;
                for (double fr = 20.0; fr <= 0.45 * fs; fr *= std::pow(2.0, 1.0 / 48.0)) {
                    worst = std::max(worst, std::fabs(ResponseDb(ChannelOf(back, c), fr, fs) - ResponseDb(ChannelOf(ours, c), fr, fs)));
                }
                EXPECT_LE(worst, 0.01) << "channel " << c << "\n" << theirs;
            }
        }
    }
    std::vector<std::string> notes;
    // The biquad format is left out of the loop above because it has to refuse a split plan.
    EXPECT_THROW(WritePreset(ours, PresetFormat::Biquads, 48000.0, &notes), std::runtime_error);
    // The appended line follows "Channel: R", so it changes the right channel's preamp alone and
    // the two sides no longer share one input gain.
    EqPlan preamps = Read(text + "Preamp: -1 dB\n");
    // A try block instead of EXPECT_THROW, because the wording of the refusal is checked too.
    // ADD_FAILURE is reached only when nothing was thrown.
    try {
        WritePreset(preamps, PresetFormat::EasyEffects, 48000.0, &notes);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("EasyEffects has one input gain for both channels"), std::string::npos) << e.what();
    }
    EqPlan midSide = ours;
    // The flag is set by hand on a copy of the split plan, so that mid/side is the one thing that
    // differs from the plan CamillaDSP accepted above.
    midSide.midSide = true;
    try {
        WritePreset(midSide, PresetFormat::CamillaDsp, 48000.0, &notes);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("mid/side equalisation cannot be written for CamillaDSP"), std::string::npos)
            << e.what();
    }
}

TEST(PresetWrite, RefusesWhatTheFormatCannotHoldAndReadsNamesAndExtensions) {
    std::vector<std::string> notes;
    try {
        // The second filter's coefficients, 1 0 0 over 1 0 0, leave the signal unchanged, yet it
        // must still be refused: the kind of filter decides, not its effect.
        WritePreset(Read("Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON IIR Order 2 Coefficients 1 0 0 1 0 0\n"),
                    PresetFormat::EasyEffects, 48000.0, &notes);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ours.txt:2: EasyEffects has no first-order or coefficient band"),
                  std::string::npos)
            << e.what();
    }
    PresetFormat f;
    // With true the text is a path judged by its extension; with false, as for "biquads" below, it
    // is the name of a format.
    ASSERT_TRUE(PresetFormatFor("a/b.yaml", true, &f));
    EXPECT_EQ(f, PresetFormat::CamillaDsp);
    ASSERT_TRUE(PresetFormatFor("x.conf", true, &f));
    EXPECT_EQ(f, PresetFormat::PipeWire);
    ASSERT_TRUE(PresetFormatFor("biquads", false, &f));
    EXPECT_EQ(f, PresetFormat::Biquads);
    EXPECT_FALSE(PresetFormatFor("x.wav", true, &f));
    // The dot belongs to the directory, so the file itself has no extension and no format may be
    // found.
    EXPECT_FALSE(PresetFormatFor("dir.d/name", true, &f));
}

}  // namespace
