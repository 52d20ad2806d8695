// The preset slot: an LV2 control port through which a host that passes
// numbers only (PipeWire's filter-chain) hands the plugin a whole preset.
// Slot N > 0 names the file slot-N.txt in the folder `stereq pipewire`
// writes (${XDG_CONFIG_HOME:-$HOME/.config}/stereq/pipewire/, as the
// plugin's own process sees it); 0 is none. One number changes in one step,
// so every filter of the preset switches at once, whatever its length.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace stereq_plugin {

constexpr float SlotMaximum = 16777215.0f;  // every whole number up to it is a float

struct PresetSlot {
    const float* port = nullptr;
    int32_t seen = 0;        // the slot last acted on
    char folder[2048] = "";  // with its trailing slash; empty when HOME is unknown
};

// Finds the folder from the environment (instantiation: may read it).
void SlotInit(PresetSlot* slot);

// The port's slot: 0 when unconnected, not a whole number or out of range.
int32_t SlotValue(const PresetSlot& slot);

// The file of slot n (> 0), or false when the path does not fit. Allocates nothing.
bool SlotPath(const PresetSlot& slot, int32_t n, char* path, size_t size);

}  // namespace stereq_plugin
