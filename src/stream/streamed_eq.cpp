#include "streamed_eq.h"

#if defined(__x86_64__) || defined(_M_X64)

bool StreamEqualised(const StreamedPiece& piece, int32_t n, const EqSettings& active, CascadeBank* left,
                     CascadeBank* right) {
    const CascadeVariant variant = ActiveCascadeVariant();
    const int32_t m = ClampSectionCount(TruncateToInt32(active.bandCount));
    if (variant == CascadeVariant::Scalar || IsFlat(active) || m == 0 || n <= 0 ||
        !WritesFollowReads(piece.in, piece.out, n, piece.bytes)) {
        return false;
    }
    if (m <= StreamedSectionLimit) {
        (variant == CascadeVariant::Avx2 ? RunStreamedAvx2 : RunStreamedSse2)(piece, left, right, n, m);
        return true;
    }
    if (variant == CascadeVariant::Avx2 && m <= GroupedSectionLimit && n >= GroupedMinFrames) {
        RunGroupedAvx2(piece, left, right, n, m);
        return true;
    }
    return false;
}

#else  // other processors have no wavefront

bool StreamEqualised(const StreamedPiece&, int32_t, const EqSettings&, CascadeBank*, CascadeBank*) { return false; }

#endif
