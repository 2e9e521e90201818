#!/usr/bin/env bash
# Builds both programs (the windows and the velkora command) and starts the
# windows; arguments go to velkorandimastrix ("--debug" adds detail to the log).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(project_root)
bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
configure_and_build "$root" "$root/build" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=OFF >&2
exec "$root/build/ui/velkorandimastrix" "$@"
