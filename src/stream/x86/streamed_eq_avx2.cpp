// The streamed equaliser passes for processors with AVX2.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "eq/x86/wavefront_ops_avx2.h"
#include "stream/x86/sample_groups_avx2.h"
#include "stream/x86/streamed_blocks.h"

void RunStreamedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    RunStreamedWith<PickAvx2>(piece, left, right, n, m);
    _mm256_zeroupper();
}

namespace {

// How far a grouped piece's conversions have come; shared by the caller and
// the kernel's copy of the block.
struct GroupProgress {
    int32_t read;
    int32_t written;
};

// 16-bit, packed 24-bit or float frames converted eight at a time between the
// host's buffer and the work buffers, one group in and one out every eight
// steps of the cascade: the group conversions then run in the units the
// recursion leaves idle. The cascade itself reads and writes the work
// buffers. Input is kept Ahead frames in front of the filter, output
// written a group behind it.
template <int Bytes>
struct GroupedBlock {
    static constexpr int32_t Ahead = 24;

    FloatBlock buffers;
    float* inputLeft;  // buffers.inL and inR, which the groups fill
    float* inputRight;
    ChannelCursor in;
    ChannelCursor out;
    bool interleaved;
    __m256 inputScale;
    __m256 outputScale;
    float inputScaleOne;
    float outputScaleOne;
    int32_t n;
    GroupProgress* progress;

    __m128 Input(int32_t t, bool last) const { return buffers.Input(t, last); }
    void Output(__m128 y, int32_t t, bool last) const { buffers.Output(y, t, last); }

    void BetweenSteps(int32_t t, int32_t done) const {
        if ((t & 7) != 0) {
            return;
        }
        GroupProgress& p = *progress;
        float* const inL = inputLeft;
        float* const inR = inputRight;
        if (p.read + 8 <= n) {
            if (Bytes == 2) {
                Read16x8(in, interleaved, p.read, true, _mm256_castps256_ps128(inputScale), inL, inR);
            } else if (Bytes == 3) {
                Read24x8(in, interleaved, p.read, true, inputScale, inL, inR);
            } else {
                ReadFloat8(in, interleaved, p.read, inL, inR);
            }
            p.read += 8;
        } else if (p.read < n) {
            ReadRest(p.read, n);
            p.read = n;
        }
        if (p.written + 16 <= done) {
            if (Bytes == 2) {
                const __m128 k = _mm256_castps256_ps128(outputScale);
                Write16x8(out, interleaved, p.written, buffers.outL, buffers.outR,
                          [k](__m128 y) { return EqualisedToInt4(y, k); });
            } else if (Bytes == 3) {
                const __m256 k = outputScale;
                Write24x8(out, interleaved, p.written, buffers.outL, buffers.outR,
                          [k](__m256 y) { return EqualisedToInt8(y, k); });
            } else {
                WriteFloat8(out, interleaved, p.written, outputScale, true, buffers.outL, buffers.outR);
            }
            p.written += 8;
        }
    }

    // Frames from..to-1 in or out with the ordinary vector loops.
    void ReadRest(int32_t from, int32_t to) const {
        float* const inL = inputLeft + from;
        float* const inR = inputRight + from;
        if (Bytes != 4) {
            ReadPcmVector(Advance(in, from), Bytes, to - from, true, inputScaleOne, inL, inR);
        } else {
            ReadFloatVector(Advance(in, from), to - from, inL, inR);
        }
    }
    void WriteRest(int32_t from, int32_t to) const {
        const float* const outL = buffers.outL + from;
        const float* const outR = buffers.outR + from;
        if (Bytes != 4) {
            WriteEqualisedVector(Advance(out, from), Bytes, to - from, outputScaleOne, outL, outR);
        } else {
            WriteFloatVector(Advance(out, from), to - from, outputScaleOne, outL, outR, true);
        }
    }
};

template <int Bytes>
void RunGrouped(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    CascadeBank* const banks[2] = {left, right};
    GroupProgress progress{};
    const GroupedBlock<Bytes> block = {
        FloatBlock{piece.scratchIn[0], piece.scratchIn[1], piece.scratchOut[0], piece.scratchOut[1]},
        piece.scratchIn[0],
        piece.scratchIn[1],
        piece.in,
        piece.out,
        piece.in.stride == 2 * Bytes && piece.in.right == piece.in.left + Bytes,
        _mm256_set1_ps(piece.inputScale),
        _mm256_set1_ps(piece.outputScale),
        piece.inputScale,
        piece.outputScale,
        n,
        &progress};
    // Everything the pipeline's start needs, and Ahead frames more.
    const int32_t lead = 2 * (m - 1);
    progress.read = n < lead + 1 + block.Ahead ? n : lead + 1 + block.Ahead;
    block.ReadRest(0, progress.read);
    RunWavefrontFor<PickAvx2>(m, banks, block, n);
    block.WriteRest(progress.written, n);
}

}  // namespace

void RunGroupedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    switch (piece.bytes) {
    case 2: RunGrouped<2>(piece, left, right, n, m); break;
    case 3: RunGrouped<3>(piece, left, right, n, m); break;
    default: RunGrouped<4>(piece, left, right, n, m); break;
    }
    _mm256_zeroupper();
}

#endif
