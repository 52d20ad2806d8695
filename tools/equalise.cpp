#include "equalise.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The host library's chain: one instance in the file's own format for up to
// ten sections, several in series for more.
struct Instance {
    StereqChain* c = nullptr;
    // Frees the chain on every way out, exceptions included. Instances are handed on by pointer,
    // since a copy would free the same chain again.
    ~Instance() { StereqChainFree(c); }
};

uint8_t BitsFor(SamplePath p) {
    switch (p) {
    case SamplePath::Pcm16:
        return 16;
    case SamplePath::Pcm24:
        return 24;
    default:
        return 32;
    }
}

void Configure(Instance* inst, uint8_t bits, double rate, const EqUpload& upload, int fadeMs) {
    inst->c = StereqChainCreate(bits, 1, static_cast<uint32_t>(rate));
    if (inst->c == nullptr) throw std::runtime_error("the equaliser could not be created for this format");
    if (upload.precision != PrecisionSingle &&
        StereqChainSetEngineParam(inst->c, ParamPrecision, &upload.precision) != StereqOk) {
        throw std::runtime_error("the equaliser refused double precision");
    }
    if (StereqChainSetUploads(inst->c, upload.uploads.data(), upload.Instances()) != StereqHostOk) {
        throw std::runtime_error("the equaliser refused the settings");
    }
    if (fadeMs >= 0) {
        const int32_t ms = fadeMs;
        StereqChainSetEngineParam(inst->c, ParamRampTimeMs, &ms);
    }
}

// The engine's integer output clips at 0.99 of full scale: these are the
// magnitudes it then writes.
const int Rail16 = static_cast<int>(0.99f * 32767.0f);
// Computed at 32-bit scale and then brought down to 24 bits: 2126008832 / 256 = 8304722. The
// 16-bit rail comes to 32439.
const int Rail24 = static_cast<int>(0.99f * 2147483648.0f) / 256;

// Packed 24-bit little-endian samples: libsndfile hands them over left-aligned in an int.
void Pack24(int32_t v, unsigned char* p) {
    // The low eight bits of a left-aligned sample are zero, so the division is exact for negative
    // values too: -256 becomes -1, stored as FF FF FF.
    const auto u = static_cast<uint32_t>(v / 256);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
}

int32_t Unpack24(const unsigned char* p) {
    const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    // Shifting up puts the sample's sign bit at bit 31, and the division brings it back down: FF
    // FF FF gives -256, then -1, and the return value is -256 again.
    const int32_t s = static_cast<int32_t>(u << 8) / 256;  // sign-extend
    return s * 256;
}

// One block of interleaved samples of the file's own type through Process,
// in place. A mono block goes as two equal channels through `stereo` (room
// for the block's frames twice) and comes back as one.
template <typename Sample>
void ProcessAsStereo(StereqChain* e, int channels, sf_count_t frames, Sample* x, std::vector<Sample>* stereo) {
    if (channels == 2) {
        StereqChainProcess(e, x, x, static_cast<uint32_t>(frames));
        return;
    }
    Sample* s = stereo->data();
    for (sf_count_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = x[i];
    StereqChainProcess(e, s, s, static_cast<uint32_t>(frames));
    for (sf_count_t i = 0; i < frames; ++i) x[i] = s[2 * i];
}

// Redraws only when the whole percentage changes, which keeps a long file from flooding the
// terminal. At 37% the bar has 37 * 40 / 100 = 14 marks.
struct Progress {
    bool on;
    long long total;
    int shown = -1;
    void Update(long long done) {
        if (!on || total <= 0) return;
        const int pct = static_cast<int>(done * 100 / total);
        if (pct == shown) return;
        shown = pct;
        char bar[41];
        const int fill = pct * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
        std::fflush(stderr);
    }
    void Finish() {
        // The line break is needed only if a bar was drawn.
        if (on && shown >= 0) std::fprintf(stderr, "\n");
    }
};

[[noreturn]] void NonFiniteInput(const AudioInput& in, long long frame, size_t sample, float value) {
    const int channels = in.info.channels;
    const long long at = frame + static_cast<long long>(sample) / channels;
    std::string where = "frame " + std::to_string(at);
    if (channels == 2) where += sample % 2 == 0 ? " (left)" : " (right)";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(at) / in.info.samplerate);
    throw std::runtime_error(in.name + ": " + where + " at " + seconds + " s is " +
                             (std::isnan(value) ? "NaN" : value > 0 ? "+infinity" : "-infinity") +
                             ", not a sample value; --non-finite zero replaces such samples by 0");
}

// Frames at which the requested bypass state toggles, ascending.
std::vector<long long> FadeFrames(const std::vector<double>& seconds, double rate) {
    std::vector<long long> frames;
    // Rounded to the nearest frame: 1.5 s at 44100 Hz is frame 66150. The sort below lets the
    // stream loop walk the list with a single index.
    for (double t : seconds) frames.push_back(std::llround(t * rate));
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Packed 24-bit little-endian stereo moves between the file and Process as
// raw bytes, with no conversion to and from ints on the way, when both
// containers store the samples so (uncompressed, little-endian; the engine's
// byte order on every processor).
bool RawPacked24(SNDFILE* file, int format) {
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24 || std::endian::native != std::endian::little) return false;
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_RAW:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AIFF:
        return sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
    default:
        return false;
    }
}

// Samples of packed 24-bit bytes at the engine's clip level. Only a sample
// whose top byte is 0x7e to 0x81 can be (the level is 0x7eb851), so the
// rest cost one byte test each.
long long CountAtRail24(const unsigned char* p, sf_count_t samples) {
    long long n = 0;
    for (sf_count_t i = 0; i < samples; ++i, p += 3) {
        if (static_cast<unsigned char>(p[2] + 0x82) < 4) {
            const uint32_t u = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            const int32_t v = static_cast<int32_t>(u << 8) >> 8;
            n += v >= Rail24 || v <= -Rail24;
        }
    }
    return n;
}

}  // namespace

long long EqualiseStream(AudioInput* in, AudioOutput* out, const EqUpload& upload, const EqualiseOptions& options,
                         ClipCount* clips) {
    ClipCount counted;
    const int channels = in->info.channels;
    const double rate = in->info.samplerate;
    Instance inst;
    Configure(&inst, BitsFor(in->path), rate, upload, options.fadeMs);
    const bool raw24 = in->path == SamplePath::Pcm24 && channels == 2 && RawPacked24(in->file, in->info.format) &&
                       RawPacked24(out->file, out->info.format);

    const std::vector<long long> toggles = FadeFrames(options.bypassFadeAt, rate);
    size_t nextToggle = 0;
    bool bypassRequested = false;

    // Files are read and written in chunks of many blocks (few system calls),
    // each chunk processed in place, a block of at most the engine's frame
    // limit at a time.
    constexpr int Block = StereqFrameLimit;
    constexpr int Chunk = 32 * Block;
    std::vector<short> s16, stereo16(channels == 1 ? Block * 2 : 0);
    std::vector<int> s32;
    std::vector<float> f32, stereoFloat(channels == 1 ? Block * 2 : 0);
    std::vector<unsigned char> packed(static_cast<size_t>(raw24 ? Chunk : Block) * 2 * 3);
    switch (in->path) {
    case SamplePath::Pcm16: s16.resize(Chunk * 2); break;
    case SamplePath::Pcm24: s32.resize(raw24 ? 0 : Chunk * 2); break;
    case SamplePath::Float: f32.resize(Chunk * 2); break;
    }
    // Each block of a chunk through Process.
    const auto blocks = [&](sf_count_t frames, auto&& run) {
        for (sf_count_t at = 0; at < frames; at += Block) run(at, std::min<sf_count_t>(Block, frames - at));
    };

    // A lossy encoder shapes its output by how the samples arrive: it gets
    // them a block at a time, as Python's apply_file hands them over, so that
    // both write the same file; other containers take a chunk in one call.
    const int outSubtype = out->info.format & SF_FORMAT_SUBMASK;
    const bool lossy = outSubtype == SF_FORMAT_VORBIS || outSubtype == SF_FORMAT_OPUS ||
                       outSubtype == SF_FORMAT_MPEG_LAYER_III;
    const auto write = [&](auto writef, const auto* data, sf_count_t frames) {
        const sf_count_t step = lossy ? Block : frames;
        for (sf_count_t at = 0; at < frames; at += step) {
            const sf_count_t k = std::min(step, frames - at);
            if (writef(out->file, data + at * channels, k) != k) return false;
        }
        return true;
    };

    // Only a file knows its length; a pipe has none to show progress against.
    Progress progress{options.progress && in->info.seekable && isatty(STDERR_FILENO) &&
                          in->info.frames > 5 * in->info.samplerate,
                      in->info.frames};
    long long done = 0;
    for (;;) {
        while (nextToggle < toggles.size() && toggles[nextToggle] <= done) {
            bypassRequested = !bypassRequested;
            const uint32_t flags = (bypassRequested ? uint32_t{BypassOn} : 0u) | uint32_t{BypassFade};
            StereqChainSetEngineParam(inst.c, ParamBypass, &flags);
            ++nextToggle;
        }
        // A chunk ends where the next toggle falls, so it lands on its frame.
        long long want = Chunk;
        if (nextToggle < toggles.size()) want = std::min<long long>(want, toggles[nextToggle] - done);
        sf_count_t got = 0;
        const auto n = static_cast<sf_count_t>(want);
        switch (in->path) {
        case SamplePath::Pcm16: {
            got = sf_readf_short(in->file, s16.data(), n);
            blocks(got, [&](sf_count_t at, sf_count_t k) {
                short* x = s16.data() + at * channels;
                ProcessAsStereo(inst.c, channels, k, x, &stereo16);
            });
            for (sf_count_t i = 0; i < got * channels; ++i) counted.atClipLevel += std::abs(s16[i]) >= Rail16;
            if (got > 0 && !write(sf_writef_short, s16.data(), got)) got = -1;
            break;
        }
        case SamplePath::Pcm24: {
            if (raw24) {
                const sf_count_t bytes = sf_read_raw(in->file, packed.data(), n * 6);
                got = bytes / 6;
                blocks(got, [&](sf_count_t at, sf_count_t k) {
                    unsigned char* x = packed.data() + at * 6;
                    StereqChainProcess(inst.c, x, x, static_cast<uint32_t>(k));
                });
                counted.atClipLevel += CountAtRail24(packed.data(), got * 2);
                if (got > 0 && sf_write_raw(out->file, packed.data(), got * 6) != got * 6) got = -1;
                break;
            }
            got = sf_readf_int(in->file, s32.data(), n);
            blocks(got, [&](sf_count_t at, sf_count_t k) {
                int* x = s32.data() + at * channels;
                for (sf_count_t i = 0; i < k; ++i) {
                    Pack24(x[channels * i], &packed[6 * i]);
                    Pack24(x[channels * i + channels - 1], &packed[6 * i + 3]);
                }
                StereqChainProcess(inst.c, packed.data(), packed.data(), static_cast<uint32_t>(k));
                for (sf_count_t i = 0; i < k; ++i) {
                    x[channels * i] = Unpack24(&packed[6 * i]);
                    if (channels == 2) x[2 * i + 1] = Unpack24(&packed[6 * i + 3]);
                }
            });
            for (sf_count_t i = 0; i < got * channels; ++i) counted.atClipLevel += std::abs(s32[i] / 256) >= Rail24;
            if (got > 0 && !write(sf_writef_int, s32.data(), got)) got = -1;
            break;
        }
        case SamplePath::Float: {
            got = sf_readf_float(in->file, f32.data(), n);
            const size_t count = got > 0 ? static_cast<size_t>(got * channels) : 0;
            if (options.stopOnNonFinite) {
                const size_t bad = StereqSamplesFirstNonFinite(f32.data(), count);
                if (bad < count) NonFiniteInput(*in, done, bad, f32[bad]);
            } else {
                counted.nonFiniteInput += static_cast<long long>(StereqSamplesReplaceNonFinite(f32.data(), count));
            }
            blocks(got, [&](sf_count_t at, sf_count_t k) {
                float* x = f32.data() + at * channels;
                ProcessAsStereo(inst.c, channels, k, x, &stereoFloat);
            });
            for (size_t i = 0; i < count; ++i) {
                const float m = std::fabs(f32[i]);
                counted.notNumbers += !(m <= std::numeric_limits<float>::max());
                counted.beyondFullScale += m > 1.0f && m <= std::numeric_limits<float>::max();
            }
            if (got > 0 && !write(sf_writef_float, f32.data(), got)) got = -1;
            break;
        }
        }
        if (got < 0) throw std::runtime_error(WriteFailure(*out));
        done += got;
        progress.Update(done);
        if (got < n) break;
    }
    progress.Finish();
    if (clips != nullptr) *clips = counted;
    if (sf_error(in->file) != SF_ERR_NO_ERROR) {
        throw std::runtime_error(in->name + ": reading failed: " + sf_strerror(in->file));
    }
    return done;
}

// x holds interleaved stereo and is overwritten; a last unpaired sample would stay as it is. The
// upload should be made for the same rate as the one given here.
void EqualiseFloatStereo(std::vector<float>* x, const EqUpload& upload, double rate) {
    Instance inst;
    Configure(&inst, 32, rate, upload, -1);
    const size_t frames = x->size() / 2;
    for (size_t at = 0; at < frames; at += StereqFrameLimit) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(StereqFrameLimit, frames - at));
        StereqChainProcess(inst.c, x->data() + 2 * at, x->data() + 2 * at, n);
    }
}
