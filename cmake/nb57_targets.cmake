# SPDX-License-Identifier: Apache-2.0
# The codec's internal headers (src/), for what may look inside: the codec's
# own libraries, tests, benchmarks and fuzzers. Front ends never link it.
add_library(nb57_internal_headers INTERFACE)
target_include_directories(nb57_internal_headers INTERFACE ${CMAKE_SOURCE_DIR}/src)

# nb57_add_layer(folder FILES f... [SSE2 f...] [AVX2 f...] [AVX512 f...]
#                [NEON f...])
# The object library nb57_<folder> from the listed sources (paths from the
# top of the tree) and, where the build targets x86 and keeps its
# intrinsics (NB57_X86_KERNELS), the kernels of one instruction set each:
# SSE2 files compiled with -msse2, AVX2 files with -mavx2, AVX512 files with
# AVX-512 F, BW, DQ and VL (the files of a folder's x86/; never FMA); where
# it targets aarch64 and keeps them (NB57_ARM_KERNELS), the NEON files (a
# folder's arm/). It compiles against src/ privately; users get include/
# only.
function(nb57_add_layer folder)
  cmake_parse_arguments(ARG "" "" "FILES;SSE2;AVX2;AVX512;NEON" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "nb57_add_layer(${folder}): no FILES")
  endif()
  set(name nb57_${folder})
  list(TRANSFORM ARG_FILES PREPEND ${CMAKE_SOURCE_DIR}/)
  if(NB57_X86_KERNELS)
    list(TRANSFORM ARG_SSE2 PREPEND ${CMAKE_SOURCE_DIR}/)
    list(TRANSFORM ARG_AVX2 PREPEND ${CMAKE_SOURCE_DIR}/)
    list(TRANSFORM ARG_AVX512 PREPEND ${CMAKE_SOURCE_DIR}/)
    set_source_files_properties(${ARG_SSE2} PROPERTIES COMPILE_OPTIONS -msse2)
    set_source_files_properties(${ARG_AVX2} PROPERTIES COMPILE_OPTIONS -mavx2)
    # AVX-512 F carries fused multiply-adds of its own, whatever -mno-fma
    # says (that only drops the VEX-encoded ones; clang's AVX-512 F even
    # requires the FMA feature, so there the flag stays off). Explicit
    # multiplies and adds stay apart under -ffp-contract=off, but GCC 12's
    # vectorizer still turns a scalar complex multiply (a*c - b*d,
    # a*d + b*c) into vfmaddsub at -O3: its files here get no automatic
    # vectorization (their wide code is written out in intrinsics). The
    # Layout.NoFusedMultiplyAdd test checks the objects either way.
    set(avx512_options -mavx512f -mavx512bw -mavx512dq -mavx512vl)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      list(APPEND avx512_options -mno-fma -fno-tree-vectorize)
    endif()
    set_source_files_properties(${ARG_AVX512} PROPERTIES COMPILE_OPTIONS "${avx512_options}")
    list(APPEND ARG_FILES ${ARG_SSE2} ${ARG_AVX2} ${ARG_AVX512})
  endif()
  if(NB57_ARM_KERNELS)
    list(TRANSFORM ARG_NEON PREPEND ${CMAKE_SOURCE_DIR}/)
    list(APPEND ARG_FILES ${ARG_NEON})
  endif()
  add_library(${name} OBJECT ${ARG_FILES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE nb57_internal_headers)
  target_compile_options(${name} PRIVATE ${NB57_LIB_WARNINGS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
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
