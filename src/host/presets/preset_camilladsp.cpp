// CamillaDSP configurations (YAML): the Biquad filters of the pipeline, with
// the parameters CamillaDSP designs them from. Its designs are the
// audio-EQ-cookbook ones, so each converts exactly as the text format's:
//  - Peaking (q or bandwidth in octaves), Lowshelf/Highshelf at the centre
//    frequency (q, or slope in dB per octave), Lowpass/Highpass (q), Notch,
//    Bandpass (0 dB peak), Allpass (q or bandwidth);
//  - LowpassFO/HighpassFO/AllpassFO are the library's own first-order
//    designs; LowshelfFO/HighshelfFO are given at their gain midpoint;
//  - Free sections are a1 a2 b0 b1 b2 with a0 = 1 and the usual signs;
//  - Gain filters add to the preamp.
// The pipeline is followed per channel: a configuration whose two channels
// differ needs a channel chosen; mixers and processors are refused.
#include <cmath>
#include <map>

#include "host/presets/preset_formats.h"
#include "host/presets/strict_parse.h"

#if STEREQ_HOST_HAVE_YAML
#include <yaml-cpp/yaml.h>

namespace {

// Passed through all the readers so that they can name the file in errors and apply the caller's
// options. It holds references, so it must not outlive the arguments of ReadCamillaDsp.
struct Context {
    const std::string& name;
    const PresetOptions& options;
};

// yaml-cpp counts lines from 0, messages from 1.
std::string Where(const Context& c, const YAML::Node& node) { return PlaceOf(c.name, node.Mark().line + 1); }

// A key written with an empty or null value counts as absent. The IsMap test comes first because
// indexing a scalar by key makes yaml-cpp throw.
bool Has(const YAML::Node& map, const char* key) { return map.IsMap() && map[key] && !map[key].IsNull(); }

// Reads a required number, refusing absent, null, non-numeric and non-finite values, so callers
// only need to check the range.
double Number(const Context& c, const YAML::Node& map, const char* key, const std::string& filter) {
    const YAML::Node v = map[key];
    // Points at the enclosing map, since a missing value has no line of its own.
    if (!v || v.IsNull()) FailAt(Where(c, map), filter + " needs '" + key + "'");
    try {
        const double x = v.as<double>();
        // YAML can spell infinity and NaN (.inf, .nan) and yaml-cpp converts them. Throwing its
        // own exception type sends them to the same message as text that is no number.
        if (!std::isfinite(x)) throw YAML::Exception(v.Mark(), "not finite");
        return x;
    } catch (const YAML::Exception&) {
        FailAt(Where(c, v), std::string(key) + " of " + filter + " must be a number, found '" + v.as<std::string>("?") +
                                "'");
    }
}

// Anything but a scalar reads as an empty string, which matches none of the known types, so
// callers need no separate test for a missing or malformed key.
std::string Text(const YAML::Node& map, const char* key) {
    return Has(map, key) && map[key].IsScalar() ? map[key].as<std::string>() : std::string();
}

// Q or bandwidth in octaves, whichever the filter gives.
void ReadWidth(const Context& c, const YAML::Node& p, const std::string& filter, bool required, EqStage* s) {
    // Q wins when both are given, and bandwidth is then not looked at.
    if (Has(p, "q")) {
        s->q = Number(c, p, "q", filter);
        if (!(s->q > 0.0)) FailAt(Where(c, p["q"]), "q must be above 0");
    } else if (Has(p, "bandwidth")) {
        s->bandwidthOct = Number(c, p, "bandwidth", filter);
        if (!(s->bandwidthOct > 0.0)) FailAt(Where(c, p["bandwidth"]), "bandwidth must be above 0");
    } else if (required) {
        FailAt(Where(c, p), filter + " needs 'q' or 'bandwidth'");
    }
}

double Frequency(const Context& c, const YAML::Node& p, const std::string& filter) {
    const double f = Number(c, p, "freq", filter);
    if (!(f > 0.0)) FailAt(Where(c, p["freq"]), "freq must be above 0 Hz");
    return f;
}

// One Biquad's parameters as a stage; false (after RefuseOrSkip) for kinds we do not design.
bool ReadBiquad(const Context& c, const std::string& filterName, const YAML::Node& p, ChannelChain* chain,
                EqPlan* scratch) {
    // The type picks which parameters are read. Each branch fills a fresh stage, which joins the
    // chain only at the end, so a failure on the way leaves no half-read stage behind.
    const std::string type = Text(p, "type");
    const std::string what = "Biquad " + type + " '" + filterName + "'";
    EqStage s;
    s.origin = Where(c, p);
    // Shared by the kinds that have a frequency and a width; gain is read only where the kind uses
    // it, so a stray gain on a notch is ignored.
    auto peakLike = [&](StageKind kind, bool gain, bool widthRequired) {
        s.kind = kind;
        s.frequency = Frequency(c, p, what);
        if (gain) s.gainDb = Number(c, p, "gain", what);
        ReadWidth(c, p, what, widthRequired, &s);
    };
    if (type == "Peaking") {
        peakLike(StageKind::Peaking, true, true);
    } else if (type == "Lowshelf" || type == "Highshelf") {
        s.kind = type == "Lowshelf" ? StageKind::LowShelfCentre : StageKind::HighShelfCentre;
        s.frequency = Frequency(c, p, what);
        s.gainDb = Number(c, p, "gain", what);
        // Slope takes precedence over q when a shelf gives both. Bandwidth is not accepted for
        // shelves: ReadWidth is called only once q is known to be there.
        if (Has(p, "slope")) {
            s.slopeDb = Number(c, p, "slope", what);
            if (!(s.slopeDb > 0.0)) FailAt(Where(c, p["slope"]), "slope must be above 0 dB per octave");
        } else if (Has(p, "q")) {
            ReadWidth(c, p, what, true, &s);
        } else {
            FailAt(s.origin, what + " needs 'q' or 'slope'");
        }
    } else if (type == "Lowpass" || type == "Highpass") {
        s.kind = type == "Lowpass" ? StageKind::LowPass : StageKind::HighPass;
        s.frequency = Frequency(c, p, what);
        s.q = Number(c, p, "q", what);
        if (!(s.q > 0.0)) FailAt(Where(c, p["q"]), "q must be above 0");
    } else if (type == "Notch") {
        peakLike(StageKind::Notch, false, true);
    } else if (type == "Bandpass") {
        peakLike(StageKind::BandPass, false, true);
    } else if (type == "Allpass") {
        peakLike(StageKind::AllPass, false, true);
    } else if (type == "LowpassFO" || type == "HighpassFO" || type == "AllpassFO") {
        const int own = type == "LowpassFO" ? FirstOrderLowPass : type == "HighpassFO" ? FirstOrderHighPass
                                                                                        : FirstOrderAllPass;
        // The assignment replaces the whole stage, including the origin set at the top, so the
        // origin has to be set again afterwards.
        s = OwnFirstOrder(Frequency(c, p, what), 0.0, own);
        s.origin = Where(c, p);
    } else if (type == "LowshelfFO" || type == "HighshelfFO") {
        s.kind = type == "LowshelfFO" ? StageKind::LowShelfFirstOrder : StageKind::HighShelfFirstOrder;
        s.frequency = Frequency(c, p, what);
        s.gainDb = Number(c, p, "gain", what);
    } else if (type == "Free") {
        s.kind = StageKind::Coefficients;
        const double b0 = Number(c, p, "b0", what), b1 = Number(c, p, "b1", what), b2 = Number(c, p, "b2", what);
        const double a1 = Number(c, p, "a1", what), a2 = Number(c, p, "a2", what);
        // Stage coefficients are ordered b0 b1 b2 a0 a1 a2. The configuration has no a0, so the 1
        // is put in here; all five others are required.
        const double coeffs[6] = {b0, b1, b2, 1.0, a1, a2};
        for (int i = 0; i < 6; ++i) s.coeffs[i] = coeffs[i];
    } else {
        RefuseOrSkip(Where(c, p), what + " is not designed here (the Biquad types read are Peaking, Lowshelf, "
                                  "Highshelf, Lowpass, Highpass, Notch, Bandpass, Allpass, the FO types and Free)",
                     c.options, scratch);
        // The warning moves to the chain here because ReadFilter returns straight after a Biquad,
        // without reaching its own copy at the end. Clearing scratch keeps it from being counted
        // twice.
        chain->warnings.insert(chain->warnings.end(), scratch->warnings.begin(), scratch->warnings.end());
        scratch->warnings.clear();
        return false;
    }
    // Made last, since the label is built from the filled-in stage.
    s.label = StageLabel(type.c_str(), s);
    chain->stages.push_back(s);
    return true;
}

// Looks up one name from the pipeline and adds its effect to one channel's chain: a Biquad becomes
// a stage, a Gain goes into the preamp, and other types go to RefuseOrSkip. The node `at` is where
// the name was used, so an undefined filter is reported at the step and not at the definitions.
void ReadFilter(const Context& c, const std::string& filterName, const YAML::Node& filters, const YAML::Node& at,
                ChannelChain* chain) {
    EqPlan scratch;
    // Checked here and not up front, so a configuration without 'filters' fails only if a name is
    // actually used.
    if (!filters || !filters.IsMap()) FailAt(Where(c, at), "the pipeline names filter '" + filterName + "', but there is no 'filters' section");
    const YAML::Node f = filters[filterName];
    if (!f) FailAt(Where(c, at), "the pipeline names filter '" + filterName + "', which 'filters' does not define");
    const std::string type = Text(f, "type");
    const YAML::Node p = f["parameters"];
    if (type == "Biquad") {
        if (!p || !p.IsMap()) FailAt(Where(c, f), "Biquad '" + filterName + "' needs 'parameters'");
        ReadBiquad(c, filterName, p, chain, &scratch);
        return;
    }
    if (type == "Gain") {
        if (!p || !p.IsMap()) FailAt(Where(c, f), "Gain '" + filterName + "' needs 'parameters'");
        // A value that does not read as a boolean counts as false.
        const bool inverted = Has(p, "inverted") && p["inverted"].as<bool>(false);
        const bool mute = Has(p, "mute") && p["mute"].as<bool>(false);
        if (inverted || mute) {
            RefuseOrSkip(Where(c, f), "Gain '" + filterName + "' inverts or mutes the signal, which an equaliser "
                                      "cannot do", c.options, &scratch);
        } else {
            double g = Number(c, p, "gain", "Gain '" + filterName + "'");
            // Any scale other than "linear" is taken as dB. A linear 0.5 becomes 20 log10(0.5),
            // about -6.02 dB; zero or a negative factor has no value in dB and is refused first.
            if (Text(p, "scale") == "linear") {
                if (!(g > 0.0)) FailAt(Where(c, p), "a linear gain must be above 0");
                g = 20.0 * std::log10(g);
            }
            // Gains in dB add up, so filters of -3 and -2 dB leave the preamp at -5 dB.
            chain->preampDb += g;
        }
    } else {
        RefuseOrSkip(Where(c, f), "filter '" + filterName + "' of type " + (type.empty() ? "?" : type) +
                                  " is not equalisation (only Biquad and Gain filters are read)",
                     c.options, &scratch);
    }
    chain->warnings.insert(chain->warnings.end(), scratch.warnings.begin(), scratch.warnings.end());
}

}  // namespace

// Builds one chain per channel by walking the pipeline in order, then hands both to TakeChannels
// to fill the plan. Stages and preamp reach the plan only through that last call, while warnings
// about skipped steps are added to it directly.
void ReadCamillaDsp(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const YAML::Node root = LoadStrictYaml(text, name);
    const Context c{name, options};
    // Conversions without a fallback, such as as<std::string>() on a filter name that is a list,
    // throw yaml-cpp exceptions; the handler at the end turns them into the same kind of error as
    // the other checks, with a line number.
    try {
        if (!root.IsMap()) FailAt(name, "a CamillaDSP configuration must be a YAML mapping");
        const YAML::Node filters = root["filters"];
        // An empty 'filters:' key is null and accepted here; it matters only when a step names a
        // filter.
        if (filters && !filters.IsNull() && !filters.IsMap()) FailAt(Where(c, filters), "'filters' must be a mapping");
        // Indexed by the channel number in the configuration, 0 or 1.
        ChannelChain chains[2];
        const YAML::Node pipeline = root["pipeline"];
        if (!pipeline || pipeline.IsNull()) {
            // Filters without a pipeline: every filter, on both channels, in file order.
            if (filters) {
                for (const auto& entry : filters) {
                    // The key node is passed as the place of use, so messages point at the
                    // filter's own entry.
                    for (ChannelChain& chain : chains) ReadFilter(c, entry.first.as<std::string>(), filters, entry.first, &chain);
                }
            }
        } else {
            if (!pipeline.IsSequence()) FailAt(Where(c, pipeline), "'pipeline' must be a list of steps");
            for (const YAML::Node& step : pipeline) {
                const std::string type = Text(step, "type");
                // Comes before the type check, so a bypassed mixer or processor does not cause a
                // refusal.
                if (Has(step, "bypassed") && step["bypassed"].as<bool>(false)) continue;
                if (type != "Filter") {
                    EqPlan scratch;
                    RefuseOrSkip(Where(c, step), "pipeline step " + (type.empty() ? std::string("?") : type) +
                                                     (Has(step, "name") ? " '" + Text(step, "name") + "'" : "") +
                                                     " mixes or processes channels; only Filter steps are read",
                                 options, &scratch);
                    // The step belongs to neither channel, so its warning goes to the plan and not
                    // to a chain.
                    plan->warnings.insert(plan->warnings.end(), scratch.warnings.begin(), scratch.warnings.end());
                    continue;
                }
                std::vector<int> channels;
                if (Has(step, "channel")) {
                    // Text that is no integer becomes -1, which the range check below refuses. A
                    // single 'channel' is preferred over a 'channels' list.
                    channels.push_back(step["channel"].as<int>(-1));
                } else if (Has(step, "channels")) {
                    for (const YAML::Node& ch : step["channels"]) channels.push_back(ch.as<int>(-1));
                } else {
                    // A step that names no channel applies to both.
                    channels = {0, 1};
                }
                const YAML::Node names = step["names"];
                if (!names || !names.IsSequence()) FailAt(Where(c, step), "a Filter step needs 'names'");
                for (int ch : channels) {
                    if (ch != 0 && ch != 1) {
                        FailAt(Where(c, step), "channel " + std::to_string(ch) +
                                                   ": only stereo (channels 0 and 1) can be equalised");
                    }
                    // The filter is read afresh for each channel, so a step on both channels gives
                    // each chain its own copy of the stages and warnings. A name listed twice is
                    // applied twice.
                    for (const YAML::Node& n : names) ReadFilter(c, n.as<std::string>(), filters, n, &chains[ch]);
                }
            }
        }
        TakeChannels(chains[0], chains[1], name, options, plan);
    } catch (const YAML::Exception& e) {
        // The exception's line also counts from 0, hence the + 1.
        FailAt(PlaceOf(name, e.mark.line + 1), e.msg);
    }
}

#else

// Same signature as the YAML reader, so callers need no conditional code; the file is refused with
// the reason instead of being taken for another format.
void ReadCamillaDsp(const std::string&, const std::string& name, const PresetOptions&, EqPlan*) {
    FailAt(name, "looks like a CamillaDSP configuration, but this build of the library reads no YAML");
}

#endif
