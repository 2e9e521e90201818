# What both MinGW-w64 toolchains share: where the system's and the container
# libraries are found, and programs linked statically, so that they need no
# DLL of the compiler's beside them.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
# The container libraries built for Windows (scripts/windows-containers.sh);
# pkg-config is shown only those, never the Linux libraries' files. The
# compiler checks read this file again in the same process: they are told the
# folder too, or their pass would point pkg-config elsewhere.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKORA_WINDOWS_LIBRARIES)
if(VELKORA_WINDOWS_LIBRARIES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELKORA_WINDOWS_LIBRARIES})
  set(ENV{PKG_CONFIG_LIBDIR} ${VELKORA_WINDOWS_LIBRARIES}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
