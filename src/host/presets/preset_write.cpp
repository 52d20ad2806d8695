// Writes a preset in another program's format. Every stage is first brought
// to the cookbook parametrisation those programs share (in double precision,
// exactly): peaking Q and centre-frequency shelves as the text format has
// them, corner shelves moved to their design frequency, the library's own
// bands converted back from its parametrisation. What a format cannot
// express is written as coefficients designed at the given rate (the text
// format's IIR lines, CamillaDSP's Free, PipeWire's bq_raw), or refused when
// the format has none (EasyEffects, which takes LSP's bands back as they
// were). Conversions that depend on the rate are exact at that rate only;
// they are listed in the notes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "eq/biquad_design.h"
#include "host/presets/preset_formats.h"

namespace {

// Used in double precision by the tangent warp, the bandwidth conversion and the cookbook sections
// alike.
constexpr double Pi = 3.14159265358979323846;
// One over the square root of two, the Q of a second-order Butterworth filter. It is the default
// for pass filters given without a width, and the point where ResonanceFor starts to have a
// resonance.
constexpr double RootHalf = 0.70710678118654752;

// One filter in the form all the writers read. A zero in q, bandwidth or slope means not given,
// and the writers look at q first, falling back on bandwidth or slope only when it is zero. So a
// stage must not carry a q that merely duplicates its other width.
struct Neutral {
    // Neutralise tests the first-order kinds as the range LowPass1 to HighShelf1. A new kind put
    // between them would have its coefficients sent through FirstOrder, and a first-order kind put
    // outside would keep the identity coefficients below.
    enum Kind { Peak, LowShelf, HighShelf, LowPass, HighPass, BandPass, Notch, AllPass, LowPass1, HighPass1, AllPass1,
                LowShelf1, HighShelf1, Section } kind;
    double f = 0.0, gain = 0.0, q = 0.0;
    double bandwidth = 0.0;  // octaves, kept where given (rate-independent in formats that take it)
    double slope = 0.0;      // dB per octave, kept where given
    // The first-order kinds fill this too, through FirstOrder, with zeros for b2 and a2. a0 need
    // not be 1, so a writer whose format expects normalised coefficients divides by c[3] itself.
    // The default passes the signal unchanged.
    double c[6] = {1, 0, 0, 1, 0, 0};  // Section: b0 b1 b2 a0 a1 a2
    // A section of an LSP band: EasyEffects takes the band back as it was.
    bool isLsp = false;
    // Each section of a band carries a copy of the whole band, so the EasyEffects writer can emit
    // it from section 0 and skip the others.
    LspBand lsp{};
    int lspSection = 0;
    std::string origin;
};

// A plan, or one channel of it, after conversion. The stages keep the plan's order, though Gain
// bands and bands of unknown type leave no stage behind.
struct Neutralised {
    std::vector<Neutral> stages;
    // The plan's preamp plus every Gain band found on the way, in dB. Zero means that a writer
    // emits no preamp, apart from EasyEffects, whose input gain is written regardless.
    double preampDb = 0.0;
};

// The bilinear transform's frequency warp. Untan is its inverse, so scaling between the two moves
// a frequency on the analogue axis, and the arctangent keeps the result below half the sample
// rate.
double Tan(double f, double fs) { return std::tan(Pi * f / fs); }
double Untan(double t, double fs) { return std::atan(t) * fs / Pi; }

// The cookbook's shelf slope S, where 12 dB per octave is S = 1, turned into Q. At S = 1 the first
// term vanishes and Q is 0.7071 whatever the gain; at S = 0.9 and 0 dB, x is 2.2222 and Q is
// 0.6708.
double QFromSlope(double slopeDb, double gainDb) {
    const double a = std::pow(10.0, gainDb / 40.0), s = slopeDb / 12.0;
    const double x = (a + 1.0 / a) * (1.0 / s - 1.0) + 2.0;
    // Above S = 1 the first term turns negative and grows with the gain, so x can reach zero or
    // less, where no real Q exists. The negated comparison catches NaN as well.
    if (!(x > 0.0)) throw std::runtime_error("shelf slope is too steep for this gain");
    return 1.0 / std::sqrt(x);
}

// The cookbook's digital bandwidth formula. The factor w / sin(w) undoes the narrowing by the
// bilinear transform, which is why the result depends on the rate: one octave gives Q 1.414 at low
// frequencies, but 0.875 at 12000 Hz and a rate of 48000.
double QFromBandwidth(double octaves, double f, double fs) {
    const double w = 2.0 * Pi * f / fs;
    return 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * octaves * w / std::sin(w)));
}

// A first-order bilinear section (K = tan(pi f/fs)) as b0 b1 0 a0 a1 0.
void FirstOrder(Neutral* n, double fs) {
    // Here a is the square root of the linear gain. The low shelf's gain at 0 Hz is (2ak) / (2k/a)
    // = a squared, the full gain, and at half the rate it is 1; the high shelf has the two ends
    // exchanged.
    const double k = Tan(n->f, fs), a = std::pow(10.0, n->gain / 40.0);
    double c[6] = {1, 0, 0, 1, 0, 0};
    switch (n->kind) {
    case Neutral::LowPass1: c[0] = k, c[1] = k, c[3] = 1 + k, c[4] = k - 1; break;
    case Neutral::HighPass1: c[0] = 1, c[1] = -1, c[3] = 1 + k, c[4] = k - 1; break;
    case Neutral::AllPass1: c[0] = k - 1, c[1] = k + 1, c[3] = 1 + k, c[4] = k - 1; break;
    case Neutral::LowShelf1: c[0] = 1 + a * k, c[1] = a * k - 1, c[3] = 1 + k / a, c[4] = k / a - 1; break;
    case Neutral::HighShelf1: c[0] = a * (a + k), c[1] = a * (k - a), c[3] = 1 + a * k, c[4] = a * k - 1; break;
    // Second-order kinds and finished sections leave here with n->c untouched.
    default: return;
    }
    for (int i = 0; i < 6; ++i) n->c[i] = c[i];
}

// keepLsp: the format takes LSP's bands themselves (EasyEffects), so their
// sections are not bound to the rate.
Neutralised Neutralise(const EqPlan& plan, double fs, std::vector<std::string>* notes, bool keepLsp) {
    Neutralised out;
    out.preampDb = plan.preampDb;
    // Notes are for the user: they name the stage by its origin and tell that the written value
    // holds at this rate only.
    auto rateBound = [&](const EqStage& s, const char* what) {
        notes->push_back(s.origin + ": " + what + " converted for " + std::to_string(static_cast<int>(fs)) + " Hz");
    };
    for (const EqStage& s : plan.stages) {
        Neutral n;
        n.origin = s.origin;
        // Copied for every kind first; the cases below then override only what the kind needs
        // changed.
        n.f = s.frequency, n.gain = s.gainDb, n.q = s.q, n.bandwidth = s.bandwidthOct, n.slope = s.slopeDb;
        // The size of the gain without its sign, so that a boost and a cut of the same size move a
        // corner frequency by the same factor.
        const double g = std::fabs(s.gainDb);
        switch (s.kind) {
        case StageKind::Peaking: n.kind = Neutral::Peak; break;
        case StageKind::LowShelfCentre:
        case StageKind::HighShelfCentre:
            n.kind = s.kind == StageKind::LowShelfCentre ? Neutral::LowShelf : Neutral::HighShelf;
            // With neither Q nor slope given, the shelf gets S = 0.9. Filling q here means the
            // writers never see a shelf of this kind without a width.
            if (n.q == 0.0 && n.slope == 0.0) n.q = QFromSlope(0.9 * 12.0, s.gainDb);
            break;
        case StageKind::LowShelfCorner:
        case StageKind::HighShelfCorner: {
            const bool low = s.kind == StageKind::LowShelfCorner;
            n.kind = low ? Neutral::LowShelf : Neutral::HighShelf;
            if (s.q == 0.0 && s.slopeDb == 0.0) {
                n.q = QFromSlope(0.9 * 12.0, s.gainDb);  // no slope nor Q: S = 0.9 at the centre
                break;
            }
            const double a = std::pow(10.0, s.gainDb / 40.0);
            // The second branch is QFromSlope solved for S, so a corner shelf given by Q moves
            // just as one given by the equal slope would. A Q of 0.7071 makes the inner fraction
            // zero and S = 1.
            const double slope = s.slopeDb > 0.0 ? s.slopeDb / 12.0 : 1.0 / ((1.0 / (s.q * s.q) - 2.0) / (a + 1.0 / a) + 1.0);
            // The distance from the corner to the centre of the transition, growing with the gain
            // and shrinking with the slope. For 8 dB at S = 1 it is 10^0.1 = 1.259, so a low shelf
            // at 100 Hz moves up to 125.9 Hz and a high shelf down to 79.4 Hz.
            const double move = std::pow(10.0, g / (80.0 * slope));
            n.f = low ? s.frequency * move : s.frequency / move;
            // A slope of 6 dB per octave is a first-order shelf. The frequency has already been
            // moved with S = 0.5, a factor of 10^(g/40), and the slope is cleared because the kind
            // now implies it.
            if (s.slopeDb == 6.0) {
                n.kind = low ? Neutral::LowShelf1 : Neutral::HighShelf1;
                n.slope = 0.0;
            }
            break;
        }
        // The Butterworth default applies only when there is no bandwidth either; otherwise q
        // would win over the bandwidth in the writers.
        case StageKind::LowPass: n.kind = Neutral::LowPass; if (n.q == 0.0 && n.bandwidth == 0.0) n.q = RootHalf; break;
        case StageKind::HighPass: n.kind = Neutral::HighPass; if (n.q == 0.0 && n.bandwidth == 0.0) n.q = RootHalf; break;
        case StageKind::BandPass: n.kind = Neutral::BandPass; if (n.q == 0.0 && n.bandwidth == 0.0) n.q = RootHalf; break;
        // A notch without a width gets a narrow one, Q 30, rather than the Butterworth value of
        // the pass filters.
        case StageKind::Notch: n.kind = Neutral::Notch; if (n.q == 0.0 && n.bandwidth == 0.0) n.q = 30.0; break;
        case StageKind::AllPass: n.kind = Neutral::AllPass; break;
        case StageKind::Coefficients:
            n.kind = Neutral::Section;
            for (int i = 0; i < 6; ++i) n.c[i] = s.coeffs[i];
            break;
        case StageKind::LspSection: {
            // Designed for the rate: LSP's filters are no cookbook filters.
            DoubleCoeffs d[LspMaxSections];
            const int count = LspSections(s.lsp, fs, d);
            // An index at or past the number of sections designed for this rate takes the first
            // section, so the read stays inside what was filled in.
            const DoubleCoeffs& c = d[s.lspSection < count ? s.lspSection : 0];
            n.kind = Neutral::Section;
            // The library keeps a1 and a2 negated and a0 implied as 1; the order and signs here
            // are those of Neutral's c.
            const double k[6] = {c.b0, c.b1, c.b2, 1.0, -c.negA1, -c.negA2};
            for (int i = 0; i < 6; ++i) n.c[i] = k[i];
            n.isLsp = true, n.lsp = s.lsp, n.lspSection = s.lspSection;
            // Section 0 speaks for the whole band, so a band of several sections gives one note
            // and not one for each.
            if (s.lspSection == 0 && !keepLsp) rateBound(s, "an LSP filter");
            break;
        }
        case StageKind::LowShelfFirstOrder: n.kind = Neutral::LowShelf1; break;
        case StageKind::HighShelfFirstOrder: n.kind = Neutral::HighShelf1; break;
        case StageKind::OwnBand: {
            const BandSpec& b = s.own;
            // A band of the library's own describes its width by Q alone, so whatever bandwidth or
            // slope the stage carried is cleared.
            n.f = b.frequency, n.gain = b.gainDb, n.q = b.q, n.bandwidth = 0.0, n.slope = 0.0;
            const double og = std::fabs(static_cast<double>(b.gainDb));
            switch (static_cast<int32_t>(b.type)) {
            // The library's peaking Q is larger than the cookbook's by 10^(|gain|/40). At 8 dB
            // that is 1.585, so a Q of 1 becomes 0.631. No rate enters, hence no note.
            case Peaking: n.kind = Neutral::Peak, n.q = b.q / std::pow(10.0, og / 40.0); break;
            case LowShelf:
                // The shift is made on the warped tangent, not in Hz as for the corner shelves
                // above, and so holds for one rate. At 8 dB the tangent grows by 10^0.1 = 1.259;
                // the high shelf divides by the same factor.
                n.kind = Neutral::LowShelf, n.f = Untan(Tan(b.frequency, fs) * std::pow(10.0, og / 80.0), fs);
                rateBound(s, "a low shelf in the library's terms");
                break;
            case HighShelf:
                n.kind = Neutral::HighShelf, n.f = Untan(Tan(b.frequency, fs) / std::pow(10.0, og / 80.0), fs);
                rateBound(s, "a high shelf in the library's terms");
                break;
            // The pass, notch and all-pass shapes have no gain, so one left in the band is dropped
            // before a writer can see it.
            case LowPass: n.kind = Neutral::LowPass, n.gain = 0.0; break;
            case HighPass: n.kind = Neutral::HighPass, n.gain = 0.0; break;
            case BandPass: n.kind = Neutral::BandPass, n.gain = 0.0; break;
            case Notch: n.kind = Neutral::Notch, n.gain = 0.0; break;
            case AllPass: n.kind = Neutral::AllPass, n.gain = 0.0; break;
            case FirstOrderLowPass: n.kind = Neutral::LowPass1; break;
            case FirstOrderHighPass: n.kind = Neutral::HighPass1; break;
            case FirstOrderAllPass: n.kind = Neutral::AllPass1; break;
            case FirstOrderLowShelf:
                // First-order shelves move by the square of the second-order factor, with 40 in
                // place of 80: 10^0.2 = 1.585 at 8 dB.
                n.kind = Neutral::LowShelf1, n.f = Untan(Tan(b.frequency, fs) * std::pow(10.0, og / 40.0), fs);
                rateBound(s, "a first-order low shelf in the library's terms");
                break;
            case FirstOrderHighShelf:
                n.kind = Neutral::HighShelf1, n.f = Untan(Tan(b.frequency, fs) / std::pow(10.0, og / 40.0), fs);
                rateBound(s, "a first-order high shelf in the library's terms");
                break;
            // The continue belongs to the loop over stages, so a Gain band adds no stage. Two such
            // bands of -3 and 1 dB under a preamp of -2 dB end as a preamp of -4 dB.
            case Gain: out.preampDb += b.gainDb; continue;
            default: continue;  // designs nothing
            }
            break;
        }
        }
        // Done after the switch because the shelves' frequencies are only final here. Section is
        // left out: its coefficients are already in place, and FirstOrder would have nothing to
        // design.
        if (n.kind >= Neutral::LowPass1 && n.kind <= Neutral::HighShelf1) FirstOrder(&n, fs);
        out.stages.push_back(n);
    }
    return out;
}

std::string Num(double v) {
    char buf[40];
    // Ten significant digits without trailing zeros: 0.70710678118654752 becomes 0.7071067812 and
    // 100.0 becomes 100.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Frequencies for the text format, whose readers take "1.234" as 1234 Hz:
// always four decimals, so the fourth character from the end is never the point.
std::string Hz(double f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4f", f);
    return buf;
}

// For the formats, or filter types, that take Q and nothing else. A given Q is returned as it is;
// a bandwidth is converted and noted; with neither the result is 0.
double Q(const Neutral& n, double fs, std::vector<std::string>* notes) {
    if (n.q > 0.0) return n.q;
    if (n.bandwidth > 0.0) {
        notes->push_back(n.origin + ": bandwidth in octaves converted to Q for " + std::to_string(static_cast<int>(fs)) + " Hz");
        return QFromBandwidth(n.bandwidth, n.f, fs);
    }
    return 0.0;
}

// A shelf given by slope passes through QFromSlope and can therefore throw for a slope too steep
// for its gain. No rate enters, so unlike Q it needs neither fs nor notes.
double ShelfQ(const Neutral& n) { return n.q > 0.0 ? n.q : QFromSlope(n.slope, n.gain); }

std::string Coefficients(const Neutral& n, bool firstOrder) {
    std::string s = firstOrder ? "IIR Order 1 Coefficients" : "IIR Order 2 Coefficients";
    // The first-order line leaves out b2 and a2, which FirstOrder keeps at zero, and so picks b0,
    // b1, a0 and a1 from the six. a0 is written as it stands, without dividing by it.
    static const int second[] = {0, 1, 2, 3, 4, 5}, first[] = {0, 1, 3, 4};
    const int* idx = firstOrder ? first : second;
    const int count = firstOrder ? 4 : 6;
    for (int i = 0; i < count; ++i) {
        s.push_back(' ');
        s.append(Num(n.c[idx[i]]));
    }
    return s;
}

// The preamp and filter lines of one channel (or both), filters numbered from *number.
std::string EqTextLines(const Neutralised& p, double fs, std::vector<std::string>* notes, int* number) {
    std::string out;
    if (p.preampDb != 0.0) out += "Preamp: " + Num(p.preampDb) + " dB\n";
    // A reference into the caller's counter, raised before use: the first filter is number 1, and
    // a second call for the other channel goes on where this one stopped.
    int& i = *number;
    for (const Neutral& n : p.stages) {
        std::string v;
        switch (n.kind) {
        case Neutral::Peak:
            // A bandwidth can be written as it is here, so peaks, band-passes, notches and
            // all-passes stay independent of the rate.
            v = "ON PK Fc " + Hz(n.f) + " Hz Gain " + Num(n.gain) + " dB " +
                (n.q > 0.0 ? "Q " + Num(n.q) : "BW Oct " + Num(n.bandwidth));
            break;
        case Neutral::LowShelf:
        case Neutral::HighShelf:
            // The width sits in different places: a slope comes before Fc, as in LSC 12 dB Fc,
            // while a Q ends the line. Exactly one of the two is written.
            v = std::string("ON ") + (n.kind == Neutral::LowShelf ? "LSC" : "HSC") +
                (n.q > 0.0 ? "" : " " + Num(n.slope) + " dB") + " Fc " + Hz(n.f) + " Hz Gain " + Num(n.gain) + " dB" +
                (n.q > 0.0 ? " Q " + Num(n.q) : "");
            break;
        case Neutral::LowPass:
        case Neutral::HighPass:
            // These two lines take only Q, so a bandwidth is converted for the rate and noted.
            v = std::string("ON ") + (n.kind == Neutral::LowPass ? "LPQ" : "HPQ") + " Fc " + Hz(n.f) + " Hz Q " + Num(Q(n, fs, notes));
            break;
        case Neutral::BandPass: v = "ON BP Fc " + Hz(n.f) + " Hz " + (n.q > 0 ? "Q " + Num(n.q) : "BW Oct " + Num(n.bandwidth)); break;
        case Neutral::Notch: v = "ON NO Fc " + Hz(n.f) + " Hz " + (n.q > 0 ? "Q " + Num(n.q) : "BW Oct " + Num(n.bandwidth)); break;
        case Neutral::AllPass: v = "ON AP Fc " + Hz(n.f) + " Hz " + (n.q > 0 ? "Q " + Num(n.q) : "BW Oct " + Num(n.bandwidth)); break;
        case Neutral::Section: v = "ON " + Coefficients(n, false); break;
        // The five first-order kinds end here, using the coefficients Neutralise worked out for
        // the rate.
        default:
            notes->push_back(n.origin + ": a first-order filter written as coefficients for " +
                             std::to_string(static_cast<int>(fs)) + " Hz");
            v = "ON " + Coefficients(n, true);
            break;
        }
        out += "Filter " + std::to_string(++i) + ": " + v + "\n";
    }
    return out;
}

std::string WriteEqText(const Neutralised& p, double fs, std::vector<std::string>* notes) {
    int number = 0;
    return "# Written by stereq\n" + EqTextLines(p, fs, notes, &number);
}

// One channel's (or both channels') filters, their names led by `prefix`;
// the names in pipeline order go to *names.
std::string CamillaFilters(const Neutralised& p, double fs, std::vector<std::string>* notes, const std::string& prefix,
                           std::vector<std::string>* names) {
    std::string out;
    // The preamp becomes a filter of its own, placed first in the names so that it also runs
    // first.
    if (p.preampDb != 0.0) {
        out += "  " + prefix + "preamp:\n    type: Gain\n    parameters:\n      gain: " + Num(p.preampDb) + "\n";
        names->push_back(prefix + "preamp");
    }
    int i = 0;
    for (const Neutral& n : p.stages) {
        char number[16];
        // At least two digits, so eq01 to eq99 line up; the hundredth filter becomes eq100. The
        // prefix keeps the two channels' names apart in the one filters map.
        std::snprintf(number, sizeof number, "eq%02d", ++i);
        const std::string name = prefix + number;
        names->push_back(name);
        std::string params;
        // The width line shared by the types that accept either form. It captures n by reference
        // and is called only within this turn of the loop.
        auto width = [&]() { return n.q > 0.0 ? "      q: " + Num(n.q) + "\n" : "      bandwidth: " + Num(n.bandwidth) + "\n"; };
        switch (n.kind) {
        case Neutral::Peak: params = "      type: Peaking\n      freq: " + Num(n.f) + "\n      gain: " + Num(n.gain) + "\n" + width(); break;
        case Neutral::LowShelf:
        case Neutral::HighShelf:
            params = std::string("      type: ") + (n.kind == Neutral::LowShelf ? "Lowshelf" : "Highshelf") + "\n      freq: " +
                     Num(n.f) + "\n      gain: " + Num(n.gain) + "\n" +
                     (n.q > 0.0 ? "      q: " + Num(n.q) + "\n" : "      slope: " + Num(n.slope) + "\n");
            break;
        case Neutral::LowPass:
        case Neutral::HighPass:
            params = std::string("      type: ") + (n.kind == Neutral::LowPass ? "Lowpass" : "Highpass") + "\n      freq: " +
                     Num(n.f) + "\n      q: " + Num(Q(n, fs, notes)) + "\n";
            break;
        case Neutral::BandPass: params = "      type: Bandpass\n      freq: " + Num(n.f) + "\n" + width(); break;
        case Neutral::Notch: params = "      type: Notch\n      freq: " + Num(n.f) + "\n" + width(); break;
        case Neutral::AllPass: params = "      type: Allpass\n      freq: " + Num(n.f) + "\n" + width(); break;
        // First-order filters are written by frequency and gain, not by c, so this format designs
        // them itself at whatever rate it runs.
        case Neutral::LowPass1: params = "      type: LowpassFO\n      freq: " + Num(n.f) + "\n"; break;
        case Neutral::HighPass1: params = "      type: HighpassFO\n      freq: " + Num(n.f) + "\n"; break;
        case Neutral::AllPass1: params = "      type: AllpassFO\n      freq: " + Num(n.f) + "\n"; break;
        case Neutral::LowShelf1:
        case Neutral::HighShelf1:
            params = std::string("      type: ") + (n.kind == Neutral::LowShelf1 ? "LowshelfFO" : "HighshelfFO") +
                     "\n      freq: " + Num(n.f) + "\n      gain: " + Num(n.gain) + "\n";
            break;
        case Neutral::Section: {
            // The Free type has no a0, so the other five are divided by it: b0 = 1 with a0 = 2 is
            // written as 0.5.
            const double a0 = n.c[3];
            params = "      type: Free\n      a1: " + Num(n.c[4] / a0) + "\n      a2: " + Num(n.c[5] / a0) + "\n      b0: " +
                     Num(n.c[0] / a0) + "\n      b1: " + Num(n.c[1] / a0) + "\n      b2: " + Num(n.c[2] / a0) + "\n";
            break;
        }
        }
        out += "  " + name + ":\n    type: Biquad\n    parameters:\n" + params;
    }
    return out;
}

// The channels argument goes into the YAML unchanged, so it must already be a list such as [0, 1].
// The names run in the order given.
std::string CamillaStep(const char* channels, const std::vector<std::string>& names) {
    std::string out = std::string("  - type: Filter\n    channels: ") + channels + "\n    names:\n";
    for (const std::string& n : names) out += "      - " + n + "\n";
    return out;
}

std::string WriteCamillaDsp(const Neutralised& p, double fs, std::vector<std::string>* notes) {
    // Filled by CamillaFilters while the filters are being written, so the pipeline step has to be
    // built in a later statement.
    std::vector<std::string> names;
    std::string out = "# Written by stereq: filters and a pipeline for both channels, to merge into a\n"
                      "# CamillaDSP configuration (its devices section is not written).\nfilters:\n" +
                      CamillaFilters(p, fs, notes, "", &names);
    return out + "pipeline:\n" + CamillaStep("[0, 1]", names);
}

using Json = nlohmann::ordered_json;

// The bands EasyEffects needs for these stages: an LSP band's sections are one band.
size_t EasyEffectsBands(const Neutralised& p) {
    // Three stages that are the sections of one LSP band, followed by a peak, count as two bands.
    return static_cast<size_t>(
        std::count_if(p.stages.begin(), p.stages.end(), [](const Neutral& n) { return !n.isLsp || n.lspSection == 0; }));
}

// An LSP band as EasyEffects writes it.
Json LspBandJson(const LspBand& band) {
    Json b = Json::object();
    b["frequency"] = band.frequency;
    b["gain"] = band.gainDb;
    b["mode"] = LspModeName(band.family, band.matched);
    b["mute"] = false;
    b["q"] = band.q;
    // The slope is a multiplier written as text, so a slope of 2 becomes x2.
    b["slope"] = "x" + std::to_string(band.slope);
    b["solo"] = false;
    b["type"] = LspFilterName(band.filter);
    b["width"] = 4.0;
    return b;
}

// One side's bands, padded to `bands` with muted flat bells.
Json EasyEffectsSide(const Neutralised& p, double fs, std::vector<std::string>* notes, size_t bands) {
    Json side = Json::object();
    // Counts bands, not stages: only the first section of an LSP band raises it. It is also the
    // number in the next band's key, from band0 on.
    int i = 0;
    std::string beyond;  // the first band past EasyEffects' 32
    for (const Neutral& n : p.stages) {
        // Remembers the 33rd band for the message after the loop. The further sections of an LSP
        // band that was itself the 32nd also arrive with i at 32, and they are passed over because
        // they need no band.
        if (i == 32 && beyond.empty() && !(n.isLsp && n.lspSection > 0)) beyond = n.origin;
        if (n.isLsp) {
            if (n.lspSection == 0) side["band" + std::to_string(i++)] = LspBandJson(n.lsp);
            continue;
        }
        const char* type = nullptr;
        switch (n.kind) {
        case Neutral::Peak: type = "Bell"; break;
        case Neutral::LowShelf: type = "Lo-shelf"; break;
        case Neutral::HighShelf: type = "Hi-shelf"; break;
        case Neutral::LowPass: type = "Lo-pass"; break;
        case Neutral::HighPass: type = "Hi-pass"; break;
        case Neutral::BandPass: type = "Bandpass"; break;
        case Neutral::Notch: type = "Notch"; break;
        case Neutral::AllPass: type = "Allpass"; break;
        default:
            // The code below relies on FailAt not returning, since type would still be null where
            // it is put into the JSON.
            FailAt(n.origin, "EasyEffects has no first-order or coefficient band; this filter cannot be written there");
        }
        const bool shelf = n.kind == Neutral::LowShelf || n.kind == Neutral::HighShelf;
        const bool gain = shelf || n.kind == Neutral::Peak;
        Json b = Json::object();
        b["frequency"] = n.f;
        // Types without a gain get 0, whatever value the stage carried.
        b["gain"] = gain ? n.gain : 0.0;
        b["mode"] = "APO (DR)";
        b["mute"] = false;
        // A band takes only Q here, so a slope or a bandwidth has to be converted; the bandwidth
        // conversion adds a note about the rate.
        b["q"] = shelf ? ShelfQ(n) : Q(n, fs, notes);
        b["slope"] = "x1";
        b["solo"] = false;
        b["type"] = type;
        b["width"] = 4.0;
        side["band" + std::to_string(i++)] = b;
    }
    // Checked after the loop, so a filter that cannot be written at all is reported before the
    // count is.
    if (i > 32) FailAt(beyond, "EasyEffects holds at most 32 bands");
    // Does nothing when bands is 0 or already reached. Otherwise i carries on, so the padding keys
    // follow the real ones without a gap.
    for (; static_cast<size_t>(i) < bands; ++i) {
        side["band" + std::to_string(i)] = {{"frequency", 1000.0}, {"gain", 0.0},   {"mode", "APO (DR)"},
                                            {"mute", true},        {"q", 1.0},      {"slope", "x1"},
                                            {"solo", false},       {"type", "Bell"}, {"width", 4.0}};
    }
    return side;
}

std::string EasyEffectsPreset(const Json& left, const Json& right, double gainDb, size_t bands, bool split) {
    Json eq = Json::object();
    eq["balance"] = 0.0;
    eq["bypass"] = false;
    // The preamp is a single input gain for both channels, which is why WritePerChannel refuses
    // channels whose preamps differ.
    eq["input-gain"] = gainDb;
    eq["left"] = left;
    eq["mode"] = "IIR";
    // Must be the number of band entries in each side; the callers pass the size of the side or
    // the count it was padded to.
    eq["num-bands"] = bands;
    eq["output-gain"] = 0.0;
    eq["pitch-left"] = 0.0;
    eq["pitch-right"] = 0.0;
    eq["right"] = right;
    eq["split-channels"] = split;
    // The key equalizer#0 and the entry in plugins_order name the same instance, so they have to
    // change together.
    Json root = {{"output", {{"blocklist", Json::array()}, {"equalizer#0", eq}, {"plugins_order", {"equalizer#0"}}}}};
    return root.dump(4) + "\n";
}

std::string WriteEasyEffects(const Neutralised& p, double fs, std::vector<std::string>* notes) {
    // Both channels get this one object, so there is nothing to pad and each note is made once.
    // Its size is the number of bands, since it has one key for each.
    const Json side = EasyEffectsSide(p, fs, notes, 0);
    return EasyEffectsPreset(side, side, p.preampDb, side.size(), false);
}

// PipeWire's pass filters take a resonance in dB; Q below 0.7071 has none.
bool ResonanceFor(double q, double* db) {
    // The band form's 0.707 is Butterworth within 0.002 dB: resonance 0.
    if (std::fabs(q - RootHalf) <= 0.0002) {
        *db = 0.0;
        return true;
    }
    const double d = 1.0 / q;
    // A Q below 0.7071 gives d * d above 2 and has no peak to express. The negated test also turns
    // away a NaN.
    if (!(d * d <= 2.0)) return false;
    // Solves the filter's peak height for a given Q. At Q = 1, d is 1 and e is 2, so the ratio is
    // 16 / 12 and the resonance 1.25 dB; at Q = 0.7071, e is 0 and so is the resonance.
    const double e = 4.0 - 2.0 * d * d;
    *db = 20.0 * std::log10(std::sqrt(16.0 / (16.0 - e * e)));
    // For an extremely large Q, e rounds to 4 and the division gives infinity. The caller then
    // writes the section as coefficients.
    return std::isfinite(*db);
}

// One channel's (or both channels') nodes, named `prefix` and a number from 1.
std::vector<std::string> PipeWireNodes(const Neutralised& p, double fs, std::vector<std::string>* notes,
                                       const std::string& prefix) {
    std::vector<std::string> nodes;
    auto node = [&](const std::string& label, const std::string& body) {
        // The number is the node's place in the list, counted from 1. PipeWireLinks builds its
        // names from the count alone and depends on this.
        const std::string name = prefix + std::to_string(nodes.size() + 1);
        nodes.push_back("                    { type = builtin name = " + name + " label = " + label + " " + body + " }");
    };
    auto control = [](double f, double q, double g) {
        return "control = { \"Freq\" = " + Num(f) + " \"Q\" = " + Num(q) + " \"Gain\" = " + Num(g) + " }";
    };
    auto raw = [&](const Neutral& n) {
        // The coefficients are divided by a0, and a0 is then written as 1.0.
        const double a0 = n.c[3];
        notes->push_back(n.origin + ": written as bq_raw coefficients for " + std::to_string(static_cast<int>(fs)) + " Hz");
        node("bq_raw", "config = { coefficients = [ { rate = " + std::to_string(static_cast<int>(fs)) + " b0 = " +
                           Num(n.c[0] / a0) + " b1 = " + Num(n.c[1] / a0) + " b2 = " + Num(n.c[2] / a0) +
                           " a0 = 1.0 a1 = " + Num(n.c[4] / a0) + " a2 = " + Num(n.c[5] / a0) + " } ] }");
    };
    // The preamp takes number 1, and the filters start at 2.
    if (p.preampDb != 0.0) node("bq_highshelf", control(0.0, 1.0, p.preampDb));  // 0 Hz: a plain gain
    for (const Neutral& n : p.stages) {
        switch (n.kind) {
        case Neutral::Peak: node("bq_peaking", control(n.f, Q(n, fs, notes), n.gain)); break;
        case Neutral::LowShelf: node("bq_lowshelf", control(n.f, ShelfQ(n), n.gain)); break;
        case Neutral::HighShelf: node("bq_highshelf", control(n.f, ShelfQ(n), n.gain)); break;
        case Neutral::BandPass: node("bq_bandpass", control(n.f, Q(n, fs, notes), 0.0)); break;
        case Neutral::Notch: node("bq_notch", control(n.f, Q(n, fs, notes), 0.0)); break;
        case Neutral::AllPass: node("bq_allpass", control(n.f, Q(n, fs, notes), 0.0)); break;
        case Neutral::LowPass:
        case Neutral::HighPass: {
            double db;
            // The pass filters' Q control is filled with the resonance in dB, not with Q.
            if (ResonanceFor(Q(n, fs, notes), &db)) {
                node(n.kind == Neutral::LowPass ? "bq_lowpass" : "bq_highpass", control(n.f, db, 0.0));
                break;
            }
            // Q below 0.7071: no resonance gives it, so the section itself.
            const double w = 2.0 * Pi * n.f / fs, cw = std::cos(w), alpha = std::sin(w) / (2.0 * Q(n, fs, notes));
            // A copy, because the stage is const and raw reads the coefficients from a Neutral's
            // c. Its origin comes along for the note.
            Neutral s = n;
            const double b = n.kind == Neutral::LowPass ? (1 - cw) / 2 : (1 + cw) / 2;
            // The cookbook's low-pass or high-pass in the order b0 b1 b2 a0 a1 a2, still scaled by
            // a0 = 1 + alpha, which raw divides out.
            const double c[6] = {b, n.kind == Neutral::LowPass ? 1 - cw : -(1 + cw), b, 1 + alpha, -2 * cw, 1 - alpha};
            for (int k = 0; k < 6; ++k) s.c[k] = c[k];
            raw(s);
            break;
        }
        // Finished sections and the first-order kinds, which have both had c filled in by
        // Neutralise.
        default: raw(n); break;
        }
    }
    // A channel without filters still needs a node to run through.
    if (nodes.empty()) nodes.push_back("                    { type = builtin name = " + prefix + "1 label = copy }");
    return nodes;
}

std::string PipeWireLinks(const std::string& prefix, size_t count) {
    std::string out;
    // Joins each node to the next: three nodes give the links 1 to 2 and 2 to 3, and a single node
    // gives none.
    for (size_t i = 1; i < count; ++i) {
        out += "                    { output = \"" + prefix + std::to_string(i) + ":Out\" input = \"" + prefix +
               std::to_string(i + 1) + ":In\" }\n";
    }
    return out;
}

// The filter-chain sink around a graph's nodes and links (and, for one
// chain per channel, its inputs and outputs).
std::string PipeWireSink(const std::vector<std::string>& nodes, const std::string& links, const std::string& ports) {
    std::string out =
        "# Written by stereq: a filter-chain sink; copy into ~/.config/pipewire/pipewire.conf.d/\n"
        "context.modules = [\n"
        "    { name = libpipewire-module-filter-chain\n"
        "        args = {\n"
        "            node.description = \"stereq equaliser\"\n"
        "            media.name       = \"stereq equaliser\"\n"
        "            filter.graph = {\n"
        "                nodes = [\n";
    for (const std::string& n : nodes) out += n + "\n";
    // The ports are empty when one chain serves both channels, and the graph then names no inputs
    // or outputs.
    out += "                ]\n                links = [\n" + links + "                ]\n" + ports;
    out += "            }\n"
           "            audio.channels = 2\n"
           "            audio.position = [ FL FR ]\n"
           "            capture.props = {\n"
           "                node.name   = \"effect_input.stereq\"\n"
           "                media.class = Audio/Sink\n"
           "            }\n"
           "            playback.props = {\n"
           "                node.name    = \"effect_output.stereq\"\n"
           "                node.passive = true\n"
           "            }\n"
           "        }\n"
           "    }\n"
           "]\n";
    return out;
}

std::string WritePipeWire(const Neutralised& p, double fs, std::vector<std::string>* notes) {
    const std::vector<std::string> nodes = PipeWireNodes(p, fs, notes, "eq_");
    return PipeWireSink(nodes, PipeWireLinks("eq_", nodes.size()), "");
}

// A plan whose channels differ: each format's own way of equalising the
// channels apart; mid/side, which none of them has, is refused.
std::string WritePerChannel(const EqPlan& plan, PresetFormat format, double fs, std::vector<std::string>* notes) {
    // Indexed by the value of the format, so the order has to follow PresetFormat.
    static const char* const Names[] = {"the equaliser text format", "CamillaDSP", "EasyEffects", "PipeWire",
                                        "biquad files"};
    const char* name = Names[static_cast<int>(format)];
    if (plan.midSide) {
        throw std::runtime_error(std::string("mid/side equalisation cannot be written for ") + name +
                                 ", which equalises left and right only");
    }
    if (format == PresetFormat::Biquads) {
        throw std::runtime_error("the channels are equalised differently; biquad files hold one list of sections");
    }
    // EasyEffects takes LSP bands whole, so no note about the rate is made for them.
    const bool keepLsp = format == PresetFormat::EasyEffects;
    // Each channel is converted as a plan of its own, so its Gain bands end up in its own preamp.
    const Neutralised left = Neutralise(ChannelOf(plan, 0), fs, notes, keepLsp);
    const Neutralised right = Neutralise(ChannelOf(plan, 1), fs, notes, keepLsp);
    switch (format) {
    case PresetFormat::EqText: {
        // Shared by both calls, so the numbers run on: after three filters on the left, the right
        // channel starts at Filter 4. The closing Channel: all lifts the selection for whatever
        // text follows.
        int number = 0;
        std::string out = "# Written by stereq\nChannel: L\n" + EqTextLines(left, fs, notes, &number);
        return out + "Channel: R\n" + EqTextLines(right, fs, notes, &number) + "Channel: all\n";
    }
    case PresetFormat::CamillaDsp: {
        std::vector<std::string> l, r;
        std::string out = "# Written by stereq: filters and a pipeline step for each channel, to merge into a\n"
                          "# CamillaDSP configuration (its devices section is not written).\nfilters:\n";
        // Each channel collects its names separately, and each list then feeds its own pipeline
        // step.
        out += CamillaFilters(left, fs, notes, "left_", &l) + CamillaFilters(right, fs, notes, "right_", &r);
        return out + "pipeline:\n" + CamillaStep("[0]", l) + CamillaStep("[1]", r);
    }
    case PresetFormat::EasyEffects: {
        // Compared after Gain bands were folded in, and exactly: equal preamps with a 1 dB Gain
        // band on one side only are refused.
        if (left.preampDb != right.preampDb) {
            throw std::runtime_error(ChannelOf(plan, 1).preampOrigin + ": EasyEffects has one input gain for both "
                                     "channels, and the channels' preamps differ (" + Num(left.preampDb) + " and " +
                                     Num(right.preampDb) + " dB)");
        }
        // One band count serves both sides, so the shorter is padded. With 5 and 3 bands, the
        // right side gets muted band3 and band4.
        const size_t bands = std::max(EasyEffectsBands(left), EasyEffectsBands(right));
        return EasyEffectsPreset(EasyEffectsSide(left, fs, notes, bands), EasyEffectsSide(right, fs, notes, bands),
                                 left.preampDb, bands, true);
    }
    // Only PipeWire is left here, as biquad files were refused above.
    default: {
        std::vector<std::string> nodes = PipeWireNodes(left, fs, notes, "eq_l");
        const std::vector<std::string> r = PipeWireNodes(right, fs, notes, "eq_r");
        const std::string links = PipeWireLinks("eq_l", nodes.size()) + PipeWireLinks("eq_r", r.size());
        // Left comes before right in both lists, matching the FL FR positions in PipeWireSink.
        // Each output is the last node of its chain.
        const std::string ports = "                inputs = [ \"eq_l1:In\" \"eq_r1:In\" ]\n"
                                  "                outputs = [ \"eq_l" + std::to_string(nodes.size()) + ":Out\" \"eq_r" +
                                  std::to_string(r.size()) + ":Out\" ]\n";
        // The nodes are joined only now, because the links and ports above needed the left chain's
        // own length.
        nodes.insert(nodes.end(), r.begin(), r.end());
        return PipeWireSink(nodes, links, ports);
    }
    }
}

// The sections designed in double at this rate (the engine's double mode
// runs them as they are; its single mode rounds each word to float), every
// digit a double holds, a1 and a2 negated as these files keep them; ten per
// block of a chain, the preamp folded into the last block.
std::string WriteBiquads(const EqPlan& plan, double fs, std::vector<std::string>* notes) {
    const EqBlocks blocks = BuildBlocks(plan, fs);  // the checks and messages of every conversion
    constexpr size_t PerBlock = StereqMaxSections;
    // Only the number of blocks is taken from the result; the coefficients are designed again
    // below in double.
    const size_t count = blocks.blocks.size();
    std::string out;
    int i = 0;
    for (size_t b = 0; b < count; ++b) {
        // With ten to a block, 23 stages are taken as 10, 10 and 3. The subtraction is unsigned,
        // so first must not pass the number of stages.
        const size_t first = b * PerBlock, used = std::min(PerBlock, plan.stages.size() - first);
        DoubleCoeffs sections[StereqMaxSections];
        size_t n = 0;
        // Every block but the last gets a preamp of 0 dB, so that the gain is applied once over
        // the whole chain.
        const ConvertResult r = ConvertStagesDouble(plan.stages.data() + first, used,
                                                    b + 1 == count ? plan.preampDb : 0.0, fs, sections, &n);
        if (r.fault != ConvertFault::None) throw std::runtime_error(DescribeFault(r, fs));
        for (size_t k = 0; k < n; ++k) {
            const DoubleCoeffs& c = sections[k];
            char buf[320];
            // The counter lives outside the loop over blocks, so the biquads are numbered straight
            // through the file. Seventeen significant digits bring back the same double when read.
            std::snprintf(buf, sizeof buf, "biquad%d,\nb0=%.17g,\nb1=%.17g,\nb2=%.17g,\na1=%.17g,\na2=%.17g,\n", ++i,
                          c.b0, c.b1, c.b2, c.negA1, c.negA2);
            out += buf;
        }
    }
    notes->push_back("biquad coefficients are designed for " + std::to_string(static_cast<int>(fs)) + " Hz only");
    if (i > StereqMaxSections) notes->push_back("more than ten biquads: most devices hold ten per channel");
    return out;
}

}  // namespace

// Takes a format name, or a file path when fromExtension is set. On false, *format is left as it
// was. Short endings such as json count only for a path, while the full names match either way.
bool PresetFormatFor(const std::string& text, bool fromExtension, PresetFormat* format) {
    std::string t = text;
    if (fromExtension) {
        const size_t dot = text.rfind('.');
        // A slash after the last dot means that the dot belongs to a directory, as in
        // presets.d/bass, and the file has no extension.
        if (dot == std::string::npos || text.find('/', dot) != std::string::npos) return false;
        t = text.substr(dot + 1);
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII can have where char is signed.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "eqtext" || (fromExtension && t == "txt")) *format = PresetFormat::EqText;
    else if (t == "camilladsp" || (fromExtension && (t == "yml" || t == "yaml"))) *format = PresetFormat::CamillaDsp;
    else if (t == "easyeffects" || (fromExtension && t == "json")) *format = PresetFormat::EasyEffects;
    else if (t == "pipewire" || (fromExtension && t == "conf")) *format = PresetFormat::PipeWire;
    else if (t == "biquads") *format = PresetFormat::Biquads;
    else return false;
    return true;
}

// Appends to *notes, which must not be null, and reports what a format cannot hold by throwing.
std::string WritePreset(const EqPlan& plan, PresetFormat format, double fs, std::vector<std::string>* notes) {
    // Tested before the format, so that biquad files for channels that differ reach the refusal in
    // WritePerChannel instead of being written from the unsplit plan.
    if (plan.split) return WritePerChannel(plan, format, fs, notes);
    // Goes straight from the plan, without Neutralise, since the library's own conversion already
    // gives the sections these files need.
    if (format == PresetFormat::Biquads) return WriteBiquads(plan, fs, notes);
    const Neutralised p = Neutralise(plan, fs, notes, format == PresetFormat::EasyEffects);
    switch (format) {
    case PresetFormat::EqText: return WriteEqText(p, fs, notes);
    case PresetFormat::CamillaDsp: return WriteCamillaDsp(p, fs, notes);
    case PresetFormat::EasyEffects: return WriteEasyEffects(p, fs, notes);
    case PresetFormat::PipeWire: return WritePipeWire(p, fs, notes);
    // Already returned above; the case is here so that the switch names every format it knows. A
    // value outside them gives an empty string.
    case PresetFormat::Biquads: break;
    }
    return {};
}
