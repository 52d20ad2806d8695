#!/usr/bin/env bash
# The first command to run: installs the few Debian packages the library and
# the program need (scripts/demo-packages.txt; the test suite's toolchains
# are scripts/test.sh's business),
# builds the library and the stereq program (reusing an existing build tree),
# then equalises a built-in test signal with a built-in preset and draws the
# response. Usage: scripts/demo.sh [DIR]   (default ./stereq-demo)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${STEREQ_JOBS:-$(nproc)}
# STEREQ_BUILD_ROOT lets several checkouts or runs keep separate build trees.
out=${STEREQ_BUILD_ROOT:-$root/build}
dir=${1:-./stereq-demo}
"$root/scripts/ensure-deps.sh" "$root/scripts/demo-packages.txt"

echo "building stereq in $out/native ..."
if [ ! -f "$out/native/CMakeCache.txt" ]; then
  # Without the test suite, whose framework the demo does not install;
  # scripts/test.sh turns it back on in the same tree.
  cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=Release -DSTEREQ_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$out/native" -j"$jobs" --target stereq_cli >/dev/null
tool="$out/native/tools/stereq"
[ -x "$tool" ] || { echo "demo.sh: $tool was not built (see the cmake output above)" >&2; exit 1; }

"$tool" demo "$dir"
echo
echo "the program: $tool  (stereq --help; docs/tool.md)"
