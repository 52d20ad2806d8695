// The live equaliser against the engine itself: without changes it must be
// one instance, byte for byte; with a change it must stay close to the ideal
// crossfade between two instances that ran the whole stream. Settings
// blocks and float samples are little-endian words, as the engine takes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stereq/stereq_host.h>

#include "little_endian_pcm.h"
#include "host/live/live_eq.h"

namespace {

constexpr uint32_t Rate = 48000;
constexpr double Pi = 3.14159265358979323846;
constexpr size_t Block = 256;
constexpr uint32_t CrossfadeFrames = StereqLiveDefaultCrossfadeMs * Rate / 1000;

// Word 0 is the flat flag, word 1 the band count, word 2 stays 0, and each band takes four words
// from word 3 on, so a second band starts at word 7. The caller must keep 3 + 4 * bands within
// StereqSettingsMaxWords.
std::vector<float> Bands(std::initializer_list<BandSpec> bands, float flat = 0.0f) {
    std::vector<float> w(StereqSettingsMaxWords, 0.0f);
    w[0] = flat;
    w[1] = static_cast<float>(bands.size());
    size_t i = 3;
    for (const BandSpec& b : bands) {
        w[i++] = b.frequency, w[i++] = b.q, w[i++] = b.gainDb, w[i++] = b.type;
    }
    return LittleEndianWords(w);
}

// A block of the words given, the rest zero.
std::vector<float> Words(std::vector<float> words) {
    words.resize(StereqSettingsMaxWords);
    return LittleEndianWords(words);
}

std::vector<float> LowShelfBlock(float gainDb) { return Bands({{100.0f, 0.707f, gainDb, float(LowShelf)}}); }

// A stream in one format and layout: planar keeps one byte buffer per channel.
struct Stream {
    uint8_t bits;
    bool interleaved;
    size_t frames;
    // Interleaved streams use data[0] alone and leave data[1] empty, so comparing both vectors
    // works for either layout.
    std::vector<unsigned char> data[2];

    size_t SampleBytes() const { return bits / 8u; }
    // For 24-bit samples, channel 1 of frame 10 is at byte (2 * 10 + 1) * 3 = 63 of data[0] when
    // interleaved, and at byte 30 of data[1] when planar.
    unsigned char* Sample(int channel, size_t frame) {
        return interleaved ? &data[0][(2 * frame + channel) * SampleBytes()] : &data[channel][frame * SampleBytes()];
    }
};

// The signal is called with (channel, frame) and must stay within -1 to 1, since integer samples
// are scaled without clipping.
Stream MakeStream(uint8_t bits, bool interleaved, size_t frames, double (*signal)(int, size_t)) {
    Stream s{bits, interleaved, frames, {}};
    for (int c = 0; c < (interleaved ? 1 : 2); ++c) s.data[c].assign(frames * s.SampleBytes() * (interleaved ? 2 : 1), 0);
    for (size_t t = 0; t < frames; ++t) {
        for (int c = 0; c < 2; ++c) {
            const double x = signal(c, t);
            unsigned char* p = s.Sample(c, t);
            if (bits == 32) {
                StoreFloatLE(p, static_cast<float>(x));
            } else {
                const double top = bits == 16 ? 32767.0 : 8388607.0;
                // Going through int32_t keeps the two's complement bits of negative samples, whose
                // low bytes are then stored lowest first: at 16 bits, -0.5 rounds to -16384 and is
                // stored as 00 C0.
                const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * top)));
                for (size_t b = 0; b < s.SampleBytes(); ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
            }
        }
    }
    return s;
}

// Pointers to frame `at` of a stream, as Process takes them.
struct Window {
    void* ptr;
    void* channels[2];
    void* Get() { return ptr; }
};

Window At(Stream* s, size_t at) {
    Window w{};
    if (s->interleaved) {
        w.ptr = s->Sample(0, at);
    } else {
        w.channels[0] = s->Sample(0, at);
        w.channels[1] = s->Sample(1, at);
        w.ptr = w.channels;
    }
    return w;
}

// Repeatable noise: a hash of frame and channel, so every run and both instances under comparison
// see the same input. The remainder 0 maps to -0.5, 10000 to 0 and 20000 to 0.5, which leaves
// headroom for filter gain.
double Noise(int channel, size_t t) {
    uint32_t x = static_cast<uint32_t>(t * 2654435761u + static_cast<uint32_t>(channel) * 40503u);
    x ^= x >> 13, x *= 0x5bd1e995u, x ^= x >> 15;
    return (static_cast<double>(x % 20001u) / 10000.0 - 1.0) * 0.5;
}

double TwoTones(int, size_t t) {
    // 50 Hz and 1 kHz, together peaking at -6 dBFS.
    const double s = static_cast<double>(t) / Rate;
    return 0.25 * std::sin(2 * Pi * 50 * s) + 0.25 * std::sin(2 * Pi * 1000 * s);
}

// Valid for 32-bit streams only, as it reads four bytes as a float.
float FloatAt(Stream& s, int c, size_t t) { return LoadFloatLE(s.Sample(c, t)); }

// What happens to a stream, call by call.
struct Event {
    size_t frame;
    enum { Bypass, Settings } what;
    uint32_t flags;
    std::vector<float> words;
};

// The same events through the live equaliser and through one engine
// instance (settings uploaded plainly), in blocks of varying length.
TEST(LiveEq, WithoutSettingsChangesItIsOneEngineInstance) {
    const std::vector<float> start = Bands({{1000, 2, 6, float(Peaking)}, {120, 0.7f, -4, float(LowShelf)}});
    for (uint8_t bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(testing::Message() << int(bits) << "-bit " << (interleaved ? "interleaved" : "planar"));
            Stream in = MakeStream(bits, interleaved, 60000, Noise);
            Stream viaLive = in, viaEngine = in;
            StereqLive* live = StereqLiveCreate(bits, interleaved, Rate);
            EffectInstance* e = InitEffect(bits, 2, interleaved, Rate);
            ASSERT_NE(live, nullptr);
            ASSERT_NE(e, nullptr);
            // Both sides need the same ramp time, or their bypass fades would differ. At 48 kHz,
            // 80 ms is 3840 frames, so each fade is over before the next event.
            ASSERT_EQ(StereqLiveSetRampTimeMs(live, 80), StereqHostOk);
            const int32_t ms = 80;
            SetParam(e, ParamRampTimeMs, &ms);
            ASSERT_EQ(StereqLiveUploadNow(live, start.data()), StereqHostOk);
            SetParam(e, ParamEqSettings, start.data());
            const std::vector<Event> events = {{9000, Event::Bypass, BypassOn | BypassFade, {}},
                                               {21000, Event::Bypass, BypassFade, {}},
                                               {30000, Event::Bypass, BypassOn, {}},
                                               {31000, Event::Bypass, 0, {}}};
            // Uneven sizes put block edges at ever different places in the stream and the fades.
            // The largest, 4097, still fits the 16-bit frame count that Process takes.
            const size_t blocks[] = {1, 64, 1000, 1024, 4097, 333};
            size_t next = 0;
            for (size_t at = 0, k = 0; at < in.frames; ++k) {
                // An event takes effect at the first block edge at or after its frame: the one for
                // 9000 is applied at 12705. Several can fall due together, hence a loop: those for
                // 30000 and 31000 are both sent, in order, before the block at 32262.
                while (next < events.size() && events[next].frame <= at) {
                    StereqLiveSetBypass(live, events[next].flags);
                    SetParam(e, ParamBypass, &events[next].flags);
                    ++next;
                }
                const size_t n = std::min(blocks[k % 6], in.frames - at);
                Window src = At(&in, at), a = At(&viaLive, at), b = At(&viaEngine, at);
                // In place for the live equaliser, from the input for the engine.
                ASSERT_EQ(StereqLiveProcess(live, a.Get(), a.Get(), static_cast<uint32_t>(n)), StereqHostOk);
                Process(src.Get(), b.Get(), e, static_cast<uint16_t>(n));
                at += n;
            }
            // The settings went in through StereqLiveUploadNow before the first block, so no
            // crossfade or waiting change may be left.
            EXPECT_EQ(StereqLiveBusy(live), 0);
            for (int c = 0; c < 2; ++c) EXPECT_TRUE(viaLive.data[c] == viaEngine.data[c]);
            StereqLiveFree(live);
            Deallocate(e);
        }
    }
}

struct Run {
    Stream out;
    std::vector<float> words;
};

// One engine instance over the whole stream, with settings uploaded at frames.
Stream EngineRun(const Stream& in, const std::vector<std::pair<size_t, std::vector<float>>>& uploads, size_t block) {
    Stream out = in;
    EffectInstance* e = InitEffect(32, 2, 1, Rate);
    size_t next = 0;
    for (size_t at = 0; at < in.frames; at += block) {
        while (next < uploads.size() && uploads[next].first <= at) SetParam(e, ParamEqSettings, uploads[next++].second.data());
        Window w = At(&out, at);
        Process(w.Get(), w.Get(), e, static_cast<uint16_t>(std::min(block, in.frames - at)));
    }
    Deallocate(e);
    return out;
}

// The ideal output: each instance ran the whole stream; crossfades of
// `length` frames start at the given frames.
std::vector<float> Ideal(std::vector<Stream>& runs, const std::vector<size_t>& starts, uint32_t length, size_t frames) {
    std::vector<float> y(2 * frames);
    for (size_t t = 0; t < frames; ++t) {
        // With one start at 47872, frame 47871 gives k = 0 and the first run alone; frame 47872
        // gives k = 1 and the first step of the crossfade.
        size_t k = 0;
        while (k < starts.size() && starts[k] <= t) ++k;
        for (int c = 0; c < 2; ++c) {
            float v = FloatAt(runs[k], c, t);
            // The test for k > 0 comes first because starts[k - 1] needs it; the unsigned
            // difference cannot wrap, as the loop above stopped past the last start not later than
            // t.
            if (k > 0 && t - starts[k - 1] < length) {
                const float g = CrossfadeGain(static_cast<uint32_t>(t - starts[k - 1]), length);
                v = FloatAt(runs[k - 1], c, t) * (1.0f - g) + FloatAt(runs[k], c, t) * g;
            }
            y[2 * t + c] = v;
        }
    }
    return y;
}

// The largest single-sample difference in either channel, relative to full scale 1.0: a difference
// of 0.0001 gives -80 dBFS.
double WorstDbfs(Stream& s, const std::vector<float>& ideal) {
    double worst = 0.0;
    for (size_t t = 0; t < s.frames; ++t) {
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::fabs(double(FloatAt(s, c, t)) - ideal[2 * t + c]));
    }
    // The floor keeps identical streams away from log10(0); they come out as -600 dBFS.
    return 20.0 * std::log10(std::max(worst, 1e-30));
}


// The figure the live layer is for: a low shelf raised mid-stream.
TEST(LiveEq, AChangeMidStreamStaysWithin80DbOfTheIdealCrossfade) {
    const Stream in = MakeStream(32, true, 375 * Block, TwoTones);
    const std::vector<float> before = LowShelfBlock(0.0f), after = LowShelfBlock(6.0f);
    // A multiple of Block, so the loop below meets it exactly: 187 * 256 = 47872. The stream is
    // 96000 frames long, which leaves about as much after the change as before it.
    const size_t change = 187 * Block;  // about 1 s in

    StereqLive* live = StereqLiveCreate(32, 1, Rate);
    ASSERT_NE(live, nullptr);
    StereqLiveUploadNow(live, before.data());
    Stream out = in;
    for (size_t at = 0; at < in.frames; at += Block) {
        if (at == change) ASSERT_EQ(StereqLiveSetSettings(live, after.data()), StereqHostOk);
        Window w = At(&out, at);
        StereqLiveProcess(live, w.Get(), w.Get(), Block);
    }
    StereqLiveFree(live);

    // Each reference has its settings from frame 0, so its filter memory at the change is that of
    // an instance that never knew other settings. This is what the live output is held to.
    std::vector<Stream> runs = {EngineRun(in, {{0, before}}, Block), EngineRun(in, {{0, after}}, Block)};
    const std::vector<float> ideal = Ideal(runs, {change}, CrossfadeFrames, in.frames);
    // The contrast: the same change at the same frame, uploaded straight into one running
    // instance.
    Stream plain = EngineRun(in, {{0, before}, {change, after}}, Block);
    const double liveDb = WorstDbfs(out, ideal), plainDb = WorstDbfs(plain, ideal);
    std::printf("worst deviation from the ideal crossfade: live %.1f dBFS, plain upload %.1f dBFS\n", liveDb, plainDb);
    RecordProperty("live_dbfs", std::to_string(liveDb));
    RecordProperty("plain_upload_dbfs", std::to_string(plainDb));
    // The live output may differ by at most a ten-thousandth of full scale. The plain upload must
    // miss by at least a tenth, which proves that this signal and this measure do expose an abrupt
    // change.
    EXPECT_LE(liveDb, -80.0);
    EXPECT_GE(plainDb, -20.0);
}

// Two changes asked for during a crossfade: the latest waits for it to end
// and follows at the next call; the one in between is never heard.
TEST(LiveEq, ChangesDuringACrossfadeWaitAndCollapseIntoTheLatest) {
    const Stream in = MakeStream(32, true, 188 * Block, TwoTones);
    const std::vector<float> a = LowShelfBlock(0.0f), b = LowShelfBlock(6.0f), skipped = LowShelfBlock(-9.0f),
                             d = Bands({{300, 1, -5, float(Peaking)}});
    const size_t change = 40 * Block;

    StereqLive* live = StereqLiveCreate(32, 1, Rate);
    StereqLiveUploadNow(live, a.data());
    Stream out = in;
    for (size_t at = 0; at < in.frames; at += Block) {
        // The first request starts a crossfade from a to b. The next two arrive two and three
        // blocks later, while it still runs, so d must replace the skipped settings in the waiting
        // place.
        if (at == change) StereqLiveSetSettings(live, b.data());
        if (at == change + 2 * Block) StereqLiveSetSettings(live, skipped.data());
        if (at == change + 3 * Block) StereqLiveSetSettings(live, d.data());
        Window w = At(&out, at);
        StereqLiveProcess(live, w.Get(), w.Get(), Block);
        // Checked after the block in which the first crossfade ends: d has still to be faded in,
        // so the equaliser must report busy.
        if (at == change + 3 * Block) EXPECT_EQ(StereqLiveBusy(live), 1);
    }
    EXPECT_EQ(StereqLiveBusy(live), 0);
    StereqLiveFree(live);

    // The first crossfade ends inside the fourth block; the next starts after it.
    const size_t second = change + (CrossfadeFrames + Block - 1) / Block * Block;
    // The skipped settings have no run here, so any trace of them in the output would count as
    // deviation.
    std::vector<Stream> runs = {EngineRun(in, {{0, a}}, Block), EngineRun(in, {{0, b}}, Block),
                                EngineRun(in, {{0, d}}, Block)};
    EXPECT_LE(WorstDbfs(out, Ideal(runs, {change, second}, CrossfadeFrames, in.frames)), -80.0);
}

// While bypassed nothing of the filter is heard, so a change is a plain
// upload at once; one asked for during a bypass fade waits for the fade.
TEST(LiveEq, BypassedChangesUploadAtOnceAndFadesAreNotInterrupted) {
    const Stream in = MakeStream(32, true, 188 * Block, Noise);
    const std::vector<float> a = LowShelfBlock(3.0f), b = LowShelfBlock(-6.0f);
    StereqLive* live = StereqLiveCreate(32, 1, Rate);
    EffectInstance* e = InitEffect(32, 2, 1, Rate);
    StereqLiveUploadNow(live, a.data());
    SetParam(e, ParamEqSettings, a.data());
    Stream viaLive = in, viaEngine = in;
    const uint32_t on = BypassOn, off = 0, fade = BypassFade;
    for (size_t at = 0, k = 0; at < in.frames; at += Block, ++k) {
        if (k == 10) StereqLiveSetBypass(live, on), SetParam(e, ParamBypass, &on);
        // Both sides get the change at the same block: under bypass the live equaliser must act
        // just like a plain upload, and no longer be busy one block later.
        if (k == 11) StereqLiveSetSettings(live, b.data()), SetParam(e, ParamEqSettings, b.data());
        if (k == 12) {
            EXPECT_EQ(StereqLiveBusy(live), 0);
            StereqLiveSetBypass(live, off), SetParam(e, ParamBypass, &off);
            // A fade (600 ms by default) with a change asked for at its start.
            StereqLiveSetBypass(live, fade), SetParam(e, ParamBypass, &fade);
            // The plain instance is not given this change, since it would take it at once. The
            // live one must hold it back until the fade ends.
            StereqLiveSetSettings(live, a.data());
        }
        // 600 ms is 28800 frames or 112.5 blocks, so the fade begun at block 12 ends inside block
        // 124. At block 100 the change must still be waiting.
        if (k == 100) EXPECT_EQ(StereqLiveBusy(live), 1);
        Window w = At(&viaLive, at), x = At(&viaEngine, at);
        StereqLiveProcess(live, w.Get(), w.Get(), Block);
        // Stops a few blocks before the fade ends; after that the live equaliser moves on to the
        // new settings and the two outputs may differ.
        if (k < 120) Process(x.Get(), x.Get(), e, Block);
    }
    // Until the fade is over both are the same instance's output.
    EXPECT_TRUE(std::memcmp(viaLive.data[0].data(), viaEngine.data[0].data(), 120 * Block * 8) == 0);
    // The blocks after the fade, over 60 of them, are enough for the waiting change to start and
    // its crossfade to finish.
    EXPECT_EQ(StereqLiveBusy(live), 0);
    StereqLiveFree(live);
    Deallocate(e);
}

TEST(LiveEq, SettlingTimeFollowsTheSlowestPole) {
    // Holds a real band as well as the flat flag; the flag must win and give a settling time of 0.
    const std::vector<float> flat = Bands({{100.0f, 0.707f, 6.0f, float(LowShelf)}}, 1.0f);
    // A nonzero word 2 marks coefficients in place of bands. The single feedback term of 1 puts a
    // pole at distance 1 from the origin, where it never decays.
    const std::vector<float> coefficientsUnstable = Words({0, 1, 1, 1, 0, 0, 1.0f, 0});
    // Bounds are inclusive, and equal ones demand an exact figure. A pole decays by roughly pi * f
    // / (Q * rate) per frame: falling 80 dB takes about 1000 frames for the 100 Hz shelf, but some
    // 700000 for the 20 Hz notch, far over the cap of 48000.
    struct Case {
        const char* name;
        std::vector<float> words;
        uint32_t atLeast, atMost;
    } cases[] = {
        {"flat", flat, 0, 0},
        {"nothing designed", Bands({}), 0, 0},
        {"low shelf at 100 Hz", LowShelfBlock(6.0f), 300, 2000},
        {"peak at 10 kHz settles faster", Bands({{10000, 1, 6, float(Peaking)}}), 5, 300},
        {"narrow notch at 20 Hz: capped at one second", Bands({{20, 100, 0, float(Notch)}}), Rate, Rate},
        {"a pole on the unit circle: all the history", coefficientsUnstable, Rate, Rate},
    };
    for (const Case& c : cases) {
        const uint32_t n = SettlingFrames(c.words.data(), Rate, Rate);
        EXPECT_GE(n, c.atLeast) << c.name;
        EXPECT_LE(n, c.atMost) << c.name;
    }
}

TEST(LiveEq, RefusalsChangeNothing) {
    EXPECT_EQ(StereqLiveCreate(8, 1, Rate), nullptr);
    EXPECT_EQ(StereqLiveCreate(32, 1, 0), nullptr);
    EXPECT_EQ(StereqLiveCreate(32, 1, 800000), nullptr);
    StereqLive* live = StereqLiveCreate(16, 0, Rate);
    // Eleven bands, one more than the ten the equaliser accepts.
    const std::vector<float> tooMany = Words({0, 11, 0, 100, 0.707f, 1, float(LowShelf)});
    const std::vector<float> negativeSections = Words({0, -1, 1});
    EXPECT_EQ(StereqLiveSetSettings(live, tooMany.data()), StereqHostInvalid);
    EXPECT_EQ(StereqLiveUploadNow(live, negativeSections.data()), StereqHostInvalid);
    EXPECT_EQ(StereqLiveSetSettings(live, nullptr), StereqHostInvalid);
    // Refused settings must not be left waiting either.
    EXPECT_EQ(StereqLiveBusy(live), 0);
    EXPECT_EQ(StereqLiveSetCrossfadeMs(live, -1.0), StereqHostInvalid);
    // NaN needs its own case, because a plain check for values below zero is false for it.
    EXPECT_EQ(StereqLiveSetCrossfadeMs(live, std::nan("")), StereqHostInvalid);
    // The equaliser settings have their own calls, so the general parameter call refuses their id.
    // That answer differs from the one for an id it does not know.
    EXPECT_EQ(StereqLiveSetEngineParam(live, ParamEqSettings, tooMany.data()), StereqRefused);
    EXPECT_EQ(StereqLiveSetEngineParam(live, 0x12345, tooMany.data()), StereqUnsupported);
    int16_t left[4] = {}, right[4] = {};
    // The array itself is valid but one channel is null, so the call has to look at the channel
    // pointers too.
    void* halfPlanar[2] = {left, nullptr};
    void* planar[2] = {left, right};
    EXPECT_EQ(StereqLiveProcess(live, halfPlanar, planar, 4), StereqHostInvalid);
    EXPECT_EQ(StereqLiveProcess(live, planar, nullptr, 4), StereqHostInvalid);
    // The same handle still processes after all the refusals above.
    EXPECT_EQ(StereqLiveProcess(live, planar, planar, 4), StereqHostOk);
    EXPECT_EQ(StereqLiveProcess(nullptr, planar, planar, 4), StereqHostInvalid);
    StereqLiveFree(live);
    StereqLiveFree(nullptr);
}

}  // namespace

namespace {

// A chain's worth of blocks: each a peaking band and a low shelf.
std::vector<std::vector<float>> ChainBlocks(int count, float shelfDb) {
    std::vector<std::vector<float>> blocks;
    for (int b = 0; b < count; ++b) {
        blocks.push_back(Bands({{400.0f * (b + 1), 1.4f, 3.0f - b, float(Peaking)}, {90.0f, 0.7f, shelfDb, float(LowShelf)}}));
    }
    return blocks;
}

std::vector<const float*> Pointers(const std::vector<std::vector<float>>& blocks) {
    std::vector<const float*> p;
    for (const auto& b : blocks) p.push_back(b.data());
    return p;
}

// One chain over the whole stream, in blocks of `block` frames.
Stream ChainRun(const Stream& in, const std::vector<std::vector<float>>& blocks, size_t block, uint32_t precision = 0) {
    Stream out = in;
    StereqChain* chain = StereqChainCreate(in.bits, in.interleaved, Rate);
    StereqChainSetEngineParam(chain, ParamPrecision, &precision);
    const std::vector<const float*> p = Pointers(blocks);
    StereqChainSetSettings(chain, p.data(), static_cast<int32_t>(p.size()));
    for (size_t at = 0; at < in.frames; at += block) {
        Window w = At(&out, at);
        StereqChainProcess(chain, w.Get(), w.Get(), static_cast<uint32_t>(std::min(block, in.frames - at)));
    }
    StereqChainFree(chain);
    return out;
}

}  // namespace

// Presets of more than ten filters: without changes the live equaliser is
// the chain itself, in every format; a switch between chains of different
// lengths crossfades as one between single instances does. (In double
// precision: eight single-precision sections with low corners carry enough
// rounding in their state that two runs with different pasts differ by
// about -72 dBFS for good, whatever the warm-up.)
TEST(LiveEq, ChainsOfBlocksPlayAsTheChainAndSwitchClickFree) {
    for (uint8_t bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(testing::Message() << int(bits) << "-bit " << (interleaved ? "interleaved" : "planar"));
            const Stream in = MakeStream(bits, interleaved, 20000, Noise);
            const auto blocks = ChainBlocks(3, -3.0f);
            const std::vector<const float*> p = Pointers(blocks);
            StereqLive* live = StereqLiveCreate(bits, interleaved, Rate);
            ASSERT_NE(live, nullptr);
            ASSERT_EQ(StereqLiveUploadBlocksNow(live, p.data(), 3), StereqHostOk);
            Stream out = in;
            for (size_t at = 0; at < in.frames; at += 700) {
                Window w = At(&out, at);
                StereqLiveProcess(live, w.Get(), w.Get(), static_cast<uint32_t>(std::min<size_t>(700, in.frames - at)));
            }
            const Stream want = ChainRun(in, blocks, 700);
            for (int c = 0; c < 2; ++c) EXPECT_TRUE(out.data[c] == want.data[c]);
            StereqLiveFree(live);
        }
    }

    const Stream in = MakeStream(32, true, 375 * Block, TwoTones);
    const auto one = ChainBlocks(1, 0.0f), four = ChainBlocks(4, 1.5f);  // +6 dB at 50 Hz in all, as the single-instance test
    const size_t change = 187 * Block;
    StereqLive* live = StereqLiveCreate(32, 1, Rate);
    ASSERT_NE(live, nullptr);
    const uint32_t precision = 1;
    StereqLiveSetEngineParam(live, ParamPrecision, &precision);
    StereqLiveUploadBlocksNow(live, Pointers(one).data(), 1);
    Stream out = in;
    for (size_t at = 0; at < in.frames; at += Block) {
        if (at == change) ASSERT_EQ(StereqLiveSetBlocks(live, Pointers(four).data(), 4), StereqHostOk);
        Window w = At(&out, at);
        StereqLiveProcess(live, w.Get(), w.Get(), Block);
    }
    StereqLiveFree(live);
    std::vector<Stream> runs = {ChainRun(in, one, Block, 1), ChainRun(in, four, Block, 1)};
    EXPECT_LE(WorstDbfs(out, Ideal(runs, {change}, CrossfadeFrames, in.frames)), -80.0);
}

TEST(LiveEq, ChainRefusalsChangeNothing) {
    StereqLive* live = StereqLiveCreate(32, 1, Rate);
    ASSERT_NE(live, nullptr);
    const auto blocks = ChainBlocks(4, 1.0f);
    std::vector<const float*> p = Pointers(blocks);
    EXPECT_EQ(StereqLiveSetBlocks(live, p.data(), 0), StereqHostInvalid);
    EXPECT_EQ(StereqLiveSetBlocks(live, p.data(), StereqChainMaxBlocks + 1), StereqHostInvalid);
    const std::vector<float> tooMany = Words({0.0f, 11.0f, 0.0f});
    p[2] = tooMany.data();
    EXPECT_EQ(StereqLiveUploadBlocksNow(live, p.data(), 4), StereqHostInvalid);
    p[2] = nullptr;
    EXPECT_EQ(StereqLiveSetBlocks(live, p.data(), 4), StereqHostInvalid);
    EXPECT_EQ(StereqLiveBusy(live), 0);
    StereqLiveFree(live);
}

// Uploads (a preset whose channels differ, in double precision): without
// changes the live equaliser plays what a chain given the same preset
// plays, byte for byte; a change to them is settled as blocks are.
TEST(LiveEq, UploadsOfAPresetWhoseChannelsDifferPlayAsTheChain) {
    const std::string text = "Preamp: -3 dB\nChannel: L\nFilter 1: ON PK Fc 250 Hz Gain 4 dB Q 1.2\n"
                             "Channel: R\nFilter 2: ON LSC Fc 90 Hz Gain 3 dB Q 0.7\n"
                             "Filter 3: ON HP Fc 25 Hz Q 0.71\n";
    StereqPreset* preset = StereqPresetCreate();
    char error[512];
    ASSERT_EQ(StereqPresetReadText(preset, text.data(), text.size(), "lr.txt", 0, error, sizeof error), StereqHostOk)
        << error;
    ASSERT_EQ(StereqPresetChannelsDiffer(preset), 1);
    const uint32_t precision = 1;
    const Stream in = MakeStream(24, false, 30000, Noise);
    Stream viaLive = in, viaChain = in;
    StereqLive* live = StereqLiveCreate(24, 0, Rate);
    StereqChain* chain = StereqChainCreate(24, 0, Rate);
    ASSERT_EQ(StereqLiveSetEngineParam(live, ParamPrecision, &precision), StereqOk);
    ASSERT_EQ(StereqChainSetEngineParam(chain, ParamPrecision, &precision), StereqOk);
    ASSERT_EQ(StereqLiveSetPreset(live, preset, 0, error, sizeof error), StereqHostOk) << error;
    ASSERT_EQ(StereqChainSetPreset(chain, preset, error, sizeof error), StereqHostOk) << error;
    for (size_t at = 0; at < in.frames; at += 1000) {
        Window a = At(&viaLive, at), b = At(&viaChain, at);
        StereqLiveProcess(live, a.Get(), a.Get(), 1000);
        StereqChainProcess(chain, b.Get(), b.Get(), 1000);
    }
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(viaLive.data[c] == viaChain.data[c]);
    // A smooth change back to the same preset settles and crossfades to the very same output.
    ASSERT_EQ(StereqLiveSetPreset(live, preset, 1, error, sizeof error), StereqHostOk) << error;
    EXPECT_EQ(StereqLiveBusy(live), 1);
    StereqUpload bad{};
    bad.param = ParamChannelSettings;
    bad.block[0] = 7;  // no such layout
    EXPECT_EQ(StereqLiveSetUploads(live, &bad, 1), StereqHostInvalid);
    StereqLiveFree(live);
    StereqChainFree(chain);
    StereqPresetFree(preset);
}
