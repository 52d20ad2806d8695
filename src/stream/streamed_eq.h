// The equaliser pass of a piece run straight between the host's buffers:
// the wavefront cascade's steps read each input frame from the host's
// format and write each output frame back to it (streamed_blocks.h),
// so the conversions overlap the recursion's waiting (see
// cascade_wavefront.h) instead of adding passes over the work buffers. Same
// bytes as reading the piece, ApplyEq and writing it, one after the other.
#pragma once

#include "eq/cascade.h"
#include "sample_convert.h"

struct StreamedPiece {
    ChannelCursor in;
    ChannelCursor out;
    size_t bytes;       // 2 or 3: integer PCM; 4: float
    float inputScale;   // integer input scale (pcm_path.cpp)
    float outputScale;  // integer: the fade's integer scale as a float; float: the gain
};

// Streaming pays only while the cascade is small: from three sections on,
// the steps' own work leaves too few units idle, and the vector conversion
// passes over the work buffers cost less than the same work done frame by
// frame (measured with the benchmarks on an x86-64 server processor, every
// format).
inline constexpr int32_t StreamedSectionLimit = 2;

// Equalises n frames (1..FrameLimit) of an unbypassed piece while no fade
// runs. Returns false, touching nothing, when it should not or cannot: the
// scalar variant is active, the settings are flat, have no sections or more
// than StreamedSectionLimit, or the layout fails WritesFollowReads (output
// written behind the reading must never overwrite an input sample not yet
// read).
bool StreamEqualised(const StreamedPiece& piece, int32_t n, const EqSettings& active, CascadeBank* left,
                     CascadeBank* right);

// The per-instruction-set loops behind it (m sections, 1..MaxSections;
// streamed_blocks.h).
void RunStreamedSse2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m);
void RunStreamedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m);
