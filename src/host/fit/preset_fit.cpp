// Fitting parametric sections to a target curve (target_curve.cpp reads
// it). The model is one low shelf, N-2
// peaking sections and one high shelf (all cookbook designs, as the text
// format writes them); the error is measured on 48 points per octave from
// 20 Hz to 16 kHz after removing the best constant offset (a preamp's job)
// and minimised with NLopt's L-BFGS, its gradient exact. Gains stay within
// 12 dB either way (what most equalisers accept; wider bounds let sections
// cancel one another for little gain). The search is greedy and
// deterministic: shelves first, then each peaking section tried at the
// largest errors left, everything refined together after each placement,
// and a last pass that moves each peaking section elsewhere when that
// lowers the error.
#if STEREQ_HOST_HAVE_NLOPT
#include <nlopt.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/fit/curve_fit.h"
#include "host/presets/preset_formats.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double LowHz = 20.0, HighHz = 16000.0;
constexpr double PointsPerOctave = 48.0, SearchPointsPerOctave = 12.0;

// The frequencies the error is measured at; below 0.45 fs at low rates.
std::vector<double> Grid(double fs, double perOctave = PointsPerOctave) {
    const double top = std::min(HighHz, 0.45 * fs);
    std::vector<double> g;
    for (double f = LowHz; f <= top * 1.0001; f *= std::pow(2.0, 1.0 / perOctave)) g.push_back(f);
    return g;
}

// One filter of the model: kind 0 low shelf, 1 peaking, 2 high shelf;
// parameters log f, gain in dB, log q.
struct Section {
    int kind;
    double p[3];
};

struct Bounds {
    double lo[3], hi[3];
};

constexpr double GainBoundDb = 12.0;
constexpr double PeakQ[2] = {0.18, 10.0}, ShelfQ[2] = {0.4, 1.5};

EqStage StageOf(int kind, double frequency, double gainDb, double q) {
    EqStage st;
    st.kind = kind == 0 ? StageKind::LowShelfCentre : kind == 2 ? StageKind::HighShelfCentre : StageKind::Peaking;
    st.frequency = frequency;
    st.gainDb = gainDb;
    st.q = q;
    return st;
}

bool Designable(const EqPlan& plan, double fs) {
    try {
        BuildBlocks(plan, fs);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Sections stay at or above `lowest` Hz (20 Hz, raised when a fit at a high
// rate could not be designed: there a low section's poles crowd 1 and its
// float coefficients may turn unstable).
[[maybe_unused]] Bounds BoundsFor(int kind, double fs, double lowest) {
    const double top = std::log(std::min(20000.0, 0.45 * fs));
    const double low = std::log(lowest);
    const double* q = kind == 1 ? PeakQ : ShelfQ;
    return {{low, -GainBoundDb, std::log(q[0])}, {std::max(top, low), GainBoundDb, std::log(q[1])}};
}

// |H|^2 on the unit circle: (nb + nb1 cos w + nb2 cos 2w) / (na + na1 cos w + na2 cos 2w).
struct Power {
    double nb, nb1, nb2, na, na1, na2;
};

Power PowerOf(int kind, const double* x, double fs) {
    const double f = std::exp(x[0]), q = std::exp(x[2]);
    const double a = std::pow(10.0, x[1] / 40.0), w0 = 2.0 * Pi * f / fs;
    const double cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), ra = 2.0 * std::sqrt(a) * alpha;
    double b0, b1, b2, a0, a1, a2;
    if (kind == 1) {
        b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a, a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
    } else if (kind == 0) {
        b0 = a * ((a + 1) - (a - 1) * cw + ra), b1 = 2 * a * ((a - 1) - (a + 1) * cw), b2 = a * ((a + 1) - (a - 1) * cw - ra);
        a0 = (a + 1) + (a - 1) * cw + ra, a1 = -2 * ((a - 1) + (a + 1) * cw), a2 = (a + 1) + (a - 1) * cw - ra;
    } else {
        b0 = a * ((a + 1) + (a - 1) * cw + ra), b1 = -2 * a * ((a - 1) + (a + 1) * cw), b2 = a * ((a + 1) + (a - 1) * cw - ra);
        a0 = (a + 1) - (a - 1) * cw + ra, a1 = 2 * ((a - 1) - (a + 1) * cw), a2 = (a + 1) - (a - 1) * cw - ra;
    }
    b0 /= a0, b1 /= a0, b2 /= a0, a1 /= a0, a2 /= a0;
    return {b0 * b0 + b1 * b1 + b2 * b2, 2 * (b0 * b1 + b1 * b2), 2 * b0 * b2, 1 + a1 * a1 + a2 * a2, 2 * (a1 + a1 * a2),
            2 * a2};
}

struct Problem {
    std::vector<double> target;  // on the grid
    Bounds bounds[3];            // by kind
    std::vector<double> c1, c2;  // cos w, cos 2w on the grid
    double fs = 48000.0;
    mutable std::vector<double> e;  // scratch: the error on the grid

    size_t Size() const { return target.size(); }

    // Mean square error after removing the mean, and its gradient (three
    // entries per section) when grad is not null.
    double Evaluate(const std::vector<Section>& s, double* grad) const {
        const size_t n = Size(), m = s.size();
        std::vector<Power> at(m), slope(grad != nullptr ? 3 * m : 0);
        for (size_t j = 0; j < m; ++j) {
            at[j] = PowerOf(s[j].kind, s[j].p, fs);
            // The power terms' derivatives by central differences: exact
            // enough, and the per-point work below stays free of logarithms.
            for (size_t k = 0; grad != nullptr && k < 3; ++k) {
                double x[3] = {s[j].p[0], s[j].p[1], s[j].p[2]};
                const double h = 1e-6 * std::max(1.0, std::fabs(x[k]));
                x[k] += h;
                const Power up = PowerOf(s[j].kind, x, fs);
                x[k] -= 2 * h;
                const Power down = PowerOf(s[j].kind, x, fs);
                const double d = 1.0 / (2 * h);
                slope[3 * j + k] = {(up.nb - down.nb) * d,   (up.nb1 - down.nb1) * d, (up.nb2 - down.nb2) * d,
                                    (up.na - down.na) * d,   (up.na1 - down.na1) * d, (up.na2 - down.na2) * d};
            }
        }
        e.assign(n, 0.0);
        double mean = 0.0;
        for (size_t i = 0; i < n; ++i) {
            double db = -target[i];
            for (size_t j = 0; j < m; ++j) {
                const Power& w = at[j];
                db += 10.0 * std::log10((w.nb + w.nb1 * c1[i] + w.nb2 * c2[i]) / (w.na + w.na1 * c1[i] + w.na2 * c2[i]));
            }
            e[i] = db;
            mean += db;
        }
        mean /= static_cast<double>(n);
        double square = 0.0;
        for (size_t i = 0; i < n; ++i) {
            e[i] -= mean;
            square += e[i] * e[i];
        }
        if (grad != nullptr) {
            // d(mean square)/dx = 2/n sum (e - mean) de/dx; de/dx = 10/ln 10 (num'/num - den'/den).
            const double scale = 2.0 / static_cast<double>(n) * 10.0 / std::log(10.0);
            std::fill(grad, grad + 3 * m, 0.0);
            for (size_t i = 0; i < n; ++i) {
                for (size_t j = 0; j < m; ++j) {
                    const Power& w = at[j];
                    const double num = w.nb + w.nb1 * c1[i] + w.nb2 * c2[i], den = w.na + w.na1 * c1[i] + w.na2 * c2[i];
                    for (size_t k = 0; k < 3; ++k) {
                        const Power& d = slope[3 * j + k];
                        grad[3 * j + k] += e[i] * ((d.nb + d.nb1 * c1[i] + d.nb2 * c2[i]) / num -
                                                   (d.na + d.na1 * c1[i] + d.na2 * c2[i]) / den);
                    }
                }
            }
            for (size_t k = 0; k < 3 * m; ++k) grad[k] *= scale;
        }
        return square / static_cast<double>(n);
    }

    // target - fit after the offset, on the grid.
    std::vector<double> Residual(const std::vector<Section>& s) const {
        Evaluate(s, nullptr);
        std::vector<double> r(e.size());
        for (size_t i = 0; i < r.size(); ++i) r[i] = -e[i];
        return r;
    }
};

Problem ProblemOn(const TargetCurve& target, const std::vector<double>& grid, double fs, double lowest) {
    Problem p;
    p.fs = fs;
    for (int kind = 0; kind < 3; ++kind) p.bounds[kind] = BoundsFor(kind, fs, lowest);
    for (double f : grid) {
        p.target.push_back(TargetAt(target, f));
        p.c1.push_back(std::cos(2.0 * Pi * f / fs));
        p.c2.push_back(std::cos(4.0 * Pi * f / fs));
    }
    return p;
}

#if STEREQ_HOST_HAVE_NLOPT
struct Run {
    const Problem* problem;
    std::vector<Section> shape;
};

double Objective(unsigned n, const double* x, double* grad, void* data) {
    Run* run = static_cast<Run*>(data);
    for (size_t j = 0; j < n / 3; ++j) std::copy(x + 3 * j, x + 3 * j + 3, run->shape[j].p);
    return run->problem->Evaluate(run->shape, grad);
}

// Refines every section together from where they are; returns the mean square error.
double Refine(const Problem& p, std::vector<Section>* s, int maxEvaluations) {
    const unsigned n = static_cast<unsigned>(3 * s->size());
    if (n == 0) return p.Evaluate(*s, nullptr);
    std::vector<double> x(n), lo(n), hi(n);
    for (size_t j = 0; j < s->size(); ++j) {
        const Bounds& b = p.bounds[(*s)[j].kind];
        for (int k = 0; k < 3; ++k) {
            lo[3 * j + k] = b.lo[k], hi[3 * j + k] = b.hi[k];
            x[3 * j + k] = std::clamp((*s)[j].p[k], b.lo[k], b.hi[k]);
        }
    }
    Run run{&p, *s};
    nlopt_opt opt = nlopt_create(NLOPT_LD_LBFGS, n);
    if (opt == nullptr) throw std::bad_alloc();
    nlopt_set_lower_bounds(opt, lo.data());
    nlopt_set_upper_bounds(opt, hi.data());
    nlopt_set_min_objective(opt, Objective, &run);
    nlopt_set_ftol_rel(opt, 1e-10);
    nlopt_set_maxeval(opt, maxEvaluations);
    double best = 0.0;
    const nlopt_result r = nlopt_optimize(opt, x.data(), &best);
    nlopt_destroy(opt);
    // A failed local search keeps the sections it started from, brought
    // within the bounds (a new section may start beyond them).
    const bool moved = r > 0 || r == NLOPT_ROUNDOFF_LIMITED;
    for (size_t j = 0; j < s->size(); ++j) {
        for (int k = 0; k < 3; ++k) {
            (*s)[j].p[k] = moved ? x[3 * j + k] : std::clamp((*s)[j].p[k], lo[3 * j + k], hi[3 * j + k]);
        }
    }
    return p.Evaluate(*s, nullptr);
}
#else
[[noreturn]] double Refine(const Problem&, std::vector<Section>*, int) {
    throw std::runtime_error("this build of the library has no optimiser (NLopt): curves cannot be fitted");
}
#endif

// Where to try the next peaking section: the grid points of the largest
// errors, one per bump of the residual (between its sign changes).
std::vector<size_t> Candidates(const std::vector<double>& r, size_t count) {
    std::vector<size_t> peaks;
    for (size_t i = 0; i < r.size();) {
        size_t j = i, best = i;
        while (j < r.size() && (r[j] >= 0) == (r[i] >= 0)) {
            if (std::fabs(r[j]) > std::fabs(r[best])) best = j;
            ++j;
        }
        peaks.push_back(best);
        i = j;
    }
    std::stable_sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return std::fabs(r[a]) > std::fabs(r[b]); });
    if (peaks.size() > count) peaks.resize(count);
    return peaks;
}

// Adds one peaking section: each candidate place and width is tried with a
// short refinement of all sections; the best is kept.
double AddPeak(const Problem& p, const std::vector<double>& grid, std::vector<Section>* s) {
    const std::vector<double> r = p.Residual(*s);
    double best = HUGE_VAL;
    std::vector<Section> kept;
    for (size_t at : Candidates(r, 2)) {
        for (double q : {1.0, 4.0}) {
            std::vector<Section> t = *s;
            t.push_back({1, {std::log(grid[at]), std::clamp(r[at], -20.0, 20.0), std::log(q)}});
            const double e = Refine(p, &t, 100);
            if (e < best) best = e, kept = t;
        }
    }
    *s = kept;
    return best;
}

// A value as the text format writes it, so that the fit read back from its
// file runs the very same sections as the fit itself.
double AsWritten(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return std::strtod(buf, nullptr);
}

}  // namespace

FitError CurveError(const TargetCurve& target, const EqPlan& plan, double fs) {
    const EqBlocks blocks = BuildBlocks(plan, fs);
    std::vector<BiquadCoeffs> sections;
    for (const EqUpload& b : blocks.blocks) {
        const std::vector<BiquadCoeffs> s = EngineSections(b, fs);
        sections.insert(sections.end(), s.begin(), s.end());
    }
    std::vector<double> e;
    for (double f : Grid(fs)) {
        const double w = 2.0 * Pi * f / fs;
        double h2 = 1.0;
        for (const BiquadCoeffs& c : sections) {
            const double a1 = -double(c.negA1), a2 = -double(c.negA2), b0 = c.b0, b1 = c.b1, b2 = c.b2;
            const double num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * std::cos(w) + 2 * b0 * b2 * std::cos(2 * w);
            const double den = 1 + a1 * a1 + a2 * a2 + 2 * (a1 + a1 * a2) * std::cos(w) + 2 * a2 * std::cos(2 * w);
            h2 *= num / den;
        }
        e.push_back(10.0 * std::log10(h2) - TargetAt(target, f));
    }
    double mean = 0.0;
    for (double x : e) mean += x;
    mean /= static_cast<double>(e.size());
    FitError r;
    double sum = 0.0;
    for (double x : e) {
        sum += (x - mean) * (x - mean);
        r.maxDb = std::max(r.maxDb, std::fabs(x - mean));
    }
    r.rmsDb = std::sqrt(sum / static_cast<double>(e.size()));
    return r;
}

namespace {

// One fit with every section at or above `lowest` Hz: the sections in the
// text format's terms, shelves first, then peaking sections from low to high.
EqPlan FitAbove(const TargetCurve& target, int filters, double fs, double lowest, const std::string& origin) {
    // The search runs on a coarser grid (about the resolution of a GraphicEQ
    // line); the last refinement on the grid the error is measured on.
    const std::vector<double> grid = Grid(fs, SearchPointsPerOctave);
    const Problem p = ProblemOn(target, grid, fs, lowest);
    std::vector<Section> s;
    int peaks = filters;
    if (filters >= 3) {
        s = {{0, {std::log(105.0), 0.0, std::log(0.7)}}, {2, {std::log(10000.0), 0.0, std::log(0.7)}}};
        Refine(p, &s, 200);
        peaks = filters - 2;
    }
    for (int k = 0; k < peaks; ++k) AddPeak(p, grid, &s);
    double error = Refine(p, &s, 2000);
    // A greedy placement can leave a section where a later one would serve
    // better: each peaking section in turn is placed anew, kept if better.
    for (size_t j = 0, left = s.size(); left > 0; --left) {
        if (s[j].kind != 1) {
            ++j;
            continue;
        }
        std::vector<Section> t = s;
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(j));
        AddPeak(p, grid, &t);
        const double e = Refine(p, &t, 1000);
        if (e < error * (1.0 - 1e-4)) {
            s = t, error = e;  // the next section to try has moved to j
        } else {
            ++j;
        }
    }
    Refine(ProblemOn(target, Grid(fs), fs, lowest), &s, 2000);
    std::stable_sort(s.begin(), s.end(), [](const Section& a, const Section& b) {
        const int ra = a.kind == 1 ? 1 : 0, rb = b.kind == 1 ? 1 : 0;
        return ra != rb ? ra < rb : (ra == 1 && a.p[0] < b.p[0]);
    });
    const bool finite = std::all_of(s.begin(), s.end(), [](const Section& x) {
        return std::isfinite(x.p[0]) && std::isfinite(x.p[1]) && std::isfinite(x.p[2]);
    });
    if (s.size() != static_cast<size_t>(filters) || !finite) FailAt(origin, "the fit did not converge on this curve");
    EqPlan fitted;
    for (const Section& x : s) {
        EqStage st = StageOf(x.kind, AsWritten(std::exp(x.p[0]), "%.4f"), AsWritten(x.p[1], "%.10g"),
                             AsWritten(std::exp(x.p[2]), "%.10g"));
        st.origin = origin;
        st.label = StageLabel(x.kind == 0 ? "LSC" : x.kind == 2 ? "HSC" : "PK", st);
        fitted.stages.push_back(st);
    }
    return fitted;
}

}  // namespace

FitError FitCurve(const TargetCurve& target, int filters, double fs, const std::string& origin, EqPlan* plan) {
    if (filters < 1 || filters > static_cast<int>(StereqChainMaxBlocks) * StereqMaxSections) {
        FailAt(origin, "the number of filters must lie between 1 and " +
                           std::to_string(static_cast<int>(StereqChainMaxBlocks) * StereqMaxSections));
    }
    if (std::all_of(target.db.begin(), target.db.end(), [&](double g) { return g == target.db.front(); })) {
        FailAt(origin, "the curve is flat (the same gain throughout): there is nothing to fit");
    }
    // Where the error is measured the curve must change, else the sections
    // would all stay flat (a curve that moves only above fs/2, say).
    const std::vector<double> grid = Grid(fs);
    double least = HUGE_VAL, most = -HUGE_VAL;
    for (double f : grid) least = std::min(least, TargetAt(target, f)), most = std::max(most, TargetAt(target, f));
    if (!(most - least >= 0.01)) {
        char where[160];
        std::snprintf(where, sizeof where, "the curve is flat from %g Hz to %g Hz, where the fit is measured at %g Hz: "
                      "there is nothing to fit", grid.front(), grid.back(), fs);
        FailAt(origin, where);
    }
    // A fit the engine cannot design (low sections at high rates) is made
    // again with its sections a sixth of an octave higher, up to an octave.
    EqPlan fitted;
    bool designable = false;
    for (int raise = 0; raise <= 6 && !designable; ++raise) {
        fitted = FitAbove(target, filters, fs, LowHz * std::pow(2.0, raise / 6.0), origin);
        designable = Designable(fitted, fs);
    }
    if (!designable) FailAt(origin, "the fitted filters cannot be designed at " + std::to_string(int(fs)) + " Hz");
    // The curve's offset is the preamp's: none beyond keeping the fit's own peak at 0 dB.
    AutoPreamp(&fitted, fs);
    // What the fit writes must read back: a preamp within the readers' limit.
    if (!(std::fabs(fitted.preampDb) <= PresetPreampLimitDb)) {
        char why[200];
        std::snprintf(why, sizeof why, "the fit needs a preamp of %.2f dB, beyond the %g dB a preset may hold: the "
                      "curve swings more than %d filters of at most %g dB can follow", fitted.preampDb,
                      PresetPreampLimitDb, filters, GainBoundDb);
        FailAt(origin, why);
    }
    const FitError result = CurveError(target, fitted, fs);
    plan->stages.insert(plan->stages.end(), fitted.stages.begin(), fitted.stages.end());
    plan->preampDb += fitted.preampDb;
    if (plan->preampOrigin.empty() && fitted.preampDb != 0.0) plan->preampOrigin = origin;
    return result;
}
