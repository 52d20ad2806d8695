// The SIMD128 wavefront against the scalar kernel in the WebAssembly build,
// run under Node by scripts/web-test.sh (no test framework is built for
// wasm): every section count, block lengths around the pipeline's lead,
// stable and wild coefficients, tiny signals (subnormals) and large ones.
// Prints one line per failure and exits nonzero on any.
#include <cstdio>
#include <cstring>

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
    std::printf("%ld cases, %d differ\n", cases, failures);
    return failures == 0 ? 0 : 1;
}
