#!/usr/bin/env bash
# cpack makes velkorandimastrix_VERSION_ARCH.deb of the build: both programs,
# the helper and its polkit action naming it where the package puts it, the
# menu entry, the icon, the manual pages and the completion, under /usr,
# owned by root, with its dependencies declared. The package is unpacked,
# never installed.
# Usage: debian_package.sh BUILD-FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
package="$work/out/velkorandimastrix_1.01_${arch}.deb"
[ -f "$package" ] || { ls "$work/out"; fail "no $package"; exit 1; }

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = velkorandimastrix ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.01 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# What the programs link, found by dpkg-shlibdeps, and what they start or load by name.
declared=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
for needed in libc6 libstdc++6 libblkid1 libzstd1 liblzma5 libarchive13 libqt6widgets6 pkexec qt6-qpa-plugins; do
  [[ $declared == *" $needed "* ]] || fail "Depends lacks $needed: $depends"
done

# The files, exactly, and every one owned by root.
expected="./usr/bin/velkora
./usr/bin/velkorandimastrix
./usr/libexec/velkora-helper
./usr/share/applications/velkorandimastrix.desktop
./usr/share/bash-completion/completions/velkora
./usr/share/icons/hicolor/scalable/apps/velkorandimastrix.svg
./usr/share/man/man1/velkora.1.gz
./usr/share/man/man1/velkorandimastrix.1.gz
./usr/share/polkit-1/actions/org.velkorandimastrix.helper.policy"
listing=$(dpkg-deb -c "$package")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
[ "$files" = "$expected" ] || fail "the package holds:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"
grep -q '^-rwxr-xr-x .* ./usr/libexec/velkora-helper$' <<<"$listing" || fail "the helper is not 755"

# Unpacked: the action names the helper where the package put it, and the
# programs run from there.
dpkg-deb -x "$package" "$work/root"
policy="$work/root/usr/share/polkit-1/actions/org.velkorandimastrix.helper.policy"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/velkora-helper</annotate>' "$policy" ||
  fail "the action names another helper: $(grep exec.path "$policy")"
for program in velkora velkorandimastrix; do
  said=$("$work/root/usr/bin/$program" --version | head -n 1)
  [ "$said" = "$program (Velkorandimastrix) 1.01" ] || fail "$program --version: $said"
done
exit $failed
