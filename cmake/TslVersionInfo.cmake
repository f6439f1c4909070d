# Gives a program a version block that GetFileVersionInfo reads from the program file itself
# (its ".tsl_version" section), without loading it:
#   tsl_version_info(target FILE_VERSION a.b.c.d [PRODUCT_VERSION a.b.c.d] [STRINGS Key=Value...])
function(tsl_version_info target)
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION" "STRINGS" ${ARGN})
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION ${ARG_FILE_VERSION})
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/version_${target}.bin)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/version_${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/version-resource.py ${bin} ${ARG_FILE_VERSION}
            ${ARG_PRODUCT_VERSION} ${ARG_STRINGS}
    COMMAND ${CMAKE_COMMAND} -DIN=${bin} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/VersionSection.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/version-resource.py
            ${CMAKE_SOURCE_DIR}/cmake/VersionSection.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
