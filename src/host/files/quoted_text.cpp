/*
 * Turns text into a double-quoted string with backslash escapes, refusing what such a field cannot
 * carry. QuotedForConfiguration walks the text one UTF-8 sequence at a time: SequenceLength checks
 * each sequence and gives the step to the next. Characters that could end the string or a line are
 * escaped, and the rest is copied unchanged.
 */
#include "host/files/quoted_text.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The length of the UTF-8 sequence starting at text[i], or 0 if it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned long code;
    // C0 and C1 could only start overlong forms, and bytes above F4 only values past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, code = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads on, so a sequence cut off by the end of the text is refused.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 AF, for example, decodes to 0x2F, which fits one byte, and ED A0 80 to the surrogate
    // 0xD800; both are refused.
    if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

}  // namespace

std::string QuotedForConfiguration(const std::string& text) {
    std::string q = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) throw std::runtime_error("the text holds a NUL character");
        const size_t n = SequenceLength(text, i);
        // The position in the message counts from 1.
        if (n == 0) throw std::runtime_error("the text is not UTF-8 (byte " + std::to_string(i + 1) + ")");
        switch (c) {
        case '"':
            q += "\\\"";
            break;
        case '\\':
            q += "\\\\";
            break;
        case '\n':
            q += "\\n";
            break;
        case '\r':
            q += "\\r";
            break;
        case '\t':
            q += "\\t";
            break;
        case '\b':
            q += "\\b";
            break;
        case '\f':
            q += "\\f";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                // The escape is six characters and a terminator, so eight bytes are enough.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                q += escaped;
            } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                // C1 controls (U+0080 .. U+009F; U+0085 ends a line for YAML).
                char escaped[8];
                // After a C2 lead the code point equals the second byte: C2 85 is U+0085.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
                q += escaped;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // The line and paragraph separators, line breaks to some readers.
                q += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            } else {
                q.append(text, i, n);
            }
        }
        // Steps over the whole sequence, so a continuation byte is never taken for the start of a
        // character.
        i += n;
    }
    return q + "\"";
}
