// BitCast<To>(from): the bits of a value as another type of the same size,
// as std::bit_cast does; for the standard libraries that lack it (the
// WebAssembly toolchain's libc++), the compiler's built-in that it wraps.
#pragma once

#include <bit>

#if defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
    return std::bit_cast<To>(from);
}
#else
template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}
#endif
