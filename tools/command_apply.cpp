// stereq apply IN OUT: equalises a file in its own sample format, writes OUT
// in the container its name says, through a temporary file.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "commands.h"

namespace {

// Has to be kept in step with RunApply. An option listed here that its chain does not name, such
// as --preset or --band, must be taken by EqOptions::Accept, or the callback returns false for it.
const char* const ApplyHelp =
    "usage: stereq apply IN OUT [options]\n"
    "  --preset FILE            preset: equaliser text, coefficient list, biquad blocks, CamillaDSP YAML,\n"
    "                           EasyEffects JSON, a PipeWire filter-chain configuration, or a GraphicEQ\n"
    "                           line (fitted with ten filters); up to 40 filters\n"
    "  --band SPEC              a band in stereq's own terms, e.g. \"peaking 1000 Hz 6 dB Q 2\" (repeatable)\n"
    "  --shelves-as-centre      read LS/HS with Q as centre-frequency shelves (as older exports meant them)\n"
    "  --precision MODE         double (default: a lower noise floor) or single (the library's default bytes)\n"
    "  --channel left|right     take one channel's filters from a preset that equalises them differently\n"
    "  --left FILE, --right FILE  a preset for one channel (as room-measurement programs export them;\n"
    "                           --preset files and --band reach both)\n"
    "  --mid FILE, --side FILE  a preset for the mid or the side signal: mid/side equalisation\n"
    "  --mid-side               the presets' left channel is mid, their right channel side\n"
    "  --skip-unsupported       skip preset stages that are not equalisation, with a warning, instead of refusing\n"
    "  --bypass-fade-at SECONDS toggle bypass with a fade at that time (repeatable)\n"
    "  --fade-ms MS             length of a whole fade, down and back up (default 600)\n"
    "  --format wav|flac|aiff|w64|caf|rf64|au|ogg|opus|mp3   container of OUT (default: OUT's extension)\n"
    "  --subtype pcm16|pcm24|pcm32|float|double|pcm8   sample format of OUT (default: IN's, or the\n"
    "                           nearest the container holds)\n"
    "  --in-place               allow OUT to be IN (replaced only when complete)\n"
    "  --raw s16le|s24le|f32le  sample format for '-' (raw PCM on stdin or stdout)\n"
    "  --rate HZ, --channels 1|2  describe raw input on stdin\n"
    "  --auto-preamp            lower the preamp so the equaliser's peak gain is at most 0 dB\n"
    "  --non-finite zero|error  NaN or infinite float input samples: replaced by 0 and counted (default),\n"
    "                           or stop with an error naming the first\n"
    "  --quiet                  no summary on stderr\n";

// Used for stdout when --raw is not given: the output follows the path the samples take. An 8-bit
// file goes through the float path and so comes out as f32le.
int RawSubtypeFor(SamplePath p) {
    switch (p) {
    case SamplePath::Pcm16:
        return SF_FORMAT_PCM_16;
    case SamplePath::Pcm24:
        return SF_FORMAT_PCM_24;
    default:
        return SF_FORMAT_FLOAT;
    }
}

// What OutputFormat decides; info is complete and can go straight to CreateOutput.
struct ChosenFormat {
    SF_INFO info{};
    std::string note;  // how the sample format differs from IN's, for the summary
};

// OUT's container comes from --format or OUT's extension, never from IN, so
// a file is what its name says. The samples keep IN's format where the
// container holds it.
ChosenFormat OutputFormat(const ApplyRequest& r, const AudioInput& in) {
    ChosenFormat chosen;
    SF_INFO& info = chosen.info;
    info.samplerate = in.info.samplerate;
    info.channels = in.info.channels;
    const int inMajor = in.info.format & SF_FORMAT_TYPEMASK;
    const int inSubtype = in.info.format & SF_FORMAT_SUBMASK;
    // Raw output has no container, so this branch settles everything and returns before the
    // container rules below.
    if (r.out == "-") {
        const int raw = r.raw.sampleFormat.empty() ? RawSubtypeFor(in.path) : RawSubtype(r.raw.sampleFormat);
        // RunApply already refuses a bad name; this covers a request filled in elsewhere.
        if (raw == 0) throw std::runtime_error("--raw must be s16le, s24le or f32le");
        if (!r.format.empty()) throw std::runtime_error("--format does not apply to raw output on stdout");
        info.format = SF_FORMAT_RAW | raw | SF_ENDIAN_LITTLE;
        return chosen;
    }
    OutputContainer container;
    if (!r.format.empty()) {
        container = ContainerFor(r.format, false);
        if (container.major == 0) {
            throw std::runtime_error("--format " + r.format + ": unknown or not written here (known: " +
                                     WritableContainers() + ", without the dot)");
        }
    } else {
        container = ContainerFor(r.out, true);
        // A device or FIFO (/dev/null, a pipe) has a name that says nothing
        // of a format: it takes IN's container, as a plain copy would.
        struct stat st;
        // Reached only if the name gave no container, so a FIFO called x.flac still gets FLAC. A
        // path that does not exist fails stat, and regular files and directories are excluded, so
        // all of these end in the error below.
        if (container.major == 0 && stat(r.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            container = ContainerWithMajor(inMajor);
        }
        if (container.major == 0) {
            throw std::runtime_error(r.out + ": cannot tell the container from the name (written here: " +
                                     WritableContainers() + "); rename OUT or give --format");
        }
    }
    if (!RateFits(container, in.info.samplerate)) {
        throw std::runtime_error(r.out + ": " + DescribeFormat(container.major | container.codec) + " cannot hold " +
                                 std::to_string(in.info.samplerate) +
                                 " Hz (it takes 8000, 12000, 16000, 24000 or 48000); choose another container");
    }
    // IN's byte order is kept only within the same container. Otherwise 0 lets libsndfile use the
    // new container's default, as a byte order valid for one container may be refused by another.
    const int endian = container.major == inMajor ? in.info.format & SF_FORMAT_ENDMASK : 0;
    int subtype;
    if (!r.subtype.empty()) {
        if (container.codec != 0) {
            throw std::runtime_error("--subtype does not apply to " + DescribeFormat(container.major | container.codec) +
                                     ", a lossy container with its own codec");
        }
        // The container is passed because pcm8 is unsigned in WAV and signed elsewhere.
        subtype = SubtypeFor(r.subtype, container.major);
        if (subtype == 0) {
            throw std::runtime_error("--subtype " + r.subtype + ": unknown (pcm8, pcm16, pcm24, pcm32, float, double)");
        }
    } else {
        subtype = StoredSubtype(container, inSubtype);
        if (subtype == 0) throw std::runtime_error(r.out + ": no sample format of this container can be written");
        // Noted even if IN already uses the same codec, since the samples are decoded, equalised
        // and encoded again.
        if (container.codec != 0) {
            chosen.note = "lossy, encoded from the equalised samples";
        } else if (subtype != inSubtype) {
            chosen.note = "IN's " + DescribeSubtype(inSubtype) + " cannot be stored in " + DescribeContainer(container.major) +
                          "; nearest lossless format written";
        }
    }
    info.format = container.major | subtype | endian;
    // StoredSubtype probes with stereo at 48 kHz, and a --subtype has not been probed at all, so
    // the finished combination is checked here with IN's own rate and channels.
    if (!sf_format_check(&info)) {
        throw std::runtime_error(r.out + ": " + DescribeFormat(info.format) +
                                 " cannot be written; choose another --format or --subtype");
    }
    return chosen;
}

}  // namespace

void ApplyFile(const ApplyRequest& r) {
    // IN may be replaced only when asked for; a preset never.
    std::vector<std::string> inputs = r.eq.presets;
    // Put at the front so that index 0 means IN. The test in the catch block below depends on this
    // position.
    if (!r.inPlace) inputs.insert(inputs.begin(), r.in);
    int clash = -1;
    try {
        CheckOutputFiles({r.out}, inputs, &clash);
    } catch (const std::runtime_error&) {
        // With --in-place IN is not in the list and index 0 would be the first preset, so the hint
        // is given only without it. Other refusals pass on unchanged.
        if (clash == 0 && !r.inPlace) throw std::runtime_error(r.out + ": is the input file; give --in-place to replace it");
        throw;
    }
    // Opened outside the try block: if this throws, there is no input or output to clean up yet.
    AudioInput in = OpenInput(r.in, r.raw);
    // Declared outside the try block so that the catch can abandon it. Until CreateOutput fills
    // it, it holds no file and no sink, which AbandonOutput accepts.
    AudioOutput out;
    try {
        const ChosenFormat chosen = OutputFormat(r, in);
        const SF_INFO& format = chosen.info;
        // A copy, because the request is const and FitPreamp changes the plan.
        EqPlan plan = r.plan;
        // Has to come before UploadFor, which turns the plan into what the equaliser runs; a
        // preamp changed later would have no effect.
        if (r.autoPreamp) r.eq.FitPreamp(&plan, in.info.samplerate, r.quiet);
        const EqUpload upload = UploadFor(plan, in.info.samplerate);
        // A single channel cannot carry two different sets of filters. Refused before
        // CreateOutput, so no output has been started.
        if (upload.channelsDiffer && in.info.channels == 1) {
            throw std::runtime_error(in.name + ": is mono, and the equaliser treats the two channels differently");
        }
        // Comes after the checks on format and channels. With --in-place, IN is still open and
        // being read while the new data goes to the temporary file; the replacement happens at the
        // commit.
        out = CreateOutput(r.out, format);
        ClipCount clips;
        const long long frames = EqualiseStream(&in, &out, upload, r.run, &clips);
        CheckWholeFrames(in);
        // Done before the messages below, so the summary appears only for an output that was
        // really completed.
        CommitOutput(&out);
        CloseInput(&in);
        // Said even with --quiet: the output differs from an equalised copy of IN there.
        if (clips.nonFiniteInput > 0) {
            std::fprintf(stderr, "warning: %s: %lld input sample%s NaN or infinite, replaced by 0 (--non-finite error "
                                 "stops instead)\n", in.name.c_str(), clips.nonFiniteInput,
                         clips.nonFiniteInput == 1 ? "" : "s");
        }
        if (!r.quiet) {
            // Builds texts such as "1 section (band form)" or "50 sections in a chain of 2
            // instances"; the form is named only if a single instance is enough.
            std::string sections = std::to_string(upload.sections) + (upload.sections == 1 ? " section" : " sections");
            sections += upload.Instances() > 1 ? " in a chain of " + std::to_string(upload.Instances()) + " instances"
                                               : std::string(upload.coefficientForm ? " (coefficient form)" : " (band form)");
            // The duration is frames over the sample rate: 441000 frames at 44100 Hz print as
            // 10.00 s.
            std::fprintf(stderr, "%s: %.2f s, %d Hz, %s, %s; %s\n", out.name.c_str(),
                         static_cast<double>(frames) / format.samplerate, format.samplerate,
                         format.channels == 1 ? "mono" : "stereo", DescribeFormat(format.format).c_str(),
                         sections.c_str());
            if (!chosen.note.empty()) std::fprintf(stderr, "  sample format: %s\n", chosen.note.c_str());
            const int outSubtype = format.format & SF_FORMAT_SUBMASK;
            const bool floatOut = outSubtype == SF_FORMAT_FLOAT || outSubtype == SF_FORMAT_DOUBLE;
            // Which counter matters depends on both ends. The integer paths count samples at the
            // equaliser's clip level; the float path counts those beyond full scale, which a float
            // output keeps and any other output clips.
            if (in.path != SamplePath::Float) {
                std::fprintf(stderr, "  clipping: %lld samples at the equaliser's clip level (0.99 of full scale)%s\n",
                             clips.atClipLevel, clips.atClipLevel > 0 ? "; try --auto-preamp" : "");
            } else if (floatOut) {
                std::fprintf(stderr, "  clipping: %lld float samples beyond full scale (kept; a player will clip them)%s\n",
                             clips.beyondFullScale, clips.beyondFullScale > 0 ? "; try --auto-preamp" : "");
            } else {
                std::fprintf(stderr, "  clipping: %lld samples beyond full scale, clipped in the output%s\n",
                             clips.beyondFullScale, clips.beyondFullScale > 0 ? "; try --auto-preamp" : "");
            }
            if (clips.notNumbers > 0) {
                std::fprintf(stderr, "  not numbers: %lld output samples NaN or infinite: input samples too large for "
                                     "the filters (beyond the float range once boosted)\n", clips.notNumbers);
            }
        }
    } catch (...) {
        // Safe even if the failure comes after the commit: file and sink are null by then, so the
        // finished output is left alone. The exception is passed on after both ends are closed.
        AbandonOutput(&out);
        CloseInput(&in);
        throw;
    }
}

// Collects the options into a request, checks that it is complete, and hands it to ApplyFile.
// Errors leave as exceptions, so a normal return is 0.
int RunApply(const std::vector<std::string>& args) {
    ApplyRequest r;
    EqOptions eq;
    std::vector<std::string> positional;
    const bool run = ReadArguments(args, "apply", ApplyHelp, [&](ArgWalker& w) {
        // The equaliser options get the first look at each argument; only what they decline
        // reaches the chain below.
        if (eq.Accept(&w)) return true;
        const std::string& opt = w.option;
        if (opt == "--bypass-fade-at") {
            r.run.bypassFadeAt.push_back(w.Ranged());
        } else if (opt == "--fade-ms") {
            // The cast drops fractions, so 600.7 becomes 600 ms.
            r.run.fadeMs = static_cast<int>(w.Ranged());
        } else if (opt == "--format") {
            r.format = w.Value();
        } else if (opt == "--subtype") {
            r.subtype = w.Value();
        } else if (opt == "--in-place") {
            r.inPlace = true;
        } else if (opt == "--raw") {
            r.raw.sampleFormat = w.Value();
            // Checked here as well, so a wrong name is refused even if neither IN nor OUT is "-"
            // and it would go unused.
            if (RawSubtype(r.raw.sampleFormat) == 0) throw std::runtime_error("--raw must be s16le, s24le or f32le");
        } else if (opt == "--rate") {
            r.raw.rate = static_cast<int>(w.Ranged());
        } else if (opt == "--channels") {
            r.raw.channels = static_cast<int>(w.Ranged());
        } else if (opt == "--non-finite") {
            const std::string v = w.Value();
            if (v != "zero" && v != "error") throw std::runtime_error("--non-finite takes zero or error, not '" + v + "'");
            r.run.stopOnNonFinite = v == "error";
        } else if (opt == "--quiet" || opt == "-q") {
            r.quiet = true;
        } else if (w.IsOption()) {
            // Comes after all known options, so whatever still looks like an option is unknown and
            // is not mistaken for a file name.
            return false;
        } else {
            positional.push_back(opt);
        }
        return true;
    });
    if (!run) return 0;
    // Tested only after all arguments are read, so IN and OUT may stand anywhere among the
    // options.
    if (positional.size() != 2) throw std::runtime_error("needs IN and OUT (see stereq apply --help)");
    if (eq.Empty()) throw std::runtime_error("no equaliser given: use --preset FILE or --band SPEC");
    r.in = positional[0];
    r.out = positional[1];
    r.run.progress = !r.quiet;
    r.plan = eq.Plan();
    // The options are kept beside the finished plan because ApplyFile still needs them, for the
    // preset paths it protects and for FitPreamp.
    r.eq = eq;
    r.autoPreamp = eq.autoPreamp;
    ApplyFile(r);
    return 0;
}
