// The host:: calls bound straight to the library's objects linked into the
// fuzzer, so that coverage instrumentation sees the library's own branches.
#include "host_api.h"

#include "eq/cascade.h"
#include "fuzz_support.h"

namespace fuzz {
void UseKernel(uint8_t choice) { UseCascadeVariant(static_cast<CascadeVariant>(choice % 3)); }
}  // namespace fuzz

namespace host {
EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate) {
    return ::InitEffect(bitsPerSample, channels, interleaved, sampleRate);
}
int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved,
                     uint32_t sampleRate) {
    return ::ReinitEffect(e, bitsPerSample, channels, interleaved, sampleRate);
}
int32_t Deallocate(EffectInstance* e) { return ::Deallocate(e); }
int32_t SetParam(EffectInstance* e, uint32_t id, const void* value) { return ::SetParam(e, id, value); }
int32_t GetParam(EffectInstance* e, uint32_t id) { return ::GetParam(e, id); }
int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    return ::Process(input, output, e, frameCount);
}
}  // namespace host
