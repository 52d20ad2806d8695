#!/usr/bin/python3
"""Instructions per frame of the AArch64 sample conversions, NEON against the
scalar loops, counted under qemu-aarch64 (speed cannot be measured under
emulation; this counts what runs, loop overhead and all, where a static
count of the scalar loops would have to pick among the compiler's versions).

    bench/conversion_instructions.py <aarch64 build folder> <source root>

Builds a small driver against the build's library objects, converts 1024
frames per case between two marker calls, and counts the guest instructions
qemu executes between them (-d in_asm,exec,nochain)."""
import glob
import os
import re
import subprocess
import sys
import tempfile

FRAMES = 1024

DRIVER = r'''
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "stream/sample_convert_isa.h"

extern "C" __attribute__((noinline)) void MarkBegin() { asm volatile(""); }
extern "C" __attribute__((noinline)) void MarkEnd() { asm volatile(""); }

int main(int argc, char** argv) {
    const int which = std::atoi(argv[1]);   // conversion
    const size_t bytes = std::atoi(argv[2]);
    const bool planar = std::atoi(argv[3]) != 0;
    const bool neon = std::atoi(argv[4]) != 0;
    const int32_t n = %(frames)d;
    std::vector<unsigned char> host(2 * n * 4 + 64);
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<float> l(n), r(n);
    for (int32_t i = 0; i < n; ++i) l[i] = 0.001f * static_cast<float>(i %% 997) - 0.5f, r[i] = -l[i];
    unsigned char* p = host.data();
    const ChannelCursor c = planar ? ChannelCursor{p, p + n * bytes, bytes} : ChannelCursor{p, p + bytes, 2 * bytes};
    const float k = bytes == 2 ? 32767.0f : 2147483648.0f;
    MarkBegin();
    switch (which) {
    case 0: neon ? (void)ReadPcmNeon(c, bytes, n, true, 1.0f / k, l.data(), r.data())
                 : ReadPcmScalar(c, bytes, n, true, 1.0f / k, l.data(), r.data()); break;
    case 1: neon ? (void)WriteEqualisedNeon(c, bytes, n, k, l.data(), r.data())
                 : WriteEqualisedScalar(c, bytes, n, k, l.data(), r.data()); break;
    case 2: neon ? (void)WritePlainNeon(c, bytes, n, 0.5f, l.data(), r.data())
                 : WritePlainScalar(c, bytes, n, 0.5f, l.data(), r.data()); break;
    case 3: neon ? (void)ReadFloatNeon(c, n, l.data(), r.data()) : ReadFloatScalar(c, n, l.data(), r.data()); break;
    case 4: neon ? (void)WriteFloatNeon(c, n, 0.5f, l.data(), r.data(), true)
                 : WriteFloatScalar(c, n, 0.5f, l.data(), r.data(), true); break;
    case 5: neon ? (void)WriteFloatNeon(c, n, 0.5f, l.data(), r.data(), false)
                 : WriteFloatScalar(c, n, 0.5f, l.data(), r.data(), false); break;
    }
    MarkEnd();
    std::printf("%%d\n", host[5] + static_cast<int>(l[3]));
    return 0;
}
'''

CASES = [  # (label, conversion, sample bytes)
    ('16-bit read (scaled)', 0, 2), ('packed 24-bit read (scaled)', 0, 3),
    ('16-bit equalised write', 1, 2), ('packed 24-bit equalised write', 1, 3),
    ('16-bit plain write', 2, 2), ('packed 24-bit plain write', 2, 3),
    ('float read', 3, 4), ('float write, equalised (one NaN)', 4, 4), ('float write, plain (x86 NaN bits)', 5, 4),
]


def count(binary, args, work):
    log = os.path.join(work, 'qemu.log')
    subprocess.run(['qemu-aarch64-static', '-d', 'in_asm,exec,nochain', '-D', log, binary, *args],
                   check=True, stdout=subprocess.DEVNULL)
    sizes, pc, inside, total = {}, None, False, 0
    with open(log) as f:
        for line in f:
            if line.startswith('IN:'):
                pc = None
                continue
            insn = re.match(r'^0x([0-9a-f]+):\s', line)
            if insn:
                if pc is None:
                    pc = int(insn.group(1), 16)
                    sizes[pc] = 0
                sizes[pc] += 1
                continue
            trace = re.match(r'^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/', line)
            if trace:
                name = line.rstrip().split()[-1]
                if name == 'MarkBegin':
                    inside = True
                elif name == 'MarkEnd':
                    inside = False
                elif inside:
                    total += sizes[int(trace.group(1), 16)]
    return total


def main():
    build, root = sys.argv[1], sys.argv[2]
    objects = glob.glob(os.path.join(build, 'CMakeFiles/stereq_objects.dir/src/**/*.o'), recursive=True)
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, 'driver.cpp')
        with open(source, 'w') as f:
            f.write(DRIVER % {'frames': FRAMES})
        binary = os.path.join(work, 'driver')
        subprocess.run(['aarch64-linux-gnu-g++', '-std=c++20', '-O2', '-ffp-contract=off', '-static', '-no-pie',
                        '-I', os.path.join(root, 'src'), '-I', os.path.join(root, 'include'), source, *objects,
                        '-o', binary], check=True)
        print('| conversion | layout | scalar per frame | NEON per frame | ratio |')
        print('| --- | --- | --- | --- | --- |')
        for label, which, size in CASES:
            for planar in (0, 1):
                scalar = count(binary, [str(which), str(size), str(planar), '0'], work) / FRAMES
                neon = count(binary, [str(which), str(size), str(planar), '1'], work) / FRAMES
                layout = 'planar' if planar else 'interleaved'
                print(f'| {label} | {layout} | {scalar:.1f} | {neon:.1f} | {scalar / neon:.1f} |')


main()
