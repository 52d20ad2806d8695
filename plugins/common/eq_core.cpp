// The per-block logic both plugins share.
#include "eq_core.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define STEREQ_PLUGIN_MXCSR 1
#endif

namespace stereq_plugin {

namespace {

// Flush-to-zero and denormals-are-zero for one block, the host's modes
// restored afterwards: a decaying filter tail must not fall into the slow
// subnormal range, and the host's own code must not see our modes.
// Writing the control register costs more than reading it, so a host that
// already runs with both flags pays nothing.
struct DenormalGuard {
#if STEREQ_PLUGIN_MXCSR
    static constexpr unsigned int FlushFlags = 0x8040u;  // FTZ (bit 15) | DAZ (bit 6)
    unsigned int saved;
    DenormalGuard() : saved(_mm_getcsr()) {
        if ((saved & FlushFlags) != FlushFlags) _mm_setcsr(saved | FlushFlags);
    }
    ~DenormalGuard() {
        if ((saved & FlushFlags) != FlushFlags) _mm_setcsr(saved);
    }
#endif
};

uint32_t BypassFlags(float enabled) { return enabled != 0.0f ? 0u : uint32_t(BypassOn); }

void SetPrecision(EqCore* core, float precision) {
    const uint32_t value = precision != 0.0f ? 1u : 0u;
    // An engine without the parameter refuses it (status 2), which is harmless.
    (void)StereqLiveSetEngineParam(core->live, PrecisionParamId, &value);
}

// The settings the controls (or the loaded file) ask for; false when none
// result, and the equaliser then keeps what it has.
bool WantedSettings(const EqCore* core, const ControlValues& controls, float words[StereqSettingsMaxWords]) {
    if (core->fileActive) {
        std::memcpy(words, core->fileWords, sizeof(core->fileWords));
        return true;
    }
    return ControlsToSettings(controls, core->sampleRate, words);
}

}  // namespace

EqCore* CoreCreate(double sampleRate) {
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0)) return nullptr;
    auto* core = new (std::nothrow) EqCore;
    if (core == nullptr) return nullptr;
    core->sampleRate = sampleRate;
    core->live = StereqLiveCreate(32, 0, static_cast<uint32_t>(std::lround(sampleRate)));
    if (core->live == nullptr) {
        delete core;
        return nullptr;
    }
    DefaultControls(&core->applied);
    return core;
}

void CoreFree(EqCore* core) {
    if (core == nullptr) return;
    StereqLiveFree(core->live);
    delete core;
}

void CoreActivate(EqCore* core) {
    StereqLiveReset(core->live);
    core->started = false;
}

void CoreSetFile(EqCore* core, const float words[StereqSettingsMaxWords]) {
    std::memcpy(core->fileWords, words, sizeof(core->fileWords));
    core->fileActive = true;
    core->fileChanged = true;
}

void CoreClearFile(EqCore* core) {
    if (!core->fileActive) return;
    core->fileActive = false;
    core->fileChanged = true;
}

void CoreRun(EqCore* core, const float* const* controls, const float* const in[2], float* const out[2],
             uint32_t frames) {
    DenormalGuard guard;
    // Most blocks change nothing: the ports' raw values, compared as bits
    // with the last block's, tell so before any conversion.
    bool changed = !core->started || core->fileChanged;
    for (uint32_t i = 0; i < ControlCount; ++i) {
        const float* port = controls[ControlPortBegin + i];
        const float v = port != nullptr ? *port : core->raw[i];
        uint32_t now, before;
        std::memcpy(&now, &v, sizeof(now));
        std::memcpy(&before, &core->raw[i], sizeof(before));
        if (now != before) {
            core->raw[i] = v;
            changed = true;
        }
    }
    if (!changed) {
        StereqLiveProcess(core->live, static_cast<const void*>(in), const_cast<float**>(out), frames);
        return;
    }
    ControlValues now;
    ReadControls(controls, &now);
    const float enabled = now[PortEnabled];
    const float precision = now[PortPrecision];
    float words[StereqSettingsMaxWords];

    if (!core->started) {
        // Nothing has played yet: everything at once, no fade from the defaults.
        SetPrecision(core, precision);
        if (WantedSettings(core, now, words)) StereqLiveUploadNow(core->live, words);
        StereqLiveSetBypass(core->live, BypassFlags(enabled));
        core->applied = now;
        core->fileChanged = false;
        core->enabledApplied = enabled;
        core->precisionApplied = precision;
        core->started = true;
    } else {
        if (precision != core->precisionApplied) {
            SetPrecision(core, precision);
            core->precisionApplied = precision;
        }
        if (enabled != core->enabledApplied) {
            StereqLiveSetBypass(core->live, BypassFlags(enabled) | BypassFade);
            core->enabledApplied = enabled;
        }
        // Settings: one conversion and one request per block at most; the
        // live equaliser collapses requests that wait for a crossfade.
        const bool controlsMoved = !core->fileActive && !SameControls(now, core->applied);
        if (controlsMoved || core->fileChanged) {
            if (WantedSettings(core, now, words)) StereqLiveSetSettings(core->live, words);
            core->applied = now;
            core->fileChanged = false;
        }
    }
    StereqLiveProcess(core->live, static_cast<const void*>(in), const_cast<float**>(out), frames);
}

}  // namespace stereq_plugin
