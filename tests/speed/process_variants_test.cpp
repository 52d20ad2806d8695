// Process end to end, each variant against the portable path (scalar kernel
// and scalar conversions): the same host bytes out, through ten resonant
// bands, blocks longer than a piece, a bypass fade down and back, equalised
// samples hot enough to clip, and NaNs of mixed payloads (equalised float
// output writes every NaN as one quiet NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "interface/little_endian.h"
#include "reference_filters.h"
#include "stream/stream_process.h"

namespace {

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};

// One host session: its input bytes come from the seed, its output bytes are
// returned, all blocks one after the other.
std::vector<unsigned char> RunSession(Format format, CascadeVariant variant, int sections,
                                      uint32_t precision = PrecisionSingle) {
    const CascadeVariant before = ActiveCascadeVariant();
    UseCascadeVariant(variant);
    EffectInstance* e = InitEffect(format.bits, 2, format.interleaved, 44100);
    if (precision != PrecisionSingle) EXPECT_EQ(SetParam(e, ParamPrecision, &precision), StereqOk);
    EqSettings settings{};
    settings.flat = 0.0f;
    settings.bandCount = static_cast<float>(sections);
    TestRandom rng(31);
    for (int k = 0; k < MaxSections; ++k) {
        const float gain = rng.Uniform(-12.0f, 14.0f);
        settings.bands[k] = {rng.Uniform(30.0f, 18000.0f), rng.Uniform(0.3f, 8.0f), gain, k == 0 ? 16.0f : 11.0f};
    }
    EXPECT_EQ(SetParam(e, ParamEqSettings, &settings), StereqOk);
    const int32_t fadeMs = 20;
    EXPECT_EQ(SetParam(e, ParamRampTimeMs, &fadeMs), StereqOk);

    const size_t bytes = format.bits / 8;
    std::vector<unsigned char> all;
    const int blocks[] = {480, 1, 7, 1024, 1500, 64, 3000, 33, 128, 1025, 2, 900};
    for (int b = 0; b < static_cast<int>(sizeof(blocks) / sizeof(blocks[0])); ++b) {
        const int n = blocks[b];
        std::vector<unsigned char> in(static_cast<size_t>(n) * 2 * bytes), out(in.size(), 0xee);
        for (size_t i = 0; i < in.size(); i += bytes) {
            if (format.bits == 32) {
                // Loud enough to clip after a boost, and now and then NaNs of
                // different payloads, an infinity (whose sums make the
                // processor's own NaN) or a subnormal.
                float v = rng.Uniform(-1.2f, 1.2f);
                if (rng.Next() % 997 == 0) v = FromBits(0x7fc00001u);
                if (rng.Next() % 997 == 0) v = FromBits(0xff812345u);
                if (rng.Next() % 1999 == 0) v = FromBits(0x7f800000u);
                if (rng.Next() % 501 == 0) v = FromBits(0x00000123u);
                std::memcpy(&in[i], &v, 4);
            } else {
                for (size_t j = 0; j < bytes; ++j) in[i + j] = static_cast<unsigned char>(rng.Next());
            }
        }
        if (b == 3 || b == 6) {
            // Fade to bypass and back (b == 6 returns to the equaliser).
            const uint32_t flags = BypassFade | (b == 3 ? BypassOn : 0u);
            EXPECT_EQ(SetParam(e, ParamBypass, &flags), StereqOk);
        }
        if (format.interleaved) {
            EXPECT_EQ(Process(in.data(), out.data(), e, static_cast<uint16_t>(n)), StereqOk);
        } else {
            const void* inPlanes[2] = {in.data(), in.data() + in.size() / 2};
            void* outPlanes[2] = {out.data(), out.data() + out.size() / 2};
            EXPECT_EQ(Process(inPlanes, outPlanes, e, static_cast<uint16_t>(n)), StereqOk);
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    Deallocate(e);
    UseCascadeVariant(before);
    return all;
}

class ProcessVariantsIn : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ProcessVariantsIn, EveryVariantWritesThePortablePathsBytes) {
    const uint32_t precision = GetParam();
    for (Format format : {Format{16, 1}, Format{16, 0}, Format{24, 1}, Format{24, 0}, Format{32, 1}, Format{32, 0}}) {
        for (int sections : {0, 1, 2, 3, 10}) {
            const std::vector<unsigned char> want = RunSession(format, CascadeVariant::Scalar, sections, precision);
            for (CascadeVariant v : {CascadeVariant::Sse2, CascadeVariant::Avx2, CascadeVariant::Neon}) {
                if (!CascadeVariantRuns(v)) continue;
                SCOPED_TRACE(std::to_string(format.bits) + (format.interleaved ? " interleaved, " : " planar, ") +
                             std::to_string(sections) + " sections, variant " +
                             std::to_string(static_cast<int>(v)));
                const std::vector<unsigned char> got = RunSession(format, v, sections, precision);
                ASSERT_EQ(want.size(), got.size());
                for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "byte " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessVariantsIn, ::testing::Values(PrecisionSingle, PrecisionDouble),
                         [](const auto& info) { return std::string(info.param == PrecisionSingle ? "Single" : "Double"); });

}  // namespace

namespace {

// Whatever NaN reaches an equalised float sample, the host sees 0x7fc00000;
// unequalised (flat) samples keep their own bits.
TEST(ProcessVariants, EqualisedNanIsTheOneQuietNan) {
    for (CascadeVariant v : {CascadeVariant::Scalar, CascadeVariant::Sse2, CascadeVariant::Avx2, CascadeVariant::Neon}) {
        if (!CascadeVariantRuns(v)) continue;
        for (float flat : {0.0f, 1.0f}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(v)) + (flat == 1.0f ? " flat" : " equalised"));
            const CascadeVariant before = ActiveCascadeVariant();
            UseCascadeVariant(v);
            EffectInstance* e = InitEffect(32, 2, 1, 48000);
            EqSettings settings{};
            settings.flat = flat;
            settings.bandCount = 3;
            for (int k = 0; k < 3; ++k) settings.bands[k] = {500.0f * (k + 1), 1.0f, 4.0f, 11.0f};
            // The library's float words are little-endian bytes.
            NativeWordsFromLittleEndian(&settings, sizeof(settings));
            ASSERT_EQ(SetParam(e, ParamEqSettings, &settings), StereqOk);
            std::vector<float> in(2 * 64, 0.25f), out(in.size());
            in[20] = FromBits(0xff812345u);  // signalling, negative, with a payload
            in[41] = FromBits(0x7fc00777u);
            NativeWordsFromLittleEndian(in.data(), 4 * in.size());
            ASSERT_EQ(Process(in.data(), out.data(), e, 64), StereqOk);
            NativeWordsFromLittleEndian(out.data(), 4 * out.size());
            for (size_t i = 0; i < out.size(); ++i) {
                if (flat == 1.0f) {
                    // g * x with g = 1: the input's NaN, quieted.
                    if (i == 20) EXPECT_EQ(Bits(out[i]), 0xffc12345u);
                } else if (std::isnan(out[i])) {
                    ASSERT_EQ(Bits(out[i]), 0x7fc00000u) << i;
                }
            }
            EXPECT_TRUE(std::isnan(out[20]));
            Deallocate(e);
            UseCascadeVariant(before);
        }
    }
}

}  // namespace

namespace {

// Small and middling cascades convert the host's frames inside the filter's
// loop, frame by frame (up to two sections) or eight frames at a time (AVX2,
// up to eight sections, 128 frames or more), reading ahead of the filter and
// writing behind it.
// Whatever the buffers' placement, the bytes must be those of the portable
// path: the last sample may end at the last byte before a page the process
// may not touch, the output may be the input, and an output a sample past
// the input (which overwrites input not yet read) must still give what
// reading the whole block first gives.
enum class Placement { Guarded, InPlace, OneSampleOn };

// The output bytes of one block (first `n` frames) in the given placement;
// planar channels are separate buffers, each placed the same way.
std::vector<unsigned char> RunPlaced(Format format, CascadeVariant variant, int sections, Placement placement,
                                     const std::vector<unsigned char>& input, int n) {
    const CascadeVariant before = ActiveCascadeVariant();
    UseCascadeVariant(variant);
    EffectInstance* e = InitEffect(format.bits, 2, format.interleaved, 48000);
    EqSettings settings{};
    settings.bandCount = static_cast<float>(sections);
    for (int k = 0; k < MaxSections; ++k) {
        settings.bands[k] = {60.0f * static_cast<float>(1 << k), 0.7f + 0.3f * static_cast<float>(k),
                             k % 2 ? -8.0f : 9.0f, 11.0f};
    }
    EXPECT_EQ(SetParam(e, ParamEqSettings, &settings), StereqOk);

    const size_t bytes = format.bits / 8;
    const int channels = format.interleaved ? 1 : 2;
    const size_t size = input.size() / channels;  // bytes per host buffer
    const size_t shift = placement == Placement::OneSampleOn ? bytes : 0;
    std::vector<std::unique_ptr<GuardedBuffer>> space;
    void* inPlanes[2];
    void* outPlanes[2];
    for (int c = 0; c < channels; ++c) {
        space.push_back(std::make_unique<GuardedBuffer>(size + shift, GuardedBuffer::Guard::After));
        unsigned char* in = space.back()->data();
        std::memcpy(in, input.data() + c * size, size);
        unsigned char* out = in + shift;
        if (placement == Placement::Guarded) {
            space.push_back(std::make_unique<GuardedBuffer>(size, GuardedBuffer::Guard::After));
            out = space.back()->data();
        }
        inPlanes[c] = in;
        outPlanes[c] = out;
    }
    const void* in = format.interleaved ? inPlanes[0] : static_cast<const void*>(inPlanes);
    void* out = format.interleaved ? outPlanes[0] : static_cast<void*>(outPlanes);
    EXPECT_EQ(Process(in, out, e, static_cast<uint16_t>(n)), StereqOk);
    std::vector<unsigned char> result;
    for (int c = 0; c < channels; ++c) {
        const auto* o = static_cast<const unsigned char*>(outPlanes[c]);
        result.insert(result.end(), o, o + size);
    }
    Deallocate(e);
    UseCascadeVariant(before);
    return result;
}

TEST(ProcessVariants, StreamedPiecesKeepToTheHostsBytes) {
    TestRandom rng(5);
    for (Format format : {Format{16, 1}, Format{16, 0}, Format{24, 1}, Format{24, 0}, Format{32, 1}, Format{32, 0}}) {
        // 130 frames: the read ahead runs out within the last group.
        for (int n : {1, 2, 130, 700, 1500}) {
            std::vector<unsigned char> input(static_cast<size_t>(n) * 2 * (format.bits / 8));
            for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(rng.Next());
            if (format.bits == 32) {
                for (size_t i = 0; i < input.size(); i += 4) {
                    const float v = rng.Uniform(-1.0f, 1.0f);
                    std::memcpy(&input[i], &v, 4);
                }
            }
            for (int sections : {1, 2, 3, 8, 9}) {
                for (Placement placement : {Placement::Guarded, Placement::InPlace, Placement::OneSampleOn}) {
                    // Blocks over 1024 frames go in pieces, and a piece's output
                    // a sample on reaches the next piece's first input; the
                    // portable path in the same placement says what that gives.
                    const std::vector<unsigned char> want =
                        RunPlaced(format, CascadeVariant::Scalar, sections,
                                  n > FrameLimit ? placement : Placement::Guarded, input, n);
                    for (CascadeVariant v : {CascadeVariant::Sse2, CascadeVariant::Avx2, CascadeVariant::Neon}) {
                        if (!CascadeVariantRuns(v)) continue;
                        SCOPED_TRACE(std::to_string(format.bits) + (format.interleaved ? " interleaved" : " planar") +
                                     ", " + std::to_string(n) + " frames, " + std::to_string(sections) +
                                     " sections, variant " + std::to_string(static_cast<int>(v)) + ", placement " +
                                     std::to_string(static_cast<int>(placement)));
                        EXPECT_EQ(RunPlaced(format, v, sections, placement, input, n), want);
                    }
                }
            }
        }
    }
}

}  // namespace
