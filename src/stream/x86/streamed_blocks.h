// The block records of the streamed equaliser pass (streamed_eq.h): each
// wavefront step reads one frame from the host's buffer and writes one,
// with the conversions of the scalar loops, never touching a byte outside
// the piece's samples. For the instruction-set files only; everything here
// has internal linkage (see cascade_wavefront.h).
#pragma once

#include <cstring>

#include "eq/x86/wavefront_ops_sse2.h"
#include "stream/sample_bytes.h"
#include "stream/x86/sample_lanes.h"
#include "stream/streamed_eq.h"

namespace {

// Frame t of a host buffer: exactly the bytes of its two samples.
struct HostFrame {
    unsigned char* left;
    unsigned char* right;
};
inline HostFrame FrameAt(ChannelCursor c, int32_t t) {
    const size_t at = static_cast<size_t>(t) * c.stride;
    return {c.left + at, c.right + at};
}

// Both samples' integers (lanes 0, 1) as floats times the input scale.
inline __m128 ScaledPair(int32_t left, int32_t right, __m128 scale) {
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(left), _mm_cvtsi32_si128(right));
    return _mm_mul_ps(_mm_cvtepi32_ps(v), scale);
}

inline __m128i Load32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}
inline void Store32(unsigned char* p, __m128i v) {
    const int32_t low = _mm_cvtsi128_si32(v);
    std::memcpy(p, &low, sizeof(low));
}

// Integer PCM of Bytes 2 (s) or 3 (s * 256 in, r >> 8 out), equalised output.
//
// Packed 24-bit frames other than the piece's last move four bytes per
// sample: the byte after a sample belongs to the same piece (the right
// sample, or the next frame), is only read in passing, and the output's
// extra byte is rewritten by that sample's own output later. (Its input was
// read before: frame t+1 enters the cascade before frame t leaves it.)
template <int Bytes>
struct PcmBlock {
    ChannelCursor in;
    ChannelCursor out;
    __m128 inputScale;
    __m128 outputScale;

    __m128 Input(int32_t t, bool last) const {
        const HostFrame f = FrameAt(in, t);
        if (Bytes == 3 && !last) {
            const __m128i v = _mm_slli_epi32(_mm_unpacklo_epi32(Load32(f.left), Load32(f.right)), 8);
            return _mm_mul_ps(_mm_cvtepi32_ps(v), inputScale);
        }
        return ScaledPair(ReadSample(f.left, Bytes), ReadSample(f.right, Bytes), inputScale);
    }
    void Output(__m128 y, int32_t t, bool last) const {
        const __m128i r = EqualisedToInt4(y, outputScale);
        const HostFrame f = FrameAt(out, t);
        if (Bytes == 3 && !last) {
            // The low three bytes of r >> 8, arithmetic or not.
            const __m128i top = _mm_srli_epi32(r, 8);
            Store32(f.left, top);
            Store32(f.right, _mm_shuffle_epi32(top, _MM_SHUFFLE(0, 0, 0, 1)));
            return;
        }
        WriteSample(f.left, Bytes, _mm_cvtsi128_si32(r));
        WriteSample(f.right, Bytes, _mm_cvtsi128_si32(_mm_shuffle_epi32(r, _MM_SHUFFLE(0, 0, 0, 1))));
    }
};

// Float samples: copied in, gain * v out with one NaN.
struct FloatHostBlock {
    ChannelCursor in;
    ChannelCursor out;
    __m128 gain;

    __m128 Input(int32_t t, bool) const {
        const HostFrame f = FrameAt(in, t);
        float l, r;
        std::memcpy(&l, f.left, sizeof(l));
        std::memcpy(&r, f.right, sizeof(r));
        return _mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r));
    }
    void Output(__m128 y, int32_t t, bool) const {
        y = ScaleFloat4(y, gain, true);
        const HostFrame f = FrameAt(out, t);
        const float l = _mm_cvtss_f32(y);
        const float r = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 0, 0, 1)));
        std::memcpy(f.left, &l, sizeof(l));
        std::memcpy(f.right, &r, sizeof(r));
    }
};

// Runs the piece's block record through the wavefront of the including
// file's instruction set (Pick: PickSse2 or PickAvx2).
template <template <int32_t> class Pick>
void RunStreamedWith(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    CascadeBank* const banks[2] = {left, right};
    const __m128 inputScale = _mm_set1_ps(piece.inputScale);
    const __m128 outputScale = _mm_set1_ps(piece.outputScale);
    switch (piece.bytes) {
    case 2: RunWavefrontFor<Pick>(m, banks, PcmBlock<2>{piece.in, piece.out, inputScale, outputScale}, n); break;
    case 3: RunWavefrontFor<Pick>(m, banks, PcmBlock<3>{piece.in, piece.out, inputScale, outputScale}, n); break;
    default: RunWavefrontFor<Pick>(m, banks, FloatHostBlock{piece.in, piece.out, outputScale}, n); break;
    }
}

}  // namespace
