// Integer PCM path.
//
// Scale factors and clip level, the one place they are stated:
//   16-bit: in, s * P16 with P16 = 1/32767 as a float (0x38000100) -- 32767,
//           not 32768, so +full scale maps to 1.0; out, F16 = 32767.
//   24-bit: the 3 bytes are placed in the top of an int32 (s * 256), in,
//           * P24 = 2^-31 (exactly s / 2^23); out, F24 = 2^31, then an
//           arithmetic shift right by 8 back to 24 bits.
//   Equalised output is clipped to +-ClipLevel (the float nearest 0.99)
//   before it meets the fade, which reaches it as an integer scale
//   K = trunc(F * gain). Unequalised output is gain * v, never clipped, and
//   the input is not scaled at all while bypassed.
// Every float-to-integer step truncates toward zero (TruncateToInt32).
#include <algorithm>
#include <bit>
#include <cstring>

#include "stream_process.h"

namespace {

constexpr float ClipLevel = 0.99f;

struct PcmFormat {
    size_t bytes;      // S
    float inputScale;  // P
    float fullScale;   // F, as the float the fade multiplies
    int64_t fullScaleInt;
};

constexpr PcmFormat Pcm16 = {2, 1.0f / 32767.0f, 32767.0f, 32767};
constexpr PcmFormat Pcm24 = {3, 1.0f / 2147483648.0f, 2147483648.0f, 2147483648LL};
static_assert(std::bit_cast<uint32_t>(Pcm16.inputScale) == 0x38000100u);
static_assert(std::bit_cast<uint32_t>(Pcm24.inputScale) == 0x30000000u);

// Reads exactly `bytes` bytes; returns s (16-bit) or s * 256 (24-bit).
int32_t ReadSample(const unsigned char* p, size_t bytes) {
    if (bytes == 2) {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    const uint32_t packed = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                            (static_cast<uint32_t>(p[2]) << 24);
    return static_cast<int32_t>(packed);
}

// Writes exactly `bytes` bytes of r (24-bit: of r >> 8, rounding toward -inf).
void WriteSample(unsigned char* p, size_t bytes, int32_t r) {
    const int32_t value = bytes == 2 ? r : (r >> 8);
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    if (bytes == 3) {
        p[2] = static_cast<unsigned char>(u >> 16);
    }
}

// The equalised sample as an output integer. A NaN (only unusable uploaded
// coefficients make one) is written as silence rather than a full-scale click.
int32_t EqualisedToInt(float y, float scale) {
    if (y != y) {
        return 0;
    }
    y = std::min(std::max(y, -ClipLevel), ClipLevel);
    return TruncateToInt32(scale * y);
}

}  // namespace

int32_t ProcessPcm(const void* input, void* output, EffectInstance* e, uint16_t frameCount, int bytes) {
    const PcmFormat& format = bytes == 2 ? Pcm16 : Pcm24;
    const size_t s = format.bytes;
    const int32_t bypassed = e->bypass;  // governs the whole call
    float g = e->rampGain;
    int64_t k = format.fullScaleInt;

    const ChannelCursor in = LocateChannels(e, input, s);
    const ChannelCursor out = LocateChannels(e, output, s);
    float* const* scratchIn = e->inputScratch;
    float* const* scratchOut = e->outputScratch;
    const float* const* source = bypassed == 0 ? scratchOut : scratchIn;

    for (int32_t start = 0; start < frameCount; start += FrameLimit) {
        const int32_t n = std::min<int32_t>(FrameLimit, frameCount - start);
        const size_t inOffset = static_cast<size_t>(start) * in.stride;
        const size_t outOffset = static_cast<size_t>(start) * out.stride;
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = inOffset + static_cast<size_t>(i) * in.stride;
            float left = static_cast<float>(ReadSample(in.left + at, s));
            float right = static_cast<float>(ReadSample(in.right + at, s));
            if (bypassed == 0) {
                left = left * format.inputScale;
                right = right * format.inputScale;
            }
            scratchIn[0][i] = left;
            scratchIn[1][i] = right;
        }
        if (bypassed == 0) {
            ApplyEq(scratchIn, scratchOut, n, e->active, &e->bankLeft, &e->bankRight);
        }
        for (int32_t i = 0; i < n; ++i) {
            if (e->rampRate != 0.0f) {
                StepRamp(e);
                g = e->rampGain;
                // g lies in 0..1, so the product lies in 0..F.
                k = static_cast<int64_t>(format.fullScale * g);
            }
            int32_t left;
            int32_t right;
            if (bypassed != 0) {
                left = TruncateToInt32(g * source[0][i]);
                right = TruncateToInt32(g * source[1][i]);
            } else {
                const auto scale = static_cast<float>(k);
                left = EqualisedToInt(source[0][i], scale);
                right = EqualisedToInt(source[1][i], scale);
            }
            const size_t at = outOffset + static_cast<size_t>(i) * out.stride;
            WriteSample(out.left + at, s, left);
            WriteSample(out.right + at, s, right);
        }
    }
    if (bypassed == 0) {
        ClearPoisonedHistory(e->active, &e->bankLeft, &e->bankRight);
    }
    return StereqOk;
}
