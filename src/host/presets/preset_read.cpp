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
//
// Preset files come from the internet, so every byte is untrusted: the
// scanner below is hand-written and looks at each byte a bounded number of
// times (no backtracking matcher, no copy of the rest of a line per value),
// every number must end where a unit, a separator or the end of the line
// begins, and a value outside the range the designs stay sensible in is
// refused with its line rather than passed on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/presets/preset_plan.h"

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

using std::string_view;

// Longer numbers are not written by any exporter; refusing them keeps
// messages short and parsing bounded.
constexpr size_t MaxNumberChars = 64;
// Words quoted in messages are cut to this many bytes.
constexpr size_t MaxQuotedBytes = 40;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string Hex(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

string_view Trim(string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A word for a message, in quotes, cut (on a character boundary) if long.
std::string Quote(string_view word) {
    if (word.size() <= MaxQuotedBytes) return "'" + std::string(word) + "'";
    size_t n = MaxQuotedBytes;
    while (n > 0 && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) --n;
    return "'" + std::string(word.substr(0, n)) + "...'";
}

// The blank-separated word at pos (after blanks).
string_view WordAt(string_view s, size_t pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    size_t e = pos;
    while (e < s.size() && !IsBlank(s[e])) ++e;
    return s.substr(pos, e - pos);
}

std::string Found(string_view s, size_t pos) {
    const string_view w = WordAt(s, pos);
    return w.empty() ? "the end of the line" : Quote(w);
}

// Numbers as the exporting tools write them: optional sign, digits with an
// optional decimal point, optional exponent. Returns the length of the
// longest such prefix of s (0: none).
size_t NumberLength(string_view s) {
    size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    const size_t intStart = p;
    while (p < s.size() && IsDigit(s[p])) ++p;
    size_t digits = p - intStart;
    if (p < s.size() && s[p] == '.') {
        const size_t fracStart = ++p;
        while (p < s.size() && IsDigit(s[p])) ++p;
        digits += p - fracStart;
    }
    if (digits == 0) return 0;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        size_t q = p + 1;
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
        const size_t expStart = q;
        while (q < s.size() && IsDigit(s[q])) ++q;
        if (q > expStart) p = q;
    }
    return p;
}

bool StartsNumber(string_view s, size_t pos) { return pos < s.size() && NumberLength(s.substr(pos)) > 0; }

// The value of text, which NumberLength accepted whole; false when it is out
// of the range of a double (or underflows to zero from a nonzero mantissa).
bool NumberValue(string_view text, double* value) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
#if defined(__cpp_lib_to_chars)
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*value);
#else
    // Standard libraries without floating-point from_chars (the WebAssembly
    // toolchain's libc++): strtod on a terminated copy. Its locale is the
    // "C" one there, so the decimal point is '.'.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(copy.c_str(), &end);
    const bool underflowed = errno == ERANGE && *value == 0.0;
    return end == copy.c_str() + copy.size() && !underflowed && std::isfinite(*value);
#endif
}

// Walks one line left to right.
struct Cursor {
    string_view s;
    size_t p = 0;
    void SkipBlanks() {
        while (p < s.size() && IsBlank(s[p])) ++p;
    }
    bool AtEnd() {
        SkipBlanks();
        return p >= s.size();
    }
    bool AtBoundary(size_t at) const { return at >= s.size() || IsBlank(s[at]); }
    // A key or type word: letters and digits, ending at a blank or the end.
    // Returns an empty view (cursor unchanged) when the word there is not one.
    string_view Key() {
        SkipBlanks();
        size_t e = p;
        while (e < s.size() && (IsLetter(s[e]) || IsDigit(s[e]))) ++e;
        if (e == p || !AtBoundary(e) || IsDigit(s[p])) return {};
        const string_view k = s.substr(p, e - p);
        p = e;
        return k;
    }
    // Matches `unit` at p, allowing blanks between its letters ("H z"); it
    // must end at a blank or the end of the line.
    bool Unit(string_view unit) {
        size_t q = p;
        for (char c : unit) {
            while (q < s.size() && IsBlank(s[q])) ++q;
            if (q >= s.size() || s[q] != c) return false;
            ++q;
        }
        if (!AtBoundary(q)) return false;
        p = q;
        return true;
    }
};

struct Value {
    double value = 0.0;
    string_view text;
};

// "<number> [unit]" at the cursor, for the field `what`: the number must be
// whole (what follows it is a blank, the end, or the unit, which may touch
// it); a required unit must follow. Throws naming the offending word.
Value ReadValue(Cursor& c, const std::string& where, const std::string& what, string_view unit, bool unitRequired) {
    c.SkipBlanks();
    const size_t start = c.p;
    const size_t n = NumberLength(c.s.substr(start));
    if (n == 0) Fail(where, what + " must be followed by a number, found " + Found(c.s, start));
    Value v;
    v.text = c.s.substr(start, n);
    const size_t end = start + n;
    const bool unitTouches = !unit.empty() && end < c.s.size() && c.s[end] == unit[0];
    if (!c.AtBoundary(end) && !unitTouches) Fail(where, what + " value " + Quote(WordAt(c.s, start)) + " is not a number");
    if (n > MaxNumberChars) Fail(where, what + " value " + Quote(v.text) + " is too long");
    if (!NumberValue(v.text, &v.value)) Fail(where, what + " value " + Quote(v.text) + " is out of range");
    c.p = end;
    if (!unit.empty() && !c.Unit(unit)) {
        if (unitRequired || !c.AtEnd()) {
            Fail(where, what + " " + std::string(v.text) + " must be followed by " + std::string(unit) + ", found " +
                            Found(c.s, c.p));
        }
    }
    return v;
}

// Fc: besides the plain number, the ways locales group thousands: with a
// period ("1.234" means 1234 Hz: five or more characters, no exponent, the
// period fourth from the end) or with a space ("1 276" means 1276 Hz:
// groups of exactly three digits after one to three, the last of which may
// carry a decimal part).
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
    Value v = ReadValue(c, where, "Fc", "Hz", true);
    const string_view t = v.text;
    if (t.size() >= 5 && t.find_first_of("eE") == string_view::npos && t[t.size() - 4] == '.') v.value *= 1000.0;
    return v;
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

// The largest gain of one section (b0 b1 b2 a0 a1 a2) over a fine grid from
// 0 to half the sample rate, in dB; infinite where the grid meets a pole.
double SectionPeakDb(const double c[6]) {
    constexpr int Points = 512;
    static const auto grid = [] {
        std::vector<std::complex<double>> z(Points + 1);
        for (int i = 0; i <= Points; ++i) z[i] = std::polar(1.0, -3.14159265358979323846 * i / Points);
        return z;
    }();
    double peak = 0.0;
    for (const std::complex<double>& z1 : grid) {
        const std::complex<double> h = (c[0] + c[1] * z1 + c[2] * z1 * z1) / (c[3] + c[4] * z1 + c[5] * z1 * z1);
        const double m = std::abs(h);
        if (!(m <= 1e300)) return INFINITY;
        if (m > peak) peak = m;
    }
    return 20.0 * std::log10(peak);
}

// A raw section's checks: a0 nonzero, and, for a section whose poles lie
// inside the unit circle (the conversion refuses the others, saying so), a
// gain that stays within the limit anywhere in the band.
void CheckSection(const double c[6], const std::string& where) {
    if (c[3] == 0.0) Fail(where, "a0 must not be zero");
    const double a1 = c[4] / c[3], a2 = c[5] / c[3];
    if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) return;
    const double peak = SectionPeakDb(c);
    if (!(peak <= PresetSectionGainLimitDb)) {
        Fail(where, "the section's gain reaches " + (std::isfinite(peak) ? Format("%.0f dB", peak) : "infinity") +
                        "; a section may have at most " + Format("%g dB", PresetSectionGainLimitDb));
    }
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

// Decimal commas become periods; non-breaking, narrow non-breaking and thin
// spaces (thousands separators in some locales) are dropped.
std::string NormaliseFilterValue(string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == ',') {
            out += '.';
        } else if (v.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
        } else if (v.compare(i, 3, "\xE2\x80\xAF") == 0 || v.compare(i, 3, "\xE2\x80\x89") == 0) {
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

void CheckRange(double value, double low, double high, const std::string& where, const std::string& what,
                const char* unit) {
    if (value >= low && value <= high) return;
    Fail(where, what + " " + Format("%g", value) + unit + " is outside " + Format("%g", low) + " to " +
                    Format("%g", high) + unit);
}

void ReadFilterLine(string_view raw, const std::string& where, const PresetOptions& options, EqPlan* plan) {
    const std::string v = NormaliseFilterValue(raw);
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
        plan->stages.push_back(s);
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
    plan->stages.push_back(s);
}

void ReadPreampLine(string_view value, const std::string& where, EqPlan* plan, double* filePreamp) {
    std::string v(value);
    for (char& ch : v) {
        if (ch == ',') ch = '.';
    }
    Cursor c{v};
    const double db = ReadValue(c, where, "Preamp", "dB", false).value;
    if (!c.AtEnd()) Fail(where, "unexpected " + Found(v, c.p) + " after the preamp");
    CheckRange(db, -PresetPreampLimitDb, PresetPreampLimitDb, where, "Preamp", " dB");
    const double total = plan->preampDb + db;
    if (!(std::fabs(total) <= PresetPreampLimitDb)) {
        Fail(where, "the preamps add up to " + Format("%g dB", total) + ", outside -" +
                        Format("%g", PresetPreampLimitDb) + " to " + Format("%g dB", PresetPreampLimitDb));
    }
    plan->preampDb = total;
    *filePreamp += db;
    if (plan->preampOrigin.empty()) plan->preampOrigin = where;
}

// Keys of the configuration language that change routing or flow; none of
// them can be carried by one cascade shared by both channels.
const char* RefusalFor(string_view key, string_view value) {
    if (key == "Channel") {
        const string_view v = Trim(value);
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
    // A file holding the GraphicEQ line and no filters is fitted before it gets here.
    if (key == "GraphicEQ") {
        return "a GraphicEQ line alongside filters cannot be honoured; a file holding only the curve is fitted "
               "(see stereq fit)";
    }
    if (key == "Convolution") return "Convolution is not supported";
    if (key == "LoudnessCorrection") return "LoudnessCorrection is not supported";
    return nullptr;
}

// The text's lines, without their line ends (LF or CRLF); views into text.
std::vector<string_view> SplitLines(string_view text) {
    std::vector<string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == string_view::npos) end = text.size();
        string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool IsListSeparator(char c) { return IsBlank(c) || c == ',' || c == ';'; }

// A line of numbers separated by blanks, commas or semicolons. Returns false
// at the first word that is not a whole number (its position in *bad).
bool ReadNumberList(string_view line, std::vector<double>* out, size_t* bad) {
    out->clear();
    size_t p = 0;
    for (;;) {
        while (p < line.size() && IsListSeparator(line[p])) ++p;
        if (p >= line.size()) return !out->empty();
        const size_t n = NumberLength(line.substr(p));
        double x;
        if (n == 0 || n > MaxNumberChars || (p + n < line.size() && !IsListSeparator(line[p + n])) ||
            !NumberValue(line.substr(p, n), &x)) {
            *bad = p;
            return false;
        }
        out->push_back(x);
        p += n;
    }
}

std::string FoundInList(string_view line, size_t p) {
    size_t e = p;
    while (e < line.size() && !IsListSeparator(line[e])) ++e;
    return e > p ? Quote(line.substr(p, e - p)) : "the end of the line";
}

bool IsCommentOrBlank(string_view line) {
    const string_view t = Trim(line);
    return t.empty() || t[0] == '#' || t[0] == ';' || t.substr(0, 2) == "//";
}

void ReadCoefficientList(const std::vector<string_view>& lines, const std::string& name, EqPlan* plan) {
    int index = 0;
    std::vector<double> c;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsCommentOrBlank(lines[i])) continue;
        const std::string where = name + ":" + std::to_string(i + 1);
        size_t bad = 0;
        if (!ReadNumberList(lines[i], &c, &bad)) {
            Fail(where, "expected the numbers b0 b1 b2 a1 a2, found " + FoundInList(lines[i], bad));
        }
        if (c.size() == 5) c.insert(c.begin() + 3, 1.0);
        if (c.size() != 6) {
            Fail(where, "expected 5 coefficients (b0 b1 b2 a1 a2) or 6 (b0 b1 b2 a0 a1 a2), found " +
                            std::to_string(c.size()));
        }
        EqStage s;
        s.kind = StageKind::Coefficients;
        for (int k = 0; k < 6; ++k) s.coeffs[k] = c[k];
        CheckSection(s.coeffs, where);
        s.origin = where;
        s.label = "section " + std::to_string(++index);
        plan->stages.push_back(s);
    }
}

bool StartsWithNoCase(string_view s, string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(s[i]) != prefix[i]) return false;
    }
    return true;
}

// "biquad", digits, an optional comma.
bool IsBiquadHeader(string_view token) {
    if (!StartsWithNoCase(token, "biquad")) return false;
    size_t p = 6;
    while (p < token.size() && IsDigit(token[p])) ++p;
    if (p < token.size() && token[p] == ',') ++p;
    return p == token.size();
}

// The slot (0..5 in b0 b1 b2 a0 a1 a2) of "b0=" ... "a2=" at the token's
// start, or -1.
int CoefficientSlot(string_view token) {
    if (token.size() < 3 || token[2] != '=') return -1;
    const char kind = Lower(token[0]);
    const char digit = token[1];
    if (kind == 'b' && digit >= '0' && digit <= '2') return digit - '0';
    if (kind == 'a' && (digit == '1' || digit == '2')) return 3 + (digit - '0');
    return -1;
}

void ReadBiquadBlocks(const std::vector<string_view>& lines, const std::string& name, EqPlan* plan) {
    EqStage current;
    int have = 0;  // bit per coefficient slot seen in the current block
    std::string blockStart;
    auto finish = [&]() {
        if (blockStart.empty()) return;
        if (have != 0x37) Fail(blockStart, "biquad block needs b0, b1, b2, a1 and a2");
        CheckSection(current.coeffs, blockStart);
        plan->stages.push_back(current);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = name + ":" + std::to_string(i + 1);
        const string_view line = lines[i];
        size_t p = 0;
        for (;;) {
            while (p < line.size() && IsBlank(line[p])) ++p;
            if (p >= line.size()) break;
            size_t e = p;
            while (e < line.size() && !IsBlank(line[e])) ++e;
            const string_view token = line.substr(p, e - p);
            p = e;
            if (token[0] == '#') break;
            if (IsBiquadHeader(token)) {
                finish();
                current = EqStage{};
                current.kind = StageKind::Coefficients;
                current.origin = blockStart = where;
                current.label = std::string(token.substr(0, token.find(',')));
                have = 0;
                continue;
            }
            const int slot = CoefficientSlot(token);
            if (slot < 0) Fail(where, "expected 'biquadN,' or 'b0=<value>,' and so on, found " + Quote(token));
            if (blockStart.empty()) Fail(where, "coefficient before the first 'biquad' line");
            string_view number = token.substr(3);
            if (!number.empty() && number.back() == ',') number.remove_suffix(1);
            const std::string key(token.substr(0, 2));
            double x;
            if (NumberLength(number) != number.size() || number.empty() || number.size() > MaxNumberChars ||
                !NumberValue(number, &x)) {
                Fail(where, key + " is not a number: " + Quote(number));
            }
            if (have & (1 << slot)) Fail(where, key + " given twice in this block");
            // These files store a1 and a2 already negated.
            current.coeffs[slot] = slot >= 4 ? -x : x;
            have |= 1 << slot;
        }
    }
    finish();
}

// Returns whether the line was one the format defines (a preamp or a filter,
// switched on or not).
bool ReadConfigurationLine(string_view line, const std::string& where, const PresetOptions& options, EqPlan* plan,
                           double* filePreamp) {
    const size_t colon = line.find(':');
    if (colon == string_view::npos) return false;
    const string_view key = Trim(line.substr(0, colon));
    const string_view value = line.substr(colon + 1);
    if (!key.empty() && key[0] == '#') return false;
    if (line.find('`') != string_view::npos) Fail(where, "expressions in backticks cannot be evaluated");
    if (const char* refusal = RefusalFor(key, value)) Fail(where, refusal);
    if (key == "Preamp") {
        ReadPreampLine(value, where, plan, filePreamp);
        return true;
    }
    if (key.substr(0, 6) == "Filter") {
        ReadFilterLine(value, where, options, plan);
        return true;
    }
    return false;
}

// Appends a UTF-8 encoding of code point u.
void AppendUtf8(uint32_t u, std::string* out) {
    if (u < 0x80) {
        *out += static_cast<char>(u);
    } else if (u < 0x800) {
        *out += static_cast<char>(0xC0 | (u >> 6));
        *out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *out += static_cast<char>(0xE0 | (u >> 12));
        *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (u >> 18));
        *out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian, const std::string& name) {
    if (bytes.size() % 2 != 0) Fail(name, "is marked as UTF-16 text but has an odd number of bytes");
    std::string out;
    out.reserve(bytes.size());
    size_t line = 1;
    auto unit = [&](size_t i) {
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<uint32_t>(hi << 8 | lo);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            Fail(name + ":" + std::to_string(line), "is not valid UTF-16 text (a lone surrogate)");
        }
        if (u == '\n') ++line;
        AppendUtf8(u, &out);
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at s[i] (0: ill-formed).
size_t Utf8Length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    size_t n;
    uint32_t min, u;
    if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, u = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, u = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, u = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        u = u << 6 | (c & 0x3F);
    }
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    return n;
}

// Refuses what is not UTF-8 text: control bytes (other than tab, line and
// page breaks), NUL bytes (which UTF-16 without a byte-order mark is full
// of) and ill-formed sequences.
void CheckUtf8Text(std::string_view s, const std::string& name) {
    size_t line = 1, zeros = 0;
    for (size_t i = 0; i < s.size(); ++i) zeros += s[i] == '\0';
    if (zeros * 4 >= s.size() && zeros > 0) {
        Fail(name, "looks like UTF-16 or UTF-32 text without a byte-order mark; save the preset as UTF-8");
    }
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '\n') ++line;
        const auto where = [&] { return name + ":" + std::to_string(line); };
        if (b < 0x20 && b != '\n' && b != '\t' && b != '\r' && b != '\v' && b != '\f') {
            Fail(where(), "holds the control byte " + Hex(b) + "; not a text file");
        }
        const size_t n = Utf8Length(s, i);
        if (n == 0) {
            Fail(where(), "is not UTF-8 text (byte " + Hex(b) +
                            "); save the preset as UTF-8 (or as UTF-16 with a byte-order mark)");
        }
        i += n;
    }
}

std::string NoFilterMessage(const char* what) {
    return std::string(what) + "; formats read: " + KnownPresetFormatList();
}

}  // namespace

std::string KnownPresetFormatList() {
    std::string list;
    for (const char* f : KnownPresetFormats) list += (list.empty() ? "" : "; ") + std::string(f);
    return list;
}

void CheckStageLimits(const EqStage& s) {
    const std::string& where = s.origin;
    switch (s.kind) {
    case StageKind::Coefficients:
        CheckSection(s.coeffs, where);
        return;
    case StageKind::OwnBand:
        CheckRange(s.own.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
        return;
    case StageKind::Peaking:
    case StageKind::LowShelfCentre:
    case StageKind::HighShelfCentre:
    case StageKind::LowShelfCorner:
    case StageKind::HighShelfCorner:
    case StageKind::LowShelfFirstOrder:
    case StageKind::HighShelfFirstOrder:
        CheckRange(s.gainDb, -PresetGainLimitDb, PresetGainLimitDb, where, "Gain", " dB");
        break;
    default:
        break;
    }
    if (s.q > 0.0) {
        const bool pass = s.kind == StageKind::LowPass || s.kind == StageKind::HighPass;
        CheckRange(s.q, PresetQMin, pass ? PresetPassQMax : PresetQMax, where, "Q", "");
    }
    if (s.bandwidthOct > 0.0) CheckRange(s.bandwidthOct, 0.0, PresetBandwidthLimitOct, where, "bandwidth", " octaves");
    if (s.slopeDb > 0.0) CheckRange(s.slopeDb, 0.0, PresetSlopeLimitDb, where, "shelf slope", " dB");
}

void CheckPreampLimit(double preampDb, const std::string& where) {
    CheckRange(preampDb, -PresetPreampLimitDb, PresetPreampLimitDb, where, "the preamp", " dB");
}

std::string DecodePresetText(std::string_view bytes, const std::string& name) {
    if (bytes.size() > PresetSizeLimit) {
        Fail(name, "is " + std::to_string(bytes.size()) + " bytes; a preset file holds at most " +
                       std::to_string(PresetSizeLimit) + " bytes");
    }
    std::string text;
    if (bytes.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4) ||
        bytes.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) {
        Fail(name, "is UTF-32 text; save the preset as UTF-8");
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        text = DecodeUtf16(bytes.substr(2), bytes[0] == '\xFE', name);
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    CheckUtf8Text(text, name);
    return text;
}

std::string ReadPresetBytes(const std::string& path) {
    auto fail = [&](const std::string& what) -> void { throw std::runtime_error(path + ": " + what); };
    // Non-blocking, so that opening a FIFO returns at once; only regular files are read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_BINARY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open the preset file: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) fail(std::string("cannot read the preset file: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail("is a directory, not a preset file");
#ifdef S_ISFIFO
    if (S_ISFIFO(st.st_mode)) fail("is a pipe (FIFO), not a preset file; give a regular file");
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode)) fail("is a socket, not a preset file");
#endif
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) fail("is a device, not a preset file");
    if (!S_ISREG(st.st_mode)) fail("is not a regular file");
    if (st.st_size > static_cast<off_t>(PresetSizeLimit)) {
        fail("is " + std::to_string(static_cast<long long>(st.st_size)) + " bytes; a preset file holds at most " +
             std::to_string(PresetSizeLimit) + " bytes");
    }
    // One byte more than the limit tells a file that grew since fstat.
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > PresetSizeLimit) break;
            bytes.resize(std::min(bytes.size() * 2, PresetSizeLimit + 1));
        }
        const auto n = read(fd, &bytes[got], static_cast<unsigned>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::string("cannot read the preset file: ") + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (got > PresetSizeLimit) {
        fail("is more than " + std::to_string(PresetSizeLimit) + " bytes; a preset file holds at most that");
    }
    return bytes;
}

void ReadPresetText(const std::string& bytes, const std::string& name, const PresetOptions& options, EqPlan* plan) {
    const std::string text = DecodePresetText(bytes, name);
    if (ReadOtherPresetFormat(text, name, options, plan)) return;
    const std::vector<string_view> lines = SplitLines(text);
    size_t first = 0;
    while (first < lines.size() && IsCommentOrBlank(lines[first])) ++first;
    if (first == lines.size()) Fail(name, "the preset file is empty");
    const size_t stagesBefore = plan->stages.size();
    const string_view head = Trim(lines[first]);
    std::vector<double> numbers;
    size_t bad = 0;
    if (StartsWithNoCase(head, "biquad")) {
        ReadBiquadBlocks(lines, name, plan);
    } else if (ReadNumberList(lines[first], &numbers, &bad) ||
               (StartsNumber(head, 0) && head.find(':') == string_view::npos)) {
        // A first line of numbers (even with a fault in it) begins a coefficient list.
        ReadCoefficientList(lines, name, plan);
    } else {
        bool recognised = false;
        double filePreamp = 0.0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string where = name + ":" + std::to_string(i + 1);
            recognised = ReadConfigurationLine(lines[i], where, options, plan, &filePreamp) || recognised;
        }
        if (plan->stages.size() == stagesBefore && filePreamp == 0.0) {
            Fail(name, NoFilterMessage(recognised ? "holds no filter that is switched on"
                                                  : "holds no filter in a format read here"));
        }
        return;
    }
    if (plan->stages.size() == stagesBefore) Fail(name, NoFilterMessage("holds no filter"));
}

void ReadPresetFile(const std::string& path, const PresetOptions& options, EqPlan* plan) {
    ReadPresetText(ReadPresetBytes(path), path, options, plan);
}
