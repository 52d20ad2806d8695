#!/usr/bin/env bash
# PipeWire's filter-chain as the host, as a system-wide equaliser runs:
# a private session (dbus-daemon, pipewire with a null sink, wireplumber)
# without a sound card; the chains are drop-ins of the daemon's own
# configuration, the LV2 one written by `stereq pipewire` (the LADSPA one
# with the same controls), with LV2_PATH / LADSPA_PATH at the build folder.
# The signal is played into each chain's virtual sink and its output
# recorded; after the capture delay it must equal `stereq apply` bit for bit
# (PipeWire passes the float samples untouched).
# Quirks: the session bus must be up before pipewire starts; the chain's
# controls are numbers only, so no preset file or state in this host.
. "$(dirname "$0")/common.sh"
need pipewire wireplumber pw-play pw-record pw-cli dbus-daemon
RUN=$WORK/run
mkdir -p "$RUN" "$WORK/config/pipewire/pipewire.conf.d" "$WORK/state"
export XDG_RUNTIME_DIR=$RUN PIPEWIRE_RUNTIME_DIR=$RUN XDG_CONFIG_HOME=$WORK/config XDG_STATE_HOME=$WORK/state
export PIPEWIRE_DEBUG=2 WIREPLUMBER_DEBUG=2
unset PIPEWIRE_REMOTE PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
# A whole number of 1024-frame quanta: pw-play does not play a last partial
# quantum as it is in the file.
signal "$WORK/in.wav" 3.072
reference "$WORK/in.wav" "$WORK/ref.wav"

# A null sink, so the session manager has a default output and the graph runs.
cat >"$WORK/config/pipewire/pipewire.conf.d/10-null-sink.conf" <<CONF
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink  node.name = stereq_test_null
             media.class = Audio/Sink  audio.position = [ FL FR ]  object.linger = true } }
]
CONF

wait_node() {
    for _ in $(seq 100); do
        pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\"" && return 0
        sleep 0.1
    done
    return 1
}

# chain NAME TYPE PLUGIN-AND-LABEL "CONTROLS" "INPUTS" "OUTPUTS": a filter-chain
# drop-in of the shape `stereq pipewire` writes
chain() {
    cat <<CONF
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "$1"  audio.channels = 2  audio.position = [ FL FR ]
      filter.graph = {
        nodes = [ { type = $2  name = eq  $3  control = { $4 } } ]
        inputs = [ $5 ]  outputs = [ $6 ]
      }
      capture.props = { node.name = "$1"  media.class = Audio/Sink }
      playback.props = { node.name = "$1.output"  node.passive = true }
    }
  }
]
CONF
}
dropins=$WORK/config/pipewire/pipewire.conf.d
# LV2: what `stereq pipewire` writes for the bands' preset, loaded by the
# daemon as a user's drop-in would be.
"$STEREQ_TOOL" pipewire "$WORK/bands.txt" --name stereq_test_lv2 -o "$dropins/20-stereq-lv2.conf" ||
    fail "stereq pipewire"
# Twenty filters (a published room-correction export) run on two plugin
# nodes in series, as `stereq apply` runs them on a chain of two instances.
room="$(dirname "$0")/../data/presets/Focusrite 2nd Gen Correction Filter 20241014.txt"
"$STEREQ_TOOL" pipewire "$room" --name stereq_test_lv2chain -o "$dropins/22-stereq-lv2chain.conf" ||
    fail "stereq pipewire (twenty filters)"
"$STEREQ_TOOL" apply "$WORK/in.wav" "$WORK/ref-lv2chain.wav" --preset "$room" --quiet || fail "stereq apply"
# LADSPA: the same controls by port name.
chain stereq_test_ladspa ladspa "plugin = \"$LADSPA_SO\"  label = stereq" \
    "$(controls name ' = ' | sed -E 's/^(.*[^ ]) = /"\1" = /' | paste -sd' ')" \
    '"eq:Input L" "eq:Input R"' '"eq:Output L" "eq:Output R"' >"$dropins/21-stereq-ladspa.conf"

start_pipewire

rc=0
for kind in lv2 ladspa lv2chain; do
    echo "== filter-chain $kind"
    wait_node "stereq_test_$kind.output" || { tail -n 20 "$WORK/pipewire.log"; fail "the $kind chain did not appear"; }
    pw-record --target "stereq_test_$kind.output" --format f32 --channels 2 --rate 48000 "$WORK/out-$kind.wav" \
        >"$WORK/record-$kind.log" 2>&1 &
    recorder=$!
    track $recorder
    sleep 0.5
    limited pw-play --target "stereq_test_$kind" "$WORK/in.wav" || { rc=1; echo "FAIL: pw-play"; }
    sleep 0.5
    stop $recorder INT
    if [ $kind = ladspa ]; then expected=$LADSPA_SO; else expected=$STEREQ_LV2/stereq.lv2/stereq.so; fi
    grep -qF "$(realpath "$expected")" "/proc/$daemon/maps" ||
        { echo "FAIL: pipewire did not map $expected"; rc=1; }
    ref=$WORK/ref.wav
    [ $kind = lv2chain ] && ref=$WORK/ref-lv2chain.wav
    compare_delayed "$ref" "$WORK/out-$kind.wav" || rc=1
done
grep -E ' [EW] ' "$WORK/pipewire.log" | grep -v 'system bus' | head -n 5
exit $rc
