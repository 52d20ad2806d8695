// Preset readers. Three kinds of file are recognised from their content:
//  - the line-oriented text configuration that headphone-correction databases
//    and system-wide PC equalisers publish ("Preamp: -6 dB", "Filter 1: ON PK
//    Fc 105 Hz Gain 3.3 dB Q 0.70"); keys are case-sensitive, lines without a
//    colon and unknown keys are ignored, as those programs do;
//  - a plain coefficient list, one section per line: b0 b1 b2 a1 a2 (or
//    b0 b1 b2 a0 a1 a2), denominator with the usual signs;
//  - biquad blocks ("biquad1, b0=..., b1=..., b2=..., a1=..., a2=...,") whose
//    a1 and a2 are already negated.
// Commands that select channels, include files or evaluate expressions cannot
// be honoured by a cascade that is the same on both channels, so they are
// errors rather than guesses.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "preset_plan.h"

namespace {

// Does not return, which callers rely on: ReadFilterLine uses entry right after the null check
// that ends here.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// A string of blanks gives an empty one, since b then reaches e and the substring has length 0.
// The casts matter because std::isspace is undefined for negative char values, which bytes above
// 127 can be.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// fmt must consume exactly one double. Text beyond 63 characters is cut off rather than
// overrunning the buffer.
std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Numbers as the exporting tools write them: optional sign, digits with an
// optional decimal point, optional exponent.
const std::regex& NumberPattern() {
    // Static, so the expression is compiled once. The leading ^ ties a match to the start of the
    // text given, so ScanNumber passes the tail from its position on and never finds a number
    // further along.
    static const std::regex re(R"(^[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)");
    return re;
}

// Reads a number starting at pos (after blanks); returns false if none is there.
bool ScanNumber(const std::string& s, size_t* pos, double* value, std::string* text) {
    size_t p = *pos;
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    std::smatch m;
    // A named string is needed because the match results point into it.
    const std::string tail = s.substr(p);
    if (!std::regex_search(tail, m, NumberPattern())) return false;
    *text = m.str(0);
    *value = std::strtod(text->c_str(), nullptr);
    *pos = p + text->size();
    // The pattern admits digits that overflow, such as 1e999, which strtod turns into infinity.
    // These return false although pos, value and text are already set; when no number matches, all
    // three are left alone.
    return std::isfinite(*value);
}

// The word that follows pos, for messages about what was found instead.
std::string WordAt(const std::string& s, size_t pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    size_t e = pos;
    while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
    return e > pos ? "'" + s.substr(pos, e - pos) + "'" : "the end of the line";
}

// Finds `key` as a whole word preceded by whitespace; returns the position after it.
bool FindKey(const std::string& s, const std::string& key, size_t* after) {
    // Goes on past occurrences that are part of a longer word and stops at the first whole one, so
    // a repeated key takes its first value. A key at index 0 never matches, as it has no blank
    // before it; ReadFilterLine puts a blank in front of the text it searches.
    for (size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1)) {
        const bool spaceBefore = p > 0 && std::isspace(static_cast<unsigned char>(s[p - 1]));
        const size_t e = p + key.size();
        const bool spaceAfter = e == s.size() || std::isspace(static_cast<unsigned char>(s[e]));
        if (spaceBefore && spaceAfter) {
            *after = e;
            return true;
        }
    }
    return false;
}

// Skips blanks, then the letters of `unit` allowing blanks between them ("H z").
bool ScanUnit(const std::string& s, size_t* pos, const std::string& unit) {
    size_t p = *pos;
    for (char c : unit) {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        // pos has not moved yet, so on a mismatch the caller can still quote what stands in place
        // of the unit.
        if (p >= s.size() || s[p] != c) return false;
        ++p;
    }
    *pos = p;
    return true;
}

struct FilterField {
    bool present = false;
    double value = 0.0;
};

// "<key> <number> [unit]"; a key that is present must carry a well-formed number.
FilterField ReadField(const std::string& s, const std::string& key, const std::string& unit,
                      const std::string& where) {
    FilterField f;
    size_t p;
    // An absent key is no error here: the field comes back with present false, and ReadFilterLine
    // decides which ones its filter type needs.
    if (!FindKey(s, key, &p)) return f;
    std::string text;
    if (!ScanNumber(s, &p, &f.value, &text)) {
        Fail(where, key + " must be followed by a number, found " + WordAt(s, p));
    }
    if (!unit.empty() && !ScanUnit(s, &p, unit)) {
        Fail(where, key + " " + text + " must be followed by " + unit + ", found " + WordAt(s, p));
    }
    // Locales that group thousands with a period: "1.234" means 1234 Hz.
    if (unit == "Hz" && text.size() >= 5 && text.find_first_of("eE") == std::string::npos &&
        text[text.size() - 4] == '.') {
        f.value *= 1000.0;
    }
    f.present = true;
    return f;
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

// Builds the plot label from the fields that were given, such as "PK 105 Hz +3.3 dB Q 0.70" or "LS
// 6dB 100 Hz +3.0 dB". Zero means not given for slope, Q and bandwidth, so those are left out,
// while a shelf or peaking filter shows its gain even at 0 dB.
std::string Describe(const EqStage& s, const std::string& type) {
    std::string d = type;
    if (s.slopeDb > 0) d += " " + Format("%gdB", s.slopeDb);
    d += " " + Format("%g Hz", s.frequency);
    switch (s.kind) {
    case StageKind::Peaking:
    case StageKind::LowShelfCentre:
    case StageKind::HighShelfCentre:
    case StageKind::LowShelfCorner:
    case StageKind::HighShelfCorner:
        d += " " + Format("%+.1f dB", s.gainDb);
        break;
    default:
        break;
    }
    if (s.q > 0) d += " " + Format("Q %.2f", s.q);
    if (s.bandwidthOct > 0) d += " " + Format("BW %.2f oct", s.bandwidthOct);
    return d;
}

// Reads "Order <n>" and then the numbers after "Coefficients" up to the end of the line. The
// numerator comes first, then the denominator starting with a0.
void ReadIirLine(const std::string& v, const std::string& where, EqStage* stage) {
    size_t p;
    double order = 0.0;
    std::string text;
    if (!FindKey(v, "Order", &p) || !ScanNumber(v, &p, &order, &text)) {
        Fail(where, "IIR filter needs 'Order <n>'");
    }
    if (order != 1.0 && order != 2.0) {
        Fail(where, "IIR Order " + text + " would need factoring into second-order sections; not imported");
    }
    if (!FindKey(v, "Coefficients", &p)) Fail(where, "IIR filter needs 'Coefficients' followed by the numbers");
    // Order n has n + 1 coefficients above and n + 1 below: 4 numbers for order 1, 6 for order 2.
    const size_t count = 2 * (static_cast<size_t>(order) + 1);
    std::vector<double> c;
    for (;;) {
        double x;
        // Scans with a copy, so p stays behind the last number accepted. An overflowing number
        // moves the copy but not p, and the check after the loop then finds it and names it.
        size_t q = p;
        if (!ScanNumber(v, &q, &x, &text)) break;
        c.push_back(x);
        p = q;
    }
    if (!Trim(v.substr(p)).empty()) Fail(where, "IIR coefficient is not a number: " + WordAt(v, p));
    if (c.size() != count) {
        Fail(where, "IIR Order " + Format("%g", order) + " needs " + std::to_string(count) + " coefficients, found " +
                        std::to_string(c.size()));
    }
    // A first-order filter becomes a section with zero second-order terms: the four numbers b0 b1
    // a0 a1 are spread to b0 b1 0 a0 a1 0.
    if (order == 1.0) c = {c[0], c[1], 0.0, c[2], c[3], 0.0};
    for (int i = 0; i < 6; ++i) stage->coeffs[i] = c[i];
    if (stage->coeffs[3] == 0.0) Fail(where, "IIR coefficient a0 must not be zero");
    stage->label = "IIR";
}

// Takes the line by value because the clean-up below edits it. The text is normalised, the state
// and type are read, then the fields are looked up by key, so their order on the line does not
// matter. The stage is appended only after its checks pass.
void ReadFilterLine(std::string v, const std::string& where, const PresetOptions& options, EqPlan* plan) {
    // Decimal commas become periods; non-breaking spaces inside numbers go.
    for (char& c : v) {
        if (c == ',') c = '.';
    }
    // The two-byte UTF-8 form goes first; removing the lone 0xA0 byte first would leave its lead
    // byte 0xC2 stuck in the number.
    for (size_t p; (p = v.find("\xC2\xA0")) != std::string::npos;) v.erase(p, 2);
    for (size_t p; (p = v.find('\xA0')) != std::string::npos;) v.erase(p, 1);

    static const std::regex head(R"(^\s*(ON|OFF)(\s+([A-Za-z]+))?)");
    std::smatch m;
    if (!std::regex_search(v, m, head)) Fail(where, "filter must start with ON or OFF, found " + WordAt(v, 0));
    // Returns before the type is looked at, so a disabled filter may have an unknown type or
    // incomplete fields.
    if (m.str(1) == "OFF") return;
    if (!m[3].matched) Fail(where, "ON must be followed by a filter type");
    const std::string type = m.str(3);
    if (type == "None") return;

    const TypeEntry* entry = nullptr;
    for (const TypeEntry& t : FilterTypes) {
        // Compares the whole token, so "LS" and "LSC" stay apart.
        if (type == t.token) entry = &t;
    }
    if (entry == nullptr) {
        Fail(where, "unknown filter type '" + type +
                        "' (known: PK PEQ Modal LSC HSC LS HS LP LPQ HP HPQ BP NO AP IIR None)");
    }
    EqStage s;
    s.kind = entry->kind;
    s.origin = where;
    const auto afterType = static_cast<size_t>(m.position(0) + m.length(0));
    if (s.kind == StageKind::Coefficients) {
        ReadIirLine(v, where, &s);
        plan->stages.push_back(s);
        return;
    }

    // An optional slope right after the type: "LS 6dB", "HSC 10.8 dB".
    {
        size_t p = afterType;
        double slope;
        std::string text;
        // Both parts must match. In "PK Fc 105 Hz" no number follows the type, so slopeDb stays 0,
        // which means not given. p is local to this block, so the key search below still starts
        // right after the type.
        if (ScanNumber(v, &p, &slope, &text) && ScanUnit(v, &p, "dB")) {
            if (!(slope > 0.0)) Fail(where, "shelf slope must be above 0 dB per octave");
            s.slopeDb = slope;
        }
    }
    const std::string rest = " " + v.substr(afterType);
    const FilterField fc = ReadField(rest, "Fc", "Hz", where);
    const FilterField gain = ReadField(rest, "Gain", "dB", where);
    const FilterField q = ReadField(rest, "Q", "", where);
    FilterField bw;
    {
        size_t p;
        if (FindKey(rest, "BW", &p)) {
            // This scan just confirms that "Oct" follows BW; the value itself is read by the next
            // line, which looks up "Oct" as a key of its own.
            if (!ScanUnit(rest, &p, "Oct")) Fail(where, "BW must be followed by Oct and a number of octaves");
            bw = ReadField(rest, "Oct", "", where);
        }
    }

    if (!fc.present) Fail(where, type + " filter needs 'Fc <frequency> Hz'");
    // Written as a negated comparison, so 0 and negative values fail together. Overflowing numbers
    // have already been refused by ScanNumber.
    if (!(fc.value > 0.0)) Fail(where, "Fc must be above 0 Hz");
    s.frequency = fc.value;

    const bool isShelf = s.kind == StageKind::LowShelfCentre || s.kind == StageKind::HighShelfCentre ||
                         s.kind == StageKind::LowShelfCorner || s.kind == StageKind::HighShelfCorner;
    const bool usesGain = isShelf || s.kind == StageKind::Peaking;
    if (usesGain) {
        if (!gain.present) Fail(where, type + " filter needs 'Gain <gain> dB'");
        s.gainDb = gain.value;
    }
    if (s.slopeDb > 0.0 && !isShelf) Fail(where, "only shelves take a slope in dB after the type");
    if (q.present) {
        if (!(q.value > 0.0)) Fail(where, "Q must be above 0");
        s.q = q.value;
    }
    // Q wins when both are given: "Q 2 BW Oct 1" keeps q at 2 and leaves bandwidthOct at 0. On a
    // shelf a bandwidth is parsed but not used.
    if (bw.present && !isShelf) {
        if (!(bw.value > 0.0)) Fail(where, "BW Oct must be above 0");
        if (!q.present) s.bandwidthOct = bw.value;
    }
    // Other types may pass with neither; their q stays 0, which EqStage defines as not given.
    if ((s.kind == StageKind::Peaking || s.kind == StageKind::AllPass) && s.q == 0.0 && s.bandwidthOct == 0.0) {
        Fail(where, type + " filter needs 'Q <q>' or 'BW Oct <octaves>'");
    }
    // Needs a Q: a corner shelf written with a slope alone keeps its corner frequency even with
    // the option set.
    if (options.shelvesAsCentre && s.q > 0.0) {
        if (s.kind == StageKind::LowShelfCorner) s.kind = StageKind::LowShelfCentre;
        if (s.kind == StageKind::HighShelfCorner) s.kind = StageKind::HighShelfCentre;
    }
    s.label = Describe(s, type);
    plan->stages.push_back(s);
}

// Takes the number and ignores what follows it, so the unit is optional: "-6,5 dB" and "-6.5" both
// give -6.5.
void ReadPreampLine(const std::string& value, const std::string& where, EqPlan* plan) {
    std::string v = value;
    for (char& c : v) {
        if (c == ',') c = '.';
    }
    size_t p = 0;
    double db;
    std::string text;
    if (!ScanNumber(v, &p, &db, &text)) Fail(where, "Preamp must be followed by a gain in dB, found " + WordAt(v, 0));
    // Repeated lines add up, -6 and then -2 giving -8, while the origin stays with the first of
    // them.
    plan->preampDb += db;
    if (plan->preampOrigin.empty()) plan->preampOrigin = where;
}

// Keys of the configuration language that change routing or flow; none of
// them can be carried by one cascade shared by both channels.
const char* RefusalFor(const std::string& key, const std::string& value) {
    if (key == "Channel") {
        const std::string v = Trim(value);
        return (v == "all" || v == "ALL") ? nullptr
                                          : "channel selections cannot be honoured: the same filters run on both channels";
    }
    if (key == "Include") return "Include cannot be followed; copy the filters into this file";
    if (key == "Device") return "Device selections cannot be honoured";
    if (key == "Stage") return "Stage selections cannot be honoured";
    if (key == "If" || key == "ElseIf" || key == "Else" || key == "EndIf" || key == "Eval") {
        return "conditions and expressions cannot be evaluated";
    }
    if (key == "Copy") return "Copy mixes channels; not supported";
    if (key == "Delay") return "Delay is not an equaliser filter; not supported";
    if (key == "GraphicEQ") return "GraphicEQ needs fitting to parametric bands; not imported";
    if (key == "Convolution") return "Convolution is not supported";
    if (key == "LoudnessCorrection") return "LoudnessCorrection is not supported";
    return nullptr;
}

// Blank lines are kept, so index + 1 is the line number used in messages.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // A byte order mark left in place would become part of the first key, and a "Preamp" line
    // there would be ignored as unknown.
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
    return lines;
}

// True when the line holds one or more numbers and nothing else. It serves both to recognise a
// coefficient list and to read its rows, so the two steps agree on what a row is.
bool IsNumberList(const std::string& line, std::vector<double>* out) {
    std::string s = line;
    for (char& c : s) {
        if (c == ',' || c == ';' || c == '\t') c = ' ';
    }
    out->clear();
    size_t p = 0;
    double x;
    std::string text;
    while (ScanNumber(s, &p, &x, &text)) {
        out->push_back(x);
        // A number has to end at a blank: "1.2.3" scans as "1.2" followed by a period and is
        // rejected.
        if (p < s.size() && !std::isspace(static_cast<unsigned char>(s[p]))) return false;
    }
    return !out->empty() && Trim(s.substr(p)).empty();
}

bool IsCommentOrBlank(const std::string& line) {
    const std::string t = Trim(line);
    return t.empty() || t[0] == '#' || t[0] == ';' || t.compare(0, 2, "//") == 0;
}

void ReadCoefficientList(const std::vector<std::string>& lines, const std::string& name, EqPlan* plan) {
    int index = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsCommentOrBlank(lines[i])) continue;
        const std::string where = name + ":" + std::to_string(i + 1);
        std::vector<double> c;
        if (!IsNumberList(lines[i], &c)) Fail(where, "expected the numbers b0 b1 b2 a1 a2, found " + WordAt(lines[i], 0));
        // Five numbers have no a0, so 1 is inserted at index 3: b0 b1 b2 a1 a2 becomes b0 b1 b2 1
        // a1 a2, the layout of EqStage::coeffs.
        if (c.size() == 5) c.insert(c.begin() + 3, 1.0);
        if (c.size() != 6) {
            Fail(where, "expected 5 coefficients (b0 b1 b2 a1 a2) or 6 (b0 b1 b2 a0 a1 a2), found " +
                            std::to_string(c.size()));
        }
        if (c[3] == 0.0) Fail(where, "a0 must not be zero");
        EqStage s;
        s.kind = StageKind::Coefficients;
        for (int k = 0; k < 6; ++k) s.coeffs[k] = c[k];
        s.origin = where;
        s.label = "section " + std::to_string(++index);
        plan->stages.push_back(s);
    }
}

void ReadBiquadBlocks(const std::vector<std::string>& lines, const std::string& name, EqPlan* plan) {
    static const std::regex header(R"(^biquad\s*[0-9]*\s*,?$)", std::regex::icase);
    static const std::regex assignment(R"(^(b0|b1|b2|a1|a2)\s*=\s*(.*?)\s*,?$)", std::regex::icase);
    EqStage current;
    int have = 0;  // bit per coefficient seen in the current block
    std::string blockStart;
    // Closes the block being read. Nothing in the text marks a block's end, so this runs at each
    // header and once more after the last line. An empty blockStart means that no block has been
    // opened yet.
    auto finish = [&]() {
        if (blockStart.empty()) return;
        if (have != 0x1F) Fail(blockStart, "biquad block needs b0, b1, b2, a1 and a2");
        plan->stages.push_back(current);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = name + ":" + std::to_string(i + 1);
        std::istringstream words(lines[i]);
        std::string token;
        while (words >> token) {
            if (token[0] == '#') break;
            std::smatch m;
            if (std::regex_match(token, header)) {
                // Has to come before the reset below, which would otherwise discard the previous
                // block's values.
                finish();
                current = EqStage{};
                current.kind = StageKind::Coefficients;
                current.origin = blockStart = where;
                current.label = Trim(token.substr(0, token.find(',')));
                have = 0;
            } else if (std::regex_match(token, m, assignment)) {
                if (blockStart.empty()) Fail(where, "coefficient before the first 'biquad' line");
                size_t p = 0;
                double x;
                std::string text;
                const std::string number = m.str(2);
                // The whole value must be one number. Tokens are split at blanks, so "b0=1,b1=2"
                // arrives as one token with the value "1,b1=2" and is refused here.
                if (!ScanNumber(number, &p, &x, &text) || p != number.size()) {
                    Fail(where, m.str(1) + " is not a number: '" + number + "'");
                }
                const std::string k = m.str(1);
                // b0 to b2 take slots 0 to 2, a1 and a2 take slots 4 and 5. Slot 3 is a0, which
                // these files do not carry, so it keeps its default of 1.
                const int slot = std::tolower(k[0]) == 'b' ? k[1] - '0' : 3 + (k[1] - '0');
                // These files store a1 and a2 already negated.
                current.coeffs[slot] = std::tolower(k[0]) == 'a' ? -x : x;
                // Closes the gap left by a0: a1 in slot 4 sets bit 3 and a2 in slot 5 sets bit 4,
                // so a full block gives 0x1F. A repeated coefficient overwrites the earlier value
                // and sets the same bit again.
                have |= 1 << (slot > 3 ? slot - 1 : slot);
            } else {
                Fail(where, "expected 'biquadN,' or 'b0=<value>,' and so on, found '" + token + "'");
            }
        }
    }
    finish();
}

void ReadConfigurationText(const std::vector<std::string>& lines, const std::string& name,
                           const PresetOptions& options, EqPlan* plan) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        const std::string where = name + ":" + std::to_string(i + 1);
        // Comes before the checks below, so a commented-out line may hold backticks or a refused
        // key without stopping the import.
        if (!key.empty() && key[0] == '#') continue;
        if (line.find('`') != std::string::npos) Fail(where, "expressions in backticks cannot be evaluated");
        if (const char* refusal = RefusalFor(key, value)) Fail(where, refusal);
        if (key == "Preamp") {
            ReadPreampLine(value, where, plan);
        } else if (key.compare(0, 6, "Filter") == 0) {
            ReadFilterLine(value, where, options, plan);
        }
    }
}

}  // namespace

// The first line that is neither blank nor a comment decides the format for the whole text. The
// order of the tests matters little between the first two, but the configuration reader must come
// last, as it accepts whatever the others do not claim.
void ReadPresetText(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const std::vector<std::string> lines = SplitLines(text);
    size_t first = 0;
    while (first < lines.size() && IsCommentOrBlank(lines[first])) ++first;
    // A file of nothing but comments and blank lines ends here too.
    if (first == lines.size()) Fail(name, "the preset file is empty");
    static const std::regex biquad(R"(^\s*biquad\s*[0-9]*\s*,?\s*)", std::regex::icase);
    std::vector<double> numbers;
    if (std::regex_search(lines[first], biquad)) {
        ReadBiquadBlocks(lines, name, plan);
    } else if (IsNumberList(lines[first], &numbers)) {
        ReadCoefficientList(lines, name, plan);
    } else {
        ReadConfigurationText(lines, name, options, plan);
    }
}

void ReadPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan) {
    // Binary mode keeps the bytes as written; SplitLines takes off the carriage returns.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open the preset file");
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the file stream, not text: inserting an empty buffer sets the fail bit on text alone,
    // so an empty file goes on to ReadPresetText and gets its message about being empty.
    if (in.bad()) throw std::runtime_error(path + ": cannot read the preset file");
    ReadPresetText(text.str(), path, options, plan);
}
