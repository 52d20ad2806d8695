// The character classes of text_characters.h: one table of the code points
// that are not plain text, one pass over the text.
#include "host/presets/text_characters.h"

#include <cstdint>
#include <cstdio>

#include "host/presets/text_scan.h"

using text_scan::Fail;

namespace {

// Rewrites a text one code point at a time and decides what becomes of each. SettleCharacters
// decodes with DecodeAt, handles line ends, then acts on the table entry from SpecialFor: without
// one the bytes are copied, otherwise its Kind selects a space, removal or failure. Line and
// column follow the input, not the output, so a place in a message matches the text as it was
// given. A new character needs a row at its sorted place in the table, and a new Kind also needs a
// case in the switch.
enum class Kind {
    Space,      // read as a plain space
    Invisible,  // removed
    Reorders,   // refused: changes how the line is shown
    Visible,    // refused: a format mark that shows
    LineEnd,    // refused: a line end not read here
    Control,    // refused
};

// A run of code points treated alike, both ends included. Rows must ascend without overlap,
// because SpecialFor searches by halving. The name is shown in messages behind the code point, as
// in `U+00AD (soft hyphen)`.
struct Special {
    uint32_t first, last;
    Kind kind;
    const char* name;
};

// Unicode's space separators (Zs), format characters (Cf) and the other
// default-ignorable code points, with the C1 controls; sorted.
constexpr Special Specials[] = {
    {0x007F, 0x007F, Kind::Control, "delete"},
    {0x0080, 0x0084, Kind::Control, "a C1 control"},
    {0x0085, 0x0085, Kind::LineEnd, "next line"},
    {0x0086, 0x009F, Kind::Control, "a C1 control"},
    {0x00A0, 0x00A0, Kind::Space, "no-break space"},
    {0x00AD, 0x00AD, Kind::Invisible, "soft hyphen"},
    {0x034F, 0x034F, Kind::Invisible, "combining grapheme joiner"},
    {0x0600, 0x0605, Kind::Visible, "an Arabic number mark"},
    {0x061C, 0x061C, Kind::Reorders, "Arabic letter mark"},
    {0x06DD, 0x06DD, Kind::Visible, "Arabic end of ayah"},
    {0x070F, 0x070F, Kind::Visible, "Syriac abbreviation mark"},
    {0x0890, 0x0891, Kind::Visible, "an Arabic pound or piastre mark"},
    {0x08E2, 0x08E2, Kind::Visible, "Arabic disputed end of ayah"},
    {0x115F, 0x1160, Kind::Invisible, "Hangul filler"},
    {0x1680, 0x1680, Kind::Space, "Ogham space mark"},
    {0x17B4, 0x17B5, Kind::Invisible, "Khmer inherent vowel"},
    {0x180B, 0x180D, Kind::Invisible, "Mongolian variation selector"},
    {0x180E, 0x180E, Kind::Invisible, "Mongolian vowel separator"},
    {0x180F, 0x180F, Kind::Invisible, "Mongolian variation selector"},
    {0x2000, 0x200A, Kind::Space, "a typographic space"},
    {0x200B, 0x200B, Kind::Invisible, "zero width space"},
    {0x200C, 0x200C, Kind::Invisible, "zero width non-joiner"},
    {0x200D, 0x200D, Kind::Invisible, "zero width joiner"},
    {0x200E, 0x200E, Kind::Reorders, "left-to-right mark"},
    {0x200F, 0x200F, Kind::Reorders, "right-to-left mark"},
    {0x2028, 0x2028, Kind::LineEnd, "line separator"},
    {0x2029, 0x2029, Kind::LineEnd, "paragraph separator"},
    {0x202A, 0x202A, Kind::Reorders, "left-to-right embedding"},
    {0x202B, 0x202B, Kind::Reorders, "right-to-left embedding"},
    {0x202C, 0x202C, Kind::Reorders, "pop directional formatting"},
    {0x202D, 0x202D, Kind::Reorders, "left-to-right override"},
    {0x202E, 0x202E, Kind::Reorders, "right-to-left override"},
    {0x202F, 0x202F, Kind::Space, "narrow no-break space"},
    {0x205F, 0x205F, Kind::Space, "medium mathematical space"},
    {0x2060, 0x2060, Kind::Invisible, "word joiner"},
    {0x2061, 0x2064, Kind::Invisible, "an invisible operator"},
    {0x2065, 0x2065, Kind::Invisible, "an unassigned format character"},
    {0x2066, 0x2066, Kind::Reorders, "left-to-right isolate"},
    {0x2067, 0x2067, Kind::Reorders, "right-to-left isolate"},
    {0x2068, 0x2068, Kind::Reorders, "first strong isolate"},
    {0x2069, 0x2069, Kind::Reorders, "pop directional isolate"},
    {0x206A, 0x206F, Kind::Invisible, "a deprecated format character"},
    {0x3000, 0x3000, Kind::Space, "ideographic space"},
    {0x3164, 0x3164, Kind::Invisible, "Hangul filler"},
    {0xFE00, 0xFE0F, Kind::Invisible, "a variation selector"},
    {0xFEFF, 0xFEFF, Kind::Invisible, "byte-order mark"},
    {0xFFA0, 0xFFA0, Kind::Invisible, "halfwidth Hangul filler"},
    {0xFFF0, 0xFFF8, Kind::Invisible, "an unassigned format character"},
    {0xFFF9, 0xFFFB, Kind::Reorders, "an interlinear annotation mark"},
    {0x110BD, 0x110BD, Kind::Visible, "Kaithi number sign"},
    {0x110CD, 0x110CD, Kind::Visible, "Kaithi number sign above"},
    {0x13430, 0x1343F, Kind::Invisible, "an Egyptian hieroglyph format control"},
    {0x1BCA0, 0x1BCA3, Kind::Invisible, "a shorthand format control"},
    {0x1D173, 0x1D17A, Kind::Invisible, "a musical symbol format control"},
    {0xE0000, 0xE0FFF, Kind::Invisible, "a tag or variation selector"},
};

const Special* SpecialFor(uint32_t u) {
    // The first row is U+007F, so everything below it leaves without a search. Tab, CR and LF
    // therefore have no entry.
    if (u < 0x7F) return nullptr;
    size_t lo = 0, hi = sizeof Specials / sizeof Specials[0];
    // The candidates are the rows from lo up to but not including hi. U+2010 falls between the row
    // ending at U+200F and the one starting at U+2028, so lo and hi meet and there is no entry.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (u < Specials[mid].first) {
            hi = mid;
        } else if (u > Specials[mid].last) {
            lo = mid + 1;
        } else {
            return &Specials[mid];
        }
    }
    return nullptr;
}

std::string CodePoint(uint32_t u, const char* name) {
    // "U+", at most eight hex digits and the terminator need eleven bytes. Short values are padded
    // to four digits, so 0xAD prints as U+00AD.
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
    return std::string(buf) + " (" + name + ")";
}

// The code point of the well-formed UTF-8 sequence at s[i] and its length.
uint32_t DecodeAt(std::string_view s, size_t i, size_t* length) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, and the bytes after it are read without a look at the
    // end of the text. Callers must therefore have established that the text is well-formed UTF-8.
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t u = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds its low six bits. For C2 A0 the lead byte leaves 2, and 2 << 6 | 0x20
    // gives 0xA0, the no-break space.
    for (size_t k = 1; k < n; ++k) u = u << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *length = n;
    return u;
}

}  // namespace

std::string SettleCharacters(std::string_view s, const std::string& name, std::vector<std::string>* notes) {
    std::string out;
    // The result is never longer than the input, as each code point is copied, dropped or replaced
    // by one byte, so one reservation is enough.
    out.reserve(s.size());
    // The column counts code points, not bytes, and includes the removed ones.
    size_t line = 1, column = 1, removed = 0;
    std::string firstRemoved;
    for (size_t i = 0; i < s.size();) {
        size_t n;
        const uint32_t u = DecodeAt(s, i, &n);
        // Captures by reference, so it names the line reached when it is called.
        const auto where = [&] { return name + ":" + std::to_string(line); };
        const Special* special = SpecialFor(u);
        if (u == '\n' || u == '\r') {
            // LF, CRLF and a lone CR are each one line end.
            out += '\n';
            // Skipping the LF together with its CR makes "a\r\nb" two lines, not three. The bounds
            // test lets a CR at the very end count alone.
            i += u == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
            ++line, column = 1;
            continue;
        }
        if (special == nullptr) {
            out.append(s.substr(i, n));
        } else {
            const std::string what = CodePoint(u, special->name);
            const std::string at = "column " + std::to_string(column) + " holds " + what;
            switch (special->kind) {
            case Kind::Space:
                out += ' ';
                break;
            case Kind::Invisible:
                // The place is put into words now because line and column move on; later removals
                // only raise the count. For "10", U+200B, "5" the output is "105" and the note
                // says column 3.
                if (removed++ == 0) firstRemoved = where() + ": " + what + " at column " + std::to_string(column);
                break;
            case Kind::Reorders:
                // Fail does not return, so the refusing cases need no break. The first refused
                // character ends the pass, and no note of earlier removals is handed over.
                Fail(where(), at + ", which changes the order the line is shown in; remove it");
            case Kind::Visible:
                Fail(where(), at + ", a format mark that no preset value takes; remove it");
            case Kind::LineEnd:
                Fail(where(), at + ", which is not a line end read here; save the file with LF, CRLF or CR line ends");
            case Kind::Control:
                Fail(where(), at + ", a control character; not a text file");
            }
        }
        ++column;
        i += n;
    }
    // With a null notes pointer the characters are still removed, only without a note. However
    // many there were, one note is added, and it gives the count from two on.
    if (removed > 0 && notes != nullptr) {
        notes->push_back(firstRemoved + " ignored, an invisible formatting character" +
                         (removed > 1 ? " (" + std::to_string(removed) + " such characters ignored in the file)"
                                      : std::string()));
    }
    return out;
}
