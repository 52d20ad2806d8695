// The per-family conversion loops behind the dispatch in sample_convert.cpp:
// x86/ (SSE2, and AVX2 for packed 24-bit and float), arm/ (NEON) and wasm/
// (SIMD128). Each
// converts whole groups of frames of the two layouts it handles, stereo
// interleaved and planar, touching only the piece's own sample bytes, and
// returns how many frames it did; the caller does the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eq/vector_isa.h"
#include "sample_convert.h"

// The two layouts the vector loops handle, for samples of `bytes`.
inline bool Interleaved(ChannelCursor c, size_t bytes) { return c.stride == 2 * bytes && c.right == c.left + bytes; }
inline bool Planar(ChannelCursor c, size_t bytes) { return c.stride == bytes; }

#if STEREQ_X86
int32_t ReadPcmSse2(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right);
int32_t WriteEqualisedSse2(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right);
int32_t WritePlainSse2(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right);
int32_t ReadFloatSse2(ChannelCursor in, int32_t n, float* left, float* right);
int32_t WriteFloatSse2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);
// count floats from src to dst, gain * v (all of them).
void ScaleFloatsSse2(const float* src, float* dst, int32_t count, float gain);

int32_t Read24Avx2(ChannelCursor in, int32_t n, bool scaled, float scale, float* left, float* right);
int32_t WriteEqualised24Avx2(ChannelCursor out, int32_t n, float scale, const float* left, const float* right);
int32_t WritePlain24Avx2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right);
int32_t ReadFloatAvx2(ChannelCursor in, int32_t n, float* left, float* right);
int32_t WriteFloatAvx2(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);
#endif

// The NEON loops load samples in the processor's own byte order, so they
// serve little-endian AArch64 only.
#if STEREQ_NEON && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define STEREQ_NEON_CONVERSIONS 1
int32_t ReadPcmNeon(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right);
int32_t WriteEqualisedNeon(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right);
int32_t WritePlainNeon(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right);
int32_t ReadFloatNeon(ChannelCursor in, int32_t n, float* left, float* right);
int32_t WriteFloatNeon(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);
void ScaleFloatsNeon(const float* src, float* dst, int32_t count, float gain);
#endif

// WebAssembly is little-endian, and a SIMD128 module runs only where SIMD128 does.
#if STEREQ_WASM_SIMD
#define STEREQ_WASM_CONVERSIONS 1
int32_t ReadPcmWasm(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right);
int32_t WriteEqualisedWasm(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                           const float* right);
int32_t WritePlainWasm(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left, const float* right);
int32_t ReadFloatWasm(ChannelCursor in, int32_t n, float* left, float* right);
int32_t WriteFloatWasm(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);
void ScaleFloatsWasm(const float* src, float* dst, int32_t count, float gain);
#endif
