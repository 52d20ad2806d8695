// The equaliser pass of a piece with its sample conversions folded into the
// wavefront cascade's loop (cascade_wavefront.h), where they overlap the
// recursion's waiting instead of adding passes of their own. Same bytes as
// reading the piece, ApplyEq and writing it, one after the other.
//
// Two ways, by the cascade's size:
// - streamed (up to StreamedSectionLimit sections, SSE2 and AVX2, every
//   format): each step reads its input frame from the host's buffer and
//   writes its output frame back (x86/streamed_blocks.h);
// - grouped (up to GroupedSectionLimit, AVX2, every format, pieces of
//   GroupedMinFrames or more): the cascade runs on the work buffers, and
//   every eighth step converts eight frames in and eight out with the vector
//   group functions (x86/streamed_eq_avx2.cpp), fewer instructions than
//   frame by frame. Its start and end cost more than shorter pieces gain.
// Beyond those the steps' own work leaves too few units idle, and the
// separate vector passes cost less (measured with the benchmarks on an x86-64
// server processor).
#pragma once

#include "eq/cascade.h"
#include "sample_convert.h"

struct StreamedPiece {
    ChannelCursor in;
    ChannelCursor out;
    size_t bytes;       // 2 or 3: integer PCM; 4: float
    float inputScale;   // integer input scale (pcm_path.cpp)
    float outputScale;  // integer: the fade's integer scale as a float; float: the gain
    float* const* scratchIn;  // the work buffers, for the grouped way
    float* const* scratchOut;
};

inline constexpr int32_t StreamedSectionLimit = 2;
inline constexpr int32_t GroupedSectionLimit = 8;
inline constexpr int32_t GroupedMinFrames = 128;

// Equalises n frames (1..FrameLimit) of an unbypassed piece while no fade
// runs. Returns false, touching nothing, when it should not or cannot: the
// scalar variant is active, the settings are flat or have no sections,
// neither way above applies, or the layout fails WritesFollowReads (output
// written behind the reading must never overwrite an input sample not yet
// read).
bool StreamEqualised(const StreamedPiece& piece, int32_t n, const EqSettings& active, CascadeBank* left,
                     CascadeBank* right);

// The per-instruction-set loops behind it (m sections).
void RunStreamedSse2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m);
void RunStreamedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m);
void RunGroupedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m);
