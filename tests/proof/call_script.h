// A seeded random host: every format and layout, usable settings changed
// every few blocks (band and coefficient form), fades started at random,
// format switches, parameter reads, switches of the precision mode and
// blocks of 1 to maxFrames frames. The
// soak, thread, heap and memcheck proofs all drive the library through it;
// hooks let each one watch the calls it cares about.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fnv_hash.h"
#include "host_api.h"
#include "interface/effect_instance.h"
#include "reference_filters.h"

namespace proof {

struct Format {
    uint8_t bits = 32, channels = 2, interleaved = 1;
    uint32_t rate = 48000;
    size_t Bytes() const { return bits / 8u; }
    size_t FrameSamples() const { return interleaved ? channels : 1; }
};


// Settings a host would send: band form within +-24 dB per band, or
// coefficient form made of sections with poles inside radius 0.95.
inline std::vector<float> UsableSettings(TestRandom& rng, float rate) {
    static const float types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40};
    const auto count = static_cast<int>(rng.Next() % 11);
    const bool coefficients = rng.Next() % 4 == 0;
    std::vector<float> w = {rng.Next() % 8 == 0 ? 1.0f : 0.0f, static_cast<float>(count), coefficients ? 1.0f : 0.0f};
    for (int k = 0; k < count; ++k) {
        if (coefficients) {
            const float r = rng.Uniform(0.0f, 0.95f), theta = rng.Uniform(0.0f, 3.14159f);
            w.insert(w.end(), {rng.Uniform(-1.0f, 1.0f), rng.Uniform(-1.0f, 1.0f), rng.Uniform(-1.0f, 1.0f),
                               2.0f * r * std::cos(theta), -r * r});
        } else {
            const float f = std::exp(rng.Uniform(std::log(10.0f), std::log(rate * 0.55f)));
            w.insert(w.end(), {f, rng.Uniform(0.1f, 12.0f), rng.Uniform(-24.0f, 24.0f), types[rng.Next() % 14]});
        }
    }
    return w;
}

// Stream buffers for the current format, big enough for maxFrames.
struct Buffers {
    std::vector<unsigned char> in, out;  // interleaved, or left then right
    void* inPointers[2];
    void* outPointers[2];
    const void* Input(const Format& f, size_t frames) {
        if (f.interleaved) return in.data();
        inPointers[0] = in.data();
        inPointers[1] = in.data() + frames * f.Bytes();
        return inPointers;
    }
    void* Output(const Format& f, size_t frames) {
        if (f.interleaved) return out.data();
        outPointers[0] = out.data();
        outPointers[1] = out.data() + frames * f.Bytes();
        return outPointers;
    }
};

struct Counts {
    uint64_t frames = 0, blocks = 0, changes = 0, fadesStarted = 0, fadesCompleted = 0, nonFinite = 0, failedCalls = 0;
};

// No-op hooks; a proof overrides what it watches.
struct Hooks {
    void Before() {}
    void After() {}
    // Runs one library call; a proof may run it in a special context.
    template <typename F>
    auto Run(F& f) {
        return f();
    }
    // Around each Process call: the output buffer and the block's frames.
    void Prepare(const Format&, unsigned char*, size_t) {}
    void Block(const Format&, const unsigned char*, size_t) {}
};

template <typename H>
class Script {
public:
    // startFormat 0 to 5 picks the first format (16, 24, 32 bits, each
    // planar then interleaved), so that a short script is sure to visit it;
    // any other value draws it at random.
    Script(uint64_t seed, size_t maxFrames, H& hooks, int startFormat = -1)
        : rng_(seed), maxFrames_(maxFrames), hooks_(hooks) {
        format_.bits = Pick({16, 24, 32});
        format_.interleaved = static_cast<uint8_t>(rng_.Next() % 2);
        if (startFormat >= 0 && startFormat < 6) {
            format_.bits = static_cast<uint8_t>(16 + 8 * (startFormat / 2));
            format_.interleaved = static_cast<uint8_t>(startFormat % 2);
        }
        format_.rate = Pick({44100, 48000, 96000, 8000});
        e_ = host::InitEffect(format_.bits, 2, format_.interleaved, format_.rate);
        buffers_.in.resize(maxFrames * 8 * 4);
        buffers_.out.resize(maxFrames * 8 * 4);
    }
    ~Script() { host::Deallocate(e_); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    EffectInstance* Instance() const { return e_; }
    const Counts& Totals() const { return counts_; }
    Fnv& Hash() { return hash_; }

    // One block, preceded every 1 to 50 blocks by a change.
    void Step() {
        if (untilChange_-- == 0) {
            Change();
            untilChange_ = rng_.Next() % 50;
        }
        const size_t frames = 1 + rng_.Next() % maxFrames_;
        Fill(frames);
        const bool fading = e_->rampRate != 0.0f;
        hooks_.Prepare(format_, buffers_.out.data(), frames);
        const void* input = buffers_.Input(format_, frames);
        void* output = buffers_.Output(format_, frames);
        const int32_t status = Call([&] { return host::Process(input, output, e_, static_cast<uint16_t>(frames)); });
        if (status != 0) ++counts_.failedCalls;
        if (fading && e_->rampRate == 0.0f) ++counts_.fadesCompleted;
        const size_t bytes = frames * format_.Bytes() * (format_.interleaved ? format_.channels : 2);
        hooks_.Block(format_, buffers_.out.data(), frames);
        hash_.AddSamples(buffers_.out.data(), bytes, format_.Bytes());
        if (format_.bits == 32) CountNonFinite(frames);
        counts_.frames += frames;
        ++counts_.blocks;
    }

    const Format& CurrentFormat() const { return format_; }

private:
    template <typename T>
    T Pick(std::initializer_list<T> choices) {
        return choices.begin()[rng_.Next() % choices.size()];
    }

    // Each library call on its own between the hooks, so a hook sees only it.
    template <typename F>
    auto Call(F f) {
        hooks_.Before();
        const auto result = hooks_.Run(f);
        hooks_.After();
        return result;
    }

    void Change() {
        ++counts_.changes;
        const uint64_t what = rng_.Next() % 16;
        if (what < 7) {
            const std::vector<float> block = UsableSettings(rng_, static_cast<float>(format_.rate));
            Call([&] { return host::SetParam(e_, ParamEqSettings, block.data()); });
        } else if (what < 11) {
            const int32_t ms = static_cast<int32_t>(5 + rng_.Next() % 400);
            Call([&] { return host::SetParam(e_, ParamRampTimeMs, &ms); });
            const uint32_t flags = (rng_.Next() % 4 != 0 ? BypassFade : 0u) | (rng_.Next() % 2 ? BypassOn : 0u);
            if (flags & BypassFade) ++counts_.fadesStarted;
            Call([&] { return host::SetParam(e_, ParamBypass, &flags); });
        } else if (what < 13) {
            Call([&] { return host::GetParam(e_, ParamBypass); });
            Call([&] { return host::GetParam(e_, ParamRampTimeMs); });
            Call([&] { return host::SetParam(e_, ParamLoadDefaults, nullptr); });
            // Over to the other precision mode (the script starts in single).
            const int32_t mode = Call([&] { return host::GetParam(e_, ParamPrecision); });
            const uint32_t other = mode == PrecisionSingle ? PrecisionDouble : PrecisionSingle;
            Call([&] { return host::SetParam(e_, ParamPrecision, &other); });
        } else {
            format_.bits = Pick({16, 24, 32});
            format_.interleaved = static_cast<uint8_t>(rng_.Next() % 2);
            format_.channels = format_.interleaved ? static_cast<uint8_t>(2 + rng_.Next() % 3) : 2;
            format_.rate = Pick({44100, 48000, 96000, 8000, 192000});
            Call([&] { return host::ReinitEffect(e_, format_.bits, format_.channels, format_.interleaved, format_.rate); });
        }
    }

    // Noise, a tone or silence, finite and within full scale.
    void Fill(size_t frames) {
        const size_t samples = frames * (format_.interleaved ? format_.channels : 2);
        const uint64_t kind = rng_.Next() % 8;
        const float amplitude = rng_.Uniform(0.0f, 1.0f);
        for (size_t i = 0; i < samples; ++i) {
            float v = kind == 0 ? 0.0f : (kind == 1 ? amplitude * std::sin(0.01f * static_cast<float>(i)) : rng_.Uniform(-amplitude, amplitude));
            unsigned char* p = buffers_.in.data() + i * format_.Bytes();
            if (format_.bits == 32) {
                std::memcpy(p, &v, 4);
            } else {
                const auto s = static_cast<int32_t>(v * (format_.bits == 16 ? 32767.0f : 8388607.0f));
                for (size_t k = 0; k < format_.Bytes(); ++k) p[k] = static_cast<unsigned char>(s >> (8 * k));
            }
        }
    }

    void CountNonFinite(size_t frames) {
        const size_t stride = format_.interleaved ? format_.channels : 1;
        for (size_t f = 0; f < frames; ++f) {
            for (size_t c = 0; c < 2; ++c) {
                const size_t index = format_.interleaved ? f * stride + c : c * frames + f;
                float v;
                std::memcpy(&v, buffers_.out.data() + 4 * index, 4);
                if (!std::isfinite(v)) ++counts_.nonFinite;
            }
        }
    }

    TestRandom rng_;
    size_t maxFrames_;
    H& hooks_;
    Format format_;
    EffectInstance* e_ = nullptr;
    Buffers buffers_;
    Counts counts_;
    Fnv hash_;
    uint64_t untilChange_ = 0;
};

}  // namespace proof
