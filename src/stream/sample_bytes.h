// One integer sample read or written as exactly its bytes, little-endian:
// the scalar reference of the conversions. Internal linkage (see
// x86/sample_lanes.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

// Reads exactly `bytes` bytes; returns s (16-bit) or s * 256 (24-bit).
inline int32_t ReadSample(const unsigned char* p, size_t bytes) {
    if (bytes == 2) {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    const uint32_t packed = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                            (static_cast<uint32_t>(p[2]) << 24);
    return static_cast<int32_t>(packed);
}

// Writes exactly `bytes` bytes of r (24-bit: of r >> 8, rounding toward -inf).
inline void WriteSample(unsigned char* p, size_t bytes, int32_t r) {
    const int32_t value = bytes == 2 ? r : (r >> 8);
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    if (bytes == 3) {
        p[2] = static_cast<unsigned char>(u >> 16);
    }
}

}  // namespace
