#!/usr/bin/env bash
# Builds everything and runs the tests; fails when any test fails.
#   scripts/test.sh           every test, the Windows build under Wine and the
#                             fuzzers: what CI runs
#   scripts/test.sh --quick   only the tests labelled quick, which need nothing
#                             but the build: no loop device, mount, second
#                             user, X server, pkexec, Wine or fuzzing
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(project_root)
quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
bash "$root/scripts/check-format.sh"
configure_and_build "$root" "$root/build-tests" -DVELKORA_BUILD_TESTS=ON -DVELKORA_BUILD_BENCH=ON
if $quick; then
  ctest --test-dir "$root/build-tests" --output-on-failure -j "$(nproc)" -L '^quick$'
  exit
fi
ctest --test-dir "$root/build-tests" --output-on-failure -j "$(nproc)"
# The engine and velkora.exe for Windows, tested under Wine beside this build.
bash "$root/scripts/test-windows.sh" "$root/build-tests"
# The fuzz targets (the decoder's, and compressed images as copy sources) need
# clang's libFuzzer; without clang each corpus
# still runs above as an ordinary test.
if command -v clang++ >/dev/null 2>&1; then
  bash "$root/tests/fuzz/run_fuzzers.sh" "$root/build-fuzz"
else
  echo "clang++ not found: fuzzing skipped (the corpus replay ran as a test)" >&2
fi
