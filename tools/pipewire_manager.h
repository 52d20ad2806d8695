// stereq pipewire install|set|bypass|status|remove|run (pipewire_manager.cpp)
// beside the drop-in writer `stereq pipewire PRESET -o FILE`.
#pragma once

#include <string>
#include <vector>

bool IsManagerCommand(const std::string& word);
int RunPipewireManager(const std::vector<std::string>& args);

// Empty when the LV2 plugin is in the folders PipeWire's filter-chain searches
// (LV2_PATH as this process has it, else lilv's defaults), else what to do.
std::string PluginNotFoundAdvice();

// A SPA-JSON string: quoted, backslash and quote escaped (command_pipewire.cpp).
std::string SpaJsonString(const std::string& s);
