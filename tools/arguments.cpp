// Argument walking and the option groups the commands share.
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "commands.h"

// Reads args[next] without a bounds check, so call it only while More() is true. The returned
// reference is to the option member, which the next Take() overwrites.
const std::string& ArgWalker::Take() {
    const std::string& word = args[next++];
    // Drops an inline value the previous option never read, so it cannot be taken for this word's
    // value.
    hasInline = false;
    option = word;
    // Only words starting with two dashes are split, so a file name containing '=' stays whole,
    // and so does "-o=x".
    if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
        // The first '=' splits: "--band=a=b" gives option "--band" and value "a=b".
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            option = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
            hasInline = true;
        }
    }
    return option;
}

std::string ArgWalker::Value() {
    // An inline value is handed out once. "--to=" returns an empty string here instead of
    // swallowing the next word.
    if (hasInline) {
        hasInline = false;
        return inlineValue;
    }
    if (next >= args.size()) throw std::runtime_error(option + " needs a value");
    // The next word is taken even when it starts with '-', so negative numbers and a lone "-" work
    // as values.
    return args[next++];
}

double ArgWalker::Number() {
    const std::string v = Value();
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // strtod stops at the first character it cannot use, so "48k" leaves end on 'k' and is
    // refused. An empty value leaves end on the terminator and needs its own test; isfinite
    // refuses "inf", "nan" and overflows such as "1e999".
    if (v.empty() || *end != '\0' || !std::isfinite(x)) throw std::runtime_error(option + " needs a number, not '" + v + "'");
    return x;
}

namespace {

// Both bounds are inclusive. The unit carries its own leading space because it is appended
// directly to the upper bound in the message.
struct OptionRange {
    const char* option;
    double lo, hi;
    bool whole;
    const char* unit;
};

// Every numeric option of every command. --rate is the rate a stream runs,
// or a design, conversion or fit is made for: one range for all of them.
constexpr OptionRange OptionRanges[] = {
    {"--rate", 1000, 768000, true, " Hz"},
    {"--filters", 1, int{StereqChainMaxBlocks} * int{StereqMaxSections}, true, ""},
    {"--fade-ms", 0, 1000000, true, " ms"},
    {"--bypass-fade-at", 0, 1e9, false, " s"},
    {"--channels", 1, 2, true, ""},
};

// Formats without trailing zeros, so a bound reads "768000" and not "768000.000000".
std::string Plain(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

}  // namespace

double ArgWalker::Ranged() {
    for (const OptionRange& r : OptionRanges) {
        if (option != r.option) continue;
        const double v = Number();
        // For a whole-number option 44100.5 fails because its floor is 44100.
        if (!(v >= r.lo && v <= r.hi) || (r.whole && v != std::floor(v))) {
            throw std::runtime_error(option + " must be " + (r.whole ? "a whole number" : "a number") + " from " +
                                     Plain(r.lo) + " to " + Plain(r.hi) + r.unit + ", not " + Plain(v));
        }
        return v;
    }
    // Reached only when a command asks for an option the table lacks: a programming mistake, not
    // bad input, hence logic_error.
    throw std::logic_error(option + " has no range");
}

void RefuseArgument(const ArgWalker& w, const char* command) {
    throw std::runtime_error((w.IsOption() ? "unknown option " : "unexpected ") + w.option + " (see stereq " + command +
                             " --help)");
}

// Returns false before reading any value, so the caller can still offer the word to another option
// group.
bool EqOptions::Accept(ArgWalker* w) {
    if (w->option == "--preset") {
        AddPreset(w->Value());
    } else if (w->option == "--left" || w->option == "--right" || w->option == "--mid" || w->option == "--side") {
        // One file per channel, as room-measurement programs export them.
        const bool ms = w->option == "--mid" || w->option == "--side";
        (ms ? midSide : leftRight) = true;
        // Tested after the flag is set, so the mix is refused whichever option came first.
        if (midSide && leftRight) throw std::runtime_error("--left/--right and --mid/--side cannot be mixed");
        AddPreset(w->Value(), w->option == "--left" || w->option == "--mid" ? 0 : 1);
    } else if (w->option == "--mid-side") {
        midSide = true;
        if (leftRight) throw std::runtime_error("--left/--right and --mid/--side cannot be mixed");
    } else if (w->option == "--band") {
        bands.push_back(w->Value());
    } else if (w->option == "--shelves-as-centre") {
        preset.shelvesAsCentre = true;
    } else if (w->option == "--precision") {
        const std::string v = w->Value();
        if (v == "single") {
            precision = PrecisionSingle;
        } else if (v == "double") {
            precision = PrecisionDouble;
        } else {
            throw std::runtime_error("--precision takes single or double, not '" + v + "'");
        }
    } else if (w->option == "--auto-preamp") {
        autoPreamp = true;
    } else if (w->option == "--skip-unsupported") {
        preset.skipUnsupported = true;
    } else if (w->option == "--channel") {
        const std::string c = w->Value();
        if (c != "left" && c != "right") throw std::runtime_error("--channel must be left or right");
        preset.channel = c == "left" ? 0 : 1;
    } else {
        return false;
    }
    return true;
}

EqPlan EqOptions::Plan() const {
    EqPlan plan;
    plan.precision = precision;
    for (size_t i = 0; i < presets.size(); ++i) {
        // Each file gets a copy of the shared options as they stand after all arguments are read,
        // so --skip-unsupported also applies to presets named before it.
        PresetOptions one = preset;
        one.target = presetChannels[i];
        AddPresetFile(presets[i], one, &plan);
    }
    if (midSide) plan.SetMidSide();
    // Bands are numbered from 1 in the order given, and follow the presets.
    for (size_t i = 0; i < bands.size(); ++i) AddBand(bands[i], static_cast<int>(i + 1), &plan);
    for (const std::string& w : plan.Warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
    return plan;
}

void EqOptions::FitPreamp(EqPlan* plan, double sampleRate, bool quiet) const {
    if (!autoPreamp) return;
    // The plan is changed even when quiet; quiet silences only the message.
    const double cut = LowerPreampToPeak(plan, sampleRate);
    if (quiet) return;
    if (cut > 0.0) {
        std::fprintf(stderr, "preamp lowered by %.2f dB (--auto-preamp): peak gain now at most 0 dB\n", cut);
    } else {
        std::fprintf(stderr, "preamp unchanged (--auto-preamp): the peak gain is already at most 0 dB\n");
    }
}

bool PresetOutput::Accept(ArgWalker* w) {
    if (w->option == "-o" || w->option == "--output") {
        out = w->Value();
    } else if (w->option == "--to") {
        to = w->Value();
    } else {
        return false;
    }
    return true;
}

int32_t PresetOutput::Format() const {
    // Checked first, so --to alone does not suffice.
    if (out.empty()) throw std::runtime_error("needs -o OUT");
    return OutputPresetFormat(out, to);
}
