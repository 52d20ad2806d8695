// The wavefront cascade for WebAssembly SIMD128: two sections per register.
#include "eq/vector_isa.h"
#if STEREQ_WASM_SIMD

#include "wavefront_ops_wasm.h"

void RunWavefrontWasm(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    CascadeBank* const banks[2] = {left, right};
    RunWavefrontFor<PickWasm>(sectionCount, banks, WasmFloatBlock{inL, inR, outL, outR}, sampleCount);
}

#endif
