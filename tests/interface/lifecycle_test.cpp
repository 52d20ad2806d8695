// The instance record after the lifecycle calls, inspected field by field.
#include <gtest/gtest.h>

#include <cstring>

#include "interface/effect_instance.h"
#include "reference_filters.h"

namespace {

// Creates, reinitialises and frees effect instances directly and compares the fields of the record
// with the defaults, or with a byte copy taken earlier. Settings and filter banks are compared
// byte by byte, so even a changed sign of zero counts as a difference. The tests free each
// instance themselves, and a failed ASSERT on a null handle ends the test before the record is
// touched.
bool SameSettings(const EqSettings& a, const EqSettings& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Comparing the bits of rampRate demands positive zero; a plain comparison would also accept -0.0.
// A rampTime of 0.6 is the 600 ms default in seconds.
void ExpectIdleFade(const EffectInstance* e) {
    EXPECT_EQ(e->bypass, 0);
    EXPECT_EQ(e->pendingBypass, 0);
    EXPECT_EQ(Bits(e->rampRate), 0u);
    EXPECT_EQ(e->rampGain, 1.0f);
    EXPECT_EQ(e->rampTime, 0.6f);
}

TEST(InitEffect, RefusesUnsupportedFormats) {
    for (uint8_t bits : {0, 8, 15, 20, 31, 40, 255}) EXPECT_EQ(InitEffect(bits, 2, 1, 48000), nullptr) << int(bits);
    // ReinitEffect is less strict about the upper end: a test below passes it 4 channels and
    // expects success.
    for (uint8_t channels : {0, 1, 3, 6}) EXPECT_EQ(InitEffect(16, channels, 1, 48000), nullptr) << int(channels);
}

TEST(InitEffect, HoldsDefaultsAndIdleFade) {
    EffectInstance* e = InitEffect(24, 2, 0, 44100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bitsPerSample, 24);
    EXPECT_EQ(e->channels, 2);
    EXPECT_EQ(e->interleaved, 0);
    EXPECT_EQ(e->designRate, 44100.0f);
    EXPECT_TRUE(SameSettings(e->staged, DefaultSettings));
    EXPECT_TRUE(SameSettings(e->active, DefaultSettings));
    EXPECT_EQ(DefaultSettings.flat, 1.0f);
    EXPECT_EQ(DefaultSettings.bands[9].frequency, 16000.0f);
    ExpectIdleFade(e);
    // The banks hold the ten 0 dB peaking sections designed for 44.1 kHz.
    CascadeBank expected;
    // expected is not initialised here, so comparing whole banks relies on BuildCascade filling
    // every byte, history included.
    BuildCascade(&expected, DefaultSettings.bands, 44100, 10);
    EXPECT_EQ(0, std::memcmp(&e->bankLeft, &expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(&e->bankRight, &expected, sizeof(expected)));
    ASSERT_NE(e->inputScratch, nullptr);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NE(e->inputScratch[c], nullptr);
        EXPECT_NE(e->outputScratch[c], nullptr);
    }
    EXPECT_EQ(Deallocate(e), 0);
}

TEST(InitEffect, StoresArgumentsAsGiven) {
    EffectInstance* e = InitEffect(32, 2, 5, 0);  // rate 0 is accepted
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->interleaved, 5);
    EXPECT_EQ(e->sampleRate, 0u);
    EXPECT_EQ(e->designRate, 0.0f);
    Deallocate(e);
    e = InitEffect(16, 2, 1, 4294967295u);
    ASSERT_NE(e, nullptr);
    // Floats just below 2^32 are 256 apart, so 4294967295 rounds up to 4294967296.
    EXPECT_EQ(e->designRate, 4294967296.0f);  // nearest float
    Deallocate(e);
}

TEST(ReinitEffect, ReloadsDefaultsAndResetsFade) {
    EffectInstance* e = InitEffect(16, 2, 1, 48000);
    ASSERT_NE(e, nullptr);
    // Each of these fields gets a value that differs from its default, so one that ReinitEffect
    // skipped would show up below.
    e->staged.flat = 0.0f;
    e->active.bandCount = 3.0f;
    e->bankLeft.history[4] = 0.25f;
    e->bypass = 1;
    e->pendingBypass = 1;
    e->rampRate = -3.0f;
    e->rampGain = 0.4f;
    e->rampTime = 2.0f;
    // The scratch array must survive a reinitialisation; the same pointer is expected afterwards.
    float** scratch = e->inputScratch;
    EXPECT_EQ(ReinitEffect(e, 24, 4, 1, 96000), 0);
    EXPECT_EQ(e->bitsPerSample, 24);
    EXPECT_EQ(e->channels, 4);
    EXPECT_EQ(e->sampleRate, 96000u);
    EXPECT_EQ(e->designRate, 96000.0f);
    EXPECT_TRUE(SameSettings(e->staged, DefaultSettings));
    EXPECT_TRUE(SameSettings(e->active, DefaultSettings));
    ExpectIdleFade(e);
    EXPECT_EQ(e->inputScratch, scratch);
    CascadeBank expected;
    BuildCascade(&expected, DefaultSettings.bands, 96000, 10);
    EXPECT_EQ(0, std::memcmp(&e->bankLeft, &expected, sizeof(expected)));
    Deallocate(e);
}

TEST(ReinitEffect, RefusedFormatLeavesTheRecordUnchanged) {
    EffectInstance* e = InitEffect(32, 2, 1, 48000);
    ASSERT_NE(e, nullptr);
    // A non-default value, so a refusal that had already begun resetting the fade would be
    // noticed.
    e->bypass = 1;
    EffectInstance before;
    // The copy holds the same scratch pointers as e, so only e is handed to Deallocate.
    std::memcpy(&before, e, sizeof(before));
    // The pairs cover a bad sample size alone, a bad channel count alone and both at once.
    const struct {
        uint8_t bits, channels;
    } refused[] = {{8, 2}, {20, 2}, {40, 2}, {16, 1}, {16, 0}, {0, 0}};
    for (const auto& f : refused) {
        EXPECT_EQ(ReinitEffect(e, f.bits, f.channels, 1, 44100), 1);
        EXPECT_EQ(0, std::memcmp(&before, e, sizeof(before)));
    }
    EXPECT_EQ(ReinitEffect(nullptr, 16, 2, 1, 44100), 1);
    Deallocate(e);
}

TEST(Deallocate, AcceptsNull) { EXPECT_EQ(Deallocate(nullptr), 0); }

}  // namespace
