#!/usr/bin/env bash
# Builds the container libraries of the Windows build (zlib, bzip2, xz, zstd,
# lz4 and libarchive) as static MinGW-w64 libraries from Debian's source
# packages, the same versions as the Linux build links, so that velkora.exe
# writes the same .zst, .xz and .gz bytes as velkora.
#
#   bash scripts/windows-containers.sh ARCH FOLDER     (ARCH: x86_64 or i686)
#
# FOLDER keeps the sources and the libraries between runs (FOLDER/prefix, with
# lib/pkgconfig for pkg-config); a library already built is not built again.
set -euo pipefail
arch=$1
folder=$(mkdir -p "$2" && cd "$2" && pwd)
host=$arch-w64-mingw32
prefix=$folder/prefix
jobs=$(nproc)
packages=(zlib bzip2 xz-utils libzstd lz4 libarchive)

# apt-get source needs the source lists (Debian's own, without its security
# suite: the fixes there do not change what the libraries write).
add_source_lists() {
  local list=/etc/apt/sources.list.d/velkora-sources.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    cat >"$list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get -o DPkg::Lock::Timeout=900 update -qq >/dev/null
  fi
}

# One unpacked source folder per package, with Debian's patches applied.
unpack_sources() {
  local missing=()
  for package in "${packages[@]}"; do
    compgen -G "$folder/sources/$package-[0-9]*/" >/dev/null || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  add_source_lists
  mkdir -p "$folder/sources"
  local log=$folder/sources/apt-get-source.log
  (cd "$folder/sources" && apt-get source "${missing[@]}" >"$log" 2>&1) || { cat "$log" >&2; return 1; }
}

source_of() { compgen -G "$folder/sources/$1-[0-9]*/" | head -n 1; }

# Runs a build step once: its mark in the prefix says it is done.
built() { [ -e "$prefix/.built-$1" ]; }
mark() { touch "$prefix/.built-$1"; }

write_pc() {  # name version libs [requires]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: $1
Description: $1 (static, for Windows)
Version: $2
Requires.private: ${4:-}
Libs: -L\${libdir} $3
Cflags: -I\${includedir}
EOF
}

export CFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
# Nothing here may see the Linux libraries' pkg-config files.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=

build_zlib() {
  local src; src=$(source_of zlib)
  mkdir -p "$folder/work/zlib"
  (cd "$folder/work/zlib" && CHOST=$host "$src/configure" --static --prefix="$prefix" >/dev/null &&
    make -s -j"$jobs" libz.a >/dev/null && make -s install-libs >/dev/null &&
    cp "$src/zlib.h" zconf.h "$prefix/include")
}

build_bzip2() {
  local src; src=$(source_of bzip2)
  (cd "$src" && make -s clean >/dev/null && make -s CC="$host-gcc" AR="$host-ar" RANLIB="$host-ranlib" \
    CFLAGS="$CFLAGS -D_FILE_OFFSET_BITS=64" libbz2.a >/dev/null && cp bzlib.h "$prefix/include" &&
    cp libbz2.a "$prefix/lib")
  write_pc bzip2 1.0.8 -lbz2
}

build_xz() {
  local src; src=$(source_of xz-utils)
  mkdir -p "$folder/work/xz"
  (cd "$folder/work/xz" && "$src/configure" -q --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --enable-threads=vista --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls >/dev/null && make -s -j"$jobs" >/dev/null &&
    make -s -C src/liblzma install >/dev/null)
}

build_zstd() {
  local src; src=$(source_of libzstd)
  cmake -S "$src/build/cmake" -B "$folder/work/zstd" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DVELKORA_WINDOWS_LIBRARIES="$prefix" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON >/dev/null
  cmake --build "$folder/work/zstd" -j "$jobs" >/dev/null
  cmake --install "$folder/work/zstd" >/dev/null
}

build_lz4() {
  local src; src=$(source_of lz4)
  (cd "$src/lib" && make -s clean >/dev/null && make -s -j"$jobs" CC="$host-gcc" AR="$host-ar" TARGET_OS=MINGW \
    liblz4.a >/dev/null && cp lz4.h lz4hc.h lz4frame.h "$prefix/include" && cp liblz4.a "$prefix/lib")
  write_pc liblz4 "$(basename "$src" | sed 's/^lz4-//')" -llz4
}

# libarchive reads the zip archives; it is told of the libraries above only.
# Its configure would run a test program to learn whether zlib was built
# with ZLIB_WINAPI, which a cross build cannot run: it was not, and the
# answer is given with the library it holds for.
build_libarchive() {
  local src; src=$(source_of libarchive)
  cmake -S "$src" -B "$folder/work/libarchive" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DVELKORA_WINDOWS_LIBRARIES="$prefix" \
    -DCMAKE_C_FLAGS="$CFLAGS" -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$prefix/lib/libz.a" \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF \
    -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE >/dev/null
  cmake --build "$folder/work/libarchive" -j "$jobs" --target archive_static >/dev/null
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include"
  cp "$folder/work/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  write_pc libarchive "$(basename "$src" | sed 's/^libarchive-//')" -larchive "zlib bzip2 liblzma libzstd liblz4"
}

toolchain=$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake/toolchains" && pwd)/mingw-w64-$arch.cmake
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
unpack_sources
for library in zlib bzip2 xz zstd lz4 libarchive; do
  built "$library" && continue
  echo "== Windows $arch: building $library" >&2
  "build_$library"
  mark "$library"
done
