// The cascade filter: the scalar reference kernel and the choice between it
// and the wavefront variants.
#include <atomic>

#include "cascade.h"

void RunCascadeScalar(CascadeBank* bank, const float* input, float* output, int32_t sampleCount,
                      int32_t sectionCount) {
    if (sampleCount <= 0) {
        return;
    }
    const int32_t m = ClampSectionCount(sectionCount);
    float* h = bank->history;
    for (int32_t n = 0; n < sampleCount; ++n) {
        float v = input[n];
        // Section k reads its output history H[2k+2], H[2k+3] before section
        // k+1 shifts them as its input history, so the shared words behave as
        // separate direct-form-I sections in series.
        for (int32_t k = 0; k < m; ++k) {
            const BiquadCoeffs& c = bank->sections[k];
            float* hk = h + 2 * k;
            float y = c.b0 * v;
            y = y + c.b1 * hk[0];
            y = y + c.b2 * hk[1];
            y = y + c.negA1 * hk[2];
            y = y + c.negA2 * hk[3];
            hk[1] = hk[0];
            hk[0] = v;
            v = y;
        }
        h[2 * m + 1] = h[2 * m];
        h[2 * m] = v;
        output[n] = v;
    }
}

#include "eq/vector_isa.h"
#if STEREQ_X86 || STEREQ_NEON
namespace {

CascadeVariant DetectCascadeVariant() {
#if STEREQ_X86
    // __builtin_cpu_supports also checks that the system saves AVX state.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? CascadeVariant::Avx2 : CascadeVariant::Sse2;
#else
    return CascadeVariant::Neon;  // part of every AArch64 processor
#endif
}

// Both set once when the library is loaded (namespace-scope values need no
// thread-safe first-use guard, which would pull in a threads library on
// Windows). The active one is read by a plain branch in every call.
const CascadeVariant bestVariant = DetectCascadeVariant();
std::atomic<int32_t> activeVariant{static_cast<int32_t>(bestVariant)};

}  // namespace

CascadeVariant BestCascadeVariant() { return bestVariant; }

bool CascadeVariantRuns(CascadeVariant variant) {
    switch (variant) {
    case CascadeVariant::Scalar: return true;
#if STEREQ_X86
    case CascadeVariant::Sse2: return true;
    case CascadeVariant::Avx2: return bestVariant == CascadeVariant::Avx2;
#else
    case CascadeVariant::Neon: return true;
#endif
    default: return false;
    }
}

CascadeVariant ActiveCascadeVariant() {
    return static_cast<CascadeVariant>(activeVariant.load(std::memory_order_relaxed));
}

CascadeVariant UseCascadeVariant(CascadeVariant variant) {
    if (!CascadeVariantRuns(variant)) {
        variant = BestCascadeVariant();
    }
    activeVariant.store(static_cast<int32_t>(variant), std::memory_order_relaxed);
    return variant;
}

void RunCascadePairWith(CascadeVariant variant, CascadeBank* left, CascadeBank* right, const float* const input[2],
                        float* const output[2], int32_t sampleCount, int32_t sectionCount) {
    const int32_t m = ClampSectionCount(sectionCount);
    // No sections is a copy that keeps the last two inputs; the scalar loop
    // does it at memory speed already.
    if (sampleCount <= 0 || m == 0 || variant == CascadeVariant::Scalar) {
        RunCascadeScalar(left, input[0], output[0], sampleCount, m);
        RunCascadeScalar(right, input[1], output[1], sampleCount, m);
#if STEREQ_X86
    } else if (variant == CascadeVariant::Avx2) {
        RunWavefrontAvx2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
    } else {
        RunWavefrontSse2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
#else
    } else {
        RunWavefrontNeon(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
#endif
    }
}

#else  // other processors run the portable kernel

CascadeVariant BestCascadeVariant() { return CascadeVariant::Scalar; }
bool CascadeVariantRuns(CascadeVariant variant) { return variant == CascadeVariant::Scalar; }
CascadeVariant ActiveCascadeVariant() { return CascadeVariant::Scalar; }
CascadeVariant UseCascadeVariant(CascadeVariant) { return CascadeVariant::Scalar; }

void RunCascadePairWith(CascadeVariant, CascadeBank* left, CascadeBank* right, const float* const input[2],
                        float* const output[2], int32_t sampleCount, int32_t sectionCount) {
    RunCascadeScalar(left, input[0], output[0], sampleCount, sectionCount);
    RunCascadeScalar(right, input[1], output[1], sampleCount, sectionCount);
}

#endif

void RunCascadePair(CascadeBank* left, CascadeBank* right, const float* const input[2], float* const output[2],
                    int32_t sampleCount, int32_t sectionCount) {
    RunCascadePairWith(ActiveCascadeVariant(), left, right, input, output, sampleCount, sectionCount);
}

void RunCascade(CascadeBank* bank, const float* input, float* output, int32_t sampleCount, int32_t sectionCount) {
    if (ActiveCascadeVariant() == CascadeVariant::Scalar) {
        RunCascadeScalar(bank, input, output, sampleCount, sectionCount);
        return;
    }
    // One channel in both lanes: the twin computes the same values, which
    // land on the same output words; its history is thrown away.
    CascadeBank twin = *bank;
    const float* const in[2] = {input, input};
    float* const out[2] = {output, output};
    RunCascadePair(bank, &twin, in, out, sampleCount, sectionCount);
}
