// The fuzz targets' reader: it turns fuzz bytes into call arguments, biased
// toward the values that matter (formats the library knows, limits, NaN,
// infinities). Shared by the engine's, the live equaliser's and the plugin's
// targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

// Reads the input front to back; past its end every read gives zero, so a
// short input is still a complete (if dull) script.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    template <typename T, size_t N>
    T Pick(const T (&choices)[N]) {
        return choices[Byte() % N];
    }
    // Half the time a value from the table of interesting ones, else raw bits.
    float Float() {
        static const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 9.5f, 10.0f, 10.5f, 11.0f, 3.0f,
                                        0.707f, 1000.0f, 24000.0f, 48000.0f, -24.0f, 24.0f, 1e-40f, 1e30f,
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN(), 4294967296.0f, 16.0f, 40.0f};
        const uint8_t how = Byte();
        if (how < 128) return special[how % (sizeof(special) / sizeof(special[0]))];
        if (how < 192) return static_cast<float>(static_cast<int8_t>(Byte()));
        float f;
        const uint32_t bits = U32();
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }
    uint8_t Bits() {
        static const uint8_t sizes[] = {16, 24, 32, 16, 24, 32, 8, 0, 255};
        return Pick(sizes);
    }
    // Up to `most` input bytes, as many as the next two bytes ask for (or the rest).
    std::vector<uint8_t> Bytes(size_t most) {
        const size_t want = std::min<size_t>(U16() % (most + 1), n);
        std::vector<uint8_t> out(p, p + want);
        p += want, n -= want;
        return out;
    }
    uint32_t Rate() {
        static const uint32_t rates[] = {48000, 44100, 8000, 96000, 192000, 1, 0, 4294967295u};
        const uint8_t how = Byte();
        return how < 200 ? rates[how % 8] : U32();
    }
};

}  // namespace fuzz
