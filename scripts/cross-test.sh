#!/usr/bin/env bash
# The cross stage: the library and its test suite built for other
# processors and systems with Debian's cross compilers, run under qemu-user
# (Linux) and wine (Windows x86), each target's output fingerprint compared
# with the native build's.
#   cross-test.sh <source root> <build root> <jobs> <native stereq_fingerprint> [<Windows x64 one>]
# Windows targets are compared with the Windows x64 build (the test script
# draws its input through the C library's cos, exp and log, and mingw-w64's
# differ from glibc's in the last bit now and then).
# STEREQ_CROSS_TARGETS picks targets (default: all of them).
set -euo pipefail
root=$1 out=$2 jobs=$3 native=$4 windows=${5:-}
targets=${STEREQ_CROSS_TARGETS:-"linux-aarch64 linux-armhf linux-riscv64 linux-s390x linux-i686 mingw-w64-i686"}
# Under qemu these take minutes and test threads and allocation, not the
# target's bytes; the native and Windows runs cover them.
emulated_skip='^(stereq_thread_tests|stereq_soak_short)$'
expected_linux=$("$native")
expected_windows=
if [ -n "$windows" ]; then
  expected_windows=$(cd "$(dirname "$windows")" && STEREQ_WINEPREFIX=${STEREQ_WINEPREFIX:-$out/wineprefix} \
    "$root/cmake/wine-run.sh" "$windows" | tr -d '\r')
fi
status=0
summary=()
for target in $targets; do
  dir=$out/cross-$target
  start=$SECONDS
  skip=$emulated_skip expected=$expected_linux
  case $target in
    mingw-*) skip='^$' expected=$expected_windows; export STEREQ_WINEPREFIX=$out/wineprefix-$target ;;
  esac
  if ! cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$target.cmake" \
      -DCMAKE_BUILD_TYPE=Release >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; summary+=("$target: configure FAILED"); status=1; continue
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error' "$dir.build.log" | head -40; summary+=("$target: build FAILED"); status=1; continue
  fi
  tests=passed
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 900 -E "$skip") || { tests=FAILED; status=1; }
  # The fingerprint program through the same emulator as the tests.
  case $target in
    mingw-*) emulator=$root/cmake/wine-run.sh program=$dir/bin/stereq_fingerprint.exe ;;
    *) toolchain=$root/cmake/$target.cmake program=$dir/tests/proof/stereq_fingerprint
       emulator="qemu-$(sed -n 's/^set(STEREQ_QEMU \(.*\))$/\1/p' "$toolchain")-static"
       emulator+=" -L /usr/$(sed -n 's/^set(STEREQ_CROSS_TRIPLE \(.*\))$/\1/p' "$toolchain")" ;;
  esac
  # shellcheck disable=SC2086
  actual=$(cd "$(dirname "$program")" && $emulator "$program" | tr -d '\r')
  if [ "$actual" = "$expected" ]; then
    bytes=equal
  else
    bytes=DIFFERENT; status=1
    diff <(echo "$expected") <(echo "$actual") || true
  fi
  summary+=("$target: tests $tests, fingerprint $bytes ($((SECONDS - start)) s)")
done
printf 'cross stage:\n'; printf '  %s\n' "${summary[@]}"
exit $status
