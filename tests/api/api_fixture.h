// Shared helpers for the behaviour tests: an owned instance, settings blocks
// of exact size, and a look at the instance record so that "changes nothing"
// can be checked byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_api.h"
#include "interface/effect_instance.h"
#include "reference_filters.h"

struct Effect {
    EffectInstance* e;
    Effect(uint8_t bits, uint8_t interleaved = 1, uint32_t rate = 48000)
        : e(host::InitEffect(bits, 2, interleaved, rate)) {
        EXPECT_NE(e, nullptr);
    }
    ~Effect() { host::Deallocate(e); }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    operator EffectInstance*() const { return e; }
    EffectInstance* operator->() const { return e; }

    // The whole record except the work buffers' contents, which carry no meaning.
    std::vector<unsigned char> Snapshot() const {
        std::vector<unsigned char> bytes(sizeof(EffectInstance));
        std::memcpy(bytes.data(), e, sizeof(EffectInstance));
        return bytes;
    }
};

// A settings block holding exactly the words its header calls for.
inline std::vector<float> BandBlock(float flat, float count, std::vector<BandSpec> bands) {
    std::vector<float> w = {flat, count, 0.0f};
    for (const BandSpec& b : bands) w.insert(w.end(), {b.frequency, b.q, b.gainDb, b.type});
    return w;
}

inline std::vector<float> CoefficientBlock(float flat, float count, std::vector<BiquadCoeffs> sections,
                                           float coeffMode = 1.0f) {
    std::vector<float> w = {flat, count, coeffMode};
    for (const BiquadCoeffs& c : sections) w.insert(w.end(), {c.b0, c.b1, c.b2, c.negA1, c.negA2});
    return w;
}

inline int32_t Upload(EffectInstance* e, const std::vector<float>& block) {
    return host::SetParam(e, ParamEqSettings, block.data());
}

inline int32_t SetFlags(EffectInstance* e, uint32_t flags) { return host::SetParam(e, ParamBypass, &flags); }
inline int32_t SetRampMs(EffectInstance* e, int32_t ms) { return host::SetParam(e, ParamRampTimeMs, &ms); }

// A modest boost and cut that make every output sample differ from its input.
inline std::vector<float> SomeBands() {
    return BandBlock(0.0f, 3.0f, {{100.0f, 0.7f, 6.0f, 17.0f}, {1000.0f, 2.0f, -4.0f, 11.0f}, {8000.0f, 0.7f, 3.0f, 16.0f}});
}

inline std::vector<float> Noise(size_t n, uint64_t seed, float amplitude = 0.5f) {
    TestRandom rng(seed);
    std::vector<float> x(n);
    for (float& v : x) v = rng.Uniform(-amplitude, amplitude);
    return x;
}

// Runs one interleaved float block (frames = samples / 2) through Process.
inline std::vector<float> RunInterleaved(EffectInstance* e, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    EXPECT_EQ(host::Process(in.data(), out.data(), e, static_cast<uint16_t>(in.size() / 2)), 0);
    return out;
}
