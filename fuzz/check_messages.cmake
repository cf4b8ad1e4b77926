# Runs the script-class target over its seeds with its trace on and checks that the argument
# checks of every class were reached: each message below must come out at least once.
#   cmake -DTARGET=<exe> -DSEEDS=<folder> -DSCRATCH=<folder> -P check_messages.cmake
set(messages
  "CVector: Wrong argument in dot product"
  "CVector: Wrong argument in add"
  "CVector: bad multiplier"
  "CVector: Wrong arguments in AngleBetween"
  "Trying set unknow property CVector::"
  "Quaternion: Wrong argument in mul"
  "Quaternion: Wrong 1st argument in Clone"
  "Quaternion: Wrong argument in ToString"
  "Wrong argument #1 type in StrW::concat"
  "Wrong argument #2 type in StrW::concat"
  "Wrong argument type in TexHandleEq"
  "bad argument #1 to `CVector' (number expected")
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env FUZZ_CLASSES_TRACE=1 ${TARGET} -runs=0 ${SCRATCH} ${SEEDS}
                RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the target failed (status ${code}):\n${err}")
endif()
foreach(m IN LISTS messages)
  string(FIND "${err}" "${m}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no call of the seeds gave \"${m}\"")
  endif()
endforeach()
