// Floating-point modes belong to the caller: every call must leave MXCSR as
// it found it, and with flush-to-zero and denormals-are-zero set the outputs
// may differ from the default mode only where values are subnormal (or are
// the tiny remains of a flushed tail, amplified at most by the later
// sections' gain). Integer outputs must not differ.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>

#include "call_script.h"

namespace {

constexpr unsigned FlushToZero = 0x8000, DenormalsAreZero = 0x0040;

struct ModeHooks : proof::Hooks {
    unsigned csr = 0;
    int changedModes = 0;
    std::vector<float>* floats = nullptr;         // 32-bit blocks, both channels
    std::vector<unsigned char>* integers = nullptr;  // 16- and 24-bit blocks
    void Before() { csr = _mm_getcsr(); }
    void After() {
        // Exception flags are sticky and may be raised by the library's own
        // arithmetic; the modes and masks must be exactly as they were.
        if ((_mm_getcsr() & ~0x3Fu) != (csr & ~0x3Fu)) ++changedModes;
    }
    void Block(const proof::Format& f, const unsigned char* out, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < 2; ++c) {
                const size_t at = (f.interleaved ? i * f.channels + c : c * frames + i) * f.Bytes();
                if (f.bits == 32) {
                    float v;
                    std::memcpy(&v, out + at, 4);
                    floats->push_back(v);
                } else {
                    integers->insert(integers->end(), out + at, out + at + f.Bytes());
                }
            }
        }
    }
};

struct Recorded {
    std::vector<float> floats;
    std::vector<unsigned char> integers;
};

// A script's every equalised output sample, in one mode.
Recorded Outputs(uint64_t seed, unsigned mode, int* changedModes) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~(FlushToZero | DenormalsAreZero)) | mode);
    Recorded recorded;
    ModeHooks hooks;
    hooks.floats = &recorded.floats;
    hooks.integers = &recorded.integers;
    {
        proof::Script<ModeHooks> script(seed, 3000, hooks, static_cast<int>(seed % 6));
        for (int i = 0; i < 300; ++i) script.Step();
    }
    *changedModes += hooks.changedModes;
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, ((saved & ~(FlushToZero | DenormalsAreZero)) | mode) & ~0x3Fu);
    _mm_setcsr(saved);
    return recorded;
}

// A decaying tail reaches the subnormal range: an impulse, then silence,
// through resonant band and coefficient settings, float samples.
std::vector<float> Tail(unsigned mode, const std::vector<float>& settings, uint32_t precision = PrecisionSingle) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~(FlushToZero | DenormalsAreZero)) | mode);
    EffectInstance* e = host::InitEffect(32, 2, 1, 48000);
    host::SetParam(e, ParamPrecision, &precision);
    host::SetParam(e, ParamEqSettings, settings.data());
    std::vector<float> in(2 * 4000, 0.0f), out(in.size()), all;
    in[0] = 1.0f;
    in[1] = -0.5f;
    for (int block = 0; block < 20; ++block) {
        host::Process(in.data(), out.data(), e, 4000);
        all.insert(all.end(), out.begin(), out.end());
        in[0] = in[1] = 0.0f;
    }
    host::Deallocate(e);
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, ((saved & ~(FlushToZero | DenormalsAreZero)) | mode) & ~0x3Fu);
    _mm_setcsr(saved);
    return all;
}

// Below 2^-102 a float's last bit is finer than the smallest normal, so a
// flushed subnormal product can change it; above, it cannot.
constexpr float SubnormalScale = FLT_MIN * 16777216.0f;

struct Difference {
    size_t samples = 0, subnormal = 0, differSubnormal = 0, differTiny = 0, differOther = 0;
    float largest = 0.0f;
};

Difference Compare(const std::vector<float>& normal, const std::vector<float>& flushed) {
    Difference d;
    d.samples = normal.size();
    for (size_t i = 0; i < normal.size(); ++i) {
        const float a = std::fabs(normal[i]);
        const bool subnormal = a != 0.0f && a < FLT_MIN;
        d.subnormal += subnormal;
        if (Bits(normal[i]) == Bits(flushed[i])) continue;
        d.largest = std::max({d.largest, a, std::fabs(flushed[i])});
        if (subnormal) {
            ++d.differSubnormal;
        } else if (std::max(a, std::fabs(flushed[i])) < SubnormalScale) {
            ++d.differTiny;
        } else {
            ++d.differOther;
        }
    }
    std::printf("%zu float samples, %zu subnormal; differ under FTZ/DAZ: %zu subnormal, %zu below 2^-102, %zu "
                "other; largest differing magnitude %g\n",
                d.samples, d.subnormal, d.differSubnormal, d.differTiny, d.differOther, d.largest);
    return d;
}

TEST(FloatingPointModes, CallsKeepTheCallersModes) {
    for (unsigned mode : {0u, FlushToZero, DenormalsAreZero, FlushToZero | DenormalsAreZero, 0x6000u /* toward zero */}) {
        int changed = 0;
        Outputs(7, mode, &changed);
        EXPECT_EQ(changed, 0) << "mode " << mode;
    }
}

TEST(FloatingPointModes, FlushToZeroChangesOnlySubnormalFloatOutputs) {
    const std::vector<float> resonant = {0.0f, 3.0f, 0.0f, 200.0f, 8.0f, 12.0f, 11.0f, 50.0f, 0.7f, 0.0f, 6.0f,
                                         5000.0f, 20.0f, -6.0f, 11.0f};
    const std::vector<float> poles = {0.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.8f, -0.9025f, 0.5f, 0.1f, 0.0f, 0.6f, 0.0f};
    for (const auto* settings : {&resonant, &poles}) {
        // In double mode the filter memory decays far below the float range
        // before it reaches double subnormals; the rounded output enters the
        // float subnormals all the same.
        for (uint32_t precision : {PrecisionSingle, PrecisionDouble}) {
            const std::vector<float> normal = Tail(0, *settings, precision);
            const std::vector<float> flushed = Tail(FlushToZero | DenormalsAreZero, *settings, precision);
            const Difference d = Compare(normal, flushed);
            EXPECT_GT(d.subnormal, 0u);  // the tail does reach the range in question
            EXPECT_EQ(d.differOther, 0u) << "precision " << precision;
        }
    }
}

TEST(FloatingPointModes, RandomScriptsDifferOnlyInSubnormalFloatSamples) {
    int changed = 0;
    for (uint64_t seed = 3; seed <= 10; ++seed) {
        const Recorded normal = Outputs(seed, 0, &changed);
        const Recorded flushed = Outputs(seed, FlushToZero | DenormalsAreZero, &changed);
        ASSERT_EQ(normal.floats.size(), flushed.floats.size());
        // Later sections may amplify a flushed difference by at most their
        // gain (ten bands of 24 dB, 10^12), so it stays far below any level
        // a host could hear or an integer format could hold.
        EXPECT_LT(Compare(normal.floats, flushed.floats).largest, SubnormalScale * 1e12f) << "seed " << seed;
        EXPECT_TRUE(normal.integers == flushed.integers) << "seed " << seed;
        std::printf("seed %llu: %zu integer output bytes, identical: %s\n", static_cast<unsigned long long>(seed),
                    normal.integers.size(), normal.integers == flushed.integers ? "yes" : "no");
    }
    EXPECT_EQ(changed, 0);
}

}  // namespace
