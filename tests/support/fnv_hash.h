// FNV-1a over bytes: a compact fingerprint of output streams, identical on
// every platform, for comparing runs and pinning golden results.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    // Words of `wordBytes` bytes (4: float, 8: double) as their little-endian
    // bytes, so that values hash the same on big-endian processors.
    void AddWords(const void* data, size_t n, size_t wordBytes) {
        if constexpr (std::endian::native == std::endian::little) {
            Add(data, n);
        } else {
            const auto* p = static_cast<const unsigned char*>(data);
            unsigned char word[8];
            for (size_t at = 0; at + wordBytes <= n; at += wordBytes) {
                for (size_t k = 0; k < wordBytes; ++k) word[k] = p[at + wordBytes - 1 - k];
                Add(word, wordBytes);
            }
        }
    }
    // A host buffer of samples `sampleBytes` wide: integer PCM is bytes
    // already, float samples are words.
    void AddSamples(const void* data, size_t n, size_t sampleBytes) {
        if (sampleBytes == 4) {
            AddWords(data, n, 4);
        } else {
            Add(data, n);
        }
    }
};
