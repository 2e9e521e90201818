# What every Windows program of the project carries: the manifest
# (cmake/windows/program.manifest: administrator's rights where the user has
# them, long paths, Common Controls 6, the DPI behaviour that keeps fixed
# pixel geometry), and, for 32 bits, the use of the whole 4 GiB address space
# that 64-bit Windows gives a large-address-aware program.
#
#   velkora_windows_program(velkora)
#
# Elsewhere it does nothing.
if(WIN32)
  enable_language(RC)
  set(VELKORA_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/program.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/program.rc.in ${PROJECT_BINARY_DIR}/windows/program.rc @ONLY)
endif()

function(velkora_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/program.rc)
  # windres does not know that the resource depends on the manifest it names.
  set_source_files_properties(${PROJECT_BINARY_DIR}/windows/program.rc PROPERTIES
                              OBJECT_DEPENDS ${VELKORA_WINDOWS_MANIFEST})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--large-address-aware)
  endif()
endfunction()
