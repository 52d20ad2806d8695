// FNV-1a over bytes: a compact fingerprint of output streams, identical on
// every platform, for comparing runs and pinning golden results.
#pragma once

#include <cstddef>
#include <cstdint>

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};
