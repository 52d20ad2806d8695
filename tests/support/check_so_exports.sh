#!/bin/sh
# The shared library must export exactly the six entry points.
set -eu
lib="$1"
actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort)
expected=$(printf '%s\n' Deallocate GetParam InitEffect Process ReinitEffect SetParam | sort)
if [ "$actual" != "$expected" ]; then
  echo "unexpected dynamic symbols in $lib:"; echo "$actual"; exit 1
fi
echo "exports OK: $(echo $actual)"
