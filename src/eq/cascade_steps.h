// The cascade's per-block steps written once for both bank types, the float
// CascadeBank and the double mode's DoubleBank (same layout, same order of
// operations, lanes of their own precision): the scalar reference kernel,
// the choice of variant, ApplyEq and the poisoned-history reset. The public
// functions in cascade.h and cascade_double.h instantiate them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "eq/cascade.h"
#include "eq/cascade_double.h"
#include "eq/vector_isa.h"

// Samples enter widened to the bank's precision and leave rounded to float
// (both exact for the float bank).
template <class Bank>
void RunCascadeScalarOn(Bank* bank, const float* input, float* output, int32_t sampleCount, int32_t sectionCount) {
    using Value = std::remove_reference_t<decltype(bank->history[0])>;
    if (sampleCount <= 0) {
        return;
    }
    const int32_t m = ClampSectionCount(sectionCount);
    Value* h = bank->history;
    for (int32_t n = 0; n < sampleCount; ++n) {
        Value v = input[n];
        // Section k reads its output history H[2k+2], H[2k+3] before section
        // k+1 shifts them as its input history, so the shared words behave as
        // separate direct-form-I sections in series.
        for (int32_t k = 0; k < m; ++k) {
            const auto& c = bank->sections[k];
            Value* hk = h + 2 * k;
            Value y = c.b0 * v;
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
        output[n] = static_cast<float>(v);
    }
}

// Both channels with the given variant (one the processor runs). The
// wavefront entries are overloaded by bank type; the double mode has no NEON
// or SIMD128 kernel and runs the scalar one there.
template <class Bank>
void RunCascadePairOn(CascadeVariant variant, Bank* left, Bank* right, const float* const input[2],
                      float* const output[2], int32_t sampleCount, int32_t sectionCount) {
    const int32_t m = ClampSectionCount(sectionCount);
    // No sections is a copy that keeps the last two inputs; the scalar loop
    // does it at memory speed already.
    if (sampleCount > 0 && m > 0) {
#if STEREQ_X86
        if (variant == CascadeVariant::Avx2) {
            RunWavefrontAvx2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
            return;
        }
        if (variant == CascadeVariant::Sse2) {
            RunWavefrontSse2(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
            return;
        }
#elif STEREQ_NEON
        if constexpr (std::is_same_v<Bank, CascadeBank>) {
            if (variant == CascadeVariant::Neon) {
                RunWavefrontNeon(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
                return;
            }
        }
#elif STEREQ_WASM_SIMD
        if constexpr (std::is_same_v<Bank, CascadeBank>) {
            if (variant == CascadeVariant::WasmSimd) {
                RunWavefrontWasm(left, right, input[0], input[1], output[0], output[1], sampleCount, m);
                return;
            }
        }
#endif
    }
    (void)variant;
    RunCascadeScalarOn(left, input[0], output[0], sampleCount, m);
    RunCascadeScalarOn(right, input[1], output[1], sampleCount, m);
}

template <class Bank>
void ApplyEqOn(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
               Bank* left, Bank* right) {
    if (frameCount <= 0) {
        return;
    }
    if (IsFlat(active)) {
        std::memcpy(outputs[0], inputs[0], sizeof(float) * static_cast<size_t>(frameCount));
        std::memcpy(outputs[1], inputs[1], sizeof(float) * static_cast<size_t>(frameCount));
        return;
    }
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    RunCascadePairOn(ActiveCascadeVariant(), left, right, inputs, outputs, frameCount, sections);
}

// Whether any of the words is an infinity or a NaN (all exponent bits set),
// tested on the bits without an early exit, so that the compiler tests many
// words at once: this runs on every block. A double's exponent lies in its
// upper 32 bits, which keeps the test to 32-bit lanes.
template <class Value>
bool AnyNotFinite(const Value* words, int32_t count) {
    constexpr uint32_t Exponent = sizeof(Value) == 4 ? 0x7f800000u : 0x7ff00000u;
    uint32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::conditional_t<sizeof(Value) == 4, uint32_t, uint64_t> bits;
        std::memcpy(&bits, &words[i], sizeof(bits));
        const auto upper = static_cast<uint32_t>(bits >> (8 * sizeof(bits) - 32));
        found |= (upper & Exponent) == Exponent;
    }
    return found != 0;
}

template <class Bank>
void ClearPoisonedHistoryOn(const EqSettings& active, Bank* left, Bank* right) {
    if (IsFlat(active)) {
        return;
    }
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    for (Bank* bank : {left, right}) {
        if (AnyNotFinite(bank->history, 2 * sections + 2)) {
            std::memset(bank->history, 0, sizeof(bank->history));
        }
    }
}
