// The subcommands of the stereq program and the pieces they share. Each
// command takes its arguments after the command name and returns the exit
// status; problems are thrown as std::runtime_error and reported by main.
#pragma once

#include <string>
#include <vector>

#include "eq_plan.h"
#include "equalise.h"

int RunApply(const std::vector<std::string>& args);
int RunResponse(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunFit(const std::vector<std::string>& args);

// Preset formats to write (StereqPresetFormat) by name or OUT's extension; -1 if none.
int32_t PresetFormatFor(const std::string& name, bool fromExtension);
// OUT's format: --to's value when given, else from OUT's extension. Throws.
int32_t OutputPresetFormat(const std::string& out, const std::string& to);
// Writes the plan in that format to OUT (atomically), notes on stderr. Throws.
void WritePresetAs(const EqPlan& plan, int32_t format, double rate, const std::string& out);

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
};

// Options every command that builds an equaliser accepts.
struct EqOptions {
    std::vector<std::string> presets;
    std::vector<std::string> bands;
    PresetOptions preset;
    // Double by default: files people listen to get the lower noise floor;
    // single gives the library's default bytes.
    uint32_t precision = PrecisionDouble;
    bool autoPreamp = false;  // lower the preamp so the peak gain is at most 0 dB
    // Consumes the current option if it is one of ours.
    bool Accept(ArgWalker* w);
    bool Empty() const { return presets.empty() && bands.empty(); }
    // Reads presets and bands into a plan. Throws.
    EqPlan Plan() const;
    // Applies --auto-preamp for this rate, saying so on stderr unless quiet.
    void FitPreamp(EqPlan* plan, double sampleRate, bool quiet) const;
};

struct ApplyRequest {
    std::string in, out;
    EqPlan plan;
    EqOptions eq;
    EqualiseOptions run;
    RawFormat raw;
    std::string format, subtype;
    bool inPlace = false;
    bool quiet = false;
    bool autoPreamp = false;
};

// Equalises one file (or stream) into another; the heart of `apply`, also used by `demo`.
void ApplyFile(const ApplyRequest& request);
