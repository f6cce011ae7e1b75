# Lists the dynamic symbols a shared library defines and fails on every one
# that is neither a dependency's (standard library, fmt, protobuf, oneTBB,
# link-time symbols) nor matched by the allow-list, and on every line of
# the allow-list that matches no symbol (the list is exact).
#
# A line of the list is a regular expression matched from the start of the
# demangled name ("^" is implied). Lines that start with '=' match the
# whole name. Lines that start with '!' name symbols that must not be
# exported even where they would pass as a dependency's (a deliverable uses
# the record classes of the records library and must not define any of its
# own); they need not match anything.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(patterns)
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
      list(APPEND patterns "^${CMAKE_MATCH_1}$")
    elseif(line MATCHES "^\\^")
      list(APPEND patterns "${line}")
    else()
      list(APPEND patterns "^${line}")
    endif()
  endforeach()
endif()

# A dependency's symbol names its namespace first: after the return type of
# a function template ("bool std::..."), or after "typeinfo for" and the
# like; a namespace named further on (in an argument list) does not count.
set(dependency "(std|__gnu_cxx|__cxxabiv1|fmt|google::protobuf|tbb)::")
set(foreign
  "^_init$" "^_fini$" "^_edata$" "^_end$" "^__bss_start$"
  "^([^ (]+ )?${dependency}"
  "^(guard variable|typeinfo|typeinfo name|vtable|VTT|construction vtable) for ${dependency}")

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

# Every line of the list names something exported.
set(missing)
foreach(p IN LISTS patterns)
  set(found FALSE)
  foreach(n IN LISTS names)
    if(n MATCHES "${p}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${p}")
  endif()
endforeach()

if(bad OR missing)
  string(REPLACE ";" "\n  " bad_text "${bad}")
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "${LIBRARY}\nexported but not allowed:\n  ${bad_text}\nallowed but exported by nothing:\n  ${missing_text}")
endif()
message(STATUS "${LIBRARY}: exports match the allow-list")
