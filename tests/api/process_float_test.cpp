/*
 * Runs float audio through host::Process and compares results bit for bit between instances that
 * should behave alike. The usual pattern is to give two instances the same settings, feed them the
 * same frames by different routes (in place, planar, split into pieces, after a bypass) and demand
 * identical output. Filter history and fade gain live in the instance and carry over from one call
 * to the next, so the order of the runs matters and each route needs an instance of its own.
 */
#include <cmath>

#include "api_fixture.h"

namespace {

// Starts at the channel index and takes every second sample, so 0 gives left and 1 gives right.
std::vector<float> Deinterleave(const std::vector<float>& x, int channel) {
    std::vector<float> c;
    for (size_t i = channel; i < x.size(); i += 2) c.push_back(x[i]);
    return c;
}

// Planar run of the same frames, returned interleaved for comparison.
std::vector<float> RunPlanar(EffectInstance* e, const std::vector<float>& interleaved, bool inPlace = false) {
    std::vector<float> l = Deinterleave(interleaved, 0), r = Deinterleave(interleaved, 1);
    std::vector<float> ol(l.size()), orr(r.size());
    const void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    // The outputs now alias the inputs, so the results land in l and r, and ol and orr stay
    // unused.
    if (inPlace) {
        out[0] = l.data();
        out[1] = r.data();
    }
    EXPECT_EQ(host::Process(in, out, e, static_cast<uint16_t>(l.size())), 0);
    const std::vector<float>& a = inPlace ? l : ol;
    const std::vector<float>& b = inPlace ? r : orr;
    std::vector<float> result;
    for (size_t i = 0; i < a.size(); ++i) result.insert(result.end(), {a[i], b[i]});
    return result;
}

// Comparing memory makes equal NaN patterns match and keeps -0.0 apart from 0.0, neither of which
// == would do. The size test comes first so that memcmp stays inside both vectors.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ProcessFloat, DefaultsPassEverySampleUnchangedInBothLayouts) {
    std::vector<float> in = Noise(512, 1, 4.0f);
    // Values that arithmetic tends to disturb: NaN, an infinity, a negative zero and, with 1e-42,
    // a subnormal that flushing to zero would lose.
    in[0] = NAN;
    in[1] = -INFINITY;
    in[2] = -0.0f;
    in[3] = 1e-42f;
    Effect inter(32, 1), planar(32, 0);
    EXPECT_TRUE(SameBits(RunInterleaved(inter, in), in));
    EXPECT_TRUE(SameBits(RunPlanar(planar, in), in));
}

TEST(ProcessFloat, ZeroFramesTouchNothing) {
    Effect e(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    // A fade is left pending, so a call that advanced the gain would change the snapshot.
    ASSERT_EQ(SetFlags(e, BypassFade), 0);
    const auto before = e.Snapshot();
    float in[2] = {1, 2}, out[2] = {7, 7};
    EXPECT_EQ(host::Process(in, out, e, 0), 0);
    // Null buffers are accepted when there are no frames, so the count is tested before the
    // buffers. The null handle below still fails, so the handle is tested before the count.
    EXPECT_EQ(host::Process(nullptr, nullptr, e, 0), 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(before, e.Snapshot());
    EXPECT_EQ(host::Process(in, out, nullptr, 0), 1);
}

TEST(ProcessFloat, NullBuffersAreRefusedWithoutSideEffects) {
    Effect inter(32, 1), planar(32, 0);
    ASSERT_EQ(SetFlags(inter, BypassFade), 0);
    const auto before = inter.Snapshot();
    float buffer[8] = {};
    EXPECT_EQ(host::Process(nullptr, buffer, inter, 4), 1);
    EXPECT_EQ(host::Process(buffer, nullptr, inter, 4), 1);
    EXPECT_EQ(host::Process(buffer, buffer, nullptr, 4), 1);
    EXPECT_EQ(before, inter.Snapshot());
    float l[4] = {1, 1, 1, 1}, r[4] = {1, 1, 1, 1};
    const void* good[2] = {l, r};
    // In planar layout the outer array is valid but one channel pointer is null, so each entry has
    // to be checked as well.
    const void* missing[2] = {l, nullptr};
    void* outMissing[2] = {nullptr, r};
    EXPECT_EQ(host::Process(missing, const_cast<void**>(good), planar, 4), 1);
    EXPECT_EQ(host::Process(good, outMissing, planar, 4), 1);
    EXPECT_EQ(r[0], 1.0f);
}

TEST(ProcessFloat, InPlaceInterleavedAndPlanarAgree) {
    Effect a(32, 1), b(32, 1), c(32, 0), d(32, 0);
    for (EffectInstance* e : {a.e, b.e, c.e, d.e}) ASSERT_EQ(Upload(e, SomeBands()), 0);
    const std::vector<float> in = Noise(2 * 700, 2);
    const std::vector<float> reference = RunInterleaved(a, in);
    // Shows that the bands alter the signal; otherwise the matches below could come from plain
    // copying.
    EXPECT_FALSE(SameBits(reference, in));
    std::vector<float> inPlace = in;
    ASSERT_EQ(host::Process(inPlace.data(), inPlace.data(), b, 700), 0);
    EXPECT_TRUE(SameBits(inPlace, reference));
    EXPECT_TRUE(SameBits(RunPlanar(c, in), reference));
    EXPECT_TRUE(SameBits(RunPlanar(d, in, true), reference));
}

TEST(ProcessFloat, BypassPassesInputAndFreezesHistory) {
    // The twin gets the same first and last blocks but never sees the held one, so it shows what
    // the filters would do had the bypassed block not existed.
    Effect e(32), twin(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    ASSERT_EQ(Upload(twin, SomeBands()), 0);
    const std::vector<float> first = Noise(200, 3), held = Noise(300, 4), after = Noise(200, 5);
    RunInterleaved(e, first);
    RunInterleaved(twin, first);
    ASSERT_EQ(SetFlags(e, BypassOn), 0);
    // Copied after the flags are set, so the comparison covers just the bypassed run.
    const CascadeBank frozen = e->bankLeft;
    EXPECT_TRUE(SameBits(RunInterleaved(e, held), held));
    EXPECT_EQ(0, std::memcmp(&frozen, &e->bankLeft, sizeof(frozen)));
    ASSERT_EQ(SetFlags(e, 0), 0);
    // The filters continue from where the bypass found them.
    EXPECT_TRUE(SameBits(RunInterleaved(e, after), RunInterleaved(twin, after)));
}

TEST(ProcessFloat, LongBlocksEqualConsecutiveShortOnes) {
    // The counts sit on both sides of 1024 and reach 65535, the largest a uint16_t can carry.
    for (uint16_t frames : {1, 1023, 1024, 1025, 3000, 65535}) {
        SCOPED_TRACE(frames);
        Effect whole(32), pieces(32);
        for (EffectInstance* e : {whole.e, pieces.e}) {
            ASSERT_EQ(Upload(e, SomeBands()), 0);
            ASSERT_EQ(SetFlags(e, BypassFade), 0);  // a dip: the state stays on, the gain moves
        }
        const std::vector<float> in = Noise(2 * size_t(frames), frames);
        const std::vector<float> out = RunInterleaved(whole, in);
        std::vector<float> stitched;
        // Pieces of 1000 frames split the signal at other places than multiples of 1024. For 65535
        // frames that makes 65 full pieces and one of 535.
        for (size_t start = 0; start < frames; start += 1000) {
            const size_t n = std::min<size_t>(1000, frames - start);
            std::vector<float> part(in.begin() + 2 * start, in.begin() + 2 * (start + n));
            const std::vector<float> y = RunInterleaved(pieces, part);
            stitched.insert(stitched.end(), y.begin(), y.end());
        }
        EXPECT_TRUE(SameBits(out, stitched));
        EXPECT_EQ(0, std::memcmp(&whole->bankLeft, &pieces->bankLeft, sizeof(CascadeBank)));
        // Exact equality requires the gain to advance identically wherever a call ends. With 0.6 s
        // at 48000 Hz it moves about 0.00007 per frame, so 3000 frames stop in mid-fade while
        // 65535 run past the whole dip.
        EXPECT_EQ(whole->rampGain, pieces->rampGain);
    }
}

TEST(ProcessFloat, FourChannelFramesLeaveExtraSamplesAlone) {
    Effect e(32), stereo(32);
    ASSERT_EQ(host::ReinitEffect(e, 32, 4, 1, 48000), 0);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    ASSERT_EQ(Upload(stereo, SomeBands()), 0);
    const int frames = 100;
    // The output is filled with 123 so that a write to the third or fourth sample of a frame can
    // be seen.
    std::vector<float> in(4 * frames), out(4 * frames, 123.0f), pairs;
    const std::vector<float> noise = Noise(4 * frames, 6);
    in = noise;
    // The first two samples of each frame, fed to a stereo instance, give the expected left and
    // right output.
    for (int i = 0; i < frames; ++i) pairs.insert(pairs.end(), {in[4 * i], in[4 * i + 1]});
    ASSERT_EQ(host::Process(in.data(), out.data(), e, frames), 0);
    const std::vector<float> expected = RunInterleaved(stereo, pairs);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(Bits(out[4 * i]), Bits(expected[2 * i]));
        EXPECT_EQ(Bits(out[4 * i + 1]), Bits(expected[2 * i + 1]));
        EXPECT_EQ(out[4 * i + 2], 123.0f);
        EXPECT_EQ(out[4 * i + 3], 123.0f);
    }
}

TEST(ProcessFloat, NonFiniteInputDoesNotPoisonLaterBlocks) {
    Effect e(32), fresh(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    ASSERT_EQ(Upload(fresh, SomeBands()), 0);
    std::vector<float> bad = Noise(64, 7);
    // Index 10 is even and hits the left channel, index 21 is odd and hits the right, so both
    // histories are exposed.
    bad[10] = NAN;
    bad[21] = INFINITY;
    const std::vector<float> y = RunInterleaved(e, bad);
    EXPECT_TRUE(std::isnan(y[10]));  // the call's own output is as computed
    const std::vector<float> good = Noise(256, 8);
    // The other instance has no history at all, so a match means that both poisoned banks were
    // emptied after the bad block, not merely made finite.
    EXPECT_TRUE(SameBits(RunInterleaved(e, good), RunInterleaved(fresh, good)));
}

}  // namespace
