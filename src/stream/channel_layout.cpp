// The equaliser step over the work buffers with the settings in force. One
// setting for both channels is ApplyEq as it stands; per-channel settings
// run the same kernels (each lane already holds its own channel's sections)
// and add only what they ask for: the mid/side encoding before and the
// decoding after, and a copy for a channel that passes its samples through.
#include <cstring>

#include "stream_process.h"

namespace {

// mid = (l + r) * 0.5, side = (l - r) * 0.5, each operation rounded to float.
void EncodeMidSide(float* left, float* right, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float l = left[i];
        const float r = right[i];
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

// left = mid + side, right = mid - side.
void DecodeMidSide(float* mid, float* side, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float m = mid[i];
        const float s = side[i];
        mid[i] = m + s;
        side[i] = m - s;
    }
}

}  // namespace

void EqualiseWorkBuffers(EffectInstance* e, float* const in[2], float* const out[2], int32_t n, bool doublePrecision) {
    const EqSettings& inForce = SettingsInForce(e);
    const bool split = e->perChannel != 0 && !IsFlat(inForce) && n > 0;
    if (split && e->midSide != 0) {
        EncodeMidSide(in[0], in[1], n);
    }
    if (doublePrecision) {
        ApplyEqDouble(in, out, n, inForce, &e->doubleLeft, &e->doubleRight);
    } else {
        ApplyEq(in, out, n, inForce, &e->bankLeft, &e->bankRight);
    }
    if (!split) {
        return;
    }
    for (int c = 0; c < 2; ++c) {
        if (e->channelPasses[c] != 0) {
            std::memcpy(out[c], in[c], sizeof(float) * static_cast<size_t>(n));
        }
    }
    if (e->midSide != 0) {
        DecodeMidSide(out[0], out[1], n);
    }
}
