# Sourced by the tests that run the real pkexec: a system bus and polkitd of
# the test's own, started in a mount namespace of their own with the helper's
# action and the test's rule, so that the machine's are neither used nor
# changed. Exit status 77 says why a test could not run here.
#
#   polkit_needs TOOL...                   skips unless root, pkexec, polkitd and the tools are there
#   polkit_prepare WORK HELPER POLICY RULE writes the action (for HELPER) and the rule (JavaScript)
#   polkit_run WORK SCRIPT                 runs the bash SCRIPT in the namespace, the bus and polkitd up

skip() { echo "skipped: $*"; exit 77; }

polkit_needs() {
  [ "$(id -u)" = 0 ] || skip "needs root"
  for tool in pkexec dbus-daemon dbus-send unshare setpriv "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -x /usr/lib/polkit-1/polkitd ] || skip "polkitd is not installed"
  id polkitd >/dev/null 2>&1 || skip "the system has no user polkitd"
  [ -u "$(command -v pkexec)" ] || skip "pkexec is not setuid root"
}

polkit_prepare() {
  local work=$1 helper=$2 policy=$3 rule=$4
  mkdir "$work/actions" "$work/rules"
  sed "s|@VELKORA_HELPER_PROGRAM@|$helper|" "$policy" >"$work/actions/org.velkorandimastrix.helper.policy"
  printf '%s\n' "$rule" >"$work/rules/10-velkora-test.rules"
  chmod -R a+rX "$work/actions" "$work/rules"
}

polkit_run() {
  local work=$1 script=$2
  POLKIT_WORK=$work POLKIT_SCRIPT=$script unshare --mount --propagation private bash -euo pipefail -c '
    work=$POLKIT_WORK
    mount -t tmpfs tmpfs /run/dbus
    mount --bind "$work/actions" /usr/share/polkit-1/actions
    mount --bind "$work/rules" /usr/share/polkit-1/rules.d
    mount --bind "$work/rules" /etc/polkit-1/rules.d
    bus=$(dbus-daemon --system --fork --print-pid)
    setpriv --reuid=polkitd --regid=polkitd --clear-groups /usr/lib/polkit-1/polkitd --no-debug \
      >"$work/polkitd.log" 2>&1 &
    authority=$!
    trap "kill $authority $bus 2>/dev/null || true" EXIT
    for _ in $(seq 1 100); do
      if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
          string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true"; then break; fi
      sleep 0.1
    done
    eval "$POLKIT_SCRIPT"
  '
}
