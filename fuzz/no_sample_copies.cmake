# cmake -DCORPUS=<fuzz/corpus> -DSAMPLES=<samples> -P no_sample_copies.cmake
# Fails when a hand-made seed is a byte-for-byte copy of a sample: seeds
# that are samples are copied from samples/ by the build (SAMPLES of
# fw_add_fuzz_target), so they cannot drift.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE samples LIST_DIRECTORIES false ${SAMPLES}/*)
set(sample_hashes)
foreach(f IN LISTS samples)
  file(SHA256 ${f} h)
  list(APPEND sample_hashes ${h})
  set(sample_of_${h} ${f})
endforeach()
file(GLOB_RECURSE seeds LIST_DIRECTORIES false ${CORPUS}/*)
set(copies)
foreach(f IN LISTS seeds)
  file(SHA256 ${f} h)
  if(h IN_LIST sample_hashes)
    list(APPEND copies "${f} (a copy of ${sample_of_${h}})")
  endif()
endforeach()
if(copies)
  string(REPLACE ";" "\n  " text "${copies}")
  message(FATAL_ERROR "seeds that copy a sample (name the sample in SAMPLES instead):\n  ${text}")
endif()
list(LENGTH seeds n)
message(STATUS "${n} hand-made seeds, none a copy of a sample")
