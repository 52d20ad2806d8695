#!/usr/bin/env bash
# The long soak: at least 10^9 frames (default) of a seeded random script
# over every format and layout through the release build of the library.
#   scripts/soak.sh [frames] [seed]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
frames=${1:-1e9}
seed=${2:-1}
jobs=${STEREQ_JOBS:-$(nproc)}
out=${STEREQ_BUILD_ROOT:-$root/build}
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/native" -j"$jobs" --target stereq_soak
"$out/native/tests/proof/stereq_soak" "$frames" "$seed"
