/*
 * Runs packed 16-bit and 24-bit samples through host::Process and checks the integer results
 * exactly. Pack and Unpack convert between integers and little-endian bytes, and RunPcm joins them
 * around one interleaved call. The expected values follow the conversion path: scale to float,
 * filter, clip at 0.99, scale back, truncate. The two widths differ at the end, because 24-bit
 * output is formed at 32-bit scale and then shifted right by 8, which rounds negative values down.
 * Bypass without a fade skips this path and returns the input exactly.
 */
#include <cmath>
#include <memory>

#include "api_fixture.h"

namespace {

constexpr float Clip = 0.99f;
constexpr float P16 = 1.0f / 32767.0f;

// Writes the lowest bytes first and drops the rest: -2 in three bytes becomes FE FF FF. The cast
// to unsigned makes the shifts work on the plain bit pattern.
std::vector<unsigned char> Pack(const std::vector<int32_t>& samples, int bytes) {
    std::vector<unsigned char> out;
    for (int32_t s : samples)
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(s) >> (8 * b)));
    return out;
}

std::vector<int32_t> Unpack(const std::vector<unsigned char>& bytes, int size) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + size <= bytes.size(); i += size) {
        uint32_t u = 0;
        for (int b = 0; b < size; ++b) u |= uint32_t(bytes[i + b]) << (8 * b);
        // Moves the sample's sign bit up to bit 31, and the signed shift back then extends it:
        // with three bytes, FFFFFE becomes FFFFFE00 and then -2.
        const int shift = 32 - 8 * size;
        out.push_back(static_cast<int32_t>(u << shift) >> shift);
    }
    return out;
}

// Interleaved stereo: samples alternate left, right.
std::vector<int32_t> RunPcm(EffectInstance* e, const std::vector<int32_t>& samples, int bytes) {
    const std::vector<unsigned char> in = Pack(samples, bytes);
    // The 0xAB filling makes any byte the call fails to write stand out in the result.
    std::vector<unsigned char> out(in.size(), 0xAB);
    EXPECT_EQ(host::Process(in.data(), out.data(), e, static_cast<uint16_t>(samples.size() / 2)), 0);
    return Unpack(out, bytes);
}

// The product is about 32439.33, which truncates to 32439.
int32_t ClipLevel16() { return static_cast<int32_t>(32767.0f * Clip); }
// 0.99f times 2^31 is 2126008832, an exact multiple of 256, so the shift gives 8304722 without
// rounding and the negative level is its exact mirror.
int32_t ClipLevel24() { return static_cast<int32_t>(2147483648.0f * Clip) >> 8; }

TEST(Pcm16, DefaultsScaleEveryValueAndClipAt099) {
    Effect e(16);
    std::vector<int32_t> all;
    for (int32_t s = -32768; s <= 32767; ++s) all.push_back(s);
    std::vector<int32_t> out;
    for (size_t start = 0; start < all.size(); start += 2048) {
        const std::vector<int32_t> part(all.begin() + start, all.begin() + std::min(all.size(), start + 2048));
        const std::vector<int32_t> y = RunPcm(e, part, 2);
        out.insert(out.end(), y.begin(), y.end());
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const int32_t s = all[i];
        if (std::fabs(static_cast<float>(s) * P16) <= Clip) {
            // Unchanged or one step nearer zero: the 1/32767 scaling truncates.
            const int32_t nearer = s > 0 ? s - 1 : (s < 0 ? s + 1 : 0);
            ASSERT_TRUE(out[i] == s || out[i] == nearer) << s << " -> " << out[i];
        } else {
            // Truncation is toward zero, so both signs clip to the same magnitude.
            ASSERT_EQ(out[i], s > 0 ? ClipLevel16() : -ClipLevel16()) << s;
        }
    }
    // The list starts at -32768, so sample s sits at index 32768 + s. These three pin down which
    // values survive and which lose a step: 513 comes back just under 513 and is cut to 512.
    EXPECT_EQ(out[32768 + 1], 1);
    EXPECT_EQ(out[32768 + 513], 512);
    EXPECT_EQ(out[32768 - 513], -512);
}

TEST(Pcm24, DefaultsKeepValuesUpToTheClipLevel) {
    Effect e(24, 0);  // planar, for variety
    TestRandom rng(1);
    // Besides the extremes, the list holds the clip level and its outer neighbour for both signs,
    // where an error of one step would show.
    std::vector<int32_t> values = {0, 1, -1, 8388607, -8388608, ClipLevel24(), ClipLevel24() + 1, -ClipLevel24(),
                                   -ClipLevel24() - 1};
    while (values.size() < 4096) values.push_back(static_cast<int32_t>(rng.Next() % 16777216) - 8388608);
    // The right channel is the left one reversed, so swapped channels cannot pass. The check below
    // therefore reads yr from its far end.
    std::vector<unsigned char> l = Pack(values, 3), r = Pack(std::vector<int32_t>(values.rbegin(), values.rend()), 3);
    std::vector<unsigned char> ol(l.size()), orr(r.size());
    const void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    ASSERT_EQ(host::Process(in, out, e, static_cast<uint16_t>(values.size())), 0);
    const std::vector<int32_t> yl = Unpack(ol, 3), yr = Unpack(orr, 3);
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t s = values[i];
        // A 24-bit integer fits a float exactly and the scales are powers of two, so values inside
        // the clip level return unchanged, unlike in the 16-bit case.
        const int32_t expected = std::abs(s) <= ClipLevel24() ? s : (s > 0 ? ClipLevel24() : -ClipLevel24());
        ASSERT_EQ(yl[i], expected) << s;
        ASSERT_EQ(yr[values.size() - 1 - i], expected) << s;
    }
}

TEST(Pcm, BypassWithoutFadeIsExactAndFreezesHistory) {
    for (int bytes : {2, 3}) {
        Effect e(static_cast<uint8_t>(8 * bytes));
        ASSERT_EQ(Upload(e, SomeBands()), 0);
        RunPcm(e, {1000, -2000, 3000, 4000}, bytes);
        ASSERT_EQ(SetFlags(e, BypassOn), 0);
        const CascadeBank frozen = e->bankRight;
        const int32_t top = bytes == 2 ? 32767 : 8388607;
        // The extremes lie beyond the clip level, so they survive only if bypass avoids the
        // conversion. The remainder brings -54321 into 16-bit range as -21554 and leaves it alone
        // for 24 bits.
        const std::vector<int32_t> in = {top, -top - 1, 1, -1, 0, 12345, -54321 % top, top - 1};
        EXPECT_EQ(RunPcm(e, in, bytes), in);
        EXPECT_EQ(0, std::memcmp(&frozen, &e->bankRight, sizeof(frozen)));
    }
}

// At 4 Hz with a 1 s fade the gain moves by 0.5 per frame: 0.5 on the first
// frame of a fade, exactly 0 on the second (which does not switch yet), and
// the switch on the third, whose step would go below zero.
struct HalfGain : ::testing::Test {
    static void StartFade(EffectInstance* e) {
        // The time comes before the flags because setting the flags computes the fade rate from
        // it.
        ASSERT_EQ(SetRampMs(e, 1000), 0);
        ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    }
};

TEST_F(HalfGain, UnequalisedOutputIsGainTimesInputTruncated) {
    for (int bytes : {2, 3}) {
        Effect e(static_cast<uint8_t>(8 * bytes), 1, 4);
        // With bypass already in force, the fade dips the untouched input and returns to it, so no
        // filter or clip takes part.
        ASSERT_EQ(SetFlags(e, BypassOn), 0);
        StartFade(e);
        // The frames meet gain 0.5, gain 0 and the switch. 1001 * 0.5 is 500.5, truncated to 500
        // in both widths.
        const std::vector<int32_t> y = RunPcm(e, {1001, -1001, 7, 7, 9, 9}, bytes);
        EXPECT_EQ(y[0], 500);
        EXPECT_EQ(y[1], bytes == 2 ? -500 : -501);  // the 24-bit shift rounds toward -inf
        EXPECT_EQ(y, (std::vector<int32_t>{y[0], y[1], 0, 0, 0, 0}));
        EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    }
}

TEST_F(HalfGain, EqualisedOutputUsesTheIntegerScale) {
    Effect e(16, 1, 4);
    StartFade(e);
    const std::vector<int32_t> y = RunPcm(e, {16384, -16384, 30000, 30000, 30000, -30000, 500, 500}, 2);
    // The gain is folded into the integer scale and truncated before it meets the sample: 16383 *
    // 16384 / 32767 is 8191.75, giving 8191, where halving the sample directly would give 8192.
    const auto k = static_cast<float>(static_cast<int32_t>(32767.0f * 0.5f));  // 16383
    EXPECT_EQ(y[0], static_cast<int32_t>(k * (16384.0f * P16)));
    EXPECT_EQ(y[1], static_cast<int32_t>(k * (-16384.0f * P16)));
    // Gain 0, then the frame that reaches silence: 0 in both channels.
    EXPECT_EQ(std::vector<int32_t>(y.begin() + 2, y.begin() + 6), std::vector<int32_t>(4, 0));
    // The new state already reads back although the gain is still rising.
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    // The rest of this block still comes from the equalised source, fading in.
    EXPECT_EQ(y[6], static_cast<int32_t>(k * (500.0f * P16)));
}

// A one-section gain upload that maps the input sample 1 (2^-23 after
// scaling) onto the value `target` exactly.
std::vector<float> GainOnto(float target) { return CoefficientBlock(0.0f, 1.0f, {{target * 8388608.0f, 0, 0, 0, 0}}); }

TEST(Pcm24, TinyEqualisedValuesTruncateThenShiftTowardMinusInfinity) {
    // At 2^31 scale -1e-9 is about -2.1, truncated to -2, and the shift by 8 makes it -1. The
    // positive twin becomes 2 and then 0.
    for (const auto& [target, expected] : std::vector<std::pair<float, int32_t>>{{-1e-9f, -1}, {1e-9f, 0}}) {
        Effect e(24);
        ASSERT_EQ(Upload(e, GainOnto(target)), 0);
        EXPECT_EQ(RunPcm(e, {1, 1}, 3), (std::vector<int32_t>{expected, expected})) << target;
    }
}

TEST(Pcm, NanFromUnusableCoefficientsIsWrittenAsSilence) {
    for (int bytes : {2, 3}) {
        Effect e(static_cast<uint8_t>(8 * bytes));
        ASSERT_EQ(Upload(e, CoefficientBlock(0.0f, 1.0f, {{NAN, 0, 0, 0, 0}})), 0);
        // The zero sample matters too, since NaN times 0 is still NaN.
        EXPECT_EQ(RunPcm(e, {1000, -1000, 0, 5}, bytes), (std::vector<int32_t>{0, 0, 0, 0}));
        // An infinite gain clips like any other value.
        ASSERT_EQ(Upload(e, CoefficientBlock(0.0f, 1.0f, {{INFINITY, 0, 0, 0, 0}})), 0);
        const int32_t clip = bytes == 2 ? ClipLevel16() : ClipLevel24();
        // No zero sample here: infinity times 0 is NaN and would come out as silence, not as a
        // clipped value.
        EXPECT_EQ(RunPcm(e, {1000, -1000}, bytes), (std::vector<int32_t>{clip, -clip}));
    }
}

TEST(Pcm24, LastSampleEndsAtTheBufferEndAndNeighboursStayUntouched) {
    Effect e(24);
    ASSERT_EQ(host::ReinitEffect(e, 24, 3, 1, 48000), 0);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    // Three samples per frame, but the last frame holds only its two: the
    // buffer ends right after the last right sample.
    const int frames = 50;
    // The array holds exactly 447 bytes: 50 frames of 9, less the absent third sample of the last
    // one. Loading the final 24-bit sample as four bytes would read past its end.
    auto in = std::make_unique<unsigned char[]>(9 * frames - 3);
    // Sixteen extra bytes of 0x5A follow the last valid sample to catch a write that runs over.
    std::vector<unsigned char> out(9 * frames - 3 + 16, 0x5A);
    for (int i = 0; i < 9 * frames - 3; ++i) in[i] = static_cast<unsigned char>(i * 37);
    ASSERT_EQ(host::Process(in.get(), out.data(), e, frames), 0);
    for (int f = 0; f < frames; ++f) {
        // The last frame has no third sample; the bytes after it belong to the guard area checked
        // below.
        if (f < frames - 1)
            for (int b = 6; b < 9; ++b) EXPECT_EQ(out[9 * f + b], 0x5A);
    }
    for (size_t i = 9 * frames - 3; i < out.size(); ++i) EXPECT_EQ(out[i], 0x5A);
}

TEST(Pcm, InPlaceEqualsSeparateBuffers) {
    for (int bytes : {2, 3}) {
        // Two instances are needed because the first run leaves filter history that would change
        // the second.
        Effect a(static_cast<uint8_t>(8 * bytes)), b(static_cast<uint8_t>(8 * bytes));
        ASSERT_EQ(Upload(a, SomeBands()), 0);
        ASSERT_EQ(Upload(b, SomeBands()), 0);
        std::vector<int32_t> samples;
        TestRandom rng(bytes);
        for (int i = 0; i < 2 * 1500; ++i) samples.push_back(static_cast<int32_t>(rng.Next() % 20001) - 10000);
        const std::vector<unsigned char> packed = Pack(samples, bytes);
        std::vector<unsigned char> separate(packed.size()), inPlace = packed;
        ASSERT_EQ(host::Process(packed.data(), separate.data(), a, 1500), 0);
        ASSERT_EQ(host::Process(inPlace.data(), inPlace.data(), b, 1500), 0);
        EXPECT_EQ(separate, inPlace);
        // Proves that the bands changed the samples, so the equality above is not just two copies
        // of the input.
        EXPECT_NE(separate, packed);
    }
}

}  // namespace
