#!/usr/bin/env bash
# Runs a Windows program under Wine on an X server of its own (Xvfb, no
# window manager), on a display that no other test uses, and ends the server
# after it.
#
# The program gets a Wine prefix of its own beside the one given (made at its
# first use and kept): Wine's desktop process serves every program of a
# prefix on the display it was started with, and the other tests, running at
# the same time, start it without one.
#
#   under_xvfb.sh WINE_LOADER PROGRAM [ARGUMENT...]
set -uo pipefail
wine=$1
shift
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}-xvfb
server=/usr/lib/wine/wineserver32
[[ $wine == *64 ]] && server=/usr/lib/wine/wineserver64
displays=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displays" 2>/dev/null &
xvfb=$!
# The prefix's server would outlive the program by a few seconds, on a display that is gone.
trap '"$server" -k 2>/dev/null; kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$displays"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displays" ] && break
  sleep 0.1
done
if [ ! -s "$displays" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$(head -1 "$displays") "$wine" "$@"
