#!/usr/bin/env bash
# The packages end to end. Debian packages from the native build: their
# contents listed, installed into this machine (as root), the example host
# built against the installed header and pkg-config file and run, a CMake
# project built through the installed package, then all removed again.
# Windows zips from the x64 and x86 builds: contents listed and checked, the
# example host and a host linked through the zip's import library built
# from the zip alone and run under wine.
#   package-test.sh <source root> <build root> <Windows build dir>...
set -euo pipefail
root=$1 out=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/stereq-packages.XXXXXX")
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then dpkg -r "${installed[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
version=$(sed -n 's/^project(stereq VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

native=$out/native
rm -rf "$native/packages"
(cd "$native" && cpack -G DEB >"$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log"; fail "cpack DEB"; }
debs=("$native"/packages/*.deb)
names=()
for deb in "${debs[@]}"; do
  names+=("$(dpkg-deb -f "$deb" Package)")
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $6 ($8 ? " -> " $8 : "")}'
done
for want in libstereq0 libstereq-dev stereq-tools; do
  printf '%s\n' "${names[@]}" | grep -qx "$want" || fail "no $want package"
done
# Listings are read whole before they are searched: grep -q leaving early would break dpkg-deb's pipe.
dev=$(dpkg-deb -c "$native"/packages/libstereq-dev_*.deb | awk '{print $6}')
printf '%s\n' "$dev" | grep -qx './usr/include/stereq/stereq.h' || fail "-dev lacks the header"
# The tool package carries what the tree built of the tool, the host library and the plugins.
tools=$(dpkg-deb -c "$native"/packages/stereq-tools_*.deb | awk '{print $6}')
tool_files=()
[ -x "$native/tools/stereq" ] && tool_files+=(./usr/bin/stereq)
compgen -G "$native/src/host/libstereq_host.so*" >/dev/null && tool_files+=('./usr/lib/libstereq_host\.so\.[0-9.]*')
if [ -d "$native/lv2/stereq.lv2" ]; then
  tool_files+=(./usr/lib/lv2/stereq.lv2/stereq.so ./usr/lib/lv2/stereq.lv2/manifest.ttl ./usr/lib/lv2/stereq.lv2/stereq.ttl)
fi
[ -e "$native/ladspa/stereq_ladspa.so" ] && tool_files+=(./usr/lib/ladspa/stereq_ladspa.so)
if [ -f "$native/tools/editor/index.html" ]; then
  tool_files+=(./usr/share/stereq/editor/index.html ./usr/share/stereq/editor/stereq/dist/stereq-wasm.wasm)
fi
for want in "${tool_files[@]}"; do
  printf '%s\n' "$tools" | grep -qx "$want" || fail "stereq-tools lacks $want"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the .deb install check is skipped"
else
  for name in "${names[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
      fail "$name is installed already; not replacing it"
    fi
  done
  installed=("${names[@]}")
  dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
  # Only what the packages put in /usr: no build tree on the paths.
  export PKG_CONFIG_PATH=
  [ "$(pkg-config --modversion stereq)" = "$version" ] || fail "installed pkg-config version"
  # shellcheck disable=SC2046
  cc -ffp-contract=off $(pkg-config --cflags stereq) /usr/share/doc/stereq/examples/host.c \
    -o "$work/example_host" -ldl -lm
  (cd "$work" && env -u LD_LIBRARY_PATH ./example_host) || fail "example host against the installed package"
  cmake -S "$root/tests/packaging/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DSTEREQ_EXPECTED_VERSION="$version" -DSTEREQ_EXAMPLE_SOURCE=/usr/share/doc/stereq/examples/host.c \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package against the installed package"; }
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build"; }
  (cd "$work/consumer" && ctest --output-on-failure >/dev/null) || fail "consumer hosts"
  if [ -x /usr/bin/stereq ]; then
    # The installed tool finds its libraries in /usr/lib, and runs.
    missing=$(env -u LD_LIBRARY_PATH ldd /usr/bin/stereq | grep 'not found' || true)
    [ -z "$missing" ] || fail "installed tool: $missing"
    printf 'Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n' >"$work/preset.txt"
    (cd "$work" && env -u LD_LIBRARY_PATH /usr/bin/stereq response --preset preset.txt --csv response.csv \
      -o response.svg >/dev/null) && [ -s "$work/response.csv" ] || fail "installed tool"
  fi
  if [ -x /usr/bin/stereq ] && [ -f /usr/share/stereq/editor/index.html ]; then
    # The installed `stereq edit` serves the installed editor; stopped by its pid.
    env -u LD_LIBRARY_PATH /usr/bin/stereq edit --no-browser >"$work/edit.out" 2>"$work/edit.err" &
    edit_pid=$!
    for _ in $(seq 100); do [ -s "$work/edit.out" ] && break; sleep 0.1; done
    page=$(/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
      "$(head -1 "$work/edit.out")" 2>&1 || true)
    kill -INT "$edit_pid" && wait "$edit_pid" || fail "installed stereq edit did not stop on SIGINT"
    printf '%s\n' "$page" | grep -q '<title>stereq editor</title>' || fail "installed stereq edit: $page"
  fi
  # Hosts find the installed plugins in the standard places, nothing else on their paths.
  if [ -e /usr/lib/lv2/stereq.lv2/manifest.ttl ] && command -v lv2ls >/dev/null; then
    plugins=$(env -u LV2_PATH -u LD_LIBRARY_PATH lv2ls)
    printf '%s\n' "$plugins" | grep -qx 'urn:stereq:lv2:eq' || fail "lv2ls does not list the installed plugin"
  fi
  if [ -e /usr/lib/ladspa/stereq_ladspa.so ] && command -v analyseplugin >/dev/null; then
    # analyseplugin has no search path of its own: the standard folder, nothing of the build.
    env -u LD_LIBRARY_PATH LADSPA_PATH=/usr/lib/ladspa analyseplugin stereq_ladspa >"$work/ladspa.txt" 2>&1 ||
      { cat "$work/ladspa.txt"; fail "analyseplugin on the installed LADSPA plugin"; }
  fi
  dpkg -r "${names[@]}" >/dev/null
  installed=()
  for left in /usr/include/stereq/stereq.h /usr/lib/libstereq.so.0 /usr/bin/stereq /usr/lib/lv2/stereq.lv2 \
      /usr/lib/ladspa/stereq_ladspa.so /usr/share/stereq/editor; do
    [ ! -e "$left" ] || fail "$left left after removal"
  done
  echo ".deb packages: installed, example host, find_package consumer, tool and plugin hosts ran, removed: OK"
fi

for dir in "$@"; do
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -G ZIP >"$work/cpack-zip.log" 2>&1) || { cat "$work/cpack-zip.log"; fail "cpack ZIP in $dir"; }
  zip=$(ls "$dir"/packages/stereq-*-windows-*.zip)
  top=$(basename "$zip" .zip)
  echo "$(basename "$zip"):"
  listing=$(cmake -E tar tf "$zip" | sort)
  printf '  %s\n' $listing
  for want in bin/stereq.dll lib/libstereq.dll.a lib/stereq.lib lib/stereq.def include/stereq/stereq.h \
      lib/cmake/stereq/stereqConfig.cmake share/doc/stereq/host-guide.md share/doc/stereq/LICENSE \
      share/doc/stereq/examples/host.c; do
    printf '%s\n' "$listing" | grep -qx "$top/$want" || fail "$(basename "$zip") lacks $want"
  done
  case $top in
    *-x64) cc=x86_64-w64-mingw32-gcc-posix ;;
    *) cc=i686-w64-mingw32-gcc-posix ;;
  esac
  unpacked=$work/$top
  mkdir -p "$unpacked"
  (cd "$work" && cmake -E tar xf "$zip")
  run=$work/run-$top
  mkdir -p "$run"
  cp "$unpacked/bin/stereq.dll" "$run/"
  "$cc" -ffp-contract=off -msse2 -mfpmath=sse -I"$unpacked/include" "$unpacked/share/doc/stereq/examples/host.c" \
    -o "$run/example_host.exe" -static
  "$cc" -I"$unpacked/include" "$root/tests/packaging/linked_host.c" -o "$run/linked_host.exe" "$unpacked/lib/stereq.lib"
  (cd "$run" && STEREQ_WINEPREFIX=$dir/wineprefix-zip "$root/cmake/wine-run.sh" ./example_host.exe >/dev/null \
    && STEREQ_WINEPREFIX=$dir/wineprefix-zip "$root/cmake/wine-run.sh" ./linked_host.exe >/dev/null) \
    || fail "hosts built from $(basename "$zip")"
  echo "$(basename "$zip"): example host and import-library host built from the zip ran under wine: OK"
done
