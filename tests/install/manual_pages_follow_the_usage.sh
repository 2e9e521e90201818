#!/usr/bin/env bash
# The manual page the build made of each program renders without a warning
# and shows what its --help shows: every form of the command, every option
# and every item of its lists.
# Usage: manual_pages_follow_the_usage.sh MAN-FOLDER PROGRAM...
set -euo pipefail
pages=$1; shift
failed=0
fail() { echo "$*"; failed=1; }
for program in "$@"; do
  name=$(basename "$program")
  page="$pages/$name.1.gz"
  [ -f "$page" ] || { fail "no page $page"; continue; }
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || true
  [ -z "$warnings" ] || fail "$name(1): groff says: $warnings"
  shown=$(zcat "$page" | MANWIDTH=200 man -l - 2>/dev/null | col -bx)
  grep -q "^ *$name - " <<<"$shown" || fail "$name(1) has no NAME line"
  help=$("$program" --help)
  # Every option, command form and item term, as words of the rendered page.
  mapfile -t words < <(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
  mapfile -t -O "${#words[@]}" words < <(sed -n 's/^  \([^ ][^ ]*\).*/\1/p' <<<"$help" | sort -u)
  for word in "${words[@]}"; do
    grep -qF -- "$word" <<<"$shown" || fail "$name(1) lacks $word"
  done
  # The forms of the command, each on a line of the SYNOPSIS as the usage has it.
  while read -r form; do
    grep -qF -- "$form" <<<"$shown" || fail "$name(1) lacks the form: $form"
  done < <(sed -n '/^Usage:$/,/^$/{s/^  \('"$name"' .*\)/\1/p}' <<<"$help")
  grep -q "^Velkorandimastrix 1.01 " <<<"$shown" || fail "$name(1) does not name the version"
done
exit $failed
