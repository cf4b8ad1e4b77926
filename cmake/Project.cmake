# Project-wide compile settings: warnings are errors in the project's own code.
add_library(tln_options INTERFACE)
target_compile_options(tln_options INTERFACE
  -Wall -Wextra -Werror
  # operator new returns null when memory runs out; keep the callers' null tests.
  $<$<CXX_COMPILER_ID:GNU>:-fcheck-new>)
target_include_directories(tln_options INTERFACE
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR})

if(TLN_SANITIZE)
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TLN_FUZZ)
  # The whole engine carries coverage for the fuzzers; its blocks come from the C library so
  # the address sanitizer sees each one.
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TLN_TSAN)
  # The run time's own operator new and delete stay in place; the hooks use the C library.
  target_compile_definitions(tln_options INTERFACE TLN_HOOKS_TO_LIBC=1 TLN_RUNTIME_OWNS_NEW=1)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# Adds a GoogleTest executable whose cases CTest lists one by one.
function(tln_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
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
  target_link_libraries(${name} PRIVATE tln_options ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
  if(TLN_SANITIZE OR TLN_TSAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TLN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
