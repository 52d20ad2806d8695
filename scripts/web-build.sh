#!/usr/bin/env bash
# Builds the npm package stereq (web/): the engine and host library as
# WebAssembly with Debian's emscripten, twice (plain and SIMD128; the loader
# picks the one the runtime runs), with yaml-cpp and NLopt built for wasm from
# Debian's source packages; then packs it.
#   scripts/web-build.sh [OUT]    writes OUT/stereq-<version>.tgz (default build/web)
# Installs the Debian packages it needs when run as root (scripts/web-packages.txt).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${STEREQ_BUILD_ROOT:-$root/build}
out=$(mkdir -p "${1:-$build/web}" && cd "${1:-$build/web}" && pwd)
jobs=${STEREQ_JOBS:-6}
"$root/scripts/ensure-deps.sh" "$root/scripts/web-packages.txt"
if ! command -v npm >/dev/null; then
  # Debian's npm; a Node from elsewhere brings its own (and conflicts with it).
  [ "$(id -u)" -eq 0 ] || { echo "npm is missing (sudo apt-get install npm)" >&2; exit 1; }
  apt-get install -y -q --no-install-recommends npm >/dev/null
fi
# emscripten's JavaScript optimiser needs Debian's acorn, which a Node not
# from Debian does not look for.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
toolchain=$root/cmake/wasm32-emscripten.cmake

# yaml-cpp and NLopt for wasm, from Debian's source packages (the versions
# the native build links), fetched with a private apt source list so the
# machine's own apt configuration is left alone. Built once per version.
deps=$build/wasm-deps
prefix=$deps/prefix
stamp="yaml-cpp nlopt, -Os"
if [ ! -f "$prefix/lib/libyaml-cpp.a" ] || [ ! -f "$prefix/lib/libnlopt.a" ] || [ "$(cat "$deps/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$deps" && mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/apt/parts" "$deps/src"
  . /etc/os-release
  cat > "$deps/apt/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$deps/apt/parts"
       -o Dir::State::Lists="$deps/apt/lists" -o Dir::Cache="$deps/apt/cache" -o APT::Sandbox::User=root)
  apt-get "${apt[@]}" update -q >/dev/null
  (cd "$deps/src" && apt-get "${apt[@]}" source -q yaml-cpp nlopt >/dev/null 2>&1)
  yaml=$(find "$deps/src" -maxdepth 1 -type d -name 'yaml-cpp-*' | head -1)
  nlopt=$(find "$deps/src" -maxdepth 1 -type d -name 'nlopt-*' | head -1)
  # Built for size: they read presets and fit curves, not audio.
  common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
          -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS_RELEASE="-Os -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-Os -DNDEBUG" -Wno-dev)
  # yaml-cpp reports errors as exceptions.
  cmake -S "$yaml" -B "$deps/build-yaml" "${common[@]}" -DCMAKE_CXX_FLAGS=-fexceptions -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF >/dev/null
  cmake -S "$nlopt" -B "$deps/build-nlopt" "${common[@]}" -DNLOPT_CXX=OFF -DNLOPT_PYTHON=OFF -DNLOPT_OCTAVE=OFF \
    -DNLOPT_MATLAB=OFF -DNLOPT_GUILE=OFF -DNLOPT_SWIG=OFF -DNLOPT_TESTS=OFF >/dev/null
  for d in yaml nlopt; do
    cmake --build "$deps/build-$d" -j"$jobs" >/dev/null 2>&1 || cmake --build "$deps/build-$d" -j1
    cmake --install "$deps/build-$d" >/dev/null
  done
  echo "$stamp" > "$deps/stamp"
fi

# The two modules.
for variant in plain simd; do
  dir=$build/wasm-$variant
  simd=OFF
  [ "$variant" = simd ] && simd=ON
  cmake -S "$root" -B "$dir" -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DSTEREQ_BUILD_TESTS=OFF -DSTEREQ_WASM_SIMD=$simd -DCMAKE_FIND_ROOT_PATH="$prefix" >/dev/null
  targets=(stereq_wasm)
  [ "$variant" = simd ] && targets+=(stereq_wasm_kernel_test)
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}" >/dev/null
done

# The package: web/ without the editor's sources' build products, and the modules.
version=$(sed -n 's/^project(stereq VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$out/package
rm -rf "$stage" && mkdir -p "$stage/dist"
cp -r "$root/web/src" "$root/web/package.json" "$root/web/README.md" "$root/LICENSE" "$stage/"
cp "$build/wasm-plain/web/stereq-wasm.js" "$build/wasm-plain/web/stereq-wasm.wasm" "$stage/dist/"
cp "$build/wasm-simd/web/stereq-wasm.js" "$stage/dist/stereq-wasm-simd.js"
cp "$build/wasm-simd/web/stereq-wasm.wasm" "$stage/dist/stereq-wasm-simd.wasm"
# The version is the project's (package.json must agree).
grep -q "\"version\": \"$version\"" "$stage/package.json" || { echo "web/package.json: version is not $version" >&2; exit 1; }
rm -f "$out/stereq-$version.tgz"
(cd "$stage" && npm pack --silent --pack-destination "$out" >/dev/null)
echo "$out/stereq-$version.tgz"
