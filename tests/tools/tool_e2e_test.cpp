// The real stereq program, run on files generated here: every sample it
// writes must equal what the library, driven directly on the same samples in
// the same format, produces; failures must name the problem and leave no file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eq_plan.h"

namespace {

// Both sides of the comparison start from this text: the tool reads it from a file, the reference
// gets it through PresetBlock.
const char* const Preset =
    "Preamp: -3.5 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
    "Filter 2: ON PK Fc 1000 Hz Gain 4.0 dB Q 1.41\n"
    "Filter 3: OFF PK Fc 3000 Hz Gain 1.0 dB Q 2.00\n"
    "Filter 4: ON HSC Fc 9000 Hz Gain -3.0 dB Q 0.71\n";

constexpr int Rate = 44100;
// At Rate this is about 0.68 s, so the bypass fades started at 0.1 s and 0.45 s, 100 ms long, both
// finish inside the file.
constexpr sf_count_t Frames = 30000;  // several blocks and a partial one

// A directory named after the running test, emptied when the object is made and left in place
// afterwards. It must be constructed inside a test body, because there is no current test to name
// it after elsewhere.
struct Scratch {
    std::string dir;
    Scratch() {
        // The result is ignored because the root usually exists already from an earlier test.
        mkdir(STEREQ_TEST_SCRATCH, 0777);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = std::string(STEREQ_TEST_SCRATCH) + "/" + name;
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    }
    std::string operator/(const std::string& f) const { return dir + "/" + f; }
    // Every entry, hidden temporary files included.
    std::vector<std::string> Files() const {
        // The order is whatever readdir gives, so callers should rely on the count or sort the
        // names first.
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a tool run can read it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so callers detect a missing file through
// their checks on the content.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct ToolRun {
    int status;
    std::string err;
};

// Runs the program through the shell and returns its exit status with what it wrote to stderr. The
// caller quotes paths inside args itself and may put its own < and > redirections there; the
// redirection of stderr is appended after them.
ToolRun Tool(const std::string& args, const std::string& dir) {
    const std::string errFile = dir + "/.stderr";
    const int rc = std::system(("'" STEREQ_TOOL_PATH "' " + args + " 2>'" + errFile + "'").c_str());
    // A status that is not a normal exit becomes -1, a value no exit code can have, so a check for
    // 0 fails on it.
    ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadText(errFile)};
    // The capture file lies in the scratch directory, and Files() counts hidden entries; left
    // there, it would upset the tests that count what remains.
    unlink(errFile.c_str());
    return r;
}

// Noise plus a loud low tone, so the 16- and 24-bit outputs also reach the clip.
std::vector<double> TestSignal(int channels) {
    std::vector<double> x(Frames * channels);
    uint64_t s = 12345;
    for (sf_count_t i = 0; i < Frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // One generator state advances once per channel sample, so left and right get
            // different noise, while the fixed seed makes repeated calls return the same signal.
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            // The top 53 bits divided by 2^53 give a value in [0, 1), which is then centred on
            // zero.
            const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
            // The peak stays below 0.3 * 0.5 + 0.55 = 0.70, so the input itself is not clipped
            // when stored. Adding c shifts the tone by one radian on the second channel, so
            // exchanged channels would show up as differences.
            x[i * channels + c] = 0.3 * noise + 0.55 * std::sin(2 * M_PI * 60.0 * i / Rate + c);
        }
    }
    return x;
}

void WriteAudio(const std::string& path, int format, int channels) {
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a helper returns from the helper alone; the test that called it carries on with
    // the failure recorded.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::vector<double> x = TestSignal(channels);
    sf_writef_double(f, x.data(), Frames);
    sf_close(f);
}

// The library driven directly: the file's samples in its own format, blocks
// of StereqFrameLimit frames, a mono channel fed to both sides.
template <typename Sample, typename Pack>
std::vector<Sample> Reference(const std::vector<Sample>& in, int channels, uint8_t bits, size_t bytes, Pack pack,
                              const std::vector<float>& block, const std::vector<long long>& toggles = {},
                              int fadeMs = -1) {
    // The instance runs in stereo for mono sources too; the loops below widen the input to two
    // sides and narrow the result again.
    EffectInstance* e = InitEffect(bits, 2, 1, Rate);
    EXPECT_EQ(SetParam(e, ParamEqSettings, block.data()), 0);
    // A negative fadeMs leaves the ramp time as the new instance has it.
    if (fadeMs >= 0) {
        const int32_t ms = fadeMs;
        SetParam(e, ParamRampTimeMs, &ms);
    }
    const size_t frames = in.size() / channels;
    std::vector<unsigned char> stream(frames * 2 * bytes), out(frames * 2 * bytes);
    for (size_t i = 0; i < frames; ++i) {
        // For stereo, frame i takes in[2i] and in[2i + 1]. For mono, channels - 1 is 0, so both
        // sides receive in[i].
        pack.Put(in[i * channels], &stream[(2 * i) * bytes]);
        pack.Put(in[i * channels + channels - 1], &stream[(2 * i + 1) * bytes]);
    }
    bool bypass = false;
    size_t at = 0, next = 0;
    // Blocks are cut so that a toggle falls exactly on the start of one, since the bypass is set
    // between Process calls. With a toggle at 4410, the block that would cross that frame is
    // shortened to end there, and the flag changes before the next block. The toggles must ascend
    // and be non-negative: one already passed would not equal at again, and would hold up those
    // after it.
    while (at < frames) {
        // A loop rather than a test, so that two toggles on the same frame both count and cancel
        // out.
        while (next < toggles.size() && static_cast<size_t>(toggles[next]) == at) {
            bypass = !bypass;
            const uint32_t flags = (bypass ? 1u : 0u) | 0x10000u;
            SetParam(e, ParamBypass, &flags);
            ++next;
        }
        size_t n = std::min<size_t>(StereqFrameLimit, frames - at);
        if (next < toggles.size()) n = std::min<size_t>(n, toggles[next] - at);
        Process(&stream[2 * at * bytes], &out[2 * at * bytes], e, static_cast<uint16_t>(n));
        at += n;
    }
    Deallocate(e);
    std::vector<Sample> result(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        // For mono, c is 0 alone, so the result is the left side of the processed stereo frame.
        for (int c = 0; c < channels; ++c) result[i * channels + c] = pack.Get(&out[(2 * i + c) * bytes]);
    }
    return result;
}

// The Pack types move one sample between libsndfile's type and the bytes the effect processes.
// Reference takes them as a parameter so that one loop serves the three sample sizes.
struct Pack16 {
    void Put(short v, unsigned char* p) const { std::memcpy(p, &v, 2); }
    short Get(const unsigned char* p) const {
        short v;
        std::memcpy(&v, p, 2);
        return v;
    }
};
struct Pack24 {  // libsndfile's ints hold 24-bit samples left-aligned
    void Put(int v, unsigned char* p) const {
        // The empty low byte is dropped and the rest stored lowest byte first: 0x12345600 becomes
        // 0x123456, stored as 56 34 12. Negative values survive because just the low 24 bits are
        // kept: -256 is stored as FF FF FF.
        const auto u = static_cast<uint32_t>(v) >> 8;
        p[0] = u & 0xFF, p[1] = (u >> 8) & 0xFF, p[2] = (u >> 16) & 0xFF;
    }
    int Get(const unsigned char* p) const {
        // The bytes return to the upper 24 bits with a zero low byte, the same layout sf_readf_int
        // gives for a 24-bit file, so the two can be compared exactly. The shifts are done
        // unsigned because the top byte may reach the sign bit.
        return static_cast<int>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    }
};
struct PackFloat {
    void Put(float v, unsigned char* p) const { std::memcpy(p, &v, 4); }
    float Get(const unsigned char* p) const {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
};

// Reads a whole file in the type named by Sample, which has to be given explicitly. Choosing the
// type that matches the stored format keeps libsndfile from rescaling the samples, which an exact
// comparison depends on.
template <typename Sample>
std::vector<Sample> ReadAll(const std::string& path, SF_INFO* info) {
    *info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    // EXPECT does not stop the function, so this return keeps the null handle from being used. The
    // caller gets an empty vector along with the recorded failure.
    if (f == nullptr) return {};
    std::vector<Sample> x(info->frames * info->channels);
    if constexpr (std::is_same_v<Sample, short>) sf_readf_short(f, x.data(), info->frames);
    if constexpr (std::is_same_v<Sample, int>) sf_readf_int(f, x.data(), info->frames);
    if constexpr (std::is_same_v<Sample, float>) sf_readf_float(f, x.data(), info->frames);
    sf_close(f);
    return x;
}

// The words are computed for Rate, so they suit the files WriteAudio makes and not ones at another
// sample rate.
std::vector<float> PresetBlock(const std::string& text) {
    EqPlan plan;
    AddPresetText(text, "preset", PresetOptions{}, &plan);
    return UploadFor(plan, Rate).words;
}

// Checks that the tool's output file is what the library makes of the input file. The header
// fields must match, the input samples go through Reference with the same settings, and the two
// results are compared sample by sample.
template <typename Sample, typename Pack>
void ExpectSameAsLibrary(const std::string& in, const std::string& out, uint8_t bits, size_t bytes, Pack pack,
                         const std::vector<float>& block, const std::vector<long long>& toggles = {}, int fadeMs = -1) {
    SF_INFO inInfo, outInfo;
    const std::vector<Sample> source = ReadAll<Sample>(in, &inInfo);
    const std::vector<Sample> written = ReadAll<Sample>(out, &outInfo);
    EXPECT_EQ(outInfo.format, inInfo.format);
    EXPECT_EQ(outInfo.channels, inInfo.channels);
    EXPECT_EQ(outInfo.samplerate, inInfo.samplerate);
    const std::vector<Sample> expected = Reference(source, inInfo.channels, bits, bytes, pack, block, toggles, fadeMs);
    // Stops here on a length mismatch, because the loop below indexes written, expected and source
    // together.
    ASSERT_EQ(written.size(), expected.size());
    size_t differing = 0, changed = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Comparing bytes tells -0.0 from 0.0 and accepts identical NaNs, which == on floats would
        // not do. Differences are counted so that a broken run gives one failure instead of
        // thousands.
        differing += std::memcmp(&written[i], &expected[i], sizeof(Sample)) != 0;
        changed += written[i] != source[i];
    }
    EXPECT_EQ(differing, 0u);
    // Without this check, a tool and a library that both passed the input through unchanged would
    // agree and succeed. For 30000 stereo frames, more than 30000 of the 60000 samples must have
    // changed.
    EXPECT_GT(changed, expected.size() / 2);  // the equaliser did act
}

TEST(ToolApply, OutputEqualsTheLibraryOnTheSameSamplesInEveryFormat) {
    struct {
        const char* name;
        int format;
        int channels;
    } const cases[] = {
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},    {"m16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},    {"m24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"sf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},      {"mf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},  {"m16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},  {"m24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
        {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2},
    };
    Scratch dir;
    WriteText(dir / "preset.txt", Preset);
    const std::vector<float> block = PresetBlock(Preset);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / c.name, out = dir / (std::string("out-") + c.name);
        WriteAudio(in, c.format, c.channels);
        const ToolRun r = Tool("apply '" + in + "' '" + out + "' --preset '" + (dir / "preset.txt") + "' --quiet", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The bit depth and bytes per sample must follow the path OpenInput picks for the same
        // subtype: 16-bit in 2 bytes, 24-bit packed in 3, and everything else as 4-byte floats.
        switch (c.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            ExpectSameAsLibrary<short>(in, out, 16, 2, Pack16{}, block);
            break;
        case SF_FORMAT_PCM_24:
            ExpectSameAsLibrary<int>(in, out, 24, 3, Pack24{}, block);
            break;
        default:
            ExpectSameAsLibrary<float>(in, out, 32, 4, PackFloat{}, block);
            break;
        }
    }
}

// Bypass fades land on their frame; a 32-bit integer file takes the float
// path and keeps its format; raw PCM streams through a pipe.
TEST(ToolApply, FadesOtherFormatsAndPipes) {
    Scratch dir;
    const std::string band = "--band 'peaking 1000 Hz 6 dB Q 2' --band 'lowshelf 200 Hz -4 dB Q 0.7'";
    EqPlan plan;
    // The bands are added in command-line order and numbered from 1, as EqOptions::Plan does, so
    // that the plan matches the one the tool builds from the options.
    AddBand("peaking 1000 Hz 6 dB Q 2", 1, &plan);
    AddBand("lowshelf 200 Hz -4 dB Q 0.7", 2, &plan);
    const std::vector<float> block = UploadFor(plan, Rate).words;

    WriteAudio(dir / "f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    ToolRun r = Tool("apply '" + (dir / "f.wav") + "' '" + (dir / "faded.wav") + "' " + band +
                     " --bypass-fade-at 0.1 --bypass-fade-at 0.45 --fade-ms 100 --quiet",
                 dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The toggles are the option times in frames: 0.1 * 44100 = 4410 and 0.45 * 44100 = 19845. A
    // 100 ms fade lasts 4410 frames, so the first ends at 8820, well before the second begins.
    ExpectSameAsLibrary<float>(dir / "f.wav", dir / "faded.wav", 32, 4, PackFloat{}, block, {4410, 19845}, 100);

    WriteAudio(dir / "i32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2);
    r = Tool("apply '" + (dir / "i32.wav") + "' '" + (dir / "i32-out.wav") + "' " + band + " --quiet", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info;
    const std::vector<float> i32 = ReadAll<float>(dir / "i32-out.wav", &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    const std::vector<float> expected =
        Reference(ReadAll<float>(dir / "i32.wav", &info), 2, 32, 4, PackFloat{}, block);
    ASSERT_EQ(i32.size(), expected.size());
    // The file holds integers in steps of 2^-31, about 4.7e-10, while the reference stays in
    // float, so small samples can differ by rounding. The tolerance allows for that and little
    // more.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(i32[i], expected[i], 1e-8) << i;

    // Raw 16-bit PCM in and out through a pipe, as between sox and aplay.
    WriteAudio(dir / "s16.wav", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2);
    // The input has no header in spite of its name, so the sample format and rate must come from
    // --raw and --rate. The shell started by Tool connects the two files to stdin and stdout.
    r = Tool("apply - - --raw s16le --rate 44100 " + band + " < '" + (dir / "s16.wav") + "' > '" + (dir / "s16.out") +
                 "'",
             dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = ReadText(dir / "s16.wav"), cooked = ReadText(dir / "s16.out");
    std::vector<short> source(raw.size() / 2), written(cooked.size() / 2);
    std::memcpy(source.data(), raw.data(), raw.size());
    std::memcpy(written.data(), cooked.data(), cooked.size());
    // Comparing whole vectors also catches output that is too short or too long, such as a lost
    // final partial block.
    EXPECT_EQ(written, Reference(source, 2, 16, 2, Pack16{}, block));
}

TEST(ToolApply, FailuresNameTheProblemAndLeaveNoFile) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    WriteAudio(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6);
    // The unknown type stands on the third line, so the message has to point at bad.txt:3 and not
    // at the valid filter before it.
    WriteText(dir / "bad.txt", "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\nFilter 2: ON XX Fc 200 Hz\n");
    // 30000 Hz is above 22050 Hz, half of the 44100 Hz of in.wav, so this preset can be refused
    // only once the input's rate is known.
    WriteText(dir / "rate.txt", "Filter 1: ON PK Fc 30000 Hz Gain 2 dB Q 1\n");
    WriteText(dir / "good.txt", Preset);
    const std::string in = dir / "in.wav", out = dir / "out.wav";
    struct {
        std::string args;
        std::vector<std::string> expected;
    } const cases[] = {
        {"apply '" + in + "' '" + out + "' --preset '" + (dir / "bad.txt") + "'", {dir / "bad.txt:3", "unknown filter type 'XX'"}},
        {"apply '" + in + "' '" + out + "' --preset '" + (dir / "rate.txt") + "'",
         {dir / "rate.txt:1", "half the sample rate (22050 Hz)"}},
        {"apply '" + in + "' '" + out + "' --preset '" + (dir / "nothere.txt") + "'", {dir / "nothere.txt", "cannot open"}},
        {"apply '" + (dir / "missing.wav") + "' '" + out + "' --preset '" + (dir / "good.txt") + "'",
         {dir / "missing.wav", "No such file"}},
        {"apply '" + (dir / "good.txt") + "' '" + out + "' --preset '" + (dir / "good.txt") + "'", {"cannot read as audio"}},
        {"apply '" + (dir / "six.wav") + "' '" + out + "' --preset '" + (dir / "good.txt") + "'",
         {"has 6 channels; only mono and stereo"}},
        {"apply '" + in + "' '" + out + "' --band 'peaking 1000 Hz 6 dB Q' ", {"--band 1", "Q must be followed by a number"}},
        {"apply '" + in + "' '" + (dir / "out.flac") + "' --format flac --subtype float --band 'gain -1 dB'",
         {"cannot be written"}},
        {"apply '" + in + "' '" + (dir / "nodir/out.wav") + "' --band 'gain -1 dB'", {"cannot create a file in"}},
    };
    // A case passes when the exit status is not zero and each expected fragment occurs somewhere
    // in stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = Tool(c.args, dir.dir);
        EXPECT_NE(r.status, 0);
        for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
        // The five are in.wav, six.wav, bad.txt, rate.txt and good.txt. The count also covers the
        // case that writes to out.flac, which the check on out below would miss, and any hidden
        // temporary file.
        EXPECT_EQ(dir.Files().size(), 5u) << "only the inputs remain";
        EXPECT_FALSE(Exists(out));
    }
    // OUT equal to IN is refused unless asked for, and then replaces it whole.
    const std::string before = ReadText(in);
    ToolRun r = Tool("apply '" + in + "' '" + in + "' --band 'gain -6 dB'", dir.dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(in), before);
    r = Tool("apply '" + in + "' '" + in + "' --band 'gain -6 dB' --in-place --quiet", dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // A gain changes the sample values but not the format or the number of frames, so the size
    // stays the same while the content differs.
    EXPECT_EQ(ReadText(in).size(), before.size());
    EXPECT_NE(ReadText(in), before);
    EXPECT_EQ(dir.Files().size(), 5u);
}

struct CsvPoint {
    double f, db, deg;
};

// The header line must match exactly. A row that does not give three numbers is skipped, so
// callers check how many points came back.
std::vector<CsvPoint> ReadCsv(const std::string& path) {
    std::istringstream in(ReadText(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "frequency_hz,magnitude_db,phase_deg");
    std::vector<CsvPoint> pts;
    while (std::getline(in, line)) {
        CsvPoint p;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &p.f, &p.db, &p.deg) == 3) pts.push_back(p);
    }
    return pts;
}

TEST(ToolResponse, ChartAndCsvShowAPeakAtItsFrequencyAndHeight) {
    Scratch dir;
    WriteText(dir / "pk.txt", "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 2\n");
    const std::string sources[] = {"--band 'peaking 1000 Hz 6 dB Q 2'", "--preset '" + (dir / "pk.txt") + "'"};
    // The same filter is given once as a band and once as a preset line, and both must pass the
    // same checks.
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const ToolRun r = Tool("response " + source + " --rate 48000 -o '" + (dir / "r.svg") + "' --csv '" +
                               (dir / "r.csv") + "'",
                           dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<CsvPoint> pts = ReadCsv(dir / "r.csv");
        ASSERT_GT(pts.size(), 500u);
        EXPECT_NEAR(pts.front().f, 10.0, 0.5);
        // The curve ends at half the sample rate: 48000 / 2 = 24000 Hz.
        EXPECT_DOUBLE_EQ(pts.back().f, 24000.0);
        CsvPoint peak = pts[0];
        // The strict comparison keeps the lowest frequency when several points share the highest
        // value.
        for (const CsvPoint& p : pts) {
            if (p.db > peak.db) peak = p;
        }
        // The tolerance is there because the points of the curve need not include 1000 Hz itself.
        EXPECT_NEAR(peak.f, 1000.0, 8.0);
        EXPECT_NEAR(peak.db, 6.0, 0.005);
        EXPECT_NEAR(peak.deg, 0.0, 1.0);  // a peaking band has no phase shift at its centre
        // Far below and far above its centre a peaking band leaves the level alone, so both ends
        // of the curve must lie at 0 dB.
        EXPECT_NEAR(pts[10].db, 0.0, 0.01);
        EXPECT_NEAR(pts.back().db, 0.0, 0.01);

        const std::string svg = ReadText(dir / "r.svg");
        // Searching backwards from position 0 can match only at the very start, so this tests what
        // the file begins with.
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_NE(svg.find("<polyline"), std::string::npos);
        EXPECT_NE(svg.find(">1k</text>"), std::string::npos);
        EXPECT_NE(svg.find(">+6</text>"), std::string::npos);
        EXPECT_NE(svg.find("Frequency (Hz)"), std::string::npos);
        size_t markers = 0;
        // Counts the occurrences by searching again one character after the last hit; one band
        // must draw one marker.
        for (size_t p = svg.find("class=\"marker\""); p != std::string::npos; p = svg.find("class=\"marker\"", p + 1)) ++markers;
        EXPECT_EQ(markers, 1u);
    }
}

TEST(ToolDemo, WritesTheSignalTheEqualisedSignalAndTheChart) {
    Scratch dir;
    const std::string out = dir / "demo";
    const ToolRun r = Tool("demo '" + out + "' > '" + (dir / "stdout.txt") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(dir / "stdout.txt").find(out), std::string::npos);
    SF_INFO in, eq;
    const std::vector<int> x = ReadAll<int>(out + "/input.wav", &in);
    const std::vector<int> y = ReadAll<int>(out + "/output.wav", &eq);
    EXPECT_EQ(in.channels, 2);
    // At least five seconds of signal, whatever sample rate the demo chose.
    EXPECT_GE(in.frames, 5 * in.samplerate);
    EXPECT_EQ(eq.format, in.format);
    EXPECT_EQ(eq.frames, in.frames);
    EXPECT_NE(x, y);
    EXPECT_NE(ReadText(out + "/response.svg").find("</svg>"), std::string::npos);
    EXPECT_GT(ReadCsv(out + "/response.csv").size(), 500u);
    // The preset it wrote reproduces its output.
    const ToolRun again = Tool("apply '" + out + "/input.wav' '" + (dir / "again.wav") + "' --preset '" + out +
                               "/preset.txt' --quiet",
                           dir.dir);
    ASSERT_EQ(again.status, 0) << again.err;
    // Equality of the whole files covers the headers as well as the samples, so the saved preset
    // has to carry the demo's settings without loss.
    EXPECT_EQ(ReadText(dir / "again.wav"), ReadText(out + "/output.wav"));
}

}  // namespace
