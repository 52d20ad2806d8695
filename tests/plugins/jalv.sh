#!/usr/bin/env bash
# jalv (console) under a private `jackd -d dummy` with a real-time thread and
# 64-frame periods; our JACK client (jack_playrec.c) plays the signal into the plugin and
# records what it returns. JACK passes the float samples untouched, so after
# the round-trip delay the output must equal `stereq apply` bit for bit: a
# block lost or repeated in an xrun would show.
# Then the same with no band controls but a saved state naming a preset file
# with those bands: jalv restores the state, and the file's curve plays.
# Quirks: jalv's console reads commands from stdin and quits at its end, so
# stdin is a pipe held open by a tracked `sleep`; jalv is stopped before
# jackd, else jackd logs client deactivation errors.
. "$(dirname "$0")/common.sh"
need jackd jalv jack_lsp
[ -x "${STEREQ_JACK_PLAYREC:-}" ] || { echo "SKIP: the test's JACK client was not built (libjack-jackd2-dev)"; exit 77; }
export JACK_DEFAULT_SERVER=stereq$$ JACK_NO_AUDIO_RESERVATION=1
signal "$WORK/in.wav"
reference "$WORK/in.wav" "$WORK/ref.wav"
jackd -R -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >"$WORK/jackd.log" 2>&1 &
track $!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { cat "$WORK/jackd.log"; fail "jackd did not start"; }
mkfifo "$WORK/stdin"
sleep 3600 >"$WORK/stdin" &
track $!

# run_jalv NAME JALV-OPTIONS...: the plugin in jalv, the signal through it
# into out-NAME.wav, compared with ref-NAME.wav. A shared machine can starve
# even a real-time server (the xruns JACK announces): a run that differs and
# had xruns is tried again, up to three times; one that differs without an
# xrun fails at once.
run_jalv() {
    local name=$1 pid attempt report
    shift
    for attempt in 1 2 3; do
        echo "== $name (attempt $attempt)"
        jalv -x -n eq "$@" "$URI" <"$WORK/stdin" >"$WORK/jalv-$name.log" 2>&1 &
        pid=$!
        track $pid
        for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^eq:out_r' && break; sleep 0.1; done
        jack_lsp 2>/dev/null | grep -q '^eq:out_r' || { cat "$WORK/jalv-$name.log"; fail "jalv's ports did not appear"; }
        report=$(limited "$STEREQ_JACK_PLAYREC" "$WORK/in.wav" "$WORK/out-$name.wav" eq:in_l eq:in_r eq:out_l eq:out_r) ||
            { tail -n 5 "$WORK/jalv-$name.log" "$WORK/jackd.log"; fail "play and record"; }
        echo "$report"
        stop $pid
        compare_delayed "$WORK/ref-$name.wav" "$WORK/out-$name.wav" && return 0
        case $report in *"xruns while playing: 0") return 1 ;; esac
        echo "(xruns: trying again)"
    done
    return 1
}
rc=0
args=()
while read -r kv; do args+=(-c "$kv"); done < <(controls symbol '=')
cp "$WORK/ref.wav" "$WORK/ref-controls.wav"
run_jalv controls "${args[@]}" || rc=1

# The preset-file parameter through the plugin's state: a state folder as
# lilv writes one, naming a preset file beside it; jalv restores it before
# the audio starts, the plugin reads the file, and its curve plays.
mkdir -p "$WORK/state"
cp "$WORK/bands.txt" "$WORK/state/curve.txt"
cat >"$WORK/state/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <urn:stereq:lv2:eq> ; rdfs:seeAlso <state.ttl> .
TTL
cat >"$WORK/state/state.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <urn:stereq:lv2:eq> ;
   state:state [ <urn:stereq:lv2:eq#presetFile> <curve.txt> ] .
TTL
cp "$WORK/ref.wav" "$WORK/ref-state.wav"
run_jalv state -l "$WORK/state" || rc=1
exit $rc
