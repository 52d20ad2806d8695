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
#include "interface/bit_cast.h"

#include "sample_convert.h"
#include "streamed_eq.h"

namespace {

struct PcmFormat {
    size_t bytes;      // S
    float inputScale;  // P
    float fullScale;   // F, as the float the fade multiplies
    int64_t fullScaleInt;
};

constexpr PcmFormat Pcm16 = {2, 1.0f / 32767.0f, 32767.0f, 32767};
constexpr PcmFormat Pcm24 = {3, 1.0f / 2147483648.0f, 2147483648.0f, 2147483648LL};
static_assert(BitCast<uint32_t>(Pcm16.inputScale) == 0x38000100u);
static_assert(BitCast<uint32_t>(Pcm24.inputScale) == 0x30000000u);
static_assert(ClipLevel == 0.99f);

// Writes `count` frames from the work buffers at frame `first`: unequalised
// as gain * v, equalised through the clip and the integer scale k.
void WriteFrames(ChannelCursor out, const PcmFormat& format, bool bypassed, bool vector, const float* const source[2],
                 int32_t first, int32_t count, float g, int64_t k) {
    const ChannelCursor at = Advance(out, first);
    if (bypassed) {
        (vector ? WritePlainVector : WritePlainScalar)(at, format.bytes, count, g, source[0] + first,
                                                       source[1] + first);
    } else {
        (vector ? WriteEqualisedVector : WriteEqualisedScalar)(at, format.bytes, count, static_cast<float>(k),
                                                               source[0] + first, source[1] + first);
    }
}

}  // namespace

int32_t ProcessPcm(const void* input, void* output, EffectInstance* e, uint16_t frameCount, int bytes) {
    const PcmFormat& format = bytes == 2 ? Pcm16 : Pcm24;
    const size_t s = format.bytes;
    const int32_t bypassed = e->bypass;  // governs the whole call
    float g = e->rampGain;
    int64_t k = format.fullScaleInt;
    const bool vector = UseVectorConversions();

    const ChannelCursor in = LocateChannels(e, input, s);
    const ChannelCursor out = LocateChannels(e, output, s);
    float* const* scratchIn = e->inputScratch;
    float* const* scratchOut = e->outputScratch;
    // Flat settings would only copy the input work buffers to the output
    // ones; the output is written from the input buffers instead, the same
    // bits without the copy.
    const EqSettings& inForce = SettingsInForce(e);
    const bool equalise = bypassed == 0 && !IsFlat(inForce);
    // Per-channel settings that code the channels go through the work buffers.
    const bool streamable = !ChannelsNeedWorkBuffers(e);
    // Double mode runs the double banks between the same conversions (the
    // streamed ways are float kernels).
    const bool doublePrecision = UsesDoublePrecision(e);
    const float* const source[2] = {equalise ? scratchOut[0] : scratchIn[0], equalise ? scratchOut[1] : scratchIn[1]};

    for (int32_t start = 0; start < frameCount; start += FrameLimit) {
        const int32_t n = std::min<int32_t>(FrameLimit, frameCount - start);
        const ChannelCursor pieceIn = Advance(in, start);
        const ChannelCursor pieceOut = Advance(out, start);
        const StreamedPiece streamed = {pieceIn, pieceOut, s, format.inputScale, static_cast<float>(k),
                                        scratchIn, scratchOut};
        if (equalise && streamable && !doublePrecision && e->rampRate == 0.0f &&
            StreamEqualised(streamed, n, inForce, &e->bankLeft, &e->bankRight)) {
            continue;
        }
        (vector ? ReadPcmVector : ReadPcmScalar)(pieceIn, s, n, bypassed == 0, format.inputScale, scratchIn[0],
                                                 scratchIn[1]);
        if (equalise) {
            EqualiseWorkBuffers(e, scratchIn, scratchOut, n, doublePrecision);
        }
        // Frame by frame while a fade runs; once it has ended, the rest of
        // the piece shares one gain and one k.
        int32_t i = 0;
        for (; i < n && e->rampRate != 0.0f; ++i) {
            StepRamp(e);
            g = e->rampGain;
            // g lies in 0..1, so the product lies in 0..F.
            k = static_cast<int64_t>(format.fullScale * g);
            WriteFrames(pieceOut, format, bypassed != 0, false, source, i, 1, g, k);
        }
        WriteFrames(pieceOut, format, bypassed != 0, vector, source, i, n - i, g, k);
    }
    if (bypassed == 0 && doublePrecision) {
        ClearPoisonedHistoryDouble(inForce, &e->doubleLeft, &e->doubleRight);
    } else if (bypassed == 0) {
        ClearPoisonedHistory(inForce, &e->bankLeft, &e->bankRight);
    }
    return StereqOk;
}
