// The scanner the text preset readers share: a cursor over one line, numbers
// as exporters write them (each ending where a unit, a separator or the end of
// the line begins), words quoted for messages, the file's lines, and the
// failure that names file and line. Each byte is looked at a bounded number
// of times: no backtracking matcher, no copy of the rest of a line per value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text_scan {

using std::string_view;

// Longer numbers are not written by any exporter; refusing them keeps
// messages short and parsing bounded.
inline constexpr size_t MaxNumberChars = 64;
// Words quoted in messages are cut to this many bytes.
inline constexpr size_t MaxQuotedBytes = 40;

// Throws std::runtime_error("where: what").
[[noreturn]] void Fail(const std::string& where, const std::string& what);

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Format(const char* fmt, double v);  // one value through printf's format
std::string Hex(unsigned char b);               // "0x1F"
string_view Trim(string_view s);                // without blanks at either end
// A word for a message, in quotes, cut (on a character boundary) if long.
std::string Quote(string_view word);
// The blank-separated word at pos (after blanks).
string_view WordAt(string_view s, size_t pos);
// The word at pos quoted, or "the end of the line".
std::string Found(string_view s, size_t pos);
bool StartsWithNoCase(string_view s, string_view lowerPrefix);

// Numbers as the exporting tools write them: optional sign, digits with an
// optional decimal point, optional exponent. Returns the length of the
// longest such prefix of s (0: none).
size_t NumberLength(string_view s);
bool StartsNumber(string_view s, size_t pos);
// The value of text, which NumberLength accepted whole; false when it is out
// of the range of a double (or underflows to zero from a nonzero mantissa).
bool NumberValue(string_view text, double* value);

// Refuses value outside low..high, naming `what` with its unit.
void CheckRange(double value, double low, double high, const std::string& where, const std::string& what,
                const char* unit);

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
Value ReadValue(Cursor& c, const std::string& where, const std::string& what, string_view unit, bool unitRequired);

// The text's lines, without their line ends (LF or CRLF); views into text.
std::vector<string_view> SplitLines(string_view text);
// Blank, or a comment ('#', ';' or '//').
bool IsCommentOrBlank(string_view line);

}  // namespace text_scan
