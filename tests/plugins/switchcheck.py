#!/usr/bin/python3
"""What a switch while playing must sound like, from a recording.

  switchcheck.py IN.wav OUT.wav A.wav B.wav
      OUT (a recording, delayed) plays A (bit for bit), then crossfades to B
      (every sample between A's and B's, for at most 100 ms), plays B (within
      -80 dBFS, 100 ms after the switch on), then crossfades to IN (the
      bypass) and plays IN bit for bit. Prints where each switch happened
      and from where B's very samples came out.
"""
import sys

import numpy as np

from wavcompare import RATE, onset, read_wav

FADE = RATE // 10        # a switch is over within 100 ms
CLOSE = 10 ** (-80 / 20)


def between(y, a, b, tol=CLOSE):
    return bool(np.all((y >= np.minimum(a, b) - tol) & (y <= np.maximum(a, b) + tol)))


def main():
    x, _, _ = read_wav(sys.argv[1])
    out, _, _ = read_wav(sys.argv[2])
    a, _, _ = read_wav(sys.argv[3])
    b, _, _ = read_wav(sys.argv[4])
    n = min(x.shape[0], a.shape[0], b.shape[0])
    x, a, b = x[:n], a[:n], b[:n]
    start, late = onset(a), onset(out)
    if late is None:
        print("FAIL: no signal recorded")
        return 1
    best = None
    for lag in range(max(0, late - start - 16), late - start + 17):
        err = np.sum((out[start + lag:start + lag + RATE // 4] - a[start:start + RATE // 4]) ** 2)
        if best is None or err < best[1]:
            best = (lag, err)
    lag = best[0]
    y = out[lag:lag + n]
    if y.shape[0] < n:
        print(f"FAIL: the recording ends {n - y.shape[0]} frames early (the stream was cut?)")
        return 1
    off_a = np.nonzero(np.any(y != a, axis=1))[0]
    if off_a.size == 0:
        print("FAIL: the recording never left A (the switch was not heard)")
        return 1
    s1 = int(off_a[0])
    after = s1 + FADE
    # The bypass: the first frame after that far from B (the warmed-up
    # chain is within -130 dBFS of B by then).
    off_b = np.nonzero(np.any(np.abs(y[after:] - b[after:]) > 1e-5, axis=1))[0]
    if off_b.size == 0:
        print("FAIL: the bypass was not heard")
        return 1
    s2 = after + int(off_b[0])
    ok = True
    def check(cond, what):
        nonlocal ok
        print(("ok: " if cond else "FAIL: ") + what)
        ok = ok and cond
    check(s1 > RATE // 4, f"A bit for bit until the switch at {s1 / RATE:.3f} s (delay {lag} frames)")
    check(between(y[s1:after], a[s1:after], b[s1:after]), "the switch to B crossfades (every sample between A's and B's)")
    worst = float(np.max(np.abs(y[after:s2] - b[after:s2]))) if s2 > after else 1.0
    check(s2 - s1 > RATE // 2 and worst < CLOSE,
          f"B from 100 ms after the switch to the bypass at {s2 / RATE:.3f} s: worst {20 * np.log10(max(worst, 1e-30)):.1f} dBFS")
    same = np.all(y[after:s2] == b[after:s2], axis=1)
    print(f"B's very samples in {100 * same.mean():.1f}% of the frames from 100 ms after the switch; "
          f"worst after 500 ms {20 * np.log10(max(float(np.max(np.abs(y[s1 + RATE // 2:s2] - b[s1 + RATE // 2:s2]))), 1e-30)):.1f} dBFS")
    check(between(y[s2:s2 + FADE], b[s2:s2 + FADE], x[s2:s2 + FADE]), "the bypass crossfades (between B and IN)")
    end = n - RATE // 5
    check(bool(np.all(y[s2 + FADE:end] == x[s2 + FADE:end])), "then IN bit for bit (bypassed)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
