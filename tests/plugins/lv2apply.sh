#!/usr/bin/env bash
# lilv's lv2apply: file in, file out, controls by symbol. Float samples pass
# untouched, so the output must equal `stereq apply` bit for bit.
# Quirk: lv2apply 0.24 instantiates with no features at all (not even
# urid:map), which is why the plugin requires none.
. "$(dirname "$0")/common.sh"
need lv2apply
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
args=()
while IFS='=' read -r sym val; do args+=(-c "$sym" "$val"); done < <(controls symbol '=')
limited lv2apply -i "$WORK/in.wav" -o "$WORK/out.wav" "${args[@]}" "$URI" || fail "lv2apply"
compare exact "$WORK/ref.wav" "$WORK/out.wav"
