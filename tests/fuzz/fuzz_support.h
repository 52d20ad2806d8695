// What the engine's fuzz targets share: a reader that turns fuzz bytes into
// call arguments (biased toward the values that matter: formats the library
// knows, limits, NaN, infinities), heap blocks reused from input to input
// whose unused tail is poisoned, so that one byte read or written too far is
// caught by AddressSanitizer, stream buffers in every layout, and a check
// that aborts, so libFuzzer records a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_buffer.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "host_api.h"
#include "interface/effect_instance.h"

namespace fuzz {

// Picks the filter kernel for the calls that follow (scalar, SSE2, AVX2,
// as far as the processor runs them) where the target is linked with the
// library's objects; the replay programs load the library and use its own
// choice, so there it does nothing.
void UseKernel(uint8_t choice);

// Deterministic filler for long buffers, seeded from the input.
struct Random {
    uint64_t s;
    FUZZ_PLAIN uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Bytes the library reads for an EqSettings header, as its documentation
// states them: band form copies ceil(count) bands for a count above zero;
// coefficient form copies trunc(count * 4 * 5) bytes (float arithmetic).
// Settings words and float samples are little-endian bytes on every
// processor: the harness writes and reads them byte by byte.
inline void StoreWordLE(unsigned char* p, float v, size_t bytes = 4) {
    uint32_t bits;
    __builtin_memcpy(&bits, &v, 4);
    for (size_t k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(bits >> (8 * k));
}
inline float LoadWordLE(const unsigned char* p) {
    const uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float v;
    __builtin_memcpy(&v, &bits, 4);
    return v;
}

inline bool SettingsRefused(float count, float mode) {
    return count > 10.0f || (mode != 0.0f && !(count >= 0.0f));
}
inline size_t SettingsBytes(float count, float mode) {
    if (SettingsRefused(count, mode)) return 12;
    if (mode == 0.0f) {
        if (!(count > 0.0f)) return 12;
        size_t bands = 1;
        while (static_cast<float>(bands) < count) ++bands;
        return 12 + 16 * bands;
    }
    return 12 + static_cast<size_t>((count * 4.0f) * 5.0f);
}

// A settings block of exactly the bytes its header calls for; the header is
// either fuzzed word by word or one of a few usable shapes.
inline std::vector<unsigned char> SettingsBlock(Reader& in) {
    float header[3];
    const uint8_t shape = in.Byte();
    if (shape < 64) {
        header[0] = in.Float();
        header[1] = in.Float();
        header[2] = in.Float();
    } else {
        header[0] = (shape & 1) ? 1.0f : 0.0f;
        header[1] = static_cast<float>(in.Byte() % 11);
        header[2] = (shape & 2) ? 1.0f : 0.0f;
    }
    std::vector<unsigned char> block(SettingsBytes(header[1], header[2]));
    for (int k = 0; k < 3; ++k) StoreWordLE(block.data() + 4 * k, header[k]);
    const bool bandForm = header[2] == 0.0f;
    for (size_t at = 12; at < block.size(); at += 4) {
        float w;
        const size_t word = (at - 12) / 4;
        if (bandForm && shape >= 64 && (in.Byte() & 1)) {
            // A plausible band: frequency, Q, gain, type.
            static const float types[] = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40, 0, 3};
            switch (word % 4) {
            case 0: w = 20.0f + static_cast<float>(in.U16() % 20000); break;
            case 1: w = 0.1f + static_cast<float>(in.Byte()) / 16.0f; break;
            case 2: w = static_cast<float>(static_cast<int8_t>(in.Byte())) / 5.0f; break;
            default: w = in.Pick(types); break;
            }
        } else if (!bandForm && shape >= 64 && (in.Byte() & 1)) {
            // A mild, stable section.
            w = static_cast<float>(static_cast<int8_t>(in.Byte())) / 256.0f + (word % 5 == 0 ? 1.0f : 0.0f);
        } else {
            w = in.Float();
        }
        // A fractional coefficient count ends the block inside a word.
        StoreWordLE(block.data() + at, w, block.size() - at < 4 ? block.size() - at : 4);
    }
    return block;
}

// Checks that two byte strings agree; if not, says where before aborting.
inline void CheckSame(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, size_t sampleBytes,
                      const char* what) {
    if (a == b) return;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t sample = i / sampleBytes;
    std::fprintf(stderr, "%s: sizes %zu and %zu, first difference in sample %zu (frame %zu, %s):", what, a.size(),
                 b.size(), sample, sample / 2, sample % 2 ? "right" : "left");
    for (size_t k = sample * sampleBytes; k < (sample + 1) * sampleBytes && k < a.size() && k < b.size(); ++k) {
        std::fprintf(stderr, " %02x/%02x", a[k], b[k]);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// The record's bytes, to prove that a refused call changed nothing.
inline std::vector<unsigned char> Snapshot(const EffectInstance* e) {
    std::vector<unsigned char> bytes(sizeof(EffectInstance));
    std::memcpy(bytes.data(), e, sizeof(EffectInstance));
    return bytes;
}

// One Process argument: an interleaved buffer of frames x channels samples,
// or two channel buffers and a heap array of exactly two pointers. Reset
// reuses the blocks; their contents are left as they were (Fill or Copy next).
struct Stream {
    size_t bytes = 2, channels = 2, frames = 0;
    bool interleaved = true;
    Buffer inter, left, right;
    std::unique_ptr<void*[]> pointers{new void*[2]};

    Stream() = default;
    Stream(size_t sampleBytes, size_t frameChannels, bool isInterleaved, size_t frameCount) {
        Reset(sampleBytes, frameChannels, isInterleaved, frameCount);
    }
    void Reset(size_t sampleBytes, size_t frameChannels, bool isInterleaved, size_t frameCount) {
        bytes = sampleBytes, channels = frameChannels, frames = frameCount, interleaved = isInterleaved;
        inter.Resize(interleaved ? frames * channels * bytes : 0);
        left.Resize(interleaved ? 0 : frames * bytes);
        right.Resize(interleaved ? 0 : frames * bytes);
        pointers[0] = left.data;
        pointers[1] = right.data;
    }
    void* Argument() { return interleaved ? static_cast<void*>(inter.data) : static_cast<void*>(pointers.get()); }
    unsigned char* Sample(size_t frame, size_t channel) {
        if (interleaved) return inter.data + (frame * channels + channel) * bytes;
        return (channel == 0 ? left.data : right.data) + frame * bytes;
    }
    const unsigned char* Sample(size_t frame, size_t channel) const {
        return const_cast<Stream*>(this)->Sample(frame, channel);
    }
    // The same samples as `from`, which has this stream's shape.
    void CopyFrom(const Stream& from) {
        if (interleaved) {
            if (inter.size) std::memcpy(inter.data, from.inter.data, inter.size);
        } else if (left.size) {
            std::memcpy(left.data, from.left.data, left.size);
            std::memcpy(right.data, from.right.data, right.size);
        }
    }
    // Fills every sample (extra interleaved channels too) from the generator;
    // float streams get occasional specials when asked.
    FUZZ_PLAIN void Fill(Random& rng, bool specials) {
        const size_t perFrame = interleaved ? channels : 2;
        for (size_t i = 0; i < frames * perFrame; ++i) {
            {
                const uint64_t r = rng.Next();
                unsigned char* p = interleaved ? inter.data + i * bytes
                                               : ((i & 1) ? right.data : left.data) + (i >> 1) * bytes;
                if (bytes == 4) {
                    float v = static_cast<float>(static_cast<int32_t>(r >> 32)) * (1.0f / 2147483648.0f);
                    if (specials && (r & 0xff) == 0) {
                        static const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                                    std::numeric_limits<float>::infinity(), 1e30f, 1e-42f};
                        v = odd[(r >> 8) & 3];
                    }
                    uint32_t bits;
                    __builtin_memcpy(&bits, &v, 4);
                    for (size_t k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(bits >> (8 * k));
                } else {
                    for (size_t k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(r >> (8 * k + 16));
                }
            }
        }
    }
    // Appends the two equalised channels, left then right per frame.
    void AppendStereo(std::vector<unsigned char>* out) const {
        const size_t at = out->size();
        out->resize(at + frames * 2 * bytes);
        CopyStereoTo(out->data() + at);
    }
    FUZZ_PLAIN void CopyStereoTo(unsigned char* to) const {
        for (size_t f = 0; f < frames; ++f) {
            for (size_t c = 0; c < 2; ++c) {
                const unsigned char* from = interleaved ? inter.data + (f * channels + c) * bytes
                                                        : (c ? right.data : left.data) + f * bytes;
                for (size_t k = 0; k < bytes; ++k) *to++ = from[k];
            }
        }
    }
};

// Checks in place that the equalised channels of two streams of the same
// length agree; if not, says where before aborting.
inline bool SameStereoFast(const Stream& a, const Stream& b) {
    if (a.interleaved != b.interleaved) return false;
    if (!a.interleaved) return a.left == b.left && a.right == b.right;
    if (a.channels == 2 && b.channels == 2) return a.inter == b.inter;
    if (a.channels != b.channels) return false;
    for (size_t f = 0; f < a.frames; ++f) {
        if (std::memcmp(a.Sample(f, 0), b.Sample(f, 0), 2 * a.bytes) != 0) return false;
    }
    return true;
}

inline void CheckSameStereo(const Stream& a, const Stream& b, const char* what) {
    FUZZ_CHECK(a.frames == b.frames && a.bytes == b.bytes);
    if (SameStereoFast(a, b)) return;
    for (size_t f = 0; f < a.frames; ++f) {
        for (size_t c = 0; c < 2; ++c) {
            if (std::memcmp(a.Sample(f, c), b.Sample(f, c), a.bytes) == 0) continue;
            std::fprintf(stderr, "%s: first difference in frame %zu, %s:", what, f, c ? "right" : "left");
            for (size_t k = 0; k < a.bytes; ++k) std::fprintf(stderr, " %02x/%02x", a.Sample(f, c)[k], b.Sample(f, c)[k]);
            std::fprintf(stderr, "\n");
            std::abort();
        }
    }
}

}  // namespace fuzz
