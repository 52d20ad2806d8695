// Float samples and settings blocks are little-endian on every processor:
// a 32-bit word as the host stored it, turned into the native value (and
// back; the swap is its own inverse). Nothing at all on little-endian
// processors, a byte swap on big-endian ones.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bit_cast.h"

namespace {

template <class Word>
inline Word LittleEndianWord(Word w) {
    static_assert(sizeof(Word) == 4);
    if constexpr (std::endian::native == std::endian::big) {
        return BitCast<Word>(__builtin_bswap32(BitCast<uint32_t>(w)));
    } else {
        return w;
    }
}

// The 32-bit word at p (any alignment), stored little-endian.
template <class Word>
inline Word LoadLittleEndian(const void* p) {
    Word w;
    std::memcpy(&w, p, sizeof(w));
    return LittleEndianWord(w);
}

template <class Word>
inline void StoreLittleEndian(void* p, Word w) {
    w = LittleEndianWord(w);
    std::memcpy(p, &w, sizeof(w));
}

// Words copied as bytes from a little-endian block, put into native order
// in place; a last word only partly copied counts as a whole one.
inline void NativeWordsFromLittleEndian(void* words, size_t bytes) {
    if constexpr (std::endian::native == std::endian::big) {
        auto* p = static_cast<unsigned char*>(words);
        for (size_t at = 0; at < bytes; at += 4) {
            uint32_t w;
            std::memcpy(&w, p + at, sizeof(w));
            w = LittleEndianWord(w);
            std::memcpy(p + at, &w, sizeof(w));
        }
    } else {
        static_cast<void>(words);
        static_cast<void>(bytes);
    }
}

}  // namespace
