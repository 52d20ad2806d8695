// A recursive-descent reader of PipeWire's relaxed JSON. Bare words become
// numbers when they are numbers, true/false/null when they are those, else
// strings; a file without an outer brace is an object's members.
#include "host/presets/spa_json.h"

#include <cctype>
#include <cmath>
#include <map>
#include <cstdlib>
#include <stdexcept>

namespace {

// Turns relaxed JSON text into an nlohmann value in one forward pass. ParseSpaJson tells a braced
// top level from a braceless one and hands both to Members, which calls Value for what follows
// each key; Value calls Members again for nested objects. The methods share one cursor and one
// line count, so each must leave the cursor just past what it consumed. Syntax errors leave
// through Fail, which throws with the current line.
constexpr int MaxDepth = 64;

struct Reader {
    const std::string& s;
    const std::string& name;
    size_t p = 0;
    int line = 1;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(name + ":" + std::to_string(line) + ": " + what);
    }

    // Commas count as blanks, so `[1,,2]` and `[1 2]` read the same. A comment stops before its
    // newline, so that the next turn of the loop counts it.
    void SkipBlank() {
        while (p < s.size()) {
            const char c = s[p];
            if (c == '\n') {
                ++line, ++p;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++p;
            } else if (c == '#') {
                while (p < s.size() && s[p] != '\n') ++p;
            } else {
                break;
            }
        }
    }

    static bool Delimiter(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '{' || c == '}' || c == '[' ||
               c == ']' || c == '=' || c == ':' || c == '"' || c == '#';
    }

    std::string Quoted() {
        std::string out;
        const int startLine = line;
        ++p;
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            if (c == '\n') ++line;
            if (c == '\\' && p < s.size()) {
                c = s[p++];
                switch (c) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                // A character without a case here is kept as it is, which is how an escaped quote
                // or backslash enters the string without ending it.
                default: break;
                }
            }
            out += c;
        }
        if (p >= s.size()) {
            // An unclosed string runs to the end of the text, so the count goes back to the
            // opening quote's line before failing.
            line = startLine;
            Fail("a string begun here is not closed");
        }
        ++p;
        return out;
    }

    std::string Bare(bool key) {
        const size_t b = p;
        while (p < s.size() && !Delimiter(s[p]) && !(key && s[p] == ':')) ++p;
        // An empty word means the cursor sits on a delimiter, as with `= 5` where a key belongs.
        // Callers have checked that p is inside the text.
        if (p == b) Fail(std::string("unexpected '") + s[p] + "'");
        return s.substr(b, p - b);
    }

    nlohmann::json Word() {
        const std::string w = Bare(false);
        if (w == "true") return true;
        if (w == "false") return false;
        if (w == "null") return nullptr;
        char* end = nullptr;
        const double x = std::strtod(w.c_str(), &end);
        // The whole word must be consumed, so `48k` stays a string. So do `inf`, `nan` and
        // `1e999`, which strtod takes but which are not finite.
        if (end == w.c_str() + w.size() && std::isfinite(x)) return x;
        return w;
    }

    nlohmann::json Members(char close, int depth) {
        nlohmann::json obj = nlohmann::json::object();
        obj[SpaLineKey] = line;
        // The readers match keys without regard to case ("Freq", "freq"),
        // so two spellings of one key are one key given twice.
        std::map<std::string, int> seen;
        for (;;) {
            SkipBlank();
            if (p >= s.size()) {
                // Only the braceless top level, marked by a '\0' closer, may end with the text.
                if (close == '\0') return obj;
                Fail("an object is not closed");
            }
            if (s[p] == close) {
                ++p;
                return obj;
            }
            if (s[p] == '}' || s[p] == ']') Fail(std::string("unexpected '") + s[p] + "'");
            const std::string key = s[p] == '"' ? Quoted() : Bare(true);
            std::string folded = key;
            for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (const auto [at, added] = seen.emplace(folded, line); !added) {
                Fail("'" + key + "' given twice in one object (first at line " + std::to_string(at->second) +
                     "); give each key once");
            }
            // Newlines are blanks, so a key without a value takes the next word: `a =` followed by
            // `b = 1` gives a the value "b", then fails at the second '='.
            SkipBlank();
            if (p < s.size() && (s[p] == '=' || s[p] == ':')) ++p;
            obj[key] = Value(depth + 1);
        }
    }

    nlohmann::json Value(int depth) {
        // Bounds the recursion. The top level's values have depth 1, so a value inside 64 further
        // objects or lists has depth 65 and is refused.
        if (depth > MaxDepth) Fail("nested too deeply");
        SkipBlank();
        if (p >= s.size()) Fail("a value is missing at the end");
        const char c = s[p];
        if (c == '{') {
            ++p;
            return Members('}', depth);
        }
        if (c == '[') {
            ++p;
            nlohmann::json arr = nlohmann::json::array();
            for (;;) {
                SkipBlank();
                if (p >= s.size()) Fail("a list is not closed");
                if (s[p] == ']') {
                    ++p;
                    return arr;
                }
                arr.push_back(Value(depth + 1));
            }
        }
        if (c == '"') return Quoted();
        if (c == '}' || c == ']' || c == '=' || c == ':') Fail(std::string("unexpected '") + c + "'");
        return Word();
    }
};

}  // namespace

nlohmann::json ParseSpaJson(const std::string& text, const std::string& name) {
    Reader r{text, name};
    // Skipped first so that a leading comment does not hide the brace, and so that a braceless
    // object gets the line of its first key.
    r.SkipBlank();
    if (r.p < text.size() && text[r.p] == '{') {
        ++r.p;
        nlohmann::json v = r.Members('}', 0);
        r.SkipBlank();
        if (r.p < text.size()) r.Fail("text after the closing brace");
        return v;
    }
    return r.Members('\0', 0);
}
