#!/usr/bin/python3
"""Static instruction counts of the loops of a function, for processors whose
speed cannot be measured here (the cascade kernels under qemu-user).

    aarch64-linux-gnu-objdump -d --no-show-raw-insn -C libstereq.so > lib.dis
    bench/loop_instructions.py lib.dis 'OpsNeon, 10,'     # the 10-section wavefront
    bench/loop_instructions.py lib.dis RunCascadeScalar   # the portable kernel

Prints, per function whose name contains the text, its four largest loops
(a backward branch and everything from its target to it): instructions,
first and last address, float multiplies and adds, loads and stores."""
import re
import sys


def functions(lines):
    found, current = {}, None
    for line in lines:
        head = re.match(r'^([0-9a-f]+) <(.*)>:$', line)
        if head:
            current = head.group(2)
            found[current] = []
            continue
        insn = re.match(r'^\s+([0-9a-f]+):\t(\S+)\s*(.*)$', line)
        if insn and current:
            found[current].append((int(insn.group(1), 16), insn.group(2), insn.group(3)))
    return found


def loops(body):
    start = body[0][0]
    for address, mnemonic, operands in body:
        if not mnemonic.startswith('b') or mnemonic in ('bl', 'blr', 'br', 'bic', 'bif', 'bit', 'bsl'):
            continue
        target = re.search(r'\b([0-9a-f]+) <', operands)
        if not target:
            continue
        to = int(target.group(1), 16)
        if start <= to <= address:
            inside = [i for i in body if to <= i[0] <= address]
            flops = sum(1 for i in inside if i[1] in ('fmul', 'fadd'))
            memory = sum(1 for i in inside if i[1].startswith(('ld', 'st')))
            yield len(inside), hex(to), hex(address), flops, memory


def main():
    with open(sys.argv[1]) as listing:
        found = functions(listing.read().split('\n'))
    for name, body in found.items():
        if sys.argv[2] in name and body:
            print(name)
            for size, first, last, flops, memory in sorted(loops(body), reverse=True)[:4]:
                print(f'  loop {first}..{last}: {size} instructions, {flops} fmul/fadd, {memory} loads/stores')


main()
