#!/usr/bin/env bash
# The windows run as nobody on a real X server (Xvfb) list loop devices the
# test attaches as root. Exit status 77 says why it could not run here.
#   xvfb_drives_without_root.sh UI-TEST
set -euo pipefail
ui_test=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root to attach loop devices"
for tool in xvfb-run setpriv losetup; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
id nobody >/dev/null 2>&1 || skip "the system has no user nobody"
work=$(mktemp -d)
loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
names=()
for i in 1 2; do
  truncate -s 8M "$work/seen-without-root-$i.img"
  loops+=("$(losetup --find --show "$work/seen-without-root-$i.img")")
  names+=("seen-without-root-$i.img")
done
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME=/nonexistent QT_QPA_PLATFORM=xcb VELKORA_EXPECTED_DRIVES="${names[*]}" \
  xvfb-run -a -s "-screen 0 1024x768x24" "$ui_test" --gtest_filter='DrivesWithoutRoot.*'
