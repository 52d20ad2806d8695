// Float path: samples copied into the work buffers, equalised, and written
// back times the fade gain.
#include <algorithm>

#include "sample_convert.h"
#include "streamed_eq.h"

int32_t ProcessFloat(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    // Read once: a fade that switches mid-block only affects the next call.
    const int32_t bypassed = e->bypass;
    const bool vector = UseVectorConversions();
    const ChannelCursor in = LocateChannels(e, input, sizeof(float));
    const ChannelCursor out = LocateChannels(e, output, sizeof(float));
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
    const float* const* source = equalise ? scratchOut : scratchIn;

    // Longer blocks run in work-buffer-sized pieces; results equal one pass
    // with unlimited buffers because the history and fade carry over.
    for (int32_t start = 0; start < frameCount; start += FrameLimit) {
        const int32_t n = std::min<int32_t>(FrameLimit, frameCount - start);
        const ChannelCursor pieceIn = Advance(in, start);
        const ChannelCursor pieceOut = Advance(out, start);
        // Unequalised and not fading: one pass from input to output.
        if (vector && !equalise && e->rampRate == 0.0f && ScaleFloatDirect(pieceIn, pieceOut, n, e->rampGain)) {
            continue;
        }
        const StreamedPiece streamed = {pieceIn, pieceOut, sizeof(float), 1.0f, e->rampGain, scratchIn, scratchOut};
        if (equalise && streamable && !doublePrecision && e->rampRate == 0.0f &&
            StreamEqualised(streamed, n, inForce, &e->bankLeft, &e->bankRight)) {
            continue;
        }
        (vector ? ReadFloatVector : ReadFloatScalar)(pieceIn, n, scratchIn[0], scratchIn[1]);
        if (equalise) {
            EqualiseWorkBuffers(e, scratchIn, scratchOut, n, doublePrecision);
        }
        // Frame by frame while a fade runs (StepRamp does nothing after it
        // has ended), then the rest of the piece at the one gain left.
        int32_t i = 0;
        for (; i < n && e->rampRate != 0.0f; ++i) {
            StepRamp(e);
            WriteFloatScalar(Advance(pieceOut, i), 1, e->rampGain, source[0] + i, source[1] + i, equalise);
        }
        // Equalised NaNs come out as one NaN (see sample_convert.h).
        (vector ? WriteFloatVector : WriteFloatScalar)(Advance(pieceOut, i), n - i, e->rampGain, source[0] + i,
                                                       source[1] + i, equalise);
    }
    if (bypassed == 0 && doublePrecision) {
        ClearPoisonedHistoryDouble(inForce, &e->doubleLeft, &e->doubleRight);
    } else if (bypassed == 0) {
        ClearPoisonedHistory(inForce, &e->bankLeft, &e->bankRight);
    }
    return StereqOk;
}
