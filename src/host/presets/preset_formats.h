// What the structured preset readers (CamillaDSP, EasyEffects, PipeWire)
// share: recognising each format, building stages in the writing program's
// own parametrisation, and taking the channels' chains.
#pragma once

#include <string>
#include <vector>

#include "host/presets/preset_plan.h"

[[noreturn]] void FailAt(const std::string& where, const std::string& what);

bool LooksLikeCamillaDsp(const std::string& text);
bool LooksLikeEasyEffects(const std::string& text);
bool LooksLikePipeWire(const std::string& text);

void ReadCamillaDsp(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);
void ReadEasyEffects(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);
void ReadPipeWire(const std::string& text, const std::string& name, const PresetOptions& options, EqPlan* plan);

// What one channel's chain holds, in order, before the channels are compared.
struct ChannelChain {
    std::vector<EqStage> stages;
    double preampDb = 0.0;
    std::vector<std::string> warnings;
};

// Appends the two channels' chains to plan: to both channels when they are
// equal, to each its own when they differ (the plan is then split), or the
// one options.channel picks.
void TakeChannels(const ChannelChain& left, const ChannelChain& right, const std::string& where,
                  const PresetOptions& options, EqPlan* plan);

// A first-order filter in the library's own terms (identical designs).
EqStage OwnFirstOrder(double frequency, double gainDb, int type);

// "Peaking 1000 Hz +3.0 dB Q 1.41", for plot markers.
std::string StageLabel(const char* type, const EqStage& s);
