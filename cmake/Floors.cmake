# The program is built in floors: each folder is one static library that may
# see and link only the floors below it. A folder's include path is a view
# that holds just that folder; the floors it links bring their own views, so
# an include of a floor above (or beside) fails to compile instead of
# quietly creating a cycle.
#
#   velkora_floor(copy SOURCES copy_job.cpp BELOW image)
#
# HIDDEN floors are linked for this floor's own use only: the floors above
# link them but do not see them. The workflow hides the engine this way, so
# that the front ends can include nothing of it.
function(velkora_floor folder)
  cmake_parse_arguments(FLOOR "" "" "SOURCES;BELOW;HIDDEN" ${ARGN})
  set(view ${PROJECT_BINARY_DIR}/floors/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  add_library(velkora_${folder} STATIC ${FLOOR_SOURCES})
  target_include_directories(velkora_${folder} PUBLIC ${view})
  foreach(below IN LISTS FLOOR_BELOW)
    target_link_libraries(velkora_${folder} PUBLIC velkora_${below})
  endforeach()
  foreach(hidden IN LISTS FLOOR_HIDDEN)
    target_link_libraries(velkora_${folder} PRIVATE velkora_${hidden})
  endforeach()
endfunction()
