// The double wavefront for baseline x86-64: one section per register.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "eq/x86/wavefront_double_ops.h"

void RunWavefrontSse2(DoubleBank* left, DoubleBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    DoubleBank* const banks[2] = {left, right};
    RunWavefrontFor<PickDoubleSse2>(sectionCount, banks, DoubleFloatBlock{{inL, inR, outL, outR}}, sampleCount);
}

#endif
