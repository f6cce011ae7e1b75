# Runs a host program in a fresh temporary folder and checks its exit status
# and output:
#   cmake -DNAME=<test> -DCODE=<exit status> [-DEXPECT=<regex>] [-DFORBID=<regex>]
#         [-DLAST_LINE=<regex>] [-DMKDIRS=<folders>] [-DFILE_NAME=<name> -DFILE_TEXT=<text>]
#         -P run_tool.cmake -- <program> <arguments>...
# "@WORK@" in the arguments, the regular expressions and the file text
# stands for the folder, which is also the working directory. MKDIRS
# (separated by ",") and FILE_NAME are made in it first. The folder is
# removed afterwards.
set(base "$ENV{TMPDIR}")
if(NOT base)
  set(base "/tmp")
endif()
string(RANDOM LENGTH 10 suffix)
set(work "${base}/fw_tool_${NAME}_${suffix}")
file(MAKE_DIRECTORY "${work}")

set(command)
set(seen FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen)
    string(REPLACE "@WORK@" "${work}" arg "${CMAKE_ARGV${i}}")
    list(APPEND command "${arg}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(seen TRUE)
  endif()
endforeach()

if(MKDIRS)
  string(REPLACE "," ";" folders "${MKDIRS}")
  foreach(f ${folders})
    file(MAKE_DIRECTORY "${work}/${f}")
  endforeach()
endif()
if(FILE_NAME)
  string(REPLACE "@WORK@" "${work}" text "${FILE_TEXT}")
  file(WRITE "${work}/${FILE_NAME}" "${text}\n")
endif()

execute_process(COMMAND ${command} WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${work}")
set(all "${out}${err}")
message("${all}")

set(failures)
if(NOT "${code}" STREQUAL "${CODE}")
  list(APPEND failures "exit status ${code}, expected ${CODE}")
endif()
foreach(kind EXPECT FORBID LAST_LINE)
  if(DEFINED ${kind})
    string(REPLACE "@WORK@" "${work}" ${kind} "${${kind}}")
  endif()
endforeach()
if(DEFINED EXPECT AND NOT all MATCHES "${EXPECT}")
  list(APPEND failures "the output does not match: ${EXPECT}")
endif()
if(DEFINED FORBID AND all MATCHES "${FORBID}")
  list(APPEND failures "the output matches what it must not: ${FORBID}")
endif()
if(DEFINED LAST_LINE)
  string(STRIP "${err}" tail)
  if(tail STREQUAL "")
    string(STRIP "${out}" tail)
  endif()
  string(REGEX REPLACE "^.*\n" "" tail "${tail}")
  if(NOT tail MATCHES "${LAST_LINE}")
    list(APPEND failures "the last line \"${tail}\" does not match: ${LAST_LINE}")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${NAME}: ${failures}")
endif()
