#!/usr/bin/env bash
# Each program answers --version and --help alone and at once, without a
# display (the windows' program answers before Qt starts), and exits 0.
# Usage: programs_print_their_version.sh PROGRAM...
set -euo pipefail
failed=0
for program in "$@"; do
  name=$(basename "$program")
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version) || {
    echo "$name --version: exit status $?"; failed=1; continue; }
  expected="$name (Velkorandimastrix) 1.01"
  if [ "$(head -n 1 <<<"$version")" != "$expected" ]; then
    echo "$name --version said: $version (expected first: $expected)"; failed=1
  fi
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --help) || {
    echo "$name --help: exit status $?"; failed=1; continue; }
  grep -qx "  $name --version" <<<"$help" || { echo "$name --help does not show --version:"; echo "$help"; failed=1; }
done
exit $failed
