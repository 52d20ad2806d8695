// The wavefront cascade for AArch64: two sections per NEON register.
#include "eq/vector_isa.h"
#if STEREQ_NEON

#include "wavefront_ops_neon.h"

void RunWavefrontNeon(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    CascadeBank* const banks[2] = {left, right};
    RunWavefrontFor<PickNeon>(sectionCount, banks, NeonFloatBlock{inL, inR, outL, outR}, sampleCount);
}

#endif
