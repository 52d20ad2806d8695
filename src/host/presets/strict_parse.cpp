// The strict parsers of strict_parse.h: the library parses, then a linear
// pass over the same text (JSON) or the parser's event stream (YAML, which
// never expands aliases) finds what the library let through.
#include "host/presets/strict_parse.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/presets/preset_formats.h"

#if STEREQ_HOST_HAVE_YAML
#include <yaml-cpp/eventhandler.h>
#endif

using Json = nlohmann::json;

namespace {

// Refuses what the JSON and YAML libraries let pass, and puts a place on what they refuse.
// ParseStrictJson lets the library build the value, then CheckJsonText walks the same text with a
// stack of open objects and arrays. LoadStrictYaml goes the other way round: it feeds the parser's
// events to KeyCheck first, then loads the text again to build the node. Lines in messages are
// 1-based, so LineAt starts at one and adds the newlines before a byte, while YAML's 0-based marks
// get one added.
long LineAt(const std::string& text, size_t byte) {
    long line = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

// The library's message without its "[json.exception.x.n] " prefix.
std::string LibraryText(const std::exception& e) {
    std::string m = e.what();
    if (m.compare(0, 1, "[") == 0 && m.find("] ") != std::string::npos) m = m.substr(m.find("] ") + 2);
    return m;
}

// Valid JSON text, walked once: a key given twice in one object, and a
// number beyond the range of a double, are refused with their line.
void CheckJsonText(const std::string& s, const std::string& name) {
    // One open object or array. Arrays get a level too, so that a closing bracket pops its own
    // level and the enclosing object's keys are on top again.
    struct Level {
        bool object;
        std::map<std::string, long> keys;
    };
    std::vector<Level> stack;
    long line = 1;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line, ++i;
        } else if (c == '{' || c == '[') {
            stack.push_back({c == '{', {}});
            ++i;
        } else if (c == '}' || c == ']') {
            // After a library error the rest of the text may be malformed, so a stray closer must
            // not pop an empty stack.
            if (!stack.empty()) stack.pop_back();
            ++i;
        } else if (c == '"') {
            const size_t start = ++i;
            // A backslash moves the scan by two bytes, so an escaped quote does not end the
            // string. In a cut-off text that can carry i past the end, which substr and the loop
            // conditions allow for.
            bool escaped = false;
            while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? (escaped = true, 2) : 1;
            const std::string raw = s.substr(start, i - start);
            ++i;
            // Only j looks ahead; i stays before the blanks, so the main loop still counts their
            // newlines.
            size_t j = i;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
            if (j >= s.size() || s[j] != ':' || stack.empty() || !stack.back().object) continue;
            // Escapes spell one key several ways; compare what they mean.
            std::string key = raw;
            if (escaped) {
                try {
                    key = Json::parse("\"" + raw + "\"").get<std::string>();
                } catch (const Json::exception&) {
                    // Past the library's error: the raw spelling serves.
                }
            }
            const auto [at, added] = stack.back().keys.emplace(key, line);
            if (!added) {
                FailAt(PlaceOf(name, line), "'" + key + "' given twice in one object (first at line " +
                                                std::to_string(at->second) + ")");
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i;
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' ||
                                    s[i] == '.' || s[i] == 'e' || s[i] == 'E')) {
                ++i;
            }
            const std::string number = s.substr(start, i - start);
            // strtod turns 1e400 into infinity, which is caught here. A number too small for a
            // double comes out as zero or close to it and passes.
            if (!std::isfinite(std::strtod(number.c_str(), nullptr))) {
                FailAt(PlaceOf(name, line), "the number " + number + " is beyond the range of a double");
            }
        } else {
            ++i;
        }
    }
}

#if STEREQ_HOST_HAVE_YAML
// The parser's events: a scalar key given twice in one mapping, and a second
// document, are refused with their line.
struct KeyCheck : YAML::EventHandler {
    struct Level {
        bool map;
        // True while the next node is a key. It flips after each complete node of a mapping; a
        // sequence's level never flips.
        bool expectKey;
        std::map<std::string, long> keys;
    };
    const std::string& name;
    std::vector<Level> stack;
    int documents = 0;
    long documentLine = 0;
    explicit KeyCheck(const std::string& n) : name(n) {}

    void Begin(const YAML::Mark& m, const std::string* scalar) {
        // Only a scalar in key position is recorded; mappings, sequences, aliases and nulls arrive
        // as a null pointer. The comparison is by text alone, so `a` and `"a"` are one key.
        if (stack.empty() || !stack.back().map || !stack.back().expectKey || scalar == nullptr) return;
        const auto [at, added] = stack.back().keys.emplace(*scalar, m.line + 1);
        if (!added) {
            FailAt(PlaceOf(name, m.line + 1), "'" + *scalar + "' given twice in one mapping (first at line " +
                                                  std::to_string(at->second) + ")");
        }
    }
    void End() {
        // Runs once a node is complete. In `{a: [1, 2], b: 3}` the scalar a flips the mapping to
        // expect a value, 1 and 2 touch only the sequence's level, and the end of the sequence
        // flips the mapping back, so b is checked as a key.
        if (!stack.empty() && stack.back().map) stack.back().expectKey = !stack.back().expectKey;
    }
    void OnDocumentStart(const YAML::Mark& m) override {
        ++documents;
        documentLine = m.line + 1;
    }
    // A second document that holds anything is a second configuration.
    void Content() {
        // An empty stack means this node is a document's root. OnNull does not come here, so an
        // empty document after a trailing `---` passes.
        if (stack.empty() && documents > 1) {
            FailAt(PlaceOf(name, documentLine), "a second YAML document begins here; give one configuration per file");
        }
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& m, YAML::anchor_t) override { Begin(m, nullptr), End(); }
    void OnAlias(const YAML::Mark& m, YAML::anchor_t) override { Content(), Begin(m, nullptr), End(); }
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t, const std::string& value) override {
        Content(), Begin(m, &value), End();
    }
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        Content(), Begin(m, nullptr);
        stack.push_back({false, false, {}});
    }
    void OnSequenceEnd() override {
        // The level is popped first, so that End flips the mapping that holds the sequence, not
        // the sequence itself.
        if (!stack.empty()) stack.pop_back();
        End();
    }
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        Content(), Begin(m, nullptr);
        stack.push_back({true, true, {}});
    }
    void OnMapEnd() override {
        if (!stack.empty()) stack.pop_back();
        End();
    }
};
#endif

}  // namespace

std::string PlaceOf(const std::string& name, long line) {
    return line > 0 ? name + ":" + std::to_string(line) : name;
}

Json ParseStrictJson(const std::string& text, const std::string& name) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        FailAt(PlaceOf(name, LineAt(text, e.byte > 0 ? e.byte - 1 : 0)), "not valid JSON: " + LibraryText(e));
    } catch (const Json::exception& e) {
        CheckJsonText(text, name);  // names the number out of range, with its line
        // Should the walk find nothing to name, the library's message goes out with the file name
        // alone.
        FailAt(name, "not valid JSON: " + LibraryText(e));
    }
    CheckJsonText(text, name);
    return root;
}

#if STEREQ_HOST_HAVE_YAML
YAML::Node LoadStrictYaml(const std::string& text, const std::string& name) {
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        KeyCheck check(name);
        // Runs through all documents, since YAML::Load below builds a node from the first one only
        // and would not notice the others.
        while (parser.HandleNextDocument(check)) {
        }
        return YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // An error without a position has line -1, so the sum is 0 and PlaceOf leaves the line
        // out.
        FailAt(PlaceOf(name, e.mark.line + 1), "not valid YAML: " + e.msg);
    }
}
#endif
