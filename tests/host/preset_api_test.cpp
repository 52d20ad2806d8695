// The host library's preset functions as a C host sees them: messages that
// name the line, refusals that add nothing, and the allocation-free filter
// conversion agreeing with the text preset it stands for. Blocks come as
// little-endian words, the engine's form; NativeWords reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <stereq/stereq_host.h>

#include "little_endian_pcm.h"

namespace {

// Owns one preset handle for a scope. A failed ASSERT returns from the test at once, so freeing in
// the destructor keeps the handle from leaking. Don't copy a Preset: the copy would hold the same
// pointer and it would be freed twice.
struct Preset {
    StereqPreset* p = StereqPresetCreate();
    ~Preset() { StereqPresetFree(p); }
};

// Gives the reference block for a preset text at 48 kHz: reads it into a temporary preset,
// converts that, and returns the words in native order so that they compare as floats. The status
// is that of the first step that failed.
std::vector<float> FromText(const std::string& text, int32_t* status = nullptr, std::string* message = nullptr) {
    Preset preset;
    char error[512];
    int32_t s = StereqPresetReadText(preset.p, text.data(), text.size(), "p.txt", 0, error, sizeof error);
    // When the text is refused the conversion is skipped, so the caller gets this fill back
    // instead of a block.
    std::vector<float> w(StereqSettingsMaxWords, -1.0f);
    if (s == StereqHostOk) s = StereqPresetSettings(preset.p, 48000.0, w.data(), nullptr, error, sizeof error);
    if (status != nullptr) *status = s;
    if (message != nullptr) *message = error;
    return NativeWords(w);
}

TEST(PresetApi, RefusalsNameTheLineAndAddNothing) {
    Preset preset;
    char error[256];
    const std::string good = "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n";
    // An ASSERT, because the checks after the refusal rely on exactly this filter and this preamp
    // being held.
    ASSERT_EQ(StereqPresetReadText(preset.p, good.data(), good.size(), "good.txt", 0, error, sizeof error), StereqHostOk);
    // The first line is valid and only the second is not. A reader that added lines as it went
    // would leave two filters behind, so the count of 1 below shows that the text is taken whole
    // or not at all.
    const std::string bad = "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON XX Fc 1 Hz\n";
    EXPECT_EQ(StereqPresetReadText(preset.p, bad.data(), bad.size(), "bad.txt", 0, error, sizeof error),
              StereqHostRefused);
    EXPECT_NE(std::string(error).find("bad.txt:2"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find("'XX'"), std::string::npos) << error;
    EXPECT_EQ(StereqPresetFilterCount(preset.p), 1);
    EXPECT_EQ(StereqPresetPreampDb(preset.p), -3.0);

    EXPECT_EQ(StereqPresetReadFile(preset.p, "/nonexistent/eq.txt", 0, error, sizeof error), StereqHostRefused);
    EXPECT_NE(std::string(error).find("/nonexistent/eq.txt"), std::string::npos) << error;
    // A short buffer gets as much of the message as fits, terminated.
    char tiny[5];
    // Five bytes hold four characters and the terminator, hence the exact length of 4 checked
    // next.
    EXPECT_EQ(StereqPresetAddBand(preset.p, "wobble 3 Hz", 2, tiny, sizeof tiny), StereqHostRefused);
    EXPECT_EQ(std::strlen(tiny), 4u);
    // The message buffer is optional: null with size 0 is accepted, and the band is still added.
    EXPECT_EQ(StereqPresetAddBand(preset.p, "peaking 2 kHz -2 dB Q 3", 2, nullptr, 0), StereqHostOk);
    EXPECT_EQ(StereqPresetFilterCount(preset.p), 2);

    float w[StereqSettingsMaxWords];
    // A rate of 0 or a null preset is a bad argument and gives StereqHostInvalid, whereas text
    // that can't be read gives StereqHostRefused above.
    EXPECT_EQ(StereqPresetSettings(preset.p, 0.0, w, nullptr, error, sizeof error), StereqHostInvalid);
    EXPECT_EQ(StereqPresetSettings(nullptr, 48000.0, w, nullptr, error, sizeof error), StereqHostInvalid);
    StereqSettingsInfo info{};
    ASSERT_EQ(StereqPresetSettings(preset.p, 48000.0, w, &info, error, sizeof error), StereqHostOk);
    EXPECT_EQ(info.sections, 3);  // two bands and the preamp's own
    EXPECT_EQ(info.coefficientForm, 0);
    // Three header words, then four words for each section in band form: 3 + 3 * 4 = 15.
    EXPECT_EQ(info.words, 3 + 3 * 4);
    // The header's words, as bytes: flat 0.0, three bands, band form.
    const unsigned char header[12] = {0, 0, 0, 0, 0, 0, 0x40, 0x40, 0, 0, 0, 0};
    // Compared as bytes, so the check doesn't depend on the host's byte order. 3.0f is 0x40400000,
    // which little-endian storage puts down as 00 00 40 40.
    EXPECT_EQ(std::memcmp(w, header, sizeof header), 0);
    EXPECT_EQ(StereqPresetMarkerCount(preset.p, 48000.0), 3);
    double f = 0.0;
    char label[64];
    // Markers count from 0, so index 1 is the second filter: the 2 kHz band added after the text.
    ASSERT_EQ(StereqPresetMarker(preset.p, 48000.0, 1, &f, label, sizeof label), StereqHostOk);
    EXPECT_EQ(f, 2000.0);
}

// Each preset-convention kind gives the block its text line gives.
TEST(PresetApi, FiltersConvertAsTheirPresetLinesDo) {
    // Pairs a filter struct with the preset line that must give the same block. Kinds without a
    // gain carry 0 in the struct and have no Gain in the line.
    struct Case {
        StereqFilter filter;
        // Holds only what follows the filter's number; the loop adds the preamp line, the "Filter
        // 1: " prefix and the newline.
        const char* line;
    } cases[] = {
        {{StereqFilterPeaking, 1000, 6, 1.41}, "ON PK Fc 1000 Hz Gain 6 dB Q 1.41"},
        {{StereqFilterLowShelf, 105, 3.3, 0.7}, "ON LSC Fc 105 Hz Gain 3.3 dB Q 0.7"},
        {{StereqFilterHighShelf, 9000, -4, 0.7}, "ON HSC Fc 9000 Hz Gain -4 dB Q 0.7"},
        {{StereqFilterLowPass, 12000, 0, 0.7071}, "ON LPQ Fc 12000 Hz Q 0.7071"},
        {{StereqFilterHighPass, 30, 0, 2.5}, "ON HPQ Fc 30 Hz Q 2.5"},
        {{StereqFilterBandPass, 700, 0, 3}, "ON BP Fc 700 Hz Q 3"},
        {{StereqFilterNotch, 60, 0, 30}, "ON NO Fc 60 Hz Q 30"},
        {{StereqFilterAllPass, 500, 0, 0.8}, "ON AP Fc 500 Hz Q 0.8"},
    };
    for (const Case& c : cases) {
        const std::vector<float> expected = FromText(std::string("Preamp: -2 dB\nFilter 1: ") + c.line + "\n");
        std::vector<float> w(StereqSettingsMaxWords, -1.0f);
        StereqSettingsInfo info{};
        // The preamp is an argument here and a text line in the expected block, so both ways of
        // giving -2 dB must end in the same words.
        ASSERT_EQ(StereqFiltersToSettings(&c.filter, 1, -2.0, 48000.0, w.data(), &info, nullptr), StereqHostOk)
            << c.line;
        // Exact equality over the whole buffer, not just the words in use: a difference in
        // rounding between the two paths fails too.
        EXPECT_EQ(NativeWords(w), expected) << c.line;
    }
}

TEST(PresetApi, FilterRefusalsSayWhichFilter) {
    // Frequency and Q are 0, which a filter in use could not have; an off entry is accepted with
    // them.
    const StereqFilter off{StereqFilterOff, 0, 0, 0};
    const StereqFilter peak{StereqFilterPeaking, 1000, 3, 1};
    struct Case {
        const char* name;
        std::vector<StereqFilter> filters;
        // The expected index of the filter at fault, counted from 0 with off entries included: the
        // 30000 Hz peak stands after an off and gives 1. It is -1 when no single filter is to
        // blame, as with too many filters, and on success.
        int32_t status, failed;
    } cases[] = {
        {"above half the rate", {off, {StereqFilterPeaking, 30000, 3, 1}}, StereqHostRefused, 1},
        {"no Q", {peak, {StereqFilterNotch, 100, 0, 0}}, StereqHostRefused, 1},
        {"not a number", {{StereqFilterLowShelf, 100, std::nan(""), 1}}, StereqHostRefused, 0},
        {"unknown kind", {peak, peak, {99, 100, 0, 1}}, StereqHostRefused, 2},
        {"eleven filters", std::vector<StereqFilter>(11, peak), StereqHostRefused, -1},
        {"ten filters and offs", [&] {
             // Ten peaks with five offs put in after the third make fifteen entries, yet they
             // convert, while eleven peaks are refused. The limit of ten counts only filters that
             // are on.
             std::vector<StereqFilter> v(10, peak);
             v.insert(v.begin() + 3, 5, off);
             return v;
         }(), StereqHostOk, -1},
    };
    for (const Case& c : cases) {
        std::vector<float> w(StereqSettingsMaxWords, -1.0f);
        const std::vector<float> before = w;
        // No case expects 7, so a call that left the index unwritten would fail, on success as
        // well as on refusal.
        int32_t failed = 7;
        EXPECT_EQ(StereqFiltersToSettings(c.filters.data(), static_cast<int32_t>(c.filters.size()), 0.0, 48000.0,
                                          w.data(), nullptr, &failed),
                  c.status)
            << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
        // A refusal must leave the caller's block untouched, so a host can convert straight into a
        // buffer it is already using.
        if (c.status != StereqHostOk) EXPECT_EQ(w, before) << c.name;
    }
    float w[StereqSettingsMaxWords];
    EXPECT_EQ(StereqFiltersToSettings(nullptr, 1, 0.0, 48000.0, w, nullptr, nullptr), StereqHostInvalid);
    EXPECT_EQ(StereqFiltersToSettings(&peak, 1, 0.0, 0.0, w, nullptr, nullptr), StereqHostInvalid);
}

// A preset read back as filters converts to the preset's own block at any
// rate: corner shelves and slopes become centre shelves with Q, --band
// peaking Q becomes the cookbook Q. Filters without such a form are refused
// with the line and the reason.
TEST(PresetApi, PresetFiltersGiveThePresetsBlock) {
    const std::string text =
        "Preamp: -4.5 dB\n"
        "Filter 1: ON PK Fc 31 Hz Gain 5.5 dB Q 0.7\n"
        "Filter 2: ON LS Fc 105 Hz Gain 6 dB Q 0.71\n"
        "Filter 3: ON HS 12dB Fc 8000 Hz Gain -3 dB\n"
        "Filter 4: ON LSC Fc 200 Hz Gain -2 dB\n"
        "Filter 5: ON HP Fc 20 Hz\n"
        "Filter 6: ON NO Fc 60 Hz\n"
        "Filter 7: ON LPQ Fc 15000 Hz Q 1.2\n";
    Preset preset;
    char error[512];
    ASSERT_EQ(StereqPresetReadText(preset.p, text.data(), text.size(), "p.txt", 0, error, sizeof error), StereqHostOk);
    ASSERT_EQ(StereqPresetAddBand(preset.p, "peaking 3 kHz -5 dB Q 2.5", 1, error, sizeof error), StereqHostOk);
    ASSERT_EQ(StereqPresetAddBand(preset.p, "highshelf1 6 kHz 2 dB", 2, error, sizeof error), StereqHostOk);
    const int32_t count = StereqPresetFilterCount(preset.p);
    // Seven text lines and two bands make nine filters.
    std::vector<StereqFilter> filters(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(StereqPresetFilter(preset.p, i, &filters[size_t(i)], error, sizeof error), StereqHostOk)
            << i << ": " << error;
    }
    // Filters keep the order they were added in: the text's seven at 0 to 6, the bands at 7 and 8.
    // So index 1 is the LS line and index 8 the highshelf1 band.
    EXPECT_EQ(filters[1].kind, StereqFilterLowShelf);
    EXPECT_GT(filters[1].frequency, 105.0);  // the corner moved to the centre
    EXPECT_EQ(filters[8].kind, StereqFilterHighShelf1);
    // The filters were read once, without a rate, and that one set must serve at each of these.
    // The lowest still has room for the 15000 Hz low-pass, as half of 32000 is 16000.
    for (double rate : {32000.0, 44100.0, 88200.0, 176400.0}) {
        // The two buffers start with different values, so a word that neither call wrote would
        // show up as a difference.
        std::vector<float> want(StereqSettingsMaxWords), got(StereqSettingsMaxWords, -1.0f);
        ASSERT_EQ(StereqPresetSettings(preset.p, rate, want.data(), nullptr, error, sizeof error), StereqHostOk)
            << rate << ": " << error;
        ASSERT_EQ(StereqFiltersToSettings(filters.data(), count, StereqPresetPreampDb(preset.p), rate, got.data(),
                                          nullptr, nullptr),
                  StereqHostOk);
        EXPECT_EQ(NativeWords(got), NativeWords(want)) << rate;
    }

    struct Refusal {
        const char* line;
        const char* reason;
    } refusals[] = {
        {"Filter 1: ON IIR Order 2 Coefficients 1 0.5 0 1 0 0", "coefficient"},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB BW Oct 1", "octaves"},
        {"Filter 1: ON LS 6dB Fc 300 Hz Gain 4 dB", "6 dB per octave"},
    };
    for (const Refusal& r : refusals) {
        Preset one;
        const std::string line = std::string(r.line) + "\n";
        // These lines are valid presets and must read without error; only the conversion to a
        // filter struct is refused.
        ASSERT_EQ(StereqPresetReadText(one.p, line.data(), line.size(), "r.txt", 0, error, sizeof error), StereqHostOk)
            << r.line << ": " << error;
        StereqFilter f{};
        EXPECT_EQ(StereqPresetFilter(one.p, 0, &f, error, sizeof error), StereqHostRefused) << r.line;
        // StereqPresetFilter is given neither the name nor the text, so the preset has to remember
        // where each filter came from.
        EXPECT_NE(std::string(error).find("r.txt:1"), std::string::npos) << error;
        EXPECT_NE(std::string(error).find(r.reason), std::string::npos) << error;
    }
    Preset bands;
    // A band has no source line, so the message names it by the number passed here. This shelf is
    // refused with its Q, although the LS text line above converts with one.
    ASSERT_EQ(StereqPresetAddBand(bands.p, "lowshelf 120 Hz -3 dB Q 0.7", 1, error, sizeof error), StereqHostOk);
    StereqFilter f{};
    EXPECT_EQ(StereqPresetFilter(bands.p, 0, &f, error, sizeof error), StereqHostRefused);
    EXPECT_NE(std::string(error).find("--band 1"), std::string::npos) << error;
    // With a single band held, 1 is just past the end. A bad index is Invalid, not Refused.
    EXPECT_EQ(StereqPresetFilter(bands.p, 1, &f, error, sizeof error), StereqHostInvalid);
    EXPECT_EQ(StereqPresetFilter(bands.p, -1, &f, error, sizeof error), StereqHostInvalid);
}

// Every function that designs for a rate refuses one outside its range (NaN
// included) with the range in the message, and changes nothing; the edges
// of the range are accepted.
TEST(PresetApi, RatesOutsideTheRangeAreRefusedEverywhere) {
    Preset preset;
    char error[256];
    ASSERT_EQ(StereqPresetAddBand(preset.p, "peaking 1000 Hz 3 dB Q 1", 1, error, sizeof error), StereqHostOk);
    // Each call's status for one rate; fit calls add to a preset of their own.
    struct Call {
        const char* name;
        // The lower edge of the accepted range. Halving it gives a rate just outside: 0.5 Hz for
        // most calls, 500 Hz for the fit.
        double lowest;
        int32_t (*run)(StereqPreset*, double, char*, size_t);
    } calls[] = {
        {"Settings", 1.0,
         [](StereqPreset* p, double r, char* e, size_t n) {
             float w[StereqSettingsMaxWords];
             return StereqPresetSettings(p, r, w, nullptr, e, n);
         }},
        {"BlockSettings", 1.0,
         [](StereqPreset* p, double r, char* e, size_t n) {
             float w[StereqSettingsMaxWords];
             return StereqPresetBlockSettings(p, r, 0, w, nullptr, e, n);
         }},
        {"BlockCount", 1.0,
         [](StereqPreset* p, double r, char* e, size_t n) {
             // This function returns a count, not a status. One band needs one block, so 1 is
             // mapped to success and any other count to Invalid.
             return StereqPresetBlockCount(p, r, e, n) == 1 ? int32_t(StereqHostOk) : int32_t(StereqHostInvalid);
         }},
        {"PeakGain", 1.0,
         [](StereqPreset* p, double r, char* e, size_t n) { return StereqPresetPeakGain(p, r, nullptr, nullptr, e, n); }},
        {"AutoPreamp", 1.0, [](StereqPreset* p, double r, char* e, size_t n) { return StereqPresetAutoPreamp(p, r, nullptr, e, n); }},
        {"Write", 1.0,
         [](StereqPreset* p, double r, char* e, size_t n) {
             char text[4096];
             return StereqPresetWrite(p, StereqFormatEqText, r, text, sizeof text, nullptr, nullptr, 0, e, n);
         }},
        {"FitText", 1000.0,
         [](StereqPreset*, double r, char* e, size_t n) {
             Preset fitted;
             const std::string c = "GraphicEQ: 20 0; 1000 3; 20000 0\n";
             return StereqPresetFitText(fitted.p, c.data(), c.size(), "c.txt", 3, r, nullptr, nullptr, e, n);
         }},
    };
    for (const Call& c : calls) {
        // NaN needs its own case because it compares false with everything, so a test for "below
        // the lowest or above the highest" would let it pass.
        for (double rate : {std::nan(""), 0.0, c.lowest / 2, 768001.0, HUGE_VAL, -HUGE_VAL}) {
            // Overwrites the message of the previous rate, which would otherwise satisfy the
            // search below even if this call wrote nothing.
            std::strcpy(error, "untouched");
            EXPECT_EQ(c.run(preset.p, rate, error, sizeof error), StereqHostInvalid) << c.name << " at " << rate;
            const std::string want = c.lowest == 1.0 ? "between 1 and 768000 Hz" : "between 1000 and 768000 Hz";
            EXPECT_NE(std::string(error).find(want), std::string::npos) << c.name << ": " << error;
        }
        for (double rate : {c.lowest, 768000.0}) {
            Preset edge;  // a band this rate can design
            // An eighth of the rate stays below half of it at both edges: 0.125 Hz at 1 Hz and
            // 96000 Hz at 768000 Hz. The shared preset's 1000 Hz band could not be designed at a
            // rate of 1 Hz.
            const std::string band = "peaking " + std::to_string(rate / 8) + " Hz 3 dB Q 1";
            ASSERT_EQ(StereqPresetAddBand(edge.p, band.c_str(), 1, error, sizeof error), StereqHostOk) << error;
            const int32_t status = c.run(edge.p, rate, error, sizeof error);
#if !STEREQ_HOST_HAVE_NLOPT
            // A build without the optimiser gets past the rate check and refuses the fit itself.
            if (std::string(c.name) == "FitText") {
                EXPECT_EQ(status, StereqHostRefused) << c.name << " at " << rate << ": " << error;
                EXPECT_NE(std::string(error).find("no optimiser"), std::string::npos) << error;
                continue;
            }
#endif
            EXPECT_EQ(status, StereqHostOk) << c.name << " at " << rate << ": " << error;
        }
        // The accepted rates ran on presets of their own, so this shows that the refused calls
        // left the shared one with its single band.
        EXPECT_EQ(StereqPresetFilterCount(preset.p), 1) << c.name;
    }
    // StereqFiltersToSettings takes neither a preset nor a message buffer, so it doesn't fit the
    // table and is checked by status alone.
    const StereqFilter bell{StereqFilterPeaking, 100.0, 3.0, 1.0};
    float w[StereqSettingsMaxWords];
    EXPECT_EQ(StereqFiltersToSettings(&bell, 1, 0.0, std::nan(""), w, nullptr, nullptr), StereqHostInvalid);
    EXPECT_EQ(StereqFiltersToSettings(&bell, 1, 0.0, 768001.0, w, nullptr, nullptr), StereqHostInvalid);
    EXPECT_EQ(StereqFiltersToSettings(&bell, 1, 0.0, 768000.0, w, nullptr, nullptr), StereqHostOk);
}

}  // namespace

// The peak gain of converted blocks is the preset's own, one block or a
// chain of them, band or coefficient form; blocks the engine refuses are too.
TEST(PresetApi, SettingsPeakGainIsThePresetsPeakGain) {
    std::string chained;
    for (int i = 0; i < 23; ++i) {
        // The centres rise from 40 Hz to 40 + 37 * 22 * 22 = 17948 Hz, below half of 44100. The
        // gains cycle through -2.5, -1.5, 0.5, 1.5 and 2.5 dB, so no filter is flat.
        chained += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(40 + 37 * i * i) + " Hz Gain " +
                   std::to_string(i % 5 - 2) + ".5 dB Q 3\n";
    }
    const std::string cases[] = {"Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 2\n",
                                 "Filter 1: ON LS Fc 100 Hz Gain 4 dB\nFilter 2: ON HPQ Fc 30 Hz Q 0.7\n",
                                 "Preamp: -1 dB\n" + chained};
    for (const std::string& text : cases) {
        Preset preset;
        char error[256];
        ASSERT_EQ(StereqPresetReadText(preset.p, text.data(), text.size(), "p.txt", 0, error, sizeof error), StereqHostOk);
        for (double rate : {44100.0, 96000.0}) {
            const int32_t count = StereqPresetBlockCount(preset.p, rate, error, sizeof error);
            // Stops before a count of 0 or less could be used to size the vector of blocks.
            ASSERT_GE(count, 1);
            std::vector<std::vector<float>> blocks(count, std::vector<float>(StereqSettingsMaxWords));
            std::vector<const float*> pointers;
            for (int32_t b = 0; b < count; ++b) {
                ASSERT_EQ(StereqPresetBlockSettings(preset.p, rate, b, blocks[b].data(), nullptr, error, sizeof error),
                          StereqHostOk);
                // The pointers stay valid because neither the outer vector nor its blocks are
                // resized after this.
                pointers.push_back(blocks[b].data());
            }
            // The two pairs start out different, so outputs that were never written can't compare
            // equal.
            double want = 0, wantHz = 0, got = 1, gotHz = 1;
            ASSERT_EQ(StereqPresetPeakGain(preset.p, rate, &want, &wantHz, error, sizeof error), StereqHostOk);
            ASSERT_EQ(StereqSettingsPeakGain(pointers.data(), count, rate, &got, &gotHz), StereqHostOk);
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(gotHz, wantHz) << text;
        }
    }
    // The second header word is the number of bands, here 11 where ten is the limit. The vector
    // ends after the header, so the refusal has to come before any section is read.
    const std::vector<float> tooMany = LittleEndianWords({0.0f, 11.0f, 0.0f});  // as a settings block holds them
    const float* refused[1] = {tooMany.data()};
    EXPECT_EQ(StereqSettingsPeakGain(refused, 1, 48000.0, nullptr, nullptr), StereqHostInvalid);
    // A chain of no blocks is refused as well, whatever the pointer array holds.
    EXPECT_EQ(StereqSettingsPeakGain(refused, 0, 48000.0, nullptr, nullptr), StereqHostInvalid);
}
