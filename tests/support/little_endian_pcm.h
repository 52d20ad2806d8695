// 16-bit samples are little-endian bytes in the host's buffers on every
// processor: a test that keeps them in an int16_t array stores and reads
// them through this (a byte swap on big-endian processors only).
#pragma once

#include <bit>
#include <cstdint>

inline int16_t LittleEndian16(int16_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        const auto u = static_cast<uint16_t>(v);
        return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
    return v;
}
