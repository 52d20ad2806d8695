// What `stereq pipewire` asks of a running PipeWire, through libpipewire:
// the controls of a filter-chain node (read and set in one message, so
// every value changes at once and no length limit applies), the output
// device in use, and the filter-chain itself run in this process.
// Without libpipewire at build time every call throws, saying so.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// An output device: its node name and the description desktops show.
struct PwDevice {
    std::string name, description;
};

// Whether a PipeWire daemon answers (PIPEWIRE_REMOTE / XDG_RUNTIME_DIR as usual).
bool PwRunning();

// The controls of the node named `node` ("graphnode:symbol" = value), or
// false when no such node runs.
bool PwGetControls(const std::string& node, std::map<std::string, float>* controls);

// Sets controls of the node named `node` in one Props message; false when no
// such node runs.
bool PwSetControls(const std::string& node, const std::vector<std::pair<std::string, float>>& controls);

// The device the output of the equaliser `node` goes to (node.output's link),
// else the default output device (the session manager's choice); empty names
// when there is neither.
PwDevice PwOutputDevice(const std::string& node);

// Loads the filter-chain module with `args` into this process and runs until
// SIGINT or SIGTERM. onDevice(device) runs whenever the output device (as
// PwOutputDevice finds it) changes, and once at start; its result, when positive, becomes
// the value of control `slotControl` of node `node`. Returns the exit status.
int PwRunChain(const std::string& args, const std::string& node, const std::string& slotControl,
               const std::function<int(const PwDevice&)>& onDevice);
