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

constexpr double Pi = 3.14159265358979323846;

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

uint32_t RateOf(const EqCore* core) { return static_cast<uint32_t>(std::lround(core->sampleRate)); }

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

int PrecisionIndex(float precision) { return precision != 0.0f ? 1 : 0; }

// Precision, then the blocks (which clears the path's filter memory).
bool Load(EqCore* core, int path, const FileBlocks& blocks, float precision) {
    const uint32_t value = precision != 0.0f ? uint32_t(PrecisionDouble) : uint32_t(PrecisionSingle);
    (void)StereqChainSetEngineParam(core->paths[path], ParamPrecision, &value);
    return StereqChainSetUploads(core->paths[path], blocks.uploads[PrecisionIndex(precision)], blocks.count) ==
           StereqHostOk;
}

// Runs the path over as much recent input as its blocks need to settle (the
// frames since activation at most), output discarded.
void WarmUp(EqCore* core, int path, const FileBlocks& blocks, float precision) {
    uint64_t settle = 0;
    for (int32_t b = 0; b < blocks.count; ++b) {
        settle += StereqUploadSettlingFrames(&blocks.uploads[PrecisionIndex(precision)][b], RateOf(core), core->ringFrames);
    }
    settle = std::min<uint64_t>({settle, core->ringFrames, core->framesSeen});
    uint32_t at = (core->ringPos + core->ringFrames - static_cast<uint32_t>(settle)) % core->ringFrames;
    float* const to[2] = {core->discard[0], core->discard[1]};
    for (uint32_t left = static_cast<uint32_t>(settle); left > 0;) {
        const uint32_t n = std::min({left, FadeChunk, core->ringFrames - at});
        const float* const from[2] = {core->ring[0] + at, core->ring[1] + at};
        StereqChainProcess(core->paths[path], static_cast<const void*>(from), static_cast<void*>(const_cast<float**>(to)), n);
        at = (at + n) % core->ringFrames;
        left -= n;
    }
}

// The other path takes the wanted settings, settles and fades in.
void StartSwitch(EqCore* core, const ControlValues& wanted) {
    FileBlocks blocks;
    const int next = 1 - core->playing;
    if (WantedBlocks(core, wanted, &blocks) && Load(core, next, blocks, wanted[PortPrecision])) {
        WarmUp(core, next, blocks, wanted[PortPrecision]);
        core->playing = next;
        core->switching = true;
        core->switchDone = 0;
    }
    core->applied = wanted;
    core->fileChanged = false;
    core->changePending = false;
}

// Appends the block's input to the ring; of a block longer than the ring only its end is kept.
void Remember(EqCore* core, const float* const in[2], uint32_t frames) {
    core->framesSeen += frames;
    uint32_t skip = 0;
    if (frames > core->ringFrames) skip = frames - core->ringFrames, frames = core->ringFrames;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, core->ringFrames - core->ringPos);
        for (int c = 0; c < 2; ++c) std::memcpy(core->ring[c] + core->ringPos, in[c] + skip + done, n * sizeof(float));
        core->ringPos = (core->ringPos + n) % core->ringFrames;
        done += n;
    }
}

void RunPath(EqCore* core, int path, const float* const in[2], float* const out[2], uint32_t frames) {
    StereqChainProcess(core->paths[path], static_cast<const void*>(in), static_cast<void*>(const_cast<float**>(out)),
                       frames);
}

bool WetSteady(const EqCore* core) { return core->wetTarget && core->wetStep == core->fadeFrames; }

// a (1 - g) + b g, the ends exact (a NaN on the silent side stays unheard).
float Mix(float a, float b, float g) {
    if (g <= 0.0f) return a;
    if (g >= 1.0f) return b;
    return a * (1.0f - g) + b * g;
}

// Plays the block: the path in force; during a switch also the path that
// played before, fading out; during an enabled crossfade (or while
// disabled) the unprocessed input mixed in.
void Play(EqCore* core, const float* const in[2], float* const out[2], uint32_t frames) {
    Remember(core, in, frames);  // first: out may be in
    const uint32_t length = core->fadeFrames;
    for (uint32_t done = 0; done < frames;) {
        const float* const inAt[2] = {in[0] + done, in[1] + done};
        float* const outAt[2] = {out[0] + done, out[1] + done};
        if (!core->switching && WetSteady(core)) {
            RunPath(core, core->playing, inAt, outAt, frames - done);
            return;
        }
        uint32_t n = std::min(frames - done, FadeChunk);
        if (core->switching) n = std::min(n, length - core->switchDone);
        const bool withDry = !WetSteady(core);
        if (withDry) {
            for (int c = 0; c < 2; ++c) std::memcpy(core->dry[c], inAt[c], n * sizeof(float));
        }
        if (core->switching) {
            float* const old[2] = {core->outgoing[0], core->outgoing[1]};
            RunPath(core, 1 - core->playing, inAt, old, n);
        }
        RunPath(core, core->playing, inAt, outAt, n);
        if (core->switching) {
            for (uint32_t i = 0; i < n; ++i) {
                const float g = FadeGain(core->switchDone + i + 1, length);
                for (int c = 0; c < 2; ++c) outAt[c][i] = Mix(core->outgoing[c][i], outAt[c][i], g);
            }
            core->switchDone += n;
            if (core->switchDone >= length) core->switching = false;
        }
        if (withDry) {
            for (uint32_t i = 0; i < n; ++i) {
                if (core->wetTarget && core->wetStep < length) ++core->wetStep;
                if (!core->wetTarget && core->wetStep > 0) --core->wetStep;
                const float g = FadeGain(core->wetStep, length);
                for (int c = 0; c < 2; ++c) outAt[c][i] = Mix(core->dry[c][i], outAt[c][i], g);
            }
        }
        done += n;
    }
}

// The controls but `enabled`, which changes no settings.
bool SameSettingsControls(const ControlValues& a, const ControlValues& b) {
    ControlValues masked = a;
    masked[PortEnabled] = b[PortEnabled];
    return SameControls(masked, b);
}

}  // namespace

float FadeGain(uint32_t step, uint32_t length) {
    if (step == 0) return 0.0f;
    if (step >= length) return 1.0f;
    return static_cast<float>(0.5 - 0.5 * std::cos(Pi * double(step) / double(length)));
}

EqCore* CoreCreate(double sampleRate) {
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0)) return nullptr;
    auto* core = new (std::nothrow) EqCore;
    if (core == nullptr) return nullptr;
    core->sampleRate = sampleRate;
    const uint32_t rate = std::max<uint32_t>(1, RateOf(core));
    core->paths[0] = StereqChainCreate(32, 0, rate);
    core->paths[1] = StereqChainCreate(32, 0, rate);
    core->ringFrames = rate;  // one second: the longest settling waited for
    core->ring[0] = static_cast<float*>(std::calloc(rate, sizeof(float)));
    core->ring[1] = static_cast<float*>(std::calloc(rate, sizeof(float)));
    if (core->paths[0] == nullptr || core->paths[1] == nullptr || core->ring[0] == nullptr || core->ring[1] == nullptr) {
        CoreFree(core);
        return nullptr;
    }
    core->fadeFrames = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(sampleRate * double(StereqLiveDefaultCrossfadeMs) / 1000.0)));
    core->wetStep = core->fadeFrames;
    DefaultControls(&core->applied);
    return core;
}

void CoreFree(EqCore* core) {
    if (core == nullptr) return;
    for (StereqChain* path : core->paths) StereqChainFree(path);
    std::free(core->ring[0]);
    std::free(core->ring[1]);
    delete core;
}

void CoreActivate(EqCore* core) {
    core->ringPos = 0;
    core->framesSeen = 0;
    core->switching = false;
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
        core->wetTarget = now[PortEnabled] != 0.0f;
        if (!core->started) {
            // Nothing has played yet: everything at once, no fade from the defaults.
            FileBlocks blocks;
            core->playing = 0;
            core->switching = false;
            if (WantedBlocks(core, now, &blocks)) (void)Load(core, 0, blocks, now[PortPrecision]);
            core->wetStep = core->wetTarget ? core->fadeFrames : 0;
            core->applied = now;
            core->fileChanged = false;
            core->changePending = false;
            core->started = true;
        } else if (core->fileChanged || now[PortPrecision] != core->applied[PortPrecision] ||
                   (!core->fileActive && !SameSettingsControls(now, core->applied))) {
            core->changePending = true;
        }
    }
    if (core->changePending && !core->switching) {
        ControlValues wanted;
        ReadControls(controls, &wanted);
        StartSwitch(core, wanted);
    }
    Play(core, in, out, frames);
}

}  // namespace stereq_plugin
