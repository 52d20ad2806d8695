// Turns a plan into a settings block for one sample rate.
//
// Preset files describe their filters with the audio-EQ-cookbook formulas.
// Ours are the same bilinear family with another parametrisation, so each
// filter is converted (in double precision, rounded to float at the end) so
// that its magnitude response equals the cookbook design:
//  - peaking: our Q is the cookbook Q times 10^(|G|/40);
//  - second-order shelves: same Q, and tan(pi f'/fs) = tan(pi f/fs) x
//    10^(-|G|/80) for a low shelf, x 10^(+|G|/80) for a high shelf;
//  - corner-frequency shelves first move Fc to the cookbook design frequency
//    Fc x 10^(+-|G|/(80 S)); a 6 dB/oct slope is a first-order shelf;
//  - first-order shelves given at their gain midpoint (CamillaDSP's) move
//    to our corner by tan(pi f'/fs) = tan(pi f/fs) x 10^(-+|G|/40);
//  - low- and high-pass filters whose Q is not the band form's fixed 0.707,
//    and raw coefficient lines, need the coefficient form: then every section
//    is designed here with the library's own designer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "eq/biquad_design.h"
#include "interface/little_endian.h"
#include "host/presets/preset_plan.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// The Q the band form stores for the pass types, whatever the block holds.
constexpr float BandFormPassQ = 0.707f;
// Pass filters this close to 0.707 stay in the band form: the response then
// differs by less than 0.002 dB at the corner.
constexpr double BandFormPassQTolerance = 0.0002;
constexpr size_t HeaderWords = 3;

struct Resolved {
    bool isBand = true;
    bool fitsBandForm = true;
    BandSpec band{};
    BiquadCoeffs section{};
};

std::string Hz(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g Hz", v);
    return buf;
}

bool InsideNyquist(double f, double fs) { return f > 0.0 && f < fs / 2.0; }

// The frequency whose prewarped tangent is tan(pi f/fs) x factor.
bool ShiftFrequency(double f, double fs, double factor, double* shifted, ConvertResult* fault) {
    if (!InsideNyquist(f, fs)) {
        fault->fault = ConvertFault::FrequencyRange;
        fault->frequency = f;
        return false;
    }
    *shifted = std::atan(std::tan(Pi * f / fs) * factor) * fs / Pi;
    return true;
}

// Cookbook bandwidth in octaves to Q, exact for its digital definition.
double QFromBandwidth(double octaves, double f, double fs) {
    const double w = 2.0 * Pi * f / fs;
    return 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * octaves * w / std::sin(w)));
}

double StageQ(const EqStage& s, double fs, double fallback) {
    if (s.q > 0.0) return s.q;
    if (s.bandwidthOct > 0.0) return QFromBandwidth(s.bandwidthOct, s.frequency, fs);
    return fallback;
}

BandSpec Band(double f, double q, double gainDb, FilterType type) {
    return {static_cast<float>(f), static_cast<float>(q), static_cast<float>(gainDb), static_cast<float>(type)};
}

bool ResolveShelf(const EqStage& s, double fs, BandSpec* band, ConvertResult* fault) {
    const bool low = s.kind == StageKind::LowShelfCentre || s.kind == StageKind::LowShelfCorner;
    CentreShelf c;
    if (!CentreShelfOf(s, &c)) {
        fault->fault = ConvertFault::SlopeTooSteep;
        return false;
    }
    if (c.moved && !InsideNyquist(c.frequency, fs)) {
        fault->fault = ConvertFault::ShelfCornerRange;
        fault->frequency = c.frequency;
        return false;
    }
    const double g = std::fabs(s.gainDb);
    if (c.firstOrder) {
        const double ar = std::pow(10.0, g / 40.0);
        double fo;
        if (!ShiftFrequency(c.frequency, fs, low ? 1.0 / ar : ar, &fo, fault)) return false;
        *band = Band(fo, 1.0, s.gainDb, low ? FirstOrderLowShelf : FirstOrderHighShelf);
        return true;
    }
    const double shift = std::pow(10.0, g / 80.0);
    double fo;
    if (!ShiftFrequency(c.frequency, fs, low ? 1.0 / shift : shift, &fo, fault)) return false;
    *band = Band(fo, c.q, s.gainDb, low ? LowShelf : HighShelf);
    return true;
}

// One section of an LSP band, designed in double at this rate.
bool LspSectionAt(const EqStage& s, double fs, DoubleCoeffs* out) {
    DoubleCoeffs sections[LspMaxSections];
    const int n = LspSections(s.lsp, fs, sections);
    if (s.lspSection < 0 || s.lspSection >= n) return false;
    *out = sections[s.lspSection];
    return true;
}

bool Resolve(const EqStage& s, double fs, Resolved* r, ConvertResult* fault) {
    const double rootHalf = std::sqrt(0.5);
    switch (s.kind) {
    case StageKind::Peaking: {
        const double q = StageQ(s, fs, 0.0) * std::pow(10.0, std::fabs(s.gainDb) / 40.0);
        r->band = Band(s.frequency, q, s.gainDb, Peaking);
        break;
    }
    case StageKind::LowShelfCentre:
    case StageKind::HighShelfCentre:
    case StageKind::LowShelfCorner:
    case StageKind::HighShelfCorner:
        if (!ResolveShelf(s, fs, &r->band, fault)) return false;
        break;
    case StageKind::LowPass:
    case StageKind::HighPass: {
        const double q = StageQ(s, fs, rootHalf);
        r->band = Band(s.frequency, q, 0.0, s.kind == StageKind::LowPass ? LowPass : HighPass);
        r->fitsBandForm = std::fabs(q - BandFormPassQ) <= BandFormPassQTolerance;
        break;
    }
    case StageKind::BandPass:
        r->band = Band(s.frequency, StageQ(s, fs, rootHalf), 0.0, BandPass);
        break;
    case StageKind::Notch:
        r->band = Band(s.frequency, StageQ(s, fs, 30.0), 0.0, Notch);
        break;
    case StageKind::AllPass:
        r->band = Band(s.frequency, StageQ(s, fs, 0.0), 0.0, AllPass);
        break;
    case StageKind::LowShelfFirstOrder:
    case StageKind::HighShelfFirstOrder: {
        // The gain midpoint moves to our corner: tan(pi f'/fs) = tan(pi f/fs) x 10^(-+|G|/40).
        const bool low = s.kind == StageKind::LowShelfFirstOrder;
        const double ar = std::pow(10.0, std::fabs(s.gainDb) / 40.0);
        double fo;
        if (!ShiftFrequency(s.frequency, fs, low ? 1.0 / ar : ar, &fo, fault)) return false;
        r->band = Band(fo, 1.0, s.gainDb, low ? FirstOrderLowShelf : FirstOrderHighShelf);
        break;
    }
    case StageKind::OwnBand: {
        r->band = s.own;
        const auto type = static_cast<int32_t>(s.own.type);
        r->fitsBandForm = !((type == HighPass || type == LowPass) && s.own.q != BandFormPassQ);
        break;
    }
    case StageKind::LspSection: {
        DoubleCoeffs d;
        r->isBand = false;
        r->fitsBandForm = false;
        if (!LspSectionAt(s, fs, &d)) {
            fault->fault = ConvertFault::NotDesignable;
            return false;
        }
        r->section = {static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2),
                      static_cast<float>(d.negA1), static_cast<float>(d.negA2)};
        if (!IsUsableSection(r->section)) {
            fault->fault = ConvertFault::NotDesignable;
            return false;
        }
        return true;
    }
    case StageKind::Coefficients: {
        const double a0 = s.coeffs[3];
        r->isBand = false;
        r->fitsBandForm = false;
        r->section = {static_cast<float>(s.coeffs[0] / a0), static_cast<float>(s.coeffs[1] / a0),
                      static_cast<float>(s.coeffs[2] / a0), static_cast<float>(-s.coeffs[4] / a0),
                      static_cast<float>(-s.coeffs[5] / a0)};
        if (!IsUsableSection(r->section)) {
            fault->fault = ConvertFault::UnstableSection;
            return false;
        }
        return true;
    }
    }
    if (!(r->band.frequency > 0.0f && r->band.frequency < static_cast<float>(fs / 2.0))) {
        fault->fault = ConvertFault::FrequencyRange;
        fault->frequency = s.frequency;
        return false;
    }
    return true;
}

// The rate as the library designs with it: a whole number of hertz.
float DesignRate(double fs) { return static_cast<float>(static_cast<int32_t>(fs)); }

BiquadCoeffs Design(const BandSpec& b, double fs) {
    BiquadCoeffs c;
    DesignBiquad(b.frequency, b.gainDb, b.q, static_cast<int32_t>(b.type), DesignRate(fs), &c);
    return c;
}

// Folds a preamp into the numerator of one band's section. Rounding the
// scaled numerator costs least in a section designed near fs/4, far from the
// pole clusters of low and high corners.
// Returns whether the scaled section is still usable.
bool FoldPreamp(Resolved* resolved, size_t count, double preampDb, double fs) {
    size_t best = 0;
    double bestDistance = 1e300;
    for (size_t i = 0; i < count; ++i) {
        if (!resolved[i].isBand) continue;
        const double d = std::fabs(std::log(resolved[i].band.frequency / (fs / 4.0)));
        if (d < bestDistance) bestDistance = d, best = i;
    }
    const double g = std::pow(10.0, preampDb / 20.0);
    BiquadCoeffs& c = resolved[best].section;
    c.b0 = static_cast<float>(c.b0 * g);
    c.b1 = static_cast<float>(c.b1 * g);
    c.b2 = static_cast<float>(c.b2 * g);
    return IsUsableSection(c);
}

}  // namespace

namespace {

// A conversion holds at most one engine instance's sections.
bool TooManyStages(size_t count, ConvertResult* result) {
    if (count <= static_cast<size_t>(StereqMaxSections)) return false;
    result->fault = ConvertFault::TooManySections;
    result->stage = StereqMaxSections;
    return true;
}

}  // namespace

bool CentreShelfOf(const EqStage& s, CentreShelf* centre) {
    const bool low = s.kind == StageKind::LowShelfCentre || s.kind == StageKind::LowShelfCorner;
    const bool corner = (s.kind == StageKind::LowShelfCorner || s.kind == StageKind::HighShelfCorner) &&
                        (s.q > 0.0 || s.slopeDb > 0.0);
    const double g = std::fabs(s.gainDb);
    const double a = std::pow(10.0, s.gainDb / 40.0);
    double f = s.frequency;
    double q;
    if (s.q > 0.0) {
        q = s.q;
    } else {
        // Shelf slope S (1 = steepest without overshoot) to Q.
        const double slope = s.slopeDb > 0.0 ? s.slopeDb / 12.0 : 0.9;
        const double x = (a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0;
        if (!(x > 0.0)) return false;
        q = 1.0 / std::sqrt(x);
    }
    centre->firstOrder = false;
    centre->moved = corner;
    if (corner) {
        const double slope = s.slopeDb > 0.0 ? s.slopeDb / 12.0 : 1.0 / ((1.0 / (q * q) - 2.0) / (a + 1.0 / a) + 1.0);
        const double move = std::pow(10.0, g / (80.0 * slope));
        f = low ? f * move : f / move;
        // A cookbook shelf with S = 0.5 collapses to first order.
        centre->firstOrder = s.slopeDb == 6.0;
    }
    centre->frequency = f;
    centre->q = q;
    return true;
}

ConvertResult ConvertStages(const EqStage* stages, size_t count, double preampDb, double fs,
                            float words[StereqSettingsMaxWords], StereqSettingsInfo* info) {
    ConvertResult result;
    if (TooManyStages(count, &result)) return result;
    // One slot more than the sections, for a preamp of its own.
    Resolved resolved[StereqMaxSections + 1];
    size_t n = 0;
    bool bandForm = true;
    for (; n < count; ++n) {
        Resolved& r = resolved[n];
        result.stage = static_cast<int32_t>(n);
        if (!Resolve(stages[n], fs, &r, &result)) return result;
        if (r.isBand) {
            r.section = Design(r.band, fs);
            if (!IsUsableSection(r.section)) {
                result.fault = ConvertFault::NotDesignable;
                return result;
            }
        }
        bandForm = bandForm && r.fitsBandForm;
    }
    result.stage = -1;

    if (preampDb != 0.0) {
        // A preamp the designs cannot carry would become pass-through; refuse it instead.
        bool usable;
        if (bandForm && n < static_cast<size_t>(StereqMaxSections)) {
            resolved[n].band = Band(1000.0, 1.0, preampDb, Gain);
            usable = IsUsableSection(Design(resolved[n++].band, fs));
        } else if (n == 0) {
            resolved[0].isBand = false;
            resolved[0].section = Design(Band(1000.0, 1.0, preampDb, Gain), fs);
            usable = IsUsableSection(resolved[0].section);
            n = 1;
            bandForm = false;
        } else {
            // Folded into one section, so ten filters and a preamp still fit.
            usable = FoldPreamp(resolved, n, preampDb, fs);
            bandForm = false;
        }
        if (!usable) {
            result.fault = ConvertFault::PreampNotDesignable;
            return result;
        }
    }

    float out[StereqSettingsMaxWords] = {0.0f, static_cast<float>(n), bandForm ? 0.0f : 1.0f};
    for (size_t i = 0; i < n && i < static_cast<size_t>(StereqMaxSections); ++i) {
        const Resolved& r = resolved[i];
        if (bandForm) {
            float* band = out + HeaderWords + 4 * i;
            band[0] = r.band.frequency, band[1] = r.band.q, band[2] = r.band.gainDb, band[3] = r.band.type;
        } else {
            float* section = out + HeaderWords + 5 * i;
            section[0] = r.section.b0, section[1] = r.section.b1, section[2] = r.section.b2;
            section[3] = r.section.negA1, section[4] = r.section.negA2;
        }
    }
    // The block as the engine reads it: little-endian words.
    for (size_t i = 0; i < StereqSettingsMaxWords; ++i) StoreLittleEndian(words + i, out[i]);
    if (info != nullptr) {
        info->sections = static_cast<int32_t>(n);
        info->coefficientForm = bandForm ? 0 : 1;
        info->words = static_cast<int32_t>(HeaderWords + n * (bandForm ? 4 : 5));
    }
    return result;
}

ConvertResult ConvertStagesDouble(const EqStage* stages, size_t count, double preampDb, double fs,
                                  DoubleCoeffs sections[StereqMaxSections], size_t* sectionCount) {
    ConvertResult result;
    if (TooManyStages(count, &result)) return result;
    // The engine designs at the whole rate in hertz, widened.
    const double rate = static_cast<double>(static_cast<int32_t>(fs));
    DoubleCoeffs out[StereqMaxSections];
    for (size_t i = 0; i < count; ++i) {
        Resolved r;
        result.stage = static_cast<int32_t>(i);
        if (!Resolve(stages[i], fs, &r, &result)) return result;
        DoubleCoeffs& c = out[i];
        if (r.isBand) {
            DesignBiquadDouble(r.band.frequency, r.band.gainDb, r.band.q, static_cast<int32_t>(r.band.type), rate, &c);
        } else if (stages[i].kind == StageKind::LspSection) {
            LspSectionAt(stages[i], fs, &c);
        } else {
            const double* k = stages[i].coeffs;
            c = {k[0] / k[3], k[1] / k[3], k[2] / k[3], -k[4] / k[3], -k[5] / k[3]};
        }
        if (!IsUsableSectionDouble(c)) {
            result.fault = r.isBand || stages[i].kind == StageKind::LspSection ? ConvertFault::NotDesignable
                                                                           : ConvertFault::UnstableSection;
            return result;
        }
    }
    result.stage = -1;
    size_t n = count;
    if (preampDb != 0.0) {
        const double g = std::pow(10.0, preampDb / 20.0);
        if (n == 0) {
            out[n++] = {g, 0.0, 0.0, 0.0, 0.0};
        } else {
            out[0].b0 *= g, out[0].b1 *= g, out[0].b2 *= g;
        }
        if (!IsUsableSectionDouble(out[0])) {
            result.fault = ConvertFault::PreampNotDesignable;
            return result;
        }
    }
    std::copy(out, out + n, sections);
    *sectionCount = n;
    return result;
}

std::string DescribeFault(const ConvertResult& r, double fs) {
    switch (r.fault) {
    case ConvertFault::None:
        return "no fault";
    case ConvertFault::FrequencyRange:
        return "frequency " + Hz(r.frequency) + " must lie between 0 and half the sample rate (" + Hz(fs / 2.0) + ")";
    case ConvertFault::SlopeTooSteep:
        return "shelf slope is too steep for this gain";
    case ConvertFault::UnstableSection:
        return "the section is unstable (a pole on or outside the unit circle)";
    case ConvertFault::NotDesignable:
        return "this filter cannot be designed at " + Hz(fs);
    case ConvertFault::ShelfCornerRange:
        return "the shelf's gain and slope move its design frequency to " + Hz(r.frequency) +
               ", outside 0 to half the sample rate (" + Hz(fs / 2.0) + ")";
    case ConvertFault::PreampNotDesignable:
        return "the preamp cannot be applied at this gain";
    case ConvertFault::TooManySections:
        return "this is filter " + std::to_string(StereqMaxSections + 1) + "; the equaliser holds at most " +
               std::to_string(StereqMaxSections) + " sections";
    }
    return "unknown fault";
}

namespace {

std::vector<BandMarker> MarkersOf(const EqPlan& plan) {
    std::vector<BandMarker> markers;
    for (const EqStage& s : plan.stages) {
        // An LSP band's marker goes with its first section.
        if (s.kind != StageKind::Coefficients && !(s.kind == StageKind::LspSection && s.lspSection > 0)) {
            markers.push_back({s.frequency, s.label});
        }
    }
    if (plan.preampDb != 0.0) {
        char label[48];
        std::snprintf(label, sizeof label, "Preamp %+.1f dB", plan.preampDb);
        markers.push_back({0.0, label});
    }
    return markers;
}

}  // namespace

EqBlocks BuildBlocks(const EqPlan& plan, double sampleRate) {
    EqBlocks out;
    const size_t n = plan.stages.size();
    constexpr auto PerBlock = static_cast<size_t>(StereqMaxSections);
    if (n <= PerBlock) {
        out.blocks.push_back(BuildUpload(plan, sampleRate));
        out.markers = out.blocks[0].markers;
        return out;
    }
    const size_t count = (n + PerBlock - 1) / PerBlock;
    if (count > static_cast<size_t>(StereqChainMaxBlocks)) {
        throw std::runtime_error(plan.stages[PerBlock * StereqChainMaxBlocks].origin + ": this is filter " +
                                 std::to_string(PerBlock * StereqChainMaxBlocks + 1) + "; a chain holds at most " +
                                 std::to_string(PerBlock * StereqChainMaxBlocks) + " sections");
    }
    for (size_t b = 0; b < count; ++b) {
        const size_t first = b * PerBlock, used = std::min(PerBlock, n - first);
        // The preamp goes with the last block, the one with room to spare for a band of its own.
        const double preamp = b + 1 == count ? plan.preampDb : 0.0;
        float words[StereqSettingsMaxWords];
        StereqSettingsInfo info{};
        const ConvertResult r = ConvertStages(plan.stages.data() + first, used, preamp, sampleRate, words, &info);
        if (r.fault != ConvertFault::None) {
            const std::string where =
                r.stage >= 0 ? plan.stages[first + static_cast<size_t>(r.stage)].origin : plan.preampOrigin;
            throw std::runtime_error(where + ": " + DescribeFault(r, sampleRate));
        }
        EqUpload up;
        up.words.assign(words, words + info.words);
        up.coefficientForm = info.coefficientForm != 0;
        up.sections = info.sections;
        out.blocks.push_back(std::move(up));
    }
    out.markers = MarkersOf(plan);
    return out;
}

EqUpload BuildUpload(const EqPlan& plan, double sampleRate) {
    float words[StereqSettingsMaxWords];
    StereqSettingsInfo info{};
    const ConvertResult r =
        ConvertStages(plan.stages.data(), plan.stages.size(), plan.preampDb, sampleRate, words, &info);
    if (r.fault != ConvertFault::None) {
        std::string where = r.stage >= 0 ? plan.stages[static_cast<size_t>(r.stage)].origin : plan.preampOrigin;
        if (where.empty()) where = "preamp";
        throw std::runtime_error(where + ": " + DescribeFault(r, sampleRate));
    }
    EqUpload up;
    up.words.assign(words, words + info.words);
    up.coefficientForm = info.coefficientForm != 0;
    up.sections = info.sections;
    up.markers = MarkersOf(plan);
    return up;
}
