#!/usr/bin/env bash
# The benchmark command: builds the library and its benchmarks (Release,
# native) and runs them; the summary at the end gives ns per stereo frame for
# Process and the ratios that matter (speed-up over the scalar path, distance
# from the recursion floor, double mode against single), then the precision
# probe's residuals in both modes and the plugins' benchmark. Extra arguments
# go to the engine's benchmark program,
# e.g. --benchmark_filter=Process/24i or --benchmark_repetitions=9.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${STEREQ_BUILD_ROOT:-$root/build}/bench
jobs=${STEREQ_JOBS:-$(nproc)}
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DSTEREQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j"$jobs" --target stereq_bench stereq_precision
cpu=${STEREQ_BENCH_CPU:-$(($(nproc) - 1))}
pin=(taskset -c "$cpu")
command -v taskset >/dev/null || pin=()
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
"${pin[@]}" "$out/bench/stereq_bench" --benchmark_color=false "$@" | tee "$summary"
# Peers, the same bands on the same core: ns per frame and stereq's lead.
if /usr/bin/python3 -c 'import scipy' 2>/dev/null; then
  echo
  single=$(awk '/^32-bit inter  s10/ {print $NF; exit}' "$summary")
  double=$(awk '/^Double mode/ {d = 1} d && /^32-bit inter  s10/ {print $NF; exit}' "$summary")
  "${pin[@]}" /usr/bin/python3 "$root/bench/peers.py" | while read -r line; do
    ns=$(echo "$line" | sed -n 's/.*: \([0-9.]*\) ns.*/\1/p')
    case "$line" in *single*) ours=$single what="single mode" ;; *) ours=$double what="double mode" ;; esac
    echo "$line; stereq $what, float, 10 sections, 1024 frames: $ours ($(awk -v a="$ns" -v b="$ours" 'BEGIN {printf "%.1f", a / b}') x faster)"
  done
fi
# The precision probe, both modes (noise of the filter arithmetic).
echo
"${pin[@]}" "$out/bench/stereq_precision"
# The plugins' run() against Process, and the cost of a settings change
# (built when the plugins are: lv2-dev and ladspa-sdk).
if cmake --build "$out" -j"$jobs" --target stereq_plugin_bench >/dev/null 2>&1; then
  "${pin[@]}" "$out/bench/stereq_plugin_bench" --benchmark_color=false
fi
# The plugins as real hosts run them: LV2 through lilv, LADSPA, both precisions,
# and LSP's equaliser beside them (built when liblilv-dev is there).
if cmake --build "$out" -j"$jobs" --target stereq_lv2_host_bench >/dev/null 2>&1; then
  # The build's bundle first, then the system's (LSP's equaliser, a peer).
  LV2_PATH="$out/lv2:${LV2_PATH:-/usr/lib/lv2:/usr/local/lib/lv2}" "${pin[@]}" "$out/bench/stereq_lv2_host_bench" \
    --benchmark_color=false
fi
