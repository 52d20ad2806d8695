// The subcommands of the stereq program and the pieces they share. Each
// command takes its arguments after the command name and returns the exit
// status; problems are thrown as std::runtime_error and reported by main.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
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
// The plan as a preset in that format (notes on stderr). Throws.
std::string PresetTextAs(const EqPlan& plan, int32_t format, double rate);
// Writes the plan in that format to OUT (atomically), notes on stderr. Throws.
void WritePresetAs(const EqPlan& plan, int32_t format, double rate, const std::string& out);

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
