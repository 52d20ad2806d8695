// SetParam and GetParam. Arguments are checked in one fixed order (handle,
// identifier, value pointer, values) before anything is written, so a refused
// call leaves the instance byte for byte as it was.
#include <cstring>

#include "effect_instance.h"
#include "little_endian.h"

namespace {

constexpr size_t HeaderWords = 3;

// Host blocks may be unaligned or shorter than a full EqSettings, so words are
// read one at a time, only as far as the header asks.
float ReadWord(const void* block, size_t index) {
    return LoadLittleEndian<float>(static_cast<const unsigned char*>(block) + index * sizeof(float));
}

// Flag and integer values are plain C integers of the host, native order.
uint32_t ReadFlagWord(const void* block) {
    uint32_t w;
    std::memcpy(&w, block, sizeof(w));
    return w;
}

bool IsBandForm(float coeffMode) { return coeffMode == 0.0f; }

// A block that would copy more than the ten bands or sections the instance
// holds (or, for coefficients, a byte count that cannot be formed) is refused.
bool IsAcceptableSettingsHeader(float bandCount, float coeffMode) {
    if (bandCount > static_cast<float>(MaxSections)) {
        return false;
    }
    return IsBandForm(coeffMode) || bandCount >= 0.0f;
}

void UploadBandForm(EffectInstance* e, const void* block) {
    const float count = e->staged.bandCount;
    if (count > 0.0f) {
        // A fractional count copies one band more than its whole part designs.
        for (int32_t i = 0;; ++i) {
            BandSpec& band = e->staged.bands[i];
            std::memcpy(&band, static_cast<const unsigned char*>(block) + (HeaderWords + 4 * static_cast<size_t>(i)) * sizeof(float),
                        sizeof(BandSpec));
            NativeWordsFromLittleEndian(&band, sizeof(BandSpec));
            FixPassBand(&band);
            if (!(static_cast<float>(i + 1) < count)) {
                break;
            }
        }
    }
    ApplySettings(e);
}

void UploadCoefficientForm(EffectInstance* e, const void* block) {
    e->active.flat = e->staged.flat;
    e->active.bandCount = e->staged.bandCount;
    e->active.coeffMode = e->staged.coeffMode;
    std::memset(&e->bankLeft, 0, sizeof(CascadeBank));
    std::memset(&e->bankRight, 0, sizeof(CascadeBank));
    // bandCount is known to lie in 0..MaxSections here, so the byte count
    // fits the sections of a bank.
    const float bytes = (e->staged.bandCount * 4.0f) * 5.0f;
    const auto length = static_cast<size_t>(bytes);
    const auto* source = static_cast<const unsigned char*>(block) + HeaderWords * sizeof(float);
    std::memcpy(e->bankLeft.sections, source, length);
    NativeWordsFromLittleEndian(e->bankLeft.sections, length);
    std::memcpy(e->bankRight.sections, e->bankLeft.sections, length);
    BuildDoubleBanks(e);
}

int32_t SetEqSettings(EffectInstance* e, const void* block) {
    const float flat = ReadWord(block, 0);
    const float bandCount = ReadWord(block, 1);
    const float coeffMode = ReadWord(block, 2);
    if (!IsAcceptableSettingsHeader(bandCount, coeffMode)) {
        return StereqRefused;
    }
    ShareChannelSettings(e);
    e->staged.flat = flat;
    e->staged.bandCount = bandCount;
    e->staged.coeffMode = coeffMode;
    if (IsBandForm(coeffMode)) {
        UploadBandForm(e, block);
    } else {
        UploadCoefficientForm(e, block);
    }
    return StereqOk;
}

void SetBypass(EffectInstance* e, uint32_t flags) {
    const int32_t requested = (flags & BypassOn) != 0 ? 1 : 0;
    e->pendingBypass = requested;
    if ((flags & BypassFade) != 0) {
        e->rampRate = -(2.0f / e->rampTime);
    } else {
        e->bypass = requested;
    }
}

// A change of mode starts both channels' filters from silence, as an upload
// does: the other mode's history is stale. Both modes' banks are always
// built, so nothing else changes.
int32_t SetPrecision(EffectInstance* e, uint32_t mode) {
    if (mode != PrecisionSingle && mode != PrecisionDouble) {
        return StereqRefused;
    }
    if (mode == e->precision) {
        return StereqOk;
    }
    e->precision = mode;
    std::memset(e->bankLeft.history, 0, sizeof(e->bankLeft.history));
    std::memset(e->bankRight.history, 0, sizeof(e->bankRight.history));
    std::memset(e->doubleLeft.history, 0, sizeof(e->doubleLeft.history));
    std::memset(e->doubleRight.history, 0, sizeof(e->doubleRight.history));
    return StereqOk;
}

bool NeedsValueBlock(uint32_t id) {
    return id == ParamBypass || id == ParamRampTimeMs || id == ParamEqSettings || id == ParamPrecision ||
           id == ParamChannelSettings;
}

}  // namespace

extern "C" STEREQ_API int32_t SetParam(EffectInstance* e, uint32_t id, const void* value) {
    if (e == nullptr) {
        return StereqRefused;
    }
    if (id != ParamLoadDefaults && !NeedsValueBlock(id)) {
        return StereqUnsupported;
    }
    if (NeedsValueBlock(id) && value == nullptr) {
        return StereqRefused;
    }
    switch (id) {
    case ParamLoadDefaults:
        LoadDefaultSettings(e, static_cast<float>(e->sampleRate));
        return StereqOk;
    case ParamBypass:
        SetBypass(e, ReadFlagWord(value));
        return StereqOk;
    case ParamPrecision:
        return SetPrecision(e, ReadFlagWord(value));
    case ParamChannelSettings:
        return SetChannelSettings(e, value);
    case ParamRampTimeMs: {
        int32_t ms;
        std::memcpy(&ms, value, sizeof(ms));
        e->rampTime = static_cast<float>(ms) / 1000.0f;
        return StereqOk;
    }
    default:
        return SetEqSettings(e, value);
    }
}

extern "C" STEREQ_API int32_t GetParam(EffectInstance* e, uint32_t id) {
    if (e == nullptr) {
        return StereqUnsupported;
    }
    if (id == ParamBypass) {
        return e->bypass;
    }
    if (id == ParamPrecision) {
        return static_cast<int32_t>(e->precision);
    }
    if (id == ParamRampTimeMs) {
        // Saturated: the largest fade times would not fit an int32 in ms.
        const float ms = e->rampTime * 1000.0f;
        if (ms >= 2147483648.0f) {
            return INT32_MAX;
        }
        if (ms < -2147483648.0f) {
            return INT32_MIN;
        }
        return TruncateToInt32(ms);
    }
    return StereqUnsupported;
}
