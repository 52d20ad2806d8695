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
    // NaN or infinite float input samples: replaced by 0 and counted (the
    // default), or the stream stopped with an error naming the first.
    bool stopOnNonFinite = false;
};

// Samples that reached the limit: on the 16- and 24-bit paths those at the
// engine's clip level (0.99 of full scale), on the float path those beyond
// full scale (which an integer output clips and a float output keeps).
struct ClipCount {
    long long atClipLevel = 0;
    long long beyondFullScale = 0;  // finite ones
    long long notNumbers = 0;       // output samples NaN or infinite (inputs too large for the filters)
    long long nonFiniteInput = 0;   // input samples NaN or infinite, replaced by 0
};

// Reads `in` to its end, writes every frame to `out`. Throws std::runtime_error.
// Returns the number of frames processed.
long long EqualiseStream(AudioInput* in, AudioOutput* out, const EqUpload& upload, const EqualiseOptions& options,
                         ClipCount* clips = nullptr);

// Processes interleaved stereo floats in place through a float-path instance
// at `rate` with `upload`; the building block for measurements and the demo.
void EqualiseFloatStereo(std::vector<float>* interleaved, const EqUpload& upload, double rate);
