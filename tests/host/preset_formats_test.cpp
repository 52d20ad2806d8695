// The structured preset formats: published files that cannot be reproduced
// are refused naming the place and the reason (or skipped on request, with a
// warning), files whose channels differ give each channel its own filters,
// or the one chosen, and a file
// that ends up holding no filter, or only flat ones, is an error rather than
// a silent pass-through.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <stereq/stereq_host.h>

#include "host/presets/preset_plan.h"
#include "test_data.h"

namespace {

// Runs preset texts through the reader and compares status, message, filter count and warnings
// with tables of expected values. ReadThrough drives the C interface for one text and returns an
// Outcome, which the table loops compare with their rows; the test of the chosen channel also
// calls ReadPresetText directly, because it checks the frequency and origin of a stage. The
// fixture strings are shared between rows and tests, and the expected messages count lines inside
// them, so adding a line to a fixture shifts the numbers in those messages.
std::string DataFile(const std::string& name) { return TestDataFile("presets/" + name); }

// Holds copies of what the preset handle reported, so a test can look at them after the handle is
// freed. ReadThrough fills it by position, so the order of the fields must stay in step with its
// initialiser.
struct Outcome {
    int32_t status;
    std::string message;
    int32_t filters;
    double preampDb;
    std::vector<std::string> warnings;
};

// The literal "f" stands in as the file name, which is why expected messages start with "f:" and a
// line number. Filter count, preamp and warnings are read whatever the status was, so a refused
// read can be checked for leftovers too.
Outcome ReadThrough(const std::string& text, uint32_t flags) {
    StereqPreset* p = StereqPresetCreate();
    char message[1024];
    // A braced initialiser is evaluated left to right. The read therefore fills the message buffer
    // before the next element copies it into a string, and before the filter count and preamp are
    // asked for. Separate constructor arguments in parentheses would give no such order.
    Outcome o{StereqPresetReadText(p, text.data(), text.size(), "f", flags, message, sizeof message), message,
              StereqPresetFilterCount(p), StereqPresetPreampDb(p), {}};
    // Warnings are fetched while the handle still exists. The buffer is reused on each turn, and
    // push_back makes a string of its own from it.
    for (int32_t i = 0; i < StereqPresetWarningCount(p); ++i) {
        char w[512];
        StereqPresetWarning(p, i, w, sizeof w);
        o.warnings.push_back(w);
    }
    StereqPresetFree(p);
    return o;
}

const std::string TwoChannelsYaml =
    "filters:\n"
    "  a: {type: Biquad, parameters: {type: Peaking, freq: 100, gain: 3, q: 1}}\n"
    "  b: {type: Biquad, parameters: {type: Peaking, freq: 200, gain: -3, q: 2}}\n"
    "pipeline:\n"
    "  - {type: Filter, channel: 0, names: [a]}\n"
    "  - {type: Filter, channel: 1, names: [b]}\n";

const std::string PipeWireWithPlugin =
    "context.modules = [ { name = libpipewire-module-filter-chain args = { filter.graph = {\n"
    "  nodes = [\n"
    "    { type = builtin name = a label = bq_peaking control = { Freq = 1000 Q = 1 Gain = 4 } }\n"
    "    { type = ladspa name = b plugin = foo label = bar }\n"
    "  ]\n"
    "  links = [ { output = \"a:Out\" input = \"b:In\" } ]\n"
    "} } } ]\n";

// One table row is one read. The expected text is a fragment that may stand anywhere in the
// message, since several rows quote a reason without the place before it. Rows that read without
// error differ by count: the LRX bell turns one band into 8 filters, while the lone preamp
// succeeds with 0 filters because a gain is not a pass-through.
TEST(PresetFormats, RefusesWhatItCannotReproduceNamingThePlace) {
    struct {
        const char* name;
        std::string text;
        // Combines with the text to choose the outcome: the plugin node is refused with 0, but is
        // dropped with a warning under StereqPresetSkipUnsupported.
        uint32_t flags;
        const char* message;  // empty: read without error
        // Filters held after the read, 0 for the refused rows. Where the channels differ and none
        // is chosen the count is 1, not 2, though the text defines two filters.
        int32_t filters;
        size_t warnings;
    } const cases[] = {
        // Published files.
        {"LSP's RLC bells, one section each", DataFile("Perfect EQ.json"), 0, "", 10, 0},
        // LSP's modes: a design's sections are filters of their own; what LSP's designs here do not cover is refused.
        {"an LRX bell makes eight sections",
         R"json({"output": {"equalizer": {"num-bands": 1, "left": {"band0": {"type": "Bell", "mode": "LRX (MT)",
            "slope": "x1", "frequency": 1000, "gain": 3, "q": 1}}}}})json", 0, "", 8, 0},
        {"a band-pass in LSP's mode",
         R"json({"output": {"equalizer": {"num-bands": 1, "left": {"band0": {"type": "Bandpass", "mode": "RLC (BT)",
            "frequency": 1000, "q": 1}}}}})json", 0,
         "output.equalizer.left.band0: band type 'Bandpass' in mode 'RLC (BT)' is not read", 0, 0},
        {"a slope beyond x4",
         R"json({"output": {"equalizer": {"num-bands": 1, "left": {"band0": {"type": "Bell", "mode": "BWC (BT)",
            "slope": "x8", "frequency": 1000, "gain": 3, "q": 1}}}}})json", 0, "band slope 'x8' is none of x1", 0, 0},
        {"every band skipped leaves nothing",
         R"json({"output": {"equalizer": {"num-bands": 1, "left": {"band0": {"type": "Ladder-pass", "mode": "RLC (BT)",
            "frequency": 1000, "gain": 3, "q": 1}}}}})json", StereqPresetSkipUnsupported,
         "every filter of the file was skipped", 0, 0},
        {"crossfeed mixers", DataFile("AKG_K702_EQ_CamillaDSP_ORA_140621_w_xfeed.yml"), 0,
         "f:165: pipeline step Mixer '2to4' mixes or processes channels", 0, 0},
        {"a template with every gain at 0 dB", DataFile("sink-eq6.conf"), 0, "every filter in the file is flat", 0, 0},
        // Channels that differ.
        {"channels differ: each its own", TwoChannelsYaml, 0, "", 1, 0},
        {"left chosen", TwoChannelsYaml, StereqPresetChannelLeft, "", 1, 0},
        {"right chosen", TwoChannelsYaml, StereqPresetChannelRight, "", 1, 0},
        // Stages that are not equalisation.
        {"a plugin node", PipeWireWithPlugin, 0, "f:4: node 'b' is a ladspa plugin", 0, 0},
        {"a plugin node skipped", PipeWireWithPlugin, StereqPresetSkipUnsupported, "", 1, 1},
        {"a module that reads another file",
         "context.modules = [ { name = libpipewire-module-parametric-equalizer\n"
         "  args = { equalizer.filepath = \"/home/me/EQ.txt\" } } ]",
         0, "reads its filters from '/home/me/EQ.txt'; give that file as the preset", 0, 0},
        {"a combined Butterworth filter",
         "filters:\n  x:\n    type: BiquadCombo\n    parameters: {type: ButterworthHighpass, order: 4, freq: 30}\n"
         "pipeline:\n  - {type: Filter, names: [x]}\n",
         0, "f:3: filter 'x' of type BiquadCombo is not equalisation", 0, 0},
        {"an unknown Biquad type",
         "filters:\n  x:\n    type: Biquad\n    parameters: {type: Tilt, gain: 3}\npipeline:\n  - {type: Filter, names: [x]}\n",
         0, "f:4: Biquad Tilt 'x' is not designed here", 0, 0},
        {"linear-phase equaliser mode",
         R"json({"output": {"plugins_order": ["equalizer"], "equalizer": {"mode": "FIR", "num-bands": 0}}})json", 0,
         "equalizer mode FIR", 0, 0},
        {"a compressor in the chain",
         R"json({"output": {"plugins_order": ["compressor#0", "equalizer#0"], "compressor#0": {"bypass": false},
            "equalizer#0": {"mode": "IIR", "num-bands": 1, "left": {"band0": {"type": "Bell", "mode": "APO (DR)",
            "frequency": 1000, "gain": 2, "q": 1}}}}})json",
         0, "output.compressor#0: plugin 'compressor' is not an equaliser", 0, 0},
        // The text format's bounds hold in every format.
        {"a CamillaDSP gain beyond the bounds",
         "filters:\n  x:\n    type: Biquad\n    parameters: {type: Peaking, freq: 1000, gain: 45, q: 1}\n"
         "pipeline:\n  - {type: Filter, names: [x]}\n",
         0, "Gain 45 dB is outside -30 to 30 dB", 0, 0},
        {"a PipeWire Q beyond the bounds",
         "context.modules = [ { name = libpipewire-module-filter-chain args = { filter.graph = {\n"
         "  nodes = [ { type = builtin name = a label = bq_peaking control = { Freq = 1000 Q = 500 Gain = 4 } } ]\n"
         "} } } ]\n",
         0, "Q 500 is outside 0.025 to 100", 0, 0},
        // Matching nothing, or nothing but flat filters.
        {"not a preset", "hello world\nthis is not a preset\n", 0, "holds no filter in a format read here; formats read: equaliser text", 0, 0},
        {"a YAML mapping without filters", "devices:\n  samplerate: 48000\n", 0, "holds no filter; formats read:", 0, 0},
        {"flat text filters", "Filter 1: ON PK Fc 1000 Hz Gain 0 dB Q 1\n", 0, "every filter in the file is flat", 0, 0},
        {"a preamp alone is a gain", "Preamp: -6 dB\n", 0, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows take their text from data files. An empty text stops the test here instead
        // of being judged as a preset that holds no filter.
        ASSERT_FALSE(c.text.empty());
        const Outcome o = ReadThrough(c.text, c.flags);
        if (c.message[0] == '\0') {
            EXPECT_EQ(o.status, StereqHostOk) << o.message;
        } else {
            EXPECT_EQ(o.status, StereqHostRefused);
            // Searching for a fragment leaves room for the text around it, such as the list of
            // known formats after "formats read:". The whole message is printed when the fragment
            // is absent.
            EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
        }
        EXPECT_EQ(o.filters, c.filters);
        // The row whose single band is skipped expects 0 warnings, because the read as a whole is
        // refused and the message tells the reason.
        EXPECT_EQ(o.warnings.size(), c.warnings);
    }
}

// The right channel's filters are the right ones, and skipped stages leave a
// warning that names them.
TEST(PresetFormats, ChosenChannelAndWarningsCarryTheirPlace) {
    EqPlan right;
    PresetOptions options;
    // Channel 1 is the second pipeline step, which names filter b.
    options.channel = 1;
    ReadPresetText(TwoChannelsYaml, "f", options, &right);
    // An assertion rather than an expectation, because the lines below index the first stage.
    ASSERT_EQ(right.stages.size(), 1u);
    // Of the two filters in the fixture, b is the one at 200 Hz, so this value shows which side
    // was read where a count could not.
    EXPECT_EQ(right.stages[0].frequency, 200.0);
    EXPECT_EQ(right.stages[0].origin, "f:3");

    const Outcome o = ReadThrough(PipeWireWithPlugin, StereqPresetSkipUnsupported);
    ASSERT_EQ(o.warnings.size(), 1u);
    // The warning is the refusal of the same node with "skipped: " put between the place and the
    // reason, so skipping loses neither.
    EXPECT_NE(o.warnings[0].find("f:4: skipped: node 'b' is a ladspa plugin"), std::string::npos) << o.warnings[0];
}

}  // namespace

namespace {

// The raw string has two lines: the output object, plugin name and band count on the first, the
// band itself on the second. Its last character is the root's closing brace, without a newline;
// the row that repeats "output" cuts exactly that character off to add a member.
const std::string EasyEffectsBand =
    R"json({"output": {"plugins_order": ["equalizer#0"], "equalizer#0": {"mode": "IIR", "num-bands": 1,
  "left": {"band0": {"type": "Bell", "mode": "APO (DR)", "frequency": 1000, "gain": 2, "q": 1}}}}})json";

const std::string CamillaBlock =
    "filters:\n"
    "  peq:\n"
    "    type: Biquad\n"
    "    parameters: {type: Peaking, freq: 1000, q: 1, gain: 3}\n"
    "pipeline:\n"
    "  - type: Filter\n"
    "    names: [peq]\n";

const std::string PipeWireBand =
    "context.modules = [ { name = libpipewire-module-filter-chain args = { filter.graph = {\n"
    "  nodes = [ { type = builtin name = a label = bq_peaking control = { Freq = 1000 Q = 1 Gain = 3 } } ]\n"
    "} } } ]\n";

// Edits a copy, so the shared fixture stays as it was, and changes the first match of the pattern.
// A pattern that is not found throws while the table is being built: otherwise a changed fixture
// would leave a row testing the unedited text.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the fixture");
    return s.replace(at, from.size(), to);
}

}  // namespace

// The structured formats keep the text format's rules: a key given twice is
// refused with its line (the libraries keep one silently), a file holds one
// configuration, flow-style YAML is read as block style is, and every error
// a parsing library raises comes with the file's name and line.
TEST(PresetFormats, StructuredFilesMeanOneThing) {
    struct {
        const char* name;
        std::string text;
        const char* message;  // empty: read as one peaking filter
    } const cases[] = {
        // Duplicate keys, at every depth.
        {"JSON: a band's key twice", Replace(EasyEffectsBand, "\"gain\": 2", "\"gain\": 2, \"gain\": 9"),
         "f:2: 'gain' given twice in one object (first at line 2)"},
        {"JSON: a plugin twice", Replace(EasyEffectsBand, "\"output\": {", "\"output\": {\n\"equalizer#0\": {},"),
         "f:2: 'equalizer#0' given twice in one object (first at line 2)"},
        {"JSON: a key spelt with an escape", Replace(EasyEffectsBand, "\"q\": 1", "\"q\": 1, \"\\u0071\": 4"),
         "f:2: 'q' given twice in one object"},
        {"JSON: the top-level side twice", EasyEffectsBand.substr(0, EasyEffectsBand.size() - 1) + ",\n\"output\": {}}",
         "f:3: 'output' given twice in one object (first at line 1)"},
        {"YAML: a parameter twice", Replace(CamillaBlock, "gain: 3}", "gain: 3, gain: 9}"),
         "f:4: 'gain' given twice in one mapping"},
        {"YAML: a filter twice", Replace(CamillaBlock, "pipeline:", "  peq: {type: Gain, parameters: {gain: 1}}\npipeline:"),
         "f:5: 'peq' given twice in one mapping (first at line 2)"},
        {"YAML: the pipeline twice", CamillaBlock + "pipeline: []\n", "f:8: 'pipeline' given twice in one mapping (first at line 5)"},
        {"YAML: a second document", "---\n" + CamillaBlock + "---\n" + CamillaBlock,
         "f:9: a second YAML document begins here"},
        {"PipeWire: a control twice", Replace(PipeWireBand, "Gain = 3", "Gain = 3 Gain = 9"),
         "f:2: 'Gain' given twice in one object"},
        {"PipeWire: a control in two spellings", Replace(PipeWireBand, "Q = 1", "Q = 1 q = 5"),
         "f:2: 'q' given twice in one object"},
        {"PipeWire: two context.modules sections", PipeWireBand + PipeWireBand,
         "f:4: 'context.modules' given twice in one object (first at line 1)"},
        {"PipeWire: context.modules and a top-level graph",
         PipeWireBand + "filter.graph = { nodes = [ { type = builtin name = b label = bq_lowshelf control = { Freq = 100 } } ] }\n",
         "f:4: a filter.graph beside context.modules"},
        // Flow-style YAML, as JSON too, and after a document marker.
        {"YAML flow style",
         "{filters: {peq: {type: Biquad, parameters: {type: Peaking, freq: 1000, q: 1, gain: 3}}},\n"
         " pipeline: [{type: Filter, names: [peq]}]}\n",
         ""},
        {"YAML flow style in JSON",
         R"json({"filters": {"peq": {"type": "Biquad", "parameters": {"type": "Peaking", "freq": 1000, "q": 1,
          "gain": 3}}}, "pipeline": [{"type": "Filter", "names": ["peq"]}]})json",
         ""},
        {"YAML flow style after a marker and a comment",
         "# exported\n---\n{filters: {peq: {type: Biquad, parameters: {type: Peaking, freq: 1000, q: 1, gain: 3}}},"
         " pipeline: [{type: Filter, names: [peq]}]}\n",
         ""},
        // The libraries' errors, with the file's name and line.
        {"JSON: a number beyond a double", Replace(EasyEffectsBand, "\"frequency\": 1000", "\"frequency\": 1e999"),
         "f:2: the number 1e999 is beyond the range of a double"},
        {"JSON: a syntax error", Replace(EasyEffectsBand, "\"q\": 1}", "\"q\": 1,}"), "f:2: not valid JSON: "},
        {"JSON: a band count beyond an integer", Replace(EasyEffectsBand, "\"num-bands\": 1", "\"num-bands\": 1e300"),
         "f: output.equalizer#0: num-bands must be a whole number from 0 to 32"},
        {"YAML: a syntax error", Replace(CamillaBlock, "q: 1,", "q: [1,"), "f:4: not valid YAML: "},
        {"YAML: a number beyond a double", Replace(CamillaBlock, "freq: 1000", "freq: 1e999"), "f:4: freq of"},
        {"YAML: a name that is a mapping", Replace(CamillaBlock, "names: [peq]", "names: [{a: 1}]"), "f:7: "},
        {"PipeWire: a syntax error", Replace(PipeWireBand, "Gain = 3 }", "Gain = \"3 }"), "f:2: a string begun here is not closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags are 0, so nothing may be skipped to make a text readable.
        const Outcome o = ReadThrough(c.text, 0);
        if (c.message[0] == '\0') {
            EXPECT_EQ(o.status, StereqHostOk) << o.message;
            // The flow-style rows hold the same peaking filter as the block fixture, so success
            // alone is not enough: the one filter must have been found.
            EXPECT_EQ(o.filters, 1);
        } else {
            EXPECT_EQ(o.status, StereqHostRefused);
            // Position 0 is demanded here, so the file's name and the line, where the row has one,
            // are part of the check. Rows on syntax errors stop at the prefix, leaving the rest of
            // the wording free.
            EXPECT_EQ(o.message.find(c.message), 0u) << o.message;
        }
    }
    // The fixtures themselves read.
    for (const std::string& text : {EasyEffectsBand, CamillaBlock, PipeWireBand}) {
        // If a fixture itself stopped reading, the refusals above could come from something other
        // than the edit. This read without edits rules that out.
        const Outcome o = ReadThrough(text, 0);
        EXPECT_EQ(o.status, StereqHostOk) << o.message;
        EXPECT_EQ(o.filters, 1);
    }
}
