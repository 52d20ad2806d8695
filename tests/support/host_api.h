// Loads the stereq shared library at run time, as a host does (dlopen or
// LoadLibrary), and forwards to its six exports. Behaviour tests call only
// these, so the same tests prove the Linux .so and the Windows DLL.
#pragma once

#include <stereq/stereq.h>

namespace host {

EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate);
int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved,
                     uint32_t sampleRate);
int32_t Deallocate(EffectInstance* e);
int32_t SetParam(EffectInstance* e, uint32_t id, const void* value);
int32_t GetParam(EffectInstance* e, uint32_t id);
int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount);

}  // namespace host
