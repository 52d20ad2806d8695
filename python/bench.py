"""One benchmark run: stereq's Python process() against scipy.signal.sosfilt,
ten second-order sections at 48 kHz on a stereo float32 stream, in one call
and in 1024-frame calls (filter state carried), with sosfilt's sections in
float32 and in float64. Prints ns per stereo frame, the ratios against the
targets, and the per-call overhead of process() in microseconds. Timings are
the best of several repeats within this one run (the machine may be shared).

    python3 python/bench.py [--seconds S] [--repeats R]
"""
import argparse
import time

import numpy as np
from scipy import signal

import stereq

RATE = 48000
BLOCK = 1024
# Ten peaking bands and a preamp (folded into the sections): ten sections in
# the coefficient form, whose coefficients give sosfilt the very same filter.
PRESET = "Preamp: -6 dB\n" + "".join(
    f"Filter {i + 1}: ON PK Fc {31.25 * 2 ** i:g} Hz Gain {(-1) ** i * (3 + i % 4)} dB Q {0.7 + 0.25 * i:.2f}\n"
    for i in range(10))


def sections(eq):
    words = eq.settings.array()
    assert eq.settings.coefficient_form and eq.settings.sections == 10, eq.settings
    sos = []
    for k in range(eq.settings.sections):
        b0, b1, b2, neg_a1, neg_a2 = words[3 + 5 * k:8 + 5 * k]
        sos.append([b0, b1, b2, 1.0, -neg_a1, -neg_a2])
    return np.array(sos, np.float64)


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0, help="length of the stream (default 10 s)")
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    frames = int(args.seconds * RATE) // BLOCK * BLOCK
    rng = np.random.default_rng(1)
    x = (0.25 * rng.standard_normal((frames, 2))).astype(np.float32)
    chunks = [x[i:i + BLOCK] for i in range(0, frames, BLOCK)]

    eq = stereq.Equalizer(RATE, preset_text=PRESET, precision="single")  # float32 against float32
    sos64 = sections(eq)
    sos32 = sos64.astype(np.float32)
    ns = 1e9 / frames

    def stereq_one():
        eq.process(x)

    def stereq_blocks():
        for c in chunks:
            eq.process(c)

    def sos_one(sos):
        return lambda: signal.sosfilt(sos, x, axis=0)

    def sos_blocks(sos):
        def run():
            zi = np.zeros((sos.shape[0], 2, 2), sos.dtype)
            for c in chunks:
                _, zi = signal.sosfilt(sos, c, axis=0, zi=zi)
        return run

    # sosfilt in float32 computes in float32 (its sections, the signal and
    # the state all float32); check that, and that it is the same filter.
    y32 = signal.sosfilt(sos32, x, axis=0)
    assert y32.dtype == np.float32
    ours = stereq.Equalizer(RATE, preset_text=PRESET).process(x)
    err = np.abs(ours.astype(np.float64) - signal.sosfilt(sos64, x.astype(np.float64), axis=0)).max()

    results = {}
    for name, fn in [("stereq, one call", stereq_one), ("stereq, 1024-frame calls", stereq_blocks),
                     ("sosfilt float32, one call", sos_one(sos32)),
                     ("sosfilt float32, 1024-frame calls", sos_blocks(sos32)),
                     ("sosfilt float64, one call", sos_one(sos64)),
                     ("sosfilt float64, 1024-frame calls", sos_blocks(sos64))]:
        fn()  # warm up
        results[name] = best(fn, args.repeats) * ns

    tiny = np.zeros((1, 2), np.float32)
    calls = 20000

    def tiny_calls():
        for _ in range(calls):
            eq.process(tiny)

    overhead_us = best(tiny_calls, 3) / calls * 1e6
    block_call_us = results["stereq, 1024-frame calls"] * BLOCK / 1000
    engine_share_us = results["stereq, one call"] * BLOCK / 1000

    print(f"ten sections, {RATE} Hz stereo float32, {frames} frames ({frames / RATE:.1f} s), best of {args.repeats}")
    print(f"stereq vs sosfilt float64, largest difference: {err:.2e} (the same filter)")
    print()
    print(f"{'':36}{'ns per stereo frame':>20}")
    for name, v in results.items():
        print(f"{name:36}{v:20.2f}")
    print()
    rows = [
        ("vs sosfilt float32, one call", results["sosfilt float32, one call"] / results["stereq, one call"], 5),
        ("vs sosfilt float32, 1024-frame calls",
         results["sosfilt float32, 1024-frame calls"] / results["stereq, 1024-frame calls"], 8),
        ("vs sosfilt float64, one call", results["sosfilt float64, one call"] / results["stereq, one call"], None),
        ("vs sosfilt float64, 1024-frame calls",
         results["sosfilt float64, 1024-frame calls"] / results["stereq, 1024-frame calls"], None),
    ]
    print(f"{'stereq speed-up':40}{'measured':>10}{'target':>10}")
    for name, ratio, target in rows:
        print(f"{name:40}{ratio:9.2f}x{('>= %dx' % target) if target else '':>10}")
    print()
    print(f"per-call overhead of process() (a 1-frame call): {overhead_us:.2f} us")
    print(f"a 1024-frame call: {block_call_us:.2f} us, of which frames at the one-call rate "
          f"{engine_share_us:.2f} us, overhead {block_call_us - engine_share_us:.2f} us")


if __name__ == "__main__":
    main()
