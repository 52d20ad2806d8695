#!/usr/bin/env bash
# The web stage of the suite: builds the npm package (scripts/web-build.sh),
# installs its tarball offline into a scratch project and runs the Node tests
# against it and the native stereq tool, then the browser tests (headless
# Chromium, and Firefox ESR where it runs) through puppeteer-core from
# web/test/browser's lockfile.
#   scripts/web-test.sh [NATIVE_BUILD]   (default build/native, which must hold tools/stereq)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${STEREQ_BUILD_ROOT:-$root/build}
native=${1:-$build/native}
out=$build/web
tarball=$("$root/scripts/web-build.sh" "$out" | tail -1)
# The SIMD128 kernel against the scalar one, inside the wasm build.
node "$build/wasm-simd/web/stereq_wasm_kernel_test.js"

project=$out/scratch
rm -rf "$project" && mkdir -p "$project"
echo '{ "name": "stereq-scratch", "version": "1.0.0", "private": true, "type": "module" }' > "$project/package.json"
(cd "$project" && npm install --offline --no-audit --no-fund --silent "$tarball")

export STEREQ_WEB_PROJECT=$project STEREQ_TOOL=$native/tools/stereq
node --test --test-reporter=spec "$root/web/test/"*.test.js

# The browsers' driver from its lockfile (no browser download: Debian's are used).
deps=$out/browser-deps
mkdir -p "$deps"
cp "$root/web/test/browser/package.json" "$root/web/test/browser/package-lock.json" "$deps/"
(cd "$deps" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
STEREQ_BROWSER_DEPS=$deps node --test --test-reporter=spec "$root/web/test/browser/"*.test.js
