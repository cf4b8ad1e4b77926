# Runs the game once on a fresh copy of the sample so that its first start compiles the
# sample's effects; the tests that start the engine on copies of the sample take them from
# here instead of compiling them again each (minutes apiece in the sanitizer build on a
# loaded machine).
#   cmake -DEXE=<Corvex> -DSAMPLE=<sample folder> -DOUT=<scratch folder> -P compile_sample_effects.cmake
foreach(var EXE SAMPLE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_sample_effects.cmake: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/home" "${OUT}/run")
file(COPY "${SAMPLE}/" DESTINATION "${OUT}/sample")
file(REMOVE_RECURSE "${OUT}/sample/shaders/compiledshaders")
# Off-screen and without a display the sample's start-up scripts end the run.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          "XDG_DATA_HOME=${OUT}/home" "XDG_RUNTIME_DIR=${OUT}/run" "${EXE}" -path "${OUT}/sample"
  WORKING_DIRECTORY "${OUT}/sample"
  RESULT_VARIABLE status
  OUTPUT_QUIET ERROR_QUIET
  TIMEOUT 1100)
file(GLOB made "${OUT}/sample/shaders/compiledshaders/*.fx")
list(LENGTH made count)
if(NOT status EQUAL 0 OR count EQUAL 0)
  set(log "")
  if(EXISTS "${OUT}/home/corvex/Corvex.log")
    file(READ "${OUT}/home/corvex/Corvex.log" log)
  endif()
  message(FATAL_ERROR "the game's run on the sample ended with \"${status}\" and compiled ${count} effects:\n${log}")
endif()
message(STATUS "compiled ${count} effects into ${OUT}/sample/shaders/compiledshaders")
