#!/usr/bin/env bash
# The plugins' descriptions before any host sees them: every TTL file of
# stereq.lv2 parses and passes lv2_validate against the LV2 vocabularies
# Debian installs (lv2-dev); a copy with two faults must fail, which shows the
# validator really checks; lilv finds the plugin and its presets through
# LV2_PATH alone; analyseplugin reads the LADSPA plugin without an ERROR
# line (it exits 0 either way) and with no output control before an input.
. "$(dirname "$0")/common.sh"
need lv2_validate serdi lv2info lv2ls analyseplugin
bundle=$STEREQ_LV2/stereq.lv2
rc=0
for f in "$bundle"/*.ttl; do serdi -q -o ntriples "$f" >/dev/null || { echo "FAIL: $f does not parse"; rc=1; }; done
if lv2_validate "$bundle"/*.ttl >"$WORK/validate.txt" 2>&1; then
    grep '^Found' "$WORK/validate.txt"
else
    echo "FAIL: lv2_validate"; grep -A3 -i '^error' "$WORK/validate.txt" | head -20; rc=1
fi
cp -r "$bundle" "$WORK/broken.lv2"
sed -i '0,/lv2:minimum/s//lv2:minimun/; 0,/lv2:index 4 ;/s//lv2:index "four" ;/' "$WORK/broken.lv2/stereq.ttl"
if lv2_validate "$WORK"/broken.lv2/*.ttl >"$WORK/broken.txt" 2>&1; then
    echo "FAIL: lv2_validate accepted a bundle with an unknown property and a string index"; rc=1
else
    echo "broken copy rejected: $(grep '^Found' "$WORK/broken.txt")"
fi
[ "$(lv2ls)" = "$URI" ] || { echo "FAIL: lv2ls via LV2_PATH lists '$(lv2ls)'"; rc=1; }
presets=$(lv2info "$URI" | awk '/Presets:/ { p = 1; next } /^[[:space:]]*$/ { p = 0 } p' | wc -l)
[ "$presets" -ge 3 ] || { echo "FAIL: lv2info lists $presets presets"; rc=1; }
lv2info "$URI" | grep -q 'Has latency:\s*no' || { echo "FAIL: lv2info reports a latency"; rc=1; }
analyseplugin "$LADSPA_SO" >"$WORK/ladspa.txt" 2>&1 || { echo "FAIL: analyseplugin"; rc=1; }
if grep -q ERROR "$WORK/ladspa.txt"; then echo "FAIL: analyseplugin:"; grep ERROR "$WORK/ladspa.txt"; rc=1; fi
# output control ports, if any, must follow every input port
awk '/"[^"]*" (input|output), (audio|control)/ { if ($0 ~ /output, control/) out = 1; else if (out && $0 ~ /input/) bad = 1 }
     END { exit bad }' "$WORK/ladspa.txt" || { echo "FAIL: an input port follows an output control"; rc=1; }
n=$(grep -c 'input, control' "$WORK/ladspa.txt")
[ "$n" -eq 43 ] || { echo "FAIL: $n LADSPA input controls, want 43"; rc=1; }
[ $rc = 0 ] && echo "PASS: $presets LV2 presets, 43 LADSPA input controls"
exit $rc
