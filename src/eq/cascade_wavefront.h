// The wavefront cascade: both channels and every section of a bank filtered
// at once, giving the same bits as RunCascadeScalar.
//
// Why it is fast. Within one section the recursion y[n-1] -> y[n] costs a
// multiply and two dependent adds, and nothing shortens that. But section k
// at sample n needs only section k-1 at sample n and its own past, so every
// section can work at the same time on a different sample, like a pipeline:
// section k works on sample t - 2k while section k-1 works on sample t-2k+2.
// The lag of two samples (not one) matters: the path from one section's
// output through the next section's whole sum (a multiply and four adds) is
// longer than one step of the recursion, so with a lag of one the pipeline
// would wait on it every step; with two it has two steps to arrive.
//
// Lanes. A lane pair holds one section, left channel in the even lane and
// right in the odd one; a register holds Pairs sections. With V registers,
// register j holds sections j, j+V, j+2V, ..., so section k's input comes
// from the same pair of register j-1 without any shuffle; only register 0
// takes its input from register V-1 moved up by one pair, the block's input
// filling pair 0. Pairs beyond the bank's section count compute on zero
// coefficients and feed nothing that is used.
//
// Exactness. Every lane does the scalar kernel's operations in its order,
// y = (((b0*v + b1*x1) + b2*x2) + negA1*y1) + negA2*y2, each one rounded on
// its own (packed SSE arithmetic is IEEE per lane, like the scalar
// instructions). Steps where a section has no sample yet (the first 2k of a
// block) or no more (the last 2(m-1-k)) keep its state by a bitwise select.
// The history words are read from the bank's layout at the start of a block
// and written back to it at the end.
//
// This header is included by one source file per instruction set; everything
// in it has internal linkage so that code compiled for AVX2 can never be
// picked by the linker for the SSE2 build.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "cascade.h"

namespace {

// Two sections per register (SSE2; VEX-encoded when the including file is
// compiled for AVX2).
struct Ops128 {
    using Vec = __m128;
    using IVec = __m128i;
    static constexpr int32_t Pairs = 2;

    static Vec Load(const float* p) { return _mm_loadu_ps(p); }
    static IVec LoadInt(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(float* p, Vec v) { _mm_storeu_ps(p, v); }
    static Vec Zero() { return _mm_setzero_ps(); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    static Vec Add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    static Vec Select(Vec on, Vec a, Vec b) { return _mm_or_ps(_mm_and_ps(on, a), _mm_andnot_ps(on, b)); }
    // Lanes whose section has a sample at step t: lag <= t < n + lag.
    static Vec ActiveMask(IVec lag, int32_t t, int32_t n) {
        const IVec early = _mm_cmpgt_epi32(lag, _mm_set1_epi32(t));
        const IVec late = _mm_cmpgt_epi32(lag, _mm_set1_epi32(t - n));
        return _mm_castsi128_ps(_mm_andnot_si128(early, late));
    }
    // The left and right input sample in pair 0.
    static Vec Pair(float left, float right) { return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right)); }
    // Pair 0 from input, pair 1 from pair 0 of last.
    static Vec ShiftIn(Vec input, Vec last) { return _mm_movelh_ps(input, last); }
    template <int32_t P>
    static void StorePair(Vec v, float* left, float* right) {
        _mm_store_ss(left, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 2 * P)));
        _mm_store_ss(right, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 2 * P + 1)));
    }
};

template <class Ops, int32_t M>
struct Wavefront {
    using Vec = typename Ops::Vec;
    static constexpr int32_t Pairs = Ops::Pairs;
    static constexpr int32_t V = (M + Pairs - 1) / Pairs;
    static constexpr int32_t Lead = 2 * (M - 1);  // steps before the last section sees sample 0
    static constexpr int32_t OutVec = (M - 1) % V;
    static constexpr int32_t OutPair = (M - 1) / V;

    Vec b0[V], b1[V], b2[V], a1[V], a2[V];
    Vec x1[V], x2[V], y1[V], y2[V];
    // What each section computed one and two steps ago, kept moving while
    // the section itself waits or is done: a section's successor still needs
    // its last samples after it has stopped. Outside the masked steps these
    // equal y1 and y2.
    Vec d1[V], d2[V];
    typename Ops::IVec lag[V];

    static constexpr int32_t SectionAt(int32_t j, int32_t pair) { return j + pair * V; }

    // Gathers one value per lane; sections beyond M read as zero.
    template <class Get>
    static Vec Gather(int32_t j, Get get) {
        float lanes[2 * Pairs];
        for (int32_t p = 0; p < Pairs; ++p) {
            const int32_t k = SectionAt(j, p);
            lanes[2 * p] = k < M ? get(0, k) : 0.0f;
            lanes[2 * p + 1] = k < M ? get(1, k) : 0.0f;
        }
        return Ops::Load(lanes);
    }

    void Load(CascadeBank* const banks[2]) {
        for (int32_t j = 0; j < V; ++j) {
            const auto c = [&](int32_t ch, int32_t k) -> const BiquadCoeffs& { return banks[ch]->sections[k]; };
            b0[j] = Gather(j, [&](int32_t ch, int32_t k) { return c(ch, k).b0; });
            b1[j] = Gather(j, [&](int32_t ch, int32_t k) { return c(ch, k).b1; });
            b2[j] = Gather(j, [&](int32_t ch, int32_t k) { return c(ch, k).b2; });
            a1[j] = Gather(j, [&](int32_t ch, int32_t k) { return c(ch, k).negA1; });
            a2[j] = Gather(j, [&](int32_t ch, int32_t k) { return c(ch, k).negA2; });
            x1[j] = Gather(j, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k]; });
            x2[j] = Gather(j, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k + 1]; });
            y1[j] = Gather(j, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k + 2]; });
            y2[j] = Gather(j, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k + 3]; });
            int32_t lanes[2 * Pairs];
            for (int32_t p = 0; p < Pairs; ++p) {
                const int32_t k = SectionAt(j, p);
                // An unused section is never "active", so its state stays zero.
                lanes[2 * p] = lanes[2 * p + 1] = k < M ? 2 * k : INT32_MAX / 2;
            }
            lag[j] = Ops::LoadInt(lanes);
            d1[j] = d2[j] = Ops::Zero();
        }
    }

    // Section k's input history is section k-1's output history, so after a
    // whole block x1, x2 of section k+1 equal y1, y2 of section k and the
    // shared layout holds them once.
    void Save(CascadeBank* const banks[2]) const {
        for (int32_t j = 0; j < V; ++j) {
            float h1[2 * Pairs], h2[2 * Pairs], o1[2 * Pairs], o2[2 * Pairs];
            Ops::Store(h1, x1[j]);
            Ops::Store(h2, x2[j]);
            Ops::Store(o1, y1[j]);
            Ops::Store(o2, y2[j]);
            for (int32_t p = 0; p < Pairs; ++p) {
                const int32_t k = SectionAt(j, p);
                if (k >= M) {
                    continue;
                }
                for (int32_t ch = 0; ch < 2; ++ch) {
                    banks[ch]->history[2 * k] = h1[2 * p + ch];
                    banks[ch]->history[2 * k + 1] = h2[2 * p + ch];
                    if (k == M - 1) {
                        banks[ch]->history[2 * M] = o1[2 * p + ch];
                        banks[ch]->history[2 * M + 1] = o2[2 * p + ch];
                    }
                }
            }
        }
    }

    // One step: every section takes the output its predecessor made two
    // steps ago (that predecessor's y2) and makes one sample. Masked steps
    // keep the state of sections outside their sample range.
    template <bool Masked>
    inline Vec Step(Vec input, int32_t t, int32_t n) {
        const Vec* const before = Masked ? d2 : y2;
        Vec v[V];
        v[0] = Ops::ShiftIn(input, before[V - 1]);
#pragma GCC unroll 8
        for (int32_t j = 1; j < V; ++j) {
            v[j] = before[j - 1];
        }
#pragma GCC unroll 8
        for (int32_t j = 0; j < V; ++j) {
            Vec y = Ops::Mul(b0[j], v[j]);
            y = Ops::Add(y, Ops::Mul(b1[j], x1[j]));
            y = Ops::Add(y, Ops::Mul(b2[j], x2[j]));
            y = Ops::Add(y, Ops::Mul(a1[j], y1[j]));
            y = Ops::Add(y, Ops::Mul(a2[j], y2[j]));
            if constexpr (Masked) {
                d2[j] = d1[j];
                d1[j] = y;
                const Vec on = Ops::ActiveMask(lag[j], t, n);
                x2[j] = Ops::Select(on, x1[j], x2[j]);
                x1[j] = Ops::Select(on, v[j], x1[j]);
                y2[j] = Ops::Select(on, y1[j], y2[j]);
                y1[j] = Ops::Select(on, y, y1[j]);
            } else {
                x2[j] = x1[j];
                x1[j] = v[j];
                y2[j] = y1[j];
                y1[j] = y;
            }
        }
        return y1[OutVec];
    }

    // Step t feeds sample t to section 0 and completes sample t - Lead.
    void Run(const float* inL, const float* inR, float* outL, float* outR, int32_t n) {
        const int32_t total = n + Lead;
        const int32_t prologueEnd = Lead < total ? Lead : total;
        int32_t t = 0;
        for (; t < prologueEnd; ++t) {
            const Vec in = t < n ? Ops::Pair(inL[t], inR[t]) : Ops::Zero();
            const Vec y = Step<true>(in, t, n);
            (void)y;  // no section has finished a sample yet
        }
        if (t < n) {
            for (; t < n; ++t) {
                const Vec y = Step<false>(Ops::Pair(inL[t], inR[t]), t, n);
                Ops::template StorePair<OutPair>(y, outL + (t - Lead), outR + (t - Lead));
            }
            for (int32_t j = 0; j < V; ++j) {
                d1[j] = y1[j];
                d2[j] = y2[j];
            }
        }
        for (; t < total; ++t) {
            const Vec y = Step<true>(Ops::Zero(), t, n);
            Ops::template StorePair<OutPair>(y, outL + (t - Lead), outR + (t - Lead));
        }
    }
};

template <class Ops, int32_t M>
void RunWavefront(CascadeBank* const banks[2], const float* inL, const float* inR, float* outL, float* outR,
                  int32_t n) {
    Wavefront<Ops, M> w;
    w.Load(banks);
    w.Run(inL, inR, outL, outR, n);
    w.Save(banks);
}

// Chooses the instantiation for a section count of 1 to MaxSections.
template <template <int32_t> class Pick>
void RunWavefrontFor(int32_t m, CascadeBank* const banks[2], const float* inL, const float* inR, float* outL,
                     float* outR, int32_t n) {
    switch (m) {
    case 1: RunWavefront<typename Pick<1>::Ops, 1>(banks, inL, inR, outL, outR, n); break;
    case 2: RunWavefront<typename Pick<2>::Ops, 2>(banks, inL, inR, outL, outR, n); break;
    case 3: RunWavefront<typename Pick<3>::Ops, 3>(banks, inL, inR, outL, outR, n); break;
    case 4: RunWavefront<typename Pick<4>::Ops, 4>(banks, inL, inR, outL, outR, n); break;
    case 5: RunWavefront<typename Pick<5>::Ops, 5>(banks, inL, inR, outL, outR, n); break;
    case 6: RunWavefront<typename Pick<6>::Ops, 6>(banks, inL, inR, outL, outR, n); break;
    case 7: RunWavefront<typename Pick<7>::Ops, 7>(banks, inL, inR, outL, outR, n); break;
    case 8: RunWavefront<typename Pick<8>::Ops, 8>(banks, inL, inR, outL, outR, n); break;
    case 9: RunWavefront<typename Pick<9>::Ops, 9>(banks, inL, inR, outL, outR, n); break;
    default: RunWavefront<typename Pick<10>::Ops, 10>(banks, inL, inR, outL, outR, n); break;
    }
}
static_assert(MaxSections == 10, "RunWavefrontFor lists every section count");

}  // namespace
