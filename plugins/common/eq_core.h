// What both plugins do per block: read the controls, hand at most one change
// to the live equaliser (settings, bypass, precision), and equalise with
// flush-to-zero and denormals-are-zero set for the duration of the block.
//
// Settings come from the band and preamp controls, or, while a preset file is
// loaded (LV2 only), from that file: the file's curve then replaces the bands
// and the preamp, and unloading it (an empty path) gives the controls back.
// A file of more than ten filters runs on a chain of engine instances
// (StereqChain, one settings block each); switching to or from a chain, or
// between two, crossfades from the path that played to the new one.
// The first block after activation applies everything at once; later changes
// crossfade (settings) or fade (enabled).
#pragma once

#include <stdint.h>

#include "eq_controls.h"

namespace stereq_plugin {

// A preset file's settings at the core's rate: one block per engine instance.
struct FileBlocks {
    int32_t count = 0;  // 1 .. StereqChainMaxBlocks
    float words[StereqChainMaxBlocks][StereqSettingsMaxWords] = {};
};

// Frames mixed at a time while one path fades into another.
constexpr uint32_t FadeChunk = 256;

struct EqCore {
    StereqLive* live = nullptr;
    StereqChain* chains[2] = {};   // for files of more than one block, used in turn
    int playing = -1;              // what plays: -1 the live equaliser, 0 or 1 a chain
    int fadingOut = -1;            // while a switch fades: the path that played before (-1: live)
    uint32_t fadeFrames = 0;       // the switch's length
    uint32_t fadeLeft = 0;         // frames of it still to run (0: no switch under way)
    float fadeOld[2][FadeChunk] = {};
    double sampleRate = 0.0;
    bool started = false;          // the first block since activation has run
    ControlValues applied{};       // controls the settings in force came from
    float raw[ControlCount] = {};  // the ports' values as last read, unchecked (a missing port keeps its value)
    bool fileActive = false;       // a preset file's settings are in force
    bool fileChanged = false;      // a file was loaded or unloaded since the last block
    FileBlocks file;
    float enabledApplied = 1.0f;
    float precisionApplied = 1.0f;
};

// Null when the rate is unusable or memory runs out.
EqCore* CoreCreate(double sampleRate);
void CoreFree(EqCore* core);

// Filter memory cleared; the next block applies the controls at once.
void CoreActivate(EqCore* core);

// A preset file's settings (from StereqPresetBlockSettings at the core's
// rate), or none. Audio thread, between blocks; allocates nothing.
void CoreSetFile(EqCore* core, const FileBlocks& file);
void CoreClearFile(EqCore* core);

// One block. controls: ControlPortEnd pointers by port number (null: default).
// in, out: two channel pointers each (may be the same buffers).
void CoreRun(EqCore* core, const float* const* controls, const float* const in[2], float* const out[2],
             uint32_t frames);

}  // namespace stereq_plugin
