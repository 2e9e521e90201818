#!/usr/bin/env bash
# velkora run as nobody on a terminal copies a mounted drive through the real
# pkexec: polkit grants the helper's action for one drive (by a rule that
# reads pkexec's command line) and denies it for another. The system bus and
# polkitd are the test's own (private_polkit.sh). Exit status 77 says why it
# could not run here.
#   pkexec_copy.sh VELKORA HELPER POLICY-TEMPLATE
set -euo pipefail
velkora=$1 helper=$2 policy=$3
source "$(dirname "$0")/private_polkit.sh"
polkit_needs script losetup mkfs.ext4

work=$(mktemp -d)
chmod 755 "$work"
loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Two drives with a file system each; they are mounted in the namespace
# below, where the helper runs (a mount elsewhere would keep it from
# claiming the drive), read-only so that their bytes stay as they are.
for name in granted denied; do
  truncate -s 16M "$work/$name.img"
  mkfs.ext4 -q -F -O ^has_journal -L "$name" "$work/$name.img"
  loops+=("$(losetup --find --show "$work/$name.img")")
  mkdir "$work/mnt-$name"
done
granted=${loops[0]} denied=${loops[1]}
mkdir "$work/user"
chown nobody "$work/user"

polkit_prepare "$work" "$helper" "$policy" "polkit.addRule(function(action, subject) {
  if (action.id != \"org.velkorandimastrix.helper\" || subject.user != \"nobody\") return polkit.Result.NOT_HANDLED;
  return action.lookup(\"command_line\") == \"$helper $granted\" ? polkit.Result.YES : polkit.Result.NO;
});"

export work velkora granted denied
polkit_run "$work" '
  for name in granted denied; do
    drive=${!name}
    mount -o ro "$drive" "$work/mnt-$name"
    cd "$work/user"
    set +e
    timeout 120 setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/user" LC_ALL=C \
      script -qec "$velkora copy $drive $work/user/$name-copy.img" /dev/null >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
    set -e
    if mountpoint -q "$work/mnt-$name"; then echo mounted >"$work/$name.after"; fi
    umount "$work/mnt-$name" || true
  done
'

echo "granted drive: exit status $(cat "$work/granted.status")"
cat "$work/granted.out"
echo "denied drive: exit status $(cat "$work/denied.status")"
cat "$work/denied.out"
failed=0
check() { if ! "$@"; then echo "FAILED: $*"; failed=1; fi; }
check [ "$(cat "$work/granted.status")" = 0 ]
check cmp "$work/granted.img" "$work/user/granted-copy.img"
check grep -q "Task complete." "$work/granted.out"
check [ -e "$work/granted.after" ]
check [ "$(cat "$work/denied.status")" = 1 ]
check grep -q "Error opening Source: $denied: pkexec did not start velkora-helper: .*Not authorized" "$work/denied.out"
check [ ! -e "$work/user/denied-copy.img" ]
check [ -e "$work/denied.after" ]
[ $failed = 0 ] || { echo "polkitd said:"; cat "$work/polkitd.log"; }
exit $failed
