// Coefficient lists and biquad blocks: see text_readers.h. A list's
// denominator has the usual signs; biquad block files store a1 and a2
// already negated.
#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/presets/text_readers.h"
#include "host/presets/text_scan.h"

using namespace text_scan;

namespace {

// The largest gain of one section (b0 b1 b2 a0 a1 a2) over a fine grid from
// 0 to half the sample rate, in dB; infinite where the grid meets a pole.
double SectionPeakDb(const double c[6]) {
    // Evaluates H on the unit circle at z^-1 = e^(-jw), with w running from 0 to pi in 512 steps,
    // so both ends are included: 513 points. A peak narrower than a step can fall between two
    // points and read lower than it is. The coefficients need no division by a0 first, since the
    // ratio cancels it.
    constexpr int Points = 512;
    // Built on the first call and reused by later ones; it does not depend on the coefficients.
    static const auto grid = [] {
        std::vector<std::complex<double>> z(Points + 1);
        for (int i = 0; i <= Points; ++i) z[i] = std::polar(1.0, -3.14159265358979323846 * i / Points);
        return z;
    }();
    double peak = 0.0;
    for (const std::complex<double>& z1 : grid) {
        const std::complex<double> h = (c[0] + c[1] * z1 + c[2] * z1 * z1) / (c[3] + c[4] * z1 + c[5] * z1 * z1);
        const double m = std::abs(h);
        // Written as a negated <= so that NaN (0/0 on a pole) takes this exit as well as infinity;
        // a plain > would let NaN through.
        if (!(m <= 1e300)) return INFINITY;
        if (m > peak) peak = m;
    }
    return 20.0 * std::log10(peak);
}

bool IsListSeparator(char c) { return IsBlank(c) || c == ',' || c == ';'; }

// The text from p up to the next separator, quoted for an error message. When p stands on a
// separator or past the end there is no word to quote.
std::string FoundInList(string_view line, size_t p) {
    size_t e = p;
    while (e < line.size() && !IsListSeparator(line[e])) ++e;
    return e > p ? Quote(line.substr(p, e - p)) : "the end of the line";
}

// "biquad", digits, an optional comma.
bool IsBiquadHeader(string_view token) {
    if (!StartsWithNoCase(token, "biquad")) return false;
    // Starts past the six letters of "biquad". The digits may be missing, but other trailing text
    // makes the token no header.
    size_t p = 6;
    while (p < token.size() && IsDigit(token[p])) ++p;
    if (p < token.size() && token[p] == ',') ++p;
    return p == token.size();
}

// The slot (0..5 in b0 b1 b2 a0 a1 a2) of "b0=" ... "a2=" at the token's
// start, or -1.
int CoefficientSlot(string_view token) {
    // The length test comes first because it guards the reads of token[0] to token[2].
    if (token.size() < 3 || token[2] != '=') return -1;
    const char kind = Lower(token[0]);
    const char digit = token[1];
    if (kind == 'b' && digit >= '0' && digit <= '2') return digit - '0';
    // "a1=" gives 4 and "a2=" gives 5. Slot 3 is never returned, so "a0=" is refused by the caller
    // as an unknown token.
    if (kind == 'a' && (digit == '1' || digit == '2')) return 3 + (digit - '0');
    return -1;
}

// A comma between two digits on a line whose numbers are otherwise parted
// by blanks or semicolons ("1,0 0,5 0,25") may be a decimal comma: read as a
// separator it would shift every coefficient. The word, or empty.
string_view DecimalCommaIn(string_view line) {
    bool plainSeparator = false;
    size_t comma = string_view::npos;
    for (size_t p = 0; p < line.size();) {
        if (!IsListSeparator(line[p])) {
            ++p;
            continue;
        }
        const size_t start = p;
        while (p < line.size() && IsListSeparator(line[p])) ++p;
        const string_view run = line.substr(start, p - start);
        // Runs at the start or end of the line part no two numbers, so "1,0,0,0,0 " with a
        // trailing blank raises no suspicion. A mixed run such as ", " counts neither as a plain
        // separator nor as a possible decimal comma.
        if (start > 0 && p < line.size()) {
            if (run.find(',') == string_view::npos) plainSeparator = true;
            if (run == "," && IsDigit(line[start - 1]) && IsDigit(line[p]) && comma == string_view::npos) comma = start;
        }
    }
    if (!plainSeparator || comma == string_view::npos) return {};
    // Widens from the comma to the whole word, stopping at blanks and semicolons but not at other
    // commas: "1,0 0,5 0,25" gives "1,0".
    size_t b = comma, e = comma + 1;
    while (b > 0 && !IsBlank(line[b - 1]) && line[b - 1] != ';') --b;
    while (e < line.size() && !IsBlank(line[e]) && line[e] != ';') ++e;
    return line.substr(b, e - b);
}

}  // namespace

// Both readers pass each section through here before adding it to the plan. The order matters: a0
// is known to be nonzero before anything is divided by it.
void CheckSection(const double c[6], const std::string& where) {
    if (c[3] == 0.0) Fail(where, "a0 must not be zero");
    // As the engine holds it: a numerator of zeros (or of subnormal numbers,
    // which vanish in the first products) silences the output.
    bool silent = true;
    // Tested after division by a0 and in float: b0 = 1e-39 with a0 = 1 is nonzero as a double but
    // lies below FLT_MIN, so it counts as zero.
    for (int i = 0; i < 3; ++i) silent = silent && !(std::fabs(static_cast<float>(c[i] / c[3])) >= FLT_MIN);
    if (silent) Fail(where, "the section's numerator (b0 b1 b2) is zero in single precision: it would mute the output");
    const double a1 = c[4] / c[3], a2 = c[5] / c[3];
    // Both poles lie inside the unit circle exactly when this holds; a1 = -1.8, a2 = 0.81 passes
    // since 1.8 < 1.81. For other sections a steady-state gain means nothing, so they leave
    // without a gain check, and returning from here does not show that a section is stable.
    if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) return;
    const double peak = SectionPeakDb(c);
    if (!(peak <= PresetSectionGainLimitDb)) {
        Fail(where, "the section's gain reaches " + (std::isfinite(peak) ? Format("%.0f dB", peak) : "infinity") +
                        "; a section may have at most " + Format("%g dB", PresetSectionGainLimitDb));
    }
    if (!(peak >= -PresetSectionGainLimitDb)) {
        Fail(where, "the section's gain peaks at " + Format("%.0f dB", peak) + ": it would mute the output (a section "
                        "must reach " + Format("%g dB", -PresetSectionGainLimitDb) + " somewhere)");
    }
}

bool ReadNumberList(string_view line, std::vector<double>* out, size_t* bad) {
    out->clear();
    size_t p = 0;
    for (;;) {
        while (p < line.size() && IsListSeparator(line[p])) ++p;
        // A line of separators alone returns false without setting *bad, so the caller must
        // initialise it.
        if (p >= line.size()) return !out->empty();
        const size_t n = NumberLength(line.substr(p));
        double x;
        // The number must run right up to a separator or the line's end, so "0.5x" is refused
        // whole rather than read as 0.5.
        if (n == 0 || n > MaxNumberChars || (p + n < line.size() && !IsListSeparator(line[p + n])) ||
            !NumberValue(line.substr(p, n), &x)) {
            *bad = p;
            return false;
        }
        out->push_back(x);
        p += n;
    }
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
        // Must come before the count check, which can be fooled: "1,0 0,5 0,25" splits into 1 0 0
        // 5 0 25, six numbers that would pass as a section with a0 = 5.
        if (const string_view word = DecimalCommaIn(lines[i]); !word.empty()) {
            Fail(where, Quote(word) + " holds a comma between digits while blanks or semicolons part the other "
                                      "numbers: a decimal comma? coefficient lists take '.' as the decimal mark");
        }
        // Five numbers leave out a0, so 1 is put in at slot 3: "1 0 0 -1.8 0.81" becomes 1 0 0 1
        // -1.8 0.81.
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
        // Counts accepted sections, while the origin holds the line number, which also counts
        // comments and blank lines.
        s.label = "section " + std::to_string(++index);
        plan->stages.push_back(s);
    }
}

void ReadBiquadBlocks(const std::vector<string_view>& lines, const std::string& name, EqPlan* plan) {
    EqStage current;
    int have = 0;  // bit per coefficient slot seen in the current block
    std::string blockStart;
    // Closes the block gathered so far. It runs at each header and once at the end, and does
    // nothing before the first header, when blockStart is still empty.
    auto finish = [&]() {
        if (blockStart.empty()) return;
        // 0x37 sets bits 0, 1, 2, 4 and 5; bit 3 is a0, which these blocks cannot give.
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
            // Only a '#' at the start of a token begins a comment.
            if (token[0] == '#') break;
            if (IsBiquadHeader(token)) {
                // The previous block must be stored before the next lines clear its coefficients
                // and seen bits.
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
            // The whole remainder must be one number, so "b0=" and "b0=1.0x" both fail here.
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
    // No header follows the last block, so it is checked and stored here.
    finish();
}
