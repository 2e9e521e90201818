# Shared by run.sh and test.sh: the packages and the build.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev)
# The windows under a real X server: the tests and tools/screenshots.
UI_PACKAGES=(xvfb xauth x11-utils)
TEST_PACKAGES=("${UI_PACKAGES[@]}" libgtest-dev liblzo2-dev libfuse3-dev fuse3 fdisk util-linux e2fsprogs time strace)

project_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

configure_and_build() {
  local root=$1 build=$2; shift 2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j "$(nproc)"
}
