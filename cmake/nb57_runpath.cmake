# SPDX-License-Identifier: Apache-2.0
# Gives `target` the RUNPATH `install_rpath` once installed (to `dir`) and,
# in the build tree, the folders `build_dirs` alone. CMake's own way (edit
# the RUNPATH in place at install) pads the build-tree RUNPATH with a
# trailing ':', an empty entry that the loader takes as the current folder;
# keeping the install entry after the build folders instead makes the
# loader look for every library (the C run-time's too) in a folder that is
# not there, a dozen failed opens a start. Here the build tree gets the
# build folders, repeated until the install RUNPATH fits in their room (the
# loader drops a repeated entry: it searches each folder once), and the
# install step writes "INSTALL" in their place.
function(nb57_set_runpath target dir install_rpath build_dirs)
  set(component "")
  if(ARGC GREATER 4)
    set(component COMPONENT ${ARGV4})
  endif()
  if(WIN32)
    return()
  endif()
  string(REPLACE ";" ":" once "${build_dirs}")
  # Every build folder lies in the build tree, so each is at least as long
  # as CMAKE_BINARY_DIR (generator expressions are not expanded yet).
  string(LENGTH "${CMAKE_BINARY_DIR}" floor)
  list(LENGTH build_dirs count)
  math(EXPR room_once "${count} * (${floor} + 1) - 1")
  string(LENGTH "${install_rpath}" needed)
  set(build "${once}")
  set(room ${room_once})
  while(room LESS needed)
    string(APPEND build ":${once}")
    math(EXPR room "${room} + 1 + ${room_once}")
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build}")
  install(CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
                     OLD_RPATH \"${build}\" NEW_RPATH \"${install_rpath}\")"
          ${component})
endfunction()
