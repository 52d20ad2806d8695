// What both plugins do per block: read the controls, turn a change into a
// switch between two paths, and equalise with flush-to-zero and
// denormals-are-zero set for the duration of the block.
//
// The equalising, the switches between settings and the `enabled` fade are
// the host library's live equaliser's (StereqLive, 32-bit planar): the curve
// plays on a chain of engine instances (one for ten filters or fewer, which
// is the engine's own output, up to four for a preset file of up to forty);
// a change of the settings or of the precision goes to the standby chain,
// which settles on the most recent input and takes over through a 20 ms
// crossfade. A change asked for while a crossfade runs waits for it to end;
// several waiting changes collapse into the latest.
//
// `enabled` is the live equaliser's dry/wet fade over the same 20 ms; the
// chains keep running while disabled, so switching back crossfades to the
// very output they would have had.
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

struct EqCore {
    StereqLive* live = nullptr;
    double sampleRate = 0.0;
    bool started = false;          // the first block since activation has run
    uint32_t precision = PrecisionSingle;  // the mode last given to the live equaliser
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
// Not on the audio thread (it clears the ring).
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
