// A preset file's bytes and their decoding to UTF-8 text: see preset_plan.h
// (ReadPresetBytes, DecodePresetText). Preset files come from the internet,
// so nothing here trusts a size, an encoding or the kind of file a path names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/presets/preset_plan.h"
#include "host/presets/text_characters.h"
#include "host/presets/text_scan.h"

#ifndef O_NONBLOCK
// Where the platform lacks one of these flags it becomes 0, which adds nothing when OR-ed into the
// flags of open() in ReadPresetBytes, so that call needs no conditionals of its own.
#define O_NONBLOCK 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

using text_scan::Fail;
using text_scan::Hex;

namespace {

// Appends a UTF-8 encoding of code point u.
void AppendUtf8(uint32_t u, std::string* out) {
    // The bounds are the largest values that fit 7, 11 and 16 payload bits; the last branch takes
    // 21 bits. For example 0x20AC falls in the third branch and gives E2 82 AC. Surrogates are not
    // checked here: the caller has to join or refuse them first.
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

// Takes the bytes after the byte-order mark and turns each 16-bit unit, or pair of surrogates,
// into UTF-8. Empty input gives an empty string. Only broken UTF-16 is refused here; NULs and
// control characters pass through and are left to CheckUtf8Text.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian, const std::string& name) {
    if (bytes.size() % 2 != 0) Fail(name, "is marked as UTF-16 text but has an odd number of bytes");
    std::string out;
    // Only a starting size: ASCII text needs half of it, while characters from 0x800 to 0xFFFF
    // turn two bytes into three and can make the string grow.
    out.reserve(bytes.size());
    size_t line = 1;
    auto unit = [&](size_t i) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended before the
        // shift.
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<uint32_t>(hi << 8 | lo);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        // The size is even, so i + 2 < size means both bytes of the next unit exist. A high
        // surrogate at the very end fails this test and is reported as a lone one below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            // Each surrogate carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The extra step of 2 skips the low half, which would otherwise
            // be read again as a lone surrogate.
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
        // min is the smallest code point that needs this many bytes, and u starts with the payload
        // bits of the lead byte.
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
        // Six more bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        u = u << 6 | (c & 0x3F);
    }
    // The bit patterns alone would let through overlong forms (C0 80 decodes to 0, below its min
    // of 0x80), values above the Unicode range and encoded surrogates such as ED A0 80.
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    return n;
}

// Refuses what is not UTF-8 text: control bytes (other than tab, line and
// page breaks), NUL bytes (which UTF-16 without a byte-order mark is full
// of) and ill-formed sequences.
void CheckUtf8Text(std::string_view s, const std::string& name) {
    size_t line = 1, zeros = 0;
    for (size_t i = 0; i < s.size(); ++i) zeros += s[i] == '\0';
    // ASCII text is half NULs in UTF-16 and three quarters in UTF-32, so a quarter is enough to
    // suggest a wrong encoding. The zeros > 0 test matters for empty text, where 0 >= 0 holds.
    // Fewer NULs are caught below as control bytes.
    if (zeros * 4 >= s.size() && zeros > 0) {
        Fail(name, "looks like UTF-16 or UTF-32 text without a byte-order mark; save the preset as UTF-8");
    }
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '\n') ++line;
        // Built only when a check fails, so the position string costs nothing on good text.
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

}  // namespace

// Settles the encoding by the byte-order mark, with UTF-8 assumed when there is none, and then
// checks the result as UTF-8 whichever way it came. The size limit applies to the raw bytes,
// before any decoding.
std::string DecodePresetText(std::string_view bytes, const std::string& name, std::vector<std::string>* notes) {
    if (bytes.size() > PresetSizeLimit) {
        Fail(name, "is " + std::to_string(bytes.size()) + " bytes; a preset file holds at most " +
                       std::to_string(PresetSizeLimit) + " bytes");
    }
    std::string text;
    // Tested before UTF-16, because the little-endian UTF-32 mark FF FE 00 00 begins with the
    // UTF-16 mark FF FE. The explicit length of 4 is needed since the literals contain NULs, at
    // which a plain conversion would stop.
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
    // Decoded UTF-16 goes through this check too, which is where its NULs and control characters
    // are refused.
    CheckUtf8Text(text, name);
    return SettleCharacters(text, name, notes);
}

// Opens first and then inspects the open descriptor, so the checks and the reads concern the same
// file even if the path is replaced meanwhile. Every failure throws with the path in front; an
// empty file gives an empty string.
std::string ReadPresetBytes(const std::string& path) {
    auto fail = [&](const std::string& what) -> void { throw std::runtime_error(path + ": " + what); };
    // Non-blocking, so that opening a FIFO returns at once; only regular files are read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_BINARY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open the preset file: ") + std::strerror(errno));
    // Closes the descriptor on every way out, including the throws from fail() below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) fail(std::string("cannot read the preset file: ") + std::strerror(errno));
    // The tests before S_ISREG only give a clearer message for common mistakes; S_ISREG alone
    // decides what may be read.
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
        // Normally not reached: a 100-byte file gets a 101-byte buffer, and the next read returns
        // 0 with one byte spare. A full buffer means the file grew, so it doubles, up to one byte
        // past the limit; once that is full too, reading stops and the size check after the loop
        // fails.
        if (got == bytes.size()) {
            if (bytes.size() > PresetSizeLimit) break;
            bytes.resize(std::min(bytes.size() * 2, PresetSizeLimit + 1));
        }
        const auto n = read(fd, &bytes[got], static_cast<unsigned>(bytes.size() - got));
        // A signal interrupted the call before any data arrived, so the same read is simply tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::string("cannot read the preset file: ") + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Cuts off the unused NUL padding, which would otherwise count as file content; this also
    // covers a file that shrank after fstat.
    bytes.resize(got);
    if (got > PresetSizeLimit) {
        fail("is more than " + std::to_string(PresetSizeLimit) + " bytes; a preset file holds at most that");
    }
    return bytes;
}
