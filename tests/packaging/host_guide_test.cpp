// Checks docs/host-guide.md against the library: every figure the guide
// states is computed here through the six exports (or taken from the public
// header) and must appear in the guide verbatim, and every number in the
// guide must belong to one of these checked statements. The fade picture
// docs/fade-gain.svg is drawn here from the library's own output and must
// match the file.
//
//   stereq_host_guide GUIDE.md FADE.svg [--write-svg]
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
// Lets CheckWorkedExamples switch the flushing modes of the processor; elsewhere it falls back to
// a fixed sentence.
#define STEREQ_HAS_MXCSR 1
#endif

#include "host_api.h"
#include "little_endian_pcm.h"

extern "C" {
#include "../../examples/frames_to_silence.h"
}

namespace {

// Failures are counted rather than ending the run, so one run reports all mismatches. The count
// decides the exit code.
int failures = 0;
// Filled by State and Require while the checks run. main then searches the guide for each entry
// and takes the permitted numbers from the same list, so it has to run after all the checks.
std::vector<std::string> statements;  // what the guide must say

// printf into a string. Output beyond 511 characters is cut, so a statement or SVG line has to
// stay shorter than that.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

// A behaviour the statement rests on; the statement is checked either way.
void Require(bool held, const std::string& statement) {
    // A failed check is reported, but the statement is still recorded. Otherwise its numbers would
    // also show up as uncovered in main and bury the real failure.
    if (!held) Fail("the library does not behave as the guide says: " + statement);
    statements.push_back(statement);
}
// For sentences whose figures come straight from the library or its header: if a value changes,
// the sentence changes with it and is no longer found in the guide.
void State(const std::string& statement) { Require(true, statement); }

// Whitespace runs count as one space, so statements may wrap in the guide.
std::string Squeeze(const std::string& text) {
    // Leading whitespace is dropped and a trailing run leaves one space. main squeezes both the
    // guide and the statements, so the two are compared in the same form.
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Numbers as the guide writes them: 600, 0.707, 0x10010040, 2^31 (two
// numbers), 1e-40, 4k; digits inside identifiers (int32_t, b0) are not numbers.
std::vector<std::string> Numbers(const std::string& text) {
    // Used on the statements and on the guide alike. Numbers are kept as text, so 48 and 48.0
    // count as different.
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because the guide holds UTF-8 signs such as ± and ×, whose bytes may
        // be negative as char, and isdigit is undefined for negative values other than EOF.
        const auto c = static_cast<unsigned char>(text[i]);
        // A digit after a letter, digit or underscore does not start a number. In int32_t the 3
        // follows a t and the 2 follows the 3, so neither is taken.
        const bool joined = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        if (!std::isdigit(c) || joined) continue;
        size_t j = i;
        // Letters are accepted so that 0x10010040 and 4k stay whole. A sign is taken only between
        // an e and a digit, so 1e-40 is one number while 3-5 is two.
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                   ((text[j] == '-' || text[j] == '+') && (text[j - 1] == 'e') &&
                                    j + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[j + 1]))))) {
            ++j;
        }
        // The scan also swallows a full stop that ends a sentence; the loop below removes it, so
        // "600." becomes 600.
        std::string number = text.substr(i, j - i);
        while (!number.empty() && number.back() == '.') number.pop_back();
        // Drops the suffix of a C float, so 1000.0f counts as 1000.0. Hexadecimal numbers keep a
        // final f, which is a digit there.
        if (number.size() > 1 && number.back() == 'f' && number.find('x') == std::string::npos) number.pop_back();
        found.push_back(number);
        // The loop's ++i then passes the character that stopped the scan. It cannot be a digit, so
        // no number is skipped: 2^31 gives 2 and then 31.
        i = j;
    }
    return found;
}

// Holds a stereo effect for the length of a scope and releases it at the end. The conversion
// operator lets it be passed wherever the host calls expect the handle.
struct Instance {
    EffectInstance* e;
    Instance(uint8_t bits, uint32_t rate = 48000) : e(host::InitEffect(bits, 2, 1, rate)) {
        if (e == nullptr) Fail("InitEffect");
    }
    ~Instance() { host::Deallocate(e); }
    operator EffectInstance*() const { return e; }
};

// Parameters are passed by address, so these two helpers give a plain value an address for the
// length of the call.
int32_t SetInt(EffectInstance* e, uint32_t id, int32_t v) { return host::SetParam(e, id, &v); }
// Sends the whole flag word. Leaving out BypassFade therefore asks for an immediate switch, which
// the checks use to set a starting state.
int32_t SetFlags(EffectInstance* e, uint32_t v) { return host::SetParam(e, ParamBypass, &v); }

// Float stereo, both channels equal; returns the left channel.
std::vector<float> Run(EffectInstance* e, const std::vector<float>& mono, size_t blockFrames = StereqFrameLimit) {
    // Two interleaved floats per frame, left then right, hence the index 2 * i.
    std::vector<float> io(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) io[2 * i] = io[2 * i + 1] = mono[i];
    // Runs in place, block after block; the last one is shorter when the length is not a multiple
    // of blockFrames. The frame count is passed as uint16_t, so blockFrames may not exceed 65535.
    for (size_t at = 0; at < mono.size(); at += blockFrames) {
        const size_t n = std::min(blockFrames, mono.size() - at);
        if (host::Process(&io[2 * at], &io[2 * at], e, static_cast<uint16_t>(n)) != StereqOk) Fail("Process");
    }
    std::vector<float> left(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) left[i] = io[2 * i];
    return left;
}

// The float's bit pattern, copied with memcpy because reading it through a uint32_t pointer would
// break the aliasing rules. 0.5f gives 0x3F000000.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A float as C source writes it: 1000.0f, 1.4f, -6.0f.
std::string SourceFloat(float v) {
    std::string s = Format("%g", v);
    // %g prints whole numbers without a point, and 1000f is not valid C, so ".0" is added before
    // the suffix.
    if (s.find('.') == std::string::npos) s += ".0";
    return s + "f";
}

// One row of a worked example's word table.
void StateWordRow(size_t word, const char* field, float value) {
    // The value and its hexadecimal form come from the same float, so the two columns cannot
    // disagree. Word 3 of the coefficient example gives 0.5 and 0x3F000000.
    State(Format("| %zu | `%s` | %g | `0x%08X` |", word, field, value, Bits(value)));
}

// Frame numbers of 0 mean that the event was not seen, which is why real frames are counted from
// 1.
struct Fade {
    uint32_t silentFrame = 0;  // 1-based, counted from the request
    uint32_t fullFrame = 0;
    bool switchedOnSilentFrame = false;
    // Starts with frame 1, so frame n is at index n - 1.
    std::vector<float> gains;
};

// A fade into bypass from full gain, one frame per call, input 1.0 and flat
// settings, so each output sample is the frame's gain.
Fade MeasureFade(int32_t ms, uint32_t rate, uint32_t keep = 0) {
    Fade f;
    // The float format is neither scaled nor clipped, so with input 1.0 the output is the gain
    // itself.
    Instance e(32, rate);
    SetInt(e, ParamRampTimeMs, ms);
    // The fade time has to be set before the request, and the request comes before any audio, so
    // the first processed frame is frame 1 of the fade.
    SetFlags(e, BypassOn | BypassFade);
    // The bound ends the loop if a fade never completes. The longest case measured, 2500 ms at 192
    // kHz, needs about 480000 frames.
    for (uint32_t frame = 1; frame < 4000000 && f.fullFrame == 0; ++frame) {
        float io[2] = {1.0f, 1.0f};
        host::Process(io, io, e, 1);
        // Only the first keep gains are stored; callers that need just the frame numbers leave
        // keep at 0.
        if (frame <= keep) f.gains.push_back(io[0]);
        // A gain of exactly 0 does not switch yet; the silent frame is the
        // one that carries the switch.
        if (f.silentFrame == 0 && host::GetParam(e, ParamBypass) == 1) {
            f.silentFrame = frame;
            // The state is read after each call of one frame, so this tells whether the very frame
            // that changed it was output with gain 0.
            f.switchedOnSilentFrame = io[0] == 0.0f;
        } else if (f.silentFrame != 0 && io[0] == 1.0f) {
            // Full gain counts only once the silent frame has been seen, and setting it ends the
            // loop.
            f.fullFrame = frame;
        }
    }
    // The loop above stops at full gain, which may come before keep frames. CheckFadeTiming asks
    // for 30000 frames of a fade of about 28800, and the remainder is filled here.
    for (uint32_t frame = static_cast<uint32_t>(f.gains.size()) + 1; frame <= keep; ++frame) {
        float io[2] = {1.0f, 1.0f};
        host::Process(io, io, e, 1);
        f.gains.push_back(io[0]);
    }
    return f;
}

// Gain over time during the default fade at 48 kHz, one point per millisecond.
std::string FadeSvg(const Fade& f, uint32_t rate, int32_t fadeMs) {
    // The plot area runs from 60 to 600 across and from 20 to 190 down, which leaves room for the
    // labels around it.
    const int width = 640, height = 250, left = 60, top = 20, plotW = 540, plotH = 170;
    // For 600 ms the axis spans 625 ms, which is the 30000 frames kept at 48 kHz. The 600 ms mark
    // lands at x = 578.4.
    const double msSpan = fadeMs * 25.0 / 24.0;  // a little past the end of the fade
    auto x = [&](double ms) { return left + ms / msSpan * plotW; };
    // SVG counts y downwards, so the gain is flipped: 1 is drawn at 20, 0.5 at 105 and 0 at 190.
    auto y = [&](double g) { return top + (1.0 - g) * plotH; };
    // main compares the finished text byte for byte with the file, so any change of wording,
    // spacing or precision here calls for a new run with --write-svg.
    std::ostringstream svg;
    svg << Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "font-family=\"sans-serif\" font-size=\"12\">\n",
                  width, height, width, height);
    svg << Format("<title>stereq bypass fade: gain over time, %d ms at %u Hz</title>\n", fadeMs, rate);
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << Format("<path d=\"M%d %d V%d H%d\" fill=\"none\" stroke=\"black\"/>\n", left, top, top + plotH, left + plotW);
    // Marks each sixth of the fade, 0, 100, ... 600 for the default. The integer step needs fadeMs
    // to be at least 6.
    for (int ms = 0; ms <= fadeMs; ms += fadeMs / 6) {
        svg << Format("<path d=\"M%.1f %d v5\" stroke=\"black\"/><text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n",
                      x(ms), top + plotH, x(ms), top + plotH + 18, ms);
    }
    svg << Format("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">time after the request (ms)</text>\n",
                  left + plotW / 2, top + plotH + 36);
    for (double g : {0.0, 0.5, 1.0}) {
        svg << Format("<path d=\"M%d %.1f h-5\" stroke=\"black\"/><text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                      left, y(g), left - 8, y(g) + 4, g);
    }
    svg << Format("<text x=\"14\" y=\"%d\" transform=\"rotate(-90 14 %d)\" text-anchor=\"middle\">gain</text>\n",
                  top + plotH / 2, top + plotH / 2);
    // Frame 1 is time 0, so frame n lies (n - 1) / rate seconds after the request.
    const double switchMs = (f.silentFrame - 1) * 1000.0 / rate;
    const double fullMs = (f.fullFrame - 1) * 1000.0 / rate;
    svg << Format("<path d=\"M%.1f %d V%d\" stroke=\"#888\" stroke-dasharray=\"4 3\"/>\n", x(switchMs), top, top + plotH);
    svg << Format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">silent frame %u: bypass switches</text>\n",
                  x(switchMs), top - 6, f.silentFrame);
    svg << Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">full gain again, frame %u</text>\n", x(fullMs) - 6,
                  y(1.0) + 16, f.fullFrame);
    // The two captions are placed by proportion between the measured events, so they move with the
    // curve if the fade time changes.
    svg << Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">equalised, fading out</text>\n", x(switchMs * 0.45),
                  y(0.2));
    svg << Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">bypassed, fading in</text>\n",
                  x(switchMs + (fullMs - switchMs) * 0.6), y(0.2));
    svg << "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"";
    // One point per millisecond, 48 frames apart at 48 kHz. The integer division suits rates that
    // are multiples of 1000.
    const uint32_t framesPerMs = rate / 1000;
    for (size_t i = 0; i < f.gains.size(); i += framesPerMs) {
        // Separates the points with a space, except before the first. With 30000 gains there are
        // 625 points, from 0 to 624 ms.
        svg << Format("%s%.1f,%.1f", i == 0 ? "" : " ", x(i * 1000.0 / rate), y(f.gains[i]));
    }
    svg << "\"/>\n</svg>\n";
    return svg.str();
}

// Rebuilds the guide's tables of statuses and parameters from the header's constants and from
// values read out of a live instance, and tries what must be refused.
void CheckStatusesAndParameters() {
    State(Format("| `StereqOk` | %d | done |", StereqOk));
    // Some statements stop in the middle of a table row. The guide may then finish the row in its
    // own words, but numbers there still have to be covered by some statement.
    State(Format("| `StereqRefused` | %d | refused", StereqRefused));
    State(Format("| `StereqUnsupported` | %d | `SetParam`: unknown parameter identifier", StereqUnsupported));
    Instance e(32);
    // Loading defaults takes no value, so a null pointer must be accepted here. Reading the same
    // identifier gives 2, since it has no value to return.
    const bool loaded = host::SetParam(e, ParamLoadDefaults, nullptr) == StereqOk;
    Require(loaded && host::GetParam(e, ParamLoadDefaults) == 2,
            Format("| `ParamLoadDefaults` | `0x%X` | none (may be null) | %d |", ParamLoadDefaults,
                   host::GetParam(e, ParamLoadDefaults)));
    // The comma operator sets the state first and reads it back afterwards, so both printed values
    // come from the library.
    const int32_t off = (SetFlags(e, 0), host::GetParam(e, ParamBypass));
    const int32_t on = (SetFlags(e, BypassOn), host::GetParam(e, ParamBypass));
    SetFlags(e, 0);
    State(Format("| `ParamBypass` | `0x%X` | one `uint32_t` flag word | the bypass state in force, %d or %d |",
                 ParamBypass, off, on));
    State(Format("| `ParamRampTimeMs` | `0x%X` | one `int32_t`, milliseconds |", ParamRampTimeMs));
    State(Format("| `ParamEqSettings` | `0x%X` | an `EqSettings` block, band or coefficient form | %d |", ParamEqSettings,
                 host::GetParam(e, ParamEqSettings)));
    {
        // A fresh instance, because the first reading has to show the default precision before
        // anything sets it.
        Instance p(24);
        const int32_t single = host::GetParam(p, ParamPrecision);
        const bool doubleSet = SetInt(p, ParamPrecision, PrecisionDouble) == StereqOk;
        const int32_t wide = host::GetParam(p, ParamPrecision);
        Require(single == PrecisionSingle && doubleSet && wide == PrecisionDouble,
                Format("| `ParamPrecision` | `0x%X` | one `uint32_t`, the precision mode (an extension, below) | the "
                       "mode in force, %d or %d |",
                       ParamPrecision, single, wide));
        Require(single == PrecisionSingle, Format("| `PrecisionSingle` (%d) | the default |", single));
        Require(doubleSet, Format("| `PrecisionDouble` (%d) | double |", wide));
        const auto before = host::GetParam(p, ParamPrecision);
        // Both 2 and -1 are tried; the latter arrives as the word 0xFFFFFFFF. The mode is read
        // before and after to show that a refusal leaves it alone.
        const int32_t status = SetInt(p, ParamPrecision, 2);
        Require(status == StereqRefused && SetInt(p, ParamPrecision, -1) == StereqRefused &&
                    host::GetParam(p, ParamPrecision) == before,
                Format("Any other value is refused (status %d) and changes nothing", status));
    }
    // 0x1234 has to stay an identifier that no parameter uses.
    Require(host::SetParam(e, 0x1234, nullptr) == StereqUnsupported && host::GetParam(e, 0x1234) == 2 &&
                host::GetParam(nullptr, ParamBypass) == 2,
            Format("and %d for an unknown identifier or a null handle", host::GetParam(e, 0x1234)));
    // Shows why a reading of 2 is ambiguous: it is a valid fade time and also what an unknown
    // identifier returns.
    const bool twoSet = SetInt(e, ParamRampTimeMs, 2) == StereqOk;
    Require(twoSet, Format("(a fade time of %d ms also reads as %d)", 2, host::GetParam(e, ParamRampTimeMs)));

    // Refused settings: above ten bands in either form; below zero or NaN in the coefficient form.
    const float above = std::nextafter(static_cast<float>(StereqMaxSections), 100.0f);
    // Collects all the cases below, so the guide's one sentence is held by both forms and by both
    // sides of the limit.
    bool refused = true;
    for (float mode : {0.0f, 1.0f}) {
        // Three header words and eleven sections of five words, the larger of the two layouts, so
        // the block is big enough even if one band too many were accepted and read.
        std::vector<float> block(3 + 5 * 11, 0.0f);
        // The next float above the limit, the smallest count that must be refused. A comparison
        // made after rounding to an integer would let it through.
        block[1] = above;
        block[2] = mode;
        refused = refused && host::SetParam(e, ParamEqSettings, block.data()) == StereqRefused;
        // The limit itself has to be accepted, so the bound is checked as inclusive.
        block[1] = static_cast<float>(StereqMaxSections);
        refused = refused && host::SetParam(e, ParamEqSettings, block.data()) == StereqOk;
    }
    // NaN needs a case of its own, because it compares false with both ends of a range. The three
    // words are only a header, as no section may be read for such a count.
    for (float count : {-1.0f, std::nanf("")}) {
        const float block[3] = {0.0f, count, 1.0f};
        refused = refused && host::SetParam(e, ParamEqSettings, block) == StereqRefused;
    }
    Require(refused, Format("`bandCount` is above %d (either form)", StereqMaxSections));

    const float dummy = 0.0f;
    // With zero frames the pointers do not matter and null is accepted; with one frame a null
    // input or a null output is refused.
    Require(host::Process(nullptr, nullptr, e, 0) == StereqOk && host::Process(nullptr, nullptr, e, 1) == StereqRefused &&
                host::Process(&dummy, nullptr, e, 1) == StereqRefused,
            Format("and, when the frame count is not %d, a null input", 0));
    State(Format("A frame count of %d does nothing and returns %d.", 0, host::Process(nullptr, nullptr, e, 0)));

    std::vector<int> accepted;
    // Tries each value a uint8_t can hold, so the three sizes named in the guide are shown to be
    // the only ones accepted.
    for (int bits = 0; bits < 256; ++bits) {
        if (host::ReinitEffect(e, static_cast<uint8_t>(bits), 2, 1, 48000) == StereqOk) accepted.push_back(bits);
    }
    // Pads with -1 up to three entries so that the indexing below stays in range when fewer sizes
    // are accepted. The test for -1 then reports that case.
    accepted.resize(std::max<size_t>(accepted.size(), 3), -1);
    // Counts up to the first channel number accepted, so the guide's minimum is measured and not
    // taken from a constant.
    int minChannels = 0;
    while (host::ReinitEffect(e, 32, static_cast<uint8_t>(minChannels), 1, 48000) != StereqOk) ++minChannels;
    Require(accepted.size() == 3 && accepted[2] != -1 && host::ReinitEffect(nullptr, 32, 2, 1, 48000) == StereqRefused,
            Format("a sample size other than %d, %d or %d bits and fewer than %d channels", accepted[0], accepted[1],
                   accepted[2], minChannels));
    Require(host::Deallocate(nullptr) == StereqOk, "`Deallocate` accepts null and does nothing.");
}

// Checks the bypass flag word in its four combinations and the way fade times are stored, reset
// and read back.
void CheckBypassAndFadeTime() {
    State(Format("Bit `BypassOn` (`0x%X`) is the requested state, %d for bypassed; bit `BypassFade` (`0x%X`) asks for a fade.",
                 BypassOn, 1, BypassFade));
    {
        Instance e(32);
        Require(SetFlags(e, BypassOn) == StereqOk && host::GetParam(e, ParamBypass) == 1,
                Format("| `0x%X` | bypass at once |", BypassOn));
        Require(SetFlags(e, 0) == StereqOk && host::GetParam(e, ParamBypass) == 0,
                Format("| `0x%X` | equaliser on at once |", 0u));
    }
    // Both fades switch only on the silent frame.
    for (int32_t target : {1, 0}) {
        Instance e(32);
        // Starts from the opposite state, set without a fade, so that a switch has to happen
        // during the run.
        SetFlags(e, static_cast<uint32_t>(1 - target));
        SetFlags(e, static_cast<uint32_t>(target) | BypassFade);
        bool held = true;
        // One second at 48 kHz, longer than the default fade, so the switch falls inside the loop.
        for (int frame = 0; frame < 48000; ++frame) {
            float io[2] = {1.0f, 1.0f};
            const int32_t before = host::GetParam(e, ParamBypass);
            host::Process(io, io, e, 1);
            const int32_t after = host::GetParam(e, ParamBypass);
            // Any change of state must come on a frame with output exactly 0 and must lead to the
            // target.
            if (after != before) held = held && io[0] == 0.0f && after == target;
        }
        // The loop alone would also pass if the state never changed, so the final state is checked
        // as well.
        held = held && host::GetParam(e, ParamBypass) == target;
        Require(held, target == 1 ? Format("| `0x%X` | fade to silence, switch to bypass there, fade back in |",
                                           BypassOn | BypassFade)
                                  : Format("| `0x%X` | fade to silence, switch the equaliser on there, fade back in |",
                                           BypassFade));
    }

    Instance e(16);
    // Read before anything is set, so this is the default of a new instance.
    const int32_t byDefault = host::GetParam(e, ParamRampTimeMs);
    State(Format("in milliseconds; %d by default.", byDefault));
    SetInt(e, ParamRampTimeMs, 200);
    // Restarted with another sample size and rate after setting 200 ms, to show that the fade time
    // does not survive.
    host::ReinitEffect(e, 24, 2, 1, 44100);
    State(Format("the fade time is back to its default of %d ms.", host::GetParam(e, ParamRampTimeMs)));
    SetInt(e, ParamRampTimeMs, 251);
    State(Format("%d reads back as %d", 251, host::GetParam(e, ParamRampTimeMs)));
    int oneLess = 0, otherwise = 0;
    // Counts the times that read back one less than was set. Any other difference goes to
    // otherwise, which has to stay 0 for the guide's sentence to hold.
    for (int32_t ms = 1; ms <= 1000; ++ms) {
        SetInt(e, ParamRampTimeMs, ms);
        const int32_t back = host::GetParam(e, ParamRampTimeMs);
        // The comparison adds 1 or 0 to the count.
        oneLess += back == ms - 1;
        otherwise += back != ms && back != ms - 1;
    }
    Require(otherwise == 0, Format("%d of the fade times from %d to %d ms read back one less", oneLess, 1, 1000));
}

// Derives the guide's word offsets from the struct itself, so a moved or added field changes the
// expected text.
void CheckSettingsLayout() {
    State(Format("`EqSettings` is %zu single-precision words", sizeof(EqSettings) / sizeof(float)));
    const size_t bandsAt = offsetof(EqSettings, bands) / sizeof(float);
    const size_t bandWords = sizeof(BandSpec) / sizeof(float), sectionWords = sizeof(BiquadCoeffs) / sizeof(float);
    State(Format("then room for %zu bands.", std::size(EqSettings{}.bands)));
    State(Format("| %zu | `flat` | exactly %.1f: pass", offsetof(EqSettings, flat) / sizeof(float), 1.0));
    State(Format("| %zu | `bandCount` | bands (band form) or sections (coefficient form), at most %d |",
                 offsetof(EqSettings, bandCount) / sizeof(float), StereqMaxSections));
    State(Format("| %zu | `coeffMode` | %.1f (or %.1f): band form;", offsetof(EqSettings, coeffMode) / sizeof(float), 0.0,
                 -0.0));
    // k is the band's index. With three header words and four words per band, band k fills words 3
    // + 4k to 6 + 4k; a section of five words fills 3 + 5k to 7 + 5k.
    State(Format("| %zu + %zuk to %zu + %zuk | `bands[k]` |", bandsAt, bandWords, bandsAt + bandWords - 1, bandWords));
    State(Format("| %zu + %zuk to %zu + %zuk | section k |", bandsAt, sectionWords, bandsAt + sectionWords - 1,
                 sectionWords));

    // flat exactly 1.0 copies, the next float below filters; -0.0 selects the band form.
    Instance e(32);
    const std::vector<float> probe = {0.3f, -0.7f, 0.1f};
    // Three header words and a single band of type Gain at -6 dB. A plain gain makes filtering
    // visible in the very first sample.
    float gain[3 + 4] = {1.0f, 1.0f, 0.0f, 1000.0f, 1.0f, -6.0f, static_cast<float>(Gain)};
    host::SetParam(e, ParamEqSettings, gain);
    bool held = Run(e, probe) == probe;
    // The closest float below 1.0 has to filter, which shows that flat is compared exactly and not
    // with a tolerance or by rounding.
    gain[0] = std::nextafter(1.0f, 0.0f);
    // Negative zero has another bit pattern than 0.0 but has to select the band form all the same.
    gain[2] = -0.0f;
    host::SetParam(e, ParamEqSettings, gain);
    const std::vector<float> out = Run(e, probe);
    // -6 dB is a factor of 10^(-6/20), about 0.501.
    held = held && std::fabs(out[0] / probe[0] - 0.501f) < 0.001f;
    Require(held, "exactly 1.0: pass the audio through the cascade unchanged; anything else filters");
}

// Computes the guide's two examples, their word tables and their audible results from the same
// data, so code, tables and figures cannot drift apart.
void CheckWorkedExamples() {
    // Band form.
    const EqSettings s = {0.0f, 2.0f, 0.0f, {{1000.0f, 1.4f, -6.0f, static_cast<float>(Peaking)},
                                            {80.0f, 0.707f, 0.0f, static_cast<float>(HighPass)}}};
    // The sign is flipped because the sentence speaks of a cut: a gain of -6 dB reads as a 6 dB
    // cut.
    State(Format("a %g dB cut at %g kHz and a high-pass at %g Hz.", -s.bands[0].gainDb, s.bands[0].frequency / 1000.0f,
                 s.bands[1].frequency));
    // Rebuilds the C initialiser printed in the guide from the values that are uploaded below.
    State(Format("EqSettings s = {%s, %s, %s, {{%s, %s, %s, (float)Peaking}, {%s, %s, %s, (float)HighPass}}};",
                 SourceFloat(s.flat).c_str(), SourceFloat(s.bandCount).c_str(), SourceFloat(s.coeffMode).c_str(),
                 SourceFloat(s.bands[0].frequency).c_str(), SourceFloat(s.bands[0].q).c_str(),
                 SourceFloat(s.bands[0].gainDb).c_str(), SourceFloat(s.bands[1].frequency).c_str(),
                 SourceFloat(s.bands[1].q).c_str(), SourceFloat(s.bands[1].gainDb).c_str()));
    const char* fields[] = {"frequency", "q", "gainDb", "type"};
    StateWordRow(0, "flat", s.flat);
    StateWordRow(1, "bandCount", s.bandCount);
    StateWordRow(2, "coeffMode", s.coeffMode);
    for (size_t w = 0; w < 8; ++w) {
        // Reads the two bands as eight consecutive words. Word 5, for example, is field 1 of band
        // 1, the q of the high-pass, and sits at word 8 of the block.
        const float* words = &s.bands[0].frequency;
        StateWordRow(offsetof(EqSettings, bands) / sizeof(float) + w,
                     Format("bands[%zu].%s", w / 4, fields[w % 4]).c_str(), words[w]);
    }
    // Uploaded from a block of exactly the words it needs; the high-pass
    // band's Q and gain are replaced, so other values there change nothing.
    const size_t needed = 3 + 2 * 4;
    // The copy holds exactly 11 words, three for the header and four per band, so the upload needs
    // no more than the bands in use.
    std::vector<float> exact(reinterpret_cast<const float*>(&s), reinterpret_cast<const float*>(&s) + needed);
    std::vector<float> tone(48000);
    // One second of a 1 kHz tone at 48 kHz, at the centre of the cut.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 48000.0));
    Instance e(32);
    const bool uploaded = host::SetParam(e, ParamEqSettings, exact.data()) == StereqOk;
    const std::vector<float> out = Run(e, tone);
    // Words 8 and 9 are the Q and gain of the high-pass band: its frequency is word 3 + 4 = 7.
    exact[8] = 5.0f;
    exact[9] = 6.0f;
    host::SetParam(e, ParamEqSettings, exact.data());
    // The same instance is used again, so the outputs match only if the ignored words change
    // nothing and the second run begins from the same filter state as the first.
    Require(uploaded && Run(e, tone) == out, Format("the library stores Q %g and gain %g dB whatever the block holds.",
                                                    0.707f, 0.0f));
    float peakIn = 0.0f, peakOut = 0.0f;
    // Only the second half is measured, when the filters have settled after the start of the tone.
    for (size_t i = tone.size() / 2; i < tone.size(); ++i) {
        peakIn = std::max(peakIn, tone[i]);
        peakOut = std::max(peakOut, out[i]);
    }
    State(Format("A %g kHz tone through these settings at %d kHz comes out %.1f dB lower.", 1.0, 48,
                 -20.0 * std::log10(peakOut / peakIn)));

    // Coefficient form.
    const float block[8] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::string line = "const float block[8] = {";
    for (size_t w = 0; w < 8; ++w) line += (w ? ", " : "") + SourceFloat(block[w]);
    State(line + "};");
    const char* names[] = {"flat", "bandCount", "coeffMode"};
    const char* coeffs[] = {"b0", "b1", "b2", "negA1", "negA2"};
    for (size_t w = 0; w < 3; ++w) StateWordRow(w, names[w], block[w]);
    for (size_t w = 0; w < 5; ++w) {
        State(Format("| %zu | section 0 `%s` | %g | `0x%08X` |", 3 + w, coeffs[w], block[3 + w], Bits(block[3 + w])));
    }
    host::SetParam(e, ParamEqSettings, block);
    // One frame is enough, since the section has no memory: 0.25 × 0.5 = 0.125.
    const std::vector<float> quarter = Run(e, {0.25f});
    State(Format("A float sample of %g through it comes out as %g.", 0.25, quarter[0]));

    // Results for subnormal values follow the thread's flushing modes.
#if defined(STEREQ_HAS_MXCSR)
    const float tiny = 1e-40f;
    host::SetParam(e, ParamEqSettings, block);
    const float byDefault = Run(e, {tiny})[0];
    // The modes belong to the thread, so they are saved here and put back below; the later checks
    // depend on exact subnormal results too.
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);  // flush-to-zero and denormals-are-zero
    // Uploaded again while the modes are on, so both the setup and the processing run under them.
    host::SetParam(e, ParamEqSettings, block);
    const float flushed = Run(e, {tiny})[0];
    _mm_setcsr(saved);
    // The input must really be subnormal, below about 1.18e-38, or the comparison would show
    // nothing about flushing.
    Require(std::fpclassify(tiny) == FP_SUBNORMAL && byDefault == tiny * 0.5f,
            Format("a float input of %.0e through the coefficient example above comes out as %.0e in the default modes "
                   "and as %g with flush-to-zero",
                   tiny, byDefault, flushed));
#else
    // The sentence is still recorded here. Without it the guide's 1e-40 and 5e-41 would be
    // reported as numbers that no check covers.
    State("a float input of 1e-40 through the coefficient example above comes out as 5e-41 in the default modes and as "
          "0 with flush-to-zero");
#endif
}

void CheckFrameLimit() {
    // The frame count is a uint16_t, so 65535 is the longest call there can be.
    const int32_t most = UINT16_MAX;
    std::vector<float> signal(most);
    for (int32_t i = 0; i < most; ++i) signal[i] = static_cast<float>(std::sin(i * 0.01) * 0.8);
    const std::vector<float> bands = {0.0f, 2.0f, 0.0f, 200.0f, 0.7f, 5.0f, static_cast<float>(LowShelf),
                                      3000.0f, 2.0f, -4.0f, static_cast<float>(Peaking)};
    // Two instances with the same settings and no history, so any difference comes from how the
    // signal is divided into calls.
    Instance a(32), b(32);
    host::SetParam(a, ParamEqSettings, bands.data());
    host::SetParam(b, ParamEqSettings, bands.data());
    // Compared exactly: one long call and many short ones must agree in each sample, so block
    // boundaries leave no trace.
    Require(Run(a, signal, most) == Run(b, signal, StereqFrameLimit), Format("takes up to %d frames", most));
    State(Format("`StereqFrameLimit`, %d frames", StereqFrameLimit));
    State(Format("consecutive calls of at most %d frames", StereqFrameLimit));

    // In a long call the frames after the silent one keep the call's source.
    Instance c(32);
    // Halving tells the two sources apart: with input 1.0 the equalised signal is 0.5 before the
    // fade and the bypassed one is 1.0.
    const float half[8] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    host::SetParam(c, ParamEqSettings, half);
    SetFlags(c, BypassOn | BypassFade);
    // The gains alone, measured with flat settings. The 600 ms has to equal the default, because
    // instance c keeps its own default fade time.
    const Fade fade = MeasureFade(600, 48000, 20000);
    // One call of 20000 frames, long enough to contain the silent frame near frame 14400 and
    // thousands of frames after it.
    const std::vector<float> longCall = Run(c, std::vector<float>(20000, 1.0f), 20000);
    bool kept = host::GetParam(c, ParamBypass) == 1;
    // The factor 0.5 must hold to the end of the call, although the state already reads as
    // bypassed.
    for (size_t i = 0; i < longCall.size(); ++i) kept = kept && longCall[i] == 0.5f * fade.gains[i];
    // The next call takes the new source, so its sample is the whole gain of about 0.39 and not
    // half of it.
    const std::vector<float> next = Run(c, {1.0f});
    kept = kept && next[0] > 0.5f * fade.gains.back();
    Require(kept, "the frames after the silent frame in the same call still come from the source the call started with");
}

// Measures the default fade, derives the guide's timing sentences from it, and returns it so that
// main can draw the same curve.
Fade CheckFadeTiming() {
    const uint32_t rate = 48000;
    Instance fresh(32, rate);
    const int32_t fadeMs = host::GetParam(fresh, ParamRampTimeMs);
    const Fade f = MeasureFade(fadeMs, rate, 30000);
    // The first frame already carries one step. For 600 ms at 48 kHz that is 2 / 28800, about
    // 0.0000694.
    const float step = 1.0f - f.gains[0];
    Require(std::fabs(step - 2.0 / (fadeMs / 1000.0 * rate)) < 1e-7,
            Format("From full gain the gain falls by %d / (fade time × sample rate) per frame.", 2));
    State(Format("At %u kHz with the default %d ms, measured through the library with a request just before frame %d",
                 rate / 1000, fadeMs, 1));
    Require(f.switchedOnSilentFrame,
            Format("the silent frame, which has gain %g and carries the switch, is frame %u, %.0f ms after the request;",
                   f.gains[f.silentFrame - 1], f.silentFrame, (f.silentFrame - 1) * 1000.0 / rate));
    State(Format("full gain returns on frame %u, %.0f ms after the request, and the fade is over.", f.fullFrame,
                 (f.fullFrame - 1) * 1000.0 / rate));
    State(Format("![Gain over time during a %d ms fade at %u kHz](fade-gain.svg)", fadeMs, rate / 1000));

    // The example's FramesToSilence against the library, over a table of cases.
    bool agrees = true;
    // Covers no fade at all, very short ones, a time that is not stored exactly (251 ms) and long
    // ones, each at five rates. A mismatch names its own case.
    for (int32_t ms : {0, 1, 7, 200, 251, 600, 1000, 2500}) {
        for (uint32_t r : {8000u, 44100u, 48000u, 96000u, 192000u}) {
            const Fade m = MeasureFade(ms, r);
            if (FramesToSilence(ms, r) != m.silentFrame || !m.switchedOnSilentFrame) {
                Fail(Format("FramesToSilence(%d, %u) = %u, library %u", ms, r, FramesToSilence(ms, r), m.silentFrame));
                agrees = false;
            }
        }
    }
    // A negative time must give 0 frames, and the example code has to reproduce the default fade
    // measured above.
    Require(agrees && FramesToSilence(-100, rate) == 0 && f.silentFrame == FramesToSilence(fadeMs, rate),
            Format("%u frames for %d ms at %u kHz, %u frames for %d ms.", FramesToSilence(fadeMs, rate), fadeMs, rate / 1000,
                   FramesToSilence(200, rate), 200));
    return f;
}

// Packed 24-bit helpers for the scaling checks.
void Put24(unsigned char* p, int32_t v) {
    // Low byte first, as in a packed little-endian stream. The casts drop the higher bits.
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
}
int32_t Get24(const unsigned char* p) {
    const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    // Restores the sign from bit 23: the bytes FF FF FF read as 16777215, and taking away 16777216
    // gives -1.
    return v >= 0x800000 ? v - 0x1000000 : v;
}

void CheckScaling() {
    // The checks derive the integer clip levels from this figure: 32439 for 16-bit and 8304722 for
    // 24-bit.
    const float clip = 0.99f;
    // 16-bit: every value through flat settings, equalised, against s * (1/32767) * 32767.
    Instance e16(16);
    std::vector<int16_t> io(2 * 65536);
    // The counter is wider than 16 bits because it has to go past 32767 for the loop to end. Value
    // s sits in frame s + 32768.
    for (int32_t s = -32768; s <= 32767; ++s) {
        io[2 * (s + 32768)] = io[2 * (s + 32768) + 1] = LittleEndian16(static_cast<int16_t>(s));
    }
    // Kept as the untouched input, since processing runs in place; the bypass check at the end
    // compares with it.
    const std::vector<int16_t> in16 = io;
    // Full blocks throughout, which requires StereqFrameLimit to divide 65536.
    for (size_t at = 0; at < 65536; at += StereqFrameLimit) host::Process(&io[2 * at], &io[2 * at], e16, StereqFrameLimit);
    const auto clip16 = static_cast<int32_t>(32767.0f * clip);
    int changed = 0, first = 0, firstOut = 0;
    bool formula = true, oneStep = true, clipped = true;
    for (int32_t s = -32768; s <= 32767; ++s) {
        const int32_t out = LittleEndian16(io[2 * (s + 32768)]);
        if (std::abs(s) <= clip16) {
            // Multiplied by the rounded reciprocal, not divided by 32767. The two round
            // differently in single precision, and the lost steps counted below come from that
            // rounding and the truncation.
            const float y = static_cast<float>(s) * (1.0f / 32767.0f);
            formula = formula && out == static_cast<int32_t>(32767.0f * y);
            if (out != s) {
                ++changed;
                // The magnitude must shrink by exactly one with the sign kept, so the error goes
                // towards zero on both sides.
                oneStep = oneStep && std::abs(out) == std::abs(s) - 1 && (out < 0) == (s < 0);
                // The smallest positive value that changes becomes the guide's example.
                if (first == 0 && s > 0) first = s, firstOut = out;
            }
        } else {
            clipped = clipped && out == (s > 0 ? clip16 : -clip16);
        }
    }
    Require(formula && clipped, Format("| 16-bit signed, %d bytes | %d | s / %d | %d × y, truncated | ±%d |", 2, 16, 32767,
                                       32767, clip16));
    Require(oneStep, Format("s × (%d/%d) × %d in single precision, truncated, lands one step nearer zero for %d of the "
                            "values inside the clip level (the first is %d, which comes out as %d), and every value "
                            "beyond ±%d is clipped.",
                            1, 32767, 32767, changed, first, firstOut, clip16));

    // 24-bit: every value in blocks.
    Instance e24(24);
    // Clipped at 32 bits and then shifted, in the order the guide describes: 2126008832 >> 8 =
    // 8304722. Working directly at 24 bits could round differently.
    const auto clip24 = static_cast<int32_t>(static_cast<int64_t>(2147483648.0f * clip) >> 8);
    std::vector<unsigned char> buf(6 * StereqFrameLimit);
    bool unchanged = true, clipped24 = true;
    // Walks through all 16777216 values in full blocks, which requires StereqFrameLimit to divide
    // 2^24.
    for (int32_t base = -8388608; base <= 8388607; base += StereqFrameLimit) {
        for (int i = 0; i < StereqFrameLimit; ++i) {
            Put24(&buf[6 * i], base + i);
            Put24(&buf[6 * i + 3], base + i);
        }
        host::Process(buf.data(), buf.data(), e24, StereqFrameLimit);
        for (int i = 0; i < StereqFrameLimit; ++i) {
            const int32_t s = base + i, out = Get24(&buf[6 * i]);
            if (std::abs(s) <= clip24) {
                // Unlike 16-bit audio, no value inside the clip level may change at all.
                unchanged = unchanged && out == s;
            } else {
                clipped24 = clipped24 && out == (s > 0 ? clip24 : -clip24);
            }
        }
    }
    Require(unchanged && clipped24, Format("| 24-bit signed, %d bytes packed | %d | s / %d^%d | %d^%d × y, truncated, "
                                           "shifted right by %d | ±%d |",
                                           3, 24, 2, 23, 2, 31, 8, clip24));
    State(Format("On a 24-bit stream every value inside ±%d comes back unchanged and the values beyond are clipped.",
                 clip24));
    State(Format("clipped at ±%.2f of full scale before the fade gain meets it;", clip));

    // Float: unchanged, never clipped; bypassed integer output equals the input.
    Instance ef(32);
    // One value above full scale, one far beyond it and one subnormal. The section below has b0 =
    // 1 and filters without changing anything, so any clipping or flushing would show.
    const std::vector<float> big = {3.5f, -1e30f, 1e-40f};
    const float coeffs[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    host::SetParam(ef, ParamEqSettings, coeffs);
    Require(Run(ef, big) == big, Format("| float | %d | unchanged | unchanged | none |", 32));
    std::vector<int16_t> bypassed = in16;
    // The 16-bit instance is switched without a fade, so the first block is already bypassed. The
    // input includes the values beyond the clip level, which must now survive.
    SetFlags(e16, BypassOn);
    for (size_t at = 0; at < 65536; at += StereqFrameLimit) {
        host::Process(&bypassed[2 * at], &bypassed[2 * at], e16, StereqFrameLimit);
    }
    Require(bypassed == in16, "with no fade running, bypassed output equals the input exactly in every format.");
}

}  // namespace

// A channel settings block as little-endian words.
struct ChannelWords {
    std::vector<uint32_t> words;
    // Words are stored little-endian whatever the host's byte order, so the vector can be uploaded
    // as it is.
    void Word(uint32_t u) { words.push_back(LittleEndian32(u)); }
    void Float(float f) {
        uint32_t u;
        // The bit pattern is copied, not the value converted: 0.5 becomes the word 0x3F000000.
        std::memcpy(&u, &f, sizeof u);
        Word(u);
    }
};

// Builds a mid/side block by hand, sends one frame through it and has the guide quote the
// resulting numbers.
void CheckChannelSettings() {
    Instance e(32);
    State(Format("| `ParamChannelSettings` | `0x%X` | a channel settings block (an extension, below) | %d |",
                 ParamChannelSettings, host::GetParam(e, ParamChannelSettings)));
    State(Format("| first | layout | `ChannelsLeftRight` (%d) or `ChannelsMidSide` (%d) |", ChannelsLeftRight,
                 ChannelsMidSide));
    State(Format("`ChannelFormSettings` (%d): a settings block follows", ChannelFormSettings));
    State(Format("`ChannelFormDouble` (%d): a section count follows (a `uint32_t`, at most %d)", ChannelFormDouble,
                 StereqMaxSections));
    State(Format("must be a whole number from %d to %d.", 0, StereqMaxSections));
    // Mid halved by one coefficient section, side passing.
    const float b0 = 0.5f, left = 0.5f, right = 0.25f;
    ChannelWords block;
    block.Word(ChannelsMidSide);
    block.Word(ChannelFormSettings);
    for (float w : {0.0f, 1.0f, 1.0f, b0, 0.0f, 0.0f, 0.0f, 0.0f}) block.Float(w);
    // The second channel's part starts straight after the first, whose length depends on its
    // section count: three header words and five for its one section.
    block.Word(ChannelFormSettings);
    // A count of zero means that no sections follow, so three words complete this part.
    for (float w : {0.0f, 0.0f, 0.0f}) block.Float(w);
    const bool set = host::SetParam(e, ParamChannelSettings, block.words.data()) == StereqOk;
    float frame[2] = {left, right};
    host::Process(frame, frame, e, 1);
    Require(set, Format("mid halved by one coefficient section (`b0` %g), side passing. A float frame of left %g and "
                        "right %g comes out as left %g and right %g.",
                        b0, left, right, frame[0], frame[1]));
    State(Format("mid = (left + right) × %g and side = (left − right) × %g", 0.5, 0.5));
    ChannelWords bad;
    // Neither layout has the value 2. The block is a single word, so the refusal has to come from
    // the layout before anything else is read.
    bad.Word(2);
    Require(host::SetParam(e, ParamChannelSettings, bad.words.data()) == StereqRefused,
            Format("not a number or above %d, is refused (status %d) and changes nothing", StereqMaxSections,
                   StereqRefused));
    State(Format("whose `flat` is exactly %.1f", 1.0));
}

// Runs the checks, compares the picture, then compares guide and statements in both directions.
// Returns 2 for wrong usage, 1 for any failure and 0 when all holds.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GUIDE.md FADE.svg [--write-svg]\n", argv[0]);
        return 2;
    }
    CheckStatusesAndParameters();
    CheckBypassAndFadeTime();
    CheckSettingsLayout();
    CheckWorkedExamples();
    CheckFrameLimit();
    const Fade fade = CheckFadeTiming();
    CheckScaling();
    CheckChannelSettings();

    // The rate and time must be those of the fade that CheckFadeTiming measured, or axis and curve
    // would not fit together.
    const std::string svg = FadeSvg(fade, 48000, 600);
    if (argc > 3 && std::strcmp(argv[3], "--write-svg") == 0) {
        // Written before the comparison below, so the run that renews the picture is also checked
        // against it. The temporary stream closes at the end of the statement, which flushes the
        // file in time.
        std::ofstream(argv[2], std::ios::binary) << svg;
    }
    // A picture that cannot be opened reads as empty text and is reported as a difference. Binary
    // mode makes line endings count as well.
    std::ifstream svgFile(argv[2], std::ios::binary);
    const std::string svgOnDisk((std::istreambuf_iterator<char>(svgFile)), std::istreambuf_iterator<char>());
    if (svgOnDisk != svg) Fail(Format("%s differs from the library's fade; rerun with --write-svg", argv[2]));

    std::ifstream guideFile(argv[1], std::ios::binary);
    if (!guideFile) {
        Fail(Format("cannot read %s", argv[1]));
        // Ends at once, because without the guide each statement would be reported as absent.
        return 1;
    }
    const std::string guide = Squeeze(std::string((std::istreambuf_iterator<char>(guideFile)),
                                                  std::istreambuf_iterator<char>()));
    std::set<std::string> checked;
    for (const std::string& s : statements) {
        const std::string squeezed = Squeeze(s);
        // First direction: what the library does must be said in the guide. The numbers of a
        // statement are accepted either way, so one wrong sentence is not reported twice for its
        // statement.
        if (guide.find(squeezed) == std::string::npos) Fail("the guide does not say: " + squeezed);
        for (const std::string& n : Numbers(squeezed)) checked.insert(n);
    }
    // Second direction: a number in the guide that appears in no statement is a failure, so a new
    // figure there needs a check that states it.
    for (const std::string& n : Numbers(guide)) {
        if (checked.count(n) == 0) Fail("the guide states a number that no check covers: " + n);
    }
    std::printf("%zu statements of the guide checked against the library; %s\n", statements.size(),
                failures == 0 ? "all hold" : "FAILED");
    return failures == 0 ? 0 : 1;
}
