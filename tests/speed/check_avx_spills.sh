#!/bin/sh
# The Windows stack is only 16-byte aligned (x64; 32-bit x86: 4), so the DLL must not hold an
# aligned 32-byte move (vmovaps, vmovapd, vmovdqa with a ymm register) to or
# from the stack: one would fault as soon as a spill slot lands off 32.
set -eu
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
found=$("$objdump" -d "$dll" | grep -E 'vmov(aps|apd|dqa)[[:space:]].*%ymm' | grep -E '\(%[re](sp|bp)\)' || true)
if [ -n "$found" ]; then
  echo "aligned 32-byte stack moves in $dll:"
  echo "$found" | head -20
  exit 1
fi
# And the AVX2 code is there at all (otherwise the check proves nothing).
"$objdump" -d "$dll" | grep -q 'ymm' || { echo "no AVX code in $dll"; exit 1; }
echo "no aligned 32-byte stack moves in $dll"
