// What the structured preset readers (CamillaDSP, EasyEffects, PipeWire)
// share: recognising each format, building stages in the writing program's
// own parametrisation, and choosing between channels.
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

// Two chains that must be equal (the cascade runs on both channels) unless
// options.channel picks one; `what` names the source in the refusal. Appends
// the chosen one to plan.
void TakeChannels(const ChannelChain& left, const ChannelChain& right, const std::string& where,
                  const PresetOptions& options, EqPlan* plan);

// A first-order filter in the library's own terms (identical designs).
EqStage OwnFirstOrder(double frequency, double gainDb, int type);

// "Peaking 1000 Hz +3.0 dB Q 1.41", for plot markers.
std::string StageLabel(const char* type, const EqStage& s);
