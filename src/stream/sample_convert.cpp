// The scalar conversion loops (the reference) and the dispatch to the vector
// family this build has (sample_convert_isa.h).
#include "sample_convert.h"

#include <algorithm>
#include "interface/bit_cast.h"
#include <cstring>
#include <limits>

#include "interface/little_endian.h"
#include "sample_bytes.h"

#include "sample_convert_isa.h"

namespace {

// The equalised sample as an output integer. A NaN (only unusable uploaded
// coefficients make one) is written as silence rather than a full-scale click.
int32_t EqualisedToInt(float y, float scale) {
    // Only a NaN differs from itself. The test has to come before the clip, because a NaN fails
    // both comparisons in std::max and std::min and would go through them unchanged into the
    // integer conversion.
    if (y != y) {
        return 0;
    }
    // Infinities end at the clip level too, so the product stays within int32: at full gain a
    // clipped 16-bit sample is 0.99 * 32767 = 32439.33, written as 32439, and a 24-bit one stays
    // below 2^31.
    y = std::min(std::max(y, -ClipLevel), ClipLevel);
    return TruncateToInt32(scale * y);
}

float LoadFloat(const unsigned char* p) { return LoadLittleEndian<float>(p); }

void StoreFloat(unsigned char* p, float v) { StoreLittleEndian(p, v); }

#if !STEREQ_X86
// The bits x86 gives a NaN product gain * v, which every build writes: the
// NaN operand, quieted, or for zero times infinity the default NaN
// 0xffc00000. Other processors make other NaNs (RISC-V one canonical NaN,
// ARM and s390x a positive default), so there it is rebuilt.
float X86ProductNan(float gain, float v) {
    // Sets the top mantissa bit, which marks a NaN as quiet, and keeps sign and payload:
    // 0x7f800001 becomes 0x7fc00001.
    const auto quieted = [](float x) { return BitCast<float>(BitCast<uint32_t>(x) | 0x00400000u); };
    // The sample is looked at before the gain, so when both are NaN the sample's payload is the
    // one kept.
    if (v != v) {
        return quieted(v);
    }
    if (gain != gain) {
        return quieted(gain);
    }
    return BitCast<float>(0xffc00000u);
}
#endif

}  // namespace

// Without scaling the work buffers hold whole numbers in integer units, which is what
// WritePlainScalar expects back. The conversion to float loses nothing, since a sample has at most
// 24 significant bits: 24-bit 8388607 is read as 8388607 * 256 = 2147483392, exactly
// representable.
void ReadPcmScalar(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * in.stride;
        float l = static_cast<float>(ReadSample(in.left + at, bytes));
        float r = static_cast<float>(ReadSample(in.right + at, bytes));
        if (scaled) {
            l = l * scale;
            r = r * scale;
        }
        left[i] = l;
        right[i] = r;
    }
}

// The scale is the fade's whole-number factor, not the gain. Halfway through a 16-bit fade it is
// trunc(32767 * 0.5) = 16383, so a sample of 0.5 gives 8191.5 and is written as 8191.
void WriteEqualisedScalar(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                          const float* right) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * out.stride;
        WriteSample(out.left + at, bytes, EqualisedToInt(left[i], scale));
        WriteSample(out.right + at, bytes, EqualisedToInt(right[i], scale));
    }
}

// For 24-bit, two roundings follow each other: the product is truncated toward zero, then
// WriteSample shifts it down toward minus infinity. At gain 0.5 a sample of -3 is held as -768,
// becomes -384 and is written as -2, while the 16-bit path turns -3 into -1.
void WritePlainScalar(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left,
                      const float* right) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * out.stride;
        WriteSample(out.left + at, bytes, TruncateToInt32(gain * left[i]));
        WriteSample(out.right + at, bytes, TruncateToInt32(gain * right[i]));
    }
}

void ReadFloatScalar(ChannelCursor in, int32_t n, float* left, float* right) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * in.stride;
        left[i] = LoadFloat(in.left + at);
        right[i] = LoadFloat(in.right + at);
    }
}

void WriteFloatScalar(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    const auto sample = [gain, oneNan](float v) {
        const float y = gain * v;
        // The product is tested rather than the sample, because zero gain times an infinite sample
        // is a NaN that neither operand was.
        if (y != y) {
            if (oneNan) {
                return std::numeric_limits<float>::quiet_NaN();
            }
#if !STEREQ_X86
            return X86ProductNan(gain, v);
#endif
        }
        return y;
    };
    for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * out.stride;
        StoreFloat(out.left + at, sample(left[i]));
        StoreFloat(out.right + at, sample(right[i]));
    }
}

bool UseVectorConversions() { return ActiveCascadeVariant() != CascadeVariant::Scalar; }

#if STEREQ_X86
namespace {

// Any other variant, vector ones included, leaves the whole piece to the SSE2 loops.
bool Avx2Conversions() { return ActiveCascadeVariant() == CascadeVariant::Avx2; }

}  // namespace
#endif

// Each runs the family's loops, widest first, and the scalar loop on what
// they leave.
void ReadPcmVector(ChannelCursor in, size_t bytes, int32_t n, bool scaled, float scale, float* left, float* right) {
    // Counts the frames finished so far. Each later loop starts there, with the cursor and both
    // work buffers moved on by the same count: if 16 of 21 frames are done, the scalar loop gets
    // the last 5.
    int32_t done = 0;
#if STEREQ_X86
    if (bytes == 3 && Avx2Conversions()) {
        done = Read24Avx2(in, n, scaled, scale, left, right);
    }
    done += ReadPcmSse2(Advance(in, done), bytes, n - done, scaled, scale, left + done, right + done);
#elif STEREQ_NEON_CONVERSIONS
    done = ReadPcmNeon(in, bytes, n, scaled, scale, left, right);
#elif STEREQ_WASM_CONVERSIONS
    done = ReadPcmWasm(in, bytes, n, scaled, scale, left, right);
#endif
    // With no vector family compiled in, done is still 0 here and this loop converts the whole
    // piece.
    ReadPcmScalar(Advance(in, done), bytes, n - done, scaled, scale, left + done, right + done);
}

void WriteEqualisedVector(ChannelCursor out, size_t bytes, int32_t n, float scale, const float* left,
                          const float* right) {
    // Each frame is converted on its own and nothing carries over to the next, so the point where
    // one loop hands over to another does not show in the output.
    int32_t done = 0;
#if STEREQ_X86
    if (bytes == 3 && Avx2Conversions()) {
        done = WriteEqualised24Avx2(out, n, scale, left, right);
    }
    done += WriteEqualisedSse2(Advance(out, done), bytes, n - done, scale, left + done, right + done);
#elif STEREQ_NEON_CONVERSIONS
    done = WriteEqualisedNeon(out, bytes, n, scale, left, right);
#elif STEREQ_WASM_CONVERSIONS
    done = WriteEqualisedWasm(out, bytes, n, scale, left, right);
#endif
    WriteEqualisedScalar(Advance(out, done), bytes, n - done, scale, left + done, right + done);
}

void WritePlainVector(ChannelCursor out, size_t bytes, int32_t n, float gain, const float* left,
                      const float* right) {
    int32_t done = 0;
#if STEREQ_X86
    if (bytes == 3 && Avx2Conversions()) {
        done = WritePlain24Avx2(out, n, gain, left, right);
    }
    done += WritePlainSse2(Advance(out, done), bytes, n - done, gain, left + done, right + done);
#elif STEREQ_NEON_CONVERSIONS
    done = WritePlainNeon(out, bytes, n, gain, left, right);
#elif STEREQ_WASM_CONVERSIONS
    done = WritePlainWasm(out, bytes, n, gain, left, right);
#endif
    WritePlainScalar(Advance(out, done), bytes, n - done, gain, left + done, right + done);
}

void ReadFloatVector(ChannelCursor in, int32_t n, float* left, float* right) {
    int32_t done = 0;
#if STEREQ_X86
    done = Avx2Conversions() ? ReadFloatAvx2(in, n, left, right) : 0;
    done += ReadFloatSse2(Advance(in, done), n - done, left + done, right + done);
#elif STEREQ_NEON_CONVERSIONS
    done = ReadFloatNeon(in, n, left, right);
#elif STEREQ_WASM_CONVERSIONS
    done = ReadFloatWasm(in, n, left, right);
#endif
    ReadFloatScalar(Advance(in, done), n - done, left + done, right + done);
}

// Every stage is given the same oneNan; otherwise the bytes of a NaN would depend on whether its
// frame fell in a vector loop or in the scalar remainder.
void WriteFloatVector(ChannelCursor out, int32_t n, float gain, const float* left, const float* right, bool oneNan) {
    int32_t done = 0;
#if STEREQ_X86
    done = Avx2Conversions() ? WriteFloatAvx2(out, n, gain, left, right, oneNan) : 0;
    done += WriteFloatSse2(Advance(out, done), n - done, gain, left + done, right + done, oneNan);
#elif STEREQ_NEON_CONVERSIONS
    done = WriteFloatNeon(out, n, gain, left, right, oneNan);
#elif STEREQ_WASM_CONVERSIONS
    done = WriteFloatWasm(out, n, gain, left, right, oneNan);
#endif
    WriteFloatScalar(Advance(out, done), n - done, gain, left + done, right + done, oneNan);
}

namespace {

// Byte ranges of a piece's channels in a host buffer.
struct Span {
    uintptr_t begin;
    // One past the last byte, so spans that merely touch, such as 100..200 and 200..300, count as
    // apart.
    uintptr_t end;
};

bool Apart(Span a, Span b) { return a.end <= b.begin || b.end <= a.begin; }
bool Same(Span a, Span b) { return a.begin == b.begin && a.end == b.end; }

}  // namespace

// Compares the byte range of each output channel with that of each input channel. Input and output
// must share one layout; interleaved on one side and planar on the other is refused even when the
// buffers are far apart.
bool WritesFollowReads(ChannelCursor in, ChannelCursor out, int32_t n, size_t bytes) {
    const bool interleaved = Interleaved(in, bytes) && Interleaved(out, bytes);
    if (!interleaved && !(Planar(in, bytes) && Planar(out, bytes))) {
        return false;
    }
    // For 480 float frames this is 3840 bytes interleaved and 1920 bytes per planar channel.
    const size_t channelBytes = bytes * static_cast<size_t>(n) * (interleaved ? 2 : 1);
    const auto span = [&](const unsigned char* p) {
        // Addresses are compared as integers, since ordering pointers into unrelated buffers has
        // no specified result in C++.
        return Span{reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + channelBytes};
    };
    // Interleaved, one span holds both channels.
    const int32_t channels = interleaved ? 1 : 2;
    const Span inputs[2] = {span(in.left), span(in.right)};
    const Span outputs[2] = {span(out.left), span(out.right)};
    for (int32_t c = 0; c < channels; ++c) {
        for (int32_t d = 0; d < channels; ++d) {
            // Planar output written in place over its own channel passes. With the two channel
            // buffers swapped it fails: the left output would be the right input (c = 0, d = 1),
            // overwritten before it is read. A partial overlap, such as a shift by one frame,
            // fails as well.
            if (!Apart(outputs[c], inputs[d]) && !(c == d && Same(outputs[c], inputs[d]))) {
                return false;
            }
        }
    }
    return true;
}

bool ScaleFloatDirect(ChannelCursor in, ChannelCursor out, int32_t n, float gain) {
#if STEREQ_X86 || STEREQ_NEON_CONVERSIONS || STEREQ_WASM_CONVERSIONS
    if (!WritesFollowReads(in, out, n, 4)) {
        return false;
    }
    // Channel c is written while channel c is read.
    const bool interleaved = Interleaved(in, 4);
    const int32_t channels = interleaved ? 1 : 2;
    // Planar channels are done one after the other, the whole left before the right. That relies
    // on the check above, which rules out the left output touching the right input.
    for (int32_t ch = 0; ch < channels; ++ch) {
        const auto* src = reinterpret_cast<const float*>(ch == 0 ? in.left : in.right);
        auto* dst = reinterpret_cast<float*>(ch == 0 ? out.left : out.right);
#if STEREQ_X86
        // An interleaved piece is one run of floats starting at the left pointer, so 480 frames
        // are scaled as 960 values.
        ScaleFloatsSse2(src, dst, interleaved ? 2 * n : n, gain);
#elif STEREQ_NEON_CONVERSIONS
        ScaleFloatsNeon(src, dst, interleaved ? 2 * n : n, gain);
#else
        ScaleFloatsWasm(src, dst, interleaved ? 2 * n : n, gain);
#endif
    }
    return true;
#else
    (void)in, (void)out, (void)n, (void)gain;
    // The caller then takes the piece through the work buffers instead.
    return false;
#endif
}
