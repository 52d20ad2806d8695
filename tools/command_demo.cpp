// stereq demo [DIR]: a self-contained tour. Synthesises a stereo test signal
// (pink noise, then a logarithmic sweep), equalises it with a built-in preset
// through the same code as `apply`, and draws the preset's response.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "commands.h"
#include "response.h"

namespace {

// Builds a test signal, equalises it and plots the response, leaving five files in one folder. The
// order matters: the preset and the input are written first, ApplyFile turns them into the output,
// and the plan loaded for it is used again for the curve, so sound and plot come from the same
// filters. The random generator starts from a constant, so the noise repeats from run to run.
constexpr double Pi = 3.14159265358979323846;
constexpr int DemoRate = 48000;
constexpr double NoiseSeconds = 3.0;
constexpr double SweepSeconds = 3.0;

// A headphone-style correction in the text format that correction databases publish.
const char* const DemoPreset =
    "# stereq demo preset: a gentle headphone-style correction\n"
    "Preamp: -4.0 dB\n"
    "Filter 1: ON HP Fc 20 Hz\n"
    "Filter 2: ON LSC Fc 105 Hz Gain 4.0 dB Q 0.71\n"
    "Filter 3: ON PK Fc 250 Hz Gain -2.5 dB Q 1.10\n"
    "Filter 4: ON PK Fc 1800 Hz Gain 2.0 dB Q 1.40\n"
    "Filter 5: ON PK Fc 3300 Hz Gain -4.0 dB Q 3.00\n"
    "Filter 6: ON PK Fc 6000 Hz Gain 3.0 dB Q 2.00\n"
    "Filter 7: ON HSC Fc 10000 Hz Gain -2.0 dB Q 0.71\n";

// A xorshift generator. Its steps are reversible, so a nonzero state never becomes zero, whereas a
// zero seed would stay zero for good.
struct Random {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    double Uniform() {  // -1 .. 1
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits fit a double exactly. Dividing by 2^52 gives 0 to just under 2, so the
        // result includes -1 but not 1.
        return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    }
};

// Pink noise by summing white sources refreshed at octave-spaced rates.
struct PinkNoise {
    static constexpr int Rows = 16;
    double rows[Rows] = {};
    double sum = 0.0;
    uint32_t counter = 0;
    double Next(Random* r) {
        ++counter;
        // The trailing zeros pick the row: odd counters refresh row 0, counters 2, 6 and 10 row 1,
        // counters 4 and 12 row 2. The forced bit 15 caps the row at 15 and keeps the argument
        // nonzero when the counter wraps, as the builtin is undefined for zero.
        const int row = __builtin_ctz(counter | (1u << (Rows - 1)));
        // Swapping one row in a running sum saves adding up all 16 for every sample.
        sum -= rows[row];
        rows[row] = r->Uniform();
        sum += rows[row];
        // Sixteen rows and one fresh value, all within -1 to 1, divided by 17 stay within that
        // range.
        return (sum + r->Uniform()) / (Rows + 1);
    }
};

std::vector<float> Synthesise() {
    const auto noiseFrames = static_cast<size_t>(NoiseSeconds * DemoRate);
    const auto sweepFrames = static_cast<size_t>(SweepSeconds * DemoRate);
    const size_t fadeFrames = DemoRate / 100;
    std::vector<float> x(2 * (noiseFrames + sweepFrames));
    Random random;
    PinkNoise left, right;
    for (size_t i = 0; i < noiseFrames; ++i) {
        // Both channels draw in turn from one generator but keep their own rows, so their noise
        // differs.
        x[2 * i] = static_cast<float>(0.9 * left.Next(&random));
        x[2 * i + 1] = static_cast<float>(0.9 * right.Next(&random));
    }
    // Exponential sweep 20 Hz .. 20 kHz, the same on both channels.
    const double f0 = 20.0, f1 = 20000.0, k = std::log(f1 / f0);
    for (size_t i = 0; i < sweepFrames; ++i) {
        const double t = static_cast<double>(i) / DemoRate;
        // This is the integral of the frequency f0 * exp(k * t / SweepSeconds), which passes 20 Hz
        // at 0 s and about 632 Hz at 1.5 s, and nears 20 kHz at 3 s. Taking the sine of that
        // frequency times t would give wrong pitches.
        const double phase = 2.0 * Pi * f0 * SweepSeconds / k * (std::exp(t / SweepSeconds * k) - 1.0);
        const float v = static_cast<float>(0.35 * std::sin(phase));
        x[2 * (noiseFrames + i)] = x[2 * (noiseFrames + i) + 1] = v;
    }
    // Short fades so neither part starts or stops with a click.
    for (size_t part : {size_t{0}, noiseFrames}) {
        const size_t len = part == 0 ? noiseFrames : sweepFrames;
        for (size_t i = 0; i < fadeFrames; ++i) {
            // Over 480 frames (10 ms) the gain goes from 0 to 479/480, working inward from both
            // ends at once, so the first and last frames are silent.
            const float g = static_cast<float>(i) / static_cast<float>(fadeFrames);
            for (int ch = 0; ch < 2; ++ch) {
                x[2 * (part + i) + ch] *= g;
                x[2 * (part + len - 1 - i) + ch] *= g;
            }
        }
    }
    return x;
}

void MakeDirectories(const std::string& dir) {
    // Makes each prefix in turn, since mkdir creates one level only: a/b gives a, then a/b.
    // Starting at 1 skips the leading slash of an absolute path.
    for (size_t p = 1; p <= dir.size(); ++p) {
        if (p == dir.size() || dir[p] == '/') {
            const std::string part = dir.substr(0, p);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                throw std::runtime_error(part + ": cannot create the directory: " + std::strerror(errno));
            }
        }
    }
    // EEXIST is also the answer when a plain file has that name, so the final path is tested here.
    // An empty name fails here too.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error(dir + ": is not a directory");
}

void WriteInput(const std::string& path, const std::vector<float>& x) {
    SF_INFO info{};
    info.samplerate = DemoRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    AudioOutput out = CreateOutput(path, info);
    const auto frames = static_cast<sf_count_t>(x.size() / 2);
    if (sf_writef_float(out.file, x.data(), frames) != frames) {
        // Given up before the throw, so that only a full write reaches CommitOutput.
        AbandonOutput(&out);
        throw std::runtime_error(path + ": writing failed");
    }
    CommitOutput(&out);
}

}  // namespace

int RunDemo(const std::vector<std::string>& args) {
    std::string dir = "stereq-demo";
    if (args.size() > 1) throw std::runtime_error("usage: stereq demo [DIR]");
    if (!args.empty()) {
        if (args[0] == "--help" || args[0] == "-h") {
            std::puts("usage: stereq demo [DIR]   (default DIR: ./stereq-demo)");
            return 0;
        }
        dir = args[0];
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    MakeDirectories(dir);
    const std::string preset = dir + "/preset.txt", input = dir + "/input.wav", output = dir + "/output.wav",
                      svg = dir + "/response.svg", csv = dir + "/response.csv";
    CheckOutputFiles({preset, input, output, svg, csv}, {});

    WriteTextFile(preset, DemoPreset);
    WriteInput(input, Synthesise());

    ApplyRequest r;
    r.in = input;
    r.out = output;
    r.quiet = true;
    AddPresetFile(preset, PresetOptions{}, &r.plan);
    ApplyFile(r);

    const EqUpload upload = UploadFor(r.plan, DemoRate);
    const ResponseCurve curve = MeasureResponse(upload, DemoRate);
    PlotOptions plot;
    plot.title = "Equaliser response: stereq demo preset";
    plot.phase = true;
    WriteTextFile(svg, ResponseSvg(curve, upload, plot));
    WriteTextFile(csv, ResponseCsv(curve));

    char where[PATH_MAX];
    std::printf("stereq demo: wrote into %s/\n", realpath(dir.c_str(), where) != nullptr ? where : dir.c_str());
    std::printf("  preset.txt    the example preset (equaliser text format: a preamp and %zu filters)\n",
                static_cast<size_t>(r.plan.FilterCount()));
    std::printf("  input.wav     %.0f s test signal, 48 kHz stereo 24-bit: pink noise, then a 20 Hz - 20 kHz sweep\n",
                NoiseSeconds + SweepSeconds);
    std::printf("  output.wav    the input equalised with the preset (24-bit path, %d sections)\n", upload.sections);
    std::printf("  response.svg  the preset's response, exact from the sections the engine runs (magnitude and phase)\n");
    std::printf("  response.csv  the same curve as numbers: frequency, dB, degrees\n");
    std::printf("listen:  aplay %s %s\n", input.c_str(), output.c_str());
    std::printf("look:    open %s in a browser\n", svg.c_str());
    std::printf("yours:   stereq apply song.wav song-eq.wav --preset %s\n", preset.c_str());
    return 0;
}
