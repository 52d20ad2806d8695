// Preset readers: the variations real exports contain are read as meant, and
// everything that cannot be honoured is refused with the file, the line and
// the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "little_endian_pcm.h"
#include "host/presets/preset_plan.h"
#include "test_data.h"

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

// ASCII text as UTF-16 after the given byte-order mark.
std::string Utf16(const char* bom, const std::string& ascii, bool bigEndian) {
    std::string out = bom;
    for (char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

// Control bytes escaped, for traces.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        out += buf;
    }
    return out;
}

TEST(PresetRead, ReadsTheVariantsThatExportsWrite) {
    struct {
        std::string text;
        double frequency, gainDb, q;
    } const cases[] = {
        // Column padding and a header without a colon, as room-measurement software writes.
        {"Filter Settings file\nEqualiser: Generic\nFilter  1: ON  PK       Fc   45.80 Hz  Gain   3.00 dB  Q  1.000",
         45.8, 3.0, 1.0},
        // Decimal commas; grouped thousands in either locale, the file's
        // decimal mark deciding which separator groups.
        {"Filter 1: ON PK Fc 1.234 Hz Gain -2,5 dB Q 0,70", 1234.0, -2.5, 0.7},
        {"Filter 1: ON PK Fc 1,234 Hz Gain -2.5 dB Q 0.70", 1234.0, -2.5, 0.7},
        {"Filter 1: ON PK Fc 12.345 Hz Gain 1,5 dB Q 2", 12345.0, 1.5, 2.0},
        // Thousands grouped with a blank (REW's padding around them), a
        // narrow no-break space, or a blank and a decimal comma.
        {"Filter  9: ON  PK       Fc   1 080 Hz  Gain -12.30 dB  Q  4.214", 1080.0, -12.3, 4.214},
        {"Filter 20: ON  PK       Fc  19 897 Hz  Gain  12.00 dB  Q  1.000", 19897.0, 12.0, 1.0},
        {"Filter: ON PK Fc 1\xE2\x80\xAF""276 Hz Gain 1 dB Q 2", 1276.0, 1.0, 2.0},
        {"Filter: ON PK Fc 12 500,5 Hz Gain 1 dB Q 2", 12500.5, 1.0, 2.0},
        // "H z" spacing, a non-breaking space inside a number, CR line ends, a BOM.
        {"\xEF\xBB\xBF# comment\r\nFilter: ON PK Fc 1\xC2\xA0""000 H z Gain 4 dB Q 3\r\n", 1000.0, 4.0, 3.0},
        // OFF filters, None slots and unknown keys are skipped.
        {"Dated: today\nFilter 1: OFF PK Fc 50 Hz Gain 9 dB Q 1\nFilter 2: ON None\nFilter 3: ON HSC Fc 9000 Hz Gain -1 dB Q 0.71",
         9000.0, -1.0, 0.71},
        // Thousands grouped with a space or a narrow non-breaking space; units touching the number.
        {"Filter  1: ON  PK       Fc   1 276 Hz  Gain   3.00 dB  Q  1.000", 1276.0, 3.0, 1.0},
        {"Filter 1: ON PK Fc 12\xE2\x80\xAF""500Hz Gain -2dB Q 4", 12500.0, -2.0, 4.0},
        // UTF-16 with a byte-order mark, as a Windows editor saves it (little and big endian).
        {Utf16("\xFF\xFE", "Filter: ON PK Fc 50 Hz Gain 1 dB Q 2\r\n", false), 50.0, 1.0, 2.0},
        {Utf16("\xFE\xFF", "Filter: ON PK Fc 50 Hz Gain 1 dB Q 2", true), 50.0, 1.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.text));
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
        {"Channel: C\nFilter: ON PK Fc 100 Hz Gain 2 dB Q 1", "p.txt:1: channel 'C' is not one of a stereo stream's"},
        {"Channel: L SUB\nFilter: ON PK Fc 100 Hz Gain 2 dB Q 1", "p.txt:1: channel 'SUB' is not one of"},
        {"Filter: ON PK Fc 100 Hz Gain 2 dB Q 1\nChannel:\n", "p.txt:2: Channel must name L, R or all"},
        {"\nInclude: other.txt", "p.txt:2: Include cannot be followed"},
        {"Filter: ON PK Fc `100*2` Hz Gain 2 dB Q 1", "p.txt:1: expressions in backticks cannot be evaluated"},
        {"GraphicEQ: 20 0; 1000 0", "p.txt: the curve is flat"},
        {"GraphicEQ: 20 0; 1000 x", "p.txt:1: 'x' is not a number"},
        {"Filter: ON PK Fc 100 Hz Gain 2 dB Q 1\nGraphicEQ: 20 0; 1000 3", "p.txt:2: a GraphicEQ line alongside filters"},
        {"Filter: ON IIR Order 4 Coefficients 1 0 0 0 0 1 0 0 0 0", "p.txt:1: IIR Order 4 would need factoring"},
        {"Filter: ON IIR Order 2 Coefficients 1 0 0 1 0", "p.txt:1: IIR Order 2 needs 6 coefficients, found 5"},
        {"Filter: ON IIR Order 2 Coefficients 1 0 0 1 0 1.5", "p.txt:1: the section is unstable"},
        {"Filter: ON PK Fc 30000 Hz Gain 1 dB Q 1", "p.txt:1: frequency 30000 Hz must lie between 0 and half the sample rate"},
        {ten + "Filter 11: ON PK Fc 5000 Hz Gain 1 dB Q 1", "p.txt:11: this is filter 11; the equaliser holds at most 10"},
        {"1 0 0 -1.9 0.95\n1 0 0\n", "p.txt:2: expected 5 coefficients"},
        {"biquad1,\nb0=1,\nb1=0,\nb2=0,\na1=0.5,", "p.txt:1: biquad block needs b0, b1, b2, a1 and a2"},
        {"# nothing here\n\n", "p.txt: the preset file is empty"},
        // A blank inside a number is a thousands separator only before three digits.
        {"Filter: ON PK Fc 1 27 Hz Gain 1 dB Q 1", "p.txt:1: Fc 1 must be followed by Hz, found '27'"},
        {"Filter: ON PK Fc 1 2760 Hz Gain 1 dB Q 1", "p.txt:1: Fc 1 must be followed by Hz, found '2760'"},
        {"Filter: ON PK Fc 1000 276 Hz Gain 1 dB Q 1", "p.txt:1: Fc 1000 must be followed by Hz, found '276'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(ErrorOf(c.text).find(c.expected), std::string::npos) << ErrorOf(c.text);
    }
}

// Channel sections: the lines before the first selection and after
// "Channel: all" reach both channels, those after "Channel: L" (or 1) the
// left one only; preamps too. --channel takes one channel of such a file.
TEST(PresetRead, ChannelSectionsGiveEachChannelItsOwnFilters) {
    const std::string text =
        "Preamp: -3 dB\n"
        "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n"
        "Channel: L\n"
        "Filter 2: ON PK Fc 1000 Hz Gain 4 dB Q 2\n"
        "Channel: 2\n"
        "Preamp: -1 dB\n"
        "Filter 3: ON LS Fc 200 Hz Gain 3 dB\n"
        "Channel: L R\n"
        "Filter 4: ON PK Fc 5000 Hz Gain -2 dB Q 1\n";
    EqPlan plan;
    ReadPresetText(text, "p.txt", PresetOptions{}, &plan);
    ASSERT_TRUE(plan.split);
    auto freqs = [](const std::vector<EqStage>& stages) {
        std::vector<double> f;
        for (const EqStage& s : stages) f.push_back(s.frequency);
        return f;
    };
    EXPECT_EQ(freqs(plan.stages), (std::vector<double>{100, 1000, 5000}));
    EXPECT_EQ(freqs(plan.right.stages), (std::vector<double>{100, 200, 5000}));
    EXPECT_EQ(plan.preampDb, -3.0);
    EXPECT_EQ(plan.right.preampDb, -4.0);
    EXPECT_EQ(plan.right.stages[1].origin, "p.txt:7");
    for (int channel : {0, 1}) {
        PresetOptions one;
        one.channel = channel;
        EqPlan picked;
        ReadPresetText(text, "p.txt", one, &picked);
        EXPECT_FALSE(picked.split);
        EXPECT_EQ(freqs(picked.stages), freqs(channel == 0 ? plan.stages : plan.right.stages));
        EXPECT_EQ(picked.preampDb, channel == 0 ? -3.0 : -4.0);
    }
    // A file whose only filters are on one channel is not empty.
    EqPlan right;
    ReadPresetText("Channel: R\nFilter: ON PK Fc 100 Hz Gain 2 dB Q 1\n", "r.txt", PresetOptions{}, &right);
    EXPECT_TRUE(right.split);
    EXPECT_TRUE(right.stages.empty());
    EXPECT_EQ(right.right.stages.size(), 1u);
    // The preamp limit holds per channel.
    EqPlan loud;
    EXPECT_THROW(ReadPresetText("Channel: L\nPreamp: -40 dB\nPreamp: -30 dB\n", "l.txt", PresetOptions{}, &loud),
                 std::runtime_error);
}

std::string DataFile(const std::string& name) { return TestDataFile("presets/" + name); }

// A published room-correction export holds REW's default twenty filters (and
// empty slots): all are read and run as a chain of two instances; the same
// file written with thousands grouped by a blank reads the same.
TEST(PresetRead, TwentyFilterRoomCorrectionExportsRunAsAChain) {
    const std::string plain = DataFile("Focusrite 2nd Gen Correction Filter 20241014.txt");
    const std::string grouped = DataFile("Focusrite 2nd Gen Correction Filter 20241014 (grouped thousands).txt");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(grouped.empty());
    ASSERT_NE(plain, grouped);
    const EqPlan a = Read(plain), b = Read(grouped);
    ASSERT_EQ(a.stages.size(), 20u);
    ASSERT_EQ(b.stages.size(), 20u);
    for (size_t i = 0; i < a.stages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.stages[i].kind, StageKind::Peaking);
        EXPECT_EQ(a.stages[i].frequency, b.stages[i].frequency);
        EXPECT_EQ(a.stages[i].gainDb, b.stages[i].gainDb);
        EXPECT_EQ(a.stages[i].q, b.stages[i].q);
    }
    EXPECT_EQ(a.stages[8].frequency, 1080.0);
    EXPECT_EQ(a.stages[19].frequency, 19897.0);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const EqBlocks blocks = BuildBlocks(b, rate);
        ASSERT_EQ(blocks.blocks.size(), 2u);
        EXPECT_EQ(blocks.blocks[0].sections, 10);
        EXPECT_EQ(blocks.blocks[1].sections, 10);
    }
}

// Bytes from anywhere: whatever is not a well-formed preset in a format read
// here is refused, naming the word, the line and the reason; nothing is
// guessed and nothing passes as an empty equaliser.
TEST(PresetRead, RefusesHostileAndCarelessInputNamingTheWord) {
    const std::string longDigits(70, '7');
    struct {
        std::string text;
        const char* expected;
    } const cases[] = {
        // Encodings: only UTF-8 (or UTF-16 with a byte-order mark).
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 1 # caf\xE9", "p.txt:1: is not UTF-8 text (byte 0xE9)"},
        {"Preamp: -1 dB\nFilter: ON PK Fc 100 Hz Gain 1 dB Q 1 \x01", "p.txt:2: holds the control byte 0x01"},
        {Utf16("", "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1", false), "p.txt: looks like UTF-16 or UTF-32 text without a byte-order mark"},
        {std::string("\xFF\xFE\0\0F\0\0\0", 8), "p.txt: is UTF-32 text"},
        {std::string("\xFF\xFE" "F\0\0", 5), "p.txt: is marked as UTF-16 text but has an odd number of bytes"},
        {std::string("\xFF\xFE" "F\0\x00\xD8" "a\0", 8), "p.txt:1: is not valid UTF-16 text (a lone surrogate)"},
        // Every number whole: what follows it is a unit, a blank or the end.
        {"Preamp: 0x1p3 dB", "p.txt:1: Preamp value '0x1p3' is not a number"},
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 2,5,7 oops", "p.txt:1: Q value '2,5,7' is not a number"},
        {"Filter: ON IIR Order 1/5 Coefficients 1 0 1 0", "p.txt:1: IIR Order value '1/5' is not a number"},
        {"Filter: ON IIR Order 1.5 Coefficients 1 0 1 0", "p.txt:1: IIR Order must be a whole number, found '1.5'"},
        {"Filter: ON PK Fc 100 Hz Gain 1e999 dB Q 1", "p.txt:1: Gain value '1e999' is out of range"},
        {"Filter: ON PK Fc 100 Hz Gain nan dB Q 1", "p.txt:1: Gain must be followed by a number, found 'nan'"},
        {"Filter: ON PK Fc 1" + longDigits + " Hz Gain 1 dB Q 1", "p.txt:1: Fc value '1777777777777777777777777777777777777777...' is too long"},
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 1 oops", "p.txt:1: unexpected 'oops'"},
        {"Filter: ON PK Fc 100 Hz 5 Gain 1 dB Q 1", "p.txt:1: unexpected number '5'"},
        {"Filter: ON LS 6 Fc 100 Hz Gain 1 dB", "p.txt:1: the slope after LS 6 must be followed by dB, found 'Fc'"},
        {"Filter: ON PK 6 dB Fc 100 Hz Gain 1 dB Q 1", "p.txt:1: only shelves take a slope"},
        {"Filter: ON PK Fc 100 Hzz Gain 1 dB Q 1", "p.txt:1: Fc 100 must be followed by Hz, found 'Hzz'"},
        {"Preamp: -6 dB extra", "p.txt:1: unexpected 'extra' after the preamp"},
        {"1 0 0 -1.9 0.95x\n", "p.txt:1: expected the numbers b0 b1 b2 a1 a2, found '0.95x'"},
        {"1 0 0 -0.5 0.25\n1 0 0 -0.5 0.25 junk\n", "p.txt:2: expected the numbers b0 b1 b2 a1 a2, found 'junk'"},
        {"biquad1,\nb0=1.0.0,\nb1=0,\nb2=0,\na1=0,\na2=0", "p.txt:2: b0 is not a number: '1.0.0'"},
        // A key once per line (or block).
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Fc 200 Hz Q 1", "p.txt:1: Fc given twice"},
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 1 Q 2", "p.txt:1: Q given twice"},
        {"biquad1,\nb0=1,\nb0=2,\nb1=0,\nb2=0,\na1=0,\na2=0", "p.txt:3: b0 given twice in this block"},
        // Values within bounds, refused with their line.
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON PK Fc 100 Hz Gain 31 dB Q 1", "p.txt:2: Gain 31 dB is outside -30 to 30 dB"},
        {"Filter: ON LSC Fc 100 Hz Gain -300 dB Q 1", "p.txt:1: Gain -300 dB is outside -30 to 30 dB"},
        {"Preamp: 1000 dB\nFilter: ON PK Fc 100 Hz Gain 1 dB Q 1", "p.txt:1: Preamp 1000 dB is outside -60 to 60 dB"},
        {"Preamp: -40 dB\nPreamp: -40 dB", "p.txt:2: the preamps add up to -80 dB"},
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 0.01", "p.txt:1: Q 0.01 is outside 0.025 to 100"},
        {"Filter: ON NO Fc 100 Hz Q 150", "p.txt:1: Q 150 is outside 0.025 to 100"},
        {"Filter: ON LPQ Fc 100 Hz Q 40", "p.txt:1: Q 40 is outside 0.025 to 31.6"},
        {"Filter: ON PK Fc 100 Hz Gain 1 dB BW Oct 20", "p.txt:1: BW Oct 20 octaves is outside 0 to 10 octaves"},
        {"10000 0 0 0 0\n", "p.txt:1: the section's gain reaches 80 dB"},
        {"1 0 0 -1.999 0.9991\n", "p.txt:1: the section's gain reaches 86 dB"},
        {"Filter: ON IIR Order 1 Coefficients 1 0 1 -0.99999999", "p.txt:1: the section's gain reaches 160 dB"},
        // Nothing read: an error that says which formats are.
        {"Equaliser: Generic\nDated: today\nNotes: none", "p.txt: holds no filter in a format read here; formats read: equaliser text"},
        {"hello world\nthis is not a preset", "p.txt: holds no filter in a format read here; formats read:"},
        {"Filter 1: OFF PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON None", "p.txt: holds no filter that is switched on"},
        {"Preamp: 0 dB", "p.txt: holds no filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        const std::string error = ErrorOf(c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // Every format read is named; a preamp alone still changes the audio, so it is read.
    EXPECT_NE(ErrorOf("Dated: today").find("biquad blocks"), std::string::npos);
    EXPECT_DOUBLE_EQ(Read("Preamp: -6").preampDb, -6.0);
}

// Conversion faults name the cause: a preamp the designs cannot carry is an
// error (never pass-through), a shelf moved beyond Nyquist by its slope says so.
TEST(PresetRead, ConversionRefusesWhatWouldBeDroppedSilently) {
    EqStage peak;
    peak.kind = StageKind::Peaking;
    peak.frequency = 1000.0, peak.gainDb = 3.0, peak.q = 1.0;
    float words[StereqSettingsMaxWords];
    for (size_t count : {0u, 1u}) {
        SCOPED_TRACE(count);
        for (double preamp : {1000.0, 800.0, 1e308}) {
            EXPECT_EQ(ConvertStages(&peak, count, preamp, 48000.0, words, nullptr).fault,
                      ConvertFault::PreampNotDesignable);
        }
        EXPECT_EQ(ConvertStages(&peak, count, -60.0, 48000.0, words, nullptr).fault, ConvertFault::None);
    }
    EXPECT_NE(ErrorOf("Filter: ON LS 0.5dB Fc 1000 Hz Gain 30 dB").find(
                  "p.txt:1: the shelf's gain and slope move its design frequency to"),
              std::string::npos);
}

// A temporary folder, removed with what it holds.
struct TempDir {
    std::string path;
    TempDir() {
        std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/preset-XXXXXX");
        path = mkdtemp(t.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& f) const { return path + "/" + f; }
};

std::string FileErrorOf(const std::string& path) {
    try {
        EqPlan plan;
        ReadPresetFile(path, {}, &plan);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Only regular files are read, and at most a mebibyte of them; a FIFO is
// refused at once, never waited on.
TEST(PresetRead, ReadsOnlyRegularFilesOfBoundedSize) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::ofstream(dir / "big.txt") << std::string(PresetSizeLimit + 1, '#');
    std::ofstream(dir / "good.txt") << "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\n";
    ASSERT_EQ(symlink((dir / "good.txt").c_str(), (dir / "link.txt").c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {
        {dir.path, "is a directory, not a preset file"},
        {dir / "fifo", "is a pipe (FIFO), not a preset file"},
        {"/dev/null", "is a device, not a preset file"},
        {"/dev/zero", "is a device, not a preset file"},
        {dir / "big.txt", "is 1048577 bytes; a preset file holds at most 1048576 bytes"},
        {dir / "absent.txt", "cannot open the preset file: No such file or directory"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_NE(FileErrorOf(path).find(path + ": " + expected), std::string::npos) << FileErrorOf(path);
    }
    EXPECT_EQ(FileErrorOf(dir / "link.txt"), "(no error)");
}

// Long runs of digits, blanks or numbers on one line are read in one pass
// without recursion (they once overflowed the stack and took quadratic time).
TEST(PresetRead, LongLinesAreRefusedOrReadWithoutRecursion) {
    const std::string blanks(PresetSizeLimit - 100, ' ');
    std::string numbers = "1 0 0 -0.5 0.25";
    while (numbers.size() < PresetSizeLimit - 100) numbers += " 0.25";
    const std::pair<std::string, const char*> cases[] = {
        {"Filter: ON PK Fc 100 Hz Gain 1 dB Q" + blanks + "1 x", "unexpected 'x'"},
        {"Filter: ON PK Fc " + std::string(500000, '9') + " Hz Gain 1 dB Q 1", "is too long"},
        {"Filter: ON IIR Order 2 Coefficients " + numbers.substr(16), "IIR Order 2 needs 6 coefficients, found"},
        {numbers, "expected 5 coefficients (b0 b1 b2 a1 a2) or 6 (b0 b1 b2 a0 a1 a2), found"},
        {std::string(PresetSizeLimit, '\n') + "x", "is 1048577 bytes"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string error = ErrorOf(text);
        EXPECT_NE(error.find(expected), std::string::npos) << error.substr(0, 300);
        EXPECT_LT(error.size(), 400u);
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
        {"peaking 1000 Hz 40 dB Q 1", "the gain 40 dB is outside -30 to 30 dB"},
        {"gain -70 dB", "the gain -70 dB is outside -60 to 60 dB"},
        {"notch 50 Hz Q 1000", "Q 1000 is outside 0.025 to 100"},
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
