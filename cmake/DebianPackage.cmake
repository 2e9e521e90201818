# The Debian package: `cpack -G DEB` in the build folder makes
# velkorandimastrix_VERSION_ARCH.deb of what `cmake --install` installs, laid
# out under /usr. Its library dependencies are read from the programs
# (dpkg-shlibdeps); the ones below are what they start or load by name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkorandimastrix)
set(CPACK_PACKAGE_VENDOR "The Velkorandimastrix developers")
set(CPACK_PACKAGE_CONTACT "The Velkorandimastrix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy drives and disk images sector by sector")
set(CPACK_PACKAGE_DESCRIPTION
    "Velkorandimastrix copies a drive or an image file onto a drive or an image file, sector by sector, \
from the first byte to the last: raw images, its own compressed images, and images in gzip, xz, zstd, bzip2, \
zip and lz4 containers. The windows (velkorandimastrix) and the command velkora reach drives without root \
through velkora-helper, started by pkexec.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.velkorandimastrix.org)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec starts velkora-helper (and brings polkitd); Qt's libraries only
# recommend the platform plugins without which no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec")
if(VELKORA_BUILD_UI)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
endif()
# Installed under /usr through DESTDIR, whatever prefix this build was
# configured for: the prefix the files name (the polkit action names the
# helper) is then /usr, and polkit's folder lands in the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
