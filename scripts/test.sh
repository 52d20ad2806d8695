#!/usr/bin/env bash
# The whole test suite: native build and tests, then the Windows DLL and its
# tests under wine. Installs what it needs first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${STEREQ_JOBS:-$(nproc)}
# STEREQ_BUILD_ROOT lets several checkouts or runs keep separate build trees.
out=${STEREQ_BUILD_ROOT:-$root/build}
"$root/scripts/ensure-deps.sh"

cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/native" -j"$jobs"
(cd "$out/native" && ctest -j"$jobs" --output-on-failure --timeout 600)

export STEREQ_WINEPREFIX="$out/wineprefix"
cmake -S "$root" -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/windows" -j"$jobs"
(cd "$out/windows" && ctest -j"$jobs" --output-on-failure --timeout 900)
