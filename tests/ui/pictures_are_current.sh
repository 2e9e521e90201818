#!/usr/bin/env bash
# The README's pictures show the windows as they are: the screenshot tour
# (tools/screenshots) runs under Xvfb, and every picture it makes is compared
# with the one in docs/screenshots, leaving out what differs from run to run:
# the drive rows (the loop devices the tool could attach) and the target's
# temporary folder in the selection windows, the times and the speed in the
# main window. After a change to the windows, `tools/screenshots
# docs/screenshots` refreshes them.
set -euo pipefail
tour=$1 compare=$2 root=$3
out=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$out" "$work"' EXIT
head -c $((48 * 1024 * 1024)) /dev/urandom >"$work/disk.img"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$tour" "$out" "$work" 2>/dev/null
shown=$(grep -o 'docs/screenshots/[a-z-]*\.png' "$root/README.md" | sed 's,.*/,,' | sort -u)
made=$(cd "$out" && ls -- *.png | sort)
if [ "$shown" != "$made" ]; then
  echo "the README shows: $(echo $shown); the tour makes: $(echo $made)"
  exit 1
fi
status=0
for picture in $made; do
  case $picture in
    source-window.png | target-window.png) options=(--size-only) ;;
    # Below the log: the progress, the large labels but the speed, Stop and START.
    main-window.png) options=(--in 12 274 754 191 --skip 228 392 320 30) ;;
    *) options=() ;;
  esac
  if ! "$compare" "$out/$picture" "$root/docs/screenshots/$picture" "${options[@]}"; then
    echo "docs/screenshots/$picture is out of date: run tools/screenshots docs/screenshots"
    status=1
  fi
done
exit $status
