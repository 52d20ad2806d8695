#!/usr/bin/env bash
# The web speed figures in one run: the engine's Process at ten sections and
# 1024 frames natively (AVX2) and in the package's two WebAssembly modules
# under Node, the AudioWorklet against ten BiquadFilterNodes in Chromium and
# Firefox, and the modules' sizes gzipped.
#   web/bench/run.sh        (after scripts/web-test.sh, whose builds it reuses)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${STEREQ_BUILD_ROOT:-$root/build}
jobs=${STEREQ_JOBS:-6}
export NODE_PATH=/usr/share/nodejs
cmake --build "$build/native" -j"$jobs" --target stereq_bench >/dev/null
"$root/scripts/web-build.sh" "$build/web" >/dev/null
for v in plain simd; do cmake --build "$build/wasm-$v" -j"$jobs" --target stereq_wasm_engine >/dev/null; done
deps=$build/web/browser-deps
if [ ! -d "$deps/node_modules/puppeteer-core" ]; then
  mkdir -p "$deps" && cp "$root/web/test/browser/package.json" "$root/web/test/browser/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --no-audit --no-fund --silent)
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/native/bench/stereq_bench" --benchmark_filter='^Process/(16|24|32)i/s10/b1024/best$' \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1
wasm=$(node "$root/web/bench/kernel.js" "$build/web/package/src/index.js")
echo "== Process, interleaved, ten sections, 1024 frames: ns per stereo frame (fastest repetition)"
python3 - "$json" "$wasm" <<'PY'
import json, re, sys
native = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        bits = re.match(r"Process/(\d+)i", b["name"]).group(1)
        native[bits] = min(native.get(bits, 1e9), b["real_time"] / 1024)
names = {"32": "float", "16": "16-bit", "24": "24-bit"}
for line in sys.argv[2].splitlines():
    m = re.match(r"(\S+) interleaved.*plain ([\d.]+) ns/frame, SIMD128 ([\d.]+)", line)
    kind, plain, simd = m.group(1), float(m.group(2)), float(m.group(3))
    bits = {"float": "32", "16-bit": "16", "24-bit": "24"}[kind]
    n = native[bits]
    print(f"{kind:7s} native AVX2 {n:5.2f} | wasm SIMD128 {simd:5.2f} ({simd / n:4.2f}x native) | "
          f"wasm plain {plain:5.2f} ({plain / n:4.1f}x native)")
PY
echo
echo "== AudioWorklet against ten BiquadFilterNodes"
for browser in chromium firefox; do node "$root/web/bench/browser.js" "$build/web/package" "$deps" "$browser" || true; done
echo
echo "== Module sizes (bytes, raw / gzip -9)"
size() { printf '%-44s %8d / %7d\n' "$1" "$(stat -c %s "$2")" "$(gzip -9c "$2" | wc -c)"; }
for v in plain simd; do
  size "engine alone ($v): stereq-engine.wasm" "$build/wasm-$v/web/stereq-engine.wasm"
  size "engine + host library ($v): stereq-wasm.wasm" "$build/wasm-$v/web/stereq-wasm.wasm"
done
size "loader (stereq-wasm.js)" "$build/wasm-plain/web/stereq-wasm.js"
size "package tarball" "$(ls "$build"/web/stereq-*.tgz | head -1)"
