// The wavefront cascade for processors with AVX2 (wavefront_ops_avx2.h).
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "eq/x86/wavefront_ops_avx2.h"


void RunWavefrontAvx2(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    CascadeBank* const banks[2] = {left, right};
    RunWavefrontFor<PickAvx2>(sectionCount, banks, FloatBlock{inL, inR, outL, outR}, sampleCount);
    // Later SSE code in the caller runs without the AVX-to-SSE transition cost.
    _mm256_zeroupper();
}

#endif
