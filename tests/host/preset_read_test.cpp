// Preset readers: the variations real exports contain are read as meant, and
// everything that cannot be honoured is refused with the file, the line and
// the reason.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "little_endian_pcm.h"
#include "preset_plan.h"

namespace {

EqPlan Read(const std::string& text, PresetOptions options = {}) {
    EqPlan plan;
    ReadPresetText(text, "p.txt", options, &plan);
    return plan;
}

std::string ErrorOf(const std::string& text, double rate = 48000.0) {
    try {
        EqPlan plan = Read(text);
        BuildUpload(plan, rate);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(PresetRead, ReadsTheVariantsThatExportsWrite) {
    struct {
        const char* text;
        double frequency, gainDb, q;
    } const cases[] = {
        // Column padding and a header without a colon, as room-measurement software writes.
        {"Filter Settings file\nEqualiser: Generic\nFilter  1: ON  PK       Fc   45.80 Hz  Gain   3.00 dB  Q  1.000",
         45.8, 3.0, 1.0},
        // Decimal commas; grouped thousands in either locale.
        {"Filter 1: ON PK Fc 1,234 Hz Gain -2,5 dB Q 0,70", 1234.0, -2.5, 0.7},
        {"Filter 1: ON PK Fc 12.345 Hz Gain 1 dB Q 2", 12345.0, 1.0, 2.0},
        // "H z" spacing, a non-breaking space inside a number, CR line ends, a BOM.
        {"\xEF\xBB\xBF# comment\r\nFilter: ON PK Fc 1\xC2\xA0""000 H z Gain 4 dB Q 3\r\n", 1000.0, 4.0, 3.0},
        // OFF filters, None slots and unknown keys are skipped.
        {"Dated: today\nFilter 1: OFF PK Fc 50 Hz Gain 9 dB Q 1\nFilter 2: ON None\nFilter 3: ON HSC Fc 9000 Hz Gain -1 dB Q 0.71",
         9000.0, -1.0, 0.71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EqPlan plan = Read(c.text);
        ASSERT_EQ(plan.stages.size(), 1u);
        EXPECT_DOUBLE_EQ(plan.stages[0].frequency, c.frequency);
        EXPECT_DOUBLE_EQ(plan.stages[0].gainDb, c.gainDb);
        EXPECT_DOUBLE_EQ(plan.stages[0].q, c.q);
    }
    // Preamps add up; shelves with Q can be read as centre-frequency shelves.
    EXPECT_DOUBLE_EQ(Read("Preamp: -3 dB\nPreamp: -1.5 dB").preampDb, -4.5);
    EXPECT_EQ(Read("Filter: ON LS Fc 100 Hz Gain 3 dB Q 0.7").stages[0].kind, StageKind::LowShelfCorner);
    EXPECT_EQ(Read("Filter: ON LS Fc 100 Hz Gain 3 dB Q 0.7", {true}).stages[0].kind, StageKind::LowShelfCentre);
}

TEST(PresetRead, RefusesWhatItCannotHonourNamingTheLine) {
    const std::string ten = [] {
        std::string s;
        for (int i = 1; i <= 10; ++i) s += "Filter " + std::to_string(i) + ": ON PK Fc " + std::to_string(100 * i) + " Hz Gain 1 dB Q 1\n";
        return s;
    }();
    struct {
        std::string text;
        const char* expected;
    } const cases[] = {
        {"Preamp: -6 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON XYZ Fc 100 Hz", "p.txt:3: unknown filter type 'XYZ'"},
        {"Filter 1: ON PK Gain 1 dB Q 1", "p.txt:1: PK filter needs 'Fc <frequency> Hz'"},
        {"Filter 1: ON PK Fc 100 Hz Gain abc dB Q 1", "p.txt:1: Gain must be followed by a number, found 'abc'"},
        {"Filter 1: ON PK Fc 100 Hz Q 1", "p.txt:1: PK filter needs 'Gain <gain> dB'"},
        {"Filter 1: ON PK Fc 100 Hz Gain 2 dB", "p.txt:1: PK filter needs 'Q <q>' or 'BW Oct <octaves>'"},
        {"Filter 1: ON PK Fc 100 Gain 2 dB Q 1", "p.txt:1: Fc 100 must be followed by Hz"},
        {"Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 0", "p.txt:1: Q must be above 0"},
        {"Filter 1: PK Fc 100 Hz Gain 2 dB Q 1", "p.txt:1: filter must start with ON or OFF"},
        {"Channel: L\nFilter: ON PK Fc 100 Hz Gain 2 dB Q 1", "p.txt:1: channel selections cannot be honoured"},
        {"\nInclude: other.txt", "p.txt:2: Include cannot be followed"},
        {"Filter: ON PK Fc `100*2` Hz Gain 2 dB Q 1", "p.txt:1: expressions in backticks cannot be evaluated"},
        {"GraphicEQ: 20 0; 1000 3", "p.txt:1: GraphicEQ needs fitting"},
        {"Filter: ON IIR Order 4 Coefficients 1 0 0 0 0 1 0 0 0 0", "p.txt:1: IIR Order 4 would need factoring"},
        {"Filter: ON IIR Order 2 Coefficients 1 0 0 1 0", "p.txt:1: IIR Order 2 needs 6 coefficients, found 5"},
        {"Filter: ON IIR Order 2 Coefficients 1 0 0 1 0 1.5", "p.txt:1: the section is unstable"},
        {"Filter: ON PK Fc 30000 Hz Gain 1 dB Q 1", "p.txt:1: frequency 30000 Hz must lie between 0 and half the sample rate"},
        {ten + "Filter 11: ON PK Fc 5000 Hz Gain 1 dB Q 1", "p.txt:11: this is filter 11; the equaliser holds at most 10"},
        {"1 0 0 -1.9 0.95\n1 0 0\n", "p.txt:2: expected 5 coefficients"},
        {"biquad1,\nb0=1,\nb1=0,\nb2=0,\na1=0.5,", "p.txt:1: biquad block needs b0, b1, b2, a1 and a2"},
        {"# nothing here\n\n", "p.txt: the preset file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(ErrorOf(c.text).find(c.expected), std::string::npos) << ErrorOf(c.text);
    }
}

// Coefficient files go into the coefficient form one to one: a plain list
// with the usual signs is negated, biquad blocks are already negated.
TEST(PresetRead, CoefficientFilesUploadTheirSectionsUnchanged) {
    const std::vector<float> expected = {0.0f, 2.0f, 1.0f, 1.0f, -1.5f, 0.5625f, 1.25f, -0.5f,
                                         0.5f, 0.25f, 0.125f, 0.75f, -0.25f};
    const char* files[] = {
        "# two sections\n1 -1.5 0.5625 -1.25 0.5\n0.5, 0.25, 0.125, -0.75, 0.25\n",
        "2 -3 1.125 2 -2.5 1\n0.5 0.25 0.125 1 -0.75 0.25\n",
        "biquad1,\nb0=1,\nb1=-1.5,\nb2=0.5625,\na1=1.25,\na2=-0.5,\nbiquad2,\nb0=0.5,\nb1=0.25,\nb2=0.125,\na1=0.75,\na2=-0.25\n",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const EqUpload up = BuildUpload(Read(f), 48000.0);
        EXPECT_EQ(NativeWords(up.words), expected);
    }
}

}  // namespace

namespace {

// --band values reach the library as written, whatever the spacing and units.
TEST(BandArgument, ReadsBandsInTheLibrarysOwnTerms) {
    struct {
        const char* text;
        BandSpec band;
    } const cases[] = {
        {"peaking 1000 Hz 6 dB Q 2", {1000.0f, 2.0f, 6.0f, 11.0f}},
        {"PEAK 1kHz -3.5dB Q0.5", {1000.0f, 0.5f, -3.5f, 11.0f}},
        {"lowshelf1 80 Hz 4 dB", {80.0f, 0.707f, 4.0f, 13.0f}},
        {"hp 30 Hz", {30.0f, 0.707f, 0.0f, 2.0f}},
        {"notch 50 Hz Q 10", {50.0f, 10.0f, 0.0f, 40.0f}},
        {"gain -6 dB", {1000.0f, 0.707f, -6.0f, 15.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EqPlan plan;
        AddBandArgument(c.text, 1, &plan);
        ASSERT_EQ(plan.stages.size(), 1u);
        const BandSpec& b = plan.stages[0].own;
        EXPECT_EQ(b.frequency, c.band.frequency);
        EXPECT_EQ(b.q, c.band.q);
        EXPECT_EQ(b.gainDb, c.band.gainDb);
        EXPECT_EQ(b.type, c.band.type);
    }
    // A high-pass with its own Q needs the coefficient form; at 0.707 the band form carries it.
    EqPlan plan;
    AddBandArgument("highpass 40 Hz Q 1.5", 1, &plan);
    EXPECT_TRUE(BuildUpload(plan, 48000.0).coefficientForm);

    const std::pair<const char*, const char*> errors[] = {
        {"wobble 100 Hz", "unknown type 'wobble'"},
        {"peaking 6 dB Q 2", "needs a frequency"},
        {"peaking 1000 6 dB", "the number 1000 needs a unit"},
        {"peaking 1000 Hz Q", "Q must be followed by a number"},
        {"peaking 1000 Hz 2000 Hz", "frequency given twice"},
    };
    for (const auto& [text, expected] : errors) {
        EqPlan p;
        try {
            AddBandArgument(text, 3, &p);
            ADD_FAILURE() << text << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("--band 3 \"") + text + "\": " + expected), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
