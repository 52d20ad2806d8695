// The option layer every command reads its arguments through: the walk
// over the words (--help, values after '=' or as the next word, unknown
// options refused the same way), and the option groups several commands
// accept: the equaliser (presets, bands, precision...), where a preset is
// written (-o, --to) and the rate a design is made for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "eq_plan.h"

// Walks the arguments; options take their value as the next word or after '='.
struct ArgWalker {
    explicit ArgWalker(const std::vector<std::string>& a) : args(a) {}
    const std::vector<std::string>& args;
    size_t next = 0;
    std::string option;  // current word, without any "=value"
    std::string inlineValue;
    bool hasInline = false;

    bool More() const { return next < args.size(); }
    const std::string& Take();  // the next word; splits "--opt=value"
    std::string Value();        // the current option's value; throws when missing
    double Number();            // the value as a finite number; throws otherwise
    // The value of a numeric option within its range from the one table of
    // ranges (OptionRanges in arguments.cpp), so that every command taking
    // the option accepts the same values; throws otherwise.
    double Ranged();
    // The current word names an option rather than a file ("-" alone is a file: standard input or output).
    bool IsOption() const { return option.size() > 1 && option[0] == '-'; }
};

// The loop of a command's arguments. --help or -h prints HELP and returns
// false: the command then ends with status 0. Every other word goes to
// take(walker), which returns false for a word it does not know; that word
// is refused, "unknown option X" (or "unexpected X" for a word that is no
// option) with a pointer to `stereq COMMAND --help`.
void RefuseArgument(const ArgWalker& w, const char* command);
template <typename Take>
bool ReadArguments(const std::vector<std::string>& args, const char* command, const char* help, Take&& take) {
    ArgWalker w{args};
    while (w.More()) {
        w.Take();
        if (w.option == "--help" || w.option == "-h") {
            std::fputs(help, stdout);
            return false;
        }
        if (!take(w)) RefuseArgument(w, command);
    }
    return true;
}

// Options every command that builds an equaliser accepts.
struct EqOptions {
    std::vector<std::string> presets;
    std::vector<int> presetChannels;  // per preset: -1 both channels, 0 left (or mid), 1 right (or side)
    bool midSide = false;             // --mid/--side, or --mid-side: the channels are mid and side
    bool leftRight = false;           // --left/--right given
    std::vector<std::string> bands;
    PresetOptions preset;
    // Double by default: files people listen to get the lower noise floor;
    // single gives the library's default bytes.
    uint32_t precision = PrecisionDouble;
    bool autoPreamp = false;  // lower the preamp so the peak gain is at most 0 dB
    // Consumes the current option if it is one of ours.
    bool Accept(ArgWalker* w);
    bool Empty() const { return presets.empty() && bands.empty(); }
    // A preset file for both channels (-1) or one (0 left or mid, 1 right or side).
    void AddPreset(const std::string& path, int channel = -1) {
        presets.push_back(path);
        presetChannels.push_back(channel);
    }
    // Reads presets and bands into a plan. Throws.
    EqPlan Plan() const;
    // Applies --auto-preamp for this rate, saying so on stderr unless quiet.
    void FitPreamp(EqPlan* plan, double sampleRate, bool quiet) const;
};

// -o/--output FILE and --to FORMAT: where a command writes a preset, and in which format.
struct PresetOutput {
    std::string out, to;
    // Consumes the current option if it is one of ours.
    bool Accept(ArgWalker* w);
    // The format to write (StereqPresetFormat): --to's, else OUT's extension's. Throws, also without -o.
    int32_t Format() const;
};
