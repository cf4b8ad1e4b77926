# Project-wide compile settings: warnings are errors in the project's own code.
add_library(tln_options INTERFACE)
target_compile_options(tln_options INTERFACE
  -Wall -Wextra -Werror
  # operator new returns null when memory runs out; keep the callers' null tests.
  $<$<CXX_COMPILER_ID:GNU>:-fcheck-new>)
target_include_directories(tln_options INTERFACE ${PROJECT_SOURCE_DIR}/include)

# Includes are written from the project root ("engine/file/FileServer.h"), yet a target sees
# only its own folders and those of the targets it links: each has an include root in the
# build tree that holds links to just its source folders, as its public include path. An
# include that climbs a layer does not compile.
function(tln_include_root target)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The shared test helpers (tests/support/, the fixtures of each test folder), for test,
# benchmark and fuzz programs.
add_library(tln_test_support INTERFACE)
tln_include_root(tln_test_support tests)

if(TLN_SANITIZE)
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TLN_FUZZ)
  # The whole engine carries coverage for the fuzzers; its blocks come from the C library so
  # the address sanitizer sees each one.
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1)
  # An undefined-behaviour report stops the run: a finding with its input, not a printed line.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TLN_TSAN)
  # The run time's own operator new and delete stay in place; the hooks use the C library.
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1 TLN_RUNTIME_OWNS_NEW=1)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# Adds a GoogleTest executable whose cases CTest lists one by one. SAMPLE_EFFECTS: its cases
# start the engine on copies of the sample and take the effects compiled once before them
# (tests/support/compiled_effects.h).
function(tln_add_test name)
  cmake_parse_arguments(T "SAMPLE_EFFECTS" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # The engine's layers are linked whole (see engine/CMakeLists.txt), here as everywhere.
  get_property(layers GLOBAL PROPERTY TLN_ENGINE_LAYERS)
  set(libs)
  foreach(lib ${T_LIBS})
    if(lib IN_LIST layers)
      list(APPEND libs "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE tln_options tln_test_support ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
  if(TLN_SANITIZE OR TLN_TSAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
  set(effects)
  if(T_SAMPLE_EFFECTS AND TARGET Corvex)
    set(effects FIXTURES_REQUIRED SampleEffects
      ENVIRONMENT_MODIFICATION "TLN_COMPILED_EFFECTS=set:${TLN_SAMPLE_EFFECTS_DIR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TLN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" ${effects})
endfunction()
