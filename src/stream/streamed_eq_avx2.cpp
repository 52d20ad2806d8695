// The streamed equaliser pass for processors with AVX2.
#if defined(__x86_64__) || defined(_M_X64)

#include "eq/wavefront_ops_avx2.h"
#include "streamed_blocks.h"

void RunStreamedAvx2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    RunStreamedWith<PickAvx2>(piece, left, right, n, m);
    _mm256_zeroupper();
}

#endif
