# SPDX-License-Identifier: Apache-2.0
# Fails when the disassembly of FILES holds a fused multiply-add (x86 FMA3's
# vfmadd/vfmsub/vfnmadd/vfnmsub and their addsub forms; aarch64's fmadd,
# fmsub, fnmadd, fnmsub, fmla, fmls). The codec's results must not depend on
# whether a processor fuses, so none may appear in its objects, whatever the
# compiler was allowed to use (clang's AVX-512 implies FMA as a feature).
#
#   cmake -DOBJDUMP=<objdump> "-DFILES=a;b" [-DEXPECT_FUSED=ON] -P cmake/check_no_fma.cmake
#
# Prints "fma: N fused multiply-adds" and, with EXPECT_FUSED (the check's own
# test on an object that has one), fails when it finds none instead.
cmake_minimum_required(VERSION 3.25)
if(NOT OBJDUMP OR NOT FILES)
  message(FATAL_ERROR "check_no_fma: pass -DOBJDUMP=<objdump> and -DFILES=<objects or archives>")
endif()
set(found 0)
foreach(f ${FILES})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${f}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_no_fma: ${OBJDUMP} failed on ${f}: ${err}")
  endif()
  string(REGEX MATCHALL
         "[\t ](v?f(n?m(add|sub)|maddsub|msubadd)(132|213|231)[ps][sdh]|fn?m(add|sub)|fml[as])[\t .]"
         hits "${listing}")
  list(LENGTH hits count)
  if(count GREATER 0)
    list(GET hits 0 first)
    message("fma: ${f} holds ${count} fused multiply-adds (the first:${first})")
  endif()
  math(EXPR found "${found} + ${count}")
endforeach()
message("fma: ${found} fused multiply-adds")
if(EXPECT_FUSED)
  if(found EQUAL 0)
    message(FATAL_ERROR "fma: the check found no fused multiply-add where one is")
  endif()
elseif(found GREATER 0)
  message(FATAL_ERROR "fma: the codec's objects must hold no fused multiply-add")
endif()
