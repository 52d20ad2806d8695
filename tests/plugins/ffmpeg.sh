#!/usr/bin/env bash
# ffmpeg's lv2 and ladspa filters. ffmpeg hands the plugin planar floats
# converted losslessly from the file's, so both outputs must equal
# `stereq apply` bit for bit.
# Quirks: ':' in a URI must be escaped twice (option and filtergraph level); the ladspa
# filter numbers controls among the input controls only (c0 = port 4).
. "$(dirname "$0")/common.sh"
need ffmpeg
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
lv2_controls=$(controls symbol '=' | paste -sd'|')
ladspa_controls=$("$PY" - "$(controls symbol '=')" <<'PY'
import sys
# LADSPA port numbers as the table lays them out (eq_controls.h): enabled 4,
# preamp 5, precision 6, then type/freq/gain/q per band from port 7.
fields = {"type": 0, "freq": 1, "gain": 2, "q": 3}
out = []
for line in sys.argv[1].splitlines():
    sym, val = line.split("=")
    if sym == "preamp":
        port = 5
    else:
        band, field = sym[1:].split("_")
        port = 7 + 4 * (int(band) - 1) + fields[field]
    out.append(f"c{port - 4}={val}")
print("|".join(out))
PY
)
rc=0
echo "== lv2"
limited ffmpeg -hide_banner -nostdin -loglevel error -y -i "$WORK/in.wav" \
    -af "lv2=p=urn\\\\:stereq\\\\:lv2\\\\:eq:c=$lv2_controls" -c:a pcm_f32le "$WORK/out-lv2.wav" || fail "ffmpeg lv2"
compare exact "$WORK/ref.wav" "$WORK/out-lv2.wav" || rc=1
echo "== ladspa"
limited ffmpeg -hide_banner -nostdin -loglevel error -y -i "$WORK/in.wav" \
    -af "ladspa=f=stereq_ladspa:p=stereq:c=$ladspa_controls" -c:a pcm_f32le "$WORK/out-ladspa.wav" || fail "ffmpeg ladspa"
compare exact "$WORK/ref.wav" "$WORK/out-ladspa.wav" || rc=1
exit $rc
