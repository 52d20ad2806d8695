#!/usr/bin/env bash
# Builds the library and the fingerprint program with gcc and clang at -O0
# and -O2, checks that all four print the same output hashes, and counts
# fused multiply-add instructions in every library built (these four, plus
# any given on the command line, e.g. the release .so and the Windows DLL).
#   build_matrix.sh <source root> <build root> <jobs> [library...]
set -euo pipefail
root=$1 out=$2 jobs=$3
shift 3
libraries=("$@")
first=""
status=0
for cc in gcc clang; do
  cxx=$([ "$cc" = gcc ] && echo g++ || echo clang++)
  for opt in O0 O2; do
    dir="$out/matrix-$cc-$opt"
    cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_C_FLAGS="-$opt" -DCMAKE_CXX_FLAGS="-$opt" -DSTEREQ_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target stereq_fingerprint >/dev/null
    "$dir/tests/proof/stereq_fingerprint" >"$dir/fingerprint.txt"
    libraries+=("$dir/libstereq.so")
    if [ -z "$first" ]; then
      first="$dir/fingerprint.txt"
    elif ! cmp -s "$first" "$dir/fingerprint.txt"; then
      echo "outputs differ: $cc -$opt against $first"
      diff "$first" "$dir/fingerprint.txt" || true
      status=1
    fi
  done
done
echo "gcc/clang x -O0/-O2: $(wc -l <"$first") scenario hashes, $([ $status = 0 ] && echo identical || echo DIFFERENT)"
for lib in "${libraries[@]}"; do
  case "$lib" in
    *.dll) objdump=x86_64-w64-mingw32-objdump ;;
    *) objdump=objdump ;;
  esac
  # Every FMA3/FMA4 form: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd*.
  count=$("$objdump" -d --no-show-raw-insn "$lib" | grep -cE '\svfn?m(add|sub)' || true)
  echo "fused multiply-add instructions in $lib: $count"
  [ "$count" = 0 ] || status=1
done
exit $status
