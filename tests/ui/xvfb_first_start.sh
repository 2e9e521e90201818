#!/usr/bin/env bash
# Starts the program on a real X server (Xvfb, no window manager) with a fresh
# settings folder, finds its first-start window, the agreement, by its title,
# and checks that it is centred on the 1024x768 screen (its owner, the main
# window, is not shown yet).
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
  place=none
  if [ "$found" = yes ]; then
    sleep 0.5
    place=$(xwininfo -name "License Agreement" |
      awk "/Absolute upper-left X/ {x = \$4} /Absolute upper-left Y/ {y = \$4} END {print x \",\" y}")
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "agreement window found: $found, at $place"
  [ "$found" = yes ] && [ "$place" = "203,190" ]
' _ "$program"
# Nothing was accepted: the window was only looked at.
[ ! -e "$config/Velkora.1.01.agreement" ]
