#!/usr/bin/env bash
# Fuzzes every libFuzzer target in the sanitizer build at once, each for
# the given time (default 1800 s), growing a corpus under the build root from
# the seeds in tests/fuzz/corpus. Prints executions, exec/s, coverage and
# findings per target, then (unless STEREQ_FUZZ_COVERAGE=0) the library's
# source coverage reached by each target's corpus; fails if any target
# finds anything.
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

if [ "${STEREQ_FUZZ_COVERAGE:-1}" = 1 ]; then
  # Source coverage of src/ by each corpus, replayed through a build
  # instrumented for it (clang's profile instrumentation), by the replays
  # linked with the library's objects, which run every filter kernel.
  cov="$out/fuzz-coverage"
  flags="-O1 -fprofile-instr-generate -fcoverage-mapping"
  cmake -S "$root" -B "$cov" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DSTEREQ_BUILD_TOOLS=OFF -DSTEREQ_MEMCHECK=OFF >/dev/null
  cmake --build "$cov" -j"$jobs" --target stereq_fuzz_kernels_call_script stereq_fuzz_kernels_process \
    stereq_fuzz_kernels_metamorphic >/dev/null
  printf '%-12s %s\n' target "share of src/ covered"
  for t in "${targets[@]}"; do
    rm -f "$cov/$t"-*.profraw
    LLVM_PROFILE_FILE="$cov/$t-%p-%m.profraw" "$cov/tests/fuzz/stereq_fuzz_kernels_$t" \
      "$out/fuzz/$t/corpus" "$root/tests/fuzz/corpus/$t" >/dev/null
    llvm-profdata merge -sparse "$cov/$t"-*.profraw -o "$cov/$t.profdata"
    total=$(llvm-cov report "$cov/tests/fuzz/stereq_fuzz_kernels_$t" -instr-profile="$cov/$t.profdata" \
      -ignore-filename-regex='/(tests|usr)/' | grep '^TOTAL')
    printf '%-12s %s\n' "$t" "$(echo "$total" | awk '{print "regions " $4 ", functions " $7 ", lines " $10 ", branches " $13}')"
  done
fi
exit $status
