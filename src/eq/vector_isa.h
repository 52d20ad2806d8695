// Which family of vector kernels this build has, decided once for every
// source file: STEREQ_X86 (SSE2 and AVX2 kernels, x86-64 and 32-bit x86
// with SSE2), STEREQ_NEON (NEON kernels, AArch64) or STEREQ_WASM_SIMD
// (SIMD128 kernels, WebAssembly built with -msimd128). Other processors run
// the portable scalar code only.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define STEREQ_X86 1
#elif defined(__i386__) || defined(_M_IX86)
// 32-bit x86 must do its float arithmetic in SSE registers: x87 rounds to
// its own wider format and gives other bytes.
#if !defined(__SSE2__) || (defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0)
#error "32-bit x86 needs SSE2 arithmetic: build with -msse2 -mfpmath=sse"
#endif
#define STEREQ_X86 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define STEREQ_NEON 1
#elif defined(__wasm_simd128__)
// A module built with SIMD128 only validates on a runtime that has it.
#define STEREQ_WASM_SIMD 1
#endif
