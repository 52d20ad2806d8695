#!/usr/bin/env bash
# Fuzzes every libFuzzer target in the sanitizer build at once, each for
# the given time (default 1800 s), growing a corpus under the build root from
# the seeds in tests/fuzz/corpus. Prints executions, exec/s, coverage and
# findings per target, then (unless STEREQ_FUZZ_COVERAGE=0) the library's
# source coverage reached by each target's corpus; fails if any target
# finds anything.
#   scripts/fuzz.sh [seconds]
#   scripts/fuzz.sh --long   every target with one worker per core (shared
#                            by the targets) until each has run at least
#                            STEREQ_FUZZ_LONG_EXECS inputs (default 10^7);
#                            for a release, not for CI. STEREQ_FUZZ_WORKERS
#                            caps the workers (default: one per core) on a
#                            shared machine; STEREQ_FUZZ_LONG_SECONDS, when
#                            set, also stops each worker after that time
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
fi
seconds=${1:-1800}
jobs=${STEREQ_JOBS:-$(nproc)}
out=${STEREQ_BUILD_ROOT:-$root/build}
build="$out/sanitize"
"$root/scripts/ensure-deps.sh"
targets=(call_script process metamorphic preset live)
# The program and seeds of target $1 (the live equaliser's sit with its
# other tests).
fuzzer() { if [ "$1" = live ]; then echo "$build/tests/host/stereq_fuzz_live"; else echo "$build/tests/fuzz/stereq_fuzz_$1"; fi; }
seeds() { if [ "$1" = live ]; then echo "$root/tests/host/live_corpus"; else echo "$root/tests/fuzz/corpus/$1"; fi; }
if [ "${STEREQ_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  cmake -C "$root/cmake/sanitize-address.cmake" -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${targets[@]/#/stereq_fuzz_}"
fi
# Slow inputs are scheduled less (coverage per second rose with it); the
# preset readers must stay linear, so a preset input slower than
# STEREQ_FUZZ_MS_PER_KB per kilobyte (plus 50 ms) is a finding.
common=(-entropic_scale_per_exec_time=1 -timeout=30 -rss_limit_mb=3072)
export STEREQ_FUZZ_MS_PER_KB=${STEREQ_FUZZ_MS_PER_KB:-50}
extra_preset=(-dict="$root/tests/fuzz/preset.dict" -max_len=65536)

# Runs target $1 in $2 until $3 seconds pass, or with -runs $4 when given.
run_target() {
  local t=$1 work=$2 time=$3 runs=${4:-}
  local more=()
  [ "$t" = preset ] && more=("${extra_preset[@]}")
  if [ -n "$runs" ]; then
    more+=(-runs="$runs")
  else
    more+=(-max_total_time="$time")
  fi
  "$(fuzzer "$t")" "${common[@]}" "${more[@]}" -print_final_stats=1 \
    -artifact_prefix="$work/findings/" corpus "$(seeds "$t")"
}

if [ "$long" = 1 ]; then
  # Workers share the cores; each target's runs are split over its workers,
  # which merge into one corpus directory (libFuzzer's -jobs/-workers).
  target_execs=${STEREQ_FUZZ_LONG_EXECS:-10000000}
  workers=${STEREQ_FUZZ_WORKERS:-$(nproc)}
  per=$(( workers / ${#targets[@]} ))
  [ "$per" -lt 1 ] && per=1
  pids=()
  for t in "${targets[@]}"; do
    work="$out/fuzz-long/$t"
    mkdir -p "$work/corpus" "$work/findings"
    rm -f "$work/findings"/* "$work"/fuzz-*.log
    more=()
    [ "$t" = preset ] && more=("${extra_preset[@]}")
    [ -n "${STEREQ_FUZZ_LONG_SECONDS:-}" ] && more+=(-max_total_time="$STEREQ_FUZZ_LONG_SECONDS")
    ( cd "$work" && "$(fuzzer "$t")" "${common[@]}" "${more[@]}" -print_final_stats=1 \
        -artifact_prefix="$work/findings/" -jobs="$per" -workers="$per" -runs=$(( target_execs / per + 1 )) \
        corpus "$(seeds "$t")" >"$work/log.txt" 2>&1 ) &
    pids+=($!)
  done
  status=0
  for i in "${!targets[@]}"; do wait "${pids[$i]}" || status=1; done
  printf '%-12s %8s %14s %8s %8s %s\n' target workers executions cov corpus findings
  for t in "${targets[@]}"; do
    work="$out/fuzz-long/$t"
    execs=$(cat "$work"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s+=$1} END {print s+0}')
    cov=$(cat "$work"/fuzz-*.log 2>/dev/null | grep -o 'cov: [0-9]*' | cut -d' ' -f2 | sort -n | tail -1)
    found=$(find "$work/findings" -type f | wc -l)
    printf '%-12s %8s %14s %8s %8s %s\n' "$t" "$per" "$execs" "${cov:-?}" "$(find "$work/corpus" -type f | wc -l)" "$found"
    [ "$found" -ne 0 ] && status=1 && ls "$work/findings"
  done
  exit $status
fi

pids=()
for t in "${targets[@]}"; do
  work="$out/fuzz/$t"
  mkdir -p "$work/corpus" "$work/findings"
  rm -f "$work/findings"/*
  ( cd "$work" && run_target "$t" "$work" "$seconds" >"$work/log.txt" 2>&1 ) &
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
    stereq_fuzz_kernels_metamorphic stereq_fuzz_replay_preset stereq_fuzz_replay_live >/dev/null
  printf '%-12s %s\n' target "share of src/ covered"
  for t in "${targets[@]}"; do
    rm -f "$cov/$t"-*.profraw
    program="$cov/tests/fuzz/stereq_fuzz_kernels_$t"
    [ "$t" = preset ] && program="$cov/tests/fuzz/stereq_fuzz_replay_preset"
    [ "$t" = live ] && program="$cov/tests/host/stereq_fuzz_replay_live"
    LLVM_PROFILE_FILE="$cov/$t-%p-%m.profraw" "$program" \
      "$out/fuzz/$t/corpus" "$(seeds "$t")" >/dev/null
    llvm-profdata merge -sparse "$cov/$t"-*.profraw -o "$cov/$t.profdata"
    total=$(llvm-cov report "$program" -instr-profile="$cov/$t.profdata" \
      -ignore-filename-regex='/(tests|usr)/' | grep '^TOTAL')
    printf '%-12s %s\n' "$t" "$(echo "$total" | awk '{print "regions " $4 ", functions " $7 ", lines " $10 ", branches " $13}')"
  done
fi
exit $status
