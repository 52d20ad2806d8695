// stereq fit TARGET -o preset.txt: parametric filters fitted to a GraphicEQ
// line or a frequency,dB table by the host library, written as a preset.
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "response.h"

namespace {

// Fits a set of filters to a target curve and saves them as a preset. RunFit reads one target and
// the output options, lets the host library fill an empty plan from the target file, then passes
// that plan to WritePresetAs, the same writer that convert uses. The fit, the writing and the peak
// measurement share one rate, so the printed figures belong together.
const char* const FitHelp =
    "usage: stereq fit TARGET -o OUT [options]   (TARGET: a 'GraphicEQ:' line or frequency,dB lines)\n"
    "  -o, --output FILE    the fitted preset (format from its extension, as for convert)\n"
    "  --filters N          filters to fit, 1 to 40 (default 10): a low shelf, peaking filters, a high shelf\n"
    "  --rate HZ            the rate the fit is made for (default 48000)\n"
    "  --to FORMAT          OUT's format: eqtext, camilladsp, easyeffects, pipewire, biquads\n"
    "Prints the fit's largest and RMS distance from the curve, 20 Hz to 16 kHz.\n";

}  // namespace

int RunFit(const std::vector<std::string>& args) {
    std::string target;
    PresetOutput output;
    int filters = 10;
    double rate = 48000.0;
    const bool run = ReadArguments(args, "fit", FitHelp, [&](ArgWalker& w) {
        if (output.Accept(&w)) return true;
        if (w.option == "--filters") {
            filters = static_cast<int>(w.Ranged());
        } else if (w.option == "--rate") {
            rate = w.Ranged();
        } else if (w.IsOption()) {
            return false;
        } else if (target.empty()) {
            target = w.option;
        } else {
            throw std::runtime_error("one TARGET only (see stereq fit --help)");
        }
        return true;
    });
    if (!run) return 0;
    if (target.empty()) throw std::runtime_error("needs TARGET, a GraphicEQ file or a frequency,dB table");
    // Settled before the fit, so that an unknown format is reported without doing that work first.
    const int32_t format = output.Format();
    CheckOutputFiles({output.out}, {target});
    EqPlan plan;
    double maxDb = 0.0, rmsDb = 0.0;
    char error[1024];
    // Fills the plan's preset and both error figures. The filters argument is the number asked
    // for, while the message below prints the number the plan holds.
    if (StereqPresetFitFile(plan.preset.get(), target.c_str(), filters, rate, &maxDb, &rmsDb, error, sizeof error) !=
        StereqHostOk) {
        throw std::runtime_error(error);
    }
    WritePresetAs(plan, format, rate, output.out);
    std::printf("fitted %d filters to %s at %.0f Hz: error %.2f dB max, %.3f dB RMS (20 Hz to 16 kHz)\n",
                plan.FilterCount(), target.c_str(), rate, maxDb, rmsDb);
    // There is no FitPreamp step here as in convert: the preamp is the one the plan holds after
    // the fit, and this peak includes no later adjustment.
    const Peak peak = PeakOf(plan, rate);
    std::fprintf(stderr, "wrote %s (preamp %+.2f dB; peak gain %+.2f dB at %.0f Hz)\n", output.out.c_str(),
                 StereqPresetPreampDb(plan.preset.get()), peak.db, peak.frequency);
    return 0;
}
