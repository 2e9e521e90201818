#!/usr/bin/env bash
# Runs a Windows program under Wine on an X server of its own (Xvfb, no
# window manager), on a display that no other test uses, and ends the server
# after it.
#
#   under_xvfb.sh WINE_LOADER PROGRAM [ARGUMENT...]
set -uo pipefail
wine=$1
shift
displays=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displays" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$displays"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displays" ] && break
  sleep 0.1
done
if [ ! -s "$displays" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$(head -1 "$displays") "$wine" "$@"
