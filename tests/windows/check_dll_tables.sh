#!/bin/sh
# stereq.dll must export exactly the six entry points by name and import
# nothing but KERNEL32 and the C runtime (libgcc and libstdc++ are static).
set -eu
dll="$1"
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*\[/ {print $NF; next} on {on=0}' | sort)
expected=$(printf '%s\n' Deallocate GetParam InitEffect Process ReinitEffect SetParam | sort)
if [ "$exports" != "$expected" ]; then
  echo "unexpected exports:"; echo "$exports"; exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}' | sort -u)
for name in $imports; do
  case "$name" in
    KERNEL32.dll|msvcrt.dll|api-ms-win-crt-*.dll) ;;
    *) echo "unexpected import: $name"; exit 1 ;;
  esac
done
echo "exports: $(echo $exports)"
echo "imports: $(echo $imports)"
