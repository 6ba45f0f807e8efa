# SPDX-License-Identifier: Apache-2.0
# cmake -DMAN=man -DPAGE=nb57.1 -P render_man_page.cmake
# Renders the page as `man -l` does, with groff's warnings on; any warning,
# or a page without its sections, fails.
if(NOT MAN)
  message(FATAL_ERROR "man is not installed (Debian package man-db)")
endif()
set(ENV{MANWIDTH} 80)
set(ENV{MAN_KEEP_FORMATTING} "")
execute_process(COMMAND ${MAN} --warnings=all -E UTF-8 -l ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man -l ${PAGE} failed (${status}): ${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE} warns:\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES)
  string(FIND "${text}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page has no ${section} section:\n${text}")
  endif()
endforeach()
message(STATUS "man -l ${PAGE}: rendered without warnings")
