// Stream processing: the Process entry, the float and integer sample paths,
// and the per-frame bypass fade step they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../interface/effect_instance.h"

// Where a block's left and right samples sit: interleaved, both in one buffer
// `stride` bytes per frame apart; planar, two channel pointers, stride S.
struct ChannelCursor {
    unsigned char* left;
    unsigned char* right;
    size_t stride;
};

// Locates the channels of a Process argument for sample size `bytes`.
ChannelCursor LocateChannels(const EffectInstance* e, const void* argument, size_t bytes);

// Advances a running fade by one frame (no-op while rampRate is 0); the
// frame's gain is rampGain afterwards. Switches bypass at silence.
void StepRamp(EffectInstance* e);

// 32-bit float samples. frameCount may exceed FrameLimit (handled in pieces).
int32_t ProcessFloat(const void* input, void* output, EffectInstance* e, uint16_t frameCount);

// 16-bit (bytes 2) or packed 24-bit (bytes 3) signed little-endian samples.
int32_t ProcessPcm(const void* input, void* output, EffectInstance* e, uint16_t frameCount, int bytes);

// ApplyEq, or ApplyEqDouble in double mode, over n frames of the work
// buffers with the settings in force (SettingsInForce); per-channel settings
// add their mid/side coding and pass-through copies. May overwrite the input
// work buffers (with the mid/side signal).
void EqualiseWorkBuffers(EffectInstance* e, float* const in[2], float* const out[2], int32_t n, bool doublePrecision);
