#!/usr/bin/env bash
# Builds the program and starts it; arguments go to velkora.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(project_root)
bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}"
configure_and_build "$root" "$root/build" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=OFF >&2
exec "$root/build/cli/velkora" "$@"
