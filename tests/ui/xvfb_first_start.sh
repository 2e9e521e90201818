#!/usr/bin/env bash
# Starts the program on a real X server (Xvfb) with a fresh settings folder and
# finds its first-start window, the agreement, by its title.
set -euo pipefail
program=$1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & pid=$!
  found=no
  for _ in $(seq 1 100); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"License Agreement\""; then found=yes; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "agreement window found: $found"
  [ "$found" = yes ]
' _ "$program"
# Nothing was accepted: the window was only looked at.
[ ! -e "$config/Velkora.1.01.agreement" ]
