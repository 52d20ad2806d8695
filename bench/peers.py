#!/usr/bin/python3
"""What a user might run instead, timed in the same session as the engine's
benchmark: scipy's sosfilt over the benchmark's ten peaking bands, both
channels, in single and in double precision. Prints ns per stereo frame,
fastest of the rounds. Run pinned to the benchmark's core (scripts/bench.sh).
"""
import math
import time

import numpy as np
from scipy import signal

RATE = 48000
FRAMES = RATE * 5


def peaking(f, q, gain_db):
    a = 10 ** (gain_db / 40)
    w = 2 * math.pi * f / RATE
    alpha = math.sin(w) / (2 * q)
    b = [1 + alpha * a, -2 * math.cos(w), 1 - alpha * a]
    d = [1 + alpha / a, -2 * math.cos(w), 1 - alpha / a]
    return [x / d[0] for x in b] + [1.0, d[1] / d[0], d[2] / d[0]]


def bands():
    # As the engine's benchmark: from 40 Hz up by 1.9, Q 1.4, +5 / -6 dB.
    f, sos = 40.0, []
    for k in range(10):
        sos.append(peaking(f, 1.4, -6.0 if k % 2 else 5.0))
        f *= 1.9
    return np.array(sos)


def fastest(run, rounds=7):
    best = math.inf
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best * 1e9 / FRAMES


def main():
    rng = np.random.default_rng(1)
    for name, dtype in (("single", np.float32), ("double", np.float64)):
        x = (rng.uniform(-0.3, 0.3, (2, FRAMES))).astype(dtype)
        sos = bands().astype(dtype)
        ns = fastest(lambda: signal.sosfilt(sos, x, axis=-1))
        print(f"scipy sosfilt, 10 sections, {name} precision: {ns:.2f} ns per stereo frame")


if __name__ == "__main__":
    main()
