// stereq convert IN -o OUT: a preset read in any format the host library
// reads, written in another program's format with its response kept.
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "response.h"

namespace {

// Gathers presets and filter options into one plan, adjusts its preamp where asked, and has the
// host library render it as text in another format. RunConvert settles the format and checks the
// output path before it builds the plan, so a bad request stops early. WritePresetAs, which the
// fit command also calls, joins PresetTextAs to the file writing.
const char* const ConvertHelp =
    "usage: stereq convert IN -o OUT [options]   (IN: any preset the tool reads; '--band' adds bands)\n"
    "  -o, --output FILE    the converted preset\n"
    "  --to eqtext|camilladsp|easyeffects|pipewire|biquads\n"
    "                       OUT's format (default: from its extension: .txt .yml/.yaml .json .conf)\n"
    "  --rate HZ            the rate for conversions that depend on it (default 48000)\n"
    "  --auto-preamp        lower the preamp so the peak gain is at most 0 dB\n"
    "  --channel left|right, --left FILE, --right FILE, --mid FILE, --side FILE, --mid-side,\n"
    "  --skip-unsupported, --shelves-as-centre   as for apply\n";

struct Format {
    const char* name;
    int32_t value;
};

// The names --to accepts. The values must stay non-negative, because -1 means no match and
// OutputPresetFormat rejects anything below zero.
constexpr Format Formats[] = {{"eqtext", StereqFormatEqText},      {"camilladsp", StereqFormatCamillaDsp},
                              {"easyeffects", StereqFormatEasyEffects}, {"pipewire", StereqFormatPipeWire},
                              {"biquads", StereqFormatBiquads}};

}  // namespace

int32_t PresetFormatFor(const std::string& name, bool fromExtension) {
    std::string t = name;
    if (fromExtension) {
        const size_t dot = name.rfind('.');
        // The last dot counts only if no slash follows it: a.b.yml gives yml, while conf.d/preset
        // gives an empty string and so no format. The match is case-sensitive.
        t = dot == std::string::npos || name.find('/', dot) != std::string::npos ? "" : name.substr(dot + 1);
        if (t == "txt") return StereqFormatEqText;
        if (t == "yml" || t == "yaml") return StereqFormatCamillaDsp;
        if (t == "json") return StereqFormatEasyEffects;
        if (t == "conf") return StereqFormatPipeWire;
        // Stops here so that an extension is not looked up as a --to name; biquads has no
        // extension and needs --to.
        return -1;
    }
    for (const Format& f : Formats) {
        if (t == f.name) return f.value;
    }
    return -1;
}

int32_t OutputPresetFormat(const std::string& out, const std::string& to) {
    // A given --to wins over the extension, even when the two disagree.
    const int32_t format = to.empty() ? PresetFormatFor(out, true) : PresetFormatFor(to, false);
    if (format < 0) {
        throw std::runtime_error(to.empty() ? out + ": cannot tell the format from the name (.txt .yml .yaml .json .conf); give --to"
                                            : "--to " + to + ": unknown (eqtext, camilladsp, easyeffects, pipewire, biquads)");
    }
    return format;
}

std::string PresetTextAs(const EqPlan& plan, int32_t format, double rate) {
    size_t length = 0;
    char error[1024], notes[4096];
    std::string text(1, '\0');
    // The first pass offers one byte and serves to learn the length. For 300 characters, 300 < 1
    // fails, the buffer grows to 301, and the second pass ends on 300 < 301. The strict comparison
    // keeps a byte for the terminator, which the resize below drops.
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t status = StereqPresetWrite(plan.preset.get(), format, rate, text.data(), text.size(), &length,
                                                 notes, sizeof notes, error, sizeof error);
        if (status != StereqHostOk) throw std::runtime_error(error);
        if (length < text.size()) break;
        text.assign(length + 1, '\0');
    }
    text.resize(length);
    // Runs after the loop, so the notes of the last pass are printed once, one per line.
    for (const char* p = notes; *p != '\0';) {
        const char* e = p;
        while (*e != '\0' && *e != '\n') ++e;
        std::fprintf(stderr, "note: %.*s\n", static_cast<int>(e - p), p);
        p = *e == '\n' ? e + 1 : e;
    }
    return text;
}

void WritePresetAs(const EqPlan& plan, int32_t format, double rate, const std::string& out) {
    WriteTextFile(out, PresetTextAs(plan, format, rate));
}

int RunConvert(const std::vector<std::string>& args) {
    EqOptions eq;
    PresetOutput output;
    double rate = 48000.0;
    const bool run = ReadArguments(args, "convert", ConvertHelp, [&](ArgWalker& w) {
        if (eq.Accept(&w) || output.Accept(&w)) return true;
        if (w.option == "--rate") {
            rate = w.Ranged();
        } else if (w.IsOption()) {
            return false;
        } else {
            eq.AddPreset(w.option);
        }
        return true;
    });
    if (!run) return 0;
    if (eq.Empty()) throw std::runtime_error("needs IN, a preset to convert (see stereq convert --help)");
    const int32_t format = output.Format();
    CheckOutputFiles({output.out}, eq.presets);
    EqPlan plan = eq.Plan();
    // Must come before the writing and the measuring, so that the reported peak belongs to the
    // preset as written.
    eq.FitPreamp(&plan, rate, false);
    WritePresetAs(plan, format, rate, output.out);
    const Peak peak = PeakOf(plan, rate);
    std::fprintf(stderr, "wrote %s (%d filter%s; peak gain %+.2f dB at %.0f Hz, for %.0f Hz)\n", output.out.c_str(),
                 plan.FilterCount(), plan.FilterCount() == 1 ? "" : "s", peak.db, peak.frequency, rate);
    return 0;
}
