// Creation, format switch and destruction. Every allocation an instance ever
// makes happens in InitEffect, as one cleanup ladder: a failure at any rung
// frees exactly what the rungs above it took.
#include <cstdlib>
#include <cstring>

#include "effect_instance.h"

namespace {

constexpr size_t ScratchBytes = sizeof(float) * FrameLimit;

void ResetFadeState(EffectInstance* e) {
    e->rampGain = 1.0f;
    e->bypass = 0;
    e->pendingBypass = 0;
    e->rampRate = 0.0f;
    e->rampTime = 0.6f;
}

// Frees the buffers that exist, in the documented order, then the arrays.
void ReleaseScratch(EffectInstance* e) {
    for (int channel = 0; channel < 2; ++channel) {
        if (e->inputScratch != nullptr) {
            std::free(e->inputScratch[channel]);
        }
        if (e->outputScratch != nullptr) {
            std::free(e->outputScratch[channel]);
        }
    }
    std::free(e->inputScratch);
    std::free(e->outputScratch);
}

bool AllocateScratch(EffectInstance* e) {
    e->inputScratch = static_cast<float**>(std::calloc(2, sizeof(float*)));
    if (e->inputScratch == nullptr) {
        return false;
    }
    e->outputScratch = static_cast<float**>(std::calloc(2, sizeof(float*)));
    if (e->outputScratch == nullptr) {
        return false;
    }
    for (int channel = 0; channel < 2; ++channel) {
        e->inputScratch[channel] = static_cast<float*>(std::malloc(ScratchBytes));
        if (e->inputScratch[channel] == nullptr) {
            return false;
        }
        e->outputScratch[channel] = static_cast<float*>(std::malloc(ScratchBytes));
        if (e->outputScratch[channel] == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" STEREQ_API EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved,
                                                 uint32_t sampleRate) {
    if (!IsSupportedSampleSize(bitsPerSample) || channels != 2) {
        return nullptr;
    }
    auto* e = static_cast<EffectInstance*>(std::malloc(sizeof(EffectInstance)));
    if (e == nullptr) {
        return nullptr;
    }
    // Zeroed so that padding is deterministic and a half-built instance can
    // be released by the same code as a whole one.
    std::memset(e, 0, sizeof(*e));
    e->bitsPerSample = bitsPerSample;
    e->channels = 2;
    e->interleaved = interleaved;
    e->sampleRate = sampleRate;
    LoadDefaultSettings(e, static_cast<float>(sampleRate));
    ResetFadeState(e);
    if (!AllocateScratch(e)) {
        ReleaseScratch(e);
        std::free(e);
        return nullptr;
    }
    return e;
}

extern "C" STEREQ_API int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels,
                                           uint8_t interleaved, uint32_t sampleRate) {
    // Formats Process cannot handle are refused up front, so no later call can
    // be asked to walk a buffer with a stride it does not understand.
    if (e == nullptr || !IsSupportedSampleSize(bitsPerSample) || channels < 2) {
        return StereqRefused;
    }
    e->bitsPerSample = bitsPerSample;
    e->channels = channels;
    e->interleaved = interleaved;
    e->sampleRate = sampleRate;
    LoadDefaultSettings(e, static_cast<float>(sampleRate));
    ResetFadeState(e);
    return StereqOk;
}

extern "C" STEREQ_API int32_t Deallocate(EffectInstance* e) {
    if (e == nullptr) {
        return StereqOk;
    }
    ReleaseScratch(e);
    std::free(e);
    return StereqOk;
}
