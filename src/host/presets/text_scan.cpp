// The shared line scanner: see text_scan.h.
#include "host/presets/text_scan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace text_scan {

// Takes lines of text apart through views and words the messages for what does not fit. SplitLines
// cuts the text; ReadValue then works on a Cursor over one line, measuring a number with
// NumberLength, converting it with NumberValue and matching its unit with Cursor::Unit. ReadValue
// and CheckRange refuse input through Fail, which throws. The views returned point into the
// caller's text, which must outlive them.
void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

std::string Format(const char* fmt, double v) {
    // Ample for a `%g` result; snprintf would cut anything longer to fit.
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
    // The second loop in turn stops at b, so a line of blanks gives an empty view.
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}


std::string Quote(string_view word) {
    if (word.size() <= MaxQuotedBytes) return "'" + std::string(word) + "'";
    // The word is longer than the limit here, so word[n] exists. If a two-byte character fills
    // bytes 39 and 40, byte 40 is a continuation byte, n drops to 39 and the whole character is
    // left out.
    size_t n = MaxQuotedBytes;
    while (n > 0 && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) --n;
    return "'" + std::string(word.substr(0, n)) + "...'";
}

string_view WordAt(string_view s, size_t pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    size_t e = pos;
    while (e < s.size() && !IsBlank(s[e])) ++e;
    // pos may equal the size, which gives an empty view, but must not exceed it, since substr
    // would throw.
    return s.substr(pos, e - pos);
}

std::string Found(string_view s, size_t pos) {
    const string_view w = WordAt(s, pos);
    return w.empty() ? "the end of the line" : Quote(w);
}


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
    // Digits on either side of the point are enough: ".5" and "5." are numbers, "." and "-" are
    // not.
    if (digits == 0) return 0;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        size_t q = p + 1;
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
        const size_t expStart = q;
        while (q < s.size() && IsDigit(s[q])) ++q;
        // The exponent is taken only if it has a digit. "2e+" ends after the 2, leaving "e+" for
        // the caller to judge.
        if (q > expStart) p = q;
    }
    return p;
}

bool StartsNumber(string_view s, size_t pos) { return pos < s.size() && NumberLength(s.substr(pos)) > 0; }

bool NumberValue(string_view text, double* value) {
    // from_chars does not accept a leading plus sign.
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
    // ERANGE can also come with a tiny nonzero result, which is kept; only a collapse to zero is
    // refused.
    const bool underflowed = errno == ERANGE && *value == 0.0;
    return end == copy.c_str() + copy.size() && !underflowed && std::isfinite(*value);
#endif
}


bool StartsWithNoCase(string_view s, string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only s is lowered, so the prefix must already be in lower case. Letters outside ASCII
        // must match byte for byte.
        if (Lower(s[i]) != prefix[i]) return false;
    }
    return true;
}

void CheckRange(double value, double low, double high, const std::string& where, const std::string& what,
                const char* unit) {
    // Written as a test for being inside, so a NaN, for which both comparisons are false, is
    // refused.
    if (value >= low && value <= high) return;
    Fail(where, what + " " + Format("%g", value) + unit + " is outside " + Format("%g", low) + " to " +
                    Format("%g", high) + unit);
}

Value ReadValue(Cursor& c, const std::string& where, const std::string& what, string_view unit, bool unitRequired) {
    c.SkipBlanks();
    const size_t start = c.p;
    const size_t n = NumberLength(c.s.substr(start));
    if (n == 0) Fail(where, what + " must be followed by a number, found " + Found(c.s, start));
    Value v;
    v.text = c.s.substr(start, n);
    const size_t end = start + n;
    // Lets "105Hz" through: the number ends at 3, where the unit's first letter stands. "3.3.4"
    // measures as "3.3" with a point behind it, so it is refused as no number.
    const bool unitTouches = !unit.empty() && end < c.s.size() && c.s[end] == unit[0];
    if (!c.AtBoundary(end) && !unitTouches) Fail(where, what + " value " + Quote(WordAt(c.s, start)) + " is not a number");
    if (n > MaxNumberChars) Fail(where, what + " value " + Quote(v.text) + " is too long");
    if (!NumberValue(v.text, &v.value)) Fail(where, what + " value " + Quote(v.text) + " is out of range");
    c.p = end;
    if (!unit.empty() && !c.Unit(unit)) {
        // An optional unit may be missing only at the end of the line; any other text there is
        // refused. With an empty unit this check is skipped and the rest is left to the caller.
        if (unitRequired || !c.AtEnd()) {
            Fail(where, what + " " + std::string(v.text) + " must be followed by " + std::string(unit) + ", found " +
                            Found(c.s, c.p));
        }
    }
    return v;
}

std::vector<string_view> SplitLines(string_view text) {
    std::vector<string_view> lines;
    size_t start = 0;
    // Empty lines are kept, so index + 1 is the line number. A final newline adds no empty line:
    // "a\n\nb\n" gives "a", "" and "b".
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

bool IsCommentOrBlank(string_view line) {
    const string_view t = Trim(line);
    // Only a marker at the start of the line counts; one behind other text does not make it a
    // comment.
    return t.empty() || t[0] == '#' || t[0] == ';' || t.substr(0, 2) == "//";
}

}  // namespace text_scan
