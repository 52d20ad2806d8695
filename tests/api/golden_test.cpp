// Fixed answers: hashes of designed sections and of processed streams that
// every build (Linux, Windows, any optimisation level or kernel variant) must
// reproduce bit for bit.
#include "api_fixture.h"
#include "fnv_hash.h"

namespace {

TEST(Golden, DesignedSectionsOverAGridOfBands) {
    Fnv hash;
    const int types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40};
    for (float f = 10.0f; f < 24000.0f; f *= 1.05f) {
        for (float g = -24.0f; g <= 24.0f; g += 1.3f) {
            for (int t : types) {
                BiquadCoeffs c;
                DesignBiquad(f, g, 0.71f, t, 48000.0f, &c);
                hash.AddWords(&c, sizeof(c), 4);
            }
        }
    }
    EXPECT_EQ(hash.h, 5179947025141203817ull);
}

// The double designer over the same grid: our own tan and 10^x make it the
// same on every platform.
TEST(Golden, DoubleDesignedSectionsOverAGridOfBands) {
    Fnv hash;
    const int types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40};
    for (float f = 10.0f; f < 24000.0f; f *= 1.05f) {
        for (float g = -24.0f; g <= 24.0f; g += 1.3f) {
            for (int t : types) {
                DoubleCoeffs c;
                DesignBiquadDouble(f, g, 0.71f, t, 48000.0, &c);
                hash.AddWords(&c, sizeof(c), 8);
            }
        }
    }
    EXPECT_EQ(hash.h, 7990201817496289680ull);
}

// Every format and layout, band and coefficient settings, a fade across
// several blocks, through the loaded library; in double mode when asked
// (single mode never sets the parameter, as a host that knows nothing of it).
uint64_t StreamHash(uint8_t bits, uint8_t layout, bool doublePrecision = false) {
    Effect e(bits, layout, 44100);
    const uint32_t mode = PrecisionDouble;
    if (doublePrecision) EXPECT_EQ(host::SetParam(e, ParamPrecision, &mode), 0);
    const size_t bytes = bits / 8;
    const int frames = 480, blocks = 40;
    std::vector<unsigned char> left(frames * bytes), right(frames * bytes), inter(2 * frames * bytes);
    std::vector<unsigned char> outL(left.size()), outR(right.size()), outI(inter.size());
    TestRandom rng(bits * 10 + layout);
    Fnv hash;
    for (int b = 0; b < blocks; ++b) {
        if (b == 0) EXPECT_EQ(Upload(e, SomeBands()), 0);
        if (b == 10) EXPECT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
        if (b == 25) EXPECT_EQ(Upload(e, CoefficientBlock(0.0f, 2.0f, {{0.9f, -1.6f, 0.72f, 1.7f, -0.75f}, {1.2f, 0, 0, 0, 0}})), 0);
        if (b == 28) EXPECT_EQ(SetFlags(e, BypassFade), 0);
        for (auto* buffer : {&left, &right, &inter}) {
            for (size_t i = 0; i < buffer->size(); i += bytes) {
                const float v = rng.Uniform(-0.9f, 0.9f);
                if (bits == 32) {
                    std::memcpy(buffer->data() + i, &v, 4);
                } else {
                    const auto s = static_cast<int32_t>(v * (bits == 16 ? 32767.0f : 8388607.0f));
                    for (size_t k = 0; k < bytes; ++k) (*buffer)[i + k] = static_cast<unsigned char>(s >> (8 * k));
                }
            }
        }
        if (layout) {
            EXPECT_EQ(host::Process(inter.data(), outI.data(), e, frames), 0);
            hash.AddSamples(outI.data(), outI.size(), bytes);
        } else {
            const void* in[2] = {left.data(), right.data()};
            void* out[2] = {outL.data(), outR.data()};
            EXPECT_EQ(host::Process(in, out, e, frames), 0);
            hash.AddSamples(outL.data(), outL.size(), bytes);
            hash.AddSamples(outR.data(), outR.size(), bytes);
        }
    }
    return hash.h;
}

TEST(Golden, ProcessedStreams) {
    const struct {
        uint8_t bits, layout;
        uint64_t hash;
    } cases[] = {{16, 0, 5056720214875385436ull}, {16, 1, 383745919899277730ull},
                   {24, 0, 16305623667970925820ull}, {24, 1, 12320500271041939048ull},
                   {32, 0, 974905006436121285ull}, {32, 1, 9165862978747841451ull}};
    for (const auto& c : cases) EXPECT_EQ(StreamHash(c.bits, c.layout), c.hash) << int(c.bits) << " " << int(c.layout);
}

TEST(Golden, ProcessedStreamsInDoubleMode) {
    const struct {
        uint8_t bits, layout;
        uint64_t hash;
    } cases[] = {{16, 0, 6126837360035695064ull}, {16, 1, 1216895580612170286ull},
                   {24, 0, 1237392759122476615ull}, {24, 1, 5857220261707628979ull},
                   {32, 0, 17292974551264887803ull}, {32, 1, 7581394204556215656ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(StreamHash(c.bits, c.layout, true), c.hash) << int(c.bits) << " " << int(c.layout);
    }
}

}  // namespace
