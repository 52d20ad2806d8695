# Sourced by the host tests in this folder. Each test runs one host with the
# stereq plugin from the build folder, and compares its output with
# `stereq apply` on the same bands. Exit status: 0 pass, 1 fail, 77 a host
# program is missing (scripts/packages.txt installs them all).
#
# Environment (set by CTest, see CMakeLists.txt here):
#   STEREQ_TOOL    the stereq program
#   STEREQ_LV2     the folder holding stereq.lv2
#   STEREQ_LADSPA  the folder holding stereq_ladspa.so
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/stereq-host.XXXXXX")
PIDS=()
LIMIT=${STEREQ_HOST_LIMIT:-60}   # seconds for any one host command

# Stops what the test started, newest first, each by its id and waited for.
cleanup() {
    local i pid
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PIDS[$i]}
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ -n "${STEREQ_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
track() { PIDS+=("$1"); }
# Stops one tracked process now (gracefully with the given signal first).
stop() {
    local pid=$1 sig=${2:-TERM}
    kill "-$sig" "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

fail() { echo "FAIL: $*"; exit 1; }

# A private session in $RUN (XDG_RUNTIME_DIR): a session bus (up before
# pipewire starts), pipewire and wireplumber, each tracked; $daemon is
# pipewire's pid.
start_pipewire() {
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$RUN/bus" >"$WORK/dbus.log" 2>&1 &
    track $!
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$RUN/bus
    for _ in $(seq 100); do [ -S "$RUN/bus" ] && break; sleep 0.05; done
    pipewire >"$WORK/pipewire.log" 2>&1 &
    daemon=$!
    track $daemon
    for _ in $(seq 100); do [ -S "$RUN/pipewire-0" ] && break; sleep 0.05; done
    [ -S "$RUN/pipewire-0" ] || { cat "$WORK/pipewire.log"; fail "pipewire did not start"; }
    wireplumber >"$WORK/wireplumber.log" 2>&1 &
    track $!
}
need() {
    local c
    for c in "$@"; do command -v "$c" >/dev/null 2>&1 || { echo "SKIP: $c not installed"; exit 77; }; done
}
: "${STEREQ_TOOL:?}" "${STEREQ_LV2:?}" "${STEREQ_LADSPA:?}"
PY=/usr/bin/python3
"$PY" -c 'import numpy' 2>/dev/null || { echo "SKIP: python3-numpy not installed"; exit 77; }

URI=urn:stereq:lv2:eq
LADSPA_SO=$STEREQ_LADSPA/stereq_ladspa.so
export LV2_PATH=$STEREQ_LV2 LADSPA_PATH=$STEREQ_LADSPA

# runs a host command under the time limit
limited() { timeout -k 5 "$LIMIT" "$@"; }

# ---- The bands every test uses ------------------------------------------
# Five filters of different kinds and a preamp, as a text preset for
# `stereq apply` and as the plugins' controls (symbol, LADSPA port name,
# value). Q 0.707 and 0.7 are not floats: the plugins must read them as typed.
cat > "$WORK/bands.txt" <<'TXT'
Preamp: -3 dB
Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41
Filter 2: ON LSC Fc 120 Hz Gain 4.5 dB Q 0.7
Filter 3: ON HSC Fc 8000 Hz Gain -3.2 dB Q 0.707
Filter 4: ON HP Fc 30 Hz Q 0.707
Filter 5: ON NO Fc 50 Hz Q 30
TXT
CONTROLS=(
    "preamp|Preamp (dB)|-3"
    "b1_type|Band 1 type|1" "b1_freq|Band 1 frequency (Hz)|1000" "b1_gain|Band 1 gain (dB)|6" "b1_q|Band 1 Q|1.41"
    "b2_type|Band 2 type|2" "b2_freq|Band 2 frequency (Hz)|120" "b2_gain|Band 2 gain (dB)|4.5" "b2_q|Band 2 Q|0.7"
    "b3_type|Band 3 type|3" "b3_freq|Band 3 frequency (Hz)|8000" "b3_gain|Band 3 gain (dB)|-3.2" "b3_q|Band 3 Q|0.707"
    "b4_type|Band 4 type|5" "b4_freq|Band 4 frequency (Hz)|30" "b4_q|Band 4 Q|0.707"
    "b5_type|Band 5 type|7" "b5_freq|Band 5 frequency (Hz)|50" "b5_q|Band 5 Q|30"
)
# The tones the comparison measures (left channel; the right one gets others,
# so a swapped channel shows).
TONES_L="100 1000 5000"
TONES_R="60 2500 9000"

# each control as SYMBOL<sep>VALUE, or NAME<sep>VALUE with "name" as first argument
controls() {  # controls symbol|name SEP
    local c key
    for c in "${CONTROLS[@]}"; do
        IFS='|' read -r sym name val <<<"$c"
        [ "$1" = name ] && key=$name || key=$sym
        printf '%s%s%s\n' "$key" "$2" "$val"
    done
}

# Every LADSPA input control's value in port order (defaults for the rest),
# as positional hosts (sox) want them.
ladspa_values() {
    "$PY" "$HERE/ladspa_values.py" "$LADSPA_SO" "$(controls name '=')"
}

# signal FILE [seconds]: the test tones, 48 kHz stereo 32-bit float WAV
signal() { "$PY" "$HERE/wavcompare.py" make "$1" "${2:-3}" "$TONES_L" "$TONES_R"; }

# reference IN OUT: what `stereq apply` makes of IN with the bands
reference() { "$STEREQ_TOOL" apply "$1" "$2" --preset "$WORK/bands.txt" --quiet || fail "stereq apply"; }

# Compares a host's output with the reference: `exact` = the same float
# samples, frame for frame; `tones` = after the host's delay, the gain at
# each tone within 0.01 dB and no window that departs from the reference
# (a dropped, repeated or zeroed block).
compare() {  # compare exact|tones REF OUT
    "$PY" "$HERE/wavcompare.py" "$1" "$2" "$3" "$TONES_L" "$TONES_R"
}
# For real-time hosts that pass floats untouched but add a delay: the tones
# comparison, and then every sample bit for bit once aligned.
compare_delayed() {  # compare_delayed REF OUT
    local result
    result=$(compare tones "$1" "$2")
    local status=$?
    echo "$result"
    [ $status = 0 ] || return 1
    case $result in
    *"samples identical: yes"*) echo "PASS: bit for bit after the delay" ;;
    *) echo "FAIL: the host passes floats untouched, yet the samples differ"; return 1 ;;
    esac
}
