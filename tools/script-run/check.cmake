# Runs the runner on one script and checks its exit status and standard error.
#   cmake -DRUNNER=<exe> [-DSCRIPT=<file>] -DEXPECT_CODE=<n> [-DEXPECT_ERR=<regex>] -P check.cmake
execute_process(COMMAND ${RUNNER} ${SCRIPT} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL EXPECT_CODE)
  message(FATAL_ERROR "exit status ${code}, expected ${EXPECT_CODE}; stderr: ${err}")
endif()
if(DEFINED EXPECT_ERR)
  if(NOT err MATCHES "${EXPECT_ERR}")
    message(FATAL_ERROR "stderr does not match `${EXPECT_ERR}': ${err}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected stderr: ${err}")
endif()
