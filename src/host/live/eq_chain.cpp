// Several engine instances in series, for presets of more than ten
// sections. One block runs on one instance in the stream's own format, so the
// output is the engine's own. More blocks run on float instances between
// which the samples stay float; integer streams are converted once at each
// end with the engine's scale, clip and truncation, so a chain sounds as one
// instance with more sections would. Samples are little-endian in every
// buffer, the work buffer's floats too, as the engine takes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "host/api/host_errors.h"
#include "host/live/eq_chain.h"
#include "interface/little_endian.h"
#include "host/presets/preset_plan.h"

namespace {

constexpr float Scale16In = 1.0f / 32767.0f;
constexpr float Scale24In = 1.0f / 2147483648.0f;
constexpr float Full16 = 32767.0f;
constexpr float Full24 = 2147483648.0f;
constexpr float ClipLevel = 0.99f;
constexpr uint32_t Piece = StereqFrameLimit;
constexpr uint32_t MaxCall = 65535;  // the engine's Process takes a 16-bit frame count

// Truncates toward zero; NaN and values out of range give INT32_MIN.
int32_t TruncateToInt32(float x) {
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

float Clip(float y) { return y > ClipLevel ? ClipLevel : (y < -ClipLevel ? -ClipLevel : y); }

int16_t To16(float y) {
    const int32_t v = TruncateToInt32(Clip(y) * Full16);
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

float From24(const unsigned char* p) {
    const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return static_cast<float>(static_cast<int32_t>(u << 8)) * Scale24In;
}

void To24(float y, unsigned char* p) {
    const int32_t v = TruncateToInt32(Clip(y) * Full24) >> 8;  // arithmetic shift: the top 24 bits
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u), p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
}

}  // namespace

struct StereqChain {
    uint8_t bits = 32;
    bool interleaved = true;
    uint32_t rate = 0;
    EffectInstance* native = nullptr;                      // the stream's own format, for one block
    EffectInstance* floats[StereqChainMaxBlocks] = {};     // interleaved float, for several
    int32_t used = 1;
    float* work = nullptr;                                 // Piece interleaved float frames

    ~StereqChain() {
        Deallocate(native);
        for (EffectInstance* e : floats) Deallocate(e);
        delete[] work;
    }

    // Integer frames [at, at + n) of the caller's buffer into the work buffer, and back.
    void Load(const void* in, uint32_t at, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const size_t k = at + i;
                float x;
                if (bits == 16) {
                    const unsigned char* s = interleaved ? static_cast<const unsigned char*>(in) + 2 * (2 * k + ch)
                                                         : static_cast<const unsigned char* const*>(in)[ch] + 2 * k;
                    x = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)))) * Scale16In;
                } else {
                    const unsigned char* s = interleaved ? static_cast<const unsigned char*>(in) + 3 * (2 * k + ch)
                                                         : static_cast<const unsigned char* const*>(in)[ch] + 3 * k;
                    x = From24(s);
                }
                StoreLittleEndian(work + 2 * i + ch, x);
            }
        }
    }

    void Store(void* out, uint32_t at, uint32_t n) const {
        for (uint32_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const size_t k = at + i;
                const float y = LoadLittleEndian<float>(work + 2 * i + ch);
                if (bits == 16) {
                    unsigned char* d = interleaved ? static_cast<unsigned char*>(out) + 2 * (2 * k + ch)
                                                   : static_cast<unsigned char* const*>(out)[ch] + 2 * k;
                    const auto u = static_cast<uint16_t>(To16(y));
                    d[0] = static_cast<unsigned char>(u), d[1] = static_cast<unsigned char>(u >> 8);
                } else {
                    unsigned char* d = interleaved ? static_cast<unsigned char*>(out) + 3 * (2 * k + ch)
                                                   : static_cast<unsigned char* const*>(out)[ch] + 3 * k;
                    To24(y, d);
                }
            }
        }
    }
};

namespace {

// Frames [at, at + n) of a float stream through every instance in use, in place after the first.
void RunFloat(StereqChain* c, const void* in, void* out, uint32_t at, uint32_t n) {
    if (c->interleaved) {
        const float* src = static_cast<const float*>(in) + 2 * static_cast<size_t>(at);
        float* dst = static_cast<float*>(out) + 2 * static_cast<size_t>(at);
        Process(src, dst, c->floats[0], static_cast<uint16_t>(n));
        for (int32_t b = 1; b < c->used; ++b) Process(dst, dst, c->floats[b], static_cast<uint16_t>(n));
        return;
    }
    const float* const* ins = static_cast<const float* const*>(in);
    float* const* outs = static_cast<float* const*>(out);
    const float* src[2] = {ins[0] + at, ins[1] + at};
    float* dst[2] = {outs[0] + at, outs[1] + at};
    Process(src, dst, c->floats[0], static_cast<uint16_t>(n));
    for (int32_t b = 1; b < c->used; ++b) Process(dst, dst, c->floats[b], static_cast<uint16_t>(n));
}

void RunNative(StereqChain* c, const void* in, void* out, uint32_t at, uint32_t n) {
    if (c->interleaved) {
        const size_t bytes = c->bits == 16 ? 4 : c->bits == 24 ? 6 : 8;
        Process(static_cast<const unsigned char*>(in) + bytes * at, static_cast<unsigned char*>(out) + bytes * at,
                c->native, static_cast<uint16_t>(n));
        return;
    }
    const size_t bytes = c->bits / 8;
    const unsigned char* const* ins = static_cast<const unsigned char* const*>(in);
    unsigned char* const* outs = static_cast<unsigned char* const*>(out);
    const unsigned char* src[2] = {ins[0] + bytes * at, ins[1] + bytes * at};
    unsigned char* dst[2] = {outs[0] + bytes * at, outs[1] + bytes * at};
    Process(src, dst, c->native, static_cast<uint16_t>(n));
}

}  // namespace

void ChainReinit(StereqChain* c) {
    ReinitEffect(c->native, c->bits, 2, c->interleaved ? 1 : 0, c->rate);
    const bool floatStream = c->bits == 32;
    for (int32_t b = floatStream ? 1 : 0; b < StereqChainMaxBlocks; ++b) {
        ReinitEffect(c->floats[b], 32, 2, floatStream ? (c->interleaved ? 1 : 0) : 1, c->rate);
    }
}

void ChainLoadDefaults(StereqChain* c) {
    SetParam(c->native, ParamLoadDefaults, nullptr);
    c->used = 1;
}

int32_t ChainGetParam(const StereqChain* c, uint32_t id) {
    // Every instance holds the same parameters but the settings: ask the first in use.
    return GetParam(c->used == 1 ? c->native : c->floats[0], id);
}

extern "C" {

StereqChain* StereqChainCreate(uint8_t bitsPerSample, uint8_t interleaved, uint32_t sampleRate) {
    if ((bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) || sampleRate == 0 || sampleRate > 768000) {
        return nullptr;
    }
    StereqChain* c = new (std::nothrow) StereqChain;
    if (c == nullptr) return nullptr;
    c->bits = bitsPerSample;
    c->interleaved = interleaved != 0;
    c->rate = sampleRate;
    c->native = InitEffect(bitsPerSample, 2, interleaved != 0 ? 1 : 0, sampleRate);
    // A float stream's own instance is the first of the float chain, in the stream's layout.
    const bool floatStream = bitsPerSample == 32;
    bool ok = c->native != nullptr;
    for (int32_t b = 0; b < StereqChainMaxBlocks && ok; ++b) {
        if (b == 0 && floatStream) continue;
        c->floats[b] = InitEffect(32, 2, floatStream ? (interleaved != 0 ? 1 : 0) : 1, sampleRate);
        ok = c->floats[b] != nullptr;
    }
    if (ok && !floatStream) {
        c->work = new (std::nothrow) float[2 * Piece];
        ok = c->work != nullptr;
    }
    if (!ok) {
        delete c;
        return nullptr;
    }
    if (floatStream) c->floats[0] = c->native;
    return c;
}

void StereqChainFree(StereqChain* chain) {
    if (chain == nullptr) return;
    if (chain->bits == 32) chain->floats[0] = nullptr;  // the same instance as native
    delete chain;
}

int32_t StereqChainSetSettings(StereqChain* chain, const float* const* blocks, int32_t count) {
    if (chain == nullptr || blocks == nullptr || count < 1 || count > StereqChainMaxBlocks) return StereqHostInvalid;
    for (int32_t b = 0; b < count; ++b) {
        if (blocks[b] == nullptr) return StereqHostInvalid;
    }
    // Each block is checked by the engine as it takes it; a refusal leaves
    // the blocks before it uploaded but the chain's count unchanged, so the
    // chain goes on running what it ran (those instances' memory cleared).
    if (count == 1) {
        if (SetParam(chain->native, ParamEqSettings, blocks[0]) != StereqOk) return StereqHostInvalid;
    } else {
        for (int32_t b = 0; b < count; ++b) {
            if (SetParam(chain->floats[b], ParamEqSettings, blocks[b]) != StereqOk) return StereqHostInvalid;
        }
    }
    chain->used = count;
    return StereqHostOk;
}

int32_t StereqChainSetUploads(StereqChain* chain, const StereqUpload* uploads, int32_t count) {
    if (chain == nullptr || uploads == nullptr || count < 1 || count > StereqChainMaxBlocks) return StereqHostInvalid;
    for (int32_t b = 0; b < count; ++b) {
        if (uploads[b].param != ParamEqSettings && uploads[b].param != ParamChannelSettings) return StereqHostInvalid;
    }
    // As StereqChainSetSettings: a refusal keeps the chain's count.
    for (int32_t b = 0; b < count; ++b) {
        EffectInstance* e = count == 1 ? chain->native : chain->floats[b];
        if (SetParam(e, uploads[b].param, uploads[b].block) != StereqOk) return StereqHostInvalid;
    }
    chain->used = count;
    return StereqHostOk;
}

int32_t StereqChainSetPreset(StereqChain* chain, const StereqPreset* preset, char* error, size_t errorSize) {
    if (chain == nullptr || preset == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no chain or preset given");
    // The uploads for the precision the instances run in.
    const auto precision = static_cast<uint32_t>(GetParam(chain->native, ParamPrecision));
    const int32_t count = StereqPresetUploadCount(preset, chain->rate, precision, error, errorSize);
    if (count == 0) return StereqHostRefused;
    std::unique_ptr<StereqUpload[]> uploads(new (std::nothrow) StereqUpload[StereqChainMaxBlocks]);
    if (!uploads) return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    for (int32_t b = 0; b < count; ++b) {
        const int32_t status = StereqPresetUpload(preset, chain->rate, precision, b, &uploads[b], error, errorSize);
        if (status != StereqHostOk) return status;
    }
    if (StereqChainSetUploads(chain, uploads.get(), count) != StereqHostOk) {
        return ReportError(error, errorSize, StereqHostEngine, "the engine refused a settings block");
    }
    return ReportOk(error, errorSize);
}

int32_t StereqChainSetEngineParam(StereqChain* chain, uint32_t id, const void* value) {
    if (chain == nullptr) return StereqHostInvalid;
    int32_t status = SetParam(chain->native, id, value);
    for (int32_t b = 0; b < StereqChainMaxBlocks && status == StereqOk; ++b) {
        if (chain->floats[b] != nullptr && chain->floats[b] != chain->native) status = SetParam(chain->floats[b], id, value);
    }
    return status;
}

int32_t StereqChainInstances(const StereqChain* chain) { return chain == nullptr ? 0 : chain->used; }

int32_t StereqChainProcess(StereqChain* chain, const void* input, void* output, uint32_t frameCount) {
    if (chain == nullptr) return StereqHostInvalid;
    if (frameCount == 0) return StereqHostOk;
    if (input == nullptr || output == nullptr) return StereqHostInvalid;
    if (!chain->interleaved) {
        const void* const* ins = static_cast<const void* const*>(input);
        void* const* outs = static_cast<void* const*>(output);
        if (ins[0] == nullptr || ins[1] == nullptr || outs[0] == nullptr || outs[1] == nullptr) return StereqHostInvalid;
    }
    if (chain->used == 1) {
        for (uint32_t at = 0; at < frameCount; at += MaxCall) RunNative(chain, input, output, at, std::min(MaxCall, frameCount - at));
        return StereqHostOk;
    }
    if (chain->bits == 32) {
        for (uint32_t at = 0; at < frameCount; at += MaxCall) RunFloat(chain, input, output, at, std::min(MaxCall, frameCount - at));
        return StereqHostOk;
    }
    for (uint32_t at = 0; at < frameCount; at += Piece) {
        const uint32_t n = std::min(Piece, frameCount - at);
        chain->Load(input, at, n);
        for (int32_t b = 0; b < chain->used; ++b) Process(chain->work, chain->work, chain->floats[b], static_cast<uint16_t>(n));
        chain->Store(output, at, n);
    }
    return StereqHostOk;
}

}  // extern "C"
