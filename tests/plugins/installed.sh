#!/usr/bin/env bash
# The plugins as installed: the runtime components (engine, host library,
# plugins) into a scratch prefix, then an LV2 and a LADSPA host load them
# from there with nothing of the build folder on their search paths, and
# equalise as `stereq apply` does, bit for bit.
. "$(dirname "$0")/common.sh"
need lv2apply ffmpeg cmake
: "${STEREQ_BUILD:?}"
prefix=$WORK/prefix
for component in stereq_Runtime stereq_HostRuntime stereq_Plugins; do
    cmake --install "$STEREQ_BUILD" --prefix "$prefix" --component $component >/dev/null || fail "install $component"
done
libdir=$(dirname "$(find "$prefix" -name stereq_ladspa.so -print -quit)")/..
export LV2_PATH=$libdir/lv2 LADSPA_PATH=$libdir/ladspa
unset LD_LIBRARY_PATH
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
args=()
while IFS='=' read -r sym val; do args+=(-c "$sym" "$val"); done < <(controls symbol '=')
limited lv2apply -i "$WORK/in.wav" -o "$WORK/out-lv2.wav" "${args[@]}" "$URI" || fail "lv2apply, installed plugin"
compare exact "$WORK/ref.wav" "$WORK/out-lv2.wav" || exit 1
limited ffmpeg -hide_banner -nostdin -loglevel error -y -i "$WORK/in.wav" -af "ladspa=f=stereq_ladspa:p=stereq" \
    -c:a pcm_f32le "$WORK/out-ladspa.wav" || fail "ffmpeg ladspa, installed plugin"
# the plugin's defaults: every band off, preamp 0 dB: the input unchanged
compare exact "$WORK/in.wav" "$WORK/out-ladspa.wav"
