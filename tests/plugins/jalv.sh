#!/usr/bin/env bash
# jalv (console) under a private `jackd -d dummy` with a real-time thread and
# 64-frame periods; our JACK client (jack_playrec.c) plays the signal into the plugin and
# records what it returns. JACK passes the float samples untouched, so after
# the round-trip delay the output must equal `stereq apply` bit for bit: a
# block lost or repeated in an xrun would show.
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
args=()
while read -r kv; do args+=(-c "$kv"); done < <(controls symbol '=')
jalv -x -n eq "${args[@]}" "$URI" <"$WORK/stdin" >"$WORK/jalv.log" 2>&1 &
jalv_pid=$!
track $jalv_pid
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^eq:out_r' && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q '^eq:out_r' || { cat "$WORK/jalv.log"; fail "jalv's ports did not appear"; }
limited "$STEREQ_JACK_PLAYREC" "$WORK/in.wav" "$WORK/out.wav" eq:in_l eq:in_r eq:out_l eq:out_r ||
    { tail -n 5 "$WORK/jalv.log" "$WORK/jackd.log"; fail "play and record"; }
stop $jalv_pid
compare_delayed "$WORK/ref.wav" "$WORK/out.wav"
