// 16-bit samples, float samples and settings words are little-endian bytes
// in the host's buffers on every processor: a test that keeps them in native
// arrays stores and reads them through these (a byte swap on big-endian
// processors only; always through bytes, so no swapped word is ever held in
// a float register).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

inline int16_t LittleEndian16(int16_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        const auto u = static_cast<uint16_t>(v);
        return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
    return v;
}

inline uint32_t LittleEndian32(uint32_t u) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(u);
    return u;
}

// The float stored little-endian at p.
inline float LoadFloatLE(const void* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return std::bit_cast<float>(LittleEndian32(u));
}

inline void StoreFloatLE(void* p, float v) {
    const uint32_t u = LittleEndian32(std::bit_cast<uint32_t>(v));
    std::memcpy(p, &u, 4);
}

// Swaps each word in place on big-endian processors (its own inverse).
inline void SwapWordsLE(std::vector<float>* words) {
    if constexpr (std::endian::native == std::endian::big) {
        auto* p = reinterpret_cast<unsigned char*>(words->data());
        for (size_t i = 0; i < words->size(); ++i) {
            uint32_t u;
            std::memcpy(&u, p + 4 * i, 4);
            u = __builtin_bswap32(u);
            std::memcpy(p + 4 * i, &u, 4);
        }
    }
}

// A block of native values as the little-endian words a settings block holds.
inline std::vector<float> LittleEndianWords(std::vector<float> native) {
    SwapWordsLE(&native);
    return native;
}

// A block of little-endian words (as the host library makes them) as native values.
inline std::vector<float> NativeWords(std::vector<float> littleEndian) {
    SwapWordsLE(&littleEndian);
    return littleEndian;
}
