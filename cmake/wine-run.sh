#!/bin/sh
# Runs a Windows test program under wine with a prefix of the build's own,
# so tests never touch the user's ~/.wine.
: "${WINEPREFIX:=${STEREQ_WINEPREFIX:-${TMPDIR:-/tmp}/stereq-wineprefix-$(id -u)}}"
export WINEPREFIX
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialise the first-time prefix set-up between tests that start together.
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1; wineserver -w ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
