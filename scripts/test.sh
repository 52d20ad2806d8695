#!/usr/bin/env bash
# The whole test suite: native build and tests (with the memcheck runs, the
# short soak and the corpus replays), the sanitizer build (ASan+UBSan) with
# its tests and a short fuzz run of every target, the thread test under
# TSan, the nonblocking proof under RealtimeSanitizer when clang 22 is
# there, the gcc/clang -O0/-O2 output comparison with the FMA count, the
# Windows DLL and its tests under wine, the cross stage (aarch64, armhf,
# riscv64, s390x and i686 Linux under qemu-user, Windows x86 under wine) and
# the packages (.deb and Windows zips). Installs what it needs first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${STEREQ_JOBS:-$(nproc)}
# STEREQ_BUILD_ROOT lets several checkouts or runs keep separate build trees.
out=${STEREQ_BUILD_ROOT:-$root/build}
"$root/scripts/ensure-deps.sh"

# The editor's WebAssembly package is built where scripts/web-build.sh builds
# it by default ($out: wasm-*, web/), so a later package build is incremental.
cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=Release -DSTEREQ_BUILD_TESTS=ON \
  -DSTEREQ_WASM_BUILD_ROOT="$out" >/dev/null
cmake --build "$out/native" -j"$jobs"
(cd "$out/native" && ctest -j"$jobs" --output-on-failure --timeout 900)

# Sanitizers: the whole suite under AddressSanitizer and UBSan, then each
# fuzz target for STEREQ_FUZZ_SECONDS (all at once).
cmake -C "$root/cmake/sanitize-address.cmake" -S "$root" -B "$out/sanitize" >/dev/null
cmake --build "$out/sanitize" -j"$jobs"
# The install check builds a scratch consumer without the sanitizer runtime.
(cd "$out/sanitize" && ctest -j"$jobs" --output-on-failure --timeout 900 -E '^stereq_install_and_consume$')
STEREQ_BUILD_ROOT="$out" STEREQ_FUZZ_SKIP_BUILD=1 "$root/scripts/fuzz.sh" "${STEREQ_FUZZ_SECONDS:-60}"

cmake -C "$root/cmake/sanitize-thread.cmake" -S "$root" -B "$out/tsan" >/dev/null
cmake --build "$out/tsan" -j"$jobs" --target stereq_thread_tests
TSAN_OPTIONS=halt_on_error=1 "$out/tsan/tests/proof/stereq_thread_tests"

if command -v clang++-22 >/dev/null; then
  cmake -C "$root/cmake/sanitize-realtime.cmake" -S "$root" -B "$out/rtsan" >/dev/null
  cmake --build "$out/rtsan" -j"$jobs" --target stereq_rtsan_tests
  "$out/rtsan/tests/proof/stereq_rtsan_tests"
fi

export STEREQ_WINEPREFIX="$out/wineprefix"
cmake -S "$root" -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/windows" -j"$jobs"

# Same bytes from gcc and clang at -O0 and -O2; no FMA in any library built.
"$root/tests/proof/build_matrix.sh" "$root" "$out" "$jobs" "$out/native/libstereq.so" "$out/windows/bin/stereq.dll"

(cd "$out/windows" && ctest -j"$jobs" --output-on-failure --timeout 900)

# Other processors and Windows x86: the suite under qemu-user and wine, each
# target's output fingerprint against the native (or Windows x64) build's.
"$root/scripts/cross-test.sh" "$root" "$out" "$jobs" "$out/native/tests/proof/stereq_fingerprint" \
  "$out/windows/bin/stereq_fingerprint.exe"

# Packages: the .debs installed, used and removed; the Windows zips used.
"$root/scripts/package-test.sh" "$root" "$out" "$out/windows" "$out/cross-mingw-w64-i686"

# ---- Python package (python/) -------------------------------------------------
# Builds the wheel offline with Debian's Python (the build step compiles the
# libraries with CMake), installs it into a fresh virtual environment that
# sees the Debian python3-* packages, and runs the pytest suite there against
# the stereq program of the native build. Then the plain source install.
py="$out/python"
rm -rf "$py" && mkdir -p "$py"
STEREQ_BUILD_JOBS="$jobs" /usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps "$root/python" -w "$py/dist"
/usr/bin/python3 -m venv --system-site-packages "$py/venv"
# Tagged for any Linux with the glibc its libraries need (see python/wheel_audit.py).
compgen -G "$py/dist/stereq-*-py3-none-manylinux_2_*_$(uname -m).whl" >/dev/null ||
  { echo "the wheel has no manylinux tag: $(ls "$py"/dist)" >&2; exit 1; }
"$py/venv/bin/python" -m pip install -q --no-index "$py"/dist/stereq-*.whl
# From outside the source tree, so that the installed package is the one imported.
(cd "$py" && "$py/venv/bin/python" -c 'import stereq, sys; assert stereq.__file__.startswith(sys.prefix), stereq.__file__' &&
  STEREQ_TOOL="$out/native/tools/stereq" MPLBACKEND=Agg "$py/venv/bin/python" -m pytest -q -p no:cacheprovider \
    -c "$root/python/pyproject.toml" --rootdir "$root/python" "$root/python/tests")
/usr/bin/python3 -m venv --system-site-packages "$py/venv-source"
STEREQ_BUILD_JOBS="$jobs" "$py/venv-source/bin/python" -m pip install -q --no-build-isolation "$root/python"
(cd "$py" && "$py/venv-source/bin/python" -c 'import numpy, stereq; print(stereq.Equalizer(48000, bands=["peaking 1 kHz 6 dB Q 2"]).process(numpy.zeros((4, 2), numpy.float32)).shape)')
# ---- end of the Python package ------------------------------------------------

# ---- npm package (web/) -------------------------------------------------------
# The WebAssembly build, its tarball installed offline into a scratch project,
# the Node tests against the native tool and the browser tests. The native
# build made the package already for the editor (in native/wasm): reused.
web_root=$out
[ -f "$out/native/wasm/web/package/package.json" ] && web_root=$out/native/wasm
STEREQ_BUILD_ROOT="$web_root" STEREQ_JOBS="$jobs" "$root/scripts/web-test.sh" "$out/native"

# ---- The editor (web/app/) in real browsers ------------------------------------
# Where the build made the editor (Debian's emscripten present): the real
# `stereq edit` driven in Debian's Chromium and Firefox ESR by puppeteer-core
# from the lockfile (no browser download).
if [ -f "$out/native/tools/editor/index.html" ]; then
  (cd "$root/web/app/test" && npm ci --no-audit --no-fund --silent)
  STEREQ_TOOL="$out/native/tools/stereq" node --test --test-reporter=spec "$root/web/app/test/editor.test.js"
fi
