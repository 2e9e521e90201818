#!/usr/bin/env bash
# velkora's bash completion offers the commands, each command's options and
# the words of --format, and velkora takes each of them; the words are those
# velkora lists when a format is unknown.
# Usage: completion_offers_what_velkora_takes.sh VELKORA COMPLETION-SCRIPT
set -uo pipefail
velkora=$1
source "$2"
failed=0
fail() { echo "$*"; failed=1; }
complete_line() {
  COMP_WORDS=("$velkora" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _velkora
  echo "${COMPREPLY[*]}"
}
expect() {
  local expected=$1; shift
  local offered
  offered=$(complete_line "$@")
  [ "$offered" = "$expected" ] || fail "velkora $* <TAB>: offered '$offered', expected '$expected'"
}

formats=$("$velkora" copy --format no-such-word a b 2>&1 | sed -n 's/^velkora: unknown format no-such-word: //p' |
  sed 's/ or /, /; s/, / /g')
[ -n "$formats" ] || fail "velkora does not list its formats"
expect "copy probe list --help --version" ""
expect "copy" co
expect "--version" --v
expect "$formats" copy --format ""
expect "$formats" copy SOURCE --format ""
expect "zst" copy --format z
expect "xz" copy --format = x
expect "$formats" copy --format =
expect "" copy --retries ""
expect "--json" probe --
expect "" bogus --

# Every option offered is one velkora takes.
for command in copy probe list; do
  for option in $(complete_line "$command" --); do
    said=$("$velkora" "$command" "$option" 2>&1)
    ! grep -q "unknown option" <<<"$said" || fail "velkora $command $option: $said"
  done
done
# And every option the usage names is offered for one of the commands.
offered=" $(complete_line copy --) $(complete_line probe --) $(complete_line list --) --help --version "
for option in $("$velkora" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
  [[ $offered == *" $option "* ]] || fail "$option is not offered"
done

# Names: files, for the map and the endpoints.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/disk.img" "$dir/my disk.img"
expect "$dir/disk.img" copy --map "$dir/di"
expect "$dir/disk.img" copy --sha256 "$dir/di"
expect "$dir/disk.img" copy "$dir/d"
COMP_WORDS=("$velkora" copy "$dir/m") COMP_CWORD=2 COMPREPLY=()
_velkora
[ "${#COMPREPLY[@]}" = 1 ] && [ "${COMPREPLY[0]}" = "$dir/my disk.img" ] ||
  fail "a name with a blank is offered as: ${COMPREPLY[*]}"
exit $failed
