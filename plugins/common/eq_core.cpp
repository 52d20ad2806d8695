// The per-block logic both plugins share.
#include "eq_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// The blocks the controls (or the loaded file) ask for; false when none
// result, and the equaliser then keeps what it has.
bool WantedBlocks(const EqCore* core, const ControlValues& controls, FileBlocks* blocks) {
    if (core->fileActive) {
        *blocks = core->file;
        return true;
    }
    blocks->count = 1;
    float words[StereqSettingsMaxWords];
    if (!ControlsToSettings(controls, core->sampleRate, words)) return false;
    for (StereqUpload* u : {&blocks->uploads[0][0], &blocks->uploads[1][0]}) {
        u->param = ParamEqSettings;
        u->words = StereqSettingsMaxWords;  // the engine reads what the header calls for
        std::memcpy(u->block, words, sizeof words);
    }
    return true;
}

uint32_t PrecisionOf(const ControlValues& controls) {
    return controls[PortPrecision] != 0.0f ? uint32_t(PrecisionDouble) : uint32_t(PrecisionSingle);
}

// The wanted precision and settings, at once (smooth false) or through the
// standby chain's warm-up and crossfade.
void Apply(EqCore* core, const ControlValues& wanted, bool smooth) {
    FileBlocks blocks;
    if (WantedBlocks(core, wanted, &blocks)) {
        const uint32_t precision = PrecisionOf(wanted);
        if (!smooth || precision != core->precision) (void)StereqLiveSetPrecision(core->live, precision, smooth);
        core->precision = precision;
        const StereqUpload* uploads = blocks.uploads[precision == PrecisionDouble ? 1 : 0];
        (void)(smooth ? StereqLiveSetUploads(core->live, uploads, blocks.count)
                      : StereqLiveUploadsNow(core->live, uploads, blocks.count));
    }
    core->applied = wanted;
    core->fileChanged = false;
}

// The controls but `enabled`, which changes no settings.
bool SameSettingsControls(const ControlValues& a, const ControlValues& b) {
    ControlValues masked = a;
    masked[PortEnabled] = b[PortEnabled];
    return SameControls(masked, b);
}

}  // namespace

EqCore* CoreCreate(double sampleRate) {
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0)) return nullptr;
    auto* core = new (std::nothrow) EqCore;
    if (core == nullptr) return nullptr;
    core->sampleRate = sampleRate;
    const auto rate = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(sampleRate)));
    core->live = StereqLiveCreate(32, 0, rate);
    if (core->live == nullptr) {
        CoreFree(core);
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
    (void)StereqLiveReset(core->live);
    core->started = false;
}

void CoreSetFile(EqCore* core, const FileBlocks& file) {
    if (file.count < 1 || file.count > StereqChainMaxBlocks) return;
    core->file = file;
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
    // Every block pays this, so it only loads and compares (no branch per
    // control, no store to reload); the values are kept only when one moved.
    uint32_t difference = 0;
    for (uint32_t i = 0; i < ControlCount; ++i) {
        const float* port = controls[ControlPortBegin + i];
        uint32_t now, before;
        std::memcpy(&now, port != nullptr ? port : &core->raw[i], sizeof now);
        std::memcpy(&before, &core->raw[i], sizeof before);
        difference |= now ^ before;
    }
    const bool moved = difference != 0;
    if (moved) {
        for (uint32_t i = 0; i < ControlCount; ++i) {
            const float* port = controls[ControlPortBegin + i];
            if (port != nullptr) core->raw[i] = *port;
        }
    }
    if (moved || !core->started || core->fileChanged) {
        ControlValues now;
        ReadControls(controls, &now);
        if (!core->started) {
            // Nothing has played yet: everything at once, no fade from the defaults.
            (void)StereqLiveSetWet(core->live, now[PortEnabled] != 0.0f);
            Apply(core, now, false);
            core->started = true;
        } else {
            (void)StereqLiveSetWet(core->live, now[PortEnabled] != 0.0f);
            if (core->fileChanged || now[PortPrecision] != core->applied[PortPrecision] ||
                (!core->fileActive && !SameSettingsControls(now, core->applied))) {
                Apply(core, now, true);
            }
        }
    }
    (void)StereqLiveProcess(core->live, static_cast<const void*>(in), static_cast<void*>(const_cast<float**>(out)), frames);
}

}  // namespace stereq_plugin
