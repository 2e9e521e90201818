#!/usr/bin/env bash
# The windows run as nobody where no authentication agent runs and without a
# terminal, with the system's pkexec and a polkitd of the test's own
# (tests/helper/private_polkit.sh) that wants an administrator's password for
# the helper: the box that ends the program says what is missing and what to
# do. The test program and the helper are copied to bin/ and libexec/ of a
# folder of the test's own, where the program looks for its helper. Exit
# status 77 says why it could not run here.
#   pkexec_without_agent.sh UI-TEST HELPER POLICY-TEMPLATE
set -euo pipefail
ui_test=$1 helper=$2 policy=$3
source "$(dirname "$0")/../helper/private_polkit.sh"
polkit_needs setsid losetup

work=$(mktemp -d)
chmod 755 "$work"
loop=
cleanup() {
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/bin" "$work/libexec" "$work/user"
cp "$ui_test" "$work/bin/ui_test"
cp "$helper" "$work/libexec/velkora-helper"
chown nobody "$work/user"
truncate -s 8M "$work/agentless.img"
loop=$(losetup --find --show "$work/agentless.img")

polkit_prepare "$work" "$work/libexec/velkora-helper" "$policy" 'polkit.addRule(function(action, subject) {
  if (action.id != "org.velkorandimastrix.helper") return polkit.Result.NOT_HANDLED;
  return polkit.Result.AUTH_ADMIN;
});'

export work loop
polkit_run "$work" '
  cd "$work/user"
  set +e
  timeout 120 setsid setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work/user" LC_ALL=C QT_QPA_PLATFORM=offscreen \
    VELKORA_AGENTLESS_DRIVE="$loop" VELKORA_AGENTLESS_MODEL=agentless.img \
    "$work/bin/ui_test" --gtest_filter=DrivesWithoutRoot.WithoutAnAuthenticationAgent* </dev/null >"$work/ui.out" 2>&1
  echo $? >"$work/ui.status"
'
cat "$work/ui.out"
status=$(cat "$work/ui.status")
[ "$status" = 0 ] || { echo "polkitd said:"; cat "$work/polkitd.log"; }
exit "$status"
