// The double wavefront for processors with AVX2: two sections per 256-bit
// register from three sections up (fewer gain nothing from the wider
// registers). Built with -mavx2 and never FMA.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include <immintrin.h>

#include <type_traits>

#include "eq/x86/wavefront_double_ops.h"

namespace {

struct DoubleOps256 {
    using Value = double;
    using Vec = __m256d;
    using Lag = __m256d;
    static constexpr int32_t Pairs = 2;
    static constexpr int32_t PreparedInMemoryFrom = DoubleOps128::PreparedInMemoryFrom;

    static Vec Lanes(const double* d) { return _mm256_setr_pd(d[0], d[1], d[2], d[3]); }
    static Lag LagLanes(const int32_t* v) { return _mm256_setr_pd(v[0], v[1], v[2], v[3]); }
    static void Store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static Vec Zero() { return _mm256_setzero_pd(); }
    static Vec Mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    // The masks are all ones or all zeros per lane, so this is a bit select.
    static Vec Select(Vec on, Vec a, Vec b) { return _mm256_blendv_pd(b, a, on); }
    static Lag Broadcast(int32_t t) { return _mm256_set1_pd(t); }
    static Vec Greater(Lag a, Lag b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Vec FromPair(__m128d frame) { return _mm256_castpd128_pd256(frame); }
    // Pair 0 from pair 0 of input, pair 1 from pair 0 of last.
    static Vec ShiftIn(Vec input, Vec last) { return _mm256_permute2f128_pd(input, last, 0x20); }
    template <int32_t P>
    static __m128d PairAt(Vec v) {
        return P == 0 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    }
    static double FrameLane(__m128d f, int32_t channel) { return DoubleOps128::FrameLane(f, channel); }
};

template <int32_t M>
struct PickDoubleAvx2 {
    using Ops = std::conditional_t<(M <= 2), DoubleOps128, DoubleOps256>;
};

}  // namespace

void RunWavefrontAvx2(DoubleBank* left, DoubleBank* right, const float* inL, const float* inR, float* outL,
                      float* outR, int32_t sampleCount, int32_t sectionCount) {
    DoubleBank* const banks[2] = {left, right};
    RunWavefrontFor<PickDoubleAvx2>(sectionCount, banks, DoubleFloatBlock{{inL, inR, outL, outR}}, sampleCount);
    _mm256_zeroupper();
}

#endif
