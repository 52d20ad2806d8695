// The SIMD128 wavefront and conversions against the scalar kernel and loops
// in the WebAssembly build, run under Node by scripts/web-test.sh (no test
// framework is built for wasm). The kernel: every section count, block
// lengths around the pipeline's lead, stable and wild coefficients, tiny
// signals (subnormals) and large ones. The conversions: whole Process calls
// in every format and layout, filtering, bypassed and fading, with NaN,
// infinite and out-of-range float samples and unstable sections.
// Prints one line per failure and exits nonzero on any.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <stereq/stereq.h>

#include "eq/cascade.h"
#include "reference_filters.h"

namespace {

void Fill(TestRandom& rng, CascadeBank* bank, int sections, bool wild) {
    std::memset(bank, 0, sizeof(*bank));
    for (int k = 0; k < sections; ++k) {
        BiquadCoeffs& c = bank->sections[k];
        c.b0 = rng.Uniform(0.2f, 1.5f);
        c.b1 = rng.Uniform(-1.9f, 1.9f);
        c.b2 = rng.Uniform(-0.9f, 0.9f);
        // Stable: poles inside the unit circle; wild: anything, so values
        // grow to infinity and NaN as the scalar kernel's would.
        c.negA2 = wild ? rng.Uniform(-1.5f, 1.5f) : -rng.Uniform(0.0f, 0.98f);
        c.negA1 = wild ? rng.Uniform(-2.5f, 2.5f) : rng.Uniform(-1.0f, 1.0f) * (1.0f - c.negA2);
    }
    for (float& h : bank->history) h = rng.Uniform(-0.5f, 0.5f);
}

// One stream of `blocks` Process calls of `frames` frames with the variant
// in use; returns every output byte.
std::vector<unsigned char> Stream(CascadeVariant variant, uint8_t bits, uint8_t interleaved, int frames, int blocks,
                                  uint64_t seed) {
    UseCascadeVariant(variant);
    TestRandom rng(seed);
    EffectInstance* e = InitEffect(bits, 2, interleaved, 48000);
    const size_t bytes = bits / 8;
    std::vector<unsigned char> in(2 * frames * bytes), out(in.size()), all;
    const float bands[] = {0.0f, 3.0f, 0.0f, 100.0f, 0.7f, 6.0f, 17.0f, 1000.0f, 2.0f, -4.0f, 11.0f, 9000.0f, 0.7f, 5.0f, 16.0f};
    // Unstable sections: the output grows to infinity and NaN.
    const float wild[] = {0.0f, 2.0f, 1.0f, 1.0f, 0.5f, 0.2f, 1.9f, -0.5f, 0.8f, 0.1f, 0.0f, 1.99f, 0.3f};
    const int32_t ramp = 40;
    SetParam(e, ParamRampTimeMs, &ramp);
    for (int b = 0; b < blocks; ++b) {
        if (b == 0) SetParam(e, ParamEqSettings, bands);
        if (b == 2) {
            const uint32_t flags = BypassOn | BypassFade;
            SetParam(e, ParamBypass, &flags);
        }
        if (b == 5) {
            const uint32_t flags = BypassFade;
            SetParam(e, ParamBypass, &flags);
        }
        if (b == 8) SetParam(e, ParamEqSettings, wild);
        for (size_t i = 0; i < in.size(); i += bytes) {
            float v = rng.Uniform(-1.2f, 1.2f);
            if (bits == 32) {
                const uint64_t pick = rng.Next() % 23;
                if (pick == 0) v = std::numeric_limits<float>::quiet_NaN();
                if (pick == 1) v = std::numeric_limits<float>::infinity();
                if (pick == 2) v = -3e38f;
                if (pick == 3) v = -0.0f;
                std::memcpy(&in[i], &v, 4);
            } else {
                const auto s = static_cast<int32_t>(v * (bits == 16 ? 27000.0f : 7000000.0f));
                for (size_t k = 0; k < bytes; ++k) in[i + k] = static_cast<unsigned char>(s >> (8 * k));
            }
        }
        if (interleaved) {
            Process(in.data(), out.data(), e, static_cast<uint16_t>(frames));
        } else {
            const void* ins[2] = {in.data(), in.data() + frames * bytes};
            void* outs[2] = {out.data(), out.data() + frames * bytes};
            Process(ins, outs, e, static_cast<uint16_t>(frames));
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    Deallocate(e);
    return all;
}

}  // namespace

int main() {
    if (!CascadeVariantRuns(CascadeVariant::WasmSimd)) {
        std::printf("this build has no SIMD128 kernel\n");
        return 1;
    }
    int failures = 0;
    long cases = 0;
    TestRandom rng(2027);
    const int lengths[] = {1, 2, 3, 7, 17, 18, 19, 20, 21, 64, 255, 1024};
    for (int sections = 1; sections <= MaxSections; ++sections) {
        for (int length : lengths) {
            for (int kind = 0; kind < 4; ++kind) {
                const bool wild = kind == 1;
                const float scale = kind == 2 ? 1e-38f : (kind == 3 ? 1e30f : 1.0f);
                CascadeBank left[2], right[2];
                Fill(rng, &left[0], sections, wild);
                Fill(rng, &right[0], sections, wild);
                left[1] = left[0];
                right[1] = right[0];
                float inL[1024], inR[1024], out[2][2][1024];
                for (int i = 0; i < length; ++i) {
                    inL[i] = scale * rng.Uniform(-1.0f, 1.0f);
                    inR[i] = scale * rng.Uniform(-1.0f, 1.0f);
                }
                const float* const in[2] = {inL, inR};
                const CascadeVariant variants[2] = {CascadeVariant::Scalar, CascadeVariant::WasmSimd};
                for (int v = 0; v < 2; ++v) {
                    float* const o[2] = {out[v][0], out[v][1]};
                    RunCascadePairWith(variants[v], &left[v], &right[v], in, o, length, sections);
                }
                ++cases;
                const bool same = std::memcmp(out[0], out[1], sizeof(out[0])) == 0 &&
                                  std::memcmp(&left[0], &left[1], sizeof(CascadeBank)) == 0 &&
                                  std::memcmp(&right[0], &right[1], sizeof(CascadeBank)) == 0;
                if (!same) {
                    ++failures;
                    std::printf("differs: %d sections, %d frames, kind %d\n", sections, length, kind);
                }
            }
        }
    }
    std::printf("kernel: %ld cases, %d differ\n", cases, failures);
    int streamFailures = 0;
    long streams = 0;
    for (uint8_t bits : {16, 24, 32}) {
        for (uint8_t interleaved : {0, 1}) {
            for (int frames : {1, 3, 4, 7, 8, 9, 31, 480, 1024, 1500}) {
                const uint64_t seed = bits * 1000 + interleaved * 100 + frames;
                ++streams;
                if (Stream(CascadeVariant::Scalar, bits, interleaved, frames, 12, seed) !=
                    Stream(CascadeVariant::WasmSimd, bits, interleaved, frames, 12, seed)) {
                    ++streamFailures;
                    std::printf("Process differs: %d-bit, %s, %d frames\n", bits, interleaved ? "interleaved" : "planar", frames);
                }
            }
        }
    }
    std::printf("conversions: %ld streams, %d differ\n", streams, streamFailures);
    return failures == 0 && streamFailures == 0 ? 0 : 1;
}
