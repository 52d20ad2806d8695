#!/usr/bin/env bash
# Fuzzes every libFuzzer target in the sanitizer build at once, each for
# the given time (default 1800 s), growing a corpus under the build root from
# the seeds in tests/fuzz/corpus. Prints executions, exec/s, coverage and
# findings per target, then (unless STEREQ_FUZZ_COVERAGE=0) the library's
# source coverage reached by each target's corpus; fails if any target
# finds anything.
#   scripts/fuzz.sh [seconds]
#   scripts/fuzz.sh --long   every target, one worker per core (shared by
#                            the targets), until each has run at least
#                            STEREQ_FUZZ_LONG_EXECS inputs (default 10^7);
#                            for a release, not for CI. STEREQ_FUZZ_WORKERS
#                            caps the workers on a shared machine;
#                            STEREQ_FUZZ_LONG_SECONDS, when set, ends the
#                            whole run after that time (and then fails,
#                            as a target short of its executions does)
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
targets=(call_script process metamorphic preset live lv2)
# The program and seeds of target $1 (the live equaliser's and the LV2
# plugin's sit with their other tests).
fuzzer() {
  case $1 in
    live) echo "$build/tests/host/stereq_fuzz_live" ;;
    lv2) echo "$build/tests/plugins/stereq_fuzz_lv2" ;;
    *) echo "$build/tests/fuzz/stereq_fuzz_$1" ;;
  esac
}
seeds() {
  case $1 in
    live) echo "$root/tests/host/live_corpus" ;;
    lv2) echo "$root/tests/plugins/lv2_corpus" ;;
    *) echo "$root/tests/fuzz/corpus/$1" ;;
  esac
}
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
  # A pool of workers (one per core) takes runs of STEREQ_FUZZ_LONG_CHUNK
  # inputs from whichever target has least run or running, so the cores stay
  # busy after the fast targets are done; the runs of one target share its
  # corpus directory. A target that finds something gets no further run.
  target_execs=${STEREQ_FUZZ_LONG_EXECS:-10000000}
  chunk=${STEREQ_FUZZ_LONG_CHUNK:-500000}
  workers=${STEREQ_FUZZ_WORKERS:-$(nproc)}
  limit=${STEREQ_FUZZ_LONG_SECONDS:-0}
  declare -A ran=() queued=() stopped=() count=() pid_target=() pid_log=() pid_runs=()
  for t in "${targets[@]}"; do
    work="$out/fuzz-long/$t"
    mkdir -p "$work/corpus" "$work/findings"
    rm -f "$work/findings"/* "$work"/run-*.log
    ran[$t]=0 queued[$t]=0 stopped[$t]=0 count[$t]=0
  done
  # Executions of a finished run, from its final statistics (or its last
  # status line if it ended without them).
  run_execs() {
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1)
    [ -z "$n" ] && n=$(grep -ao '^#[0-9]*' "$1" | tail -1 | tr -d '#')
    echo "${n:-0}"
  }
  # The target to run next: least executions run or running, not yet done.
  next_target() {
    local t best="" least=""
    for t in "${targets[@]}"; do
      local planned=$(( ran[$t] + queued[$t] ))
      [ "${stopped[$t]}" = 1 ] || [ "$planned" -ge "$target_execs" ] && continue
      if [ -z "$least" ] || [ "$planned" -lt "$least" ]; then best=$t least=$planned; fi
    done
    echo "$best"
  }
  status=0 running=0 closing=0 start=$SECONDS
  while :; do
    while [ "$closing" = 0 ] && [ "$running" -lt "$workers" ]; do
      t=$(next_target)
      [ -z "$t" ] && break
      left=0
      if [ "$limit" -gt 0 ]; then
        left=$(( limit - (SECONDS - start) ))
        if [ "$left" -lt 10 ]; then closing=1; break; fi
      fi
      n=$(( target_execs - ran[$t] - queued[$t] ))
      [ "$n" -gt "$chunk" ] && n=$chunk
      work="$out/fuzz-long/$t"
      log="$work/run-${count[$t]}.log"
      more=()
      [ "$t" = preset ] && more=("${extra_preset[@]}")
      [ "$left" -gt 0 ] && more+=(-max_total_time="$left")
      ( cd "$work" && exec "$(fuzzer "$t")" "${common[@]}" "${more[@]}" -print_final_stats=1 \
          -artifact_prefix="$work/findings/" -runs="$n" corpus "$(seeds "$t")" >"$log" 2>&1 ) &
      pid_target[$!]=$t pid_log[$!]=$log pid_runs[$!]=$n
      queued[$t]=$(( queued[$t] + n )) count[$t]=$(( count[$t] + 1 )) running=$(( running + 1 ))
    done
    [ "$running" -eq 0 ] && break
    rc=0
    wait -n -p pid || rc=$?
    t=${pid_target[$pid]} log=${pid_log[$pid]}
    queued[$t]=$(( queued[$t] - pid_runs[$pid] ))
    ran[$t]=$(( ran[$t] + $(run_execs "$log") )) running=$(( running - 1 ))
    unset "pid_target[$pid]" "pid_log[$pid]" "pid_runs[$pid]"
    if [ "$rc" -ne 0 ]; then
      stopped[$t]=1 status=1
      echo "$t: $log ended with status $rc" >&2
    fi
    echo "$(date -u +%T) $t: ${ran[$t]} of $target_execs executions"
  done
  wait
  printf '%-12s %6s %14s %8s %8s %8s %s\n' target runs executions cov ft corpus findings
  for t in "${targets[@]}"; do
    work="$out/fuzz-long/$t"
    cov=$(cat "$work"/run-*.log 2>/dev/null | grep -ao 'cov: [0-9]*' | cut -d' ' -f2 | sort -n | tail -1) || true
    ft=$(cat "$work"/run-*.log 2>/dev/null | grep -ao 'ft: [0-9]*' | cut -d' ' -f2 | sort -n | tail -1) || true
    found=$(find "$work/findings" -type f | wc -l)
    printf '%-12s %6s %14s %8s %8s %8s %s\n' "$t" "${count[$t]}" "${ran[$t]}" "${cov:-?}" "${ft:-?}" \
      "$(find "$work/corpus" -type f | wc -l)" "$found"
    if [ "$found" -ne 0 ]; then status=1; ls "$work/findings"; fi
    if [ "${ran[$t]}" -lt "$target_execs" ]; then status=1; fi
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
    stereq_fuzz_kernels_metamorphic stereq_fuzz_replay_preset stereq_fuzz_replay_live stereq_fuzz_replay_lv2 >/dev/null
  printf '%-12s %s\n' target "share of src/ covered"
  for t in "${targets[@]}"; do
    rm -f "$cov/$t"-*.profraw
    program="$cov/tests/fuzz/stereq_fuzz_kernels_$t"
    [ "$t" = preset ] && program="$cov/tests/fuzz/stereq_fuzz_replay_preset"
    [ "$t" = live ] && program="$cov/tests/host/stereq_fuzz_replay_live"
    [ "$t" = lv2 ] && program="$cov/tests/plugins/stereq_fuzz_replay_lv2"
    LLVM_PROFILE_FILE="$cov/$t-%p-%m.profraw" "$program" \
      "$out/fuzz/$t/corpus" "$(seeds "$t")" >/dev/null
    llvm-profdata merge -sparse "$cov/$t"-*.profraw -o "$cov/$t.profdata"
    total=$(llvm-cov report "$program" -instr-profile="$cov/$t.profdata" \
      -ignore-filename-regex='/(tests|usr)/' | grep '^TOTAL')
    printf '%-12s %s\n' "$t" "$(echo "$total" | awk '{print "regions " $4 ", functions " $7 ", lines " $10 ", branches " $13}')"
  done
fi
exit $status
