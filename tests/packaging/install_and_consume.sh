#!/bin/sh
# Installs the build tree into a fresh prefix, checks the installed layout,
# then builds and runs the example host and a linked host against it: once
# as a CMake project through find_package(stereq), once with the flags of
# `pkg-config --cflags --libs stereq`.
#   install_and_consume.sh BUILD_DIR WORK_DIR VERSION SOURCE_DIR CC [TOOLCHAIN_FILE EMULATOR]
# With a toolchain file (a cross build) the programs run under EMULATOR (the
# command and its arguments, one word each). STEREQ_TARGET_SYSTEM (Windows
# or Linux, default Linux) tells which layout to expect; DLLTOOL names the
# target's dlltool; STEREQ_EXACT_FLOAT the float flags for the example host.
# CFLAGS, when set, go to every C compilation of the scratch builds.
set -eu
build=$1 work=$2 version=$3 source=$4 cc=$5 toolchain=${6:-} emulator=${7:-}
windows=
[ "${STEREQ_TARGET_SYSTEM:-Linux}" = Windows ] && windows=1
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAILED: $*"; exit 1; }
need() { for f in "$@"; do [ -e "$prefix/$f" ] || fail "not installed: $f"; done; }
need include/stereq/stereq.h lib/cmake/stereq/stereqConfig.cmake lib/cmake/stereq/stereqConfigVersion.cmake \
  lib/cmake/stereq/stereqTargets.cmake lib/pkgconfig/stereq.pc
if [ -n "$windows" ]; then
  need bin/stereq.dll lib/libstereq.dll.a lib/stereq.def
  # The .def names the six exports, as the DLL does.
  names=$(awk '/^EXPORTS/ {on=1; next} on && NF {print $1}' "$prefix/lib/stereq.def" | sort | tr '\n' ' ')
  [ "$names" = "Deallocate GetParam InitEffect Process ReinitEffect SetParam " ] || fail "stereq.def exports: $names"
else
  major=${version%%.*}
  need "lib/libstereq.so.$version" "lib/libstereq.so.$major" lib/libstereq.so
  soname=$(readelf -d "$prefix/lib/libstereq.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
  [ "$soname" = "libstereq.so.$major" ] || fail "soname is '$soname'"
  [ "$(readlink "$prefix/lib/libstereq.so")" = "libstereq.so.$major" ] || fail "libstereq.so link"
fi
need share/doc/stereq/LICENSE share/doc/stereq/CHANGELOG.md share/doc/stereq/host-guide.md share/doc/stereq/fade-gain.svg
# The command-line tool, where this build has it, finds the installed library.
if [ -z "$toolchain" ] && [ -x "$build/tools/stereq" ]; then
  need bin/stereq
  found=$(LD_LIBRARY_PATH='' ldd "$prefix/bin/stereq" | awk '/libstereq\.so/ {print $3}')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/lib/libstereq.so.$version")" ] \
    || fail "installed tool loads '$found', not the installed library"
fi
# The runtime component alone is what a host ships: the library, no header.
cmake --install "$build" --prefix "$work/runtime" --component stereq_Runtime >/dev/null
shipped=$(cd "$work/runtime" && find . -type f -o -type l | sort | tr '\n' ' ')
if [ -n "$windows" ]; then
  [ "$shipped" = "./bin/stereq.dll " ] || fail "runtime component holds: $shipped"
else
  [ "$shipped" = "./lib/libstereq.so.$major ./lib/libstereq.so.$version " ] || fail "runtime component holds: $shipped"
fi
echo "installed layout: OK"

# CMake: the scratch project finds the package and runs its own tests.
if [ -n "$toolchain" ]; then
  # A cross toolchain searches packages only below its find root, so the
  # prefix is named directly.
  where="-DCMAKE_TOOLCHAIN_FILE=$toolchain -Dstereq_DIR=$prefix/lib/cmake/stereq"
else
  where="-DCMAKE_PREFIX_PATH=$prefix -DCMAKE_C_COMPILER=$cc"
fi
# shellcheck disable=SC2086
cmake -S "$source/tests/packaging/consumer" -B "$work/cmake-build" $where -DCMAKE_BUILD_TYPE=Release \
  -DSTEREQ_EXPECTED_VERSION="$version" -DSTEREQ_EXAMPLE_SOURCE="$source/examples/host.c" >"$work/cmake-configure.log" \
  || { cat "$work/cmake-configure.log"; fail "configure against the package"; }
cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "build"; }
(cd "$work/cmake-build" && ctest --output-on-failure) || fail "hosts built with find_package"
echo "find_package(stereq): OK"

# pkg-config, seeing only this prefix.
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH || true
[ "$(pkg-config --modversion stereq)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion stereq)"
cflags=$(pkg-config --cflags stereq)
libs=$(pkg-config --libs stereq)
echo "pkg-config --cflags --libs stereq: $cflags $libs"
out=$work/pkg-config-build
mkdir -p "$out"
if [ -n "$windows" ]; then
  # shellcheck disable=SC2086
  "$cc" ${CFLAGS:-} ${STEREQ_EXACT_FLOAT:--ffp-contract=off} $cflags "$source/examples/host.c" -o "$out/example_host.exe" -static
  # shellcheck disable=SC2086
  "$cc" ${CFLAGS:-} $cflags "$source/tests/packaging/linked_host.c" -o "$out/linked_host.exe" $libs
  cp "$prefix/bin/stereq.dll" "$out/"
  # shellcheck disable=SC2086
  (cd "$out" && $emulator ./example_host.exe && $emulator ./linked_host.exe) || fail "pkg-config hosts"
  # A toolchain that makes its own import library from the installed .def
  # (the target's own dlltool: the 64-bit one would make a 64-bit library).
  "${DLLTOOL:?the target dlltool}" -d "$prefix/lib/stereq.def" -l "$out/stereq-from-def.lib"
  # shellcheck disable=SC2086
  "$cc" ${CFLAGS:-} $cflags "$source/tests/packaging/linked_host.c" -o "$out/linked_host_def.exe" "$out/stereq-from-def.lib"
  # shellcheck disable=SC2086
  (cd "$out" && $emulator ./linked_host_def.exe) || fail "host linked through stereq.def"
else
  # shellcheck disable=SC2086
  "$cc" ${CFLAGS:-} ${STEREQ_EXACT_FLOAT:--ffp-contract=off} $cflags "$source/examples/host.c" -o "$out/example_host" -ldl -lm
  # shellcheck disable=SC2086
  "$cc" ${CFLAGS:-} $cflags "$source/tests/packaging/linked_host.c" -o "$out/linked_host" $libs
  # The example asks for the soname, as a deployed host would.
  # shellcheck disable=SC2086
  LD_LIBRARY_PATH=$prefix/lib $emulator "$out/example_host" || fail "example host via pkg-config"
  # shellcheck disable=SC2086
  LD_LIBRARY_PATH=$prefix/lib $emulator "$out/linked_host" || fail "linked host via pkg-config"
fi
echo "pkg-config stereq: OK"
