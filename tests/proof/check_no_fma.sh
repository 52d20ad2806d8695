#!/bin/sh
# A fused multiply-add rounds once where the library's arithmetic rounds
# twice: the library must hold none, in any of the instruction sets it is
# built for (x86 FMA3/FMA4, AArch64 and 32-bit ARM, RISC-V, s390x).
#   check_no_fma.sh LIBRARY   (OBJDUMP: the target's objdump)
set -eu
lib=$1
objdump=${OBJDUMP:-objdump}
listing=$("$objdump" -d --no-show-raw-insn "$lib")
# The mnemonic is the second tab-separated field of an instruction line.
mnemonics=$(printf '%s\n' "$listing" | awk -F'\t' 'NF >= 2 && $1 ~ /:$/ {split($2, m, " "); print m[1]}')
[ -n "$mnemonics" ] || { echo "no instructions read from $lib"; exit 1; }
fused=$(printf '%s\n' "$mnemonics" | grep -E \
  -e '^vfn?m(add|sub)' \
  -e '^fn?m(add|sub)$' -e '^fml[as]l?2?$' \
  -e '^vfn?m[as]\.' \
  -e '^fn?m(add|sub)\.[sdh]$' \
  -e '^(ma|ms)[ed]br?$' -e '^[vw]fn?m[as]([sdx]b)?$' | sort | uniq -c || true)
if [ -n "$fused" ]; then
  echo "fused multiply-add instructions in $lib:"; echo "$fused"; exit 1
fi
echo "no fused multiply-add in $lib ($(printf '%s\n' "$mnemonics" | wc -l) instructions)"
