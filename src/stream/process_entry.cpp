// The Process export: argument checks, then dispatch by sample format.
#include "stream_process.h"

// Interleaved, the right sample starts one sample after the left and a frame spans all channels:
// 24-bit stereo gives base, base + 3 and stride 6. Planar, the argument is itself an array of two
// pointers, which is read here, so it must have passed HasChannelPointers.
ChannelCursor LocateChannels(const EffectInstance* e, const void* argument, size_t bytes) {
    if (e->interleaved != 0) {
        auto* base = static_cast<unsigned char*>(const_cast<void*>(argument));
        return {base, base + bytes, bytes * e->channels};
    }
    void* const* pointers = static_cast<void* const*>(argument);
    return {static_cast<unsigned char*>(pointers[0]), static_cast<unsigned char*>(pointers[1]), bytes};
}

namespace {
bool HasChannelPointers(const EffectInstance* e, const void* argument) {
    if (e->interleaved != 0) {
        return true;
    }
    void* const* pointers = static_cast<void* const*>(argument);
    return pointers[0] != nullptr && pointers[1] != nullptr;
}
}  // namespace

extern "C" STEREQ_API int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    if (e == nullptr) {
        return StereqRefused;
    }
    // Tested before the buffers, so a call with no frames succeeds even with null pointers.
    if (frameCount == 0) {
        return StereqOk;
    }
    // The order matters: for planar data HasChannelPointers reads through its argument, so the
    // null tests must short-circuit first.
    if (input == nullptr || output == nullptr || !HasChannelPointers(e, input) || !HasChannelPointers(e, output)) {
        return StereqRefused;
    }
    switch (e->bitsPerSample) {
    case 16:
        return ProcessPcm(input, output, e, frameCount, 2);
    case 24:
        return ProcessPcm(input, output, e, frameCount, 3);
    case 32:
        return ProcessFloat(input, output, e, frameCount);
    default:
        // Unreachable: InitEffect and ReinitEffect accept no other size.
        return StereqRefused;
    }
}
