// Fuzz target: random schedules of settings changes, bypass switches and
// fades, crossfade lengths, resets and blocks of every size through the live
// equaliser, beside one plain engine instance that gets the same calls but
// no settings changes. Checked: nothing crashes or reads out of bounds; while
// no change has been asked for, the two give the same bytes; band-form
// settings (which the engine keeps stable) give finite output; and once the
// schedule ends, a waiting change is always carried out.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stereq/stereq_host.h>

#include "little_endian_pcm.h"

#define LIVE_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace {

constexpr uint32_t Rate = 8000;  // short settling and fades keep each input fast

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

std::vector<float> RandomBands(Reader* r) {
    static const float types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40, 3, 99};
    std::vector<float> w(StereqSettingsMaxWords, 0.0f);
    w[1] = static_cast<float>(r->Byte() % 11);
    for (int b = 0; b < 10; ++b) {
        float* band = &w[3 + 4 * b];
        band[0] = 20.0f + static_cast<float>(r->U16() % 4200);  // some beyond half the rate
        band[1] = 0.1f + static_cast<float>(r->Byte()) / 16.0f;
        band[2] = static_cast<float>(static_cast<int8_t>(r->Byte())) / 4.0f;
        band[3] = types[r->Byte() % 16];
    }
    if (r->Byte() == 0) w[0] = 1.0f;  // flat now and then
    return LittleEndianWords(w);
}

double Sample(uint32_t t, int c) {
    return 0.5 * std::sin(0.01 * t * (c + 1)) + 0.25 * std::sin(0.7 * t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    static const uint8_t bitsChoice[] = {16, 24, 32};
    const uint8_t bits = bitsChoice[r.Byte() % 3];
    const uint8_t interleaved = r.Byte() & 1;
    const size_t sampleBytes = bits / 8u;
    StereqLive* live = StereqLiveCreate(bits, interleaved, Rate);
    EffectInstance* plain = InitEffect(bits, 2, interleaved, Rate);
    LIVE_CHECK(live != nullptr && plain != nullptr);

    constexpr uint32_t MaxBlock = 3000;
    std::vector<unsigned char> in(2 * MaxBlock * sampleBytes), a(in.size()), b(in.size());
    uint32_t t = 0;
    bool changed = false;
    int steps = 0;
    while (r.n > 0 && steps++ < 64) {
        switch (r.Byte() % 8) {
        case 0:
        case 1: {
            const std::vector<float> w = RandomBands(&r);
            if (r.Byte() & 1) {
                LIVE_CHECK(StereqLiveSetSettings(live, w.data()) == StereqHostOk);
            } else {
                LIVE_CHECK(StereqLiveUploadNow(live, w.data()) == StereqHostOk);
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
            const uint32_t n = r.U16() % MaxBlock;
            for (uint32_t i = 0; i < n; ++i, ++t) {
                for (int c = 0; c < 2; ++c) {
                    unsigned char* p = interleaved ? &in[(2 * i + c) * sampleBytes]
                                                   : &in[(c * MaxBlock + i) * sampleBytes];
                    const double x = Sample(t, c);
                    if (bits == 32) {
                        StoreFloatLE(p, static_cast<float>(x));
                    } else {
                        const auto v = static_cast<uint32_t>(static_cast<int32_t>(x * (bits == 16 ? 32767 : 8388607)));
                        for (size_t k = 0; k < sampleBytes; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
                    }
                }
            }
            const void* inPlanar[2] = {in.data(), in.data() + MaxBlock * sampleBytes};
            void* aPlanar[2] = {a.data(), a.data() + MaxBlock * sampleBytes};
            void* bPlanar[2] = {b.data(), b.data() + MaxBlock * sampleBytes};
            const void* src = interleaved ? static_cast<const void*>(in.data()) : static_cast<const void*>(inPlanar);
            LIVE_CHECK(StereqLiveProcess(live, src, interleaved ? static_cast<void*>(a.data()) : aPlanar, n) ==
                       StereqHostOk);
            Process(src, interleaved ? static_cast<void*>(b.data()) : bPlanar, plain, static_cast<uint16_t>(n));
            if (!changed) LIVE_CHECK(std::memcmp(a.data(), b.data(), a.size()) == 0);
            if (bits == 32) {
                for (size_t i = 0; i < a.size(); i += 4) LIVE_CHECK(std::isfinite(LoadFloatLE(&a[i])));
            }
            break;
        }
        }
    }
    // A waiting change starts once any bypass fade (at most 255 ms plus 10 ms
    // of margin here) is over, and its crossfade lasts at most 60 ms.
    std::fill(in.begin(), in.end(), 0);
    const void* inPlanar[2] = {in.data(), in.data() + MaxBlock * sampleBytes};
    void* aPlanar[2] = {a.data(), a.data() + MaxBlock * sampleBytes};
    for (int i = 0; i < 3 && StereqLiveBusy(live); ++i) {
        StereqLiveProcess(live, interleaved ? static_cast<const void*>(in.data()) : inPlanar,
                          interleaved ? static_cast<void*>(a.data()) : aPlanar, MaxBlock);
    }
    LIVE_CHECK(StereqLiveBusy(live) == 0);
    StereqLiveFree(live);
    Deallocate(plain);
    return 0;
}
