// stereq pipewire install|set|bypass|status|remove|run (pipewire_manager.cpp)
// beside the drop-in writer `stereq pipewire PRESET -o FILE`.
#pragma once

#include <string>
#include <vector>

bool IsManagerCommand(const std::string& word);
int RunPipewireManager(const std::vector<std::string>& args);

// A SPA-JSON string: quoted, backslash and quote escaped (command_pipewire.cpp).
std::string SpaJsonString(const std::string& s);
