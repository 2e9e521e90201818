#!/usr/bin/env bash
# Makes PROGRAM's manual page from its own --help and --version, gzipped as
# manual pages are installed.
# Usage: manual_page.sh PROGRAM SUMMARY SEE-ALSO OUTPUT.gz
set -euo pipefail
program=$1 summary=$2 see_also=$3 output=$4
help=$("$program" --help)
version=$("$program" --version | head -n 1)
printf '%s\n' "$help" |
  awk -v name="$(basename "$program")" -v summary="$summary" -v version="$version" -v see_also="$see_also" \
    -f "$(dirname "${BASH_SOURCE[0]}")/manual_page.awk" |
  gzip -9n >"$output.part"
mv "$output.part" "$output"
