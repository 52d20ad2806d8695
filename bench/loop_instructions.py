#!/usr/bin/python3
"""Static instruction counts of the loops of a function, for processors whose
speed cannot be measured here (the cascade kernels under qemu-user).

    aarch64-linux-gnu-objdump -d --no-show-raw-insn -C libstereq.so > lib.dis
    bench/loop_instructions.py lib.dis 'OpsNeon, 10,'     # the 10-section wavefront
    bench/loop_instructions.py lib.dis RunCascadeScalar   # the portable kernel

Prints, per function whose name contains the text, its four largest loops
(a backward branch and everything from its target to it): instructions,
first and last address, float multiplies and adds, loads and stores.

    bench/loop_instructions.py lib.dis ReadPcmNeon --innermost

prints every innermost loop instead (one with no other loop inside it), in
address order, with the counter step (the immediate added to a register
the loop compares: the frames or bytes a turn moves on): for loops that
each handle one layout, such as the sample conversions. (Counted as run,
tails included, with bench/conversion_instructions.py.)"""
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


def innermost(body):
    found = sorted(loops(body), key=lambda loop: int(loop[1], 16))
    for loop in found:
        first, last = int(loop[1], 16), int(loop[2], 16)
        if not any((first, last) != (int(o[1], 16), int(o[2], 16)) and first <= int(o[1], 16) and int(o[2], 16) <= last
                   for o in found):
            yield loop


def counter_step(body, first, last):
    """The immediate of the last `add` to a register that a `cmp` in the loop reads."""
    inside = [i for i in body if first <= i[0] <= last]
    compared = set()
    for _, mnemonic, operands in inside:
        if mnemonic == 'cmp':
            compared.update(re.findall(r'\b[wx](\d+)\b', operands))
    for _, mnemonic, operands in reversed(inside):
        add = re.match(r'[wx](\d+), [wx](\d+), #(0x[0-9a-f]+|\d+)$', operands)
        if mnemonic == 'add' and add and add.group(1) == add.group(2) and add.group(1) in compared:
            return int(add.group(3), 0)
    return None


def main():
    with open(sys.argv[1]) as listing:
        found = functions(listing.read().split('\n'))
    inner = '--innermost' in sys.argv[3:]
    for name, body in found.items():
        if sys.argv[2] in name and body:
            print(name)
            if inner:
                for size, first, last, flops, memory in innermost(body):
                    step = counter_step(body, int(first, 16), int(last, 16))
                    print(f'  loop {first}..{last}: {size} instructions, step {step}, {flops} fmul/fadd, '
                          f'{memory} loads/stores')
                continue
            for size, first, last, flops, memory in sorted(loops(body), reverse=True)[:4]:
                print(f'  loop {first}..{last}: {size} instructions, {flops} fmul/fadd, {memory} loads/stores')


main()
