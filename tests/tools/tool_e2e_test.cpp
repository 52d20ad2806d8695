// The real stereq program, run on files generated here: every sample it
// writes must equal what the library, driven directly on the same samples in
// the same format, produces; failures must name the problem and leave no file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eq_plan.h"
#include "tool_run.h"

namespace {

// Runs the command-line program as a child process and judges it by its exit status, its messages
// and the files it leaves. Each test makes its own Scratch folder, writes its inputs there and
// passes shell command lines to Tool, so the tests share no files and can run in any order. For
// audio, the path is WriteAudio, then Tool, then ExpectSameAsLibrary, which reads both files back
// and has Reference compute the expected samples by calling the engine in this process. Response,
// convert, fit and demo runs are checked through the CSV, SVG and preset files they write.
// Expected messages are matched as substrings, so a change of wording in the tool has to be made
// here too.
const char* const Preset =
    "Preamp: -3.5 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
    "Filter 2: ON PK Fc 1000 Hz Gain 4.0 dB Q 1.41\n"
    "Filter 3: OFF PK Fc 3000 Hz Gain 1.0 dB Q 2.00\n"
    "Filter 4: ON HSC Fc 9000 Hz Gain -3.0 dB Q 0.71\n";


// The library driven directly: the file's samples in its own format, blocks
// of StereqFrameLimit frames, a mono channel fed to both sides, in the
// precision the tool runs by default unless told otherwise.
template <typename Sample, typename Pack>
std::vector<Sample> Reference(const std::vector<Sample>& in, int channels, uint8_t bits, size_t bytes, Pack pack,
                              const StereqUpload& block, const std::vector<long long>& toggles = {},
                              int fadeMs = -1, uint32_t precision = PrecisionDouble) {
    // The engine gets two channels even for a mono file. The sample width is the only part of the
    // format that varies here, and the caller must pass bits, bytes and pack that agree, such as
    // 24, 3 and Pack24.
    EffectInstance* e = InitEffect(bits, 2, 1, Rate);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(SetParam(e, ParamPrecision, &precision), 0);
    EXPECT_EQ(SetParam(e, block.param, block.block), 0);
    // The default of -1 leaves the engine's own ramp time untouched. Zero is passed on as a real
    // setting.
    if (fadeMs >= 0) {
        const int32_t ms = fadeMs;
        SetParam(e, ParamRampTimeMs, &ms);
    }
    // Counts frames, not samples: 10 stereo samples are 5 frames, and so are 5 mono ones. The byte
    // buffers hold two sides per frame in both cases.
    const size_t frames = in.size() / channels;
    std::vector<unsigned char> stream(frames * 2 * bytes), out(frames * 2 * bytes);
    for (size_t i = 0; i < frames; ++i) {
        pack.Put(in[i * channels], &stream[(2 * i) * bytes]);
        // With one channel the index is i * 1 + 0, the sample already written to the left side.
        // With two it is i * 2 + 1, the right sample. The formula suits only mono and stereo.
        pack.Put(in[i * channels + channels - 1], &stream[(2 * i + 1) * bytes]);
    }
    bool bypass = false;
    size_t at = 0, next = 0;
    while (at < frames) {
        // Toggles are frame numbers in ascending order. The inner loop uses up those that fall on
        // this frame before any of its audio is processed, so two equal entries cancel out. An
        // entry already behind the current frame would match nothing and hold back the ones after
        // it.
        while (next < toggles.size() && static_cast<size_t>(toggles[next]) == at) {
            bypass = !bypass;
            // Bit 0 carries the wanted bypass state, not a request to flip it, so the local bool
            // has to remember the state between toggles.
            const uint32_t flags = (bypass ? 1u : 0u) | 0x10000u;
            SetParam(e, ParamBypass, &flags);
            ++next;
        }
        size_t n = std::min<size_t>(StereqFrameLimit, frames - at);
        // Ends the block just before the next toggle, so that the next round starts on that frame.
        // With a toggle at 4410 and 4400 frames done, at most 10 frames go through first. The
        // count cannot become 0, because toggles at the current frame were used up above.
        if (next < toggles.size()) n = std::min<size_t>(n, toggles[next] - at);
        // The frame count is passed as 16 bits, so StereqFrameLimit must not exceed 65535 or the
        // cast would cut it.
        Process(&stream[2 * at * bytes], &out[2 * at * bytes], e, static_cast<uint16_t>(n));
        at += n;
    }
    Deallocate(e);
    std::vector<Sample> result(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        // A mono result takes the left side only, slot 2 * i. Both sides were fed the same sample,
        // and a mono file has room for one.
        for (int c = 0; c < channels; ++c) result[i * channels + c] = pack.Get(&out[(2 * i + c) * bytes]);
    }
    return result;
}

// Samples are copied with memcpy because the stream is a plain byte buffer. This also keeps the
// host's byte order, which is what the engine is handed.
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
        // Converting to unsigned before the shift makes dropping the low 8 bits well defined for
        // negative samples. For example 0x12345600 becomes 0x123456 and is stored as the bytes 56
        // 34 12.
        const auto u = static_cast<uint32_t>(v) >> 8;
        p[0] = u & 0xFF, p[1] = (u >> 8) & 0xFF, p[2] = (u >> 16) & 0xFF;
    }
    int Get(const unsigned char* p) const {
        // Puts the three bytes back into the top of the int, so 56 34 12 gives 0x12345600 again.
        // The sign comes back by itself, since the top bit of the third byte lands in the int's
        // sign bit: FF FF FF becomes -256, one 24-bit step below zero.
        return static_cast<int>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    }
};
// Moves the bits unchanged, with no scaling or clamping, which is what allows the float results to
// be compared bit for bit.
struct PackFloat {
    void Put(float v, unsigned char* p) const { std::memcpy(p, &v, 4); }
    float Get(const unsigned char* p) const {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
};

// Reads a whole file as interleaved samples of the requested type and fills info with its header.
// Exactly one of the three read calls is compiled in for short, int or float. Another type would
// compile as well but return zeros.
template <typename Sample>
std::vector<Sample> ReadAll(const std::string& path, SF_INFO* info) {
    *info = SF_INFO{};
    // libsndfile expects the format field to be zero when it opens a self-describing file for
    // reading, hence the reset of info just before.
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    // The failed expectation above does not stop the function, so this return keeps a null handle
    // away from the reads below. The caller then sees an empty vector.
    if (f == nullptr) return {};
    std::vector<Sample> x(info->frames * info->channels);
    if constexpr (std::is_same_v<Sample, short>) sf_readf_short(f, x.data(), info->frames);
    if constexpr (std::is_same_v<Sample, int>) sf_readf_int(f, x.data(), info->frames);
    if constexpr (std::is_same_v<Sample, float>) sf_readf_float(f, x.data(), info->frames);
    sf_close(f);
    return x;
}

// A written file's bytes with the time of writing blanked: float WAVs carry
// it in their PEAK chunk, so two runs a second apart differ there alone.
std::string WithoutPeakTime(std::string bytes) {
    // The chunk starts with a 4-byte name, a 4-byte size and a 4-byte version, so the time is the
    // four bytes at offset 12. They are overwritten, not removed, which keeps the length
    // comparable. Bytes without such a chunk come back as they were.
    const size_t at = bytes.find("PEAK");
    if (at != std::string::npos && at + 16 <= bytes.size()) bytes.replace(at + 12, 4, 4, '\0');
    return bytes;
}

// Turns preset text into the parameter block the engine takes, at the test files' sample rate.
// Only the first upload is returned, so it suits presets that fit in one instance. Longer ones
// need the whole list, as in the chain test.
StereqUpload PresetBlock(const std::string& text) {
    EqPlan plan;
    AddPresetText(text, "preset", PresetOptions{}, &plan);
    return UploadFor(plan, Rate).uploads[0];
}

template <typename Sample, typename Pack>
void ExpectSameAsLibrary(const std::string& in, const std::string& out, uint8_t bits, size_t bytes, Pack pack,
                         const StereqUpload& block, const std::vector<long long>& toggles = {}, int fadeMs = -1,
                         uint32_t precision = PrecisionDouble) {
    // Both files are read as the same Sample type, which has to be the one matching the stored
    // format. A wider or narrower type would bring libsndfile's conversion into the comparison.
    SF_INFO inInfo, outInfo;
    const std::vector<Sample> source = ReadAll<Sample>(in, &inInfo);
    const std::vector<Sample> written = ReadAll<Sample>(out, &outInfo);
    EXPECT_EQ(outInfo.format, inInfo.format);
    EXPECT_EQ(outInfo.channels, inInfo.channels);
    EXPECT_EQ(outInfo.samplerate, inInfo.samplerate);
    const std::vector<Sample> expected =
        Reference(source, inInfo.channels, bits, bytes, pack, block, toggles, fadeMs, precision);
    // Must hold before the loop, which indexes both vectors with one counter. On failure it leaves
    // this helper only, and the calling test goes on.
    ASSERT_EQ(written.size(), expected.size());
    size_t differing = 0, changed = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Compares bytes, not values, so that floats have to agree exactly: 0.0 and -0.0 count as
        // different here although == calls them equal.
        differing += std::memcmp(&written[i], &expected[i], sizeof(Sample)) != 0;
        // Counts the samples that differ from the input. Without this a tool that copied its input
        // and a reference that passed it through would agree, and the test would prove nothing.
        changed += written[i] != source[i];
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(changed, expected.size() / 2);  // the equaliser did act
}

// Covers mono and stereo in 16-bit, 24-bit and float, over WAV, FLAC and AIFF. The table can grow
// by a line, as long as the subtype is one the switch below knows: anything that is neither 16-bit
// nor 24-bit PCM is compared as float.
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
    // Computed once, because the upload depends on the preset and the rate and not on the sample
    // format.
    const StereqUpload block = PresetBlock(Preset);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / c.name, out = dir / (std::string("out-") + c.name);
        WriteAudio(in, c.format, c.channels);
        const ToolRun r = Tool("apply '" + in + "' '" + out + "' --preset '" + (dir / "preset.txt") + "' --quiet", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The mask strips the container and leaves the sample encoding, so WAV, FLAC and AIFF
        // files of one width share a branch. The numbers passed are bits and bytes per sample.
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

// The clip count of the raw 24-bit route (little-endian WAV in and out)
// equals that of the route through libsndfile's ints (big-endian AIFF).
TEST(ToolApply, EveryTwentyFourBitRouteCountsTheSameClipping) {
    Scratch dir;
    // Equalises one generated file and returns the clip count printed in the summary, or -1 if
    // there is none. The run goes without --quiet because the summary is what gets read.
    const auto clipping = [&](const std::string& name, int format) {
        WriteAudio(dir / name, format, 2);
        // A boost at the test signal's loud tone, which then reaches the clip.
        const ToolRun r =
            Tool("apply '" + (dir / name) + "' '" + (dir / ("out-" + name)) + "' --band 'peaking 60 Hz 6 dB Q 1'",
                 dir.dir);
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find("clipping: ");
        EXPECT_NE(at, std::string::npos) << r.err;
        // "clipping: " is 10 characters long, so the substring starts at the number, and stoll
        // stops at the first character after the digits.
        return at == std::string::npos ? -1 : std::stoll(r.err.substr(at + 10));
    };
    const long long raw = clipping("s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Rules out an empty agreement: two runs that clipped nothing, or two summaries without a
    // count (-1 and -1), would pass the equality below.
    EXPECT_GT(raw, 0);
    EXPECT_EQ(raw, clipping("s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24));
}

// Bypass fades land on their frame (here in single precision, which the tool
// runs only when asked); a 32-bit integer file takes the float path and keeps
// its format; raw PCM streams through a pipe.
TEST(ToolApply, FadesOtherFormatsAndPipes) {
    Scratch dir;
    // The same two bands are given to the tool as options and to AddBand as text. Text and order
    // have to stay in step, or the reference would be built from a different equaliser.
    const std::string band = "--band 'peaking 1000 Hz 6 dB Q 2' --band 'lowshelf 200 Hz -4 dB Q 0.7'";
    EqPlan plan;
    AddBand("peaking 1000 Hz 6 dB Q 2", 1, &plan);
    AddBand("lowshelf 200 Hz -4 dB Q 0.7", 2, &plan);
    const StereqUpload block = UploadFor(plan, Rate).uploads[0];

    WriteAudio(dir / "f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    // The first fade turns bypass on and the second turns it off again, so the run covers a fade
    // in both directions.
    ToolRun r = Tool("apply '" + (dir / "f.wav") + "' '" + (dir / "faded.wav") + "' " + band +
                     " --bypass-fade-at 0.1 --bypass-fade-at 0.45 --fade-ms 100 --precision single --quiet",
                 dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The toggle frames are the option's seconds times 44100: 0.1 s is frame 4410 and 0.45 s is
    // frame 19845. Precision has to be passed here because the helper's default is double.
    ExpectSameAsLibrary<float>(dir / "f.wav", dir / "faded.wav", 32, 4, PackFloat{}, block, {4410, 19845}, 100,
                               PrecisionSingle);

    WriteAudio(dir / "i32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2);
    r = Tool("apply '" + (dir / "i32.wav") + "' '" + (dir / "i32-out.wav") + "' " + band + " --quiet", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info;
    const std::vector<float> i32 = ReadAll<float>(dir / "i32-out.wav", &info);
    // Must come before the next ReadAll, which overwrites info with the header of the input file.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    const std::vector<float> expected =
        Reference(ReadAll<float>(dir / "i32.wav", &info), 2, 32, 4, PackFloat{}, block);
    ASSERT_EQ(i32.size(), expected.size());
    // The result was stored as 32-bit integers, so a small rounding step lies between it and the
    // float reference. The tolerance is still strict: from magnitude 0.125 up, neighbouring floats
    // are more than 1e-8 apart, so there the values must be equal.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(i32[i], expected[i], 1e-8) << i;

    // Raw 16-bit PCM in and out through a pipe, as between sox and aplay.
    WriteAudio(dir / "s16.wav", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2);
    // Despite its name the input has no header, which is why the sample format and rate are given
    // as options. The run is not quiet, so the comparison below also shows that the summary stays
    // out of the samples on stdout.
    r = Tool("apply - - --raw s16le --rate 44100 " + band + " < '" + (dir / "s16.wav") + "' > '" + (dir / "s16.out") +
                 "'",
             dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Read as plain bytes, not through libsndfile, since neither file describes itself. Two bytes
    // make one sample.
    const std::string raw = ReadText(dir / "s16.wav"), cooked = ReadText(dir / "s16.out");
    std::vector<short> source(raw.size() / 2), written(cooked.size() / 2);
    std::memcpy(source.data(), raw.data(), raw.size());
    std::memcpy(written.data(), cooked.data(), cooked.size());
    EXPECT_EQ(written, Reference(source, 2, 16, 2, Pack16{}, block));
}

TEST(ToolApply, FailuresNameTheProblemAndLeaveNoFile) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    WriteAudio(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6);
    // The bad filter type stands on the third line, after two good ones, so the expected
    // "bad.txt:3" checks the line number as well as the message.
    WriteText(dir / "bad.txt", "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\nFilter 2: ON XX Fc 200 Hz\n");
    WriteText(dir / "rate.txt", "Filter 1: ON PK Fc 30000 Hz Gain 2 dB Q 1\n");
    WriteText(dir / "good.txt", Preset);
    const std::string in = dir / "in.wav", out = dir / "out.wav";
    // Every string listed for a case has to appear in stderr, in no particular order. Joining dir
    // and "bad.txt:3" gives the full path followed by the line number, as the message prints it.
    // The 30000 Hz filter parses well and fails only against the audio file, whose 44100 Hz rate
    // allows up to 22050 Hz.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = Tool(c.args, dir.dir);
        EXPECT_NE(r.status, 0);
        for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
        // Five files were written above: two audio files and three presets. Counting the folder
        // catches a leftover temporary file too, and not just a finished output. A new input file
        // means raising this number and the one at the end of the test.
        EXPECT_EQ(dir.Files().size(), 5u) << "only the inputs remain";
        EXPECT_FALSE(Exists(out));
    }
    // OUT equal to IN is refused unless asked for, and then replaces it whole.
    const std::string before = ReadText(in);
    // The gain changes the samples but not their number or format, so a file replaced whole keeps
    // its size while its bytes differ. The refused run must leave the bytes exactly as they were.
    ToolRun r = Tool("apply '" + in + "' '" + in + "' --band 'gain -6 dB'", dir.dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(in), before);
    r = Tool("apply '" + in + "' '" + in + "' --band 'gain -6 dB' --in-place --quiet", dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(in).size(), before.size());
    EXPECT_NE(ReadText(in), before);
    EXPECT_EQ(dir.Files().size(), 5u);
}

// OUT's container follows its name (or --format), the samples keep IN's format
// where the container holds it, else the nearest lossless one (said in the
// summary); a name the tool cannot write is refused before anything runs.
TEST(ToolApply, OutputContainerFollowsTheNameOfOut) {
    Scratch dir;
    WriteAudio(dir / "s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
    WriteAudio(dir / "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2);
    WriteAudio(dir / "f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    const std::string band = "--band 'peaking 1000 Hz 4 dB Q 1'";
    // The rows cover a kept sample format, a fallback, lossy targets and an option that overrides
    // the name: FLAC cannot hold float samples, so f.wav becomes 24-bit there, and h.wav is
    // written as CAF because --format wins over the extension.
    struct {
        std::string in, out, extra;
        int format;       // as read back
        const char* note; // in the summary, or empty
    } const cases[] = {
        {"s16.flac", "a.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        {"s24.wav", "b.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"s24.wav", "c.aif", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ""},
        {"f.wav", "d.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "nearest lossless format written"},
        {"f.wav", "e.w64", "", SF_FORMAT_W64 | SF_FORMAT_FLOAT, ""},
        {"s16.flac", "f.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "lossy"},
        {"s16.flac", "g.mp3", "", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "lossy"},
        {"s16.flac", "h.wav", "--format caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out + " " + c.extra);
        const ToolRun r = Tool("apply '" + (dir / c.in) + "' '" + (dir / c.out) + "' " + band + " " + c.extra, dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / c.out).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        // Masked to container and encoding, because libsndfile may also report byte order bits,
        // which the table does not list.
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
        if (c.note[0] != '\0') EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    // The samples of a container change are the library's own.
    SF_INFO info;
    // Uses the a.wav left by the first row. Input and output are both 16-bit, so reading them as
    // short involves no conversion and the comparison can be exact.
    const std::vector<short> source = ReadAll<short>(dir / "s16.flac", &info);
    const std::vector<short> written = ReadAll<short>(dir / "a.wav", &info);
    EqPlan plan;
    AddBand("peaking 1000 Hz 4 dB Q 1", 1, &plan);
    EXPECT_EQ(written, Reference(source, 2, 16, 2, Pack16{}, UploadFor(plan, Rate).uploads[0]));

    // Taken after the successful conversions, so the comparison at the end covers the refused runs
    // alone.
    const size_t files = dir.Files().size();
    for (const std::string& bad : {std::string("x.xyz"), std::string("noextension")}) {
        const ToolRun r = Tool("apply '" + (dir / "s16.flac") + "' '" + (dir / bad) + "' " + band, dir.dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("cannot tell the container from the name"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(".flac"), std::string::npos) << r.err;
    }
    // Opus works at a few fixed rates, and 44100 Hz is not among them. The name is therefore
    // understood and the refusal has to give the rate as its reason.
    const ToolRun r = Tool("apply '" + (dir / "s16.flac") + "' '" + (dir / "o.opus") + "' " + band, dir.dir);
    EXPECT_NE(r.err.find("cannot hold 44100 Hz"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Files().size(), files);
}

// Presets that would leave the audio as it was are errors, not a success.
TEST(ToolApply, PresetsThatWouldNotEqualiseAreRefused) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    // Copied into the scratch folder so that the table can name its presets relative to one place.
    // The test data path is a string literal joined to the file name by the compiler.
    WriteText(dir / "eq6.conf", ReadText(STEREQ_TEST_DATA "/presets/sink-eq6.conf"));
    WriteText(dir / "notes.txt", "Dated: today\nNotes: nothing here\n");
    WriteText(dir / "lsp.json", R"json({"output": {"equalizer": {"num-bands": 1, "left": {"band0": {"type": "Ladder-rej",
        "mode": "RLC (BT)", "frequency": 1000, "gain": 3, "q": 1}}}}})json");
    // The last two rows use one file: its single band is refused as unsupported, and with
    // --skip-unsupported nothing is left to run, which has to be an error as well.
    struct {
        std::string preset, extra;
        const char* expected;
    } const cases[] = {
        {"eq6.conf", "", "every filter in the file is flat"},
        {"notes.txt", "", "holds no filter in a format read here; formats read:"},
        {"lsp.json", "", "band type 'Ladder-rej' in mode 'RLC (BT)'"},
        {"lsp.json", "--skip-unsupported", "every filter of the file was skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset + " " + c.extra);
        const ToolRun r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "out.wav") + "' --preset '" + (dir / c.preset) +
                                   "' " + c.extra,
                               dir.dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "out.wav"));
    }
}

// Twenty-five filters run as a chain of three instances; the summary counts
// the samples at the clip level, and --auto-preamp brings them to none.
TEST(ToolApply, MoreThanTenFiltersRunAsAChainAndClippingIsCounted) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    std::string preset;
    for (int i = 0; i < 25; ++i) {
        // The centre frequencies rise as 40 + 37 * i * i, from 40 Hz to 40 + 37 * 576 = 21352 Hz
        // for the last one. That stays below half of 44100 Hz; a 26th filter would land at 23165
        // Hz and be refused. The 9 dB on the first filter drives the signal into clipping.
        preset += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(40 + 37 * i * i) + " Hz Gain " +
                  (i == 0 ? "9" : "1.5") + " dB Q 1.2\n";
    }
    WriteText(dir / "room.txt", preset);
    ToolRun r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "out.wav") + "' --preset '" + (dir / "room.txt") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("25 sections in a chain of 3 instances"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("samples at the equaliser's clip level"), std::string::npos) << r.err;
    // The check above would also accept a count of zero, so zero is excluded here. The text cannot
    // match a count such as 10, since the digit has to follow the space directly.
    EXPECT_EQ(r.err.find("clipping: 0 samples"), std::string::npos) << r.err;

    // The same samples through the host library's chain directly.
    SF_INFO info;
    const std::vector<short> source = ReadAll<short>(dir / "in.wav", &info);
    const std::vector<short> written = ReadAll<short>(dir / "out.wav", &info);
    EqPlan plan;
    AddPresetText(preset, "room.txt", PresetOptions{}, &plan);
    const EqUpload up = UploadFor(plan, Rate);
    // Confirms the number of uploads before the literal 3 is passed below together with a pointer
    // to them.
    ASSERT_EQ(up.Instances(), 3);
    StereqChain* chain = StereqChainCreate(16, 1, Rate);
    const uint32_t precision = PrecisionDouble;  // the tool's default, on every instance
    ASSERT_EQ(StereqChainSetEngineParam(chain, ParamPrecision, &precision), StereqOk);
    ASSERT_EQ(StereqChainSetUploads(chain, up.uploads.data(), 3), StereqHostOk);
    std::vector<short> expected = source;
    // Processes in place, with the same buffer as input and output. The length is in frames, hence
    // half the number of interleaved samples.
    StereqChainProcess(chain, expected.data(), expected.data(), static_cast<uint32_t>(expected.size() / 2));
    StereqChainFree(chain);
    EXPECT_EQ(written, expected);

    r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "out2.wav") + "' --preset '" + (dir / "room.txt") + "' --auto-preamp",
             dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preamp lowered by"), std::string::npos) << r.err;
    // The same preset clipped in the run above, so a count of zero shows that the lowered preamp
    // took effect.
    EXPECT_NE(r.err.find("clipping: 0 samples"), std::string::npos) << r.err;
}

// A preset per channel (--left/--right, or Channel: sections of one file):
// each output channel is that channel of the file equalised with its own
// preset alone, in every sample format and both precisions; a mono file is
// refused; the response draws both curves.
TEST(ToolApply, EachChannelGetsItsOwnPreset) {
    Scratch dir;
    const std::string left = "Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 4 dB Q 1\n";
    const std::string right =
        "Preamp: -1 dB\nFilter 1: ON PK Fc 3000 Hz Gain -6 dB Q 2\nFilter 2: ON HP Fc 40 Hz Q 0.9\n"
        "Filter 3: ON HSC Fc 8000 Hz Gain 2 dB Q 0.7\n";
    // The two presets differ in preamp, in filter types and in number of filters, so swapped
    // channels or a setting leaking from one side to the other would show in the samples.
    WriteText(dir / "l.txt", left);
    WriteText(dir / "r.txt", right);
    WriteText(dir / "both.txt", "Channel: L\n" + left + "Channel: R\n" + right);
    for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
        WriteAudio(dir / "in.wav", SF_FORMAT_WAV | subtype, 2);
        for (const char* precision : {"double", "single"}) {
            SCOPED_TRACE(std::to_string(subtype) + " " + precision);
            const std::string tail = std::string(" --quiet --precision ") + precision;
            // Runs the tool on the current in.wav with the current precision and reports failure
            // without ending the test. It is called four times per combination: once with a preset
            // for each side, once with the sectioned file, and once with each preset on both
            // channels.
            auto apply = [&](const std::string& out, const std::string& eq) {
                const ToolRun r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / out) + "' " + eq + tail, dir.dir);
                EXPECT_EQ(r.status, 0) << r.err;
            };
            apply("lr.wav", "--left '" + (dir / "l.txt") + "' --right '" + (dir / "r.txt") + "'");
            apply("sections.wav", "--preset '" + (dir / "both.txt") + "'");
            apply("l.wav", "--preset '" + (dir / "l.txt") + "'");
            apply("r.wav", "--preset '" + (dir / "r.txt") + "'");
            SF_INFO info;
            // Reading as float loses nothing for the formats used: 16-bit and 24-bit samples fit
            // exactly into a float's 24-bit significand, so equality below means equal stored
            // samples.
            const std::vector<float> lr = ReadAll<float>(dir / "lr.wav", &info);
            const std::vector<float> l = ReadAll<float>(dir / "l.wav", &info);
            const std::vector<float> r = ReadAll<float>(dir / "r.wav", &info);
            ASSERT_EQ(lr.size(), l.size());
            // Even indices are left and odd ones right. The left side must match the file made
            // with the left preset alone, and the right side the file made with the right one.
            for (size_t i = 0; i < lr.size(); i += 2) {
                ASSERT_EQ(lr[i], l[i]) << i;
                ASSERT_EQ(lr[i + 1], r[i + 1]) << i;
            }
            // Whole files are compared, headers included. The writing time has to be blanked first
            // because two float files made across a change of second would differ in it.
            EXPECT_EQ(WithoutPeakTime(ReadText(dir / "lr.wav")), WithoutPeakTime(ReadText(dir / "sections.wav")));
        }
    }
    WriteAudio(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
    // Giving a preset for one side is enough to make the two channels differ, so the mono file is
    // refused without --right being present.
    ToolRun r = Tool("apply '" + (dir / "mono.wav") + "' '" + (dir / "m.wav") + "' --left '" + (dir / "l.txt") + "'", dir.dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is mono, and the equaliser treats the two channels differently"), std::string::npos) << r.err;
    r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "m.wav") + "' --left '" + (dir / "l.txt") + "' --side '" +
                 (dir / "r.txt") + "'",
             dir.dir);
    EXPECT_NE(r.err.find("--left/--right and --mid/--side cannot be mixed"), std::string::npos) << r.err;

    r = Tool("response --left '" + (dir / "l.txt") + "' --right '" + (dir / "r.txt") + "' --csv '" + (dir / "r.csv") +
                 "' -o '" + (dir / "r.svg") + "'",
             dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = ReadText(dir / "r.csv");
    // rfind with position 0 can match only at the start, which makes this a test for a prefix. It
    // pins the column names and their order.
    EXPECT_EQ(csv.rfind("frequency_hz,left_db,left_deg,right_db,right_deg\n", 0), 0u) << csv.substr(0, 80);
    const std::string svg = ReadText(dir / "r.svg");
    EXPECT_NE(svg.find(">left</text>"), std::string::npos);
    EXPECT_NE(svg.find(">right</text>"), std::string::npos);
    EXPECT_NE(svg.find("R: PK 3000 Hz"), std::string::npos);
}

// A published twenty-filter room-correction export, as written and with its
// thousands grouped by a blank: both run as a chain of two instances, alike.
TEST(ToolApply, TwentyFilterRoomCorrectionExportsRun) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2);
    const std::string presets[] = {STEREQ_TEST_DATA "/presets/Focusrite 2nd Gen Correction Filter 20241014.txt",
                                   STEREQ_TEST_DATA "/presets/Focusrite 2nd Gen Correction Filter 20241014 (grouped thousands).txt"};
    for (int i = 0; i < 2; ++i) {
        const ToolRun r = Tool("apply '" + (dir / "in.wav") + "' '" + dir.dir + "/out" + std::to_string(i) + ".wav' --preset '" +
                                   presets[i] + "' --auto-preamp",
                               dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("20 sections in a chain of 2 instances"), std::string::npos) << r.err;
    }
    // Whole files can be compared as they are, since 24-bit PCM WAVs carry no time of writing. One
    // thousand read as 1 in the grouped file would change the filters and with them the samples.
    EXPECT_EQ(ReadText(dir / "out0.wav"), ReadText(dir / "out1.wav"));
}

// Bad input of every kind the tool meets, through the real program: each is
// refused with a message in our words (and libsndfile's after, for audio),
// and no output is left behind.
TEST(ToolApply, RefusesBadPresetsAndAudioInOurWords) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    WriteText(dir / "headers.txt", "Filter Settings file\nEqualiser: Generic\nDated: today\n");
    // C's strtod would read 0x1p3 as the hexadecimal float 1 * 2^3 = 8, so a plain library
    // conversion would accept it silently. The test requires ordinary decimal numbers.
    WriteText(dir / "junk.txt", "Preamp: 0x1p3 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n");
    WriteText(dir / "loud.txt", "Preamp: 1000 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n");
    // A UTF-16 byte order mark followed by two UTF-16 characters. The length of 6 is given because
    // the text has zero bytes in it, and the usual constructor would stop at the first.
    WriteText(dir / "wide.txt", std::string("\xFF\xFE" "P\0r\0", 6));
    WriteText(dir / "text.wav", "not audio\n");
    mkdir((dir / "folder").c_str(), 0777);
    // Nobody writes to this FIFO, so opening it for reading in the ordinary way would block, and
    // /dev/zero in the table below has no end. The tool has to look at the kind of file before it
    // reads, or this test would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A header that claims a million samples a second.
    {
        SF_INFO info{};
        // libsndfile takes rate, channels and format from here when it opens a file for writing.
        // The 64 zeros written below are 32 stereo frames, enough for a well-formed file whose
        // rate is its one problem.
        info.samplerate = 1000000, info.channels = 2, info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((dir / "fast.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const short zeros[64] = {};
        sf_writef_short(f, zeros, 32);
        sf_close(f);
    }
    // 403 bytes are 100 whole frames of 4 bytes and 3 bytes more, the number the expected message
    // names.
    WriteText(dir / "partial.raw", std::string(4 * 100 + 3, '\x10'));
    // Counted after the last input is made, with the folder and the FIFO in place. An input added
    // below this line would make every case fail.
    const size_t inputs = dir.Files().size();
    const std::string in = dir / "in.wav", out = dir / "out.wav", band = " --band 'gain -1 dB'";
    // Builds the command line for an input and a preset. An empty preset means that the audio is
    // what is being tested, so a harmless gain band takes its place.
    const auto apply = [&](const std::string& input, const std::string& preset) {
        return "apply '" + input + "' '" + out + "' " + (preset.empty() ? band : "--preset '" + preset + "'");
    };
    struct {
        std::string args;
        std::vector<std::string> expected;
    } const cases[] = {
        {apply(in, dir / "headers.txt"), {dir / "headers.txt: holds no filter in a format read here; formats read:"}},
        {apply(in, dir / "junk.txt"), {dir / "junk.txt:1: Preamp value '0x1p3' is not a number"}},
        {apply(in, dir / "loud.txt"), {dir / "loud.txt:1: Preamp 1000 dB is outside -60 to 60 dB"}},
        {apply(in, dir / "wide.txt"), {dir / "wide.txt: holds no filter"}},
        {apply(in, dir / "folder"), {dir / "folder: is a directory, not a preset file"}},
        {apply(in, dir / "fifo"), {dir / "fifo: is a pipe (FIFO), not a preset file"}},
        {apply(in, "/dev/zero"), {"/dev/zero: is a device, not a preset file"}},
        {apply(dir / "text.wav", ""), {dir / "text.wav: cannot read as audio: not an audio format read here (libsndfile:"}},
        {apply(dir / "fast.wav", ""), {"fast.wav: has a sample rate of 1000000 Hz; the equaliser runs at 1 to 768000 Hz"}},
        {"apply - '" + out + "' --raw s16le --rate 44100.5" + band + " < '" + (dir / "partial.raw") + "'",
         {"--rate must be a whole number from 1000 to 768000 Hz, not 44100.5"}},
        {"apply - '" + out + "' --format wav --raw s16le --rate 44100" + band + " < '" + (dir / "partial.raw") + "'",
         {"stdin: the stream ended inside a frame: its last 3 bytes (less than one frame of 4) were not equalised"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = Tool(c.args, dir.dir);
        EXPECT_NE(r.status, 0);
        for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
        EXPECT_EQ(dir.Files().size(), inputs) << "only the inputs remain";
    }
}


// OUT is replaced whole only when it is a regular file; a device or FIFO is
// written in place and stays what it is; a link keeps pointing at its file,
// which gets the output; temporary files of a killed run are cleared away.
TEST(ToolApply, WritesDevicesPipesAndLinksAsWhatTheyAre) {
    Scratch dir;
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    const std::string band = " --band 'peaking 1000 Hz 3 dB Q 1' --quiet";
    const std::string in = dir / "in.wav";

    // A null device: our own node when we may make one, so a fault cannot harm the system's.
    std::string null = "/dev/null";
    if (geteuid() == 0 && mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) null = dir / "null";
    // Neither name for the device has an extension and no --format is given, yet the run has to
    // succeed.
    ToolRun r = Tool("apply '" + in + "' '" + null + "'" + band, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the name itself and would show a regular file or link put in the device's
    // place.
    ASSERT_EQ(lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A FIFO takes a format that streams; one that rewrites its header is refused, saying why.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        // The reader has to exist before the tool starts, because opening a FIFO for writing
        // blocks until someone has it open for reading. Finish then hands over what was streamed.
        FifoReader reader(dir / "fifo");
        r = Tool("apply '" + in + "' '" + (dir / "fifo") + "' --format flac" + band, dir.dir);
        const std::string streamed = reader.Finish();
        EXPECT_EQ(r.status, 0) << r.err;
        // A FLAC stream begins with these four characters. Checking them and the length shows that
        // encoded audio came through, not just an opened and closed pipe.
        EXPECT_EQ(streamed.substr(0, 4), "fLaC");
        EXPECT_GT(streamed.size(), 1000u);
    }
    {
        FifoReader reader(dir / "fifo");
        r = Tool("apply '" + in + "' '" + (dir / "fifo") + "'" + band, dir.dir);
        // Ends the reader even though nothing useful was sent. The bytes are not checked, as the
        // refusal is judged by the status and the message.
        reader.Finish();
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("a pipe cannot take WAV"), std::string::npos) << r.err;
    }
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Links, to an existing file in another folder and to one not there yet.
    mkdir((dir / "sub").c_str(), 0777);
    WriteText(dir / "sub/real.wav", "old");
    // Set by chmod because the mode at creation also depends on the umask. 0640 differs from the
    // usual 0644, so a replacement made with default permissions would be noticed.
    chmod((dir / "sub/real.wav").c_str(), 0640);
    // Relative targets are resolved from the folder the link lies in, not from the working
    // directory, so the tool has to find sub/real.wav through the link's own place.
    ASSERT_EQ(symlink("sub/real.wav", (dir / "link.wav").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.wav", (dir / "dangling.wav").c_str()), 0);
    for (const char* link : {"link.wav", "dangling.wav"}) {
        SCOPED_TRACE(link);
        r = Tool("apply '" + in + "' '" + (dir / link) + "'" + band, dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // lstat checks that the link is still a link, while the read below follows it and must
        // find the full audio: Frames stereo frames, which is 2 * Frames samples.
        ASSERT_EQ(lstat((dir / link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        SF_INFO info;
        EXPECT_EQ(ReadAll<short>(dir / link, &info).size(), static_cast<size_t>(2 * Frames));
    }
    ASSERT_EQ(stat((dir / "sub/real.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

    // Leftovers: one whose writer is gone is removed, one whose writer lives
    // (this test) is kept, one without a process id is reported.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // Leftovers are recognised by name: a dot, the output's name, ".stereq-", the writer's process
    // id and a suffix. They must be named after out.wav, the output of the run below, to be
    // considered by it.
    const std::string dead = ".out.wav.stereq-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live = ".out.wav.stereq-" + std::to_string(getpid()) + "-Xy34Zw";
    const std::string old = ".out.wav.stereq-Qq56Rr";
    for (const std::string& f : {dead, live, old}) WriteText(dir / f, "partial");
    r = Tool("apply '" + in + "' '" + (dir / "out.wav") + "'" + band, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(dir / dead));
    EXPECT_TRUE(Exists(dir / live));
    EXPECT_TRUE(Exists(dir / old));
    // Both messages have to appear although the run is quiet: --quiet drops the summary, not news
    // about files found in the user's folder.
    EXPECT_NE(r.err.find("removed " + (dir / dead) + ", left by an earlier run"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find((dir / old) + " looks like a temporary file left by an earlier run"), std::string::npos) << r.err;
}

struct CsvPoint {
    double f, db, deg;
};

// Reads a response CSV for a single curve; the header written for separate left and right presets
// fails the check. Lines that do not hold three numbers are skipped without a word, so callers
// also check the number of points.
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
    // The same bell written as an option and as a preset file. Both have to give the same numbers,
    // so one set of checks serves for the two.
    const std::string sources[] = {"--band 'peaking 1000 Hz 6 dB Q 2'", "--preset '" + (dir / "pk.txt") + "'"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const ToolRun r = Tool("response " + source + " --rate 48000 -o '" + (dir / "r.svg") + "' --csv '" +
                               (dir / "r.csv") + "'",
                           dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("peak gain +6.00 dB at 1000 Hz (preamp included)"), std::string::npos) << r.err;
        const std::vector<CsvPoint> pts = ReadCsv(dir / "r.csv");
        ASSERT_GT(pts.size(), 500u);
        EXPECT_NEAR(pts.front().f, 10.0, 0.5);
        // The last point is half of the 48000 Hz rate, exactly, while the first need only lie near
        // 10 Hz.
        EXPECT_DOUBLE_EQ(pts.back().f, 24000.0);
        CsvPoint peak = pts[0];
        for (const CsvPoint& p : pts) {
            // A strict comparison, so among equal values the first is kept.
            if (p.db > peak.db) peak = p;
        }
        EXPECT_NEAR(peak.f, 1000.0, 8.0);
        EXPECT_NEAR(peak.db, 6.0, 0.005);
        EXPECT_NEAR(peak.deg, 0.0, 1.0);  // a peaking band has no phase shift at its centre
        // The eleventh point, near the low end, and the last one both lie far from the 1000 Hz
        // bell and have to be flat. Together with the peak this shows a bell and not a raised
        // level.
        EXPECT_NEAR(pts[10].db, 0.0, 0.01);
        EXPECT_NEAR(pts.back().db, 0.0, 0.01);

        const std::string svg = ReadText(dir / "r.svg");
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_NE(svg.find("<polyline"), std::string::npos);
        EXPECT_NE(svg.find(">1k</text>"), std::string::npos);
        EXPECT_NE(svg.find(">+6</text>"), std::string::npos);
        EXPECT_NE(svg.find("Frequency (Hz)"), std::string::npos);
        size_t markers = 0;
        // Counts occurrences by searching on from one character past the last hit. One filter has
        // to give exactly one marker.
        for (size_t p = svg.find("class=\"marker\""); p != std::string::npos; p = svg.find("class=\"marker\"", p + 1)) ++markers;
        EXPECT_EQ(markers, 1u);
    }
    // Narrow and low, where FFT bins would miss the peak: the CSV has the
    // filter's own frequency, and there the bell's gain exactly.
    WriteText(dir / "low.txt", "Filter 1: ON PK Fc 20 Hz Gain 6 dB Q 10\n");
    const ToolRun low = Tool("response --preset '" + (dir / "low.txt") + "' --csv '" + (dir / "low.csv") + "'", dir.dir);
    ASSERT_EQ(low.status, 0) << low.err;
    bool found = false;
    for (const CsvPoint& p : ReadCsv(dir / "low.csv")) {
        // An exact comparison of doubles is meant: the point has to be written as 20 Hz itself,
        // not as the nearest bin.
        if (p.f != 20.0) continue;
        found = true;
        EXPECT_NEAR(p.db, 6.0, 1e-4);
    }
    // Without this the loop would pass when the CSV had no point at 20 Hz at all, since each other
    // point is skipped.
    EXPECT_TRUE(found);
}

// convert writes each format, chosen by OUT's extension or --to; reading the
// result back gives the same measured response.
TEST(ToolConvert, EveryFormatReadsBackWithTheSameResponse) {
    Scratch dir;
    const std::string source = STEREQ_TEST_DATA "/presets/AKG_K702_EQ_CamillaDSP_ORA_140621.yml";
    ToolRun r = Tool("response --preset '" + source + "' --csv '" + (dir / "ref.csv") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<CsvPoint> ref = ReadCsv(dir / "ref.csv");
    // An entry is an output name, in two cases followed by an option. With --to, f.txt becomes a
    // PipeWire configuration although .txt would choose another format.
    for (const std::string out : {"a.txt", "b.yml", "c.json", "d.conf", "e.bq --to biquads", "f.txt --to pipewire"}) {
        SCOPED_TRACE(out);
        // The output is left unquoted so that the shell splits "e.bq --to biquads" into name and
        // option. The scratch path must therefore contain no blanks.
        r = Tool("convert '" + source + "' -o " + dir.dir + "/" + out, dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("wrote"), std::string::npos) << r.err;
        // Keeps the name up to the first blank. Where there is none, find returns npos and substr
        // keeps the whole string.
        const std::string written = dir.dir + "/" + out.substr(0, out.find(' '));
        r = Tool("response --preset '" + written + "' --csv '" + (dir / "back.csv") + "'", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both are on the same FFT bins (plus each file's marker bins): compare the common ones.
        std::map<double, double> back;
        // Keyed by the frequency as parsed. Equal text in the two files gives equal doubles, so
        // shared bins are found by exact lookup.
        for (const CsvPoint& p : ReadCsv(dir / "back.csv")) back[p.f] = p.db;
        double worst = 0.0;
        size_t compared = 0;
        for (const CsvPoint& p : ref) {
            const auto b = back.find(p.f);
            // Skips points that one file alone has, and the ends of the range: below 20 Hz and
            // above 0.45 * 48000 = 21600 Hz.
            if (b == back.end() || p.f < 20.0 || p.f > 0.45 * 48000.0) continue;
            worst = std::max(worst, std::fabs(b->second - p.db));
            ++compared;
        }
        // If the grids had little in common, the worst difference would stay at 0 and pass
        // unnoticed. This makes sure that enough points were compared.
        EXPECT_GT(compared, 500u);
        EXPECT_LE(worst, 0.01);
    }
    r = Tool("convert '" + source + "' -o '" + (dir / "x.wav") + "'", dir.dir);
    EXPECT_NE(r.err.find("cannot tell the format from the name"), std::string::npos) << r.err;
}

// convert --auto-preamp writes a preset whose peak gain is at most 0 dB in
// every format, and leaves a preset already below it alone.
TEST(ToolConvert, AutoPreampKeepsThePeakAtMostZeroDecibels) {
    Scratch dir;
    const std::string source = STEREQ_TEST_DATA "/presets/steamos-sink-eq6.conf";  // boosts, no preamp
    for (const std::string out : {"a.txt", "b.yml", "c.json", "d.conf"}) {
        SCOPED_TRACE(out);
        ToolRun r = Tool("convert '" + source + "' -o '" + (dir / out) + "' --auto-preamp --rate 44100", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("preamp lowered by"), std::string::npos) << r.err;
        r = Tool("response --preset '" + (dir / out) + "' --rate 44100 -o '" + (dir / "r.svg") + "'", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Starts at a value that fails the check below, so a number that cannot be parsed does not
        // pass as a low peak.
        double peak = 1.0;
        const size_t at = r.err.find("peak gain ");
        ASSERT_NE(at, std::string::npos) << r.err;
        std::sscanf(r.err.c_str() + at, "peak gain %lf", &peak);
        // The gain is printed with two decimals, so 0.005 admits 0.00 and rejects +0.01. The lower
        // bound shows that the preamp was lowered no further than needed.
        EXPECT_LE(peak, 0.005) << r.err;
        EXPECT_GT(peak, -0.05) << r.err;
    }
    // A cut of 4 dB under a preamp of -3 dB peaks at -3 dB, already below zero, so the preamp has
    // to come out as it went in.
    WriteText(dir / "cut.txt", "Preamp: -3 dB\nFilter: ON PK Fc 100 Hz Gain -4 dB Q 1\n");
    const ToolRun r = Tool("convert '" + (dir / "cut.txt") + "' -o '" + (dir / "e.txt") + "' --auto-preamp", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preamp unchanged"), std::string::npos) << r.err;
    EXPECT_NE(ReadText(dir / "e.txt").find("Preamp: -3 dB"), std::string::npos);
}

// fit writes the fitted filters as a preset and prints the error; a
// GraphicEQ file given to --preset is fitted the same way and says so.
TEST(ToolFit, WritesTheFitAsAPresetAndGraphicEqPresetsAreFitted) {
    Scratch dir;
    const std::string graphic = STEREQ_TEST_DATA "/autoeq/AKG K702 GraphicEQ.txt";
    ToolRun r = Tool("fit '" + graphic + "' -o '" + (dir / "fit.txt") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike the other commands' summaries, the result of a fit is looked for on stdout.
    EXPECT_NE(r.out.find("fitted 10 filters to"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dB RMS (20 Hz to 16 kHz)"), std::string::npos) << r.out;
    EXPECT_NE(ReadText(dir / "fit.txt").find("Filter 10: ON PK"), std::string::npos);

    // The GraphicEQ file as a preset runs the very sections of the fitted file.
    r = Tool("response --preset '" + (dir / "fit.txt") + "' --csv '" + (dir / "a.csv") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool("response --preset '" + graphic + "' --csv '" + (dir / "b.csv") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("a GraphicEQ curve, fitted with 10 filters"), std::string::npos) << r.err;
    // Compares the text of the two CSVs, so the preset written by fit has to carry enough digits
    // to give back the same filters that were fitted.
    EXPECT_EQ(ReadText(dir / "a.csv"), ReadText(dir / "b.csv"));
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2);
    r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "a.wav") + "' --preset '" + (dir / "fit.txt") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool("apply '" + (dir / "in.wav") + "' '" + (dir / "b.wav") + "' --preset '" + graphic + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("a GraphicEQ curve, fitted with 10 filters"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir / "a.wav"), ReadText(dir / "b.wav"));

    // A frequency,dB table, another count and format; then what is refused.
    WriteText(dir / "target.csv", "frequency,raw,equalization\n20,0,4\n200,0,0\n2000,0,-3\n20000,0,1\n");
    // The raw column is 0 throughout. Taking it for the target would give a flat curve, which fit
    // refuses, so success shows that the equalization column was used.
    r = Tool("fit '" + (dir / "target.csv") + "' --filters 3 -o '" + (dir / "fit.yml") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fitted 3 filters"), std::string::npos) << r.out;
    EXPECT_NE(ReadText(dir / "fit.yml").find("type: Biquad"), std::string::npos);
    // The curve lies at -3 dB from end to end. A constant offset has no shape to fit, so it counts
    // as flat although it is not zero.
    WriteText(dir / "flat.txt", "GraphicEQ: 20 -3; 20000 -3\n");
    struct {
        std::string args;
        const char* error;
    } const refusals[] = {
        {"'" + (dir / "flat.txt") + "' -o '" + (dir / "x.txt") + "'", "the curve is flat"},
        {"'" + graphic + "' -o '" + (dir / "x.txt") + "' --filters 41", "--filters must be a whole number from 1 to 40"},
        {"'" + graphic + "' -o '" + (dir / "x.wav") + "'", "cannot tell the format from the name"},
        {"'" + graphic + "'", "needs -o OUT"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.args);
        r = Tool("fit " + c.args, dir.dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir / "x.txt"));
    }
}

TEST(ToolDemo, WritesTheSignalTheEqualisedSignalAndTheChart) {
    Scratch dir;
    const std::string out = dir / "demo";
    // Stdout goes to a file by redirection, and the test then looks there for the folder's name.
    const ToolRun r = Tool("demo '" + out + "' > '" + (dir / "stdout.txt") + "'", dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(dir / "stdout.txt").find(out), std::string::npos);
    SF_INFO in, eq;
    const std::vector<int> x = ReadAll<int>(out + "/input.wav", &in);
    const std::vector<int> y = ReadAll<int>(out + "/output.wav", &eq);
    EXPECT_EQ(in.channels, 2);
    // At least five seconds of audio, written as frames against the sample rate so that the check
    // does not depend on which rate the demo uses.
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
    // Repeats the equalisation from the written preset with default options. Equal bytes mean that
    // the preset file describes the demo's filters without loss.
    EXPECT_EQ(ReadText(dir / "again.wav"), ReadText(out + "/output.wav"));
}

}  // namespace

namespace {

// Writes given float samples unchanged, which the tests need for values that a generated signal
// would not contain. x is interleaved, so its size must be a multiple of channels. The fatal
// assertion is possible here because the function returns nothing.
void WriteFloats(const std::string& path, const std::vector<float>& x, int channels) {
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size() / channels));
    sf_close(f);
}

}  // namespace

// A NaN or infinite input sample would silence the rest of the engine's
// block: by default each is replaced by 0 (the output then equals that of the
// input with zeros there, and a warning counts them even with --quiet);
// --non-finite error stops at the first, naming it, and writes nothing.
TEST(ToolApply, NonFiniteInputSamplesAreReplacedOrRefused) {
    Scratch dir;
    const std::string band = " --band 'peaking 1000 Hz 6 dB Q 1'";
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<float> x(static_cast<size_t>(Frames) * channels), clean;
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
        // Copied while x is still finite. From here on the two differ only at the indices replaced
        // below.
        clean = x;
        // Indices count interleaved samples. In stereo, 3 is frame 1 on the right, 1500 and 1501
        // are both sides of frame 750, and 8193 is frame 4096 on the right; in mono they are five
        // different frames. The last sample is included so that the end of the file is covered.
        const size_t bad[] = {3, 1500, 1501, static_cast<size_t>(4096 * channels + 1), x.size() - 1};
        const float values[] = {NAN, INFINITY, -INFINITY, NAN, -NAN};
        for (size_t k = 0; k < 5; ++k) {
            x[bad[k]] = values[k];
            clean[bad[k]] = 0.0f;
        }
        WriteFloats(dir / "bad.wav", x, channels);
        WriteFloats(dir / "clean.wav", clean, channels);
        ToolRun r = Tool("apply '" + (dir / "bad.wav") + "' '" + (dir / "a.wav") + "'" + band + " --quiet", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The count equals the number of indices above and has to change with them.
        EXPECT_NE(r.err.find("5 input samples NaN or infinite, replaced by 0"), std::string::npos) << r.err;
        r = Tool("apply '" + (dir / "clean.wav") + "' '" + (dir / "b.wav") + "'" + band + " --quiet", dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The samples (float WAV headers carry a timestamp in their PEAK chunk).
        SF_INFO info;
        const std::vector<float> replaced = ReadAll<float>(dir / "a.wav", &info);
        EXPECT_EQ(replaced, ReadAll<float>(dir / "b.wav", &info));
        for (float v : replaced) ASSERT_TRUE(std::isfinite(v));
        // Raw float samples on stdin take the same way.
        if (channels == 2) {
            // Takes the bytes of the vector as they lie in memory, which are f32le on a
            // little-endian host.
            std::string raw(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(float));
            WriteText(dir / "bad.f32", raw);
            r = Tool("apply - '" + (dir / "c.wav") + "' --raw f32le --rate 44100" + band + " < '" + (dir / "bad.f32") +
                         "'",
                     dir.dir);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadAll<float>(dir / "c.wav", &info), ReadAll<float>(dir / "b.wav", &info));
        }
        r = Tool("apply '" + (dir / "bad.wav") + "' '" + (dir / "e.wav") + "'" + band + " --non-finite error", dir.dir);
        EXPECT_EQ(r.status, 1);
        // The first bad sample is index 3: frame 3 in mono, and in stereo 3 / 2 = frame 1 with
        // remainder 1, the right side. At 44100 Hz both lie less than 0.1 ms in, hence 0.000 s.
        EXPECT_NE(r.err.find("bad.wav: frame " + std::to_string(3 / channels) + (channels == 2 ? " (right)" : "") +
                             " at 0.000 s is NaN, not a sample value"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(Exists(dir / "e.wav"));
    }
    const ToolRun r = Tool("apply '" + (dir / "bad.wav") + "' '" + (dir / "e.wav") + "'" + band + " --non-finite keep", dir.dir);
    EXPECT_NE(r.err.find("--non-finite takes zero or error"), std::string::npos) << r.err;
}

namespace {

// Quotes text with the host library's own function, so the test searches for exactly the form the
// configuration should contain. The buffer allows six output bytes for each input byte and three
// more.
std::string SpaQuoted(const std::string& text) {
    std::vector<char> out(text.size() * 6 + 3);
    size_t length = 0;
    EXPECT_EQ(StereqQuoteText(StereqQuoteSpaJson, text.data(), text.size(), out.data(), out.size(), &length, nullptr, 0),
              StereqHostOk);
    return std::string(out.data(), length);
}

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
    // Moves on past the inserted text, so a replacement that contains the search text is not
    // replaced again. The search text must not be empty: an empty one matches at every position
    // and the loop would not end.
    for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size()) s->replace(at, from.size(), to);
}

}  // namespace

// A description or a preset's file name written into the configuration can
// end neither its string nor its comment line: with each replaced by a plain
// one, the configuration is exactly the plain one's.
TEST(ToolPipewire, DescriptionsAndFileNamesCannotEndTheirField) {
    Scratch dir;
    WriteText(dir / "p.txt", "Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n");
    // Without -o the configuration goes to stdout, so plain.out is what the files written below
    // are compared with.
    const ToolRun plain = Tool("pipewire '" + (dir / "p.txt") + "' --description plain", dir.dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Texts that try to end a line, a string, a list or a comment, by way of newlines, quotes,
    // brackets and Unicode line breaks. They must contain no slash, since they become part of a
    // file name, and no single quote, since the command below puts them between single quotes.
    const std::string hostile[] = {"two\nlines", "}]\ncontext.modules = [ { name = libpipewire-module-x } ]",
                                   "# hash \"quote\" \\ back {brace} [bracket] = :", "cr\rtab\tnel\xc2\x85 ls\xe2\x80\xa8"};
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        // The distance from the start of the array is the index, which gives names x0 to x3. It
        // works because text is a reference into the array and not a copy.
        const std::string named = dir / ("x" + std::to_string(&text - hostile) + ".txt");
        const std::string file = named.substr(0, named.size() - 4) + text + ".txt";
        WriteText(file, ReadText(dir / "p.txt"));
        // Passed through a file and cat, so the shell does not interpret the text itself. Command
        // substitution drops trailing newlines, so a text ending in one would not arrive whole.
        WriteText(dir / "desc", text);
        ToolRun r = Tool("pipewire \"$(printf '%s' '" + file + "')\" -o '" + (dir / "out.conf") +
                             "' --description \"$(cat '" + (dir / "desc") + "')\"",
                         dir.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string conf = ReadText(dir / "out.conf");
        const std::string base = file.substr(file.rfind('/') + 1);
        // The quoted forms are exchanged whole, quotes included. Anything written without quoting
        // or quoted differently stays in the configuration and breaks the equality below.
        ReplaceAll(&conf, SpaQuoted(text), "\"plain\"");
        ReplaceAll(&conf, SpaQuoted(base), "\"p.txt\"");
        EXPECT_EQ(conf, plain.out);
    }
    // The shell's printf turns \\377 into the byte 0xFF, which does not occur in UTF-8.
    const ToolRun r = Tool("pipewire '" + (dir / "p.txt") + "' --description \"$(printf 'bad\\377')\"", dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not UTF-8"), std::string::npos) << r.err;
}

// One range per numeric option, whichever command takes it: a rate every
// command refuses is refused by each in the same words before any work, and
// one each accepts works in each (a fit at 384 kHz included).
TEST(ToolOptions, RatesAreTheSameInEveryCommand) {
    Scratch dir;
    WriteText(dir / "p.txt", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n");
    WriteText(dir / "t.csv", "frequency,gain\n20,3\n1000,0\n10000,-3\n");
    WriteAudio(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    const std::string p = "'" + (dir / "p.txt") + "'";
    // Each command ends with "--rate ", so that the value under test can simply be appended.
    const std::string commands[] = {
        "apply - '" + (dir / "o.wav") + "' --raw s16le --preset " + p + " --rate ",
        "response --preset " + p + " --csv '" + (dir / "o.csv") + "' --rate ",
        "convert " + p + " -o '" + (dir / "o.txt") + "' --rate ",
        "fit '" + (dir / "t.csv") + "' --filters 3 -o '" + (dir / "f.txt") + "' --rate ",
    };
    for (const std::string& c : commands) {
        // One value just outside each bound and one that is not whole.
        for (const char* bad : {"999", "768001", "44100.5"}) {
            SCOPED_TRACE(c + bad);
            const ToolRun r = Tool(c + bad + " < '" + (dir / "in.wav") + "' > /dev/null", dir.dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(std::string("--rate must be a whole number from 1000 to 768000 Hz, not ")),
                      std::string::npos)
                << r.err;
        }
        // Both bounds are accepted values. At 1000 Hz the preset still works because its filter at
        // 100 Hz lies below half the rate, 500 Hz; a higher one would be refused for another
        // reason.
        for (const char* good : {"1000", "384000", "768000"}) {
            SCOPED_TRACE(c + good);
            // Apply reads the WAV from stdin as raw 16-bit samples, header included, which does no
            // harm as only the status is checked. The other commands take their input from named
            // files.
            const ToolRun r = Tool(c + good + " < '" + (dir / "in.wav") + "' > /dev/null", dir.dir);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}
