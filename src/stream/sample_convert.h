// Sample conversions between the host's buffers and the float work buffers,
// for one piece of at most FrameLimit frames: the integer read (with the
// input scale), the equalised integer write (NaN to silence, clip, the fade's
// integer scale, truncation), the plain integer write (gain, truncation), and
// the float copy in and gain-times-sample out.
//
// Each comes as the portable scalar loop, the reference, and as a vector
// version giving the same bytes (x86/: SSE2, AVX2 for packed 24-bit and for
// float; arm/: NEON; see sample_convert_isa.h), which reads and writes
// exactly the bytes of the piece's samples: nothing before the first,
// nothing after the last. The vector versions handle stereo interleaved
// (stride 2S) and planar (stride S) and fall back to the scalar loop for
// other strides and on processors without a vector family. The scale
// factors are stated in pcm_path.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_process.h"

// The clip level of equalised integer output (see pcm_path.cpp).
inline constexpr float ClipLevel = 0.99f;

// The cursor moved on by `frames` frames.
inline ChannelCursor Advance(ChannelCursor c, int32_t frames) {
    const size_t offset = static_cast<size_t>(frames) * c.stride;
    return {c.left + offset, c.right + offset, c.stride};
}

// Integer samples in: s (16-bit, bytes 2) or s * 256 (packed 24-bit, bytes 3)
// as a float, multiplied by scale when `scaled`.
void ReadPcmScalar(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right);
void ReadPcmVector(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right);

// Equalised samples out: NaN as 0, clipped to +-0.99, times the integer fade
// scale (as a float), truncated; 24-bit keeps the top three bytes.
void WriteEqualisedScalar(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                          const float* right);
void WriteEqualisedVector(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                          const float* right);

// Unequalised samples out: gain * v, truncated, never clipped.
void WritePlainScalar(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left,
                      const float* right);
void WritePlainVector(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left,
                      const float* right);

// Float samples in, copied bit for bit; out, gain * v. With oneNan (for
// equalised samples) a NaN is written as the one quiet NaN 0x7fc00000: where
// two NaNs meet in a filter operation, which payload survives follows the
// operand order, which the compiler picks (in scalar and vector code alike,
// and differently per compiler); one NaN out gives the same bytes from every
// variant and every build.
void ReadFloatScalar(ChannelCursor in, int32_t n, float* left, float* right);
void ReadFloatVector(ChannelCursor in, int32_t n, float* left, float* right);
void WriteFloatScalar(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);
void WriteFloatVector(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan);

// Whether the layout is stereo interleaved or planar for samples of `bytes`
// and every output channel's bytes either are the same channel's input bytes
// or overlap no input at all: then writing frame by frame behind the reading
// gives what reading the whole piece first would.
bool WritesFollowReads(ChannelCursor in, ChannelCursor out, int32_t n, size_t bytes);

// Float samples straight from the host's input to its output, gain * v,
// for a piece that needs no work buffer (unequalised, no fade running).
// Returns false, touching nothing, unless WritesFollowReads.
bool ScaleFloatDirect(ChannelCursor in, ChannelCursor out, int32_t n, float gain);

// The vector versions run when the active cascade variant is not the scalar
// one (see cascade.h), so that choosing it gives the whole portable path.
bool UseVectorConversions();
