/*
 * Chooses at most one combined convert-and-equalise loop for a piece, by instruction set, section
 * count and length; false leaves the whole piece to the caller.
 */
#include "streamed_eq.h"

#include "eq/vector_isa.h"
#if STEREQ_X86

bool StreamEqualised(const StreamedPiece& piece, int32_t n, const EqSettings& active, CascadeBank* left,
                     CascadeBank* right) {
    const CascadeVariant variant = ActiveCascadeVariant();
    if (variant == CascadeVariant::Scalar || IsFlat(active) || n <= 0) {
        return false;
    }
    const int32_t m = ClampSectionCount(TruncateToInt32(active.bandCount));
    const bool streamed = m >= 1 && m <= StreamedSectionLimit;
    // With AVX2, 2 sections stream at any length, while 3 need 128 frames: 127 give false.
    const bool grouped = !streamed && variant == CascadeVariant::Avx2 && m >= 1 && m <= GroupedSectionLimit &&
                         n >= GroupedMinFrames;
    // The layout test last: it is the dearest.
    if (!(streamed || grouped) || !WritesFollowReads(piece.in, piece.out, n, piece.bytes)) {
        return false;
    }
    // Scalar was refused above, so not AVX2 means SSE2 here; the else branch implies grouped,
    // hence AVX2.
    if (streamed) {
        (variant == CascadeVariant::Avx2 ? RunStreamedAvx2 : RunStreamedSse2)(piece, left, right, n, m);
    } else {
        RunGroupedAvx2(piece, left, right, n, m);
    }
    return true;
}

#else  // other processors have no wavefront

// Constant refusal spares callers a processor test.
bool StreamEqualised(const StreamedPiece&, int32_t, const EqSettings&, CascadeBank*, CascadeBank*) { return false; }

#endif
