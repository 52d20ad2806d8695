// Preset text means one thing: every character is settled before a value is
// read (spaces of any width are spaces, invisible formatting characters are
// ignored with a note, characters that reorder a line or are not line ends
// read here are refused with their place), the decimal mark is decided for
// the whole file, every documented line end is read, and files that would
// leave the audio unchanged or silence it are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/presets/preset_plan.h"

namespace {

std::string Utf8(uint32_t u) {
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

std::string Hex(uint32_t u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
    return buf;
}

// What a read gives: the plan in a comparable form, or the error.
struct Outcome {
    std::string error;
    std::string plan;
    std::vector<std::string> warnings;
};

Outcome ReadOutcome(const std::string& text) {
    Outcome o;
    try {
        EqPlan plan;
        ReadPresetText(text, "p.txt", PresetOptions{}, &plan);
        char buf[160];
        std::snprintf(buf, sizeof buf, "preamp %.17g;", plan.preampDb);
        o.plan = buf;
        for (const EqStage& s : plan.stages) {
            std::snprintf(buf, sizeof buf, " %d %.17g %.17g %.17g %.17g %.17g;", static_cast<int>(s.kind), s.frequency,
                          s.gainDb, s.q, s.bandwidthOct, s.coeffs[0]);
            o.plan += buf;
        }
        o.warnings = plan.warnings;
    } catch (const std::runtime_error& e) {
        o.error = e.what();
    }
    return o;
}

std::string ErrorOf(const std::string& text) {
    const Outcome o = ReadOutcome(text);
    return o.error.empty() ? "(read: " + o.plan + ")" : o.error;
}

const char* const Base =
    "# headphone correction\n"
    "Preamp: -6.5 dB\n"
    "Filter 1: ON PK Fc 1000 Hz Gain 3.5 dB Q 1.41\n"
    "Filter 2: ON HP Fc 20 Hz\n"
    "Filter 3: ON LSC 12 dB Fc 105 Hz Gain 2.0 dB\n";

// Every space separator reads as a plain space, and every invisible
// formatting character as nothing, wherever it stands: the result is that of
// the file with a space (or without the character), never a dropped filter.
// Characters that change how the line is shown, line separators and
// controls are refused with their line and column.
TEST(PresetText, EveryCharacterIsSettledBeforeAValueIsRead) {
    const uint32_t spaces[] = {0x00A0, 0x1680, 0x2000, 0x2003, 0x2007, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
    const uint32_t invisible[] = {0x00AD, 0x034F, 0x115F, 0x17B4, 0x180B, 0x180E, 0x200B, 0x200C, 0x200D,
                                  0x2060, 0x2061, 0x2064, 0x206A, 0x3164, 0xFE00, 0xFE0F, 0xFEFF, 0xFFA0,
                                  0x1D173, 0xE0001, 0xE0041, 0xE0100};
    const uint32_t refused[] = {0x007F, 0x0085, 0x0090, 0x0600, 0x061C, 0x070F, 0x200E, 0x200F, 0x2028, 0x2029,
                                0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                                0xFFF9, 0xFFFB, 0x110BD};
    const std::string base = Base;
    const Outcome clean = ReadOutcome(base);
    ASSERT_TRUE(clean.error.empty()) << clean.error;
    for (size_t at = 0; at <= base.size(); ++at) {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at; ++i) base[i] == '\n' ? (++line, column = 1) : ++column;
        const std::string before = base.substr(0, at), after = base.substr(at);
        const Outcome withSpace = ReadOutcome(before + " " + after);
        for (uint32_t u : spaces) {
            SCOPED_TRACE(Hex(u) + " at byte " + std::to_string(at));
            const Outcome o = ReadOutcome(before + Utf8(u) + after);
            EXPECT_EQ(o.plan, withSpace.plan);
            EXPECT_EQ(o.error.empty(), withSpace.error.empty()) << o.error;
        }
        for (uint32_t u : invisible) {
            if (u == 0xFEFF && at == 0) continue;  // there, the encoding's mark
            SCOPED_TRACE(Hex(u) + " at byte " + std::to_string(at));
            const Outcome o = ReadOutcome(before + Utf8(u) + after + Utf8(u));
            EXPECT_EQ(o.plan, clean.plan) << o.error;
            ASSERT_FALSE(o.warnings.empty());
            const std::string note = "p.txt:" + std::to_string(line) + ": " + Hex(u);
            EXPECT_EQ(o.warnings.back().find(note), 0u) << o.warnings.back();
            EXPECT_NE(o.warnings.back().find("at column " + std::to_string(column) + " ignored"), std::string::npos)
                << o.warnings.back();
            EXPECT_NE(o.warnings.back().find("(2 such characters"), std::string::npos) << o.warnings.back();
        }
        for (uint32_t u : refused) {
            SCOPED_TRACE(Hex(u) + " at byte " + std::to_string(at));
            const std::string want =
                "p.txt:" + std::to_string(line) + ": column " + std::to_string(column) + " holds " + Hex(u);
            EXPECT_EQ(ErrorOf(before + Utf8(u) + after).find(want), 0u) << ErrorOf(before + Utf8(u) + after);
        }
    }
    // The silent drops this guards against: a character before a key.
    for (uint32_t u : {0x200Bu, 0x00A0u, 0x2060u, 0x00ADu, 0xFEFFu, 0x3000u}) {
        SCOPED_TRACE(Hex(u));
        EXPECT_EQ(ReadOutcome(Utf8(u) + "Preamp: -3 dB\n" + Utf8(u) + "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1").plan,
                  ReadOutcome("Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1").plan);
    }
    // Visible characters inside a key the format defines: refused, not an unknown key ignored.
    for (const std::string& line : {std::string("\xCC\x81" "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1"),
                                    std::string("Pre\xCC\x81" "amp: -3 dB"), std::string("Preamp\xE2\xA0\x80: -3 dB"),
                                    std::string("\xE2\x80\xA2 Include: other.txt")}) {
        SCOPED_TRACE(line);
        EXPECT_NE(ErrorOf("Filter 9: ON PK Fc 200 Hz Gain 1 dB Q 1\n" + line).find("p.txt:2: the key '"),
                  std::string::npos)
            << ErrorOf("Filter 9: ON PK Fc 200 Hz Gain 1 dB Q 1\n" + line);
    }
    EXPECT_EQ(ErrorOf("Filter 9: ON PK Fc 200 Hz Gain 1 dB Q 1\nNot\xC3\xA9s: caf\xC3\xA9").find("(read"), 0u);
    // The same characters in the structured formats: a no-break space is a
    // space, a zero-width space inside a key is nothing.
    const std::string json = "{\"output\": {\"plugins_order\": [\"equalizer#0\"], \"equalizer#0\": {\"mode\": \"IIR\"}}}";
    EXPECT_EQ(ErrorOf("\xC2\xA0" + json), ErrorOf(" " + json));
    EXPECT_EQ(ErrorOf("{\"out\xE2\x80\x8Bput\"" + json.substr(9)), ErrorOf(json));
}

// The decimal mark is decided for the whole file: a number that can only be
// read one way settles it; a frequency left undecided, or a file that
// settles it both ways, is refused.
TEST(PresetText, DecimalMarkIsDecidedForTheWholeFile) {
    struct {
        std::string text;
        double frequency;  // of the first filter
    } const read[] = {
        // Periods are decimal points wherever another number shows it.
        {"Filter 1: ON HP Fc 12.500 Hz\nFilter 2: ON PK Fc 1000 Hz Gain 3.00 dB Q 1", 12.5},
        {"Preamp: -6.2 dB\nFilter 1: ON HP Fc 12.500 Hz", 12.5},
        {"Filter 1: ON PK Fc 12.500 Hz Gain 1 dB Q 1.000", 12.5},  // grouped, Q would be 1000
        {"Filter 1: ON HP Fc 12.500 Hz\nFilter 2: ON PK Fc 1.5e3 Hz Gain 1 dB Q 2", 12.5},
        {"Filter 1: ON PK Fc 1,250 Hz Gain 1.5 dB Q 2", 1250.0},
        {"Filter 1: ON PK Fc 1,250.5 Hz Gain 1 dB Q 2", 1250.5},
        {"Filter 1: ON PK Fc 1,234,567 Hz Gain 1 dB Q 2", 1234567.0},  // read; the conversion refuses it
        // Commas are decimal marks wherever another number shows it.
        {"Filter 1: ON HP Fc 12,500 Hz\nFilter 2: ON PK Fc 1000 Hz Gain 3,0 dB Q 1", 12.5},
        {"Filter 1: ON PK Fc 12.500 Hz Gain 1,5 dB Q 2", 12500.0},
        {"Filter 1: ON PK Fc 1.250,5 Hz Gain 1 dB Q 2", 1250.5},
        {"Preamp: -6,5 dB\nFilter 1: ON PK Fc 2.000 Hz Gain 1 dB Q 2", 2000.0},
        // Nothing to decide.
        {"Filter 1: ON PK Fc 1250 Hz Gain 1 dB Q 2", 1250.0},
        {"Filter 1: ON PK Fc 12.5 Hz Gain 1 dB Q 2", 12.5},
        {"Filter 1: ON PK Fc 0.500 Hz Gain 1 dB Q 2", 0.5},       // "0.500" groups nothing
        {"Filter 1: ON PK Fc 1250.500 Hz Gain 1 dB Q 2", 1250.5},  // four digits before the period
        // A filter switched off is not read, so it needs no decision.
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 2\nFilter 2: OFF HP Fc 12.500 Hz", 100.0},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.text);
        EqPlan plan;
        ASSERT_NO_THROW(ReadPresetText(c.text, "p.txt", PresetOptions{}, &plan)) << ErrorOf(c.text);
        EXPECT_DOUBLE_EQ(plan.stages.at(0).frequency, c.frequency);
    }
    struct {
        std::string text;
        const char* expected;
    } const refused[] = {
        {"Filter 1: ON HP Fc 12.500 Hz", "p.txt:1: Fc '12.500' could be 12.500 Hz or 12500 Hz"},
        {"Filter 1: ON HP Fc 12,500 Hz\nFilter 2: ON PK Fc 100 Hz Gain 1 dB Q 2", "p.txt:1: Fc '12,500' could be 12.500 Hz or 12500 Hz"},
        {"Filter 1: ON PK Fc 1.250 Hz Gain 2 dB Q 1\nFilter 2: ON HP Fc 20 Hz", "p.txt:1: Fc '1.250' could be"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3.5 dB Q 0,7", "p.txt:1 '0,7' has a decimal comma but p.txt:1 '3.5' a decimal point"},
        {"Preamp: -6,5 dB\nFilter 1: ON PK Fc 100 Hz Gain 3.5 dB Q 1", "p.txt:1 '-6,5' has a decimal comma but p.txt:2 '3.5'"},
        {"Filter 1: ON PK Fc 1.234,5 Hz Gain 3.5 dB Q 1", "has a decimal comma but"},
        // Coefficient lists take '.': a comma between digits where blanks part the numbers is refused.
        {"1,0 0,5 0,25 0 0\n", "p.txt:1: '1,0' holds a comma between digits while blanks or semicolons part"},
        {"1 0 0 -0.5 0.25\n1;0;0;-0,5;0,1\n", "p.txt:2: '-0,5' holds a comma between digits"},
        // Groups that are not thousands.
        {"Filter 1: ON PK Fc 1,23,456 Hz Gain 1 dB Q 2", "p.txt:1: Fc value '1,23,456' is not a number"},
        {"Filter 1: ON PK Fc 12,50 Hz Gain 1.5 dB Q 2", "has a decimal comma but"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(ErrorOf(c.text).find(c.expected), std::string::npos) << ErrorOf(c.text);
    }
}

// LF, CRLF and CR line ends (and a mixture) read alike, in UTF-8 and
// UTF-16, and messages count lines the same way.
TEST(PresetText, EveryDocumentedLineEndIsRead) {
    const std::string lines[] = {"Preamp: -3 dB", "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1", "",
                                 "Filter 2: ON HSC Fc 9000 Hz Gain -1.5 dB Q 0.7"};
    auto join = [&](const std::vector<std::string>& ends) {
        std::string s;
        for (size_t i = 0; i < 4; ++i) s += lines[i] + ends[i % ends.size()];
        return s;
    };
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += c, out += '\0';
        return out;
    };
    const Outcome lf = ReadOutcome(join({"\n"}));
    ASSERT_TRUE(lf.error.empty()) << lf.error;
    for (const std::vector<std::string>& ends :
         {std::vector<std::string>{"\r\n"}, {"\r"}, {"\r", "\n", "\r\n"}, {"\n\r"}, {"\r\r\n"}}) {
        std::string shown;
        for (const std::string& e : ends) shown += e == "\r" ? "CR " : e == "\n" ? "LF " : e == "\r\n" ? "CRLF " : "? ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(ReadOutcome(join(ends)).plan, lf.plan) << ReadOutcome(join(ends)).error;
        EXPECT_EQ(ReadOutcome(utf16(join(ends))).plan, lf.plan) << ReadOutcome(utf16(join(ends))).error;
    }
    EXPECT_EQ(ErrorOf("Preamp: -3 dB\rFilter 1: ON XYZ Fc 100 Hz").find("p.txt:2: unknown filter type 'XYZ'"), 0u);
    EXPECT_EQ(ErrorOf("Preamp: -3 dB\r\rFilter 1: ON PK Fc 100 Hz\xE2\x80\xAE").find("p.txt:3: column 26 holds U+202E"),
              0u);
    EXPECT_EQ(ErrorOf("1 0 0 -0.5 0.25\r1 0 0 -0.5 x\r").find("p.txt:2: expected the numbers"), 0u);
}

// Files whose filters are all flat would leave the audio unchanged, and
// sections that mute would silence it: both are refused, naming the file or
// the line. A flat filter beside others, a preamp alone and filters that
// shape the response without gain are read.
TEST(PresetText, FlatOnlyFilesAndMutingSectionsAreRefused) {
    struct {
        std::string text;
        const char* expected;  // nullptr: read
    } const cases[] = {
        {"Filter 1: ON PK Fc 100 Hz Gain 4.9e-324 dB Q 1", "p.txt: every filter in the file is flat"},
        {"Filter 1: ON PK Fc 100 Hz Gain 0 dB Q 1\nFilter 2: ON LSC Fc 100 Hz Gain -1e-9 dB Q 1", "p.txt: every filter in the file is flat"},
        {"Filter 1: ON HS 6dB Fc 100 Hz Gain 1e-7 dB", "p.txt: every filter in the file is flat"},
        {"Preamp: 1e-300 dB", "p.txt: every filter in the file is flat"},
        {"Preamp: 1e-300 dB\nFilter 1: ON PK Fc 100 Hz Gain 0 dB Q 1", "p.txt: every filter in the file is flat"},
        {"1 0 0 0 0\n", "p.txt: every filter in the file is flat"},
        {"0.5 -0.2 0.1 0.5 -0.2 0.1\n", "p.txt: every filter in the file is flat"},
        {"1 -0.5 0.25 -0.5 0.25\n1 0 0 0 0\n", "p.txt: every filter in the file is flat"},
        {"Filter 1: ON IIR Order 1 Coefficients 2 1 2 1", "p.txt: every filter in the file is flat"},
        {"biquad1,\nb0=1,\nb1=0.5,\nb2=0,\na1=-0.5,\na2=0,", "p.txt: every filter in the file is flat"},
        // Muting sections.
        {"0 0 0 0 0\n", "p.txt:1: the section's numerator (b0 b1 b2) is zero in single precision"},
        {"1e-320 0 0 0 0\n", "p.txt:1: the section's numerator (b0 b1 b2) is zero"},
        {"1e-39 -1e-39 1e-40 -0.5 0.1\n", "p.txt:1: the section's numerator (b0 b1 b2) is zero"},
        {"2 0 0 2e40 0 0\n", "p.txt:1: the section's numerator (b0 b1 b2) is zero"},
        {"1 -0.5 0.25 -0.5 0.25\n1e-5 0 0 0 0\n", "p.txt:2: the section's gain peaks at -100 dB: it would mute the output"},
        {"Filter 1: ON IIR Order 2 Coefficients 0 0 0 1 0 0", "p.txt:1: the section's numerator"},
        {"biquad1,\nb0=1e-320,\nb1=0,\nb2=0,\na1=0,\na2=0,", "p.txt:1: the section's numerator"},
        // Read.
        {"Filter 1: ON PK Fc 100 Hz Gain 0 dB Q 1\nFilter 2: ON PK Fc 200 Hz Gain 0.1 dB Q 1", nullptr},
        {"Filter 1: ON PK Fc 100 Hz Gain 1e-5 dB Q 1", nullptr},
        {"Preamp: -6 dB", nullptr},
        {"1,0,0,-0.5,0.25\n1, 0, 0, -0.5, 0.25\n", nullptr},  // commas that separate
        {"Preamp: -6 dB\nFilter 1: ON PK Fc 100 Hz Gain 0 dB Q 1", nullptr},
        {"Filter 1: ON AP Fc 100 Hz Q 1", nullptr},
        {"Filter 1: ON NO Fc 100 Hz", nullptr},
        {"Filter 1: ON BP Fc 100 Hz", nullptr},
        {"1 -0.5 0 0 0\n", nullptr},
        {"0.0011 0 0 0 0\n", nullptr},  // -59 dB: within the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string error = ReadOutcome(c.text).error;
        if (c.expected == nullptr) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.find(c.expected), 0u) << error;
        }
    }
}

}  // namespace
