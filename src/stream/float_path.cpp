#include <algorithm>
#include <cstring>

#include "stream_process.h"

namespace {

float LoadFloat(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void StoreFloat(unsigned char* p, float v) { std::memcpy(p, &v, sizeof(v)); }

}  // namespace

int32_t ProcessFloat(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    // Read once: a fade that switches mid-block only affects the next call.
    const int32_t bypassed = e->bypass;
    const ChannelCursor in = LocateChannels(e, input, sizeof(float));
    const ChannelCursor out = LocateChannels(e, output, sizeof(float));
    float* const* scratchIn = e->inputScratch;
    float* const* scratchOut = e->outputScratch;
    const float* const* source = bypassed == 0 ? scratchOut : scratchIn;

    // Longer blocks run in work-buffer-sized pieces; results equal one pass
    // with unlimited buffers because the history and fade carry over.
    for (int32_t start = 0; start < frameCount; start += FrameLimit) {
        const int32_t n = std::min<int32_t>(FrameLimit, frameCount - start);
        const size_t inOffset = static_cast<size_t>(start) * in.stride;
        const size_t outOffset = static_cast<size_t>(start) * out.stride;
        for (int32_t i = 0; i < n; ++i) {
            scratchIn[0][i] = LoadFloat(in.left + inOffset + static_cast<size_t>(i) * in.stride);
            scratchIn[1][i] = LoadFloat(in.right + inOffset + static_cast<size_t>(i) * in.stride);
        }
        if (bypassed == 0) {
            ApplyEq(scratchIn, scratchOut, n, e->active, &e->bankLeft, &e->bankRight);
        }
        for (int32_t i = 0; i < n; ++i) {
            StepRamp(e);
            const float g = e->rampGain;
            const size_t at = outOffset + static_cast<size_t>(i) * out.stride;
            StoreFloat(out.left + at, g * source[0][i]);
            StoreFloat(out.right + at, g * source[1][i]);
        }
    }
    if (bypassed == 0) {
        ClearPoisonedHistory(e->active, &e->bankLeft, &e->bankRight);
    }
    return StereqOk;
}
