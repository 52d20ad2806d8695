#!/usr/bin/env bash
# gst-launch-1.0 with GStreamer's lv2 and ladspa wrappers (gst-plugins-bad).
# Each control is a property: the LV2 symbol with '_' as '-' (the types as
# enumerations), the LADSPA port name lower-cased without its "(unit)".
# Float samples pass through audioconvert untouched, so both outputs must
# equal `stereq apply` bit for bit.
# Quirks: both wrappers make a toggle a boolean that defaults to false,
# whatever the plugin says, so enabled=true is set; the LV2 wrapper wants
# the stereo ports in a port group (one two-channel pad), else it skips the
# plugin; the registry is cached, so it is pointed at a scratch file.
. "$(dirname "$0")/common.sh"
need gst-launch-1.0 gst-inspect-1.0
export GST_REGISTRY=$WORK/registry.bin
LV2_ELEMENT=urn-stereq-lv2-eq
LADSPA_ELEMENT=ladspa-stereq-ladspa-so-stereq
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
mapfile -t lv2_props < <(controls symbol '=' | sed 's/_/-/')
mapfile -t ladspa_props < <(controls name '=' | sed -E 's/ \([^)]*\)//; s/^([^=]*)/\L\1/; :a; s/^([^= ]*) /\1-/; ta')
run() {  # run NAME ELEMENT PROPERTIES...
    local name=$1
    shift
    gst-inspect-1.0 "$1" >/dev/null 2>&1 || fail "element $1 not registered"
    echo "== $name"
    limited gst-launch-1.0 -q filesrc location="$WORK/in.wav" ! wavparse ! audioconvert ! "$@" ! audioconvert \
        ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$WORK/out-$name.wav" || fail "gst-launch-1.0 $name"
    compare exact "$WORK/ref.wav" "$WORK/out-$name.wav"
}
rc=0
run lv2 "$LV2_ELEMENT" enabled=true "${lv2_props[@]}" || rc=1
run ladspa "$LADSPA_ELEMENT" enabled=true "${ladspa_props[@]}" || rc=1
exit $rc
