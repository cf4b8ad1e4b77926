# The corpus of deterministic programs: each tests/data/scripts/NAME.lua runs through the
# runner in that folder, and its standard output must equal NAME.expected byte for byte
# (the outputs were made once with Debian's lua5.1 on the subset both languages accept).
# Included by tools/script-run/CMakeLists.txt, where script-run is defined.
set(corpus_dir ${PROJECT_SOURCE_DIR}/tests/data/scripts)
file(GLOB corpus_scripts CONFIGURE_DEPENDS ${corpus_dir}/*.lua)
foreach(script ${corpus_scripts})
  get_filename_component(name ${script} NAME_WE)
  if(EXISTS ${corpus_dir}/${name}.expected)
    add_test(NAME ScriptCorpus.${name}
             COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:script-run> -DDIR=${corpus_dir} -DNAME=${name}
                     -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/corpus-${name}.out
                     -P ${CMAKE_CURRENT_LIST_DIR}/compare_output.cmake)
  endif()
endforeach()
