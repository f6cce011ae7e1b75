# Checks that each folder includes only its own layer and the layers below
# it. Run at configure time (a violation stops the configuration) and as the
# ctest "layers" (so an include added later fails the suite):
#
#   cmake -DROOT=<source tree> -P cmake/layer_check.cmake
#
# The layers, bottom up: host/ (the stand-in host) and support/ (module
# support); bitmodel/ and records/ (the record schemas); bitforge/ and
# framewright/, which stand side by side and never include each other;
# hostprog/ (code of the host programs); tools/. Within host/, pathworks
# (paths and files) stands below outputset (how files are written). Each
# rule is a folder and the include roots it must not name.
set(FW_LAYER_RULES
  "host:bitmodel|bitforge|framewright|hostprog|records|tools|support"
  "support:bitmodel|bitforge|framewright|hostprog|records|tools"
  "bitmodel:bitforge|framewright|hostprog|records|tools"
  "bitforge:framewright|hostprog|tools"
  "framewright:bitforge|bitmodel|hostprog|tools"
  "hostprog:framewright|tools"
  # Within the host: paths and files stand below the output room.
  "host/pathworks:outputset")

function(fw_check_layers root)
  set(violations)
  foreach(rule IN LISTS FW_LAYER_RULES)
    string(FIND "${rule}" ":" colon)
    string(SUBSTRING "${rule}" 0 ${colon} folder)
    math(EXPR start "${colon} + 1")
    string(SUBSTRING "${rule}" ${start} -1 alternatives)
    file(GLOB_RECURSE sources "${root}/${folder}/*.h" "${root}/${folder}/*.cpp" "${root}/${folder}/*.def"
      "${root}/${folder}/*.proto")
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" lines REGEX "^[ \t]*(#[ \t]*include|import)[ \t]+\"(${alternatives})/")
      foreach(line IN LISTS lines)
        file(RELATIVE_PATH rel "${root}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND violations "${rel}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "A folder includes a layer above it or beside it:\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  fw_check_layers("${ROOT}")
endif()
