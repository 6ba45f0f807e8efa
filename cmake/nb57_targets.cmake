# SPDX-License-Identifier: Apache-2.0
# The codec's internal headers (src/), for what may look inside: the codec's
# own libraries, tests, benchmarks and fuzzers. Front ends never link it.
add_library(nb57_internal_headers INTERFACE)
target_include_directories(nb57_internal_headers INTERFACE ${CMAKE_SOURCE_DIR}/src)

# nb57_add_library(name FILES f... [DEPS t...])
# A static library from the listed sources (paths from the top of the tree).
# It compiles against src/ privately; users get include/ only.
function(nb57_add_library name)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "nb57_add_library(${name}): no FILES")
  endif()
  list(TRANSFORM ARG_FILES PREPEND ${CMAKE_SOURCE_DIR}/)
  add_library(${name} STATIC ${ARG_FILES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE nb57_internal_headers)
  target_compile_options(${name} PRIVATE ${NB57_LIB_WARNINGS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} m)
endfunction()

# nb57_add_test_dir(name FILES f... DEPS t... [LABELS l...]): one GoogleTest
# executable test_<name> from the listed files (paths from tests/), registered
# with CTest (test names come from the binary).
function(nb57_add_test_dir name)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "nb57_add_test_dir(${name}): no FILES")
  endif()
  list(TRANSFORM ARG_FILES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  add_executable(test_${name} ${ARG_FILES})
  target_compile_options(test_${name} PRIVATE ${NB57_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} nb57_test_support GTest::gtest_main Threads::Threads)
  # Listing the tests runs the program: no time limit on a loaded machine.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       PROPERTIES ENVIRONMENT "NB57_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
                                  LABELS "${name};${ARG_LABELS}")
endfunction()
