# Runs a precompiled chunk through the runner and compares its standard output with the
# source's expected output byte for byte; the run must succeed with nothing on standard error.
#   cmake -DRUNNER=<exe> -DCHUNK=<file> -DEXPECTED=<file> -DACTUAL=<output file> -P run_chunk.cmake
execute_process(COMMAND ${RUNNER} ${CHUNK} RESULT_VARIABLE code OUTPUT_FILE ${ACTUAL} ERROR_VARIABLE err)
if(NOT code STREQUAL "0" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${CHUNK}: exit status ${code}; stderr: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${ACTUAL} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL} OUTPUT_VARIABLE d)
  message(FATAL_ERROR "${CHUNK}: output differs from ${EXPECTED} (see ${ACTUAL}):\n${d}")
endif()
