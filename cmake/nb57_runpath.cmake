# SPDX-License-Identifier: Apache-2.0
# Gives `target` the RUNPATH `install_rpath` once installed (to `dir`) and,
# in the build tree, the folders `build_dirs` before it. CMake's own way
# (edit the RUNPATH in place at install) pads the build-tree RUNPATH with a
# trailing ':', an empty entry that the loader takes as the current folder.
# Here the build tree gets "BUILD:INSTALL" and the install step cuts it to
# "INSTALL", which needs no room.
function(nb57_set_runpath target dir install_rpath build_dirs)
  set(component "")
  if(ARGC GREATER 4)
    set(component COMPONENT ${ARGV4})
  endif()
  if(WIN32)
    return()
  endif()
  string(REPLACE ";" ":" build "${build_dirs}")
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                        INSTALL_RPATH "${build}:${install_rpath}")
  install(CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
                     OLD_RPATH \"${build}:${install_rpath}\" NEW_RPATH \"${install_rpath}\")"
          ${component})
endfunction()
