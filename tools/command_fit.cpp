// stereq fit TARGET -o preset.txt: parametric filters fitted to a GraphicEQ
// line or a frequency,dB table by the host library, written as a preset.
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "response.h"

namespace {

const char* const FitHelp =
    "usage: stereq fit TARGET -o OUT [options]   (TARGET: a 'GraphicEQ:' line or frequency,dB lines)\n"
    "  -o, --output FILE    the fitted preset (format from its extension, as for convert)\n"
    "  --filters N          filters to fit, 1 to 40 (default 10): a low shelf, peaking filters, a high shelf\n"
    "  --rate HZ            the rate the fit is made for (default 48000)\n"
    "  --to FORMAT          OUT's format: eqtext, camilladsp, easyeffects, pipewire, biquads\n"
    "Prints the fit's largest and RMS distance from the curve, 20 Hz to 16 kHz.\n";

}  // namespace

int RunFit(const std::vector<std::string>& args) {
    std::string target, out, to;
    int filters = 10;
    double rate = 48000.0;
    ArgWalker w{args};
    while (w.More()) {
        const std::string opt = w.Take();
        if (opt == "--help" || opt == "-h") {
            std::fputs(FitHelp, stdout);
            return 0;
        }
        if (opt == "-o" || opt == "--output") {
            out = w.Value();
        } else if (opt == "--to") {
            to = w.Value();
        } else if (opt == "--filters") {
            const double n = w.Number();
            if (n != static_cast<int>(n) || n < 1 || n > 40) throw std::runtime_error("--filters must be a whole number from 1 to 40");
            filters = static_cast<int>(n);
        } else if (opt == "--rate") {
            rate = w.Number();
            if (rate < 1000 || rate > 768000) throw std::runtime_error("--rate must lie between 1000 and 768000 Hz");
        } else if (opt.size() > 1 && opt[0] == '-') {
            throw std::runtime_error("unknown option " + opt + " (see stereq fit --help)");
        } else if (target.empty()) {
            target = opt;
        } else {
            throw std::runtime_error("one TARGET only (see stereq fit --help)");
        }
    }
    if (target.empty()) throw std::runtime_error("needs TARGET, a GraphicEQ file or a frequency,dB table");
    if (out.empty()) throw std::runtime_error("needs -o OUT");
    const int32_t format = OutputPresetFormat(out, to);
    CheckOutputFiles({out}, {target});
    EqPlan plan;
    double maxDb = 0.0, rmsDb = 0.0;
    char error[1024];
    if (StereqPresetFitFile(plan.preset.get(), target.c_str(), filters, rate, &maxDb, &rmsDb, error, sizeof error) !=
        StereqHostOk) {
        throw std::runtime_error(error);
    }
    WritePresetAs(plan, format, rate, out);
    std::printf("fitted %d filters to %s at %.0f Hz: error %.2f dB max, %.3f dB RMS (20 Hz to 16 kHz)\n",
                plan.FilterCount(), target.c_str(), rate, maxDb, rmsDb);
    const Peak peak = PeakOf(plan, rate);
    std::fprintf(stderr, "wrote %s (preamp %+.2f dB; peak gain %+.2f dB at %.0f Hz)\n", out.c_str(),
                 StereqPresetPreampDb(plan.preset.get()), peak.db, peak.frequency);
    return 0;
}
