#!/usr/bin/env bash
# Whole-process time of `stereq apply` with ten peaking bands against
# ffmpeg's chain of ten `equalizer` biquads and sox's ten `equalizer`
# effects, on the same 60-second stereo file (48 kHz, 24-bit pink noise),
# each net of the same tool's run without filters; then the tool's own file
# reading and writing against sox's and ffmpeg's plain decode and encode
# passes. Every run is pinned to one core (taskset), repeated, and the
# fastest kept.
# Usage: scripts/compare-tools.sh [runs]   (STEREQ_BIN: a stereq program to use)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-5}
"$root/scripts/ensure-deps.sh"
for tool in ffmpeg sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian package $tool)" >&2; exit 1; }
done

stereq=${STEREQ_BIN:-}
if [ -z "$stereq" ]; then
  build=${STEREQ_BUILD_ROOT:-$root/build}/bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTEREQ_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${STEREQ_JOBS:-$(nproc)}" >/dev/null
  stereq=$build/tools/stereq
fi
[ -x "$stereq" ] || { echo "no stereq program at $stereq (the command-line tool is built from tools/)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=60
rate=48000
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=$rate:a=0.3:seed=1" \
  -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=$rate:a=0.3:seed=2" \
  -filter_complex "[0:a][1:a]amerge=inputs=2" -c:a pcm_s24le "$work/in.wav"

# Ten bands an octave apart, 31.25 Hz to 16 kHz, +-6 dB, Q 1.4, the same
# for all three tools.
stereq_bands=() ffmpeg_chain="" sox_effects=()
f=31.25
for k in 0 1 2 3 4 5 6 7 8 9; do
  g=$([ $((k % 2)) -eq 0 ] && echo 6 || echo -6)
  stereq_bands+=(--band "peaking $f Hz $g dB Q 1.4")
  ffmpeg_chain+="${ffmpeg_chain:+,}equalizer=f=$f:t=q:w=1.4:g=$g"
  sox_effects+=(equalizer "$f" 1.4q "$g")
  f=$(awk -v f="$f" 'BEGIN { print f * 2 }')
done

pin=(taskset -c "${STEREQ_BENCH_CPU:-$(($(nproc) - 1))}")
command -v taskset >/dev/null || pin=()
# The fastest of $runs wall-clock times of a command, in seconds.
fastest() {
  local best="" t
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "${pin[@]}" "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}

frames=$((seconds * rate))
report() {  # name, time with filters, time without
  awk -v n="$1" -v w="$2" -v wo="$3" -v fr="$frames" \
    'BEGIN { printf "%-8s %9.3f s %9.3f s %9.3f s %9.1f ns/frame\n", n, w, wo, w - wo, (w - wo) * 1e9 / fr }'
}

s_with=$(fastest "$stereq" apply "$work/in.wav" "$work/stereq.wav" --quiet "${stereq_bands[@]}")
# Without filters: the same bands, bypassed from the first frame (a fade of
# length 0 at time 0), so the library passes the samples through.
s_without=$(fastest "$stereq" apply "$work/in.wav" "$work/stereq0.wav" --quiet "${stereq_bands[@]}" \
  --bypass-fade-at 0 --fade-ms 0)
# ffmpeg's filters run on planar float from the start (aformat), in both
# runs, so that the net is the biquads and not per-filter format changes;
# and on one thread, like the others (its threaded filter graph is several
# times slower for a chain this cheap).
ff=(ffmpeg -hide_banner -loglevel error -y -threads 1 -filter_threads 1 -i "$work/in.wav")
f_with=$(fastest "${ff[@]}" -af "aformat=sample_fmts=fltp,$ffmpeg_chain" -c:a pcm_s24le "$work/ffmpeg.wav")
f_without=$(fastest "${ff[@]}" -af "aformat=sample_fmts=fltp" -c:a pcm_s24le "$work/ffmpeg0.wav")
x_with=$(fastest sox "$work/in.wav" "$work/sox.wav" "${sox_effects[@]}")
x_without=$(fastest sox "$work/in.wav" "$work/sox0.wav")

echo "60 s stereo, 48 kHz, 24-bit; ten peaking bands; fastest of $runs runs; net = with - without"
printf "%-8s %11s %11s %11s %18s\n" tool "with" "without" "net" "net per frame"
report stereq "$s_with" "$s_without"
report ffmpeg "$f_with" "$f_without"
report sox "$x_with" "$x_without"

# The file passes alone: stereq with every band bypassed against sox's
# `vol 1` (decode and encode, nothing else), and stereq equalising against
# ffmpeg's `anull`; targets: at most 1.0 each.
x_vol=$(fastest sox "$work/in.wav" "$work/sox1.wav" vol 1)
f_anull=$(fastest "${ff[@]}" -af anull -c:a pcm_s24le "$work/anull.wav")
echo
echo "file passes, ns per frame (whole process):"
awk -v a="$s_without" -v b="$x_vol" -v c="$s_with" -v d="$f_anull" -v fr="$frames" 'BEGIN {
  printf "stereq bypassed %.1f, sox vol 1 %.1f: %.2f x (target <= 1)\n", a * 1e9 / fr, b * 1e9 / fr, a / b
  printf "stereq equalised %.1f, ffmpeg anull %.1f: %.2f x (target <= 1)\n", c * 1e9 / fr, d * 1e9 / fr, c / d }'
