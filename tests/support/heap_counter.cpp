// The allocation functions of a heap-counting test program: each counts one
// call while armed, then hands on to the C library's own.
#include "heap_counter.h"

#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

std::atomic<bool> heapArmed{false};
std::atomic<int> heapCalls{0};

namespace {
void Count() {
    if (heapArmed.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    Count();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    Count();
    __libc_free(p);
}
extern "C" int posix_memalign(void** p, size_t alignment, size_t n) {
    Count();
    *p = __libc_memalign(alignment, n);
    return *p == nullptr ? 12 /* ENOMEM */ : 0;
}
extern "C" void* aligned_alloc(size_t alignment, size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
