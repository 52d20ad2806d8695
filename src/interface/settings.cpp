/*
 * Settings travel one way: staged is copied whole into active, then both channels' float and
 * double cascades are designed from active at designRate. Loading the defaults first drops any
 * per-channel settings, while ApplySettings leaves that to its caller. A coefficient upload fills
 * the float banks itself and enters at BuildDoubleBanks.
 */
#include "effect_instance.h"

#include <cstring>

namespace {
constexpr BandSpec DefaultBand(float frequency) { return {frequency, 2.0f, 0.0f, static_cast<float>(Peaking)}; }
}  // namespace

const EqSettings DefaultSettings = {
    1.0f, 10.0f, 0.0f,
    {DefaultBand(32.0f), DefaultBand(64.0f), DefaultBand(125.0f), DefaultBand(250.0f), DefaultBand(500.0f),
     DefaultBand(1000.0f), DefaultBand(2000.0f), DefaultBand(4000.0f), DefaultBand(8000.0f),
     DefaultBand(16000.0f)},
};

namespace {
void BuildBothBanks(EffectInstance* e) {
    const int32_t rate = TruncateToInt32(e->designRate);
    // A count of 2.5 designs 2 bands, though the upload copied 3 into staged.
    const int32_t count = TruncateToInt32(e->active.bandCount);
    BuildCascade(&e->bankLeft, e->active.bands, rate, count);
    BuildCascade(&e->bankRight, e->active.bands, rate, count);
    BuildDoubleBanks(e);
}
}  // namespace

void FixPassBand(BandSpec* band) {
    // A range test, so a fractional type such as 2.5 is fixed too; a NaN type is left alone.
    if (band->type >= 1.0f && band->type <= 6.0f) {
        band->q = 0.707f;
        band->gainDb = 0.0f;
    }
}

void LoadDefaultSettings(EffectInstance* e, float rate) {
    ShareChannelSettings(e);
    std::memcpy(&e->staged, &DefaultSettings, sizeof(EqSettings));
    // Must precede BuildBothBanks, which takes its design rate from here.
    e->designRate = rate;
    std::memcpy(&e->active, &e->staged, sizeof(EqSettings));
    BuildBothBanks(e);
}

void ApplySettings(EffectInstance* e) {
    std::memcpy(&e->active, &e->staged, sizeof(EqSettings));
    BuildBothBanks(e);
}

void BuildDoubleBanks(EffectInstance* e) {
    // The coefficient form leaves a nonzero coeffMode in active; the band
    // form copies the header's +-0.
    if (e->active.coeffMode != 0.0f) {
        // Reads the float sections, so they must already be loaded.
        WidenCascade(&e->doubleLeft, e->bankLeft);
        WidenCascade(&e->doubleRight, e->bankRight);
        return;
    }
    const int32_t rate = TruncateToInt32(e->designRate);
    const int32_t count = TruncateToInt32(e->active.bandCount);
    BuildCascadeDouble(&e->doubleLeft, e->active.bands, rate, count);
    BuildCascadeDouble(&e->doubleRight, e->active.bands, rate, count);
}
