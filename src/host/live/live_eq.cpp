// The live equaliser. One chain of engine instances plays (one instance for
// up to ten sections, up to StereqChainMaxBlocks for more); a settings change
// goes to the other chain (the standby), which first runs over the most
// recent input held in a ring (its output discarded) so that its filter
// memory is what it would be had it run all along, then takes over through a
// short crossfade. Both chains work in the host's own sample format and
// layout, so without changes every call is passed straight to the playing
// chain and the output is exactly that chain's (for one block, one engine
// instance's).
//
// Changes never overlap: one asked for during a crossfade, or while a bypass
// fade runs, waits for it to end (several waiting changes collapse into the
// latest). The standby is re-created (ReinitEffect, which allocates nothing)
// before each change, so it starts from a clean slate whatever it last did.
// Its settling time is the sum of its blocks': they run in series.
//
// Settings blocks and float samples are the engine's: little-endian words on
// every processor. They are kept as given and read through LoadLittleEndian.
#include "host/live/live_eq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <stereq/stereq_host.h>

#include "eq/biquad_design.h"
#include "host/api/host_errors.h"
#include "host/live/eq_chain.h"
#include "interface/bit_cast.h"
#include "interface/little_endian.h"

namespace {

constexpr uint32_t MaxRate = 768000;
// Frames per engine call while crossfading (the mixing scratch holds this many).
constexpr uint32_t PieceFrames = StereqFrameLimit;
constexpr size_t HeaderWords = 3;
constexpr double Pi = 3.14159265358979323846;
constexpr int MaxRememberedParams = 8;

struct RememberedParam {
    uint32_t id;
    uint32_t value;
};

}  // namespace

struct StereqLive {
    StereqChain* side[2];
    int playing;  // index of the chain the listener hears
    uint8_t bits;
    uint8_t interleaved;
    uint32_t rate;
    size_t sampleBytes;

    // Recent input in the host's format: one buffer (interleaved) or one per channel.
    unsigned char* ring[2];
    uint32_t ringFrames;
    uint32_t ringPos;     // where the next frame goes
    uint64_t framesSeen;  // since creation or reset: history older than that is silence

    // Both instances' outputs of one piece while crossfading, and the warm-up's discarded output.
    unsigned char* mix[2][2];  // [instance order: outgoing, incoming][channel or whole buffer]
    unsigned char* discard[2];

    // One upload per instance of the chain (ParamEqSettings blocks as
    // StereqLiveSetSettings takes them, or StereqPresetUpload's).
    StereqUpload active[StereqChainMaxBlocks];
    int32_t activeCount;
    bool activeIsDefaults;
    StereqUpload pendingUploads[StereqChainMaxBlocks];
    int32_t pendingCount;
    bool pending;

    bool crossfading;
    uint32_t crossfadeFrames;
    uint32_t crossfadePos;
    uint32_t crossfadeLength;  // of the crossfade running

    int32_t rampMs;
    bool rampMsSet;
    uint64_t bypassFadeLeft;  // frames until a requested bypass fade is surely over

    RememberedParam params[MaxRememberedParams];
    int paramCount;
};

namespace {

// Word i of a settings block.
float WordAt(const float* block, size_t i) { return LoadLittleEndian<float>(block + i); }

int32_t TruncateWord(float x) {
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Largest magnitude of the poles of 1 / (1 - p z^-1 - q z^-2).
double PoleRadius(const BiquadCoeffs& c) {
    const double p = c.negA1, q = c.negA2;
    const double disc = p * p + 4.0 * q;
    if (disc < 0.0) return std::sqrt(-q);
    return (std::fabs(p) + std::sqrt(disc)) / 2.0;
}

size_t FrameBytes(const StereqLive* l) { return l->sampleBytes * 2; }

// Byte offset of frame `frame` within one of the live equaliser's buffers
// (interleaved: both channels; planar: one).
size_t Offset(const StereqLive* l, uint32_t frame) {
    return static_cast<size_t>(frame) * (l->interleaved ? FrameBytes(l) : l->sampleBytes);
}

// A place in a stream, in the form Process takes: an interleaved buffer, or
// two channel pointers kept here (so Arg() is valid while the view lives).
struct View {
    void* channel[2];  // interleaved: the buffer in channel[0]
    bool interleaved;
    void* Arg() { return interleaved ? channel[0] : static_cast<void*>(channel); }
};

// The host's argument (a buffer or an array of two channel pointers) as a view.
View ViewOf(const StereqLive* l, const void* buffer) {
    View v{{const_cast<void*>(buffer), nullptr}, l->interleaved != 0};
    if (!v.interleaved) {
        const void* const* channels = static_cast<const void* const*>(buffer);
        v.channel[0] = const_cast<void*>(channels[0]);
        v.channel[1] = const_cast<void*>(channels[1]);
    }
    return v;
}

// Buffers of the live equaliser's own, laid out like the host's.
View ViewOf(const StereqLive* l, unsigned char* const buffers[2]) {
    return {{buffers[0], l->interleaved ? nullptr : buffers[1]}, l->interleaved != 0};
}

View Advance(const StereqLive* l, View v, uint32_t frames) {
    for (int c = 0; c < (v.interleaved ? 1 : 2); ++c) v.channel[c] = static_cast<unsigned char*>(v.channel[c]) + Offset(l, frames);
    return v;
}

int BufferCount(const StereqLive* l) { return l->interleaved ? 1 : 2; }

void Run(StereqChain* chain, View in, View out, uint32_t frames) {
    StereqChainProcess(chain, in.Arg(), out.Arg(), frames);
}

// Appends frames of the host's input to the ring, wrapping; of a block longer
// than the ring only its end is kept.
void Remember(StereqLive* l, View in, uint32_t frames) {
    l->framesSeen += frames;
    if (frames > l->ringFrames) {
        in = Advance(l, in, frames - l->ringFrames);
        frames = l->ringFrames;
    }
    for (uint32_t done = 0; done < frames;) {
        const uint32_t room = l->ringFrames - l->ringPos;
        const uint32_t n = frames - done < room ? frames - done : room;
        const View from = Advance(l, in, done);
        for (int c = 0; c < BufferCount(l); ++c) {
            std::memcpy(l->ring[c] + Offset(l, l->ringPos), from.channel[c], Offset(l, n));
        }
        l->ringPos = (l->ringPos + n) % l->ringFrames;
        done += n;
    }
}

// Runs a chain over the last `frames` frames of the ring, output discarded.
void WarmUp(StereqLive* l, StereqChain* chain, uint32_t frames) {
    uint32_t at = (l->ringPos + l->ringFrames - frames) % l->ringFrames;
    const View ring = ViewOf(l, l->ring);
    View discard = ViewOf(l, l->discard);
    while (frames > 0) {
        uint32_t n = l->ringFrames - at;
        if (n > frames) n = frames;
        if (n > PieceFrames) n = PieceFrames;
        Run(chain, Advance(l, ring, at), discard, n);
        at = (at + n) % l->ringFrames;
        frames -= n;
    }
}

void ApplyRemembered(const StereqLive* l, StereqChain* chain) {
    if (l->rampMsSet) StereqChainSetEngineParam(chain, ParamRampTimeMs, &l->rampMs);
    for (int i = 0; i < l->paramCount; ++i) StereqChainSetEngineParam(chain, l->params[i].id, &l->params[i].value);
}

void UploadTo(StereqChain* chain, const StereqLive* l) {
    if (l->activeIsDefaults) {
        ChainLoadDefaults(chain);
        return;
    }
    StereqChainSetUploads(chain, l->active, l->activeCount);
}

void EndCrossfade(StereqLive* l) {
    if (!l->crossfading) return;
    l->playing = 1 - l->playing;
    l->crossfading = false;
}

void TakePending(StereqLive* l) {
    std::memcpy(l->active, l->pendingUploads, sizeof l->active);
    l->activeCount = l->pendingCount;
    l->activeIsDefaults = false;
    l->pending = false;
}

uint32_t UploadSettlingFrames(const StereqUpload& u, uint32_t rate, uint32_t cap);

// Frames the active chain needs to settle: its blocks run in series.
uint32_t ChainSettlingFrames(const StereqLive* l) {
    uint64_t frames = 0;
    for (int32_t b = 0; b < l->activeCount; ++b) frames += UploadSettlingFrames(l->active[b], l->rate, l->ringFrames);
    return frames >= l->ringFrames ? l->ringFrames : static_cast<uint32_t>(frames);
}

// Starts the waiting change: settled standby, then a crossfade to it.
void StartChange(StereqLive* l) {
    StereqChain* playing = l->side[l->playing];
    if (ChainGetParam(playing, ParamBypass) == 1) {
        // Bypassed: nothing of the filter is heard, so a plain upload is silent.
        TakePending(l);
        UploadTo(playing, l);
        return;
    }
    StereqChain* standby = l->side[1 - l->playing];
    ChainReinit(standby);
    ApplyRemembered(l, standby);
    TakePending(l);
    UploadTo(standby, l);
    uint32_t settle = ChainSettlingFrames(l);
    if (settle > l->framesSeen) settle = static_cast<uint32_t>(l->framesSeen);
    WarmUp(l, standby, settle);
    l->crossfading = true;
    l->crossfadePos = 0;
    l->crossfadeLength = l->crossfadeFrames;
    if (l->crossfadeLength == 0) EndCrossfade(l);
}

int32_t Decode(const unsigned char* p, size_t bytes) {
    if (bytes == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;  // sign-extend 24 bits
}

void Encode(float v, unsigned char* p, size_t bytes) {
    const float top = bytes == 2 ? 32767.0f : 8388607.0f;
    const float rounded = std::floor(v + 0.5f);
    const auto s = static_cast<int32_t>(rounded > top ? top : (rounded < -top - 1.0f ? -top - 1.0f : rounded));
    const auto u = static_cast<uint32_t>(s);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    if (bytes == 3) p[2] = static_cast<unsigned char>(u >> 16);
}

// out = outgoing x (1 - g) + incoming x g, sample by sample; `stride`
// samples share a frame (2 interleaved, 1 planar).
void MixSamples(const StereqLive* l, const unsigned char* outgoing, const unsigned char* incoming,
                unsigned char* out, uint32_t frames, uint32_t stride, uint32_t firstFrame) {
    const size_t b = l->sampleBytes;
    for (uint32_t i = 0; i < frames * stride; ++i) {
        const float g = CrossfadeGain(firstFrame + i / stride, l->crossfadeLength);
        const float keep = 1.0f - g;
        if (b == 4) {
            const float x = LoadLittleEndian<float>(outgoing + 4 * i);
            const float y = LoadLittleEndian<float>(incoming + 4 * i);
            StoreLittleEndian(out + 4 * i, x * keep + y * g);
        } else {
            const float x = static_cast<float>(Decode(outgoing + b * i, b));
            const float y = static_cast<float>(Decode(incoming + b * i, b));
            Encode(x * keep + y * g, out + b * i, b);
        }
    }
}

// One piece (at most PieceFrames) through both chains, mixed.
void CrossfadePiece(StereqLive* l, View in, View out, uint32_t frames) {
    View outgoing = ViewOf(l, l->mix[0]), incoming = ViewOf(l, l->mix[1]);
    Run(l->side[l->playing], in, outgoing, frames);
    Run(l->side[1 - l->playing], in, incoming, frames);
    const uint32_t stride = l->interleaved ? 2 : 1;
    for (int c = 0; c < BufferCount(l); ++c) {
        MixSamples(l, l->mix[0][c], l->mix[1][c], static_cast<unsigned char*>(out.channel[c]), frames, stride,
                   l->crossfadePos);
    }
    l->crossfadePos += frames;
    if (l->crossfadePos >= l->crossfadeLength) EndCrossfade(l);
}

bool HasChannels(const StereqLive* l, const void* buffer) {
    if (l->interleaved) return true;
    const void* const* channels = static_cast<const void* const*>(buffer);
    return channels[0] != nullptr && channels[1] != nullptr;
}

// The words of a settings block its header calls for (a host may pass a
// block that ends there). The header must be one the engine accepts.
size_t BlockWords(const float* from) {
    const float count = WordAt(from, 1);
    size_t words = HeaderWords;
    if (WordAt(from, 2) == 0.0f) {
        if (count > 0.0f) words += 4 * static_cast<size_t>(std::ceil(count));
    } else {
        words += static_cast<size_t>(std::ceil(count * 5.0f));
    }
    return words;
}

// A settings block as an upload: those words, the rest zero. (The engine
// checks the rest as it takes the block.)
void CopyBlock(const float* from, StereqUpload* to) {
    std::memset(to, 0, sizeof(*to));
    to->param = ParamEqSettings;
    to->words = static_cast<int32_t>(BlockWords(from));
    std::memcpy(to->block, from, static_cast<size_t>(to->words) * sizeof(float));
}

uint32_t Word32(const uint32_t* block, size_t i) { return LoadLittleEndian<uint32_t>(block + i); }

// A channel settings block settles when its slower channel has: a settings
// record as SettlingFrames has it, double sections by their poles.
uint32_t UploadSettlingFrames(const StereqUpload& u, uint32_t rate, uint32_t cap) {
    const auto* asFloats = reinterpret_cast<const float*>(u.block);
    if (u.param == ParamEqSettings) return SettlingFrames(asFloats, rate, cap);
    uint32_t frames = 0;
    size_t at = 1;
    for (int c = 0; c < 2; ++c) {
        if (Word32(u.block, at) == ChannelFormDouble) {
            const uint32_t n = std::min<uint32_t>(Word32(u.block, at + 1), StereqMaxSections);
            double slowest = 0.0;
            for (uint32_t k = 0; k < n; ++k) {
                auto d = [&](size_t w) {
                    const size_t i = at + 2 + 10 * k + 2 * w;
                    return BitCast<double>(uint64_t{Word32(u.block, i)} | (uint64_t{Word32(u.block, i + 1)} << 32));
                };
                const double r = PoleRadius({1.0f, 0.0f, 0.0f, static_cast<float>(d(3)), static_cast<float>(d(4))});
                if (!(r < 1.0)) return cap;
                slowest = std::max(slowest, r);
            }
            double f = 2.0 * n;
            if (slowest > 0.0) f += std::ceil(-LiveSettlingDb / 20.0 * std::log(10.0) / std::log(slowest));
            frames = std::max(frames, f >= cap ? cap : static_cast<uint32_t>(f));
            at += 2 + 10 * n;
        } else {
            frames = std::max(frames, SettlingFrames(asFloats + at + 1, rate, cap));
            at += 1 + BlockWords(asFloats + at + 1);
        }
    }
    return frames;
}

void FreeBuffers(StereqLive* l) {
    for (int c = 0; c < 2; ++c) {
        std::free(l->ring[c]);
        std::free(l->discard[c]);
        std::free(l->mix[0][c]);
        std::free(l->mix[1][c]);
    }
}

}  // namespace

uint32_t SettlingFrames(const float* w, uint32_t sampleRate, uint32_t cap) {
    if (WordAt(w, 0) == 1.0f) return 0;
    int32_t count = TruncateWord(WordAt(w, 1));
    count = count < 0 ? 0 : (count > StereqMaxSections ? StereqMaxSections : count);
    const bool bandForm = WordAt(w, 2) == 0.0f;
    double slowest = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        BiquadCoeffs c;
        if (bandForm) {
            const size_t b = HeaderWords + 4 * static_cast<size_t>(i);
            const float type = WordAt(w, b + 3);
            float q = WordAt(w, b + 1), gain = WordAt(w, b + 2);
            if (type >= 1.0f && type <= 6.0f) q = 0.707f, gain = 0.0f;
            DesignBiquad(WordAt(w, b), gain, q, TruncateWord(type), static_cast<float>(sampleRate), &c);
            if (!IsUsableSection(c)) continue;
        } else {
            const size_t s = HeaderWords + 5 * static_cast<size_t>(i);
            c = {WordAt(w, s), WordAt(w, s + 1), WordAt(w, s + 2), WordAt(w, s + 3), WordAt(w, s + 4)};
        }
        const double r = PoleRadius(c);
        if (!(r < 1.0)) return cap;  // never settles (or not a number): all the history there is
        if (r > slowest) slowest = r;
    }
    // Each section adds two frames of pure delay to the response.
    double frames = 2.0 * count;
    if (slowest > 0.0) frames += std::ceil(-LiveSettlingDb / 20.0 * std::log(10.0) / std::log(slowest));
    return frames >= static_cast<double>(cap) ? cap : static_cast<uint32_t>(frames);
}

float CrossfadeGain(uint32_t k, uint32_t length) {
    if (k >= length) return 1.0f;
    return static_cast<float>(0.5 - 0.5 * std::cos(Pi * (k + 1.0) / (length + 1.0)));
}

bool IsAcceptedSettingsHeader(const float* w) {
    const float count = WordAt(w, 1);
    if (count > static_cast<float>(StereqMaxSections)) return false;
    return WordAt(w, 2) == 0.0f || count >= 0.0f;
}

extern "C" {

uint32_t StereqSettlingFrames(const float* words, uint32_t sampleRate, uint32_t cap) {
    if (words == nullptr || sampleRate == 0 || !IsAcceptedSettingsHeader(words)) return cap;
    return SettlingFrames(words, sampleRate, cap);
}

StereqLive* StereqLiveCreate(uint8_t bitsPerSample, uint8_t interleaved, uint32_t sampleRate) {
    if ((bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) || sampleRate == 0 ||
        sampleRate > MaxRate) {
        return nullptr;
    }
    auto* l = static_cast<StereqLive*>(std::calloc(1, sizeof(StereqLive)));
    if (l == nullptr) return nullptr;
    l->bits = bitsPerSample;
    l->interleaved = interleaved != 0 ? 1 : 0;
    l->rate = sampleRate;
    l->sampleBytes = bitsPerSample / 8u;
    l->ringFrames = sampleRate;  // one second: the longest settling we wait for
    l->activeIsDefaults = true;
    l->crossfadeFrames = static_cast<uint32_t>(std::lround(StereqLiveDefaultCrossfadeMs * sampleRate / 1000.0));
    bool ok = true;
    const int buffers = l->interleaved ? 1 : 2;
    for (int c = 0; c < buffers && ok; ++c) {
        l->ring[c] = static_cast<unsigned char*>(std::calloc(1, Offset(l, l->ringFrames)));
        l->discard[c] = static_cast<unsigned char*>(std::malloc(Offset(l, PieceFrames)));
        l->mix[0][c] = static_cast<unsigned char*>(std::malloc(Offset(l, PieceFrames)));
        l->mix[1][c] = static_cast<unsigned char*>(std::malloc(Offset(l, PieceFrames)));
        ok = l->ring[c] && l->discard[c] && l->mix[0][c] && l->mix[1][c];
    }
    for (int i = 0; i < 2 && ok; ++i) {
        l->side[i] = StereqChainCreate(bitsPerSample, l->interleaved, sampleRate);
        ok = l->side[i] != nullptr;
    }
    if (!ok) {
        StereqLiveFree(l);
        return nullptr;
    }
    return l;
}

void StereqLiveFree(StereqLive* l) {
    if (l == nullptr) return;
    StereqChainFree(l->side[0]);
    StereqChainFree(l->side[1]);
    FreeBuffers(l);
    std::free(l);
}

namespace {

bool AcceptedBlocks(const float* const* blocks, int32_t count) {
    if (blocks == nullptr || count < 1 || count > StereqChainMaxBlocks) return false;
    for (int32_t b = 0; b < count; ++b) {
        if (blocks[b] == nullptr || !IsAcceptedSettingsHeader(blocks[b])) return false;
    }
    return true;
}

void CopyBlocks(const float* const* blocks, int32_t count, StereqUpload to[StereqChainMaxBlocks]) {
    for (int32_t b = 0; b < count; ++b) CopyBlock(blocks[b], &to[b]);
}

bool AcceptedUploads(const StereqUpload* uploads, int32_t count) {
    if (uploads == nullptr || count < 1 || count > StereqChainMaxBlocks) return false;
    for (int32_t b = 0; b < count; ++b) {
        const StereqUpload& u = uploads[b];
        if (u.param == ParamEqSettings) {
            if (!IsAcceptedSettingsHeader(reinterpret_cast<const float*>(u.block))) return false;
        } else if (u.param != ParamChannelSettings || u.words < 1 || u.words > StereqChannelSettingsMaxWords) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t StereqUploadSettlingFrames(const StereqUpload* upload, uint32_t sampleRate, uint32_t cap) {
    if (upload == nullptr || sampleRate == 0 || !AcceptedUploads(upload, 1)) return cap;
    return UploadSettlingFrames(*upload, sampleRate, cap);
}

int32_t StereqLiveSetBlocks(StereqLive* l, const float* const* blocks, int32_t count) {
    if (l == nullptr || !AcceptedBlocks(blocks, count)) return StereqHostInvalid;
    CopyBlocks(blocks, count, l->pendingUploads);
    l->pendingCount = count;
    l->pending = true;
    return StereqHostOk;
}

int32_t StereqLiveUploadBlocksNow(StereqLive* l, const float* const* blocks, int32_t count) {
    if (l == nullptr || !AcceptedBlocks(blocks, count)) return StereqHostInvalid;
    l->crossfading = false;
    l->pending = false;
    CopyBlocks(blocks, count, l->active);
    l->activeCount = count;
    l->activeIsDefaults = false;
    UploadTo(l->side[l->playing], l);
    return StereqHostOk;
}

int32_t StereqLiveSetUploads(StereqLive* l, const StereqUpload* uploads, int32_t count) {
    if (l == nullptr || !AcceptedUploads(uploads, count)) return StereqHostInvalid;
    std::memcpy(l->pendingUploads, uploads, static_cast<size_t>(count) * sizeof(StereqUpload));
    l->pendingCount = count;
    l->pending = true;
    return StereqHostOk;
}

int32_t StereqLiveUploadsNow(StereqLive* l, const StereqUpload* uploads, int32_t count) {
    if (l == nullptr || !AcceptedUploads(uploads, count)) return StereqHostInvalid;
    l->crossfading = false;
    l->pending = false;
    std::memcpy(l->active, uploads, static_cast<size_t>(count) * sizeof(StereqUpload));
    l->activeCount = count;
    l->activeIsDefaults = false;
    UploadTo(l->side[l->playing], l);
    return StereqHostOk;
}

int32_t StereqLiveSetSettings(StereqLive* l, const float* words) { return StereqLiveSetBlocks(l, &words, 1); }

int32_t StereqLiveUploadNow(StereqLive* l, const float* words) { return StereqLiveUploadBlocksNow(l, &words, 1); }

int32_t StereqLiveSetPreset(StereqLive* l, const StereqPreset* preset, int32_t smooth, char* error, size_t errorSize) {
    if (l == nullptr || preset == nullptr) {
        return ReportError(error, errorSize, StereqHostInvalid, "no live equaliser or preset given");
    }
    // The uploads for the precision the instances run in.
    const auto precision = static_cast<uint32_t>(ChainGetParam(l->side[l->playing], ParamPrecision));
    const int32_t count = StereqPresetUploadCount(preset, l->rate, precision, error, errorSize);
    if (count == 0) return StereqHostRefused;
    std::unique_ptr<StereqUpload[]> uploads(new (std::nothrow) StereqUpload[StereqChainMaxBlocks]);
    if (!uploads) return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    for (int32_t b = 0; b < count; ++b) {
        const int32_t status = StereqPresetUpload(preset, l->rate, precision, b, &uploads[b], error, errorSize);
        if (status != StereqHostOk) return status;
    }
    const int32_t status =
        smooth ? StereqLiveSetUploads(l, uploads.get(), count) : StereqLiveUploadsNow(l, uploads.get(), count);
    if (status != StereqHostOk) return ReportError(error, errorSize, StereqHostEngine, "the engine refused a settings block");
    return ReportOk(error, errorSize);
}

int32_t StereqLiveSetCrossfadeMs(StereqLive* l, double ms) {
    if (l == nullptr || !(ms >= 0.0 && ms <= static_cast<double>(StereqLiveMaxCrossfadeMs))) return StereqHostInvalid;
    l->crossfadeFrames = static_cast<uint32_t>(std::lround(ms * l->rate / 1000.0));
    return StereqHostOk;
}

int32_t StereqLiveSetBypass(StereqLive* l, uint32_t flags) {
    if (l == nullptr) return StereqHostInvalid;
    // During a crossfade both chains are heard: both fade alike.
    StereqChainSetEngineParam(l->side[l->playing], ParamBypass, &flags);
    if (l->crossfading) StereqChainSetEngineParam(l->side[1 - l->playing], ParamBypass, &flags);
    if ((flags & BypassFade) != 0) {
        const int32_t ms = ChainGetParam(l->side[l->playing], ParamRampTimeMs);
        const double fade = ms > 0 ? ms * static_cast<double>(l->rate) / 1000.0 : 0.0;
        // The fade's own length and 10 ms for the rounding of its steps.
        l->bypassFadeLeft = static_cast<uint64_t>(std::ceil(fade)) + l->rate / 100;
    }
    return StereqHostOk;
}

int32_t StereqLiveGetBypass(const StereqLive* l) {
    return l == nullptr ? 0 : ChainGetParam(l->side[l->playing], ParamBypass);
}

int32_t StereqLiveSetRampTimeMs(StereqLive* l, int32_t ms) {
    if (l == nullptr) return StereqHostInvalid;
    l->rampMs = ms;
    l->rampMsSet = true;
    StereqChainSetEngineParam(l->side[0], ParamRampTimeMs, &ms);
    StereqChainSetEngineParam(l->side[1], ParamRampTimeMs, &ms);
    return StereqHostOk;
}

int32_t StereqLiveSetEngineParam(StereqLive* l, uint32_t id, const void* value) {
    if (l == nullptr) return StereqRefused;
    if (id == ParamEqSettings || id == ParamBypass || id == ParamRampTimeMs) return StereqRefused;
    if (id == ParamLoadDefaults) {
        l->crossfading = false;
        l->pending = false;
        l->activeIsDefaults = true;
        ChainLoadDefaults(l->side[0]);
        ChainLoadDefaults(l->side[1]);
        return StereqOk;
    }
    if (value == nullptr) return StereqRefused;
    int slot = 0;
    while (slot < l->paramCount && l->params[slot].id != id) ++slot;
    if (slot == MaxRememberedParams) return StereqRefused;
    const int32_t status = StereqChainSetEngineParam(l->side[l->playing], id, value);
    if (status != StereqOk) return status;
    StereqChainSetEngineParam(l->side[1 - l->playing], id, value);
    // Kept for the standby, which is re-created before each change.
    l->params[slot].id = id;
    std::memcpy(&l->params[slot].value, value, sizeof(uint32_t));
    if (slot == l->paramCount) ++l->paramCount;
    return StereqOk;
}

int32_t StereqLiveProcess(StereqLive* l, const void* input, void* output, uint32_t frames) {
    if (l == nullptr) return StereqHostInvalid;
    if (frames == 0) return StereqHostOk;
    if (input == nullptr || output == nullptr || !HasChannels(l, input) || !HasChannels(l, output)) {
        return StereqHostInvalid;
    }
    // Changes start at a call's first frame, where the engine reads its bypass state anew.
    if (!l->crossfading && l->pending && l->bypassFadeLeft == 0) StartChange(l);
    const View in = ViewOf(l, input), out = ViewOf(l, output);
    uint32_t done = 0;
    while (done < frames) {
        const View from = Advance(l, in, done), to = Advance(l, out, done);
        uint32_t n = frames - done;
        // The ring first: the output may overwrite the input.
        if (l->crossfading) {
            const uint32_t left = l->crossfadeLength - l->crossfadePos;
            n = n < PieceFrames ? n : PieceFrames;
            n = n < left ? n : left;
            Remember(l, from, n);
            CrossfadePiece(l, from, to, n);
        } else {
            Remember(l, from, n);
            Run(l->side[l->playing], from, to, n);
        }
        l->bypassFadeLeft = l->bypassFadeLeft > n ? l->bypassFadeLeft - n : 0;
        done += n;
    }
    return StereqHostOk;
}

int32_t StereqLiveBusy(const StereqLive* l) {
    return l != nullptr && (l->crossfading || l->pending) ? 1 : 0;
}

int32_t StereqLiveReset(StereqLive* l) {
    if (l == nullptr) return StereqHostInvalid;
    EndCrossfade(l);
    UploadTo(l->side[l->playing], l);
    for (int c = 0; c < BufferCount(l); ++c) std::memset(l->ring[c], 0, Offset(l, l->ringFrames));
    l->ringPos = 0;
    l->framesSeen = 0;
    return StereqHostOk;
}

}  // extern "C"
