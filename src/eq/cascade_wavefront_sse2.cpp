// The wavefront cascade for baseline x86-64: two sections per register.
#if defined(__x86_64__) || defined(_M_X64)

#include "cascade_wavefront.h"

namespace {
template <int32_t M>
struct PickSse2 {
    using Ops = Ops128;
};
}  // namespace

void RunWavefrontSse2(CascadeBank* left, CascadeBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    CascadeBank* const banks[2] = {left, right};
    RunWavefrontFor<PickSse2>(sectionCount, banks, inL, inR, outL, outR, sampleCount);
}

#endif
