// Fitting sections to a GraphicEQ curve: on twelve headphones of the
// correction database, the fit of ten sections lies at least as close to the
// database's own GraphicEQ curve (RMS, 20 Hz to 16 kHz, after the best
// constant offset) as the database's own ten-filter parametric preset. Also
// the curves read (GraphicEQ lines, frequency,dB tables), the model's shape
// for each filter count, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <vector>

#include <stereq/stereq_host.h>

#include "host/fit/curve_fit.h"
#include "host/presets/preset_plan.h"
#include "test_data.h"

namespace {

// Returns the file's text, not its path; callers hand the result straight to the readers.
std::string DataFile(const std::string& name) { return TestDataFile("autoeq/" + name); }

// Each name must have two data files, "<name> GraphicEQ.txt" for the target curve and "<name>
// ParametricEQ.txt" for the preset to beat.
const char* const Headphones[] = {
    "Sennheiser HD 650", "Sennheiser HD 600", "Sennheiser HD 800 S", "Sennheiser HD 560S",
    "AKG K702",          "AKG K371",          "Audio-Technica ATH-M50x", "Sony WH-1000XM4",
    "HIFIMAN Sundara",   "Focal Clear",       "Philips Fidelio X2HR", "Audeze LCD-2 Closed Back",
};

TEST(CurveFit, TenSectionsFitTheGraphicEqAtLeastAsWellAsTheDatabasesOwnPreset) {
    constexpr double Rate = 48000.0;
    for (const char* name : Headphones) {
        SCOPED_TRACE(name);
        const std::string graphic = DataFile(std::string(name) + " GraphicEQ.txt");
        const std::string parametric = DataFile(std::string(name) + " ParametricEQ.txt");
        // Stops on an empty text before the readers see it, with the headphone's name in the
        // trace. An ASSERT ends the whole test, so the headphones after it are not tried.
        ASSERT_FALSE(graphic.empty());
        ASSERT_FALSE(parametric.empty());
        const TargetCurve curve = ReadTargetCurve(graphic, name);
        EqPlan theirs;
        ReadPresetText(parametric, name, PresetOptions{}, &theirs);
        // The database's preset and the fit are judged against the same curve at the same rate, so
        // the two figures compare directly.
        const FitError reference = CurveError(curve, theirs, Rate);
        EqPlan ours;
        const FitError fit = FitCurve(curve, 10, Rate, "fit", &ours);
        EXPECT_EQ(ours.stages.size(), 10u);
        // Only the RMS error has to be as good as the reference. The largest errors are printed
        // for information and may be worse.
        EXPECT_LE(fit.rmsDb, reference.rmsDb);
        std::printf("[ fit      ] %-26s RMS %.3f dB (theirs %.3f), max %.2f dB (theirs %.2f)\n", name, fit.rmsDb,
                    reference.rmsDb, fit.maxDb, reference.maxDb);
        // The fit's own preamp keeps its peak at or below 0 dB.
        EXPECT_LE(FindPeakGain(BuildBlocks(ours, Rate), Rate).db, 0.0);
    }
}

TEST(CurveFit, ReadsGraphicEqLinesAndTablesAndRefusesMalformedCurves) {
    // Cases to be read give the expected points, and refusals leave both lists empty and give a
    // part of the message. The table case with a header expects -2 and 4, so the values come from
    // the equalization column and not from the 9s beside it.
    struct {
        const char* name;
        const char* text;
        std::vector<double> hz, db;
        const char* error;  // empty: read
    } const cases[] = {
        {"GraphicEQ line", "GraphicEQ: 20 -1.5; 1000 0; 20000 2.25", {20, 1000, 20000}, {-1.5, 0, 2.25}, ""},
        {"inside a configuration", "Preamp: -3 dB\r\nGraphicEQ: 25 1; 250 2;\r\n", {25, 250}, {1, 2}, ""},
        {"plain table", "20,1\n200,2\n2000,3\n", {20, 200, 2000}, {1, 2, 3}, ""},
        {"table with a header naming the column", "frequency,raw,error,equalization\n20,9,9,-2\n2000,9,9,4\n",
         {20, 2000}, {-2, 4}, ""},
        {"tabs and a comment", "# measured\n100\t-1\n1000\t1\n", {100, 1000}, {-1, 1}, ""},
        {"one point", "GraphicEQ: 1000 3", {}, {}, "at least two frequency,gain points"},
        {"falling frequencies", "1000,1\n100,2\n", {}, {}, "must rise from point to point"},
        {"zero frequency", "0,1\n100,2\n", {}, {}, "above 0 Hz"},
        {"a word for a gain", "GraphicEQ: 20 1; 100 loud", {}, {}, "f:1: 'loud' is not a number"},
        {"a point of three numbers", "GraphicEQ: 20 1 2; 100 1", {}, {}, "must be '<frequency> <gain>'"},
        {"two GraphicEQ lines", "GraphicEQ: 20 1; 100 2\nGraphicEQ: 20 1; 100 2\n", {}, {}, "f:2: a second GraphicEQ line"},
        {"a header after the points", "20,1\nfrequency,gain\n", {}, {}, "f:2: expected '<frequency>,<gain>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        TargetCurve curve;
        try {
            // The name "f" is what messages put before the line number, hence the "f:2:" in some
            // expected texts.
            curve = ReadTargetCurve(c.text, "f");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (*c.error == '\0') {
            // An unexpected refusal fails here and shows its own message, because the text stays
            // empty unless the reader threw.
            EXPECT_EQ(error, "");
            EXPECT_EQ(curve.hz, c.hz);
            EXPECT_EQ(curve.db, c.db);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // Linear over log frequency between points, flat beyond the ends.
    const TargetCurve curve = ReadTargetCurve("GraphicEQ: 100 0; 400 6", "f");
    EXPECT_DOUBLE_EQ(TargetAt(curve, 20.0), 0.0);
    // 200 Hz is the geometric middle of 100 and 400 Hz, so it gets half of 6 dB. Interpolating
    // over plain frequency would give 2 dB instead.
    EXPECT_NEAR(TargetAt(curve, 200.0), 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(TargetAt(curve, 10000.0), 6.0);
}

TEST(CurveFit, ShapeFollowsTheFilterCountAndStaysWithinBounds) {
    const TargetCurve curve = ReadTargetCurve(DataFile("AKG K371 GraphicEQ.txt"), "K371");
    struct {
        int filters;
        // The order matters: with three or more filters the low shelf comes first, then the high
        // shelf, then the peaking sections. One or two filters are peaking alone.
        std::vector<StageKind> kinds;
    } const cases[] = {
        {1, {StageKind::Peaking}},
        {2, {StageKind::Peaking, StageKind::Peaking}},
        {3, {StageKind::LowShelfCentre, StageKind::HighShelfCentre, StageKind::Peaking}},
        {5, {StageKind::LowShelfCentre, StageKind::HighShelfCentre, StageKind::Peaking, StageKind::Peaking,
             StageKind::Peaking}},
    };
    // Infinity lets the first case pass whatever its error is.
    double previous = HUGE_VAL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters);
        EqPlan plan;
        const FitError e = FitCurve(curve, c.filters, 44100.0, "fit", &plan);
        ASSERT_EQ(plan.stages.size(), c.kinds.size());
        for (size_t i = 0; i < plan.stages.size(); ++i) {
            const EqStage& s = plan.stages[i];
            EXPECT_EQ(s.kind, c.kinds[i]);
            EXPECT_LE(std::fabs(s.gainDb), 12.0);
            EXPECT_GE(s.frequency, 20.0);
            EXPECT_LE(s.frequency, 20000.0);
            EXPECT_EQ(s.origin, "fit");
            // Only neighbouring peaking sections are compared. The high shelf stands just before
            // the first peaking one and usually lies above it, so that pair has no order to keep.
            if (i > 0 && s.kind == StageKind::Peaking && plan.stages[i - 1].kind == StageKind::Peaking) {
                EXPECT_LT(plan.stages[i - 1].frequency, s.frequency);  // peaking sections from low to high
            }
        }
        // The error reported is the plan's, and more filters of the same
        // model (peaking alone, or between two shelves) never fit worse.
        const FitError again = CurveError(curve, plan, 44100.0);
        // Measuring the finished plan again must give the figures FitCurve returned, up to a few
        // units in the last place.
        EXPECT_DOUBLE_EQ(again.rmsDb, e.rmsDb);
        EXPECT_DOUBLE_EQ(again.maxDb, e.maxDb);
        // Three filters start the model with shelves, so the comparison starts afresh. The pairs
        // checked are 1 with 2 and 3 with 5, never 2 with 3.
        if (c.filters == 3) previous = HUGE_VAL;
        EXPECT_LE(e.rmsDb, previous);
        previous = e.rmsDb;
        EXPECT_LE(FindPeakGain(BuildBlocks(plan, 44100.0), 44100.0).db, 0.0);
    }
}

TEST(CurveFit, IsDeterministicAndAddsToWhatThePlanHolds) {
    const TargetCurve curve = ReadTargetCurve(DataFile("Sennheiser HD 600 GraphicEQ.txt"), "HD 600");
    EqPlan a, b;
    // This plan already holds a preamp and one filter when the fit is added, so its fitted
    // sections start at index 1: 1 + 6 = 7 stages.
    ReadPresetText("Preamp: -1 dB\nFilter: ON PK Fc 50 Hz Gain 2 dB Q 1\n", "mine", PresetOptions{}, &b);
    FitCurve(curve, 6, 48000.0, "fit", &a);
    FitCurve(curve, 6, 48000.0, "fit", &b);
    ASSERT_EQ(a.stages.size(), 6u);
    ASSERT_EQ(b.stages.size(), 7u);
    for (size_t i = 0; i < a.stages.size(); ++i) {
        // Exact equality is meant: the fit must depend on the curve alone, giving the same numbers
        // on each run and ignoring the filter the plan already had.
        EXPECT_EQ(a.stages[i].frequency, b.stages[i + 1].frequency);
        EXPECT_EQ(a.stages[i].gainDb, b.stages[i + 1].gainDb);
        EXPECT_EQ(a.stages[i].q, b.stages[i + 1].q);
    }
    // Preamps add up in dB, so the -1 dB read first stays on top of the fit's own.
    EXPECT_DOUBLE_EQ(b.preampDb, a.preampDb - 1.0);
}

TEST(CurveFit, RefusesFlatCurvesAndFilterCountsOutsideOneToForty) {
    const TargetCurve curve = ReadTargetCurve("GraphicEQ: 20 1; 1000 3; 20000 0", "f");
    // A constant -2 dB counts as flat although it is not zero: a plain gain leaves no shape to
    // fit.
    const TargetCurve flat = ReadTargetCurve("GraphicEQ: 20 -2; 1000 -2; 20000 -2", "f");
    struct {
        const TargetCurve* curve;
        int filters;
        const char* error;
    } const cases[] = {
        {&curve, 0, "between 1 and 40"},
        {&curve, 41, "between 1 and 40"},
        {&flat, 10, "the curve is flat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EqPlan plan;
        try {
            FitCurve(*c.curve, c.filters, 48000.0, "f", &plan);
            // Reached only when FitCurve returns without throwing, which would be the failure.
            ADD_FAILURE() << "fitted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // A refused fit must add no stage to the plan.
        EXPECT_TRUE(plan.stages.empty());
    }
}

// A GraphicEQ file given as a preset is fitted with ten filters, and says so.
TEST(CurveFit, GraphicEqFileReadAsAPresetIsFittedWithAWarning) {
    const std::string text = DataFile("HIFIMAN Sundara GraphicEQ.txt");
    StereqPreset* p = StereqPresetCreate();
    char message[1024];
    ASSERT_EQ(StereqPresetReadText(p, text.data(), text.size(), "sundara.txt", 0, message, sizeof message), StereqHostOk)
        << message;
    EXPECT_EQ(StereqPresetFilterCount(p), 10);
    EXPECT_LT(StereqPresetPreampDb(p), 0.0);
    ASSERT_EQ(StereqPresetWarningCount(p), 1);
    char w[512];
    StereqPresetWarning(p, 0, w, sizeof w);
    EXPECT_NE(std::string(w).find("sundara.txt: a GraphicEQ curve, fitted with 10 filters"), std::string::npos) << w;
    StereqPresetFree(p);

    // Through the C interface: the fit's figures, and refusals leave the preset as it was.
    p = StereqPresetCreate();
    double maxDb = 0.0, rmsDb = 0.0;
    ASSERT_EQ(StereqPresetFitText(p, text.data(), text.size(), "sundara.txt", 4, 48000.0, &maxDb, &rmsDb, message,
                                  sizeof message),
              StereqHostOk)
        << message;
    EXPECT_EQ(StereqPresetFilterCount(p), 4);
    EXPECT_GT(rmsDb, 0.0);
    EXPECT_GE(maxDb, rmsDb);
    const std::string flat = "GraphicEQ: 20 0; 20000 0";
    EXPECT_NE(StereqPresetFitText(p, flat.data(), flat.size(), "flat.txt", 4, 48000.0, nullptr, nullptr, message,
                                  sizeof message),
              StereqHostOk);
    EXPECT_NE(std::string(message).find("flat.txt: the curve is flat"), std::string::npos) << message;
    EXPECT_NE(StereqPresetFitFile(p, "/nonexistent/curve.txt", 4, 48000.0, nullptr, nullptr, message, sizeof message),
              StereqHostOk);
    // A target's characters are settled as a preset's: an invisible one
    // before the key is taken out (with a note), a reordering one refused.
    StereqPreset* q = StereqPresetCreate();
    const std::string hidden = "\xE2\x80\x8B" + text;  // a zero-width space before "GraphicEQ:"
    double hiddenMax = 0.0;
    ASSERT_EQ(StereqPresetFitText(q, hidden.data(), hidden.size(), "zw.txt", 4, 48000.0, &hiddenMax, nullptr, message,
                                  sizeof message),
              StereqHostOk)
        << message;
    EXPECT_EQ(hiddenMax, maxDb);
    EXPECT_GE(StereqPresetWarningCount(q), 1);
    const std::string reordered = "\xE2\x80\x8F" + text;  // a right-to-left mark
    EXPECT_NE(StereqPresetFitText(q, reordered.data(), reordered.size(), "rlm.txt", 4, 48000.0, nullptr, nullptr,
                                  message, sizeof message),
              StereqHostOk);
    EXPECT_NE(std::string(message).find("rlm.txt:1"), std::string::npos) << message;
    StereqPresetFree(q);
    EXPECT_NE(StereqPresetFitText(p, text.data(), text.size(), "x", 4, 100.0, nullptr, nullptr, message, sizeof message),
              StereqHostOk);
    EXPECT_EQ(StereqPresetFilterCount(p), 4);
    StereqPresetFree(p);
}

}  // namespace

namespace {

// A fit through the C functions as the tool makes it: fitted, then written as
// equaliser text (which the writer reads back before handing it out).
struct FitOutcome {
    int32_t status;
    std::string message, text;
    double preampDb = 0.0;
    std::vector<StereqFilter> filters;
};

FitOutcome FitAndWrite(const std::string& curve, int filters, double rate) {
    FitOutcome o;
    StereqPreset* p = StereqPresetCreate();
    char error[1024] = "";
    o.status = StereqPresetFitText(p, curve.data(), curve.size(), "t.txt", filters, rate, nullptr, nullptr, error,
                                   sizeof error);
    if (o.status == StereqHostOk) {
        std::vector<char> text(1 << 16);
        o.status = StereqPresetWrite(p, StereqFormatEqText, rate, text.data(), text.size(), nullptr, nullptr, 0, error,
                                     sizeof error);
        o.text = text.data();
        o.preampDb = StereqPresetPreampDb(p);
        for (int32_t i = 0; i < StereqPresetFilterCount(p); ++i) {
            StereqFilter f{};
            StereqPresetFilter(p, i, &f, nullptr, 0);
            o.filters.push_back(f);
        }
    }
    o.message = error;
    StereqPresetFree(p);
    return o;
}

}  // namespace

// Whatever the curve and the rate, a fit is either written as a preset the
// readers take, with gains within 12 dB and a preamp within the readers'
// limit, or refused with the reason: never a file of no filter, of flat
// filters only, or of values the tool would refuse.
TEST(CurveFit, WritesOnlyWhatTheReadersTakeOrRefusesWithTheReason) {
    struct Case {
        std::string curve;
        double rate;
        int filters;
        const char* refusal;  // null: written
    } const cases[] = {
        {"GraphicEQ: 20 1e308; 20000 0", 48000, 10, "outside -60 to 60 dB"},
        {"GraphicEQ: 20 -1e300; 20000 1e300", 48000, 10, "outside -60 to 60 dB"},
        {"frequency,gain\n20,0\n1000,61\n", 48000, 10, "outside -60 to 60 dB"},
        {"GraphicEQ: 30000 5; 40000 -5", 48000, 10, "the curve is flat from 20 Hz"},
        {"GraphicEQ: 20 4; 15000 4; 30000 -3", 32000, 10, "the curve is flat from 20 Hz"},
        {"GraphicEQ: 20 0; 1000 60; 1100 -60; 20000 0", 48000, 40, "the fit needs a preamp of"},
        {"GraphicEQ: 20 0; 1000 60; 1100 -60; 20000 0", 48000, 10, nullptr},
        {"GraphicEQ: 20 -60; 200 60; 2000 -60; 20000 60", 48000, 10, nullptr},
        {"GraphicEQ: 1e-300 5; 20 0; 1e300 3", 48000, 10, nullptr},
        {"GraphicEQ: 20 3; 1000 0; 10000 -3", 384000, 10, nullptr},
        {"GraphicEQ: 20 3; 1000 0; 10000 -3", 768000, 10, nullptr},
        {"GraphicEQ: 20 3; 1000 0; 10000 -3", 1000, 3, nullptr},
        {"GraphicEQ: 20 0; 999 0; 1000 12; 1001 0", 44100, 1, "the curve is flat from 20 Hz"},  // between the points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve + " at " + std::to_string(c.rate) + " Hz, " + std::to_string(c.filters) + " filters");
        const FitOutcome o = FitAndWrite(c.curve, c.filters, c.rate);
        if (c.refusal != nullptr) {
            EXPECT_EQ(o.status, StereqHostRefused);
            EXPECT_NE(o.message.find(c.refusal), std::string::npos) << o.message;
            continue;
        }
        ASSERT_EQ(o.status, StereqHostOk) << o.message;
        EXPECT_EQ(o.filters.size(), static_cast<size_t>(c.filters));
        EXPECT_LE(std::fabs(o.preampDb), PresetPreampLimitDb);
        bool shaped = false;
        for (const StereqFilter& f : o.filters) {
            EXPECT_LE(std::fabs(f.gainDb), 12.0) << o.text;
            shaped = shaped || std::fabs(f.gainDb) > 0.01;
        }
        EXPECT_TRUE(shaped) << o.text;
        // The tool reads the file back at the rate it was fitted for.
        StereqPreset* back = StereqPresetCreate();
        char error[512];
        EXPECT_EQ(StereqPresetReadText(back, o.text.data(), o.text.size(), "fit.txt", 0, error, sizeof error),
                  StereqHostOk)
            << error;
        EXPECT_GT(StereqPresetBlockCount(back, c.rate, error, sizeof error), 0) << error;
        StereqPresetFree(back);
    }
}
