# SPDX-License-Identifier: Apache-2.0
# Run by `cmake --install` before the .pc files are copied: writes each of
# NB57_PC_FILES from its .template with the prefix for this installation.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(NB57_PC_PREFIX /usr)
else()
  set(NB57_PC_PREFIX "\${pcfiledir}/${NB57_PC_TO_PREFIX}")
endif()
foreach(pc IN LISTS NB57_PC_FILES)
  configure_file(${pc}.template ${pc} @ONLY)
endforeach()
