// ParamChannelSettings through the loaded library: each channel's own
// settings, sections designed in double, and the mid/side layout. The
// references are instances given one setting for both channels with
// ParamEqSettings, whose output is defined bit for bit: a channel of a
// per-channel instance must give exactly the samples of that channel of an
// instance running its settings alone, in every format, layout and mode.
#include <bit>
#include <cmath>

#include "api_fixture.h"
#include "eq/cascade_double.h"

namespace {

// A channel settings block, built as the little-endian bytes the library reads.
struct ChannelBlock {
    // The methods only append, so the order of calls is the order of the data: the layout word
    // first, then the record of channel 0, then that of channel 1.
    std::vector<unsigned char> bytes;
    // Shifting instead of copying memory puts the low byte first on a host of either byte order:
    // 0x00000102 becomes 02 01 00 00.
    void Word(uint32_t u) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(u >> (8 * b)));
    }
    void Float(float f) { Word(std::bit_cast<uint32_t>(f)); }
    // Low word before high word, so the two make eight little-endian bytes: 1.0 is
    // 0x3FF0000000000000 and is written 00 00 00 00 00 00 F0 3F.
    void Double(double d) {
        const auto u = std::bit_cast<uint64_t>(d);
        Word(static_cast<uint32_t>(u));
        Word(static_cast<uint32_t>(u >> 32));
    }
    // A record of the settings form: an EqSettings block as the tests write them.
    ChannelBlock& Settings(const std::vector<float>& block) {
        // No length goes with the floats. The reader has to find the end of this record, and so
        // the start of the next, from the settings block itself.
        Word(ChannelFormSettings);
        for (float w : block) Float(w);
        return *this;
    }
    // Unlike the settings form, this one carries its count. Two sections take 4 + 4 + 2 * 40 = 88
    // bytes; an empty list writes just the form and a zero count, which the tests use as a channel
    // that passes.
    ChannelBlock& Sections(const std::vector<DoubleCoeffs>& sections) {
        Word(ChannelFormDouble);
        Word(static_cast<uint32_t>(sections.size()));
        for (const DoubleCoeffs& c : sections) {
            for (double d : {c.b0, c.b1, c.b2, c.negA1, c.negA2}) Double(d);
        }
        return *this;
    }
};

// Settings and Sections return a reference to the temporary made here, so a chain must be used
// within its own expression or copied into a ChannelBlock value; binding the chain's result to a
// reference would leave it dangling.
ChannelBlock Layout(uint32_t layout) {
    ChannelBlock b;
    b.Word(layout);
    return b;
}

// Only the pointer is handed over, not the size, so a block must really hold both records unless
// it is to be refused before they are read. Returns 0 when accepted and 1 when refused.
int32_t SetChannels(EffectInstance* e, const ChannelBlock& block) {
    return host::SetParam(e, ParamChannelSettings, block.bytes.data());
}

std::vector<float> ThreeBands() { return SomeBands(); }
std::vector<float> OneBand() { return BandBlock(0.0f, 1.0f, {{250.0f, 1.5f, -7.0f, 11.0f}}); }
// Coefficient form, and two sections against the three of ThreeBands, so pairing them mixes both
// the forms and the cascade lengths.
std::vector<float> TwoSections() {
    return CoefficientBlock(0.0f, 2.0f, {{0.9f, 0.1f, 0.05f, 0.5f, -0.2f}, {1.2f, -0.3f, 0.0f, 0.1f, 0.0f}});
}

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};
constexpr Format Formats[] = {{16, 1}, {24, 1}, {32, 1}, {16, 0}, {24, 0}, {32, 0}};

// Interleaved or planar, one block of `frames` frames of noise in the
// format's bytes, through Process; returns the output's bytes, left then
// right per frame (planar outputs interleaved for comparison). Float
// samples are native floats, which the test wrapper hands over little-endian.
std::vector<unsigned char> RunFormat(EffectInstance* e, Format f, const std::vector<float>& noise) {
    // Two samples make a frame, and s is 2, 3 or 4 bytes. Process takes a 16-bit frame count, so
    // the noise must stay below 65536 frames.
    const size_t frames = noise.size() / 2, s = f.bits / 8;
    // In the interleaved case a byte that Process leaves unwritten stays 0xAB instead of looking
    // like silence.
    std::vector<unsigned char> in(noise.size() * s), out(in.size(), 0xAB);
    for (size_t i = 0; i < noise.size(); ++i) {
        if (f.bits == 32) {
            std::memcpy(&in[i * 4], &noise[i], 4);
        } else {
            // The cast cuts towards zero: 0.5 in 16 bits is 16383.5, kept as 16383 and stored as
            // FF 3F. For 24 bits the loop drops the top byte of the two's complement value, so -1
            // is stored as FF FF FF.
            const auto v = static_cast<int32_t>(noise[i] * (f.bits == 16 ? 32767.0f : 8388607.0f));
            for (size_t b = 0; b < s; ++b) in[i * s + b] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
        }
    }
    if (f.interleaved) {
        EXPECT_EQ(host::Process(in.data(), out.data(), e, static_cast<uint16_t>(frames)), 0);
        return out;
    }
    // The planar case splits the same input bytes by channel, so every layout gets identical
    // samples and the results can be compared with the same code.
    std::vector<unsigned char> inL(frames * s), inR(frames * s), outL(frames * s), outR(frames * s);
    for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&inL[i * s], &in[2 * i * s], s);
        std::memcpy(&inR[i * s], &in[(2 * i + 1) * s], s);
    }
    const void* ins[2] = {inL.data(), inR.data()};
    void* outs[2] = {outL.data(), outR.data()};
    EXPECT_EQ(host::Process(ins, outs, e, static_cast<uint16_t>(frames)), 0);
    // Rejoined as left, right per frame, so Channel needs no knowledge of the layout that was run.
    for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&out[2 * i * s], &outL[i * s], s);
        std::memcpy(&out[(2 * i + 1) * s], &outR[i * s], s);
    }
    return out;
}

// Channel c's bytes of an interleaved output.
std::vector<unsigned char> Channel(const std::vector<unsigned char>& out, Format f, int c) {
    const size_t s = f.bits / 8;
    std::vector<unsigned char> one;
    // Starts at the channel's first sample and steps a whole frame: for 24 bits, channel 1 is
    // bytes 3 to 5, then 9 to 11, and so on.
    for (size_t at = c * s; at < out.size(); at += 2 * s) one.insert(one.end(), &out[at], &out[at] + s);
    return one;
}

int32_t SetPrecision(EffectInstance* e, uint32_t mode) { return host::SetParam(e, ParamPrecision, &mode); }

TEST(ChannelSettings, EachChannelEqualsAnInstanceRunningItsSettingsAlone) {
    // Pairs of different lengths and forms: the shorter channel is padded.
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> pairs = {
        {ThreeBands(), OneBand()}, {OneBand(), ThreeBands()}, {TwoSections(), ThreeBands()}, {OneBand(), OneBand()}};
    const std::vector<float> x = Noise(2 * 1500, 5, 0.6f);
    for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
        for (Format f : Formats) {
            for (const auto& [left, right] : pairs) {
                // New instances for each case, so that no filter memory from an earlier pair or
                // format enters the comparison.
                Effect split(f.bits, f.interleaved), a(f.bits, f.interleaved), b(f.bits, f.interleaved);
                for (EffectInstance* e : {split.e, a.e, b.e}) ASSERT_EQ(SetPrecision(e, mode), 0);
                ASSERT_EQ(SetChannels(split, Layout(ChannelsLeftRight).Settings(left).Settings(right)), 0);
                ASSERT_EQ(Upload(a, left), 0);
                ASSERT_EQ(Upload(b, right), 0);
                const auto got = RunFormat(split, f, x);
                // Both references filter the full stereo noise, but only channel 0 of a and
                // channel 1 of b count. The two noise channels differ, so swapped settings or
                // samples leaking across would show.
                const auto wantLeft = Channel(RunFormat(a, f, x), f, 0), wantRight = Channel(RunFormat(b, f, x), f, 1);
                EXPECT_EQ(Channel(got, f, 0), wantLeft) << mode << " " << int(f.bits) << " " << int(f.interleaved);
                EXPECT_EQ(Channel(got, f, 1), wantRight) << mode << " " << int(f.bits) << " " << int(f.interleaved);
            }
        }
    }
}

TEST(ChannelSettings, OneSettingForBothEqualsParamEqSettingsAndBackToSharedAgain) {
    const std::vector<float> x = Noise(2 * 700, 6, 0.6f);
    for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
        for (Format f : Formats) {
            for (const std::vector<float>& block : {ThreeBands(), TwoSections(), OneBand()}) {
                Effect split(f.bits, f.interleaved), shared(f.bits, f.interleaved);
                ASSERT_EQ(SetPrecision(split, mode), 0);
                ASSERT_EQ(SetPrecision(shared, mode), 0);
                ASSERT_EQ(SetChannels(split, Layout(ChannelsLeftRight).Settings(block).Settings(block)), 0);
                ASSERT_EQ(Upload(shared, block), 0);
                EXPECT_EQ(RunFormat(split, f, x), RunFormat(shared, f, x));
                // ParamEqSettings returns the instance to one setting for both.
                ASSERT_EQ(SetChannels(split, Layout(ChannelsMidSide).Settings(OneBand()).Settings(ThreeBands())), 0);
                ASSERT_EQ(Upload(split, block), 0);
                // The shared instance repeats the upload too, so both take the same last step
                // before the second run.
                ASSERT_EQ(Upload(shared, block), 0);
                EXPECT_EQ(RunFormat(split, f, x), RunFormat(shared, f, x));
            }
        }
    }
}

TEST(ChannelSettings, LoadDefaultsAndReinitReturnToOneSettingAndAPrecisionSwitchKeepsThem) {
    const std::vector<float> x = Noise(2 * 300, 7, 0.5f);
    Effect e(32);
    ASSERT_EQ(SetChannels(e, Layout(ChannelsMidSide).Settings(OneBand()).Settings(ThreeBands())), 0);
    ASSERT_EQ(host::SetParam(e, ParamLoadDefaults, nullptr), 0);
    EXPECT_EQ(RunInterleaved(e, x), x);  // flat defaults pass float samples bit for bit
    // Set again because the defaults have just replaced the channel settings; without this the
    // reinit below would have nothing to undo.
    ASSERT_EQ(SetChannels(e, Layout(ChannelsMidSide).Settings(OneBand()).Settings(ThreeBands())), 0);
    ASSERT_EQ(host::ReinitEffect(e, 32, 2, 1, 48000), 0);
    EXPECT_EQ(RunInterleaved(e, x), x);
    // Set in single mode, run in double: the double banks were built too.
    Effect fresh(32);
    ASSERT_EQ(SetPrecision(fresh, PrecisionDouble), 0);
    const ChannelBlock block = Layout(ChannelsLeftRight).Settings(ThreeBands()).Settings(TwoSections());
    ASSERT_EQ(SetChannels(fresh, block), 0);
    ASSERT_EQ(SetChannels(e, block), 0);
    // This run leaves single mode memory behind. The fresh instance has never processed a block,
    // so the two agree below only if the switch starts from silence and keeps both channels'
    // settings.
    RunInterleaved(e, x);
    ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
    EXPECT_EQ(RunInterleaved(e, x), RunInterleaved(fresh, x));
    // The settings cannot be read back as a value: the answer is 2, which GetParam also gives for
    // a null handle.
    EXPECT_EQ(host::GetParam(e, ParamChannelSettings), 2);
}

TEST(ChannelSettings, RefusedBlocksChangeNothing) {
    Effect e(24);
    ASSERT_EQ(SetChannels(e, Layout(ChannelsLeftRight).Settings(OneBand()).Settings(ThreeBands())), 0);
    // A block is run before the snapshot so that a refused call which disturbed the filter memory
    // would show, not just one which changed the settings.
    RunInterleaved(e, Noise(2 * 64, 8));
    const auto before = e.Snapshot();
    // Unknown layouts, counts that are fractional, negative, NaN or 11, and 11 double sections.
    // Several have a good first record and a bad second one, so both must be checked before
    // anything is stored.
    const std::vector<ChannelBlock> refused = {
        Layout(2).Settings(OneBand()).Settings(OneBand()),
        Layout(0xFFFFFFFFu).Settings(OneBand()).Settings(OneBand()),
        Layout(ChannelsLeftRight).Settings(BandBlock(0.0f, 2.5f, {{100, 1, 1, 11}, {200, 1, 1, 11}, {300, 1, 1, 11}}))
            .Settings(OneBand()),
        Layout(ChannelsLeftRight).Settings(OneBand()).Settings({0.0f, -1.0f, 0.0f}),
        Layout(ChannelsLeftRight).Settings(OneBand()).Settings({0.0f, NAN, 1.0f}),
        Layout(ChannelsLeftRight).Settings(OneBand()).Settings({0.0f, 11.0f, 1.0f}),
        Layout(ChannelsLeftRight).Sections(std::vector<DoubleCoeffs>(11, PassThroughDouble)).Settings(OneBand()),
    };
    for (const ChannelBlock& block : refused) EXPECT_EQ(SetChannels(e, block), 1);
    // A valid first record followed by an unknown form with a zero count, so the form word itself
    // is what has to be refused.
    ChannelBlock badForm = Layout(ChannelsLeftRight).Settings(OneBand());
    badForm.Word(2);
    badForm.Word(0);
    EXPECT_EQ(SetChannels(e, badForm), 1);
    EXPECT_EQ(host::SetParam(e, ParamChannelSettings, nullptr), 1);
    // One comparison covers all the refused calls above, since none of them may leave a trace.
    EXPECT_EQ(before, e.Snapshot());
    // One readable word only: the null handle must be refused before any record is read.
    const uint32_t zero = 0;
    EXPECT_EQ(host::SetParam(nullptr, ParamChannelSettings, &zero), 1);
}

// Double sections run as given in double mode and rounded to float in
// single mode, where they equal a coefficient-form upload of the rounded words.
TEST(ChannelSettings, DoubleSectionsRunExactlyInDoubleModeAndRoundedInSingle) {
    // Chosen to lose digits in float: 0.5000000003 becomes exactly 0.5f, as floats there are about
    // 6e-8 apart. Double mode running widened floats would therefore fail the bit checks below.
    const std::vector<DoubleCoeffs> sections = {{0.91234567890123, 0.1000000001, 0.05, 0.5000000003, -0.2},
                                                {1.2, -0.3, 0.0, 0.1, 0.0}};
    std::vector<BiquadCoeffs> rounded;
    for (const DoubleCoeffs& c : sections) {
        rounded.push_back({static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                           static_cast<float>(c.negA1), static_cast<float>(c.negA2)});
    }
    const std::vector<float> x = Noise(2 * 900, 9, 0.6f);
    for (Format f : Formats) {
        Effect e(f.bits, f.interleaved), single(f.bits, f.interleaved);
        ASSERT_EQ(SetChannels(e, Layout(ChannelsLeftRight).Sections(sections).Sections(sections)), 0);
        ASSERT_EQ(Upload(single, CoefficientBlock(0.0f, 2.0f, rounded)), 0);
        EXPECT_EQ(RunFormat(e, f, x), RunFormat(single, f, x));
        // Nothing is uploaded again after the switch, so the full doubles must have been kept
        // while the instance ran in single mode.
        ASSERT_EQ(SetPrecision(e, PrecisionDouble), 0);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::bit_cast<uint64_t>(e->doubleLeft.sections[k].b0), std::bit_cast<uint64_t>(sections[k].b0));
            EXPECT_EQ(std::bit_cast<uint64_t>(e->doubleRight.sections[k].negA1),
                      std::bit_cast<uint64_t>(sections[k].negA1));
        }
        if (f.bits != 32) continue;
        // The float output is the double cascade's, rounded.
        DoubleBank bank{};
        for (int k = 0; k < 2; ++k) bank.sections[k] = sections[k];
        const auto got = RunFormat(e, f, x);
        std::vector<float> l(x.size() / 2), r(x.size() / 2);
        for (size_t i = 0; i < l.size(); ++i) l[i] = x[2 * i], r[i] = x[2 * i + 1];
        // Each channel needs its own copy because a run advances the history in its bank. Both
        // start from zero history, like the instance just after its switch.
        DoubleBank left = bank, right = bank;
        // Runs in place: l holds the input before the call and the expected output after it.
        RunCascadeDoubleScalar(&left, l.data(), l.data(), static_cast<int32_t>(l.size()), 2);
        RunCascadeDoubleScalar(&right, r.data(), r.data(), static_cast<int32_t>(r.size()), 2);
        for (size_t i = 0; i < l.size(); ++i) {
            float gotLeft, gotRight;
            std::memcpy(&gotLeft, &got[8 * i], 4);
            std::memcpy(&gotRight, &got[8 * i + 4], 4);
            ASSERT_EQ(Bits(gotLeft), Bits(l[i])) << i;
            ASSERT_EQ(Bits(gotRight), Bits(r[i])) << i;
        }
    }
}

// Mid/side: encoded, each through its channel's cascade, decoded, every
// step in float; a channel that passes is copied between the two.
TEST(ChannelSettings, MidSideEncodesEqualisesAndDecodesInFloat) {
    const std::vector<float> x = Noise(2 * 1100, 10, 0.7f);
    const size_t frames = x.size() / 2;
    for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
        for (bool sidePasses : {false, true}) {
            Effect e(32), mid(32), side(32);
            for (EffectInstance* i : {e.e, mid.e, side.e}) ASSERT_EQ(SetPrecision(i, mode), 0);
            const std::vector<float> sideBlock = sidePasses ? BandBlock(0.0f, 0.0f, {}) : OneBand();
            ASSERT_EQ(SetChannels(e, Layout(ChannelsMidSide).Settings(ThreeBands()).Settings(sideBlock)), 0);
            // The references get the encoded stream as if it were left and right, so mid is read
            // from channel 0 of one and side from channel 1 of the other.
            ASSERT_EQ(Upload(mid, ThreeBands()), 0);
            ASSERT_EQ(Upload(side, sideBlock), 0);
            std::vector<float> encoded(x.size());
            for (size_t i = 0; i < frames; ++i) {
                // The half is applied here and not when decoding: 0.5 and 0.25 give mid 0.375 and
                // side 0.125, whose sum and difference are 0.5 and 0.25 again.
                encoded[2 * i] = (x[2 * i] + x[2 * i + 1]) * 0.5f;
                encoded[2 * i + 1] = (x[2 * i] - x[2 * i + 1]) * 0.5f;
            }
            const std::vector<float> m = RunInterleaved(mid, encoded), s = RunInterleaved(side, encoded);
            const std::vector<float> got = RunInterleaved(e, x);
            for (size_t i = 0; i < frames; ++i) {
                // A passing side is taken straight from the encoded samples, so it is held to the
                // encoder's own values and not to what another instance returns.
                const float mi = m[2 * i], si = sidePasses ? encoded[2 * i + 1] : s[2 * i + 1];
                ASSERT_EQ(Bits(got[2 * i]), Bits(mi + si)) << i;
                ASSERT_EQ(Bits(got[2 * i + 1]), Bits(mi - si)) << i;
            }
        }
    }
}

// Channels that pass go through bit for bit; when both pass, mid/side
// encodes nothing.
TEST(ChannelSettings, PassingChannelsKeepTheirSamplesBitForBit) {
    const std::vector<float> x = Noise(2 * 500, 11, 0.7f);
    for (Format f : Formats) {
        for (uint32_t layout : {ChannelsLeftRight, ChannelsMidSide}) {
            Effect e(f.bits, f.interleaved), plain(f.bits, f.interleaved);
            // The leading 1.0 makes this block pass although its three bands ask for 6 dB. The
            // other channel passes by having no sections, so two ways of passing are mixed.
            const std::vector<float> flat = BandBlock(1.0f, 3.0f, {{100, 1, 6, 11}, {200, 1, 6, 11}, {300, 1, 6, 11}});
            ASSERT_EQ(SetChannels(e, Layout(layout).Settings(flat).Sections({})), 0);
            // For mid/side this holds only if the encoding is skipped, as it can round: left 1 and
            // right 1e-9 give mid 0.5 and side 0.5, which decode to 1 and 0.
            EXPECT_EQ(RunFormat(e, f, x), RunFormat(plain, f, x));
        }
        if (f.bits == 16) continue;
        Effect e(f.bits, f.interleaved), a(f.bits, f.interleaved), plain(f.bits, f.interleaved);
        // Now just one channel passes: left must match an untouched instance while right is still
        // filtered as if alone.
        ASSERT_EQ(SetChannels(e, Layout(ChannelsLeftRight).Settings(BandBlock(0.0f, 0.0f, {})).Settings(ThreeBands())), 0);
        ASSERT_EQ(Upload(a, ThreeBands()), 0);
        const auto got = RunFormat(e, f, x);
        EXPECT_EQ(Channel(got, f, 0), Channel(RunFormat(plain, f, x), f, 0));
        EXPECT_EQ(Channel(got, f, 1), Channel(RunFormat(a, f, x), f, 1));
    }
}

}  // namespace
