# fw_add_library(<name> TAG <module tag> SOURCES ... [LINKS ...])
#
# Builds <name>_core, a position-independent static archive holding the
# library's code plus its own copy of the module support, and <name>, the
# shared library made from the whole archive. Unit tests link the archive
# and the host library; only export and load tests use the shared library.

function(fw_add_library name)
  cmake_parse_arguments(ARG "" "TAG;NAMESPACE" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_library(${name}_core STATIC ${ARG_SOURCES})
  target_compile_definitions(${name}_core PUBLIC
    FW_MODULE_TAG="${ARG_TAG}" FW_MODULE_NS=${ARG_NAMESPACE})
  target_include_directories(${name}_core PUBLIC
    ${CMAKE_SOURCE_DIR} ${ARG_INCLUDES})
  target_link_libraries(${name}_core PRIVATE fw_support)
  target_link_libraries(${name}_core PUBLIC hostsim fmt::fmt ${ARG_LINKS})

  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_core>")
  target_link_libraries(${name} PUBLIC hostsim)
  target_link_options(${name} PRIVATE ${FW_NO_UNDEFINED})
endfunction()

# fw_load_with(<shared library target> <library> ...)
#
# Records the given shared libraries as needed by the target even when no
# code of the target refers to them yet (the toolchain links with
# --as-needed), so loading the target always loads them and runs their
# load-time set-up (the record library registers its schemas there).
function(fw_load_with target)
  target_link_libraries(${target} PRIVATE
    "-Wl,--push-state,--no-as-needed" ${ARGN} "-Wl,--pop-state")
endfunction()
