// The cascade filter: the float bank's entries to the per-block steps of
// cascade_steps.h, and the choice of variant, made once at load.
#include <atomic>

#include "cascade.h"
#include "eq/cascade_steps.h"

void RunCascadeScalar(CascadeBank* bank, const float* input, float* output, int32_t sampleCount,
                      int32_t sectionCount) {
    RunCascadeScalarOn(bank, input, output, sampleCount, sectionCount);
}

#if STEREQ_X86 || STEREQ_NEON || STEREQ_WASM_SIMD
namespace {

CascadeVariant DetectCascadeVariant() {
#if STEREQ_X86
    // __builtin_cpu_supports also checks that the system saves AVX state.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? CascadeVariant::Avx2 : CascadeVariant::Sse2;
#elif STEREQ_NEON
    return CascadeVariant::Neon;  // part of every AArch64 processor
#else
    return CascadeVariant::WasmSimd;  // the module runs only where SIMD128 does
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
#elif STEREQ_NEON
    case CascadeVariant::Neon: return true;
#else
    case CascadeVariant::WasmSimd: return true;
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

#else  // other processors run the portable kernel

CascadeVariant BestCascadeVariant() { return CascadeVariant::Scalar; }
bool CascadeVariantRuns(CascadeVariant variant) { return variant == CascadeVariant::Scalar; }
CascadeVariant ActiveCascadeVariant() { return CascadeVariant::Scalar; }
CascadeVariant UseCascadeVariant(CascadeVariant) { return CascadeVariant::Scalar; }

#endif

void RunCascadePairWith(CascadeVariant variant, CascadeBank* left, CascadeBank* right, const float* const input[2],
                        float* const output[2], int32_t sampleCount, int32_t sectionCount) {
    RunCascadePairOn(variant, left, right, input, output, sampleCount, sectionCount);
}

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
