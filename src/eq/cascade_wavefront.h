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
// right in the odd one; a register holds Pairs sections. The lanes are
// floats for CascadeBank and doubles for DoubleBank (the double mode): one
// pipeline for both, the Ops record giving the lane type. With V registers,
// register j holds sections j, j+V, j+2V, ..., so section k's input comes
// from the same pair of register j-1 without any shuffle; only register 0
// takes its input from register V-1 moved up by one pair, the block's input
// filling pair 0. Pairs beyond the bank's section count compute on zero
// coefficients and feed nothing that is used.
//
// Exactness. Every lane does the scalar kernel's operations in its order,
// y = (((b0*v + b1*x1) + b2*x2) + negA1*y1) + negA2*y2, each one rounded on
// its own (packed SSE arithmetic is IEEE per lane, like the scalar
// instructions). In the first 2k steps of a block section k has no sample
// yet and is held at the block's starting history; after its last sample it
// runs on unused (see RunWavefront). The history words are read from the
// bank's layout at the start of a block and written back to it at the end.
//
// Samples in and out. Each step takes one input frame and gives one output
// frame through a block record (FloatBlock: the float work buffers). A
// caller may pass its own, which converts its sample format inside this
// loop, frame by frame or a group between steps (see streamed_eq.h): the
// conversion then costs little, as the recursion leaves the arithmetic
// units mostly idle while it waits and work that does not depend on it
// fills them.
//
// This header is included by one source file per instruction set; everything
// in it has internal linkage so that code compiled for AVX2 can never be
// picked by the linker for the SSE2 build. An Ops record gives the
// operations on one instruction set's registers of one lane type
// (x86/wavefront_ops_sse2.h and x86/wavefront_ops_avx2.h for floats,
// x86/wavefront_double_ops.h for doubles, arm/wavefront_ops_neon.h); a frame
// is its two-lane value of a left and a right sample.
//
// An Ops record has: Value (the lane type), Vec (a register), Lag (a
// register of step counts) and Pairs; Lanes, LagLanes, Store, Zero, Mul,
// Add, Select, Broadcast (a step count in every lane), Greater (of two Lag
// registers, as a Vec mask), FromPair, ShiftIn, PairAt and FrameLane; and
// PreparedInMemoryFrom (see RunWavefront).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cascade.h"

namespace {

// Gathers one value per lane from the two banks: register j, pair p holds
// section j + p*V; sections from M on read as `unused`.
//
// `unused` is passed through an empty asm so that the compiler does not know
// it: knowing the top lanes zero, gcc zeroes them with a register-to-register
// vmovq, which the assembler may encode in a form (VEX 66 0F D6) that
// valgrind 3.19 cannot decode, and the memory checks run this code under it.
template <class Ops, int32_t M, int32_t V, class Get, class T>
inline void GatherLanes(int32_t j, T* lanes, Get get, T unused) {
    asm("" : "+r"(unused));
    for (int32_t p = 0; p < Ops::Pairs; ++p) {
        const int32_t k = j + p * V;
        lanes[2 * p] = k < M ? get(0, k) : unused;
        lanes[2 * p + 1] = k < M ? get(1, k) : unused;
    }
}

// The whole block in one function, so that the compiler keeps the state in
// registers (state held in a record in memory would put a store and a load
// on every step of the recursion).
//
// Each step finishes sample s of a section, y = (S + a1*y1) + a2*y2, and
// already forms the first part of the next sample's sum,
// S' = (b0*v[s+1] + b1*v[s]) + b2*v[s-1]: the predecessor made v[s+1] one
// step ago. Both halves then wait only on the step before (a multiply and
// two adds each), which keeps the processor's window of waiting operations
// small; the operations and their order are those of the scalar kernel.
//
// Start and end of a block. Every step updates every lane. Before a
// section's first step its state is put back to the block's starting
// history, so it enters exactly as the scalar kernel would. After its last
// sample a section just runs on (on whatever its predecessor makes, zero
// input for section 0): its successor still takes the section's last outputs
// from y1 and y2 in the following steps, and nothing it computes later
// reaches a used output. Its history is copied out at its last sample.
template <class Ops, int32_t M, class Bank, class Block>
[[gnu::flatten]] void RunWavefront(Bank* const banks[2], const Block& blockArgument, int32_t n) {
    // A copy the compiler can keep in registers: byte stores through a
    // block's host pointers could otherwise alias the caller's record.
    Block block = blockArgument;
    using Value = typename Ops::Value;
    using Vec = typename Ops::Vec;
    using Lag = typename Ops::Lag;
    constexpr int32_t Lanes = 2 * Ops::Pairs;
    constexpr int32_t V = (M + Ops::Pairs - 1) / Ops::Pairs;
    constexpr int32_t Lead = 2 * (M - 1);  // steps before the last section sees sample 0
    constexpr int32_t OutVec = (M - 1) % V;
    constexpr int32_t OutPair = (M - 1) / V;

    Vec b0[V], b1[V], b2[V], a1[V], a2[V];
    // When the state outgrows the vector registers (double lanes from four
    // registers up), what spills should be the prepared sums and the older
    // inputs, which the next step only reads, not the recursion's outputs
    // y1, y2, whose reload would lengthen every step's dependency chain:
    // those two arrays then live in memory (the empty asm makes the
    // compiler keep them there across each step).
    constexpr bool PreparedInMemory = V >= Ops::PreparedInMemoryFrom;
    constexpr size_t StateAlign = PreparedInMemory ? 32 : alignof(Vec);
    alignas(StateAlign) Vec sum[V];   // S: the first three terms of the section's next sample
    alignas(StateAlign) Vec xOld[V];  // v[s-1] for the next S
    if constexpr (PreparedInMemory) {
        asm volatile("" : : "r"(sum), "r"(xOld) : "memory");
    }
    Vec y1[V], y2[V];
    Vec xOldStart[V], y1Start[V], y2Start[V];
    Lag lag[V];       // a section's first sample, at step 2k; unused ones never start
    Vec inputBefore;  // register 0's v[s] for the next S: pair 0 the block input

#pragma GCC unroll 10
    for (int32_t j = 0; j < V; ++j) {
        Value f[Lanes];
        const auto coeffs = [&](auto field) {
            GatherLanes<Ops, M, V>(j, f, [&](int32_t ch, int32_t k) { return field(banks[ch]->sections[k]); },
                                   Value{0});
            return Ops::Lanes(f);
        };
        b0[j] = coeffs([](const auto& c) { return c.b0; });
        b1[j] = coeffs([](const auto& c) { return c.b1; });
        b2[j] = coeffs([](const auto& c) { return c.b2; });
        a1[j] = coeffs([](const auto& c) { return c.negA1; });
        a2[j] = coeffs([](const auto& c) { return c.negA2; });
        const auto history = [&](int32_t offset) {
            GatherLanes<Ops, M, V>(j, f, [&](int32_t ch, int32_t k) { return banks[ch]->history[2 * k + offset]; },
                                   Value{0});
            return Ops::Lanes(f);
        };
        if (j == 0) {
            inputBefore = history(0);
        }
        xOld[j] = xOldStart[j] = history(1);
        y1[j] = y1Start[j] = history(2);
        y2[j] = y2Start[j] = history(3);
        sum[j] = Ops::Zero();
        int32_t first[Lanes];
        GatherLanes<Ops, M, V>(j, first, [](int32_t, int32_t k) { return 2 * k; }, INT32_MAX / 2);
        lag[j] = Ops::LagLanes(first);
    }

    // Step t: section k finishes sample t - 2k and prepares sample t+1-2k.
    // Section 0 takes the block's input; section k's v[s+1] and v[s] are
    // what section k-1 made one and two steps ago. Returns the last
    // section's y1, sample t - Lead.
    const auto step = [&](Vec next) {
        if constexpr (PreparedInMemory) {
            asm volatile("" : : : "memory");
        }
        Vec u1[V], u2[V];
        u1[0] = Ops::ShiftIn(next, y1[V - 1]);
        u2[0] = inputBefore;
        inputBefore = u1[0];
#pragma GCC unroll 10
        for (int32_t j = 1; j < V; ++j) {
            u1[j] = y1[j - 1];
            u2[j] = y2[j - 1];
        }
#pragma GCC unroll 10
        for (int32_t j = 0; j < V; ++j) {
            Vec y = Ops::Add(sum[j], Ops::Mul(a1[j], y1[j]));
            y = Ops::Add(y, Ops::Mul(a2[j], y2[j]));
            Vec s = Ops::Mul(b0[j], u1[j]);
            s = Ops::Add(s, Ops::Mul(b1[j], u2[j]));
            s = Ops::Add(s, Ops::Mul(b2[j], xOld[j]));
            y2[j] = y1[j];
            y1[j] = y;
            sum[j] = s;
            xOld[j] = u2[j];
        }
        return y1[OutVec];
    };
    // Before its first sample (step 2k) a section keeps its starting output
    // history; before its first preparation (step 2k-1), its v[s-1].
    const auto holdUnstarted = [&](int32_t t) {
        const Lag now = Ops::Broadcast(t);
        const Lag next = Ops::Broadcast(t + 1);
#pragma GCC unroll 10
        for (int32_t j = 0; j < V; ++j) {
            const Vec waiting = Ops::Greater(lag[j], now);
            y1[j] = Ops::Select(waiting, y1Start[j], y1[j]);
            y2[j] = Ops::Select(waiting, y2Start[j], y2[j]);
            xOld[j] = Ops::Select(Ops::Greater(lag[j], next), xOldStart[j], xOld[j]);
        }
    };
    // Section k makes its last sample at step n-1+2k.
    Value last1[M][V * Lanes], last2[M][V * Lanes];
    const auto keepFinished = [&](int32_t t) {
        const int32_t after = t - (n - 1);
        if (after >= 0 && after % 2 == 0) {
#pragma GCC unroll 10
            for (int32_t j = 0; j < V; ++j) {
                Ops::Store(&last1[after / 2][j * Lanes], y1[j]);
                Ops::Store(&last2[after / 2][j * Lanes], y2[j]);
            }
        }
    };
    const auto input = [&](int32_t t) { return t < n ? Ops::FromPair(block.Input(t, t == n - 1)) : Ops::Zero(); };
    const auto emit = [&](Vec y, int32_t t, bool maybeLast) {
        block.Output(Ops::template PairAt<OutPair>(y), t - Lead, maybeLast && t - Lead == n - 1);
    };
    // Section 0's input history after the block: its last two inputs, which
    // the step that takes input n-1 leaves in pair 0 of inputBefore and
    // xOld[0] (from registers: the output may have overwritten the input).
    Value lastIn[2][2] = {};
    const auto keepLastInputs = [&] {
        const auto last = Ops::template PairAt<0>(inputBefore);
        const auto before = Ops::template PairAt<0>(xOld[0]);
        for (int32_t ch = 0; ch < 2; ++ch) {
            lastIn[ch][0] = Ops::FrameLane(last, ch);
            lastIn[ch][1] = Ops::FrameLane(before, ch);
        }
    };

    const int32_t total = n + Lead;
    int32_t t = -1;
    for (; t < Lead; ++t) {
        step(input(t + 1));
        holdUnstarted(t);
        keepFinished(t);  // only in blocks shorter than the pipeline
        if (t == n - 2) {
            keepLastInputs();
        }
    }
    // Steady steps: every section inside its range, the next input inside
    // the block; the output is never the last frame, the input only in the
    // final step. (A final step of its own, outside the loop, measured
    // slower.)
    if (t < n - 1) {
        // Two steps per turn let the compiler name the rotated state
        // (y2 = y1, y1 = y, ...) anew instead of copying it every step.
#pragma GCC unroll 2
        for (; t < n - 1; ++t) {
            if constexpr (requires { block.BetweenSteps(t, t); }) {
                block.BetweenSteps(t, t - Lead);
            }
            emit(step(Ops::FromPair(block.Input(t + 1, t == n - 2))), t, false);
        }
        keepLastInputs();
    }
    for (; t < total; ++t) {
        emit(step(Ops::Zero()), t, true);
        keepFinished(t);
    }

    // Section k's input history is section k-1's output history, so after a
    // whole block x1, x2 of section k equal y1, y2 of section k-1 and the
    // shared layout holds them once.
    for (int32_t k = 0; k < M; ++k) {
        const int32_t lane = (k % V) * Lanes + 2 * (k / V);
        for (int32_t ch = 0; ch < 2; ++ch) {
            banks[ch]->history[2 * k + 2] = last1[k][lane + ch];
            banks[ch]->history[2 * k + 3] = last2[k][lane + ch];
        }
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
        banks[ch]->history[0] = lastIn[ch][0];
        banks[ch]->history[1] = lastIn[ch][1];
    }
}

// Chooses the instantiation for a section count of 1 to MaxSections.
template <template <int32_t> class Pick, class Bank, class Block>
void RunWavefrontFor(int32_t m, Bank* const banks[2], const Block& block, int32_t n) {
    switch (m) {
    case 1: RunWavefront<typename Pick<1>::Ops, 1>(banks, block, n); break;
    case 2: RunWavefront<typename Pick<2>::Ops, 2>(banks, block, n); break;
    case 3: RunWavefront<typename Pick<3>::Ops, 3>(banks, block, n); break;
    case 4: RunWavefront<typename Pick<4>::Ops, 4>(banks, block, n); break;
    case 5: RunWavefront<typename Pick<5>::Ops, 5>(banks, block, n); break;
    case 6: RunWavefront<typename Pick<6>::Ops, 6>(banks, block, n); break;
    case 7: RunWavefront<typename Pick<7>::Ops, 7>(banks, block, n); break;
    case 8: RunWavefront<typename Pick<8>::Ops, 8>(banks, block, n); break;
    case 9: RunWavefront<typename Pick<9>::Ops, 9>(banks, block, n); break;
    default: RunWavefront<typename Pick<10>::Ops, 10>(banks, block, n); break;
    }
}
static_assert(MaxSections == 10, "RunWavefrontFor lists every section count");

}  // namespace
