#!/usr/bin/python3
"""Test signals and output comparisons for the plugin host tests.

  wavcompare.py make OUT.wav SECONDS "TONES_L" "TONES_R"
      48 kHz stereo 32-bit float: the tones (Hz, -20 dBFS each) on each
      channel, plus quiet deterministic noise so that no block of the signal
      repeats (a repeated or dropped block must not look right).
  wavcompare.py exact REF.wav OUT.wav "TONES_L" "TONES_R"
      OUT holds REF's float samples, bit for bit, frame for frame.
  wavcompare.py tones REF.wav OUT.wav "TONES_L" "TONES_R"
      For hosts that delay, pad or convert: OUT is aligned to REF by the
      signal's onset; then each tone's gain relative to REF is within 0.01 dB
      and no 10 ms window departs from REF by more than -30 dB (what a
      dropped, repeated or zeroed block does); all of REF must be there.

Reads PCM 16/24/32-bit and float 32/64 WAV, extensible headers included,
and streams whose sizes were never filled in (a recorder stopped by a signal).
"""
import struct
import sys

import numpy as np

RATE = 48000
TONE_AMPLITUDE = 0.1
NOISE_AMPLITUDE = 0.003
TOLERANCE_DB = 0.01
# A host that changes the samples slightly (sox's 24-bit steps) changes how
# the single-precision filters round, and near-unit-circle poles (the 30 Hz
# high-pass, the Q 30 notch) turn that into differences around -50 dB. A
# dropped, repeated or zeroed block of 64 frames costs a 10 ms window about
# -9 dB; -30 dB lies safely between.
GLITCH_DB = -30.0
WINDOW = RATE // 100
EDGE = RATE // 5


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            chunk = data[pos + 8:pos + 8 + size]
            tag, channels, rate = struct.unpack("<HHI", chunk[:8])
            bits = struct.unpack("<H", chunk[14:16])[0]
            if tag == 0xFFFE and len(chunk) >= 26:
                tag = struct.unpack("<H", chunk[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            end = len(data) if size in (0, 0xFFFFFFFF) or pos + 8 + size > len(data) else pos + 8 + size
            body = data[pos + 8:end]
            break
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    frame = bits // 8 * channels
    body = body[:len(body) // frame * frame]
    if tag == 3 and bits == 32:
        x = np.frombuffer(body, "<f4")
    elif tag == 3 and bits == 64:
        x = np.frombuffer(body, "<f8")
    elif tag == 1 and bits == 16:
        x = np.frombuffer(body, "<i2") / 32768.0
    elif tag == 1 and bits == 32:
        x = np.frombuffer(body, "<i4") / 2147483648.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(body, np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
    else:
        raise SystemExit(f"{path}: format {tag}/{bits} bits not read here")
    return x.reshape(-1, channels), rate, (tag, bits)


def write_float_wav(path, x, rate):
    payload = np.ascontiguousarray(x, "<f4").tobytes()
    channels = x.shape[1]
    frames = x.shape[0]
    # A float format chunk carries cbSize, and a fact chunk the frame count.
    fmt = b"fmt " + struct.pack("<IHHIIHHH", 18, 3, channels, rate, rate * channels * 4, channels * 4, 32, 0)
    fact = b"fact" + struct.pack("<II", 4, frames)
    body = b"WAVE" + fmt + fact + b"data" + struct.pack("<I", len(payload))
    header = b"RIFF" + struct.pack("<I", len(body) + len(payload)) + body
    with open(path, "wb") as f:
        f.write(header + payload)


def make(path, seconds, tones_l, tones_r):
    n = int(round(float(seconds) * RATE))
    t = np.arange(n) / RATE
    rng = np.random.default_rng(20261223)
    x = np.zeros((n, 2))
    for c, tones in enumerate((tones_l, tones_r)):
        for f in tones:
            x[:, c] += TONE_AMPLITUDE * np.sin(2 * np.pi * f * t)
        x[:, c] += NOISE_AMPLITUDE * rng.uniform(-1, 1, n)
    write_float_wav(path, x.astype(np.float32), RATE)
    return 0


def tone_amplitude(x, freq, rate):
    n = np.arange(x.shape[0])
    return np.abs(np.exp(-2j * np.pi * freq * n / rate) @ x) * 2 / x.shape[0]


def exact(ref_path, out_path):
    ref, rr, rf = read_wav(ref_path)
    out, ro, of = read_wav(out_path)
    if of != (3, 32) or rf != (3, 32):
        print(f"FAIL exact: both files must be 32-bit float (ref {rf}, out {of})")
        return 1
    if ref.shape != out.shape or rr != ro:
        print(f"FAIL exact: ref {ref.shape} at {rr} Hz, out {out.shape} at {ro} Hz")
        return 1
    same = ref.view(np.uint32) == out.view(np.uint32)
    if not same.all():
        frame, channel = np.argwhere(~same)[0]
        print(f"FAIL exact: {int((~same).sum())} samples differ, first at frame {frame} channel {channel}: "
              f"ref {ref[frame, channel]!r} out {out[frame, channel]!r}")
        return 1
    print(f"PASS exact: {ref.shape[0]} frames, every sample bit for bit")
    return 0


def onset(x):
    loud = np.nonzero(np.abs(x).max(axis=1) > NOISE_AMPLITUDE / 4)[0]
    return int(loud[0]) if loud.size else None


def tones(ref_path, out_path, tones_l, tones_r):
    ref, rate, _ = read_wav(ref_path)
    out, ro, _ = read_wav(out_path)
    if ro != rate or out.shape[1] != ref.shape[1]:
        print(f"FAIL tones: out is {out.shape[1]} channels at {ro} Hz, ref {ref.shape[1]} at {rate} Hz")
        return 1
    a, b = onset(ref), onset(out)
    if b is None:
        print(f"FAIL tones: no signal in the output ({out.shape[0]} frames)")
        return 1
    # The onset gives the delay to within a few frames; the exact one is
    # where the output matches the reference best over the first half second.
    probe = slice(a, a + RATE // 2)
    best = None
    for lag in range(max(0, b - a - 16), b - a + 17):
        if lag + probe.stop > out.shape[0]:
            break
        err = np.sum((out[probe.start + lag:probe.stop + lag] - ref[probe]) ** 2)
        if best is None or err < best[1]:
            best = (lag, err)
    if best is None:
        print("FAIL tones: output too short to align")
        return 1
    lag = best[0]
    if lag + ref.shape[0] > out.shape[0]:
        print(f"FAIL tones: output ends {lag + ref.shape[0] - out.shape[0]} frames before the reference does "
              f"(delay {lag}, out {out.shape[0]} frames, ref {ref.shape[0]})")
        return 1
    y = out[lag:lag + ref.shape[0]]
    identical = bool(np.array_equal(y.astype(np.float32), ref.astype(np.float32)))
    # Windows that depart from the reference.
    k = (ref.shape[0] - 2 * EDGE) // WINDOW
    seg = slice(EDGE, EDGE + k * WINDOW)
    diff = (y[seg].astype(np.float64) - ref[seg]).reshape(k, WINDOW, -1)
    level = ref[seg].astype(np.float64).reshape(k, WINDOW, -1)
    ratio = 10 * np.log10(np.maximum(np.sum(diff ** 2, axis=1), 1e-300) / np.sum(level ** 2, axis=1))
    worst = float(ratio.max())
    glitches = int(np.sum(np.any(ratio > GLITCH_DB, axis=1)))
    ok = glitches == 0
    gains = []
    for c, freqs in enumerate((tones_l, tones_r)):
        for f in freqs:
            g = 20 * np.log10(tone_amplitude(y[seg, c], f, rate) / tone_amplitude(ref[seg, c], f, rate))
            gains.append(f"{'LR'[c]} {f:g} Hz {g:+.5f}")
            ok = ok and abs(g) <= TOLERANCE_DB
    print(("PASS" if ok else "FAIL") + f" tones: delay {lag} frames; gain vs reference: " + ", ".join(gains) +
          f" dB (limit {TOLERANCE_DB}); windows departing: {glitches}/{k} (worst {worst:.1f} dB, limit {GLITCH_DB});"
          f" samples identical: {'yes' if identical else 'no'}")
    return 0 if ok else 1


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    mode = sys.argv[1]
    tl = [float(v) for v in sys.argv[4].split()]
    tr = [float(v) for v in sys.argv[5].split()]
    if mode == "make":
        return make(sys.argv[2], sys.argv[3], tl, tr)
    if mode == "exact":
        return exact(sys.argv[2], sys.argv[3])
    if mode == "tones":
        return tones(sys.argv[2], sys.argv[3], tl, tr)
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
