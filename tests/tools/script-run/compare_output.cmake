# Runs the runner on DIR/NAME.lua from DIR and compares its standard output with
# DIR/NAME.expected byte for byte; the run must succeed with nothing on standard error.
#   cmake -DRUNNER=<exe> -DDIR=<folder> -DNAME=<name> -DACTUAL=<output file> -P compare_output.cmake
execute_process(COMMAND ${RUNNER} ${NAME}.lua WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE code OUTPUT_FILE ${ACTUAL} ERROR_VARIABLE err)
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "${NAME}.lua: exit status ${code}; stderr: ${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${NAME}.lua: unexpected stderr: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/${NAME}.expected ${ACTUAL} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  execute_process(COMMAND diff -u ${DIR}/${NAME}.expected ${ACTUAL} OUTPUT_VARIABLE d)
  message(FATAL_ERROR "${NAME}.lua: output differs from ${NAME}.expected (see ${ACTUAL}):\n${d}")
endif()
