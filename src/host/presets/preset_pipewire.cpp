// PipeWire filter-chain configurations: the builtin biquad nodes of the
// filter graph, in link order, with PipeWire's own designs:
//  - bq_peaking, bq_lowshelf, bq_highshelf (centre frequency), bq_bandpass,
//    bq_notch and bq_allpass are the cookbook designs with the given Q
//    (shelves without Q take 0.7071, a shelf slope of 1);
//  - bq_lowpass and bq_highpass read their "Q" as a resonance in dB, as the
//    web-audio biquads they come from do: g = 10^(r/20), damping
//    d = sqrt((4 - sqrt(16 - 16/g^2))/2), so the cookbook Q is 1/d (0 dB is
//    Butterworth);
//  - the limits PipeWire gives a meaning: a high shelf at 0 Hz is a plain
//    gain (the usual way to write a preamp), a low shelf or peaking filter at
//    0 Hz does nothing, a peaking filter with Q 0 is a plain gain;
//  - bq_raw (one set of coefficients) and param_eq's inline filter list.
// A parametric-equalizer module names a text preset to read instead; other
// nodes (mixers, delays, convolvers, plugins) are refused.
#include <cmath>
#include <map>
#include <set>

#include "host/presets/preset_formats.h"
#include "host/presets/spa_json.h"

using Json = nlohmann::json;

namespace {

constexpr double ShelfDefaultQ = 0.70710678118654752;

// Holds references, so it must not outlive the name and options given to ReadRoot.
struct Context {
    const std::string& name;
    const PresetOptions& options;
};

// An object that carries a line number under SpaLineKey gives "file:12"; anything else falls back
// to the bare file name.
std::string Where(const Context& c, const Json& obj) {
    if (obj.is_object() && obj.contains(SpaLineKey)) return c.name + ":" + std::to_string(obj[SpaLineKey].get<int>());
    return c.name;
}

// A member by name, ignoring case ("Freq" in controls, "freq" in param_eq lists).
const Json* Member(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return nullptr;
    // The first match in key order wins. The library sorts keys, so if an object holds both "Freq"
    // and "freq", the capitalised one is taken. The pointer returned leads into obj and lives as
    // long as it does.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(key[i]);
        if (same) return &it.value();
    }
    return nullptr;
}

// The fallback is for a missing member only. One that is present with the wrong type, such as
// "1000" in quotes, is refused, so a typing slip cannot turn into a default.
double Number(const Json& obj, const char* key, double fallback, const std::string& where) {
    const Json* v = Member(obj, key);
    if (v == nullptr) return fallback;
    if (!v->is_number()) FailAt(where, std::string(key) + " must be a number, found " + v->dump());
    const double x = v->get<double>();
    if (!std::isfinite(x)) FailAt(where, std::string(key) + " must be finite");
    return x;
}

// A missing member and one that is not a string both give an empty string, so callers that need a
// value test for empty.
std::string Text(const Json& obj, const char* key) {
    const Json* v = Member(obj, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// RefuseOrSkip writes its warning to a plan, but here the channels are still separate chains, so a
// scratch plan catches it and the text moves to the chain. Throws unless skipping is allowed.
void Skip(const Context& c, const std::string& where, const std::string& why, ChannelChain* chain) {
    EqPlan scratch;
    RefuseOrSkip(where, why, c.options, &scratch);
    chain->warnings.insert(chain->warnings.end(), scratch.warnings.begin(), scratch.warnings.end());
}

// The cookbook Q of PipeWire's pass filters, whose Q parameter is a resonance in dB.
double PassQFromResonance(double resonanceDb) {
    // Worked: 0 dB gives g = 1, d = sqrt(2) and Q 0.707; 6 dB gives g = 1.995, d = 0.519 and Q
    // 1.93. Negative resonances are raised to 0 dB, which keeps g at 1 or more and the inner root
    // real.
    const double g = std::pow(10.0, 0.05 * std::max(0.0, resonanceDb));
    const double d = std::sqrt((4.0 - std::sqrt(16.0 - 16.0 / (g * g))) / 2.0);
    return 1.0 / d;
}

// Shared by bq_ nodes and param_eq entries. One call ends in a new stage, a change of the chain's
// preamp, a skip warning, nothing at all, or a refusal. The limits at 0 Hz and Q 0 are settled
// case by case, so that a stage is pushed only with a frequency above 0.
void AddBiquad(const Context& c, const std::string& label, double freq, double q, double gain, bool hasQ,
               const std::string& where, ChannelChain* chain) {
    EqStage s;
    s.origin = where;
    s.frequency = freq;
    s.gainDb = gain;
    // A missing Q arrives as 0, the same as a written 0, and only hasQ tells them apart. That
    // matters because Q 0 has a meaning of its own for these filters.
    const bool needsQ = label == "bq_peaking" || label == "bq_bandpass" || label == "bq_notch" || label == "bq_allpass";
    if (needsQ && !hasQ) FailAt(where, label + " needs a Q");
    // Gains in dB add up, so two such shelves of -3 dB leave a preamp of -6 dB and no stage.
    if (label == "bq_highshelf" && freq <= 0.0) {
        chain->preampDb += gain;  // a constant gain of 10^(G/20)
        return;
    }
    if ((label == "bq_lowshelf" || label == "bq_peaking") && freq <= 0.0) return;  // passes audio unchanged
    // Has to follow the 0 Hz test: a peaking filter with both at 0 does nothing, and here it would
    // wrongly add its gain.
    if (label == "bq_peaking" && q <= 0.0) {
        chain->preampDb += gain;
        return;
    }
    // A high-pass at 0 Hz lets everything through, so it needs no stage.
    if (label == "bq_highpass" && freq <= 0.0) return;
    if (freq <= 0.0) FailAt(where, label + " at 0 Hz passes no audio at all");
    if (label == "bq_peaking") {
        s.kind = StageKind::Peaking, s.q = q;
    } else if (label == "bq_lowshelf" || label == "bq_highshelf") {
        s.kind = label == "bq_lowshelf" ? StageKind::LowShelfCentre : StageKind::HighShelfCentre;
        s.q = q > 0.0 ? q : ShelfDefaultQ;
    } else if (label == "bq_lowpass" || label == "bq_highpass") {
        s.kind = label == "bq_lowpass" ? StageKind::LowPass : StageKind::HighPass;
        // Without a Q the resonance is 0 dB, which gives the Butterworth Q.
        s.q = PassQFromResonance(hasQ ? q : 0.0);
        // These designs ignore the gain. Clearing it keeps it out of the label and stops SameStage
        // from telling two channels apart by a value without effect.
        s.gainDb = 0.0;
    } else if (label == "bq_bandpass") {
        if (q <= 0.0) return;  // PipeWire passes audio unchanged
        s.kind = StageKind::BandPass, s.q = q, s.gainDb = 0.0;
    } else if (label == "bq_notch") {
        if (q <= 0.0) FailAt(where, "bq_notch with Q 0 passes no audio at all");
        s.kind = StageKind::Notch, s.q = q, s.gainDb = 0.0;
    } else if (label == "bq_allpass") {
        if (q <= 0.0) {
            Skip(c, where, "bq_allpass with Q 0 inverts the polarity, which an equaliser cannot do", chain);
            return;
        }
        s.kind = StageKind::AllPass, s.q = q, s.gainDb = 0.0;
    } else {
        Skip(c, where, "'" + label + "' is not a biquad PipeWire designs", chain);
        return;
    }
    // Made last, because it prints the final fields; for a low-pass or high-pass that is the
    // converted Q, not the resonance in the file.
    s.label = StageLabel(label.c_str(), s);
    chain->stages.push_back(s);
}

// Takes the six coefficients as they stand, without any design step. The set's own sample rate is
// not read.
void ReadRaw(const Json& node, const std::string& where, ChannelChain* chain) {
    const Json* config = Member(node, "config");
    const Json* list = config != nullptr ? Member(*config, "coefficients") : nullptr;
    if (list == nullptr || !list->is_array() || list->empty()) FailAt(where, "bq_raw needs config.coefficients");
    if (list->size() != 1) {
        FailAt(where, "bq_raw holds coefficients for several sample rates; give one set (the file is designed "
                      "for one rate)");
    }
    const Json& set = (*list)[0];
    EqStage s;
    s.kind = StageKind::Coefficients;
    s.origin = where;
    const char* names[6] = {"b0", "b1", "b2", "a0", "a1", "a2"};
    for (int i = 0; i < 6; ++i) {
        // The presence test is needed because Number would quietly return 0 for a missing
        // coefficient. Only a0, at index 3, may be left out and is then 1.
        if (Member(set, names[i]) == nullptr && i != 3) FailAt(where, std::string("bq_raw needs ") + names[i]);
        s.coeffs[i] = Number(set, names[i], i == 3 ? 1.0 : 0.0, where);
    }
    // The other coefficients are divided by a0, as in StageIsFlat.
    if (s.coeffs[3] == 0.0) FailAt(where, "bq_raw a0 must not be zero");
    s.label = "bq_raw";
    chain->stages.push_back(s);
}

// Adds one node's effect to the chain. The order of the tests matters: bq_raw has to be caught
// before the general "bq_" prefix, or it would be asked for a Freq control.
void ReadNode(const Context& c, const Json& node, ChannelChain* chain) {
    const std::string where = Where(c, node);
    const std::string type = Text(node, "type");
    const std::string label = Text(node, "label");
    const std::string nodeName = Text(node, "name");
    if (type != "builtin") {
        Skip(c, where, "node '" + nodeName + "' is a " + (type.empty() ? "?" : type) + " plugin (" + label +
                           "), which cannot be reproduced", chain);
        return;
    }
    // A copy node passes its input on, so it adds no stage, yet ReadGraph still counts it as a
    // link of the chain.
    if (label == "copy") return;
    if (label == "bq_raw") {
        ReadRaw(node, where, chain);
        return;
    }
    if (label == "param_eq") {
        const Json* config = Member(node, "config");
        // Refused even when skipping is allowed: the filters exist, just in another file, and
        // skipping would lose them all.
        if (config != nullptr && Member(*config, "filename") != nullptr) {
            FailAt(where, "param_eq reads its filters from '" + Text(*config, "filename") +
                              "'; give that file as the preset");
        }
        const Json* filters = config != nullptr ? Member(*config, "filters") : nullptr;
        if (filters == nullptr || !filters->is_array()) FailAt(where, "param_eq needs config.filters");
        // Each entry is handled like a node of its own, in list order and with its own line for
        // messages. An entry without a freq is read as 0 Hz and follows the rules for that limit.
        for (const Json& f : *filters) {
            const std::string at = Where(c, f);
            AddBiquad(c, Text(f, "type"), Number(f, "freq", 0.0, at), Number(f, "q", 0.0, at),
                      Number(f, "gain", 0.0, at), Member(f, "q") != nullptr, at, chain);
        }
        return;
    }
    if (label.compare(0, 3, "bq_") == 0) {
        // An empty object stands for a missing control block, so the Freq test below reports both
        // cases alike.
        static const Json none = Json::object();
        const Json* control = Member(node, "control");
        const Json& ctl = control != nullptr ? *control : none;
        // 0 Hz is a meaningful setting here, so a missing Freq must be refused and not fall back
        // to 0.
        if (Member(ctl, "Freq") == nullptr) FailAt(where, label + " needs a \"Freq\" control");
        AddBiquad(c, label, Number(ctl, "Freq", 0.0, where), Number(ctl, "Q", 0.0, where),
                  Number(ctl, "Gain", 0.0, where), Member(ctl, "Q") != nullptr, where, chain);
        return;
    }
    Skip(c, where, "builtin node '" + nodeName + "' (" + label + ") is not an equaliser filter", chain);
}

// "eq_1:Out" gives "eq_1". A port without a colon is returned whole, because substr then runs to
// the end.
std::string NodeOf(const std::string& port) { return port.substr(0, port.find(':')); }

// The graph as one chain per channel.
void ReadGraph(const Context& c, const Json& graph, EqPlan* plan) {
    const std::string where = Where(c, graph);
    const Json* nodes = Member(graph, "nodes");
    if (nodes == nullptr || !nodes->is_array()) FailAt(where, "filter.graph needs a list of nodes");
    // byName finds nodes for the links, and its pointers lead into graph; order keeps the file's
    // sequence, which a map sorted by name would lose.
    std::map<std::string, const Json*> byName;
    std::vector<std::string> order;
    for (const Json& n : *nodes) {
        const std::string nm = Text(n, "name");
        if (nm.empty()) FailAt(Where(c, n), "a node needs a name");
        if (byName.count(nm) != 0) FailAt(Where(c, n), "two nodes are named '" + nm + "'");
        byName[nm] = &n;
        order.push_back(nm);
    }
    // Each node may have one link out and one link in. With that rule the links form plain chains
    // or rings, and following next from a start visits the nodes in signal order.
    std::map<std::string, std::string> next, prev;
    if (const Json* links = Member(graph, "links")) {
        for (const Json& l : *links) {
            const std::string from = NodeOf(Text(l, "output")), to = NodeOf(Text(l, "input"));
            if (byName.count(from) == 0 || byName.count(to) == 0) FailAt(Where(c, l), "a link names an unknown node");
            // Example: a to b followed by a to c is a split, since a already has a next; a to c
            // followed by b to c is a mix, since c already has a prev.
            if (next.count(from) != 0 || prev.count(to) != 0) {
                FailAt(Where(c, l), "the graph splits or mixes signals; only a chain of filters can be read");
            }
            next[from] = to;
            prev[to] = from;
        }
    }
    std::vector<std::string> starts;
    // The list's order sets the channels: the first input starts the left chain, the second the
    // right one.
    if (const Json* inputs = Member(graph, "inputs"); inputs != nullptr && inputs->is_array()) {
        for (const Json& in : *inputs) {
            if (!in.is_string()) FailAt(where, "an input channel is not connected; both channels must be equalised");
            starts.push_back(NodeOf(in.get<std::string>()));
        }
        if (starts.size() > 2) FailAt(where, "the graph has more than two inputs; only stereo can be equalised");
    } else {
        // Without an inputs list, the start is the node no link leads into. A ring has none and
        // two separate chains have two, so anything but one is refused.
        for (const std::string& nm : order) {
            if (prev.count(nm) == 0) starts.push_back(nm);
        }
        if (starts.size() != 1) FailAt(where, "the nodes do not form one chain");
    }
    ChannelChain chains[2];
    std::set<std::string> visited;
    for (size_t ch = 0; ch < starts.size(); ++ch) {
        for (std::string at = starts[ch];;) {
            if (byName.count(at) == 0) FailAt(where, "an input names the unknown node '" + at + "'");
            // The key joins node and channel: "eq#0" and "eq#1" are different, so both inputs may
            // run through the same node, while meeting "eq#0" twice means the links have come
            // round in a ring.
            if (!visited.insert(at + "#" + std::to_string(ch)).second) FailAt(where, "the links form a loop");
            ReadNode(c, *byName[at], &chains[ch]);
            // The bare name is kept as well, for the test below that each node was reached by some
            // channel.
            visited.insert(at);
            const auto n = next.find(at);
            if (n == next.end()) break;
            at = n->second;
        }
    }
    for (const std::string& nm : order) {
        // A node off the chain may mean the graph was misunderstood, so the file is refused and
        // the node is not just left out.
        if (visited.count(nm) == 0) FailAt(Where(c, *byName[nm]), "node '" + nm + "' is not on the chain");
    }
    if (starts.size() == 1) chains[1] = chains[0];  // one chain, duplicated for each channel
    TakeChannels(chains[0], chains[1], where, c.options, plan);
}

// Finds the single filter graph to read, either inside a module list or at the top level of a file
// that holds just the graph.
void ReadRoot(const Json& root, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const Context c{name, options};
    std::vector<const Json*> graphs;
    const Json* topGraph = Member(root, "filter.graph");
    if (const Json* modules = Member(root, "context.modules")) {
        if (topGraph != nullptr) {
            FailAt(Where(c, *topGraph), "a filter.graph beside context.modules: two configurations in one file; "
                                        "give one");
        }
        if (!modules->is_array()) FailAt(name, "context.modules must be a list");
        for (const Json& m : *modules) {
            const std::string module = Text(m, "name");
            const Json* args = Member(m, "args");
            // Matched as part of the name, so a prefix before "module-" does not matter.
            if (module.find("module-parametric-equalizer") != std::string::npos) {
                const std::string file = args != nullptr ? Text(*args, "equalizer.filepath") : std::string();
                FailAt(Where(c, m), "the parametric-equalizer module reads its filters from '" + file +
                                        "'; give that file as the preset");
            }
            // Modules of other kinds are passed over without a warning, since a full configuration
            // lists many that have nothing to do with filters.
            if (module.find("module-filter-chain") == std::string::npos) continue;
            const Json* graph = args != nullptr ? Member(*args, "filter.graph") : nullptr;
            if (graph == nullptr) FailAt(Where(c, m), "the filter-chain module has no filter.graph");
            graphs.push_back(graph);
        }
    } else if (topGraph != nullptr) {
        graphs.push_back(topGraph);
    }
    if (graphs.empty()) FailAt(name, "no filter-chain module with a filter.graph");
    // Reading just the first graph would drop the others unnoticed, so more than one is refused.
    if (graphs.size() > 1) FailAt(name, "several filter chains; give one per file");
    ReadGraph(c, *graphs[0], plan);
}

}  // namespace

void ReadPipeWire(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    // The graph and node pointers taken further down lead into root, so it has to live until
    // ReadRoot returns. Parsing stands outside the try, so its errors are not reworded below.
    const Json root = ParseSpaJson(text, name);
    try {
        // FailAt's runtime_error is not a Json::exception and passes through the handler with its
        // file and line intact.
        ReadRoot(root, name, options, plan);
    } catch (const Json::exception& e) {
        // The readers check types before use; this is the last word on anything they missed.
        FailAt(name, std::string("cannot be read: ") + e.what());
    }
}
