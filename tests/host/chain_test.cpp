// The chain of instances: with one block it is the engine itself, byte for
// byte, in every format and layout; with several, float samples run through
// the instances in series and integer samples are converted once at each end
// with the engine's scale, clip and truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <stereq/stereq_host.h>

#include "little_endian_pcm.h"

namespace {

constexpr uint32_t Rate = 48000;
constexpr size_t Frames = 3000;
// The sizes must add up to Frames: 700 + 1500 + 800 = 3000. InPieces walks the buffers by them
// alone, so a larger sum would run past the end and a smaller one would leave a tail unprocessed.
// Each also has to fit the 16-bit frame count of Process.
const size_t Pieces[] = {700, 1500, 800};  // uneven calls, longer than the engine's pass

// Builds a band-form block: the section count in word 1, then four words per band from word 3 in
// the order frequency, Q, gain, type. Two bands fill words 3 to 10; the other words stay zero up
// to the full block length.
std::vector<float> Bands(std::initializer_list<BandSpec> bands) {
    std::vector<float> w(StereqSettingsMaxWords, 0.0f);
    w[1] = static_cast<float>(bands.size());
    size_t i = 3;
    for (const BandSpec& b : bands) w[i++] = b.frequency, w[i++] = b.q, w[i++] = b.gainDb, w[i++] = b.type;
    return LittleEndianWords(w);
}

const std::vector<float> BlockA = Bands({{120.0f, 0.8f, 9.0f, float(LowShelf)}, {1000.0f, 2.0f, 8.0f, float(Peaking)}});
const std::vector<float> BlockB = Bands({{3000.0f, 1.0f, 7.0f, float(Peaking)}, {9000.0f, 0.7f, 4.0f, float(HighShelf)}});

size_t BytesPerSample(uint8_t bits) { return bits == 24 ? 3 : bits / 8; }

// Loud noise, so the boosts clip on integer output.
std::vector<unsigned char> Noise(uint8_t bits, size_t samples, unsigned seed) {
    // A fixed seed repeats the noise from run to run; callers give left and right different seeds
    // so that swapped channels would not compare equal.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    std::vector<unsigned char> out(samples * BytesPerSample(bits));
    for (size_t i = 0; i < samples; ++i) {
        const float x = u(gen);
        unsigned char* p = &out[i * BytesPerSample(bits)];
        if (bits == 16) {
            const auto v = LittleEndian16(static_cast<int16_t>(x * 32767.0f));
            std::memcpy(p, &v, 2);
        } else if (bits == 24) {
            // Keeps the low three bytes of the two's complement value, lowest first: -0.5 scales
            // to -4194303.5, truncates to -4194303 or 0xFFC00001, and is stored as 01 00 C0.
            const auto v = static_cast<uint32_t>(static_cast<int32_t>(x * 8388607.0f));
            p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8), p[2] = static_cast<unsigned char>(v >> 16);
        } else {
            StoreFloatLE(p, x);
        }
    }
    return out;
}

// Runs an interleaved buffer (or two planar ones) through process(in, out, frames) piece by piece.
template <typename Run>
void InPieces(uint8_t bits, bool interleaved, std::vector<unsigned char>* left, std::vector<unsigned char>* right, Run run) {
    const size_t bytes = BytesPerSample(bits);
    size_t at = 0;
    for (size_t n : Pieces) {
        if (interleaved) {
            // Input and output are the same memory, so each run overwrites its samples. A frame
            // takes two samples here but one per buffer when planar: with 16 bits the second piece
            // starts at byte 2800 here and at byte 1400 of each channel below.
            run(left->data() + 2 * bytes * at, left->data() + 2 * bytes * at, n);
        } else {
            void* ch[2] = {left->data() + bytes * at, right->data() + bytes * at};
            run(ch, ch, n);
        }
        at += n;
    }
}

TEST(Chain, OneBlockIsTheEngineItselfInEveryFormatAndLayout) {
    for (uint8_t bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (interleaved ? " interleaved" : " planar"));
            const size_t samples = interleaved ? 2 * Frames : Frames;
            std::vector<unsigned char> l = Noise(bits, samples, 1), r = Noise(bits, interleaved ? 0 : Frames, 2);
            // The copies come before any processing, because the engine's run overwrites l and r.
            // For interleaved data r is empty and takes no part.
            std::vector<unsigned char> l2 = l, r2 = r;

            EffectInstance* e = InitEffect(bits, 2, interleaved, Rate);
            ASSERT_EQ(SetParam(e, ParamEqSettings, BlockA.data()), StereqOk);
            InPieces(bits, interleaved, &l, &r, [&](void* in, void* out, size_t n) {
                Process(in, out, e, static_cast<uint16_t>(n));
            });
            Deallocate(e);

            StereqChain* c = StereqChainCreate(bits, interleaved, Rate);
            ASSERT_NE(c, nullptr);
            const float* blocks[] = {BlockA.data()};
            ASSERT_EQ(StereqChainSetSettings(c, blocks, 1), StereqHostOk);
            EXPECT_EQ(StereqChainInstances(c), 1);
            InPieces(bits, interleaved, &l2, &r2, [&](void* in, void* out, size_t n) {
                EXPECT_EQ(StereqChainProcess(c, in, out, static_cast<uint32_t>(n)), StereqHostOk);
            });
            StereqChainFree(c);
            EXPECT_EQ(l, l2);
            EXPECT_EQ(r, r2);
        }
    }
}

// The reference: the same samples as floats through two float instances, then
// the engine's own output rule for integers (clip at 0.99, truncate).
TEST(Chain, SeveralBlocksRunInFloatBetweenOneConversionAtEachEnd) {
    for (uint8_t bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (interleaved ? " interleaved" : " planar"));
            const size_t samples = interleaved ? 2 * Frames : Frames;
            std::vector<unsigned char> l = Noise(bits, samples, 3), r = Noise(bits, interleaved ? 0 : Frames, 4);
            const size_t bytes = BytesPerSample(bits);
            auto sampleAt = [&](const std::vector<unsigned char>& b, size_t i) -> float {
                const unsigned char* p = &b[i * bytes];
                if (bits == 16) {
                    int16_t v;
                    std::memcpy(&v, p, 2);
                    return static_cast<float>(LittleEndian16(v)) * (1.0f / 32767.0f);
                }
                if (bits == 24) {
                    const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                    // Shifting left by 8 puts the 24-bit sign at bit 31, so the signed cast gets
                    // negative values right and the scale is 2^31: 0x400000 becomes 0x40000000,
                    // which gives 0.5.
                    return static_cast<float>(static_cast<int32_t>(u << 8)) * (1.0f / 2147483648.0f);
                }
                return LoadFloatLE(p);
            };
            // Interleaved float reference of the whole stream.
            std::vector<float> ref(2 * Frames);
            // The reference has to be taken before the chain runs, since InPieces later overwrites
            // l and r.
            for (size_t i = 0; i < Frames; ++i) {
                ref[2 * i] = sampleAt(l, interleaved ? 2 * i : i);
                ref[2 * i + 1] = interleaved ? sampleAt(l, 2 * i + 1) : sampleAt(r, i);
            }
            ref = LittleEndianWords(ref);  // float samples as the engine takes them
            // Here one instance finishes the whole stream before the next starts, whereas the
            // chain takes the stream piece by piece. The results can still match exactly because
            // each instance keeps its own filter history and sees the same piece sizes.
            for (const std::vector<float>* block : {&BlockA, &BlockB}) {
                EffectInstance* e = InitEffect(32, 2, 1, Rate);
                ASSERT_EQ(SetParam(e, ParamEqSettings, block->data()), StereqOk);
                size_t at = 0;
                for (size_t n : Pieces) Process(&ref[2 * at], &ref[2 * at], e, static_cast<uint16_t>(n)), at += n;
                Deallocate(e);
            }
            ref = NativeWords(ref);

            StereqChain* c = StereqChainCreate(bits, interleaved, Rate);
            const float* blocks[] = {BlockA.data(), BlockB.data()};
            ASSERT_EQ(StereqChainSetSettings(c, blocks, 2), StereqHostOk);
            EXPECT_EQ(StereqChainInstances(c), 2);
            InPieces(bits, interleaved, &l, &r, [&](void* in, void* out, size_t n) {
                EXPECT_EQ(StereqChainProcess(c, in, out, static_cast<uint32_t>(n)), StereqHostOk);
            });
            StereqChainFree(c);

            size_t clipped = 0, mismatches = 0;
            for (size_t i = 0; i < 2 * Frames; ++i) {
                const float y = ref[i];
                const size_t frame = i / 2, ch = i % 2;
                // Finds where reference sample i lies in the chain's output. For i = 5, which is
                // frame 2 and channel 1, that is sample 5 of l when interleaved but sample 2 of r
                // when planar.
                const std::vector<unsigned char>& buf = interleaved || ch == 0 ? l : r;
                const size_t idx = interleaved ? i : frame;
                const unsigned char* p = &buf[idx * bytes];
                if (bits == 32) {
                    // Float output must equal the reference exactly and unclipped. Differences are
                    // counted, so a failure gives one message instead of up to 6000.
                    mismatches += LoadFloatLE(p) != y;
                    continue;
                }
                const float clip = y > 0.99f ? 0.99f : (y < -0.99f ? -0.99f : y);
                clipped += clip != y;
                if (bits == 16) {
                    int16_t got;
                    std::memcpy(&got, p, 2);
                    got = LittleEndian16(got);
                    // The inner cast truncates toward zero: a sample of 1.5 clips to 0.99, scales
                    // to about 32439.3 and must be stored as 32439.
                    mismatches += got != static_cast<int16_t>(static_cast<int32_t>(clip * 32767.0f));
                } else {
                    const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                    // Shifting up and back down restores the sign: bytes FF FF FF give 0xFFFFFF00,
                    // or -256, and then -1.
                    const int32_t got = static_cast<int32_t>(u << 8) >> 8;
                    // The value is scaled to 32 bits first and cut to 24 by the shift, which
                    // rounds negative values down, not toward zero. The clip keeps the product
                    // below 2^31, where the cast would overflow.
                    mismatches += got != (static_cast<int32_t>(clip * 2147483648.0f) >> 8);
                }
            }
            EXPECT_EQ(mismatches, 0u);
            if (bits != 32) EXPECT_GT(clipped, 0u) << "the test signal should reach the clip";
        }
    }
}

// A second block that does nothing leaves the integer stream exactly as one
// instance in that format makes it: the chain's conversions are the engine's.
TEST(Chain, IntegerEndsConvertAsTheEngineDoes) {
    // A block of zero sections. Its job is to raise the count to two, so that the chain converts
    // to float and back instead of being the single engine.
    const std::vector<float> nothing = Bands({});
    for (uint8_t bits : {16, 24}) {
        SCOPED_TRACE(std::to_string(bits));
        std::vector<unsigned char> a = Noise(bits, 2 * Frames, 5), none;
        std::vector<unsigned char> b = a;
        EffectInstance* e = InitEffect(bits, 2, 1, Rate);
        ASSERT_EQ(SetParam(e, ParamEqSettings, BlockA.data()), StereqOk);
        InPieces(bits, true, &a, &none, [&](void* in, void* out, size_t n) { Process(in, out, e, static_cast<uint16_t>(n)); });
        Deallocate(e);
        StereqChain* c = StereqChainCreate(bits, 1, Rate);
        const float* blocks[] = {BlockA.data(), nothing.data()};
        ASSERT_EQ(StereqChainSetSettings(c, blocks, 2), StereqHostOk);
        InPieces(bits, true, &b, &none, [&](void* in, void* out, size_t n) {
            StereqChainProcess(c, in, out, static_cast<uint32_t>(n));
        });
        StereqChainFree(c);
        EXPECT_EQ(a, b);
    }
}

TEST(Chain, RefusalsChangeNothingAndNameTheFilter) {
    StereqChain* c = StereqChainCreate(16, 1, Rate);
    ASSERT_NE(c, nullptr);
    // The count is edited in native byte order and converted back. Eleven is one more than the ten
    // sections a block holds.
    std::vector<float> tooMany = NativeWords(BlockA);
    tooMany[1] = 11.0f;
    tooMany = LittleEndianWords(tooMany);
    const float* none[] = {nullptr};
    const float* bad[] = {BlockA.data(), tooMany.data()};
    const float* five[] = {BlockA.data(), BlockA.data(), BlockA.data(), BlockA.data(), BlockA.data()};
    EXPECT_EQ(StereqChainSetSettings(c, none, 1), StereqHostInvalid);
    EXPECT_EQ(StereqChainSetSettings(c, five, 5), StereqHostInvalid);
    EXPECT_EQ(StereqChainSetSettings(c, five, 0), StereqHostInvalid);
    // The first block is valid and the second is not, so a chain that applied blocks while still
    // checking them would be left half changed.
    EXPECT_EQ(StereqChainSetSettings(c, bad, 2), StereqHostInvalid);
    EXPECT_EQ(StereqChainInstances(c), 1);
    EXPECT_EQ(StereqChainCreate(20, 1, Rate), nullptr);
    EXPECT_EQ(StereqChainCreate(16, 1, 0), nullptr);

    // Presets: 25 filters take three blocks, 41 are refused at the 41st.
    auto preset = [](int filters) {
        std::string text;
        for (int i = 0; i < filters; ++i) text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(100 + 50 * i) + " Hz Gain 1 dB Q 1\n";
        return text;
    };
    char message[512];
    StereqPreset* p = StereqPresetCreate();
    const std::string twentyFive = preset(25);
    ASSERT_EQ(StereqPresetReadText(p, twentyFive.data(), twentyFive.size(), "room.txt", 0, message, sizeof message), StereqHostOk);
    // With ten sections to a block, 25 filters split as 10 + 10 + 5.
    EXPECT_EQ(StereqPresetBlockCount(p, Rate, message, sizeof message), 3);
    EXPECT_EQ(StereqChainSetPreset(c, p, message, sizeof message), StereqHostOk) << message;
    EXPECT_EQ(StereqChainInstances(c), 3);
    // The single-block call still refuses what one instance cannot hold.
    float words[StereqSettingsMaxWords];
    EXPECT_EQ(StereqPresetSettings(p, Rate, words, nullptr, message, sizeof message), StereqHostRefused);
    StereqPresetFree(p);

    p = StereqPresetCreate();
    const std::string fortyOne = preset(41);
    ASSERT_EQ(StereqPresetReadText(p, fortyOne.data(), fortyOne.size(), "room.txt", 0, message, sizeof message), StereqHostOk);
    // Reading accepts all 41 filters; the limit of four blocks of ten applies at conversion, which
    // returns 0 and puts the reason in message.
    EXPECT_EQ(StereqPresetBlockCount(p, Rate, message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("room.txt:41: this is filter 41; a chain holds at most 40 sections"), std::string::npos)
        << message;
    EXPECT_EQ(StereqChainSetPreset(c, p, message, sizeof message), StereqHostRefused);
    // The three instances of the 25-filter preset are still there after the refusal.
    EXPECT_EQ(StereqChainInstances(c), 3);
    StereqPresetFree(p);
    StereqChainFree(c);
}

}  // namespace
