#!/usr/bin/env bash
# `stereq pipewire` as the manager of a system-wide equaliser, in a private
# session (dbus-daemon, pipewire with two null sinks, wireplumber):
#   - the daemon starts and plays with a drop-in whose plugin it cannot find
#     (nofail);
#   - install with the plugin missing: `run` cannot load the chain, PipeWire
#     plays on, status says why;
#   - install, run, play; `set` to a twenty-filter preset mid-stream and
#     `bypass toggle` later: the stream plays through, the recording holds
#     the first preset bit for bit, a crossfade, the second preset, a
#     crossfade and the unprocessed signal (switchcheck.py);
#   - a preset bound to the second null sink (one the drop-in's controls
#     cannot carry, with --auto-preamp) plays once that sink is the default
#     output;
#   - remove leaves no file behind.
. "$(dirname "$0")/common.sh"
need pipewire wireplumber pw-play pw-record pw-cli pw-metadata dbus-daemon
RUN=$WORK/run
mkdir -p "$RUN" "$WORK/config/pipewire/pipewire.conf.d" "$WORK/state" "$WORK/home"
export XDG_RUNTIME_DIR=$RUN PIPEWIRE_RUNTIME_DIR=$RUN XDG_CONFIG_HOME=$WORK/config XDG_STATE_HOME=$WORK/state
export HOME=$WORK/home PIPEWIRE_DEBUG=1 WIREPLUMBER_DEBUG=2
unset PIPEWIRE_REMOTE PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
signal "$WORK/in.wav" 4.096
room="$(dirname "$0")/../data/presets/Focusrite 2nd Gen Correction Filter 20241014.txt"
reference "$WORK/in.wav" "$WORK/ref-a.wav"
"$STEREQ_TOOL" apply "$WORK/in.wav" "$WORK/ref-b.wav" --preset "$room" --quiet || fail "stereq apply"
# What the drop-in's controls cannot carry: Q 45, a bandwidth in octaves (a
# Q that depends on the rate), a 12 dB/octave shelf.
printf 'Preamp: -4 dB\nFilter 1: ON PK Fc 45 Hz Gain 5 dB Q 45\nFilter 2: ON PK Fc 300 Hz Gain -3 dB BW Oct 0.5\nFilter 3: ON LS 12dB Fc 100 Hz Gain 3 dB\n' \
    >"$WORK/second-device.txt"

cat >"$WORK/config/pipewire/pipewire.conf.d/10-null-sinks.conf" <<CONF
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink  node.name = stereq_test_null  node.description = "First"
             media.class = Audio/Sink  audio.position = [ FL FR ]  object.linger = true  priority.session = 2000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink  node.name = stereq_test_null2  node.description = "Second"
             media.class = Audio/Sink  audio.position = [ FL FR ]  object.linger = true  priority.session = 1000 } }
]
CONF
# The drop-in of `stereq pipewire PRESET -o` in the daemon's own
# configuration, while the daemon cannot find the plugin: with nofail it
# starts and plays without the equaliser.
mkdir -p "$WORK/empty"
mkdir -p "$WORK/bin"
cp "$STEREQ_TOOL" "$WORK/bin/stereq"  # away from the build's lv2 folder
LV2_PATH=$WORK/empty "$WORK/bin/stereq" pipewire "$WORK/bands.txt" --name stereq_dropin \
    -o "$WORK/config/pipewire/pipewire.conf.d/20-stereq.conf" 2>"$WORK/dropin.log" || fail "stereq pipewire -o"
grep -q "was not found" "$WORK/dropin.log" || { cat "$WORK/dropin.log"; fail "the drop-in writer says nothing of the missing plugin"; }
LV2_PATH=$WORK/empty start_pipewire

wait_node() {  # wait_node NAME [gone]
    for _ in $(seq 100); do
        if pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\""; then [ -z "${2:-}" ] && return 0
        else [ -n "${2:-}" ] && return 0; fi
        sleep 0.1
    done
    return 1
}
wait_node stereq_test_null || fail "the null sink did not appear"
rc=0
pw-cli ls Node | grep -q 'node.name = "stereq_dropin"' && { rc=1; echo "FAIL: the drop-in's chain runs without its plugin?"; }

echo "== install with the plugin missing"
# The copy of the program away from the build's lv2 folder, an empty
# LV2_PATH: nowhere to find the bundle.
LV2_PATH=$WORK/empty "$WORK/bin/stereq" pipewire install "$WORK/bands.txt" --name stereq_missing --no-start \
    >"$WORK/install-missing.log" 2>&1 || { cat "$WORK/install-missing.log"; fail "install"; }
grep -q "was not found" "$WORK/install-missing.log" || { cat "$WORK/install-missing.log"; rc=1; echo "FAIL: no word on the missing plugin"; }
LV2_PATH=$WORK/empty limited "$WORK/bin/stereq" pipewire run --name stereq_missing >"$WORK/run-missing.log" 2>&1
echo "run without the plugin: status $? ($(tail -n 1 "$WORK/run-missing.log"))"
kill -0 $daemon || fail "pipewire died"
limited pw-play --target stereq_test_null "$WORK/in.wav" || { rc=1; echo "FAIL: pipewire does not play"; }
LV2_PATH=$WORK/empty "$WORK/bin/stereq" pipewire status --name stereq_missing | tee "$WORK/status-missing.log"
grep -q "NOT RUNNING" "$WORK/status-missing.log" && grep -q "NOT FOUND" "$WORK/status-missing.log" ||
    { rc=1; echo "FAIL: status does not say why the equaliser is absent"; }
"$WORK/bin/stereq" pipewire remove --name stereq_missing >/dev/null || rc=1

echo "== a preset whose channels differ goes to the plugin per channel"
printf 'Channel: L\nFilter 1: ON PK Fc 300 Hz Gain 4 dB Q 1\nChannel: R\nFilter 2: ON LSC Fc 100 Hz Gain 3 dB Q 0.7\n' \
    >"$WORK/lr.txt"
"$STEREQ_TOOL" pipewire install "$WORK/lr.txt" --name stereq_lr --no-start >"$WORK/install-lr.log" 2>&1 ||
    { cat "$WORK/install-lr.log"; rc=1; echo "FAIL: install of a per-channel preset"; }
grep -q "Channel: R" "$WORK"/config/stereq/pipewire/slot-*.txt || { rc=1; echo "FAIL: the slot file lost the channels"; }
"$STEREQ_TOOL" pipewire remove --name stereq_lr >/dev/null || rc=1

echo "== install, play, set mid-stream, bypass toggle"
"$STEREQ_TOOL" pipewire install "$WORK/bands.txt" --name stereq_eq --no-start || fail "install"
"$STEREQ_TOOL" pipewire run --name stereq_eq >"$WORK/run.log" 2>&1 &
runner=$!
track $runner
wait_node stereq_eq.output || { cat "$WORK/run.log"; fail "the equaliser did not appear"; }
pw-record --target stereq_eq.output --format f32 --channels 2 --rate 48000 "$WORK/out.wav" >"$WORK/record.log" 2>&1 &
recorder=$!
track $recorder
sleep 0.5
limited pw-play --target stereq_eq "$WORK/in.wav" &
player=$!
track $player
sleep 1.3
"$STEREQ_TOOL" pipewire set "$room" --name stereq_eq || { rc=1; echo "FAIL: set"; }
sleep 1.3
"$STEREQ_TOOL" pipewire bypass toggle --name stereq_eq || { rc=1; echo "FAIL: bypass toggle"; }
wait $player || { rc=1; echo "FAIL: the stream did not play through (pw-play status $?)"; }
sleep 0.5
stop $recorder INT
"$PY" "$HERE/switchcheck.py" "$WORK/in.wav" "$WORK/out.wav" "$WORK/ref-a.wav" "$WORK/ref-b.wav" || rc=1
"$STEREQ_TOOL" pipewire status --name stereq_eq | tee "$WORK/status.log"
grep -q "bypass: on" "$WORK/status.log" || { rc=1; echo "FAIL: status does not show the bypass"; }
"$STEREQ_TOOL" pipewire bypass off --name stereq_eq >/dev/null || rc=1

echo "== a preset bound to the second sink"
"$STEREQ_TOOL" pipewire set "$WORK/second-device.txt" --device Second --auto-preamp --name stereq_eq || { rc=1; echo "FAIL: set --device"; }
grep -q "playing Focusrite" "$WORK/status.log" || { rc=1; echo "FAIL: the default preset does not play on the first sink"; }
pw-metadata -n default 0 default.configured.audio.sink '{ "name": "stereq_test_null2" }' Spa:String:JSON >/dev/null
bound=
for _ in $(seq 50); do
    "$STEREQ_TOOL" pipewire status --name stereq_eq >"$WORK/status2.log" 2>&1
    grep -q 'playing second-device.txt (bound to "Second")' "$WORK/status2.log" && { bound=1; break; }
    sleep 0.1
done
cat "$WORK/status2.log"
[ -n "$bound" ] || { rc=1; echo "FAIL: the bound preset does not play on the second sink"; }

echo "== remove"
"$STEREQ_TOOL" pipewire remove --name stereq_eq || rc=1
stop $runner
left=$(cd "$WORK/config" && find . -type f ! -name 10-null-sinks.conf ! -name 20-stereq.conf)
[ -z "$left" ] || { rc=1; echo "FAIL: remove left $left"; }
kill -0 $daemon || { rc=1; echo "FAIL: pipewire died"; }
exit $rc
