#!/usr/bin/env bash
# velkora run as nobody on a terminal copies a mounted drive through the real
# pkexec: polkit grants the helper's action for one drive (by a rule that
# reads pkexec's command line) and denies it for another. The system bus and
# polkitd are the test's own, started in a mount namespace of its own with
# the helper's action and the rule, so the machine's are neither used nor
# changed. Exit status 77 says why it could not run here.
#   pkexec_copy.sh VELKORA HELPER POLICY-TEMPLATE
set -euo pipefail
velkora=$1 helper=$2 policy=$3
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
for tool in pkexec dbus-daemon dbus-send unshare setpriv script losetup mkfs.ext4; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
polkitd=/usr/lib/polkit-1/polkitd
[ -x "$polkitd" ] || skip "polkitd is not installed"
id polkitd >/dev/null 2>&1 || skip "the system has no user polkitd"
[ -u "$(command -v pkexec)" ] || skip "pkexec is not setuid root"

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

mkdir "$work/actions" "$work/rules"
sed "s|@VELKORA_HELPER_PROGRAM@|$helper|" "$policy" >"$work/actions/org.velkorandimastrix.helper.policy"
cat >"$work/rules/10-velkora-test.rules" <<EOF
polkit.addRule(function(action, subject) {
  if (action.id != "org.velkorandimastrix.helper" || subject.user != "nobody") return polkit.Result.NOT_HANDLED;
  return action.lookup("command_line") == "$helper $granted" ? polkit.Result.YES : polkit.Result.NO;
});
EOF
chmod -R a+rX "$work/actions" "$work/rules"

export work helper polkitd velkora granted denied
unshare --mount --propagation private bash -euo pipefail -c '
  mount -t tmpfs tmpfs /run/dbus
  mount --bind "$work/actions" /usr/share/polkit-1/actions
  mount --bind "$work/rules" /usr/share/polkit-1/rules.d
  mount --bind "$work/rules" /etc/polkit-1/rules.d
  bus=$(dbus-daemon --system --fork --print-pid)
  setpriv --reuid=polkitd --regid=polkitd --clear-groups "$polkitd" --no-debug >"$work/polkitd.log" 2>&1 &
  authority=$!
  trap "kill $authority $bus 2>/dev/null || true" EXIT
  for _ in $(seq 1 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true"; then break; fi
    sleep 0.1
  done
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
check grep -q "Error opening Source: $denied: pkexec did not start velkora-helper (not authorized, or no authentication agent)" "$work/denied.out"
check [ ! -e "$work/user/denied-copy.img" ]
check [ -e "$work/denied.after" ]
[ $failed = 0 ] || { echo "polkitd said:"; cat "$work/polkitd.log"; }
exit $failed
