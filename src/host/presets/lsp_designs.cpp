// Each band is first a cascade of analogue sections in p = s / (2 pi f), the
// frequency normalised to the band's, then each section is transformed:
//  - BT: p = K (1 - z^-1) / (1 + z^-1) with K = 1 / tan(pi f / fs), so the
//    band's frequency stays in place;
//  - MT: every root of numerator and denominator moves to z = exp(s / fs),
//    and the section is scaled so that its magnitude at f/10 is the
//    analogue one (the plugin's reference point).
// The prototypes, as the plugin's designs define them (g the linear gain,
// m the slope, k = 2 / (1 + Q) for RLC, k = 1 / (1 + Q) for BWC):
//  - RLC pass: m sections 1 or p^2 over 1 + k p + p^2;
//  - RLC shelf: m sections (r + k p + p^2/r) / (1/r + k p + r p^2) (low;
//    the high shelf inverts it), r = g^(1/4m), the first scaled by sqrt g;
//  - RLC bell and resonance: m sections (1 + k sin(a) p + p^2) /
//    (1 + k cos(a) p + p^2), tan a = g^(1/m), the bell with
//    k = 2 (r + 1/r) / (1 + 2Q/m), r = g^(1/m);
//  - RLC notch: one section (1 + p^2) / (1 + k p + p^2), at every slope and
//    in every mode's transform; the resonance too is RLC in every mode;
//  - RLC all-pass: m first-order all-passes, paired into sections, Q unused;
//  - BWC: Butterworth-like pole angles t = (2i + 1) pi / 2N with the poles
//    pulled by k (kf = sin^2 t + k^2 cos^2 t): pass filters of order 2m,
//    shelves and bells of order m (a bell's section pair per angle, the
//    gain split over them), all-passes of order 2m;
//  - LRX: the BWC design of twice the order at the square root of the gain,
//    run twice; its all-pass has zeros on the unit circle of its own.
// All-passes use the bilinear transform in MT modes too, as the plugin does.
#include "host/presets/lsp_designs.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;

// t[i], b[i]: the coefficients of p^i in the numerator and the denominator.
struct Analog {
    double t[3];
    double b[3];
};

struct Cascade {
    Analog s[LspMaxSections];
    int n = 0;
    void Add(const Analog& a) {
        if (n < LspMaxSections) s[n++] = a;
    }
    void ScaleFirst(int from, double g) {
        for (double& v : s[from].t) v *= g;
    }
};

void RlcPass(bool high, int m, double q, Cascade* c) {
    const double k = 2.0 / (1.0 + q);
    for (int i = 0; i < m; ++i) c->Add({{high ? 0.0 : 1.0, 0.0, high ? 1.0 : 0.0}, {1.0, k, 1.0}});
}

void RlcShelf(bool high, int m, double g, double q, Cascade* c) {
    const double r = std::pow(g, 1.0 / (4.0 * m)), k = 2.0 / (1.0 + q);
    const int first = c->n;
    for (int i = 0; i < m; ++i) {
        const Analog low = {{r, k, 1.0 / r}, {1.0 / r, k, r}};
        c->Add(high ? Analog{{low.b[0], low.b[1], low.b[2]}, {low.t[0], low.t[1], low.t[2]}} : low);
    }
    c->ScaleFirst(first, std::sqrt(g));
}

void RlcPeak(bool bell, int m, double g, double q, Cascade* c) {
    const double r = std::pow(g, 1.0 / m), a = std::atan(r);
    const double k = bell ? 2.0 * (1.0 / r + r) / (1.0 + 2.0 * q / m) : 2.0 / (1.0 + q);
    for (int i = 0; i < m; ++i) c->Add({{1.0, k * std::sin(a), 1.0}, {1.0, k * std::cos(a), 1.0}});
}

void RlcAllPass(int m, Cascade* c) {
    if (m % 2 == 1) c->Add({{-1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}});
    for (int i = 0; i < m / 2; ++i) c->Add({{1.0, -2.0, 1.0}, {1.0, 2.0, 1.0}});
}

// The pole angle of section i of n and its pulled radius term.
struct Angle {
    double cos, kf;
};
Angle PoleAngle(double theta, double k) {
    const double s = std::sin(theta), co = std::sqrt(1.0 - s * s);
    return {co, s * s + k * k * co * co};
}

void BwcPass(bool high, int order, double g, double q, Cascade* c) {
    const double k = 1.0 / (1.0 + q);
    const int first = c->n;
    for (int i = 0; i < order / 2; ++i) {
        const Angle a = PoleAngle((2 * i + 1) * Pi / (2.0 * order), k);
        if (high) {
            c->Add({{0.0, 0.0, 1.0}, {1.0 / a.kf, 2.0 * k * a.cos / a.kf, 1.0}});
        } else {
            c->Add({{1.0, 0.0, 0.0}, {1.0, 2.0 * k * a.cos / a.kf, 1.0 / a.kf}});
        }
    }
    c->ScaleFirst(first, g);
}

void BwcShelf(bool high, int order, double g, double q, Cascade* c) {
    const double gain = std::sqrt(g), r = std::pow(gain, 1.0 / (2.0 * order));
    const double k = 1.0 / (1.0 + q * (1.0 - std::exp(2.0 - gain - 1.0 / gain)));
    const int first = c->n;
    for (int i = 0; i < order; ++i) {
        const Angle a = PoleAngle((2 * i + 1) * Pi / (4.0 * order), k);
        const double top[3] = {a.kf / r, 2.0 * k * a.cos, r}, bottom[3] = {r, 2.0 * k * a.cos, a.kf / r};
        const double* t = high ? top : bottom;
        const double* b = high ? bottom : top;
        c->Add({{t[0], t[1], t[2]}, {b[0], b[1], b[2]}});
    }
    c->ScaleFirst(first, gain);
}

void BwcBell(int order, double g, double q, Cascade* c) {
    const double r = std::pow(g, 1.0 / (2.0 * order)), k = 1.0 / (1.0 + q);
    for (int i = 0; i < order; ++i) {
        const Angle a = PoleAngle((2 * i + 1) * Pi / (4.0 * order), k);
        const double d = 2.0 * k * a.cos, kf = a.kf;
        if (g >= 1.0) {
            c->Add({{1.0, d * r / kf, r * r / kf}, {1.0, d / kf, 1.0 / kf}});
            c->Add({{1.0, d / r, kf / (r * r)}, {1.0, d, kf}});
        } else {
            c->Add({{1.0, d / kf, 1.0 / kf}, {1.0, d / (r * kf), 1.0 / (r * r * kf)}});
            c->Add({{1.0, d, kf}, {1.0, d * r, kf * r * r}});
        }
    }
}

void BwcAllPass(int order, double q, Cascade* c) {
    const double k = 1.0 / (1.0 + q);
    for (int i = 0; i < order / 2; ++i) {
        const Angle a = PoleAngle((2 * i + 1) * Pi / (2.0 * order), k);
        c->Add({{1.0, -2.0 * a.cos, 1.0}, {1.0 / a.kf, 2.0 * k * a.cos / a.kf, 1.0}});
    }
}

void LrxAllPass(int m, double q, Cascade* c) {
    const double k = 1.0 / (1.0 + q);
    const double n = 2.0 * m;
    for (int i = 0; i < m; ++i) {
        const Angle a = PoleAngle((2 * i + 1) * Pi / (2.0 * n), k);
        const Analog bottom = {{}, {1.0 / a.kf, 2.0 * k * a.cos / a.kf, 1.0}};
        for (const double offset : {0.5, 1.5}) {
            Analog s = bottom;
            s.t[0] = 1.0, s.t[1] = -2.0 * std::cos((2 * i + offset) * Pi / n), s.t[2] = 1.0;
            c->Add(s);
        }
    }
}

// The BWC filter of one order at one gain, for BWC itself and LRX's halves.
void Bwc(LspFilter f, int m, double g, double q, Cascade* c) {
    switch (f) {
    case LspFilter::HighPass:
    case LspFilter::LowPass: BwcPass(f == LspFilter::HighPass, 2 * m, g, q, c); break;
    case LspFilter::HighShelf:
    case LspFilter::LowShelf: BwcShelf(f == LspFilter::HighShelf, m, g, q, c); break;
    case LspFilter::Bell: BwcBell(m, g, q, c); break;
    default: break;
    }
}

// The analogue cascade; *bilinear tells the transform the plugin applies.
void Prototype(const LspBand& band, Cascade* c, bool* bilinear) {
    const int m = band.slope;
    const double g = LspShapesByGain(band.filter) ? std::pow(10.0, band.gainDb / 20.0) : 1.0, q = band.q;
    *bilinear = !band.matched;
    switch (band.filter) {
    case LspFilter::Notch: c->Add({{1.0, 0.0, 1.0}, {1.0, 2.0 / (1.0 + q), 1.0}}); return;
    case LspFilter::Resonance: RlcPeak(false, m, g, q, c); return;
    case LspFilter::AllPass:
        *bilinear = true;
        if (band.family == LspFamily::Rlc) RlcAllPass(m, c);
        if (band.family == LspFamily::Bwc) BwcAllPass(2 * m, q, c);
        if (band.family == LspFamily::Lrx) LrxAllPass(m, q, c);
        return;
    default: break;
    }
    switch (band.family) {
    case LspFamily::Rlc:
        if (band.filter == LspFilter::Bell) RlcPeak(true, m, g, q, c);
        if (band.filter == LspFilter::HighPass || band.filter == LspFilter::LowPass) {
            RlcPass(band.filter == LspFilter::HighPass, m, q, c);
        }
        if (band.filter == LspFilter::HighShelf || band.filter == LspFilter::LowShelf) {
            RlcShelf(band.filter == LspFilter::HighShelf, m, g, q, c);
        }
        return;
    case LspFamily::Bwc: Bwc(band.filter, m, g, q, c); return;
    case LspFamily::Lrx:
        // The LRX pass filter is the BWC one of twice the order: BwcPass
        // doubles m itself, so m stays.
        for (int half = 0; half < 2; ++half) {
            const bool pass = band.filter == LspFilter::HighPass || band.filter == LspFilter::LowPass;
            Bwc(band.filter, pass ? m : 2 * m, std::sqrt(g), q, c);
        }
        return;
    }
}

// p = K (1 - z^-1) / (1 + z^-1); first-order sections lose the common
// factor (1 + z^-1) so that no pole sits on the unit circle.
DoubleCoeffs Bilinear(const Analog& a, double kf) {
    const double t0 = a.t[0], t1 = a.t[1] * kf, t2 = a.t[2] * kf * kf;
    const double b0 = a.b[0], b1 = a.b[1] * kf, b2 = a.b[2] * kf * kf;
    if (a.t[2] == 0.0 && a.b[2] == 0.0) {
        const double n = 1.0 / (b0 + b1);
        return {(t0 + t1) * n, (t0 - t1) * n, 0.0, -(b0 - b1) * n, 0.0};
    }
    const double n = 1.0 / (b0 + b1 + b2);
    return {(t0 + t1 + t2) * n, 2.0 * (t0 - t2) * n, (t0 - t1 + t2) * n, -2.0 * (b0 - b2) * n, -(b0 - b1 + b2) * n};
}

// The polynomial in z^-1 (leading 1) whose roots are exp(s T) for the roots
// s of the analogue polynomial (in p; w = 2 pi f / fs turns p into s T),
// and the leading coefficient of the analogue one.
void MatchedRoots(const double p[3], double w, double out[3], double* lead) {
    out[0] = 1.0, out[1] = 0.0, out[2] = 0.0;
    if (p[2] != 0.0) {
        *lead = p[2];
        const double b = p[1] / p[2], c = p[0] / p[2], d = b * b - 4.0 * c;
        if (d >= 0.0) {
            const double r0 = (-b - std::sqrt(d)) / 2.0, r1 = (-b + std::sqrt(d)) / 2.0;
            out[1] = -(std::exp(r0 * w) + std::exp(r1 * w));
            out[2] = std::exp((r0 + r1) * w);
        } else {
            const double re = -b / 2.0, im = std::sqrt(-d) / 2.0;
            out[1] = -2.0 * std::exp(re * w) * std::cos(im * w);
            out[2] = std::exp(2.0 * re * w);
        }
    } else if (p[1] != 0.0) {
        *lead = p[1];
        out[1] = -std::exp(-p[0] / p[1] * w);
    } else {
        *lead = p[0];
    }
}

double Magnitude(const double c[3], double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs(c[0] + c[1] * z1 + c[2] * z1 * z1);
}

double AnalogMagnitude(const double p[3], double x) { return std::abs(std::complex<double>(p[0] - p[2] * x * x, p[1] * x)); }

DoubleCoeffs Matched(const Analog& a, double f, double fs) {
    const double w = 2.0 * Pi * f / fs;
    double t[3], b[3], leadT, leadB;
    MatchedRoots(a.t, w, t, &leadT);
    MatchedRoots(a.b, w, b, &leadB);
    // Magnitudes matched at a tenth of the band's frequency.
    const double gain = AnalogMagnitude(a.t, 0.1) / AnalogMagnitude(a.b, 0.1) * Magnitude(b, 0.1 * w) / Magnitude(t, 0.1 * w);
    return {t[0] * gain, t[1] * gain, t[2] * gain, -b[1], -b[2]};
}

}  // namespace

bool LspShapesByGain(LspFilter f) {
    return f == LspFilter::Bell || f == LspFilter::HighShelf || f == LspFilter::LowShelf || f == LspFilter::Resonance;
}

namespace {

const struct {
    const char* name;
    LspFilter filter;
} FilterNames[] = {{"Bell", LspFilter::Bell},       {"Hi-pass", LspFilter::HighPass}, {"Hi-shelf", LspFilter::HighShelf},
                   {"Lo-pass", LspFilter::LowPass}, {"Lo-shelf", LspFilter::LowShelf}, {"Notch", LspFilter::Notch},
                   {"Resonance", LspFilter::Resonance}, {"Allpass", LspFilter::AllPass}};

const struct {
    const char* name;
    LspFamily family;
    bool matched;
} ModeNames[] = {{"RLC (BT)", LspFamily::Rlc, false}, {"RLC (MT)", LspFamily::Rlc, true},
                 {"BWC (BT)", LspFamily::Bwc, false}, {"BWC (MT)", LspFamily::Bwc, true},
                 {"LRX (BT)", LspFamily::Lrx, false}, {"LRX (MT)", LspFamily::Lrx, true}};

}  // namespace

bool LspFilterNamed(const std::string& name, LspFilter* filter) {
    for (const auto& n : FilterNames) {
        if (name == n.name) return *filter = n.filter, true;
    }
    return false;
}

bool LspModeNamed(const std::string& name, LspFamily* family, bool* matched) {
    for (const auto& n : ModeNames) {
        if (name == n.name) return *family = n.family, *matched = n.matched, true;
    }
    return false;
}

const char* LspFilterName(LspFilter filter) {
    for (const auto& n : FilterNames) {
        if (n.filter == filter) return n.name;
    }
    return "";
}

const char* LspModeName(LspFamily family, bool matched) {
    for (const auto& n : ModeNames) {
        if (n.family == family && n.matched == matched) return n.name;
    }
    return "";
}

int LspSectionCount(const LspBand& band) {
    Cascade c;
    bool bilinear;
    Prototype(band, &c, &bilinear);
    return c.n;
}

int LspSections(const LspBand& band, double fs, DoubleCoeffs out[LspMaxSections]) {
    Cascade c;
    bool bilinear;
    Prototype(band, &c, &bilinear);
    const double f = std::fmin(std::fmax(band.frequency, LspFrequencyMin), std::fmin(LspFrequencyMax, 0.49 * fs));
    const double kf = 1.0 / std::tan(Pi * f / fs);
    for (int i = 0; i < c.n; ++i) out[i] = bilinear ? Bilinear(c.s[i], kf) : Matched(c.s[i], f, fs);
    return c.n;
}
