# Runs one assembly with asm2_run in a fresh temporary folder and checks the
# SHA-256 of every file it writes (the SOF and, for designs with regions,
# the mask and SMH files) against fixed values:
#   cmake -DNAME=<case> -DASM2_RUN=<program> -DCODE=<exit status>
#         [-DGEN=<gen_synthetic> -DGEN_ARGS=<argument>|... [-DBINARY=ON]]
#         [-DDESIGN=<sample design> -DASSIGNMENTS=<file>] [-DOUT=<output file name>]
#         -DDIGESTS=<file>=<sha256>|... -P sof_digests.cmake
# A generated design is written first (gen_synthetic <folder> GEN_ARGS) and
# assembled from that folder as its device database; a sample design is
# assembled over the sample device database. The outputs go to out/ under
# the folder; with RECORD set the script prints the digests it found
# instead of comparing them.
string(REPLACE "|" ";" GEN_ARGS "${GEN_ARGS}")
string(REPLACE "|" ";" DIGESTS "${DIGESTS}")
set(base "$ENV{TMPDIR}")
if(NOT base)
  set(base "/tmp")
endif()
string(RANDOM LENGTH 10 suffix)
set(work "${base}/fw_digest_${NAME}_${suffix}")
file(MAKE_DIRECTORY "${work}/out")
if(NOT OUT)
  set(OUT "${NAME}.sof")
endif()

set(failures)
if(GEN)
  execute_process(COMMAND "${GEN}" "${work}/g" ${GEN_ARGS} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL "0")
    list(APPEND failures "gen_synthetic failed (${code}): ${out}${err}")
  endif()
  set(design "${work}/g/syn.design")
  if(BINARY)
    set(design "${work}/g/syn.binpb")
  endif()
  # No project assignments: an empty file.
  file(WRITE "${work}/none.assignments" "")
  set(command "${ASM2_RUN}" --ddb "${work}/g" --design "${design}" --assignments "${work}/none.assignments"
    --out "${work}/out/${OUT}")
else()
  set(command "${ASM2_RUN}" --design "${DESIGN}" --assignments "${ASSIGNMENTS}" --out "${work}/out/${OUT}")
endif()
if(NOT failures)
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${work}" RESULT_VARIABLE code OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT code STREQUAL "${CODE}")
    string(LENGTH "${err}" length)
    if(length GREATER 2000)
      math(EXPR from "${length} - 2000")
      string(SUBSTRING "${err}" ${from} -1 err)
    endif()
    list(APPEND failures "asm2_run exited with ${code}, expected ${CODE}: ...${err}")
  endif()
  file(GLOB written RELATIVE "${work}/out" "${work}/out/*")
  # The statistics report holds the run's elapsed time: it is never the same.
  list(REMOVE_ITEM written "asm2_statistics.log")
  list(SORT written)
  set(found)
  foreach(f ${written})
    file(SHA256 "${work}/out/${f}" digest)
    list(APPEND found "${f}=${digest}")
  endforeach()
endif()
file(REMOVE_RECURSE "${work}")

if(RECORD)
  string(REPLACE ";" "\n" lines "${found}")
  message("${NAME}:\n${lines}")
elseif(NOT failures AND NOT "${found}" STREQUAL "${DIGESTS}")
  string(REPLACE ";" "\n  " got "${found}")
  string(REPLACE ";" "\n  " want "${DIGESTS}")
  list(APPEND failures "the outputs differ from the recorded ones:\n  got\n  ${got}\n  expected\n  ${want}")
endif()
if(failures)
  message(FATAL_ERROR "${NAME}: ${failures}")
endif()
