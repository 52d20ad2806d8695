#include "host_api.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {
namespace {

struct Exports {
    decltype(&::InitEffect) initEffect;
    decltype(&::ReinitEffect) reinitEffect;
    decltype(&::Deallocate) deallocate;
    decltype(&::SetParam) setParam;
    decltype(&::GetParam) getParam;
    decltype(&::Process) process;
};

template <typename F>
void Resolve(F& slot, void* symbol, const char* name) {
    if (symbol == nullptr) {
        std::fprintf(stderr, "stereq export %s not found\n", name);
        std::abort();
    }
    slot = reinterpret_cast<F>(symbol);
}

Exports LoadExports() {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(STEREQ_LIBRARY_FILE);
    if (module == nullptr) {
        std::fprintf(stderr, "LoadLibrary(%s) failed\n", STEREQ_LIBRARY_FILE);
        std::abort();
    }
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
#else
    void* module = dlopen(STEREQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen(%s) failed: %s\n", STEREQ_LIBRARY_PATH, dlerror());
        std::abort();
    }
    auto find = [&](const char* name) { return dlsym(module, name); };
#endif
    Exports x{};
    Resolve(x.initEffect, find("InitEffect"), "InitEffect");
    Resolve(x.reinitEffect, find("ReinitEffect"), "ReinitEffect");
    Resolve(x.deallocate, find("Deallocate"), "Deallocate");
    Resolve(x.setParam, find("SetParam"), "SetParam");
    Resolve(x.getParam, find("GetParam"), "GetParam");
    Resolve(x.process, find("Process"), "Process");
    return x;
}

const Exports& Library() {
    static const Exports exports = LoadExports();
    return exports;
}

// Float samples and settings blocks cross the library's boundary as
// little-endian bytes, whatever the processor. The tests work with native
// values; on a big-endian processor the wrappers below turn the words they
// pass into little-endian bytes in place for the call and back after it, so
// a library that read them natively would fail the tests there. On
// little-endian processors they pass everything straight through.
constexpr bool BigEndian = std::endian::native == std::endian::big;

struct Range {
    unsigned char* begin;
    unsigned char* end;
};

// Swaps each 32-bit word of the ranges once, where ranges overlap too.
void SwapWords(Range* ranges, size_t count) {
    std::sort(ranges, ranges + count, [](const Range& a, const Range& b) { return a.begin < b.begin; });
    unsigned char* done = nullptr;
    for (size_t r = 0; r < count; ++r) {
        unsigned char* p = done != nullptr && ranges[r].begin < done ? done : ranges[r].begin;
        for (; p + 4 <= ranges[r].end; p += 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            w = __builtin_bswap32(w);
            std::memcpy(p, &w, 4);
        }
        done = std::max(done == nullptr ? p : done, p);
    }
}

// The formats of the live instances, for the sample sizes of Process.
struct Format {
    EffectInstance* e;
    uint8_t bits;
    uint8_t channels;
    uint8_t interleaved;
};
std::mutex formatsLock;
Format formats[256];

void Remember(EffectInstance* e, uint8_t bits, uint8_t channels, uint8_t interleaved) {
    const std::lock_guard<std::mutex> hold(formatsLock);
    Format* slot = nullptr;
    for (Format& f : formats) {
        if (f.e == e || (slot == nullptr && f.e == nullptr)) slot = &f;
        if (f.e == e) break;
    }
    if (slot != nullptr) *slot = {e, bits, channels, interleaved};
}

void Forget(EffectInstance* e) {
    const std::lock_guard<std::mutex> hold(formatsLock);
    for (Format& f : formats) {
        if (f.e == e) f = {};
    }
}

bool Recall(EffectInstance* e, Format* out) {
    const std::lock_guard<std::mutex> hold(formatsLock);
    for (const Format& f : formats) {
        if (e != nullptr && f.e == e) {
            *out = f;
            return true;
        }
    }
    return false;
}

// The words of a settings block the library reads, from its header.
size_t SettingsBytes(const void* block) {
    float header[3];
    std::memcpy(header, block, sizeof(header));
    const float count = header[1], mode = header[2];
    size_t words = 3;
    if (count <= static_cast<float>(StereqMaxSections)) {
        if (mode == 0.0f) {
            for (int32_t i = 0; count > 0.0f; ++i) {
                words += 4;
                if (!(static_cast<float>(i + 1) < count)) break;
            }
        } else if (count >= 0.0f) {
            words += (static_cast<size_t>((count * 4.0f) * 5.0f) + 3) / 4;
        }
    }
    return 4 * words;
}

// The float sample ranges of a Process argument.
size_t SampleRanges(const Format& f, const void* argument, uint16_t frames, Range* ranges) {
    if (f.bits != 32 || argument == nullptr) return 0;
    if (f.interleaved != 0) {
        auto* p = static_cast<unsigned char*>(const_cast<void*>(argument));
        ranges[0] = {p, p + 4 * static_cast<size_t>(f.channels) * frames};
        return 1;
    }
    size_t n = 0;
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<unsigned char*>(static_cast<void* const*>(argument)[c]);
        if (p != nullptr) ranges[n++] = {p, p + 4 * static_cast<size_t>(frames)};
    }
    return n;
}

}  // namespace

EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate) {
    EffectInstance* e = Library().initEffect(bitsPerSample, channels, interleaved, sampleRate);
    if (BigEndian && e != nullptr) Remember(e, bitsPerSample, channels, interleaved);
    return e;
}
int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved,
                     uint32_t sampleRate) {
    const int32_t status = Library().reinitEffect(e, bitsPerSample, channels, interleaved, sampleRate);
    if (BigEndian && status == StereqOk) Remember(e, bitsPerSample, channels, interleaved);
    return status;
}
int32_t Deallocate(EffectInstance* e) {
    if (BigEndian) Forget(e);
    return Library().deallocate(e);
}
int32_t SetParam(EffectInstance* e, uint32_t id, const void* value) {
    // Integer values (flags, times, modes) are the host's own integers.
    if (!BigEndian || value == nullptr || id != ParamEqSettings) {
        return Library().setParam(e, id, value);
    }
    auto* p = static_cast<unsigned char*>(const_cast<void*>(value));
    Range words = {p, p + SettingsBytes(value)};
    SwapWords(&words, 1);
    const int32_t status = Library().setParam(e, id, value);
    SwapWords(&words, 1);
    return status;
}
int32_t GetParam(EffectInstance* e, uint32_t id) { return Library().getParam(e, id); }
int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    Format f{};
    if (!BigEndian || !Recall(e, &f)) {
        return Library().process(input, output, e, frameCount);
    }
    // Every word of both buffers once, before and after: the words the call
    // does not write come back as they were.
    Range ranges[4];
    const size_t inputs = SampleRanges(f, input, frameCount, ranges);
    const size_t all = inputs + SampleRanges(f, output, frameCount, ranges + inputs);
    SwapWords(ranges, all);
    const int32_t status = Library().process(input, output, e, frameCount);
    SwapWords(ranges, all);
    return status;
}

}  // namespace host
