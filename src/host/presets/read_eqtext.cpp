// The text configuration ("Preamp: -6 dB", "Filter 1: ON PK Fc 105 Hz Gain
// 3.3 dB Q 0.70"): see text_readers.h. Keys are case-sensitive; lines without
// a colon and unknown keys are ignored, as the programs that read these files
// do. Channel selections of a stereo stream (L, R, all) give each channel
// its own filters; commands that select other channels, include files or
// evaluate expressions cannot be honoured, so they are errors rather than
// guesses. A value outside the range the designs stay
// sensible in is refused with its line rather than passed on.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/presets/decimal_mark.h"
#include "host/presets/text_readers.h"
#include "host/presets/text_scan.h"

using namespace text_scan;

namespace {

// Fc: besides the plain number (its thousands separators already removed as
// the file's decimal mark decides), thousands grouped with a blank ("1 276"
// means 1276 Hz: groups of exactly three digits after one to three, the last
// of which may carry a decimal part), as room-measurement exports pad them.
Value ReadFrequency(Cursor& c, const std::string& where) {
    c.SkipBlanks();
    const size_t start = c.p;
    size_t leading = 0;
    while (start + leading < c.s.size() && IsDigit(c.s[start + leading])) ++leading;
    std::string grouped(c.s.substr(start, leading));
    size_t e = start + leading;
    if (leading >= 1 && leading <= 3 && leading == NumberLength(c.s.substr(start))) {
        while (e + 4 <= c.s.size() && c.s[e] == ' ' && IsDigit(c.s[e + 1]) && IsDigit(c.s[e + 2]) &&
               IsDigit(c.s[e + 3]) && (e + 4 == c.s.size() || !IsDigit(c.s[e + 4]))) {
            grouped.append(c.s.substr(e + 1, 3));
            e += 4;
        }
        // A decimal part after the last group: "12 500,5".
        if (e > start + leading && e < c.s.size() && c.s[e] == '.') {
            size_t f = e + 1;
            while (f < c.s.size() && IsDigit(c.s[f])) ++f;
            grouped.append(c.s.substr(e, f - e));
            e = f;
        }
    }
    if (e > start + leading && grouped.size() <= MaxNumberChars) {
        Value v;
        v.text = c.s.substr(start, e - start);
        if (!NumberValue(grouped, &v.value)) Fail(where, "Fc value " + Quote(v.text) + " is out of range");
        c.p = e;
        if (!c.Unit("Hz")) {
            Fail(where, "Fc " + std::string(v.text) + " must be followed by Hz, found " + Found(c.s, c.p));
        }
        return v;
    }
    return ReadValue(c, where, "Fc", "Hz", true);
}

struct TypeEntry {
    const char* token;
    StageKind kind;
};

// Case-sensitive, as the configuration format defines them.
constexpr TypeEntry FilterTypes[] = {
    {"PK", StageKind::Peaking},       {"PEQ", StageKind::Peaking},        {"Modal", StageKind::Peaking},
    {"LSC", StageKind::LowShelfCentre}, {"HSC", StageKind::HighShelfCentre},
    {"LS", StageKind::LowShelfCorner}, {"HS", StageKind::HighShelfCorner},
    {"LP", StageKind::LowPass},       {"LPQ", StageKind::LowPass},        {"HP", StageKind::HighPass},
    {"HPQ", StageKind::HighPass},     {"BP", StageKind::BandPass},        {"NO", StageKind::Notch},
    {"AP", StageKind::AllPass},       {"IIR", StageKind::Coefficients},
};

bool IsShelf(StageKind k) {
    return k == StageKind::LowShelfCentre || k == StageKind::HighShelfCentre || k == StageKind::LowShelfCorner ||
           k == StageKind::HighShelfCorner;
}

std::string Describe(const EqStage& s, const std::string& type) {
    std::string d = type;
    if (s.slopeDb > 0) d += " " + Format("%gdB", s.slopeDb);
    d += " " + Format("%g Hz", s.frequency);
    if (IsShelf(s.kind) || s.kind == StageKind::Peaking) d += " " + Format("%+.1f dB", s.gainDb);
    if (s.q > 0) d += " " + Format("Q %.2f", s.q);
    if (s.bandwidthOct > 0) d += " " + Format("BW %.2f oct", s.bandwidthOct);
    return d;
}

void ReadIirLine(Cursor& c, const std::string& where, EqStage* stage) {
    const string_view orderKey = c.Key();
    if (orderKey != "Order") Fail(where, "IIR filter needs 'Order <n>', found " + Found(c.s, c.p));
    const Value order = ReadValue(c, where, "IIR Order", "", false);
    if (order.text.find_first_not_of("0123456789") != string_view::npos) {
        Fail(where, "IIR Order must be a whole number, found " + Quote(order.text));
    }
    if (order.value < 1.0) Fail(where, "IIR Order must be 1 or more");
    if (order.value > 2.0) {
        Fail(where, "IIR Order " + std::string(order.text) + " would need factoring into second-order sections; not imported");
    }
    const string_view coeffKey = c.Key();
    if (coeffKey != "Coefficients") {
        Fail(where, "IIR filter needs 'Coefficients' followed by the numbers, found " + Found(c.s, c.p));
    }
    const size_t count = 2 * (static_cast<size_t>(order.value) + 1);
    double k[6];
    size_t found = 0;
    while (!c.AtEnd()) {
        if (!StartsNumber(c.s, c.p)) Fail(where, "IIR coefficient is not a number: " + Found(c.s, c.p));
        const Value v = ReadValue(c, where, "IIR coefficient", "", false);
        if (found < count) k[found] = v.value;
        ++found;
    }
    if (found != count) {
        Fail(where, "IIR Order " + std::string(order.text) + " needs " + std::to_string(count) + " coefficients, found " +
                        std::to_string(found));
    }
    if (count == 4) {
        const double first[6] = {k[0], k[1], 0.0, k[2], k[3], 0.0};
        std::memcpy(stage->coeffs, first, sizeof first);
    } else {
        std::memcpy(stage->coeffs, k, sizeof stage->coeffs);
    }
    if (stage->coeffs[3] == 0.0) Fail(where, "IIR coefficient a0 must not be zero");
    CheckSection(stage->coeffs, where);
    stage->label = "IIR";
}

void ReadFilterLine(string_view raw, char mark, const std::string& where, const PresetOptions& options, int target,
                    EqPlan* plan) {
    const std::string v = PlainNumbers(raw, mark);
    Cursor c{v};
    const size_t headAt = (c.SkipBlanks(), c.p);
    const string_view head = c.Key();
    if (head == "OFF") return;
    if (head != "ON") Fail(where, "filter must start with ON or OFF, found " + Found(v, headAt));
    if (c.AtEnd()) Fail(where, "ON must be followed by a filter type");
    const size_t typeAt = c.p;
    const string_view typeWord = c.Key();
    if (typeWord == "None") return;
    const TypeEntry* entry = nullptr;
    for (const TypeEntry& t : FilterTypes) {
        if (typeWord == t.token) entry = &t;
    }
    if (entry == nullptr) {
        Fail(where, "unknown filter type " + Quote(WordAt(v, typeAt)) +
                        " (known: PK PEQ Modal LSC HSC LS HS LP LPQ HP HPQ BP NO AP IIR None)");
    }
    const std::string type(typeWord);
    EqStage s;
    s.kind = entry->kind;
    s.origin = where;
    if (s.kind == StageKind::Coefficients) {
        ReadIirLine(c, where, &s);
        AddStageTo(plan, target, s);
        return;
    }

    // An optional slope right after the type: "LS 6dB", "HSC 10.8 dB".
    c.SkipBlanks();
    if (StartsNumber(v, c.p)) {
        const Value slope = ReadValue(c, where, "the slope after " + type, "dB", true);
        if (!IsShelf(s.kind)) Fail(where, "only shelves take a slope in dB after the type");
        if (!(slope.value > 0.0)) Fail(where, "shelf slope must be above 0 dB per octave");
        CheckRange(slope.value, 0.0, PresetSlopeLimitDb, where, "shelf slope", " dB");
        s.slopeDb = slope.value;
    }

    bool haveFc = false, haveGain = false, haveQ = false, haveBw = false, haveT60 = false;
    double bandwidth = 0.0;
    auto once = [&](bool* seen, const char* key) {
        if (*seen) Fail(where, std::string(key) + " given twice");
        *seen = true;
    };
    while (!c.AtEnd()) {
        const size_t at = c.p;
        const string_view key = c.Key();
        if (key == "Fc") {
            once(&haveFc, "Fc");
            s.frequency = ReadFrequency(c, where).value;
        } else if (key == "Gain") {
            once(&haveGain, "Gain");
            s.gainDb = ReadValue(c, where, "Gain", "dB", true).value;
        } else if (key == "Q") {
            once(&haveQ, "Q");
            s.q = ReadValue(c, where, "Q", "", false).value;
            if (!(s.q > 0.0)) Fail(where, "Q must be above 0");
        } else if (key == "BW") {
            once(&haveBw, "BW");
            if (c.Key() != "Oct") Fail(where, "BW must be followed by Oct and a number of octaves");
            bandwidth = ReadValue(c, where, "BW Oct", "", false).value;
        } else if (key == "T60" && entry->token == std::string_view("Modal")) {
            // The decay target of a modal filter; the filter itself is a peaking one.
            once(&haveT60, "T60");
            const size_t save = c.p;
            if (c.Key() != "target") c.p = save;
            ReadValue(c, where, "T60 target", "ms", true);
        } else if (StartsNumber(v, at)) {
            Fail(where, "unexpected number " + Quote(WordAt(v, at)) + " (each value follows its key: Fc, Gain, Q, BW Oct)");
        } else {
            Fail(where, "unexpected " + Quote(WordAt(v, at)) + " (a filter line holds Fc, Gain, Q or BW Oct)");
        }
    }

    if (!haveFc) Fail(where, type + " filter needs 'Fc <frequency> Hz'");
    if (!(s.frequency > 0.0)) Fail(where, "Fc must be above 0 Hz");
    const bool usesGain = IsShelf(s.kind) || s.kind == StageKind::Peaking;
    if (usesGain) {
        if (!haveGain) Fail(where, type + " filter needs 'Gain <gain> dB'");
        CheckRange(s.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
    } else {
        s.gainDb = 0.0;  // the pass, notch and all-pass filters have none
    }
    if (s.slopeDb > 0.0 && !IsShelf(s.kind)) Fail(where, "only shelves take a slope in dB after the type");
    if (haveQ) {
        const bool pass = s.kind == StageKind::LowPass || s.kind == StageKind::HighPass;
        CheckRange(s.q, PresetQMin, pass ? PresetPassQMax : PresetQMax, where, "Q", "");
    }
    if (haveBw && !IsShelf(s.kind)) {
        if (!(bandwidth > 0.0)) Fail(where, "BW Oct must be above 0");
        CheckRange(bandwidth, 0.0, PresetBandwidthLimitOct, where, "BW Oct", " octaves");
        if (!haveQ) s.bandwidthOct = bandwidth;
    }
    if ((s.kind == StageKind::Peaking || s.kind == StageKind::AllPass) && s.q == 0.0 && s.bandwidthOct == 0.0) {
        Fail(where, type + " filter needs 'Q <q>' or 'BW Oct <octaves>'");
    }
    if (options.shelvesAsCentre && s.q > 0.0) {
        if (s.kind == StageKind::LowShelfCorner) s.kind = StageKind::LowShelfCentre;
        if (s.kind == StageKind::HighShelfCorner) s.kind = StageKind::HighShelfCentre;
    }
    s.label = Describe(s, type);
    AddStageTo(plan, target, s);
}

void ReadPreampLine(string_view value, char mark, const std::string& where, int target, EqPlan* plan,
                    double* filePreamp) {
    const std::string v = PlainNumbers(value, mark);
    Cursor c{v};
    const double db = ReadValue(c, where, "Preamp", "dB", false).value;
    if (!c.AtEnd()) Fail(where, "unexpected " + Found(v, c.p) + " after the preamp");
    CheckRange(db, -PresetPreampLimitDb, PresetPreampLimitDb, where, "Preamp", " dB");
    AddPreampTo(plan, target, db, where);  // checks the sum
    *filePreamp += db;
}

// A channel selection of a stereo stream: L or 1, R or 2, both, or all; the
// filters and preamps after it go there. Other channels are refused.
int ChannelTarget(string_view value, const std::string& where) {
    unsigned mask = 0;
    Cursor c{value};
    while (!c.AtEnd()) {
        const size_t at = c.p;
        while (!c.AtBoundary(c.p)) ++c.p;  // a name, or a channel's number
        const string_view name = value.substr(at, c.p - at);
        if (name == "all" || name == "ALL") {
            mask |= 3;
        } else if (name == "L" || name == "1") {
            mask |= 1;
        } else if (name == "R" || name == "2") {
            mask |= 2;
        } else {
            Fail(where, "channel " + Quote(name) + " is not one of a stereo stream's (L, R, all)");
        }
    }
    if (mask == 0) Fail(where, "Channel must name L, R or all");
    return mask == 3 ? BothChannels : (mask == 1 ? 0 : 1);
}

// Keys of the configuration language that change routing or flow; none of
// them can be carried by the equaliser's two cascades.
const char* RefusalFor(string_view key) {
    if (key == "Include") return "Include cannot be followed; copy the filters into this file";
    if (key == "Device") return "Device selections cannot be honoured";
    if (key == "Stage") return "Stage selections cannot be honoured";
    if (key == "If" || key == "ElseIf" || key == "Else" || key == "EndIf" || key == "Eval") {
        return "conditions and expressions cannot be evaluated";
    }
    if (key == "Copy") return "Copy mixes channels; not supported";
    if (key == "Delay") return "Delay is not an equaliser filter; not supported";
    // A file holding the GraphicEQ line and no filters is fitted before it gets here.
    if (key == "GraphicEQ") {
        return "a GraphicEQ line alongside filters cannot be honoured; a file holding only the curve is fitted "
               "(see stereq fit)";
    }
    if (key == "Convolution") return "Convolution is not supported";
    if (key == "LoudnessCorrection") return "LoudnessCorrection is not supported";
    return nullptr;
}

// A line's key (before its colon) and value; false for a line without one.
bool SplitKey(string_view line, string_view* key, string_view* value) {
    const size_t colon = line.find(':');
    if (colon == string_view::npos) return false;
    *key = Trim(line.substr(0, colon));
    *value = line.substr(colon + 1);
    return key->empty() || (*key)[0] != '#';
}

bool IsFilterKey(string_view key) { return key.substr(0, 6) == "Filter"; }

// A key the format defines with other characters in it ("Pre\u0301amp",
// "\u2800Filter 1"): read as written it is an unknown key, so its line would
// be ignored without a word. Invisible and space characters are settled
// before this; what is left is visible, but easily missed.
void RefuseDisguisedKey(string_view key, const std::string& where) {
    std::string ascii;
    for (char c : key) {
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    }
    if (ascii.size() == key.size()) return;
    const string_view plain = Trim(ascii);
    if (plain == "Preamp" || plain == "Channel" || IsFilterKey(plain) || RefusalFor(plain) != nullptr) {
        Fail(where, "the key " + Quote(key) + " is '" + std::string(plain) +
                        "' with other characters in it; as written it is no key and its line would be ignored; "
                        "remove them");
    }
}

// Returns whether the line was one the format defines (a preamp or a filter,
// switched on or not).
bool ReadConfigurationLine(string_view line, char mark, const std::string& where, const PresetOptions& options,
                           int* target, EqPlan* plan, double* filePreamp) {
    string_view key, value;
    if (!SplitKey(line, &key, &value)) return false;
    RefuseDisguisedKey(key, where);
    if (line.find('`') != string_view::npos) Fail(where, "expressions in backticks cannot be evaluated");
    if (const char* refusal = RefusalFor(key)) Fail(where, refusal);
    if (key == "Channel") {
        *target = ChannelTarget(value, where);
        return false;
    }
    if (key == "Preamp") {
        ReadPreampLine(value, mark, where, *target, plan, filePreamp);
        return true;
    }
    if (IsFilterKey(key)) {
        ReadFilterLine(value, mark, where, options, *target, plan);
        return true;
    }
    return false;
}

}  // namespace

ConfigurationRead ReadConfigurationLines(const std::vector<string_view>& lines, const std::string& name,
                                         const PresetOptions& options, EqPlan* plan) {
    DecimalEvidence evidence;
    for (size_t i = 0; i < lines.size(); ++i) {
        string_view key, value;
        if (SplitKey(lines[i], &key, &value) && (key == "Preamp" || IsFilterKey(key))) {
            evidence.Add(value, name + ":" + std::to_string(i + 1));
        }
    }
    const char mark = evidence.Decide();
    ConfigurationRead read;
    int target = BothChannels;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = name + ":" + std::to_string(i + 1);
        read.recognised =
            ReadConfigurationLine(lines[i], mark, where, options, &target, plan, &read.filePreampDb) || read.recognised;
    }
    // --channel: the one channel asked for.
    if (plan->split && options.channel >= 0) {
        EqPlan one = ChannelOf(*plan, options.channel);
        plan->stages = std::move(one.stages);
        plan->preampDb = one.preampDb;
        plan->preampOrigin = std::move(one.preampOrigin);
        plan->split = false;
        plan->right = {};
    }
    return read;
}
