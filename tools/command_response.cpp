// stereq response: the equaliser's response computed from the sections the engine runs,
// as an SVG chart and optionally CSV.
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "response.h"

namespace {

const char* const ResponseHelp =
    "usage: stereq response [--preset FILE] [--band SPEC]... [options]\n"
    "  -o, --output FILE    the SVG chart (magnitude in dB over 10 Hz .. fs/2)\n"
    "  --csv FILE           frequency (Hz), magnitude (dB), phase (degrees)\n"
    "  --rate HZ            sample rate to design and measure at (default 48000)\n"
    "  --phase              draw the phase too\n"
    "  --title TEXT         chart title (default: the preset's name)\n"
    "  --auto-preamp        lower the preamp so the peak gain is at most 0 dB\n"
    "  --shelves-as-centre  read LS/HS with Q as centre-frequency shelves\n"
    "  --channel left|right take one channel's filters from a preset that equalises them differently\n"
    "  --left FILE, --right FILE, --mid FILE, --side FILE, --mid-side   per-channel presets, as for apply:\n"
    "                       both channels' curves are drawn (and in the CSV)\n"
    "  --skip-unsupported   skip preset stages that are not equalisation, with a warning\n"
    "  --precision MODE     double (default) or single, the mode measured\n";

}  // namespace

// Works in one pass: parse the options, refuse incomplete requests, build the plan, then derive
// every output from it at the same rate. Messages go to stderr, and problems leave as exceptions.
int RunResponse(const std::vector<std::string>& args) {
    EqOptions eq;
    std::string svgPath, csvPath, title;
    double rate = 48000.0;
    PlotOptions plot;
    const bool run = ReadArguments(args, "response", ResponseHelp, [&](ArgWalker& w) {
        // The shared equaliser options get the first try, so a name accepted here never reaches
        // the branches below. Returning false at the end marks the option as unknown.
        if (eq.Accept(&w)) return true;
        if (w.option == "-o" || w.option == "--output") {
            svgPath = w.Value();
        } else if (w.option == "--csv") {
            csvPath = w.Value();
        } else if (w.option == "--rate") {
            rate = w.Ranged();
        } else if (w.option == "--phase") {
            plot.phase = true;
        } else if (w.option == "--title") {
            title = w.Value();
        } else {
            return false;
        }
        return true;
    });
    if (!run) return 0;
    // Either output is enough and both may be given. This runs before any design work.
    if (svgPath.empty() && csvPath.empty()) throw std::runtime_error("needs -o FILE.svg or --csv FILE");
    if (eq.Empty()) throw std::runtime_error("no equaliser given: use --preset FILE or --band SPEC");
    CheckOutputFiles({svgPath, csvPath}, eq.presets);
    EqPlan plan = eq.Plan();
    // Must come before UploadFor and PeakOf, so that the sections measured and the peak printed
    // both come from the plan as this call leaves it.
    eq.FitPreamp(&plan, rate, false);
    const EqUpload upload = UploadFor(plan, rate);
    const Peak peak = PeakOf(plan, rate);
    std::fprintf(stderr, "peak gain %+.2f dB at %.0f Hz (preamp included)%s\n", peak.db, peak.frequency,
                 peak.db > 0.0 ? "; --auto-preamp lowers the preamp to keep it at 0 dB" : "");
    // One measurement feeds both the chart and the CSV, so the two cannot disagree.
    const ResponseCurve curve = MeasureResponse(upload, rate);
    if (title.empty()) {
        // File names are joined without their folders. Without a slash, rfind gives npos and npos
        // + 1 wraps to 0, which keeps the whole name. Presets "a/x.txt" and "y.txt" plus a band
        // give "x.txt + y.txt + bands".
        for (const std::string& p : eq.presets) title += (title.empty() ? "" : " + ") + p.substr(p.rfind('/') + 1);
        if (!eq.bands.empty()) title += title.empty() ? "Bands" : " + bands";
    }
    plot.title = "Equaliser response: " + title;
    if (!svgPath.empty()) {
        WriteTextFile(svgPath, ResponseSvg(curve, upload, plot));
        std::fprintf(stderr, "wrote %s\n", svgPath.c_str());
    }
    if (!csvPath.empty()) {
        WriteTextFile(csvPath, ResponseCsv(curve));
        std::fprintf(stderr, "wrote %s\n", csvPath.c_str());
    }
    return 0;
}
