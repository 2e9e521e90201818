# Shared by run.sh and test.sh: the packages and the build.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config libblkid-dev qt6-base-dev
  libzstd-dev liblzma-dev zlib1g-dev libbz2-dev liblz4-dev libarchive-dev libssl-dev
  dpkg-dev file)  # the last two: cpack -G DEB reads the programs' library dependencies
# The windows under a real X server: the tests and tools/screenshots.
UI_PACKAGES=(xvfb xauth x11-utils)
# What the programs need without root: pkexec starts velkora-helper.
RUN_PACKAGES=(pkexec)
# The helper's test through the real pkexec starts a system bus and polkitd of its own.
POLKIT_TEST_PACKAGES=(pkexec polkitd dbus-daemon dbus-bin)
TEST_PACKAGES=("${UI_PACKAGES[@]}" "${POLKIT_TEST_PACKAGES[@]}" clang-format zstd xz-utils gzip bzip2 lz4 zip libgtest-dev
  liblzo2-dev libfuse3-dev fuse3 fdisk util-linux e2fsprogs xfsprogs time strace gddrescue
  desktop-file-utils groff-base man-db bsdextrautils)  # the menu entry and the manual pages
# The Windows build and its tests under Wine (scripts/test-windows.sh): the
# MinGW-w64 cross compilers in their POSIX thread flavour, Wine for 64-bit
# programs, GoogleTest's sources to build for Windows, and what builds the
# container libraries from Debian's sources (dpkg-source, make, autotools' output).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 googletest dpkg-dev make)
# The benchmarks' peers: liblzo2 for the codec, lzop for compressed images.
BENCH_PACKAGES=(liblzo2-dev lzop time)

project_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

configure_and_build() {
  local root=$1 build=$2; shift 2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j "$(nproc)"
}
