/* How many frames a stereq fade takes from full gain to its silent frame
 * (the first frame whose step would take the gain below 0, which has gain 0
 * and carries the bypass switch), computed with the library's own
 * single-precision steps. Build with -ffp-contract=off so that the compiler
 * does not fuse the steps (and, for 32-bit x86, with -msse2 -mfpmath=sse:
 * x87 registers keep the running gain wider than a float). Returns 0 for a negative fade time, which never
 * reaches silence. */
#ifndef STEREQ_EXAMPLE_FRAMES_TO_SILENCE_H
#define STEREQ_EXAMPLE_FRAMES_TO_SILENCE_H

#include <stdint.h>

static uint32_t FramesToSilence(int32_t fadeMs, uint32_t sampleRate) {
    const float rampTime = (float)fadeMs / 1000.0f;
    const float rampRate = -(2.0f / rampTime);
    const float step = (1.0f / (float)sampleRate) * rampRate;
    float gain = 1.0f;
    uint32_t frames = 0;
    if (!(rampRate < 0.0f)) return 0;
    do {
        gain = step + gain;
        ++frames;
    } while (!(gain < 0.0f));
    return frames;
}

#endif
