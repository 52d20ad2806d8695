#!/usr/bin/env bash
# sox's ladspa effect, controls by position. sox carries samples as 32-bit
# integers between effects, so floats do not pass untouched: the output is
# compared by the gain at the test tones and window by window.
# Quirk: sox 14.4 takes a value for every control port, outputs included
# (stereq's LADSPA plugin has none, so the values are exactly the inputs').
. "$(dirname "$0")/common.sh"
need sox analyseplugin
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
mapfile -t values < <(ladspa_values) || fail "ladspa values"
[ "${#values[@]}" -eq 43 ] || fail "expected 43 control values, got ${#values[@]}"
limited sox "$WORK/in.wav" -e float -b 32 "$WORK/out.wav" ladspa "$LADSPA_SO" stereq "${values[@]}" || fail "sox"
compare tones "$WORK/ref.wav" "$WORK/out.wav"
