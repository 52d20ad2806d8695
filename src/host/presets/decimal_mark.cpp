// The decimal mark of a text configuration: see decimal_mark.h.
#include "host/presets/decimal_mark.h"

#include <algorithm>
#include <stdexcept>

#include "host/presets/text_scan.h"

using namespace text_scan;

namespace {

bool IsMark(char c) { return c == '.' || c == ','; }

// The run of digits and marks at s[p] (after an optional sign), or empty.
string_view RunAt(string_view s, size_t p) {
    size_t e = p;
    while (e < s.size() && (IsDigit(s[e]) || IsMark(s[e]))) ++e;
    const string_view run = s.substr(p, e - p);
    return run.find_first_of("0123456789") == string_view::npos ? string_view() : run;
}

bool ExponentAt(string_view s, size_t p) {
    if (p >= s.size() || (s[p] != 'e' && s[p] != 'E')) return false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    return p < s.size() && IsDigit(s[p]);
}

// Well-formed groups: one to three digits, then runs of exactly three, each
// after one `sep`.
bool WellGrouped(string_view digits, char sep) {
    size_t p = 0;
    while (p < digits.size() && IsDigit(digits[p])) ++p;
    if (p < 1 || p > 3) return false;
    while (p < digits.size()) {
        if (digits[p] != sep || p + 4 > digits.size()) return false;
        for (size_t k = 1; k <= 3; ++k) {
            if (!IsDigit(digits[p + k])) return false;
        }
        p += 4;
    }
    return true;
}

}  // namespace

void DecimalEvidence::Add(string_view value, const std::string& where) {
    string_view previous;  // the word before, naming the field a number belongs to
    const bool switchedOn = WordAt(value, 0) != "OFF";
    size_t p = 0;
    while (p < value.size()) {
        while (p < value.size() && IsBlank(value[p])) ++p;
        if (p >= value.size()) break;
        size_t e = p;
        while (e < value.size() && !IsBlank(value[e])) ++e;
        const string_view word = value.substr(p, e - p);
        const size_t start = (word[0] == '+' || word[0] == '-') ? 1 : 0;
        const string_view run = RunAt(word, start);
        const size_t points = std::count(run.begin(), run.end(), '.');
        const size_t commas = std::count(run.begin(), run.end(), ',');
        char decimal = 0;  // what this number shows the decimal mark to be
        if (points > 0 && commas > 0) {
            decimal = run.find_last_of(".,") == run.rfind('.') ? '.' : ',';
        } else if (points > 1 || commas > 1) {
            decimal = points > 1 ? ',' : '.';  // repeated: a thousands separator
        } else if (points + commas == 1) {
            const char sep = points ? '.' : ',';
            const size_t at = run.find(sep);
            const bool groupLike = at >= 1 && at <= 3 && run[0] != '0' && run.size() - at - 1 == 3 &&
                                   !ExponentAt(word, start + run.size());
            if (!groupLike) {
                decimal = sep;
            } else if (previous == "Fc") {
                if (undecidedAt.empty() && switchedOn) undecidedAt = where, undecided = std::string(word);
            } else if (previous != "T60" && previous != "target") {
                // Grouped, it would be 1000 or more: no other field takes that.
                decimal = sep;
            }
        }
        std::string& at = decimal == '.' ? pointAt : commaAt;
        if (decimal != 0 && at.empty()) at = where + " " + Quote(word);
        previous = word;
        p = e;
    }
}

char DecimalEvidence::Decide() const {
    if (!pointAt.empty() && !commaAt.empty()) {
        throw std::runtime_error(commaAt + " has a decimal comma but " + pointAt +
                                 " a decimal point; a file must use one decimal mark throughout");
    }
    if (!commaAt.empty()) return ',';
    if (pointAt.empty() && !undecidedAt.empty()) {
        const char sep = undecided.find('.') != std::string::npos ? '.' : ',';
        std::string asDecimal = undecided, asGrouped;
        for (char& c : asDecimal) c = c == sep ? '.' : c;
        for (char c : undecided) {
            if (c != sep) asGrouped += c;
        }
        Fail(undecidedAt, "Fc " + Quote(undecided) + " could be " + asDecimal + " Hz or " + asGrouped +
                              " Hz: no other number in the file shows whether '" + std::string(1, sep) +
                              "' marks decimals or groups thousands; write " + asDecimal + " or " + asGrouped);
    }
    return '.';
}

std::string PlainNumbers(string_view value, char mark) {
    const char group = mark == '.' ? ',' : '.';
    std::string out;
    out.reserve(value.size());
    for (size_t p = 0; p < value.size();) {
        const string_view run = IsDigit(value[p]) || IsMark(value[p]) ? RunAt(value, p) : string_view();
        if (run.empty()) {
            out += value[p++];
            continue;
        }
        p += run.size();
        const size_t at = run.find(mark);
        const string_view whole = run.substr(0, at), fraction = at == string_view::npos ? "" : run.substr(at + 1);
        const bool wellFormed = fraction.find_first_of(".,") == string_view::npos &&
                                (whole.find(group) == string_view::npos || WellGrouped(whole, group));
        if (!wellFormed) {
            out.append(run);
            continue;
        }
        for (char c : whole) {
            if (c != group) out += c;
        }
        if (at != string_view::npos) out.append(".").append(fraction);
    }
    return out;
}
