# SPDX-License-Identifier: Apache-2.0
# Checks the source tree's shape, so that a broken rule fails a test rather
# than creeping back:
#  - includes follow the layers: provider -> codec -> encoder | decoder ->
#    quant -> dsp | records; records on probe; dsp and probe on base, the
#    leaf, which includes no other layer; encoder and decoder never include
#    each other; batch (many instances at once) on codec and every layer
#    below it; the provider includes only its own headers and include/;
#    front ends and public headers include no header from src/;
#  - every C and C++ source is named in a CMake file (a file that is not
#    would silently stay out of the build);
#  - a layer's x86/ folder holds one instruction set's kernels per file,
#    named for it (*_sse2.cpp, *_avx2.cpp, *_avx512.cpp), and the headers
#    they share; its arm/ folder the aarch64 ones (*_neon.cpp) and theirs;
#  - intrinsics (_mm*, __m128*, __m256*, __m512*, NEON's v*q_* and
#    float32x4_t kinds), target attributes and the register-width query
#    (simd_level) appear in src/ only in the files of an x86/ or arm/
#    folder, in base/ (what the processor offers) and in the kernel
#    tables' own files (*_kernels.cpp and .h, which fill a table once per
#    codec instance).
#
#   cmake -DROOT=<source tree> -P cmake/check_layout.cmake
#
# Prints one line per finding and a summary line
# "layout: N include rule violations, M unlisted sources, K misplaced SIMD
# forms"; fails when any count is not zero.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "check_layout: pass -DROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# The folders of src/ and what each may include besides itself. A folder
# of src/ without an entry here is itself a finding: a new layer needs a rule.
set(layer_base "")
set(layer_probe base)
set(layer_records probe base)
set(layer_dsp base)
set(layer_quant dsp records probe base)
set(layer_encoder quant dsp records probe base)
set(layer_decoder quant dsp records probe base)
set(layer_codec encoder decoder quant dsp records probe base)
set(layer_batch codec encoder decoder quant dsp records probe base)
set(layer_provider "")
set(src_layers base probe records dsp quant encoder decoder codec batch provider)

# Front ends and the public headers: only include/ (and their own files).
set(front_ends include tools gst host python web)


set(violations 0)
set(unlisted 0)
set(inline_simd 0)

file(GLOB src_dirs LIST_DIRECTORIES true RELATIVE "${ROOT}/src" "${ROOT}/src/*")
foreach(d ${src_dirs})
  if(IS_DIRECTORY "${ROOT}/src/${d}" AND NOT d IN_LIST src_layers)
    message("layout: src/${d}/ has no layer rule")
    math(EXPR violations "${violations} + 1")
  endif()
endforeach()

set(code_globs *.h *.hpp *.c *.cc *.cpp)
function(code_files out)
  set(files "")
  foreach(top ${ARGN})
    foreach(g ${code_globs})
      file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${top}/${g}")
      list(APPEND files ${found})
    endforeach()
  endforeach()
  list(FILTER files EXCLUDE REGEX "^tests/layout/fixtures/")
  # What package managers and local builds put inside the tree is not ours.
  list(FILTER files EXCLUDE REGEX "(^|/)(node_modules|build|__pycache__)/")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

code_files(checked src ${front_ends})
foreach(f ${checked})
  if(f MATCHES "^src/([^/]+)/")
    set(layer ${CMAKE_MATCH_1})
  else()
    set(layer front_end)
  endif()
  if(layer STREQUAL "front_end")
    set(allowed "")
  elseif(DEFINED layer_${layer})
    set(allowed ${layer} ${layer_${layer}})
  else()
    continue()  # reported above
  endif()
  file(STRINGS "${ROOT}/${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${includes})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    set(bad OFF)
    if(target MATCHES "(^|/)src/" OR target MATCHES "^\\.\\./")
      set(bad ON)
    elseif(target MATCHES "^([^/]+)/")
      set(top "${CMAKE_MATCH_1}")
      if(top IN_LIST src_layers AND NOT top IN_LIST allowed)
        set(bad ON)
      endif()
    endif()
    if(bad)
      message("layout: ${f} includes \"${target}\"")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

# Every source named in a CMake file: by its path from that file's folder
# (when the file sits below it) or from the top of the tree.
set(cmake_files "${ROOT}/CMakeLists.txt")
foreach(top src host tools tests fuzz bench gst cmake python web)
  file(GLOB_RECURSE found "${ROOT}/${top}/CMakeLists.txt" "${ROOT}/${top}/*.cmake")
  list(APPEND cmake_files ${found})
endforeach()
set(kept "")
foreach(c ${cmake_files})
  file(RELATIVE_PATH rel "${ROOT}" "${c}")
  if(NOT rel MATCHES "^tests/layout/fixtures/" AND NOT rel MATCHES "(^|/)(node_modules|build)/")
    list(APPEND kept "${c}")
  endif()
endforeach()
set(cmake_files ${kept})
set(i 0)
foreach(c ${cmake_files})
  file(READ "${c}" text_${i})
  get_filename_component(dir_${i} "${c}" DIRECTORY)
  math(EXPR i "${i} + 1")
endforeach()
list(LENGTH cmake_files cmake_count)

function(named_in text path out)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${path}")
  if(text MATCHES "(^|[ \t\r\n/\"(])${escaped}($|[ \t\r\n\")])")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

set(code_globs *.c *.cc *.cpp)
code_files(sources src host tools tests fuzz bench gst cmake python web)
foreach(f ${sources})
  set(found OFF)
  math(EXPR last "${cmake_count} - 1")
  foreach(k RANGE ${last})
    named_in("${text_${k}}" "${f}" found)
    if(found)
      break()
    endif()
    file(RELATIVE_PATH from_dir "${dir_${k}}" "${ROOT}/${f}")
    if(NOT from_dir MATCHES "^\\.\\./")
      named_in("${text_${k}}" "${from_dir}" found)
      if(found)
        break()
      endif()
    endif()
  endforeach()
  if(NOT found)
    message("layout: ${f} is named in no CMake file")
    math(EXPR unlisted "${unlisted} + 1")
  endif()
endforeach()

# SIMD forms and register-width queries outside x86/ and base/.
set(code_globs *.h *.hpp *.c *.cc *.cpp)
code_files(algorithm_files src)
foreach(f ${algorithm_files})
  if(f MATCHES "/x86/" AND NOT f MATCHES "^src/[^/]+/x86/([^/]+_(sse2|avx2|avx512)\\.cpp|[^/]+\\.h)$")
    message("layout: ${f} is not a kernel file of one instruction set (src/<layer>/x86/*_sse2.cpp, *_avx2.cpp, *_avx512.cpp, *.h)")
    math(EXPR inline_simd "${inline_simd} + 1")
  endif()
  if(f MATCHES "/arm/" AND NOT f MATCHES "^src/[^/]+/arm/([^/]+_neon\\.cpp|[^/]+\\.h)$")
    message("layout: ${f} is not a kernel file of one instruction set (src/<layer>/arm/*_neon.cpp, *.h)")
    math(EXPR inline_simd "${inline_simd} + 1")
  endif()
  if(f MATCHES "^src/[^/]+/(x86|arm)/" OR f MATCHES "^src/base/" OR f MATCHES "_kernels\\.(cpp|h)$")
    continue()
  endif()
  file(STRINGS "${ROOT}/${f}" simd_lines
       REGEX "(_mm[0-9]*_[a-z]|__m128|__m256|__m512|float32x4_t|float64x2_t|v[a-z0-9]+q_[fsu][0-9]|__attribute__\\(\\(target|simd_level\\()")
  list(LENGTH simd_lines simd_count)
  if(simd_count GREATER 0)
    message("layout: ${f} holds SIMD forms or asks for the register width (${simd_count} lines)")
    math(EXPR inline_simd "${inline_simd} + 1")
  endif()
endforeach()

message("layout: ${violations} include rule violations, ${unlisted} unlisted sources, ${inline_simd} misplaced SIMD forms")
if(violations GREATER 0 OR unlisted GREATER 0 OR inline_simd GREATER 0)
  message(FATAL_ERROR "layout: the tree breaks its rules (see above)")
endif()
