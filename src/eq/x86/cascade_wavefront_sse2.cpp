// The wavefront cascade for baseline x86-64: two sections per register.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "eq/x86/wavefront_ops_sse2.h"

void RunWavefrontSse2(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    CascadeBank* const banks[2] = {left, right};
    RunWavefrontFor<PickSse2>(sectionCount, banks, FloatBlock{inL, inR, outL, outR}, sampleCount);
}

#endif
