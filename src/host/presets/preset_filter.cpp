// Between a plan's stages and StereqFilter, the preset-file conventions a
// host's controls (the plugins') carry.
#include <cmath>
#include <cstring>

#include "host/presets/preset_plan.h"

namespace {

// A filter stands for a stage only if it gives the stage's very words; the
// rates span the usual ones so that a rate-dependent mismatch shows.
bool SameSections(const EqStage& stage, const StereqFilter& filter) {
    // FilterAsStage turns the proposal back into a stage, so what gets compared is what a reader
    // of the filter would build, not the fields Candidate filled in.
    EqStage candidate;
    if (!FilterAsStage(filter, &candidate)) return false;
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        // The memcmp below spans the whole arrays, so both start at zero; otherwise words a
        // conversion leaves unwritten would compare as stack leftovers.
        float want[StereqSettingsMaxWords] = {}, got[StereqSettingsMaxWords] = {};
        StereqSettingsInfo wantInfo{}, gotInfo{};
        const ConvertResult a = ConvertStages(&stage, 1, 0.0, rate, want, &wantInfo);
        const ConvertResult b = ConvertStages(&candidate, 1, 0.0, rate, got, &gotInfo);
        // Failing at a rate in the same way counts as agreement there; the words are compared only
        // where both conversions succeed.
        if (a.fault != b.fault) return false;
        if (a.fault == ConvertFault::None &&
            (std::memcmp(want, got, sizeof want) != 0 || wantInfo.coefficientForm != gotInfo.coefficientForm)) {
            return false;
        }
    }
    return true;
}

// Proposes a filter kind and fields for a stage without proving that they match, which
// SameSections does afterwards. On false, why is set and f may be half filled, so the caller
// passes a scratch filter.
bool Candidate(const EqStage& s, StereqFilter* f, std::string* why) {
    f->frequency = s.frequency;
    f->gainDb = s.gainDb;
    f->q = s.q;
    // A stage that has a positive Q as well keeps that Q and goes on.
    if (s.bandwidthOct > 0.0 && s.q <= 0.0) {
        *why = "a bandwidth in octaves stands for a Q that depends on the sample rate";
        return false;
    }
    constexpr double RootHalf = 0.70710678118654752440;
    switch (s.kind) {
    case StageKind::Peaking:
        f->kind = StereqFilterPeaking;
        return true;
    case StageKind::LowShelfCentre:
    case StageKind::HighShelfCentre:
    case StageKind::LowShelfCorner:
    case StageKind::HighShelfCorner: {
        // Centre and corner shelves share one path: CentreShelfOf restates either as a centre
        // frequency and a Q, and the stage's kind decides just low or high.
        const bool low = s.kind == StageKind::LowShelfCentre || s.kind == StageKind::LowShelfCorner;
        CentreShelf c;
        if (!CentreShelfOf(s, &c)) {
            *why = "the shelf slope is too steep for its gain";
            return false;
        }
        if (c.firstOrder) {
            *why = "a 6 dB per octave corner shelf has no centre frequency that holds at every rate";
            return false;
        }
        f->kind = low ? StereqFilterLowShelf : StereqFilterHighShelf;
        // These replace the values copied at the top, because a corner shelf's stated frequency
        // and Q are not those of the centre form.
        f->frequency = c.frequency;
        f->q = c.q;
        return true;
    }
    case StageKind::LowPass:
    case StageKind::HighPass:
        f->kind = s.kind == StageKind::LowPass ? StereqFilterLowPass : StereqFilterHighPass;
        // A Q of zero or less means none was given, so the filter needs the value spelled out:
        // 1/sqrt(2), the Butterworth Q. If the converter assumed another Q for such a stage,
        // SameSections would reject the filter.
        if (f->q <= 0.0) f->q = RootHalf;
        return true;
    case StageKind::BandPass:
        f->kind = StereqFilterBandPass;
        if (f->q <= 0.0) f->q = RootHalf;
        return true;
    case StageKind::Notch:
        f->kind = StereqFilterNotch;
        if (f->q <= 0.0) f->q = 30.0;
        return true;
    case StageKind::AllPass:
        f->kind = StereqFilterAllPass;
        return true;
    case StageKind::LowShelfFirstOrder:
    case StageKind::HighShelfFirstOrder:
        // Tuned at the gain midpoint: taken only where the check below finds the very same sections.
        f->kind = s.kind == StageKind::LowShelfFirstOrder ? StereqFilterLowShelf1 : StereqFilterHighShelf1;
        return true;
    case StageKind::Coefficients:
        *why = "a coefficient line is no filter of a known kind";
        return false;
    case StageKind::LspSection:
        *why = "LSP's own filter designs are no filter of the library's kinds";
        return false;
    case StageKind::OwnBand:
        break;
    }
    // The library's own parametrisation (--band).
    f->frequency = s.own.frequency;
    // For an own band the parameters in s.own count, so they replace the stage fields copied at
    // the top.
    f->gainDb = s.own.gainDb;
    f->q = s.own.q;
    // The type is held as a float beside the other band values and has to become an integer again
    // for the switch.
    switch (static_cast<int32_t>(s.own.type)) {
    case Peaking:
        // Preset files give the cookbook Q; ours is that times 10^(|G|/40).
        f->kind = StereqFilterPeaking;
        // Worked: an own Q of 2 at +12 dB is divided by 10^0.3 = 1.995 and gives 1.002; -12 dB
        // gives the same, since the size of the gain counts and not its sign.
        f->q = s.own.q / std::pow(10.0, std::fabs(static_cast<double>(s.own.gainDb)) / 40.0);
        return true;
    case LowPass: f->kind = StereqFilterLowPass; return true;
    case HighPass: f->kind = StereqFilterHighPass; return true;
    case BandPass: f->kind = StereqFilterBandPass; return true;
    case Notch: f->kind = StereqFilterNotch; return true;
    case AllPass: f->kind = StereqFilterAllPass; return true;
    case FirstOrderLowPass: f->kind = StereqFilterLowPass1; return true;
    case FirstOrderHighPass: f->kind = StereqFilterHighPass1; return true;
    case FirstOrderLowShelf: f->kind = StereqFilterLowShelf1; return true;
    case FirstOrderHighShelf: f->kind = StereqFilterHighShelf1; return true;
    case FirstOrderAllPass: f->kind = StereqFilterAllPass1; return true;
    case Gain:
        *why = "a gain band belongs in the preamp";
        return false;
    default:
        *why = "the library's own shelves are tuned at the sample rate and have no preset-file form";
        return false;
    }
}

}  // namespace

// Writes filter only when it returns true, and why only when it returns false, so a caller's
// previous filter survives a refusal.
bool StageAsFilter(const EqStage& stage, StereqFilter* filter, std::string* why) {
    StereqFilter f{};
    if (!Candidate(stage, &f, why)) return false;
    if (!SameSections(stage, f)) {
        *why = "no preset-file filter gives exactly its sections";
        return false;
    }
    *filter = f;
    return true;
}

// The reverse of Candidate, and also the yardstick SameSections uses. It sets just the fields it
// knows and leaves the rest of s as passed, so hand it a fresh stage; on an unknown kind it
// returns false with some fields already written.
bool FilterAsStage(const StereqFilter& f, EqStage* s) {
    s->frequency = f.frequency;
    s->gainDb = f.gainDb;
    s->q = f.q;
    // First-order filters become the library's own bands, with a fixed Q of 0.707 whatever f.q
    // says. The shelves go this way too and not to the FirstOrder stage kinds, which is why
    // Candidate's first-order shelves depend on the section check.
    auto own = [&](FilterType type) {
        s->kind = StageKind::OwnBand;
        s->own = {static_cast<float>(f.frequency), 0.707f, static_cast<float>(f.gainDb), static_cast<float>(type)};
    };
    switch (f.kind) {
    case StereqFilterPeaking:
        s->kind = StageKind::Peaking;
        return true;
    case StereqFilterLowShelf:
        s->kind = StageKind::LowShelfCentre;
        return true;
    case StereqFilterHighShelf:
        s->kind = StageKind::HighShelfCentre;
        return true;
    case StereqFilterLowPass:
        s->kind = StageKind::LowPass;
        return true;
    case StereqFilterHighPass:
        s->kind = StageKind::HighPass;
        return true;
    case StereqFilterBandPass:
        s->kind = StageKind::BandPass;
        return true;
    case StereqFilterNotch:
        s->kind = StageKind::Notch;
        return true;
    case StereqFilterAllPass:
        s->kind = StageKind::AllPass;
        return true;
    case StereqFilterLowPass1:
        own(FirstOrderLowPass);
        return true;
    case StereqFilterHighPass1:
        own(FirstOrderHighPass);
        return true;
    case StereqFilterLowShelf1:
        own(FirstOrderLowShelf);
        return true;
    case StereqFilterHighShelf1:
        own(FirstOrderHighShelf);
        return true;
    case StereqFilterAllPass1:
        own(FirstOrderAllPass);
        return true;
    default:
        return false;
    }
}

