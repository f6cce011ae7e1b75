# Installing (cmake --install <build> --prefix <P>): the five shared
# libraries with a SOVERSION, the headers a host program compiles against,
# a CMake package (find_package(Fenwyx CONFIG) gives the imported targets
# Fenwyx::<library>), a pkg-config file (fenwyx.pc), the Tcl package
# "::fenwyx::asm2" with the stand-in host's package fwhost, and the sample
# device database.
#
# Layout under <P>:
#   lib/lib<library>.so.<version>, .so.<major>, .so    the libraries; each has
#                                      RUNPATH $ORIGIN, so they find each other
#   lib/libfwhost.so                   the host's Tcl package (RUNPATH $ORIGIN)
#   lib/fenwyx_asm2-1.0/pkgIndex.tcl   the Tcl package index: tclsh finds it
#                                      with lib on auto_path (TCLLIBPATH=<P>/lib)
#   include/fenwyx/                    the public headers, by the paths the
#                                      code includes them with ("bitmodel/...",
#                                      "bitforge/...", "typevault/...")
#   lib/cmake/Fenwyx/                  FenwyxConfig.cmake, FenwyxConfigVersion.cmake
#   lib/pkgconfig/fenwyx.pc            -std=c++20 (the headers need it) and
#                                      the library folder as RUNPATH
#   share/fenwyx/ddb/                  the sample device database (the build's
#                                      <build>/samples/ddb)
#   share/doc/fenwyx/DURL.md           the DURL queries' page, which the DURL
#                                      printer's help names (it looks for it
#                                      there from the library's folder)
# (lib is CMAKE_INSTALL_LIBDIR, share CMAKE_INSTALL_DATADIR.) The package
# files locate the prefix relative to themselves, so the tree can be
# installed under any prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FW_INSTALL_LIBRARIES hostsim fwrecords bitmodel bitforge framewright)
set(FW_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/fenwyx)

# The host program's interfaces: the bit-model instance and its creators,
# the chip and device interfaces bitforge calls and the registration it
# exports, the scripting state and the accessor proxy the host installs, framewright's exported classes and factories, and the host
# headers these include (the stand-in host's type database, sector files,
# messages and program-data types, the region sets of the fitted design
# with their interned symbols, and the loader that gives a host its type
# factory). The install test compiles every one of them against the
# installed tree, so a header that includes one missing here fails it.
set(FW_PUBLIC_HEADERS
  bitmodel/asmm.h
  bitmodel/asmm_instance.h
  bitmodel/bitmodel_api.h
  bitforge/asm2_chip.h
  bitforge/asm2_idevice.h
  bitforge/asm2_register.h
  bitforge/bitforge_api.h
  bitforge/regions/asm2_ipartitions.h
  bitforge/scripting/asm2_state.h
  bitforge/scripting/asm2_vasm_accessor.h
  framewright/fbgen_api.h
  framewright/fbgen_base.h
  framewright/fbgen_block.h
  framewright/fbgen_block_config.h
  framewright/fbgen_dblock.h
  framewright/fbgen_eblock.h
  framewright/fbgen_input_fault.h
  framewright/fbgen_mgr_param.h
  framewright/fbgen_sblock.h
  framewright/fbgen_types.h
  support/tolvane_fstream.h)
set(FW_PUBLIC_HOST_HEADERS
  hostsim_api.h
  hostsim_types.h
  sector_kinds.def
  fitbundle/dbcm.h
  imagestore/pgmio_legacy.h
  imagestore/pgmio_pof2.h
  internpool/internpool.h
  internpool/symbol_map.h
  noticeboard/noticeboard.h
  partcatalog/partcatalog.h
  partnames/partnames.h
  pathworks/pathworks.h
  progdata/npcf_types.h
  sectionfile/pof_sectors.h
  sectionfile/pof_types.h
  sectionfile/pof_vsection.h
  streamkit/vtl_bool_vector.h
  typevault/asmmdb.h
  typevault/asmmdb_loader.h
  typevault/asmmdb_types.h)

# Installs headers given relative to <base>, keeping their folders.
function(fw_install_headers base)
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${base}/${header} DESTINATION ${FW_INSTALL_INCLUDEDIR}/${folder})
  endforeach()
endfunction()
fw_install_headers(${CMAKE_SOURCE_DIR} ${FW_PUBLIC_HEADERS})
fw_install_headers(${CMAKE_SOURCE_DIR}/host ${FW_PUBLIC_HOST_HEADERS})

# The installed libraries carry $ORIGIN only (they all lie in one folder,
# and every other dependency is a system library). They carry it in the
# build tree too, where they also lie in one folder: a build RUNPATH that
# differs from the install one is padded by CMake with empty entries (room
# for the rewrite at install), and an empty entry makes the loader search
# the current directory.
set_target_properties(${FW_INSTALL_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN"
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${FW_INSTALL_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The Tcl packages: libfwhost beside the libraries (Tcl loads it by path,
# so it has no SOVERSION), and a package index in a folder of its own under
# lib, where tclsh looks for one on each auto_path entry's subfolders.
set_target_properties(fwhost PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS fwhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
fw_tcl_package_index(${CMAKE_BINARY_DIR}/package/tcl/pkgIndex.tcl "..")
install(FILES ${CMAKE_BINARY_DIR}/package/tcl/pkgIndex.tcl DESTINATION ${CMAKE_INSTALL_LIBDIR}/fenwyx_asm2-1.0)

# The sample device database, for fwhost::set_device_db.
install(DIRECTORY ${FW_SAMPLE_DDB}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/fenwyx/ddb)

# The DURL page, where the printer's help names it (bitforge/CMakeLists.txt).
install(FILES ${CMAKE_SOURCE_DIR}/docs/DURL.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/fenwyx)

set(FW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Fenwyx)
set(FW_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/FenwyxConfig.cmake.in
  ${FW_PACKAGE_DIR}/FenwyxConfig.cmake.in
  INSTALL_DESTINATION ${FW_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR FW_INSTALL_INCLUDEDIR)
# The file names of the libraries come from the targets.
file(GENERATE OUTPUT ${FW_PACKAGE_DIR}/FenwyxConfig.cmake
  INPUT ${FW_PACKAGE_DIR}/FenwyxConfig.cmake.in)
write_basic_package_version_file(${FW_PACKAGE_DIR}/FenwyxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${FW_PACKAGE_DIR}/FenwyxConfig.cmake ${FW_PACKAGE_DIR}/FenwyxConfigVersion.cmake
  DESTINATION ${FW_CMAKE_DIR})

file(RELATIVE_PATH FW_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" FW_PC_TO_PREFIX "${FW_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/fenwyx.pc.in ${FW_PACKAGE_DIR}/fenwyx.pc @ONLY)
install(FILES ${FW_PACKAGE_DIR}/fenwyx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
