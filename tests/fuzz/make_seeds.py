#!/usr/bin/env python3
"""Writes the seed corpus: a few scripts spelled out call by call in the
byte language the targets read (see fuzz_support.h), plus random inputs of
assorted lengths from a fixed seed. Rerun after changing how a target reads
its input (keeping the regression_* files: inputs that once failed);
libFuzzer grows the corpus from here."""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v & 0xffffffff)


def raw_float(f):
    return bytes([255]) + struct.pack('<f', f)  # Float(): raw bits


def bands(count, shape_flags=0):
    # SettingsBlock with a usable band-form header, every band plausible.
    out = bytes([64 | shape_flags, count])
    types = [11, 17, 16, 2, 6, 40, 14, 12, 13, 15]
    for k in range(count):
        out += bytes([1]) + u16(100 + 900 * k)       # frequency
        out += bytes([1, 16])                        # Q 1.1
        out += bytes([1, (6 + 3 * k) & 0xff])        # gain
        out += bytes([1, [1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40].index(types[k % 10])])
    return out


def coefficients(count):
    out = bytes([64 | 2, count])
    for _ in range(count * 5):
        out += bytes([1, 20])
    return out


def write(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def call_scripts():
    init = lambda slot, bits_index, layout: bytes([0 | (slot << 7), bits_index, 1, layout, 0])
    setp = lambda slot, id_index, block: bytes([2 | (slot << 7), id_index, 1]) + block
    run = lambda slot, frames, how=0: bytes([5 | (slot << 7), 250]) + u16(frames) + u32(7) + bytes([how])
    get = lambda slot, id_index: bytes([4 | (slot << 7), id_index])
    reinit = lambda slot, bits_index, channels, layout: bytes([1 | (slot << 7), bits_index, 1, channels, layout, 0])
    fade = bytes([0]) + u16(0x0001) + u16(0x0001)    # flags 0x10001 (random-u32 branch)
    for bits in range(3):
        for layout in (0, 1):
            s = init(0, bits, layout) + setp(0, 3, bands(3)) + run(0, 700)
            s += setp(0, 2, bytes([0, 10])) + setp(0, 1, bytes([1]) + u32(0x10001)) + run(0, 2000, 1)
            s += get(0, 1) + get(0, 2) + setp(0, 3, coefficients(2)) + run(0, 300)
            s += reinit(0, bits, 4, 1) + run(0, 100) + setp(0, 0, b'') + run(0, 50, 0x10) + run(0, 50, 0x20)
            s += init(1, bits, 1 - layout) + run(1, 3000) + bytes([7]) + run(0, 10)
            write('call_script', f'script_{bits}_{layout}', s)
    # Refused headers: count above ten, coefficient form with a NaN count.
    bad = init(0, 0, 1) + bytes([2, 3, 1, 0]) + raw_float(0.0) + raw_float(11.0) + raw_float(0.0)
    bad += bytes([2, 3, 1, 0]) + raw_float(0.0) + raw_float(float('nan')) + raw_float(1.0) + run(0, 64)
    write('call_script', 'refused_headers', bad)


def processes():
    for bits in range(3):
        for layout in (0, 1, 3):
            for what in (0x07, 0x1f, 0x0a):
                s = bytes([bits, layout, 3, 0, what]) + bands(4) + u32(0x10001) + bytes([0, 5])
                kernels = (bits * 3 + layout) % 9  # A's kernel in bits 0-1, B's in 2-3
                s += bytes([250]) + u16(65535 if what == 0x1f else 5000) + bytes([2, kernels]) + u32(99) + bytes([30, 40])
                write('process', f'process_{bits}_{layout}_{what:02x}', s)


def metamorphic():
    for bits in range(3):
        for mode in (0, 1, 2, 3, 7):
            s = bytes([bits, 0, mode, (bits + mode) % 9]) + u32(bits * 8 + mode)
            s += bytes([1]) + bands(5) + bytes([0]) + u16(2500) + bytes([3, 200]) + u16(900) + bytes([255])
            s += bytes([2 | 4, 20]) + u32(0x10001) + bytes([0]) + u16(800) + bytes([10] * 80)
            s += bytes([1]) + coefficients(3) + bytes([0]) + u16(1500) + bytes([130]) + u16(700) + bytes([255])
            write('metamorphic', f'stream_{bits}_{mode}', s)


def randoms():
    rng = random.Random(6)
    for target in ('call_script', 'process', 'metamorphic'):
        for i in range(16):
            n = rng.choice([8, 32, 128, 512, 2048])
            write(target, f'random_{i:02d}', bytes(rng.randrange(256) for _ in range(n)))


call_scripts()
processes()
metamorphic()
randoms()
