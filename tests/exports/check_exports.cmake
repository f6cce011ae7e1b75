# Lists the dynamic symbols a shared library defines and fails on every one
# that is neither a dependency's (standard library, fmt, protobuf, oneTBB,
# link-time symbols) nor matched by the allow-list. Lines of the list that
# start with '=' name symbols that must be exported; lines that start with
# '!' name symbols that must not be exported even where they would pass as
# a dependency's (a deliverable uses the record classes of the records
# library and must not define any of its own).
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(patterns)
set(required)
set(forbidden)
if(EXISTS ${ALLOW})
  file(STRINGS ${ALLOW} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^!(.*)$")
      list(APPEND forbidden "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^=(.*)$")
      list(APPEND required "${CMAKE_MATCH_1}")
      list(APPEND patterns "^${CMAKE_MATCH_1}$")
    else()
      list(APPEND patterns "${line}")
    endif()
  endforeach()
endif()

set(foreign
  "^_init$" "^_fini$" "^_edata$" "^_end$" "^__bss_start$"
  "std::" "__gnu_cxx::" "__cxxabiv1::" "fmt::" "google::protobuf::" "tbb::"
  "^guard variable for std::" "^typeinfo (name )?for std::" "^vtable for std::")

# Sets <out> to TRUE when <text> matches one of the regular expressions.
function(matches_any out text)
  foreach(p IN LISTS ARGN)
    if(text MATCHES "${p}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" rows "${out}")
set(bad)
set(names)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.*)$")
    continue()
  endif()
  set(sym "${CMAKE_MATCH_1}")
  list(APPEND names "${sym}")
  matches_any(banned "${sym}" ${forbidden})
  matches_any(ok "${sym}" ${foreign} ${patterns})
  if(banned OR NOT ok)
    list(APPEND bad "${sym}")
  endif()
endforeach()

set(missing)
foreach(r IN LISTS required)
  set(found FALSE)
  foreach(n IN LISTS names)
    if(n MATCHES "^${r}$")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${r}")
  endif()
endforeach()

if(bad OR missing)
  string(REPLACE ";" "\n  " bad_text "${bad}")
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "${LIBRARY}\nexported but not allowed:\n  ${bad_text}\nrequired but missing:\n  ${missing_text}")
endif()
message(STATUS "${LIBRARY}: exports match the allow-list")
