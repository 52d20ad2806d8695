// What both plugins do per block: read the controls, hand at most one change
// to the live equaliser (settings, bypass, precision), and equalise with
// flush-to-zero and denormals-are-zero set for the duration of the block.
//
// Settings come from the band and preamp controls, or, while a preset file is
// loaded (LV2 only), from that file: the file's curve then replaces the bands
// and the preamp, and unloading it (an empty path) gives the controls back.
// The first block after activation applies everything at once; later changes
// crossfade (settings) or fade (enabled).
#pragma once

#include <stdint.h>

#include "eq_controls.h"

namespace stereq_plugin {

struct EqCore {
    StereqLive* live = nullptr;
    double sampleRate = 0.0;
    bool started = false;          // the first block since activation has run
    ControlValues applied{};       // controls the settings in force came from
    float raw[ControlCount] = {};  // the ports' values as last read, unchecked (a missing port keeps its value)
    bool fileActive = false;       // a preset file's settings are in force
    bool fileChanged = false;      // a file was loaded or unloaded since the last block
    float fileWords[StereqSettingsMaxWords] = {};
    float enabledApplied = 1.0f;
    float precisionApplied = 1.0f;
};

// Null when the rate is unusable or memory runs out.
EqCore* CoreCreate(double sampleRate);
void CoreFree(EqCore* core);

// Filter memory cleared; the next block applies the controls at once.
void CoreActivate(EqCore* core);

// A preset file's settings (from StereqPresetSettings at the core's rate), or
// none. Audio thread, between blocks; allocates nothing.
void CoreSetFile(EqCore* core, const float words[StereqSettingsMaxWords]);
void CoreClearFile(EqCore* core);

// One block. controls: ControlPortEnd pointers by port number (null: default).
// in, out: two channel pointers each (may be the same buffers).
void CoreRun(EqCore* core, const float* const* controls, const float* const in[2], float* const out[2],
             uint32_t frames);

}  // namespace stereq_plugin
