// Headroom: the peak gain of the converted cascade, evaluated from the very
// sections the engine runs (band-form blocks designed as the engine designs
// them), and the preamp that brings the peak to 0 dB.
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>

#include "eq/biquad_design.h"
#include "interface/little_endian.h"
#include "host/presets/engine_sections.h"
#include "host/presets/preset_plan.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double LowestHz = 10.0;
constexpr int GridPoints = 4000;
// Auto preamp rounds its cut up to this step, so single-precision rounding
// of the sections cannot leave the peak a hair above 0 dB.
constexpr double PreampStepDb = 0.01;

}  // namespace

std::vector<BiquadCoeffs> EngineSections(const EqUpload& block, double fs) {
    std::vector<BiquadCoeffs> out;
    for (const DoubleCoeffs& d : BlockSections(block.words.data(), fs, PrecisionSingle)) {
        out.push_back({static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2),
                       static_cast<float>(d.negA1), static_cast<float>(d.negA2)});
    }
    return out;
}

namespace {

double MagnitudeDb(const std::vector<BiquadCoeffs>& sections, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
    std::complex<double> h = 1.0;
    for (const BiquadCoeffs& c : sections) {
        h *= (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z1 * z1) /
             (1.0 - double(c.negA1) * z1 - double(c.negA2) * z1 * z1);
    }
    return 20.0 * std::log10(std::max(std::abs(h), 1e-30));
}

}  // namespace

PeakGain FindPeakGain(const EqBlocks& blocks, double fs) {
    std::vector<BiquadCoeffs> all;
    for (const EqUpload& b : blocks.blocks) {
        const std::vector<BiquadCoeffs> s = EngineSections(b, fs);
        all.insert(all.end(), s.begin(), s.end());
    }
    const double top = fs / 2.0 * 0.9999;
    const double ratio = std::pow(top / LowestHz, 1.0 / (GridPoints - 1));
    PeakGain best{-1e300, LowestHz};
    int bestIndex = 0;
    double f = LowestHz;
    for (int i = 0; i < GridPoints; ++i, f *= ratio) {
        const double db = MagnitudeDb(all, f, fs);
        if (db > best.db) best = {db, f}, bestIndex = i;
    }
    // Golden-section refinement between the neighbours of the best grid point.
    double lo = LowestHz * std::pow(ratio, std::max(0, bestIndex - 1));
    double hi = std::min(top, LowestHz * std::pow(ratio, std::min(GridPoints - 1, bestIndex + 1)));
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int it = 0; it < 60; ++it) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (MagnitudeDb(all, a, fs) > MagnitudeDb(all, b, fs)) hi = b; else lo = a;
    }
    const double fm = (lo + hi) / 2.0, dbm = MagnitudeDb(all, fm, fs);
    if (dbm > best.db) best = {dbm, fm};
    return best;
}

PeakGain PlanPeakGain(const EqPlan& plan, double fs) {
    if (!plan.split) return FindPeakGain(BuildBlocks(plan, fs), fs);
    // The louder channel's peak (mid/side: of mid and side themselves).
    const PeakGain left = FindPeakGain(BuildBlocks(ChannelOf(plan, 0), fs), fs);
    const PeakGain right = FindPeakGain(BuildBlocks(ChannelOf(plan, 1), fs), fs);
    return right.db > left.db ? right : left;
}

double AutoPreamp(EqPlan* plan, double fs) {
    const PeakGain peak = PlanPeakGain(*plan, fs);
    if (!(peak.db > 0.0)) return 0.0;
    const double cut = std::ceil(peak.db / PreampStepDb) * PreampStepDb;
    // Both channels lowered alike keeps their balance.
    plan->preampDb -= cut;
    if (plan->preampOrigin.empty()) plan->preampOrigin = "auto preamp";
    if (plan->split) {
        plan->right.preampDb -= cut;
        if (plan->right.preampOrigin.empty()) plan->right.preampOrigin = "auto preamp";
    }
    return cut;
}

