#!/usr/bin/env bash
# The menu entry passes desktop-file-validate without an error, a warning or
# a hint (two main categories would list the program twice in some menus).
# Usage: menu_entry_validates.sh DESKTOP-FILE
set -uo pipefail
said=$(desktop-file-validate "$1" 2>&1)
status=$?
[ -z "$said" ] && [ $status -eq 0 ] && exit 0
echo "desktop-file-validate (status $status): $said"
exit 1
