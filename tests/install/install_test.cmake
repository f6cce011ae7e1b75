# Installs the build tree under a fresh temporary prefix, checks the
# installed libraries (soname, $ORIGIN RUNPATH), then configures, builds
# and runs the host program of host/ against that prefix alone and checks
# that it loads every library of ours from there; last, runs README's
# install lines against the prefix (readme_lines_test.sh with the program
# README_HOST). The temporary folder is removed afterwards, also when a
# step fails.
#
# cmake -DBUILD_DIR=... -DHOST_SOURCE=... -DDDB=... -DGENERATOR=...
#       -DCXX=... -DREADELF=... -DREADME=... -DREADME_LINES=...
#       -DREADME_HOST=... [-DLAUNCHER=...] -P install_test.cmake
foreach(var BUILD_DIR HOST_SOURCE DDB GENERATOR CXX READELF README README_LINES README_HOST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(libraries hostsim fwrecords bitmodel bitforge framewright)

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(prefix ${work}/prefix)

macro(fail text)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${text}")
endmacro()

# run(<what> <command>...): runs the command, fails with its output when it
# fails; its standard output is left in `out`.
macro(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
endmacro()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB pkgconfig_files ${prefix}/lib*/pkgconfig/fenwyx.pc ${prefix}/lib/*/pkgconfig/fenwyx.pc)
if(NOT pkgconfig_files)
  fail("no fenwyx.pc under ${prefix}")
endif()
list(GET pkgconfig_files 0 pc)
get_filename_component(libdir ${pc} DIRECTORY)
get_filename_component(libdir ${libdir} DIRECTORY)

foreach(lib IN LISTS libraries)
  file(GLOB real ${libdir}/lib${lib}.so.*.*.*)
  if(NOT real OR NOT EXISTS ${libdir}/lib${lib}.so)
    fail("lib${lib}.so and its versioned file are not installed in ${libdir}")
  endif()
  run("readelf of ${real}" ${READELF} -d ${real})
  if(NOT out MATCHES "\\(SONAME\\)[^\n]*\\[lib${lib}\\.so\\.[0-9]+\\]")
    fail("lib${lib}: no versioned SONAME:\n${out}")
  endif()
  if(NOT out MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
    fail("lib${lib}: RUNPATH is not $ORIGIN:\n${out}")
  endif()
endforeach()

set(configure_args -S ${HOST_SOURCE} -B ${work}/host -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run("configuring the host program" ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
  PKG_CONFIG_PATH=${libdir}/pkgconfig ${CMAKE_COMMAND} ${configure_args})
run("building the host program" ${CMAKE_COMMAND} --build ${work}/host)

foreach(program fenwyx_host fenwyx_host_pc)
  set(exe ${work}/host/${program})
  run("${program}" ${exe} ${DDB})
  if(NOT out MATCHES "^Block type [^\n]+, 0 conflicts\n.* = 1\n.*framewright factory: yes\nbitforge registration: yes\n$")
    fail("${program} printed:\n${out}")
  endif()
  # Where the dynamic loader finds each library of ours (as ldd shows it;
  # through pkg-config's RUNPATH the folder is spelt <libdir>/pkgconfig/../..).
  run("listing what ${program} loads" ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 ${exe})
  file(REAL_PATH ${libdir} real_libdir)
  foreach(lib IN LISTS libraries)
    set(found "")
    if(out MATCHES "lib${lib}\\.so\\.[0-9]+ => ([^ \t\n]+)/lib${lib}\\.so\\.[0-9]+ ")
      file(REAL_PATH ${CMAKE_MATCH_1} found)
    endif()
    if(NOT found STREQUAL real_libdir)
      fail("${program} does not load lib${lib} from ${libdir}:\n${out}")
    endif()
  endforeach()
endforeach()

run("README's install lines" bash ${README_LINES} ${README} ${prefix} ${BUILD_DIR} ${README_HOST})
message(STATUS "${out}")

file(REMOVE_RECURSE ${work})
message(STATUS "installed tree: libraries, headers, CMake package, pkg-config file and Tcl package work")
