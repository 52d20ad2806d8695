// stereq apply IN OUT: equalises a file in its own sample format, writes OUT
// in IN's format unless told otherwise, through a temporary file.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "commands.h"

namespace {

// Turns the command line into an ApplyRequest, opens IN, settles OUT's format, builds the
// equaliser upload for IN's rate and streams the samples through it. RunApply parses and checks
// the arguments; ApplyFile does the work and also serves the demo, which fills in a request
// itself. OutputFormat decides container, sample format and byte order before the output is
// created. Errors travel as exceptions, and ApplyFile abandons the output and closes the input
// before passing them on.
const char* const ApplyHelp =
    "usage: stereq apply IN OUT [options]\n"
    "  --preset FILE            preset: equaliser text, coefficient list or biquad blocks\n"
    "  --band SPEC              a band in stereq's own terms, e.g. \"peaking 1000 Hz 6 dB Q 2\" (repeatable)\n"
    "  --shelves-as-centre      read LS/HS with Q as centre-frequency shelves (as older exports meant them)\n"
    "  --bypass-fade-at SECONDS toggle bypass with a fade at that time (repeatable)\n"
    "  --fade-ms MS             length of a whole fade, down and back up (default 600)\n"
    "  --format wav|flac|aiff|w64|caf      container of OUT (default: IN's, or OUT's extension)\n"
    "  --subtype pcm16|pcm24|pcm32|float|double|pcm8   sample format of OUT (default: IN's)\n"
    "  --in-place               allow OUT to be IN (replaced only when complete)\n"
    "  --raw s16le|s24le|f32le  sample format for '-' (raw PCM on stdin or stdout)\n"
    "  --rate HZ, --channels 1|2  describe raw input on stdin\n"
    "  --quiet                  no summary on stderr\n";

// Compares device and inode, since inode numbers are unique only within one filesystem. stat
// follows symbolic links, so a link to IN counts as IN. If either path cannot be examined, as when
// OUT does not exist yet, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Used for raw output when --raw is not given: 16- and 24-bit PCM keep their width, and the Float
// path falls to the default and leaves as 32-bit float.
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

SF_INFO OutputFormat(const ApplyRequest& r, const AudioInput& in) {
    SF_INFO info{};
    info.samplerate = in.info.samplerate;
    info.channels = in.info.channels;
    int major = in.info.format & SF_FORMAT_TYPEMASK;
    int subtype = in.info.format & SF_FORMAT_SUBMASK;
    int endian = in.info.format & SF_FORMAT_ENDMASK;
    // Raw output returns early: it has no container, so --format is refused rather than ignored.
    if (r.out == "-") {
        const int raw = r.raw.sampleFormat.empty() ? RawSubtypeFor(in.path) : RawSubtype(r.raw.sampleFormat);
        if (raw == 0) throw std::runtime_error("--raw must be s16le, s24le or f32le");
        if (!r.format.empty()) throw std::runtime_error("--format does not apply to raw output on stdout");
        info.format = SF_FORMAT_RAW | raw | SF_ENDIAN_LITTLE;
        return info;
    }
    if (!r.format.empty()) {
        major = MajorFormatFor(r.format, false);
        if (major == 0) throw std::runtime_error("--format " + r.format + ": unknown (wav, flac, aiff, w64, caf)");
    } else if (major == SF_FORMAT_RAW) {
        major = MajorFormatFor(r.out, true);
        if (major == 0) throw std::runtime_error(r.out + ": cannot tell the format from the name; give --format");
    }
    // IN's byte order carries over only while the container stays the same. In another container
    // it might not be allowed, so 0 leaves the choice to that container's default.
    if (major != (in.info.format & SF_FORMAT_TYPEMASK)) endian = 0;
    if (!r.subtype.empty()) {
        // Depends on the final major format, so this has to follow the container choice above.
        subtype = SubtypeFor(r.subtype, major);
        if (subtype == 0) {
            throw std::runtime_error("--subtype " + r.subtype + ": unknown (pcm8, pcm16, pcm24, pcm32, float, double)");
        }
    }
    info.format = major | subtype | endian;
    // Catches pairs the container cannot hold before an output exists: a float WAV with --format
    // flac and no --subtype keeps float, which FLAC does not take, and stops here.
    if (!sf_format_check(&info)) {
        throw std::runtime_error(r.out + ": " + DescribeFormat(info.format) +
                                 " cannot be written; choose another --format or --subtype");
    }
    return info;
}

}  // namespace

void ApplyFile(const ApplyRequest& r) {
    if (r.in != "-" && r.out != "-" && !r.inPlace && SameFile(r.in, r.out)) {
        throw std::runtime_error(r.out + ": is the input file; give --in-place to replace it");
    }
    AudioInput in = OpenInput(r.in, r.raw);
    AudioOutput out;
    try {
        // Format and upload are worked out before CreateOutput, so a bad combination of options
        // throws before an output is opened.
        const SF_INFO format = OutputFormat(r, in);
        const EqUpload upload = UploadFor(r.plan, in.info.samplerate);
        out = CreateOutput(r.out, format);
        const long long frames = EqualiseStream(&in, &out, upload, r.run);
        CommitOutput(&out);
        CloseInput(&in);
        if (!r.quiet) {
            std::fprintf(stderr, "%s: %.2f s, %d Hz, %s, %s; %d section%s (%s form)\n", out.name.c_str(),
                         static_cast<double>(frames) / format.samplerate, format.samplerate,
                         format.channels == 1 ? "mono" : "stereo", DescribeFormat(format.format).c_str(),
                         upload.sections, upload.sections == 1 ? "" : "s",
                         upload.coefficientForm ? "coefficient" : "band");
        }
    } catch (...) {
        // out is declared outside the try so it can be reached here; if the failure came before
        // CreateOutput it is still default-constructed, with no temporary file to remove.
        AbandonOutput(&out);
        CloseInput(&in);
        throw;
    }
}

int RunApply(const std::vector<std::string>& args) {
    ApplyRequest r;
    EqOptions eq;
    std::vector<std::string> positional;
    ArgWalker w{args};
    while (w.More()) {
        const std::string opt = w.Take();
        if (opt == "--help" || opt == "-h") {
            std::fputs(ApplyHelp, stdout);
            return 0;
        }
        if (eq.Accept(&w)) continue;
        if (opt == "--bypass-fade-at") {
            const double t = w.Number();
            if (t < 0) throw std::runtime_error("--bypass-fade-at needs a time of 0 s or later");
            r.run.bypassFadeAt.push_back(t);
        } else if (opt == "--fade-ms") {
            const double ms = w.Number();
            if (ms < 0 || ms > 1e6) throw std::runtime_error("--fade-ms must lie between 0 and 1000000");
            // The range check comes first so the value fits an int; the cast drops a fraction, so
            // 250.9 becomes 250.
            r.run.fadeMs = static_cast<int>(ms);
        } else if (opt == "--format") {
            r.format = w.Value();
        } else if (opt == "--subtype") {
            r.subtype = w.Value();
        } else if (opt == "--in-place") {
            r.inPlace = true;
        } else if (opt == "--raw") {
            r.raw.sampleFormat = w.Value();
            if (RawSubtype(r.raw.sampleFormat) == 0) throw std::runtime_error("--raw must be s16le, s24le or f32le");
        } else if (opt == "--rate") {
            const double rate = w.Number();
            if (rate < 1 || rate > 1e6) throw std::runtime_error("--rate must lie between 1 and 1000000 Hz");
            r.raw.rate = static_cast<int>(rate);
        } else if (opt == "--channels") {
            const double ch = w.Number();
            // Compared as a double, so 1.5 is refused instead of being cut to 1.
            if (ch != 1 && ch != 2) throw std::runtime_error("--channels must be 1 or 2");
            r.raw.channels = static_cast<int>(ch);
        } else if (opt == "--quiet" || opt == "-q") {
            r.quiet = true;
        } else if (opt.size() > 1 && opt[0] == '-') {
            // The length test above lets a lone "-" through as a positional, where it means stdin
            // or stdout.
            throw std::runtime_error("unknown option " + opt + " (see stereq apply --help)");
        } else {
            positional.push_back(opt);
        }
    }
    if (positional.size() != 2) throw std::runtime_error("needs IN and OUT (see stereq apply --help)");
    if (eq.Empty()) throw std::runtime_error("no equaliser given: use --preset FILE or --band SPEC");
    r.in = positional[0];
    r.out = positional[1];
    r.run.progress = !r.quiet;
    // Built after the loop, so the order of the options before it does not decide which of them
    // the plan sees.
    r.plan = eq.Plan();
    ApplyFile(r);
    return 0;
}
