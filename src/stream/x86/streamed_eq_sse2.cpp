// The streamed equaliser pass for baseline x86-64.
#include "eq/vector_isa.h"
#if STEREQ_X86

#include "stream/x86/streamed_blocks.h"

void RunStreamedSse2(const StreamedPiece& piece, CascadeBank* left, CascadeBank* right, int32_t n, int32_t m) {
    RunStreamedWith<PickSse2>(piece, left, right, n, m);
}

#endif
