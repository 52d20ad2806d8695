// Benchmarks of Process for every sample format and layout, section counts
// 0 (flat), 1, 3, 5, 10 and block sizes 64 to 1024, in ns per stereo frame,
// and interleaved in the double-precision mode (ParamPrecision);
// in the same run, the portable path (scalar kernel and conversions), the SSE2
// variant, the scalar kernel alone, a memory copy of the same bytes, and this
// processor's recursion floor: one multiply and two dependent adds, the
// y[n-1] -> y[n] step of one section, which no cascade can beat per frame.
// Shared machines drift, so the summary states ratios within the run: each
// time is the fastest of its repetitions, which run interleaved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

#include "eq/cascade.h"
#include "eq/cascade_double.h"
#include "stream/stream_process.h"

namespace {

// Subnormal input is there to show whether very small values slow the filter down; the summary
// divides its time by that of the Noise case with the same settings.
enum class Signal { Noise, Subnormal };

// One setting for both channels (ParamEqSettings), or each channel its own
// (ParamChannelSettings) as left/right or mid/side.
enum class Channels { Shared, LeftRight, MidSide };

struct ProcessCase {
    int bits;
    bool interleaved;
    int sections;  // 0: flat settings
    int block;
    CascadeVariant variant;
    Signal signal;
    uint32_t precision = PrecisionSingle;
    Channels channels = Channels::Shared;
};

// Anything but Scalar and Sse2 reads "best" rather than "avx2", since that is what BM_Process runs
// for it.
const char* VariantName(CascadeVariant v) {
    return v == CascadeVariant::Scalar ? "scalar" : v == CascadeVariant::Sse2 ? "sse2" : "best";
}

std::string CaseName(const ProcessCase& c) {
    char name[112];
    std::snprintf(name, sizeof(name), "Process/%d%s/s%d/b%d/%s%s%s%s", c.bits, c.interleaved ? "i" : "p", c.sections,
                  c.block, VariantName(c.variant), c.signal == Signal::Subnormal ? "/subnormal" : "",
                  c.precision == PrecisionDouble ? "/double" : "",
                  c.channels == Channels::LeftRight ? "/leftright" : c.channels == Channels::MidSide ? "/midside" : "");
    return name;
}

// A xorshift generator that advances the caller's state in place. The state must not be zero,
// because shifts and XORs of zero stay zero for ever; the seeds in use are all non-zero.
uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so the
// quotient lies in [0, 1) before it is rounded to float and mapped to the range -1 to 1.
float Uniform(uint64_t& s) { return static_cast<float>(static_cast<double>(Next(s) >> 11) / 9007199254740992.0) * 2 - 1; }

// Peaking bands spread over the spectrum; section count 0 is the flat switch.
// `shift` moves them (another channel's settings of the same size).
EqSettings Settings(int sections, float shift = 1.0f) {
    EqSettings s{};
    s.flat = sections == 0 ? 1.0f : 0.0f;
    s.bandCount = static_cast<float>(sections == 0 ? MaxSections : sections);
    float f = 40.0f * shift;
    for (int k = 0; k < MaxSections; ++k, f *= 1.9f) s.bands[k] = {f, 1.4f, (k % 2 ? -6.0f : 5.0f), 11.0f};
    return s;
}

// A ParamChannelSettings block: the layout, then each channel's band form
// (the second channel's bands shifted), little-endian words.
std::vector<uint32_t> ChannelBlock(int sections, uint32_t layout) {
    std::vector<uint32_t> w = {layout};
    for (float shift : {1.0f, 1.3f}) {
        const EqSettings s = Settings(sections, shift);
        w.push_back(ChannelFormSettings);
        const size_t words = 3 + 4 * static_cast<size_t>(s.bandCount);
        const auto* f = reinterpret_cast<const uint32_t*>(&s);
        w.insert(w.end(), f, f + words);
    }
    return w;
}

void BM_Process(benchmark::State& state, ProcessCase c) {
    const CascadeVariant before = ActiveCascadeVariant();
    UseCascadeVariant(c.variant == CascadeVariant::Avx2 ? BestCascadeVariant() : c.variant);
    EffectInstance* e = InitEffect(static_cast<uint8_t>(c.bits), 2, c.interleaved ? 1 : 0, 48000);
    SetParam(e, ParamPrecision, &c.precision);
    const EqSettings settings = Settings(c.sections);
    if (c.channels == Channels::Shared) {
        SetParam(e, ParamEqSettings, &settings);
    } else {
        const std::vector<uint32_t> block =
            ChannelBlock(c.sections, c.channels == Channels::MidSide ? ChannelsMidSide : ChannelsLeftRight);
        SetParam(e, ParamChannelSettings, block.data());
    }
    const size_t bytes = static_cast<size_t>(c.bits / 8);
    std::vector<unsigned char> in(static_cast<size_t>(c.block) * 2 * bytes), out(in.size());
    uint64_t seed = 12345;
    for (size_t i = 0; i < in.size(); i += bytes) {
        if (c.bits == 32) {
            // Noise at -10 dBFS, or far down among the subnormals (a signal
            // decaying into them keeps the filter memory there).
            const float v = Uniform(seed) * (c.signal == Signal::Subnormal ? 2e-39f : 0.3f);
            std::memcpy(&in[i], &v, 4);
        } else {
            for (size_t j = 0; j < bytes; ++j) in[i + j] = static_cast<unsigned char>(Next(seed));
            in[i + bytes - 1] = static_cast<unsigned char>(static_cast<signed char>(in[i + bytes - 1]) / 4);
        }
    }
    const void* inPlanes[2] = {in.data(), in.data() + in.size() / 2};
    void* outPlanes[2] = {out.data(), out.data() + out.size() / 2};
    const void* input = c.interleaved ? static_cast<const void*>(in.data()) : static_cast<const void*>(inPlanes);
    void* output = c.interleaved ? static_cast<void*>(out.data()) : static_cast<void*>(outPlanes);
    for (auto _ : state) {
        Process(input, output, e, static_cast<uint16_t>(c.block));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = c.block;
    Deallocate(e);
    UseCascadeVariant(before);
}

// The scalar kernel on both channels, ten sections, as Process would run it.
void BM_ScalarKernel(benchmark::State& state, int sections, int block) {
    // Each channel has a bank of its own, while both runs share one input and one output buffer;
    // the second run overwrites the first result, which only the timing loop sees.
    CascadeBank left{}, right{};
    const EqSettings s = Settings(sections);
    BuildCascade(&left, s.bands, 48000, sections);
    BuildCascade(&right, s.bands, 48000, sections);
    std::vector<float> x(static_cast<size_t>(block)), y(x.size());
    uint64_t seed = 7;
    for (float& v : x) v = Uniform(seed) * 0.3f;
    for (auto _ : state) {
        RunCascadeScalar(&left, x.data(), y.data(), block, sections);
        RunCascadeScalar(&right, x.data(), y.data(), block, sections);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // A frame is one sample of each channel, so the two kernel runs of an iteration count as block
    // frames and not twice that. The figure then compares directly with the stereo ones.
    state.counters["frames"] = block;
}

// Noise at -10 dBFS on both channels for the kernels alone (channels drawn
// in turn, frame by frame).
void FillKernelInput(bench::PlanarStereo* x) {
    uint64_t seed = 8;
    for (size_t i = 0; i < x->in[0].size(); ++i) x->in[0][i] = Uniform(seed) * 0.3f, x->in[1][i] = Uniform(seed) * 0.3f;
}

// The wavefront kernel alone (best variant), both channels, as ApplyEq runs it.
void BM_WavefrontKernel(benchmark::State& state, int sections, int block) {
    CascadeBank left{}, right{};
    const EqSettings s = Settings(sections);
    BuildCascade(&left, s.bands, 48000, sections);
    BuildCascade(&right, s.bands, 48000, sections);
    bench::PlanarStereo x(static_cast<size_t>(block));
    FillKernelInput(&x);
    for (auto _ : state) {
        RunCascadePairWith(BestCascadeVariant(), &left, &right, x.inPlanes, x.outPlanes, block, sections);
        benchmark::DoNotOptimize(x.out[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = block;
}

// The same for the double cascade of the double mode.
void BM_WavefrontKernelDouble(benchmark::State& state, int sections, int block) {
    DoubleBank left{}, right{};
    const EqSettings s = Settings(sections);
    BuildCascadeDouble(&left, s.bands, 48000, sections);
    BuildCascadeDouble(&right, s.bands, 48000, sections);
    bench::PlanarStereo x(static_cast<size_t>(block));
    FillKernelInput(&x);
    for (auto _ : state) {
        RunCascadeDoublePairWith(BestCascadeVariant(), &left, &right, x.inPlanes, x.outPlanes, block, sections);
        benchmark::DoNotOptimize(x.out[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = block;
}

// One section's recursion step per frame: y = (S + a1*y) + P, where S and P
// do not depend on y. Its latency (a multiply and two adds) bounds any
// cascade that runs its sections side by side.
void BM_RecursionFloor(benchmark::State& state) {
    constexpr int Steps = 1024;
    std::vector<float> s(Steps), p(Steps);
    uint64_t seed = 9;
    for (int i = 0; i < Steps; ++i) s[i] = Uniform(seed), p[i] = Uniform(seed) * 0.1f;
    // With a1 at 0.5, s within 1 and p within 0.1, y cannot grow past (1 + 0.1) / (1 - 0.5) = 2.2,
    // so the loop stays among ordinary values however long it runs.
    float a1 = 0.5f, y = 0.1f;
    // Hides the value of a1 from the optimiser, which could otherwise build the constant 0.5 into
    // the loop and time a different operation.
    benchmark::DoNotOptimize(a1);
    for (auto _ : state) {
        for (int i = 0; i < Steps; ++i) {
            // Each step needs the y of the step before, so steps cannot overlap and the time is
            // latency, not throughput. The parentheses put both additions after the multiply on
            // that chain; adding s and p first would leave only one dependent addition and a floor
            // that is too low.
            y = (s[i] + a1 * y) + p[i];
        }
        benchmark::DoNotOptimize(y);
    }
    state.counters["frames"] = Steps;
}

// A plain copy of a block's bytes (float stereo), the flat path's yardstick.
// Source and destination are 64-byte aligned and 8 KiB + 1 KiB apart: glibc's
// memcpy on some processors runs many times slower when the two sit just a
// few bytes apart modulo 4 KiB, and the yardstick should not be that case.
void BM_MemoryCopy(benchmark::State& state, int block) {
    const size_t size = static_cast<size_t>(block) * 8;
    // Room for both blocks, the gap and the alignment. For 1024 frames size is 8192 and the vector
    // 24640 bytes, while at most 63 + 8192 + 1024 + 8192 = 17471 are used.
    std::vector<unsigned char> space(2 * size + 8192 + 64);
    // Rounds the address up to the next multiple of 64: an address ending in 16 gives 16 + 63 =
    // 79, and clearing the low six bits leaves 64. An aligned address stays where it is.
    auto* a = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(space.data()) + 63) & ~uintptr_t{63});
    // At 1024 frames the copy starts 8192 + 1024 = 9216 bytes after the source, which is 1024
    // modulo 4096. The distance follows the block size, so another size needs this checked again.
    unsigned char* b = a + size + 1024;
    std::memset(a, 1, size);
    for (auto _ : state) {
        std::memcpy(b, a, size);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = block;
}

// RegisterAll and PrintSummary both walk these two lists, so the main table has a benchmark behind
// each cell. The shorter lists written out in loops elsewhere have to be kept equal by hand.
const int Sections[] = {0, 1, 3, 5, 10};
const int Blocks[] = {64, 128, 480, 1024};

void PrintSummary(const bench::FastestCollector& t) {
    const auto at = [&](const std::string& name) { return t.NsPerFrame(name); };
    const auto fastest = [&](const std::string& name) {
        double best = std::nan("");
        for (int k = 0; k < 4; ++k) best = std::fmin(best, at(name + "/" + std::to_string(k)));
        return best;
    };
    std::printf("\nProcess, ns per stereo frame (fastest of the repetitions), best variant: %s\n",
                BestCascadeVariant() == CascadeVariant::Avx2 ? "AVX2" : "SSE2");
    std::printf("%-16s %8s %8s %8s %8s\n", "format sections", "64", "128", "480", "1024");
    for (int bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            for (int s : Sections) {
                std::printf("%2d-bit %-6s s%-2d", bits, interleaved ? "inter" : "planar", s);
                for (int b : Blocks) {
                    std::printf(" %8.2f", at(CaseName({bits, interleaved, s, b, CascadeVariant::Avx2, Signal::Noise})));
                }
                std::printf("\n");
            }
        }
    }
    std::printf("\nDouble mode (ParamPrecision), ns per stereo frame, interleaved\n");
    std::printf("%-16s %8s %8s\n", "format sections", "128", "1024");
    for (int bits : {16, 24, 32}) {
        for (int s : {1, 3, 5, 10}) {
            std::printf("%2d-bit inter  s%-2d", bits, s);
            for (int b : {128, 1024}) {
                std::printf(" %8.2f", at(CaseName({bits, true, s, b, CascadeVariant::Avx2, Signal::Noise, PrecisionDouble})));
            }
            std::printf("\n");
        }
    }
    const double floor = fastest("RecursionFloor");
    std::printf("\nPer-channel settings (ParamChannelSettings), ns per stereo frame, interleaved, 1024 frames:\n"
                "one setting for both / left and right apart / mid and side (ratios to the first)\n");
    for (uint32_t precision : {PrecisionSingle, PrecisionDouble}) {
        for (int bits : {16, 24, 32}) {
            for (int s : {1, 3, 10}) {
                ProcessCase c{bits, true, s, 1024, CascadeVariant::Avx2, Signal::Noise, precision};
                const double shared = at(CaseName(c));
                c.channels = Channels::LeftRight;
                const double lr = at(CaseName(c));
                c.channels = Channels::MidSide;
                const double ms = at(CaseName(c));
                std::printf("%s %2d-bit s%-2d %8.2f %8.2f (%.2f) %8.2f (%.2f)\n",
                            precision == PrecisionDouble ? "double" : "single", bits, s, shared, lr, lr / shared, ms,
                            ms / shared);
            }
        }
    }

    std::printf("\nrecursion floor (multiply, add, add): %.2f ns per frame\n", floor);
    std::printf("scalar kernel alone, 10 sections, 1024 frames: %.2f ns per frame\n", at("ScalarKernel/s10/b1024"));
    for (int s : {1, 3, 10}) {
        const std::string k = "WavefrontKernel/s" + std::to_string(s);
        std::printf("wavefront kernel alone, %2d sections: %.2f ns per frame at 128 frames, %.2f at 1024 (%.2f x floor)\n",
                    s, at(k + "/b128"), at(k + "/b1024"), at(k + "/b1024") / floor);
    }
    for (int s : {1, 3, 10}) {
        const std::string k = "WavefrontKernelDouble/s" + std::to_string(s) + "/b1024";
        std::printf("double wavefront kernel alone, %2d sections: %.2f ns per frame at 1024 (%.2f x floor)\n", s, at(k),
                    at(k) / floor);
    }
    for (int bits : {24, 32}) {
        const auto d = [&](CascadeVariant v) {
            return at(CaseName({bits, true, 10, 1024, v, Signal::Noise, PrecisionDouble}));
        };
        std::printf("double mode, %s interleaved, 10 sections, 1024: scalar path %.2f, SSE2 %.2f ns per frame\n",
                    bits == 24 ? "24-bit" : "float", d(CascadeVariant::Scalar), d(CascadeVariant::Sse2));
    }
    std::printf("memory copy of 1024 float frames: %.3f ns per frame\n\n", fastest("MemoryCopy/b1024"));

    struct Ratio {
        const char* what;
        double value;
        double target;
        bool atLeast;
    };
    const auto p = [&](int bits, int s, int b, CascadeVariant v, Signal sig = Signal::Noise) {
        return at(CaseName({bits, true, s, b, v, sig}));
    };
    const auto d = [&](int bits, int s, int b, CascadeVariant v) {
        return at(CaseName({bits, true, s, b, v, Signal::Noise, PrecisionDouble}));
    };
    const CascadeVariant best = CascadeVariant::Avx2, scalar = CascadeVariant::Scalar, sse2 = CascadeVariant::Sse2;
    // Each ratio against a yardstick measured in this run (the recursion
    // floor, a memory copy, the same path at another block size or in the
    // other precision), never against this library's own slower paths,
    // whose speed varies far more between processors than the floor does.
    const auto blockCost = [&](int bits, int block, bool dbl) {
        const auto q = [&](int b) { return dbl ? d(bits, 10, b, best) : p(bits, 10, b, best); };
        return q(block) / q(1024);
    };
    const Ratio ratios[] = {
        {"float interleaved, 10 sections, 1024: times the floor", p(32, 10, 1024, best) / floor, 1.7, false},
        {"24-bit interleaved, 10 sections, 1024: times the floor", p(24, 10, 1024, best) / floor, 1.7, false},
        {"24-bit interleaved, 1 section, 1024: times the floor", p(24, 1, 1024, best) / floor, 1.3, false},
        {"24-bit interleaved, 3 sections, 1024: times the floor", p(24, 3, 1024, best) / floor, 1.3, false},
        {"float interleaved, 1 section, 1024: times the floor", p(32, 1, 1024, best) / floor, 1.3, false},
        {"float interleaved, 3 sections, 1024: times the floor", p(32, 3, 1024, best) / floor, 1.3, false},
        {"float interleaved, flat, 1024: times a memory copy", p(32, 0, 1024, best) / fastest("MemoryCopy/b1024"), 3, false},
        {"float, 10 sections, 1024: subnormal signal over noise", p(32, 10, 1024, best, Signal::Subnormal) / p(32, 10, 1024, best), 1.1, false},
        {"double mode, 24-bit interleaved, 10 sections, 1024: times single mode", d(24, 10, 1024, best) / p(24, 10, 1024, best), 1.7, false},
        {"double mode, float interleaved, 10 sections, 1024: times single mode", d(32, 10, 1024, best) / p(32, 10, 1024, best), 1.7, false},
        {"double mode, float interleaved, 10 sections, 1024: times the floor", d(32, 10, 1024, best) / floor, 3.0, false},
        {"float, 10 sections: 64-frame blocks over 1024, per frame", blockCost(32, 64, false), 1.4, false},
        {"float, 10 sections: 128-frame blocks over 1024, per frame", blockCost(32, 128, false), 1.2, false},
        {"24-bit, 10 sections: 64-frame blocks over 1024, per frame", blockCost(24, 64, false), 1.4, false},
        {"24-bit, 10 sections: 128-frame blocks over 1024, per frame", blockCost(24, 128, false), 1.2, false},
        {"double mode, float, 10 sections: 64-frame blocks over 1024", blockCost(32, 64, true), 1.4, false},
        {"double mode, float, 10 sections: 128-frame blocks over 1024", blockCost(32, 128, true), 1.2, false},
        {"SSE2 only, 24-bit interleaved, 10 sections, 1024: times the floor", p(24, 10, 1024, sse2) / floor, 3.5, false},
    };
    std::printf("scalar path (scalar kernel and conversions), 24-bit / float interleaved, 10 sections, 1024: "
                "%.2f / %.2f ns per frame\n\n", p(24, 10, 1024, scalar), p(32, 10, 1024, scalar));
    std::printf("%-74s %7s %8s\n", "ratio", "value", "target");
    for (const Ratio& r : ratios) {
        if (!(r.value > 0)) {
            std::printf("%-74s %7s (a benchmark it needs was not run)\n", r.what, "n/a");
            continue;
        }
        const bool met = r.atLeast ? r.value >= r.target : r.value <= r.target;
        std::printf("%-74s %7.2f %s%-6.1f %s\n", r.what, r.value, r.atLeast ? ">=" : "<=", r.target, met ? "met" : "MISSED");
    }
}

void RegisterAll() {
    std::vector<ProcessCase> cases;
    for (int bits : {16, 24, 32}) {
        for (bool interleaved : {true, false}) {
            for (int s : Sections) {
                for (int b : Blocks) cases.push_back({bits, interleaved, s, b, CascadeVariant::Avx2, Signal::Noise});
            }
        }
    }
    for (int bits : {24, 32}) {
        for (int s : {1, 3, 10}) {
            for (int b : {128, 1024}) {
                cases.push_back({bits, true, s, b, CascadeVariant::Scalar, Signal::Noise});
                cases.push_back({bits, true, s, b, CascadeVariant::Sse2, Signal::Noise});
            }
        }
    }
    cases.push_back({32, true, 10, 1024, CascadeVariant::Avx2, Signal::Subnormal});
    for (int bits : {16, 24, 32}) {
        for (int s : {1, 3, 5, 10}) {
            for (int b : {64, 128, 1024}) {
                if (b == 64 && s != 10) continue;
                cases.push_back({bits, true, s, b, CascadeVariant::Avx2, Signal::Noise, PrecisionDouble});
            }
        }
    }
    // Per-channel settings beside the same-on-both cases above.
    for (int bits : {16, 24, 32}) {
        for (int s : {1, 3, 10}) {
            for (uint32_t precision : {PrecisionSingle, PrecisionDouble}) {
                for (Channels ch : {Channels::LeftRight, Channels::MidSide}) {
                    cases.push_back({bits, true, s, 1024, CascadeVariant::Avx2, Signal::Noise, precision, ch});
                }
            }
        }
    }
    for (int bits : {24, 32}) {
        cases.push_back({bits, true, 10, 1024, CascadeVariant::Scalar, Signal::Noise, PrecisionDouble});
        cases.push_back({bits, true, 10, 1024, CascadeVariant::Sse2, Signal::Noise, PrecisionDouble});
    }
    for (const ProcessCase& c : cases) benchmark::RegisterBenchmark(CaseName(c).c_str(), BM_Process, c);
    for (int s : {1, 3, 10}) {
        benchmark::RegisterBenchmark(("ScalarKernel/s" + std::to_string(s) + "/b1024").c_str(), BM_ScalarKernel, s, 1024);
        for (int b : {128, 1024}) {
            benchmark::RegisterBenchmark(("WavefrontKernel/s" + std::to_string(s) + "/b" + std::to_string(b)).c_str(),
                                         BM_WavefrontKernel, s, b);
        }
        benchmark::RegisterBenchmark(("WavefrontKernelDouble/s" + std::to_string(s) + "/b1024").c_str(),
                                     BM_WavefrontKernelDouble, s, 1024);
    }
    // The yardsticks four times each, spread among the others by the
    // interleaving, so that a slow spell of the machine cannot set them.
    for (int k = 0; k < 4; ++k) {
        benchmark::RegisterBenchmark(("RecursionFloor/" + std::to_string(k)).c_str(), BM_RecursionFloor);
        benchmark::RegisterBenchmark(("MemoryCopy/b1024/" + std::to_string(k)).c_str(), BM_MemoryCopy, 1024);
    }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv, RegisterAll, PrintSummary); }
