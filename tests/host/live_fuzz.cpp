// Fuzz target: random schedules of settings changes, bypass switches and
// fades, crossfade lengths, resets and blocks of every size through the live
// equaliser, beside one plain engine instance that gets the same calls but
// no settings changes. Checked: nothing crashes or reads out of bounds; while
// no change has been asked for, the two give the same bytes; band-form
// settings (which the engine keeps stable) give finite output; and once the
// schedule ends, a waiting change is always carried out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stereq/stereq_host.h>

#include "fuzz_buffer.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "little_endian_pcm.h"

namespace {

constexpr uint32_t Rate = 8000;  // short settling and fades keep each input fast

using fuzz::Reader;

void RandomBands(Reader* r, float* w) {
    static const float types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40, 3, 99};
    std::fill(w, w + StereqSettingsMaxWords, 0.0f);
    w[1] = static_cast<float>(r->Byte() % 11);
    for (int b = 0; b < 10; ++b) {
        float* band = &w[3 + 4 * b];
        band[0] = 20.0f + static_cast<float>(r->U16() % 4200);  // some beyond half the rate
        band[1] = 0.1f + static_cast<float>(r->Byte()) / 16.0f;
        band[2] = static_cast<float>(static_cast<int8_t>(r->Byte())) / 4.0f;
        band[3] = types[r->Byte() % 16];
    }
    if (r->Byte() == 0) w[0] = 1.0f;  // flat now and then
    for (int i = 0; i < StereqSettingsMaxWords; ++i) StoreFloatLE(&w[i], w[i]);  // the block is little-endian words
}

constexpr uint32_t MaxBlock = 3000;
// The test signal repeats after this many frames (long enough that no fade
// or settling sees a period).
constexpr uint32_t SignalFrames = 1u << 14;

// The test signal, encoded once per sample format (16, 24, 32 bits): both
// channels interleaved, and each channel alone; blocks are copied from it.
struct Signal {
    std::vector<unsigned char> inter, channel[2];
};

const Signal& SignalFor(uint8_t bits) {
    static Signal signals[3];
    Signal& s = signals[bits / 8 - 2];
    if (!s.inter.empty()) return s;
    const size_t b = bits / 8u;
    s.inter.resize(SignalFrames * 2 * b);
    s.channel[0].resize(SignalFrames * b);
    s.channel[1].resize(SignalFrames * b);
    for (uint32_t t = 0; t < SignalFrames; ++t) {
        for (int c = 0; c < 2; ++c) {
            const double x = 0.5 * std::sin(0.01 * t * (c + 1)) + 0.25 * std::sin(0.7 * t);
            unsigned char p[4];
            if (bits == 32) {
                StoreFloatLE(p, static_cast<float>(x));
            } else {
                const auto v = static_cast<uint32_t>(static_cast<int32_t>(x * (bits == 16 ? 32767 : 8388607)));
                for (size_t k = 0; k < b; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
            }
            std::memcpy(&s.inter[(2 * t + c) * b], p, b);
            std::memcpy(&s.channel[c][t * b], p, b);
        }
    }
    return s;
}

// `frames` frames of a table of SignalFrames frames from frame `at` on, wrapping.
void CopyWrapped(unsigned char* to, const std::vector<unsigned char>& table, size_t frameBytes, uint32_t at,
                 uint32_t frames) {
    while (frames > 0) {
        const uint32_t from = at % SignalFrames;
        const uint32_t n = frames < SignalFrames - from ? frames : SignalFrames - from;
        std::memcpy(to, &table[from * frameBytes], n * frameBytes);
        to += n * frameBytes, at += n, frames -= n;
    }
}

// One Process argument of exactly `frames` frames, in blocks kept from input
// to input (their unused tails poisoned): one interleaved buffer, or two
// channel buffers and the array of their addresses.
struct Block {
    bool interleaved = true;
    fuzz::Buffer part[2];
    void* pointers[2] = {nullptr, nullptr};
    void Reset(bool isInterleaved, size_t sampleBytes, uint32_t frames) {
        interleaved = isInterleaved;
        for (fuzz::Buffer& b : part) {
            // Allocated once at full size, so even an empty block has an address.
            if (b.capacity == 0) b.Resize(2 * MaxBlock * 4);
        }
        part[0].Resize((interleaved ? 2 : 1) * frames * sampleBytes);
        part[1].Resize(interleaved ? 0 : frames * sampleBytes);
        pointers[0] = part[0].data, pointers[1] = part[1].data;
    }
    void FillFrom(const Signal& s, size_t sampleBytes, uint32_t at, uint32_t frames) {
        if (interleaved) {
            CopyWrapped(part[0].data, s.inter, 2 * sampleBytes, at, frames);
        } else {
            for (int c = 0; c < 2; ++c) CopyWrapped(part[c].data, s.channel[c], sampleBytes, at, frames);
        }
    }
    void* Arg() { return interleaved ? static_cast<void*>(part[0].data) : static_cast<void*>(pointers); }
    bool operator==(const Block& o) const { return part[0] == o.part[0] && part[1] == o.part[1]; }
    FUZZ_PLAIN bool AllFinite() const {
        for (const fuzz::Buffer& b : part) {
            for (size_t i = 0; i < b.size; i += 4) {
                if (!std::isfinite(LoadFloatLE(b.data + i))) return false;
            }
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    static const uint8_t bitsChoice[] = {16, 24, 32};
    const uint8_t bits = bitsChoice[r.Byte() % 3];
    const uint8_t interleaved = r.Byte() & 1;
    const size_t sampleBytes = bits / 8u;
    StereqLive* live = StereqLiveCreate(bits, interleaved, Rate);
    EffectInstance* plain = InitEffect(bits, 2, interleaved, Rate);
    FUZZ_CHECK(live != nullptr && plain != nullptr);
    const Signal& signal = SignalFor(bits);

    static Block in, a, b;
    uint32_t t = 0;
    bool changed = false;
    int steps = 0;
    while (r.n > 0 && steps++ < 64) {
        switch (r.Byte() % 8) {
        case 0:
        case 1: {
            float w[StereqSettingsMaxWords];
            RandomBands(&r, w);
            if (r.Byte() & 1) {
                FUZZ_CHECK(StereqLiveSetSettings(live, w) == StereqHostOk);
            } else {
                FUZZ_CHECK(StereqLiveUploadNow(live, w) == StereqHostOk);
            }
            changed = true;
            break;
        }
        case 2: {
            const uint32_t flags = (r.Byte() & 1 ? uint32_t{BypassOn} : 0u) | (r.Byte() & 1 ? uint32_t{BypassFade} : 0u);
            StereqLiveSetBypass(live, flags);
            SetParam(plain, ParamBypass, &flags);
            break;
        }
        case 3: {
            const int32_t ms = r.Byte() % 200;
            StereqLiveSetRampTimeMs(live, ms);
            SetParam(plain, ParamRampTimeMs, &ms);
            StereqLiveSetCrossfadeMs(live, r.Byte() % 60);
            break;
        }
        case 4:
            // A reset clears filter memory, which the plain instance cannot follow.
            StereqLiveReset(live);
            changed = true;
            break;
        default: {
            // Mostly blocks of up to 255 frames; longer ones (split by the
            // live equaliser into pieces) as one rare shape, since the
            // per-sample work dominates the run time.
            const uint32_t n = r.Byte() < 240 ? r.Byte() : r.U16() % MaxBlock;
            in.Reset(interleaved, sampleBytes, n);
            a.Reset(interleaved, sampleBytes, n);
            b.Reset(interleaved, sampleBytes, n);
            in.FillFrom(signal, sampleBytes, t, n);
            t += n;
            FUZZ_CHECK(StereqLiveProcess(live, in.Arg(), a.Arg(), n) == StereqHostOk);
            Process(in.Arg(), b.Arg(), plain, static_cast<uint16_t>(n));
            if (!changed) FUZZ_CHECK(a == b);
            if (bits == 32) FUZZ_CHECK(a.AllFinite());
            break;
        }
        }
    }
    // A waiting change starts once any bypass fade (at most 255 ms plus 10 ms
    // of margin here) is over, and its crossfade lasts at most 60 ms: silence
    // in short blocks until nothing waits, at most 9000 frames.
    constexpr uint32_t SettleBlock = 250;
    in.Reset(interleaved, sampleBytes, SettleBlock);
    a.Reset(interleaved, sampleBytes, SettleBlock);
    for (fuzz::Buffer& p : in.part) std::memset(p.data, 0, p.size);
    for (int i = 0; i < 36 && StereqLiveBusy(live); ++i) {
        StereqLiveProcess(live, in.Arg(), a.Arg(), SettleBlock);
    }
    FUZZ_CHECK(StereqLiveBusy(live) == 0);
    StereqLiveFree(live);
    Deallocate(plain);
    return 0;
}
