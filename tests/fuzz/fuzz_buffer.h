// Heap blocks for fuzz harnesses, kept from input to input (allocation and
// zeroing per input cost more than the calls being fuzzed) with the unused
// tail poisoned, so AddressSanitizer still catches one byte read or written
// too far; and FUZZ_PLAIN, for the harnesses' own per-sample loops.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define STEREQ_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STEREQ_FUZZ_ASAN 1
#endif
#endif
#ifdef STEREQ_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The harness's own per-sample loops (filling, copying, comparing buffers
// it owns) without sanitizer checks or coverage: they are not what is being
// explored, and they cost more than the library calls they feed.
#if defined(__clang__)
#define FUZZ_PLAIN __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define FUZZ_PLAIN
#endif

namespace fuzz {

inline void Poison(const void* p, size_t n) {
#ifdef STEREQ_FUZZ_ASAN
    if (n) __asan_poison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}
inline void Unpoison(const void* p, size_t n) {
#ifdef STEREQ_FUZZ_ASAN
    if (n) __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}

// A heap block kept from input to input (allocation and zeroing per input
// cost more than the calls being fuzzed): its first `size` bytes are usable
// and the rest of the allocation is poisoned, so AddressSanitizer still
// catches one byte read or written too far, as in an exact-size block.
struct Buffer {
    unsigned char* data = nullptr;
    size_t size = 0, capacity = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        Unpoison(data, capacity);
        delete[] data;
    }
    // Only the bytes that change state are (un)poisoned: the shadow of a
    // large block is not rewritten for every small call.
    void Resize(size_t n) {
        if (n > capacity) {
            Unpoison(data, capacity);
            delete[] data;
            data = new unsigned char[n];
            capacity = n;
        } else if (n < size) {
            Poison(data + n, size - n);
        } else {
            Unpoison(data + size, n - size);
        }
        size = n;
    }
    bool operator==(const Buffer& o) const { return size == o.size && (size == 0 || std::memcmp(data, o.data, size) == 0); }
};

}  // namespace fuzz
