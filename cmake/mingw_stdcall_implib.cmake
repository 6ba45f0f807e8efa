# SPDX-License-Identifier: Apache-2.0
# Rewrites the import library of a MinGW DLL linked with --kill-at so that
# callers compiled against __stdcall declarations (which reference "name@n")
# resolve to the DLL's undecorated export names. The linker's own import
# library drops the "@n" from the symbols as well as from the names.
#   cmake -DDEF=<--output-def file> -DDLL=<dll file name> -DIMPLIB=<import library>
#         -DDLLTOOL=<dlltool> -P mingw_stdcall_implib.cmake
foreach(v DEF DLL IMPLIB DLLTOOL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "mingw_stdcall_implib: ${v} is not set")
  endif()
endforeach()
file(READ ${DEF} text)
# "    name = name@16 @3" -> "    name@16 @3"; dlltool -k then imports "name".
string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*) = ([A-Za-z_][A-Za-z0-9_]*@[0-9]+)" "\\2" text "${text}")
set(decorated ${DEF}.decorated)
file(WRITE ${decorated} "${text}")
execute_process(COMMAND ${DLLTOOL} -k -d ${decorated} -D ${DLL} -l ${IMPLIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mingw_stdcall_implib: ${DLLTOOL} failed (${rc})")
endif()
