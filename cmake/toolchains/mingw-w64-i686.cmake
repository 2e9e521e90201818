# Windows (i686) with Debian's MinGW-w64 cross compilers, in their POSIX
# thread flavour (std::thread needs it). Programs are linked statically, so
# they need no DLL of the compiler's beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# The container libraries built for Windows (scripts/windows-containers.sh);
# pkg-config is shown only those, never the Linux libraries' files.
if(VELKORA_WINDOWS_LIBRARIES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELKORA_WINDOWS_LIBRARIES})
  set(ENV{PKG_CONFIG_LIBDIR} ${VELKORA_WINDOWS_LIBRARIES}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/i686-w64-mingw32/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
