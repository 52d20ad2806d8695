// The per-block logic both plugins share.
#include "eq_core.h"

#include <algorithm>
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
    const uint32_t value = precision != 0.0f ? uint32_t(PrecisionDouble) : uint32_t(PrecisionSingle);
    (void)StereqLiveSetEngineParam(core->live, ParamPrecision, &value);
}

// The chains run in the precision the live equaliser is asked for.
void SetChainPrecision(EqCore* core, float precision) {
    const uint32_t value = precision != 0.0f ? uint32_t(PrecisionDouble) : uint32_t(PrecisionSingle);
    for (StereqChain* chain : core->chains) (void)StereqChainSetEngineParam(chain, ParamPrecision, &value);
}

// Every path gets the bypass state, so a switch between them keeps it.
void SetBypass(EqCore* core, uint32_t flags) {
    StereqLiveSetBypass(core->live, flags);
    for (StereqChain* chain : core->chains) (void)StereqChainSetEngineParam(chain, ParamBypass, &flags);
}

// The settings the controls (or the loaded file) ask for; false when none
// result, and the equaliser then keeps what it has.
bool WantedSettings(const EqCore* core, const ControlValues& controls, float words[StereqSettingsMaxWords]) {
    if (core->fileActive) {
        std::memcpy(words, core->file.words[0], sizeof(core->file.words[0]));
        return true;
    }
    return ControlsToSettings(controls, core->sampleRate, words);
}

bool WantsChain(const EqCore* core) { return core->fileActive && core->file.count > 1; }

// Uploads the file's blocks into the chain not playing; returns its index,
// or -1 when the engine refused them (the blocks were checked when the file
// was read, so this does not happen in practice).
int UploadChain(EqCore* core) {
    const int next = core->playing == 0 ? 1 : 0;
    const float* blocks[StereqChainMaxBlocks];
    for (int32_t b = 0; b < core->file.count; ++b) blocks[b] = core->file.words[b];
    return StereqChainSetSettings(core->chains[next], blocks, core->file.count) == StereqHostOk ? next : -1;
}

// From the path that plays to `next`, whose filter memory was just cleared.
// A switch still fading is cut short: its old path stops.
void StartSwitch(EqCore* core, int next) {
    core->fadingOut = core->playing;
    core->playing = next;
    core->fadeLeft = core->fadeFrames;
}

void RunPath(EqCore* core, int path, const float* const in[2], float* const out[2], uint32_t frames) {
    if (path < 0) {
        StereqLiveProcess(core->live, static_cast<const void*>(in), const_cast<float**>(out), frames);
    } else {
        StereqChainProcess(core->chains[path], static_cast<const void*>(in), const_cast<float**>(out), frames);
    }
}

// Plays the block: the path in force, or during a switch both, the old one
// fading out linearly as the new one fades in (the two carry the same
// signal, so their amplitudes add up).
void Play(EqCore* core, const float* const in[2], float* const out[2], uint32_t frames) {
    uint32_t done = 0;
    while (core->fadeLeft > 0 && done < frames) {
        const uint32_t n = std::min(std::min(frames - done, FadeChunk), core->fadeLeft);
        const float* const inAt[2] = {in[0] + done, in[1] + done};
        float* const oldAt[2] = {core->fadeOld[0], core->fadeOld[1]};
        float* const outAt[2] = {out[0] + done, out[1] + done};
        RunPath(core, core->fadingOut, inAt, oldAt, n);  // first: out may be in
        RunPath(core, core->playing, inAt, outAt, n);
        const uint32_t from = core->fadeFrames - core->fadeLeft;
        for (uint32_t i = 0; i < n; ++i) {
            const float g = static_cast<float>(from + i + 1) / static_cast<float>(core->fadeFrames);
            for (int c = 0; c < 2; ++c) outAt[c][i] = oldAt[c][i] + (outAt[c][i] - oldAt[c][i]) * g;
        }
        core->fadeLeft -= n;
        done += n;
    }
    if (done < frames) {
        const float* const inAt[2] = {in[0] + done, in[1] + done};
        float* const outAt[2] = {out[0] + done, out[1] + done};
        RunPath(core, core->playing, inAt, outAt, frames - done);
    }
}

}  // namespace

EqCore* CoreCreate(double sampleRate) {
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0)) return nullptr;
    auto* core = new (std::nothrow) EqCore;
    if (core == nullptr) return nullptr;
    core->sampleRate = sampleRate;
    const uint32_t rate = static_cast<uint32_t>(std::lround(sampleRate));
    core->live = StereqLiveCreate(32, 0, rate);
    core->chains[0] = StereqChainCreate(32, 0, rate);
    core->chains[1] = StereqChainCreate(32, 0, rate);
    if (core->live == nullptr || core->chains[0] == nullptr || core->chains[1] == nullptr) {
        CoreFree(core);
        return nullptr;
    }
    core->fadeFrames = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(sampleRate * double(StereqLiveDefaultCrossfadeMs) / 1000.0)));
    DefaultControls(&core->applied);
    return core;
}

void CoreFree(EqCore* core) {
    if (core == nullptr) return;
    StereqLiveFree(core->live);
    for (StereqChain* chain : core->chains) StereqChainFree(chain);
    delete core;
}

void CoreActivate(EqCore* core) {
    StereqLiveReset(core->live);
    core->fadeLeft = 0;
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
        Play(core, in, out, frames);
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
        SetChainPrecision(core, precision);
        core->fadeLeft = 0;
        core->playing = -1;
        if (WantsChain(core)) {
            core->playing = UploadChain(core);
        } else if (WantedSettings(core, now, words)) {
            StereqLiveUploadNow(core->live, words);
        }
        SetBypass(core, BypassFlags(enabled));
        core->applied = now;
        core->fileChanged = false;
        core->enabledApplied = enabled;
        core->precisionApplied = precision;
        core->started = true;
    } else {
        if (precision != core->precisionApplied) {
            SetPrecision(core, precision);
            SetChainPrecision(core, precision);
            core->precisionApplied = precision;
        }
        if (enabled != core->enabledApplied) {
            SetBypass(core, BypassFlags(enabled) | BypassFade);
            core->enabledApplied = enabled;
        }
        // Settings: one conversion and one request per block at most; the
        // live equaliser collapses requests that wait for a crossfade.
        const bool controlsMoved = !core->fileActive && !SameControls(now, core->applied);
        if (controlsMoved || core->fileChanged) {
            if (WantsChain(core)) {
                const int next = UploadChain(core);
                if (next >= 0) StartSwitch(core, next);
            } else if (core->playing >= 0) {
                // Back from a chain: the live equaliser starts afresh.
                StereqLiveReset(core->live);
                if (WantedSettings(core, now, words)) StereqLiveUploadNow(core->live, words);
                StartSwitch(core, -1);
            } else if (WantedSettings(core, now, words)) {
                StereqLiveSetSettings(core->live, words);
            }
            core->applied = now;
            core->fileChanged = false;
        }
    }
    Play(core, in, out, frames);
}

}  // namespace stereq_plugin
