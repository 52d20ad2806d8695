#!/usr/bin/env bash
# Fuzzes every libFuzzer target in the sanitizer build at once, each for
# the given time (default 1800 s), growing a corpus under the build root from
# the seeds in tests/fuzz/corpus. Prints executions, exec/s, coverage and
# findings per target; fails if any target finds anything.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-1800}
jobs=${STEREQ_JOBS:-$(nproc)}
out=${STEREQ_BUILD_ROOT:-$root/build}
build="$out/sanitize"
"$root/scripts/ensure-deps.sh"
if [ "${STEREQ_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  cmake -C "$root/cmake/sanitize-address.cmake" -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j"$jobs" --target stereq_fuzz_call_script stereq_fuzz_process stereq_fuzz_metamorphic
fi
targets=(call_script process metamorphic)
pids=()
for t in "${targets[@]}"; do
  work="$out/fuzz/$t"
  mkdir -p "$work/corpus" "$work/findings"
  rm -f "$work/findings"/*
  ( cd "$work" && "$build/tests/fuzz/stereq_fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/findings/" -timeout=30 -rss_limit_mb=3072 \
      corpus "$root/tests/fuzz/corpus/$t" >"$work/log.txt" 2>&1 ) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done
printf '%-12s %12s %8s %8s %8s %8s %s\n' target executions exec/s cov ft corpus findings
for t in "${targets[@]}"; do
  work="$out/fuzz/$t"
  log="$work/log.txt"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corp=$(find "$work/corpus" -type f | wc -l)
  found=$(find "$work/findings" -type f | wc -l)
  printf '%-12s %12s %8s %8s %8s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$corp" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    grep -E 'ERROR|check failed|SUMMARY' "$log" | head -5
    ls "$work/findings"
  fi
done
exit $status
