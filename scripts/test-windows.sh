#!/usr/bin/env bash
# Builds the engine and velkora.exe for Windows with Debian's MinGW-w64 cross
# compilers, 64-bit and 32-bit, with the container libraries built from
# Debian's sources (scripts/windows-containers.sh; kept in each build folder
# for the next run), and runs the tests under Debian's Wine: the
# codec, image, platform and replayed-drive tests, and velkora.exe against the
# Linux build's velkora (same bytes, log lines and exit statuses).
#
# The 32-bit build is tested only where 32-bit Wine runs (the wine32 package
# of the i386 architecture, on a kernel that runs 32-bit programs); elsewhere
# velkora.exe is built for it and its tests are not.
#
#   bash scripts/test-windows.sh [LINUX_BUILD]    (default: build-tests)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(project_root)
linux_build=${1:-$root/build-tests}
# Xvfb: the native windows are tested on an X server of their own.
bash "$root/scripts/install-deps.sh" "${WINDOWS_PACKAGES[@]}" xvfb

# Debian's Wine keeps its loaders in its library folder, not on PATH.
declare -A loaders=([x86_64]=/usr/lib/wine/wine64 [i686]=/usr/lib/wine/wine)
declare -A servers=([x86_64]=/usr/lib/wine/wineserver64 [i686]=/usr/lib/wine/wineserver32)

status=0
for arch in x86_64 i686; do
  build=$root/build-windows-$arch
  loader=${loaders[$arch]}
  tests=ON
  if ! "${servers[$arch]}" --version >/dev/null 2>&1; then
    echo "== Windows $arch: Wine for $arch does not run here: velkora.exe is built, not tested" >&2
    tests=OFF
  fi
  # The container libraries, built once and kept in the build folder.
  started=$SECONDS
  bash "$root/scripts/windows-containers.sh" "$arch" "$build/containers"
  echo "== Windows $arch: container libraries ready after $((SECONDS - started)) s" >&2
  echo "== Windows $arch: building in $build" >&2
  configure_and_build "$root" "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELKORA_BUILD_TESTS=$tests -DCMAKE_CROSSCOMPILING_EMULATOR="$loader" \
    -DVELKORA_LINUX_BUILD="$linux_build" -DVELKORA_WINDOWS_LIBRARIES="$build/containers/prefix"
  [ $tests = ON ] || continue
  # A prefix of the build's own, made before the tests so that none of them
  # waits for it; Wine's remarks about a machine without a display are noise.
  export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -d "$WINEPREFIX" ] || "$loader" wineboot --init >/dev/null 2>&1 || true
  echo "== Windows $arch: tests under Wine" >&2
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
  # The prefix's server outlives its last program by a few seconds; ours ends now.
  "${servers[$arch]}" -k 2>/dev/null || true
done
exit $status
