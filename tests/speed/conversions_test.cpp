// The vector sample conversions against the scalar loops, byte for byte:
// every layout the vector code handles (and one it leaves to the scalar
// loop), every length up to a few vectors and the longest piece, the values
// where conversion is easy to get wrong, and buffers that end or start at a
// page nobody may touch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "reference_filters.h"
#include "stream/sample_convert.h"

namespace {

struct VariantCase {
    CascadeVariant variant;
    const char* name;
};

class Conversions : public ::testing::TestWithParam<VariantCase> {
protected:
    void SetUp() override {
        if (!CascadeVariantRuns(GetParam().variant)) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
        before_ = ActiveCascadeVariant();
        UseCascadeVariant(GetParam().variant);
        ASSERT_TRUE(UseVectorConversions());
    }
    void TearDown() override { UseCascadeVariant(before_); }
    CascadeVariant before_ = CascadeVariant::Scalar;
};

// Where the two channels of a piece of n frames sit inside one host buffer:
// interleaved with 2 channels (vector), interleaved with 3 (scalar
// fallback), or planar with the right channel's samples after the left's.
struct Layout {
    const char* name;
    size_t channels;  // 0: planar
};
const Layout Layouts[] = {{"interleaved", 2}, {"interleaved3", 3}, {"planar", 0}};

size_t BufferBytes(const Layout& layout, size_t bytes, int32_t n) {
    return static_cast<size_t>(n) * bytes * (layout.channels == 0 ? 2 : layout.channels);
}

ChannelCursor Place(const Layout& layout, size_t bytes, int32_t n, unsigned char* buffer) {
    if (layout.channels == 0) {
        return {buffer, buffer + static_cast<size_t>(n) * bytes, bytes};
    }
    return {buffer, buffer + bytes, bytes * layout.channels};
}

std::vector<int32_t> Lengths() {
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (int32_t n : {63, 64, 65, 479, 480, 1023, 1024}) lengths.push_back(n);
    return lengths;
}

// Floats for the writers: ordinary samples, the clip edges, values that
// overflow the integer range, NaN, infinities, subnormals and signed zeros.
float WriterValue(TestRandom& rng, float range) {
    switch (rng.Next() % 16) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return FromBits(0xff812345u);  // signalling NaN
    case 2: return rng.Next() % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 3: return rng.Next() % 2 ? 0.99f : -0.99f;
    case 4: return std::nextafter(rng.Next() % 2 ? 0.99f : -0.99f, 0.0f);
    case 5: return rng.Next() % 2 ? 0.0f : -0.0f;
    case 6: return std::numeric_limits<float>::denorm_min() * static_cast<float>(rng.Next() % 1000);
    case 7: return rng.Uniform(-3e9f, 3e9f);  // beyond int32
    default: return rng.Uniform(-range, range);
    }
}

using Reader = void (*)(ChannelCursor, size_t, int32_t, bool, float, float*, float*);

// Reads run on host bytes at the very end (then the very start) of their
// mapping; both readers must give the same floats, bit for bit.
TEST_P(Conversions, IntegerReadsMatchTheScalarLoop) {
    TestRandom rng(21);
    for (size_t bytes : {size_t{2}, size_t{3}}) {
        for (const Layout& layout : Layouts) {
            for (int32_t n : Lengths()) {
                for (auto guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
                    SCOPED_TRACE(std::to_string(bytes) + " bytes, " + layout.name + ", " + std::to_string(n));
                    GuardedBuffer host(BufferBytes(layout, bytes, n), guard);
                    for (size_t i = 0; i < host.size(); ++i) host.data()[i] = static_cast<unsigned char>(rng.Next());
                    const ChannelCursor in = Place(layout, bytes, n, host.data());
                    const bool scaled = n % 2 == 0;
                    const float scale = bytes == 2 ? 1.0f / 32767.0f : 1.0f / 2147483648.0f;
                    std::vector<float> wantL(1024 + 1), wantR(1024 + 1), gotL(1024 + 1), gotR(1024 + 1);
                    ReadPcmScalar(in, bytes, n, scaled, scale, wantL.data(), wantR.data());
                    ReadPcmVector(in, bytes, n, scaled, scale, gotL.data(), gotR.data());
                    for (int32_t i = 0; i < n; ++i) {
                        ASSERT_EQ(Bits(wantL[i]), Bits(gotL[i])) << "left " << i;
                        ASSERT_EQ(Bits(wantR[i]), Bits(gotR[i])) << "right " << i;
                    }
                    EXPECT_EQ(Bits(gotL[n]), 0u) << "wrote past the work buffer";
                }
            }
        }
    }
}

// The writers fill a host buffer whose every byte starts as a marker; the
// vector writer must leave exactly the scalar writer's bytes, including the
// other channels' markers of a three-channel stream.
template <class Write>
void CompareWriters(Write scalar, Write vector, TestRandom& rng, float range) {
    for (size_t bytes : {size_t{2}, size_t{3}}) {
        for (const Layout& layout : Layouts) {
            for (int32_t n : Lengths()) {
                for (auto guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
                    SCOPED_TRACE(std::to_string(bytes) + " bytes, " + layout.name + ", " + std::to_string(n));
                    std::vector<float> left(static_cast<size_t>(n) + 1), right(static_cast<size_t>(n) + 1);
                    for (int32_t i = 0; i < n; ++i) left[i] = WriterValue(rng, range), right[i] = WriterValue(rng, range);
                    const size_t size = BufferBytes(layout, bytes, n);
                    std::vector<unsigned char> want(size + 1, 0xa5);  // never empty: data() is a real pointer
                    scalar(Place(layout, bytes, n, want.data()), bytes, n, left.data(), right.data());
                    GuardedBuffer host(size, guard);
                    std::memset(host.data(), 0xa5, size);
                    vector(Place(layout, bytes, n, host.data()), bytes, n, left.data(), right.data());
                    for (size_t i = 0; i < size; ++i) ASSERT_EQ(want[i], host.data()[i]) << "byte " << i;
                }
            }
        }
    }
}

TEST_P(Conversions, EqualisedWritesMatchTheScalarLoop) {
    TestRandom rng(22);
    // k from silence through a fade to full scale (16-bit and 24-bit).
    for (float k : {0.0f, 1.0f, 12345.0f, 32767.0f, 1234567.0f, 2147483648.0f}) {
        SCOPED_TRACE(k);
        using Fn = std::function<void(ChannelCursor, size_t, int32_t, const float*, const float*)>;
        CompareWriters<Fn>([k](ChannelCursor c, size_t b, int32_t n, const float* l,
                               const float* r) { WriteEqualisedScalar(c, b, n, k, l, r); },
                           [k](ChannelCursor c, size_t b, int32_t n, const float* l,
                               const float* r) { WriteEqualisedVector(c, b, n, k, l, r); },
                           rng, 1.5f);
    }
}

TEST_P(Conversions, PlainWritesMatchTheScalarLoop) {
    TestRandom rng(23);
    // Unequalised samples are the unscaled integers (s or s * 256).
    for (float g : {0.0f, 1.0f, 0.5f, 0.999f, 1e-7f}) {
        SCOPED_TRACE(g);
        using Fn = std::function<void(ChannelCursor, size_t, int32_t, const float*, const float*)>;
        CompareWriters<Fn>([g](ChannelCursor c, size_t b, int32_t n, const float* l,
                               const float* r) { WritePlainScalar(c, b, n, g, l, r); },
                           [g](ChannelCursor c, size_t b, int32_t n, const float* l,
                               const float* r) { WritePlainVector(c, b, n, g, l, r); },
                           rng, 2147483648.0f);
    }
}

TEST_P(Conversions, FloatCopiesMatchTheScalarLoops) {
    TestRandom rng(24);
    const Layout floatLayouts[] = {{"interleaved", 2}, {"interleaved3", 3}, {"planar", 0}};
    for (const Layout& layout : floatLayouts) {
        for (int32_t n : Lengths()) {
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(n));
            const size_t size = BufferBytes(layout, 4, n);
            GuardedBuffer host(size, n % 2 ? GuardedBuffer::Guard::After : GuardedBuffer::Guard::Before);
            for (size_t i = 0; i + 4 <= size; i += 4) {
                const float v = WriterValue(rng, 2.0f);
                std::memcpy(host.data() + i, &v, 4);
            }
            const ChannelCursor in = Place(layout, 4, n, host.data());
            std::vector<float> wantL(1024), wantR(1024), gotL(1024), gotR(1024);
            ReadFloatScalar(in, n, wantL.data(), wantR.data());
            ReadFloatVector(in, n, gotL.data(), gotR.data());
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(Bits(wantL[i]), Bits(gotL[i])) << i;
                ASSERT_EQ(Bits(wantR[i]), Bits(gotR[i])) << i;
            }
            for (bool oneNan : {false, true}) {
                for (float g : {1.0f, 0.25f, 0.0f}) {
                    std::vector<unsigned char> want(size + 1, 0x5a);
                    WriteFloatScalar(Place(layout, 4, n, want.data()), n, g, wantL.data(), wantR.data(), oneNan);
                    std::memset(host.data(), 0x5a, size);
                    WriteFloatVector(Place(layout, 4, n, host.data()), n, g, wantL.data(), wantR.data(), oneNan);
                    for (size_t i = 0; i < size; ++i) {
                        ASSERT_EQ(want[i], host.data()[i]) << "gain " << g << " byte " << i;
                    }
                    // With oneNan, every NaN written is 0x7fc00000.
                    for (size_t i = 0; oneNan && i + 4 <= size; i += 4) {
                        float v;
                        std::memcpy(&v, &want[i], 4);
                        if (std::isnan(v)) ASSERT_EQ(Bits(v), 0x7fc00000u) << i;
                    }
                }
            }
        }
    }
}

// The one-pass float route gives what the work-buffer route gives, in place
// or between separate buffers, and declines overlapping ones untouched.
TEST_P(Conversions, DirectFloatScalingEqualsTheWorkBufferRoute) {
    TestRandom rng(25);
    for (bool interleaved : {true, false}) {
        for (int32_t n : Lengths()) {
            SCOPED_TRACE(std::string(interleaved ? "interleaved, " : "planar, ") + std::to_string(n));
            const Layout layout = interleaved ? Layout{"interleaved", 2} : Layout{"planar", 0};
            const size_t size = BufferBytes(layout, 4, n);
            std::vector<unsigned char> input(size + 8);
            for (size_t i = 0; i + 4 <= input.size(); i += 4) {
                const float v = WriterValue(rng, 2.0f);
                std::memcpy(&input[i], &v, 4);
            }
            const float g = n % 3 == 0 ? 1.0f : 0.375f;
            std::vector<float> l(1024), r(1024);
            std::vector<unsigned char> want(size + 1);
            ReadFloatScalar(Place(layout, 4, n, input.data()), n, l.data(), r.data());
            WriteFloatScalar(Place(layout, 4, n, want.data()), n, g, l.data(), r.data(), false);

            std::vector<unsigned char> apart(size + 1);
            ASSERT_TRUE(ScaleFloatDirect(Place(layout, 4, n, input.data()), Place(layout, 4, n, apart.data()), n, g));
            EXPECT_EQ(want, apart);
            std::vector<unsigned char> same(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
            same.push_back(0);
            const ChannelCursor inPlace = Place(layout, 4, n, same.data());
            ASSERT_TRUE(ScaleFloatDirect(inPlace, inPlace, n, g));
            EXPECT_EQ(want, same);
            if (n > 0) {
                std::vector<unsigned char> shifted = input;
                const std::vector<unsigned char> before = shifted;
                EXPECT_FALSE(ScaleFloatDirect(Place(layout, 4, n, shifted.data()),
                                              Place(layout, 4, n, shifted.data() + 4), n, g));
                EXPECT_EQ(before, shifted);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Conversions,
                         ::testing::Values(VariantCase{CascadeVariant::Sse2, "Sse2"},
                                           VariantCase{CascadeVariant::Avx2, "Avx2"},
                                           VariantCase{CascadeVariant::Neon, "Neon"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
