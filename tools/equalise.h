// Drives the library over a whole stream as a host would: one instance in the
// input's own sample format, blocks of at most StereqFrameLimit frames through
// Process, mono carried as two equal channels, bypass fades requested at
// chosen frames.
#pragma once

#include <vector>

#include "audio_io.h"
#include "eq_plan.h"

struct EqualiseOptions {
    std::vector<double> bypassFadeAt;  // seconds; each toggles the requested bypass state with a fade
    int fadeMs = -1;                   // fade length; negative keeps the library's default
    bool progress = false;             // draw a progress bar on stderr
};

// Reads `in` to its end, writes every frame to `out`. Throws std::runtime_error.
// Returns the number of frames processed.
long long EqualiseStream(AudioInput* in, AudioOutput* out, const EqUpload& upload, const EqualiseOptions& options);

// Processes interleaved stereo floats in place through a float-path instance
// at `rate` with `upload`; the building block for measurements and the demo.
void EqualiseFloatStereo(std::vector<float>* interleaved, const EqUpload& upload, double rate);
