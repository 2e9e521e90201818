# Manual pages made at build time from each program's own --help and
# --version (cmake/manual_page.awk): the usage text stays the one place that
# lists the options, and the page cannot fall behind it.
#
#   velkora_manual_page(velkora "copy drives and disk images sector by sector" "velkorandimastrix(1)")
function(velkora_manual_page target summary see_also)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/manual_page.sh $<TARGET_FILE:${target}> ${summary} ${see_also} ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/manual_page.sh ${PROJECT_SOURCE_DIR}/cmake/manual_page.awk
    COMMENT "Manual page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
