// What both plugins do per block: read the controls, turn a change into a
// switch between two paths, and equalise with flush-to-zero and
// denormals-are-zero set for the duration of the block.
//
// The curve plays on one of two chains of engine instances (StereqChain: one
// instance for ten filters or fewer, which is the engine's own output, up to
// four for a preset file of up to forty). A change of the settings or of the
// precision goes to the other chain: it is uploaded there, run over the most
// recent input (held in a ring, the output discarded) until its filter memory
// is what it would be had it run all along, and then takes over through a
// 20 ms crossfade. A change asked for while a crossfade runs waits for it to
// end; several waiting changes collapse into the latest.
//
// `enabled` crossfades between the equalised and the unprocessed signal over
// the same 20 ms; the chain keeps running while disabled, so switching back
// crossfades to the very output it would have had.
//
// Settings come from the band and preamp controls, or, while a preset file is
// loaded (LV2 only), from that file: the file's curve then replaces the bands
// and the preamp, and unloading it (an empty path) gives the controls back.
// The first block after activation applies everything at once.
#pragma once

#include <stdint.h>

#include "eq_controls.h"

namespace stereq_plugin {

// Settings at the core's rate: one upload per engine instance, for each
// precision (a preset file's, whose channels may differ and whose double
// mode runs sections designed in double; or the controls' block).
struct FileBlocks {
    int32_t count = 0;  // 1 .. StereqChainMaxBlocks
    StereqUpload uploads[2][StereqChainMaxBlocks] = {};  // [0] single precision, [1] double
};

// Frames mixed at a time while a crossfade runs.
constexpr uint32_t FadeChunk = 256;

// The gain of the incoming signal at step `step` (0 .. length) of a
// crossfade of `length` frames: raised cosine from 0 to 1. Frame i of a
// fade-in uses step i + 1, so the last frame is at full gain.
float FadeGain(uint32_t step, uint32_t length);

struct EqCore {
    StereqChain* paths[2] = {};
    int playing = 0;               // the path heard
    uint32_t fadeFrames = 0;       // the crossfades' length
    uint32_t switchDone = 0;       // frames of the path switch run so far
    bool switching = false;        // a path switch runs: the other path fades out
    uint32_t wetStep = 0;          // 0 (dry) .. fadeFrames (equalised): where the enabled crossfade stands
    bool wetTarget = true;         // where it goes

    // Recent input, one buffer per channel, for the standby path's warm-up.
    float* ring[2] = {};
    uint32_t ringFrames = 0;
    uint32_t ringPos = 0;          // where the next frame goes
    uint64_t framesSeen = 0;       // since activation: older history is silence

    float outgoing[2][FadeChunk] = {};
    float dry[2][FadeChunk] = {};
    float discard[2][FadeChunk] = {};

    double sampleRate = 0.0;
    bool started = false;          // the first block since activation has run
    bool changePending = false;    // the wanted settings or precision differ from the path heard
    ControlValues applied{};       // controls the settings in force came from
    float raw[ControlCount] = {};  // the ports' values as last read, unchecked (a missing port keeps its value)
    bool fileActive = false;       // a preset file's settings are in force
    bool fileChanged = false;      // a file was loaded or unloaded since the last block
    FileBlocks file;
};

// Null when the rate is unusable or memory runs out.
EqCore* CoreCreate(double sampleRate);
void CoreFree(EqCore* core);

// Filter memory and the input ring cleared; the next block applies the controls at once.
void CoreActivate(EqCore* core);

// A preset file's settings (from StereqPresetUpload at the core's
// rate), or none. Audio thread, between blocks; allocates nothing.
void CoreSetFile(EqCore* core, const FileBlocks& file);
void CoreClearFile(EqCore* core);

// One block. controls: ControlPortEnd pointers by port number (null: default).
// in, out: two channel pointers each (may be the same buffers).
void CoreRun(EqCore* core, const float* const* controls, const float* const in[2], float* const out[2],
             uint32_t frames);

}  // namespace stereq_plugin
