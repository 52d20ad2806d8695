// Independent references for the tests: the frequency response of a section
// evaluated in double precision, and a textbook direct-form-I section with
// its own four state words.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include <stereq/stereq.h>

std::complex<double> SectionResponse(const BiquadCoeffs& c, double frequencyHz, double sampleRate);

struct DirectFormOne {
    BiquadCoeffs c;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float Step(float x);
};

// Bit pattern helpers: tests compare floats as bits so that -0.0 and NaN count.
inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

// Deterministic pseudo-random numbers (xorshift), the same on every platform.
struct TestRandom {
    uint64_t state;
    explicit TestRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    float Uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(static_cast<double>(Next() >> 11) / 9007199254740992.0);
    }
};
