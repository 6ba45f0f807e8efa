# SPDX-License-Identifier: Apache-2.0
# Install rules: what `cmake --install` puts where.
#
#   bin/nb57                           the tool; RUNPATH $ORIGIN/../lib
#   lib/libnb57.so.MAJOR(.MINOR.PATCH) the codec library (soname libnb57.so.MAJOR)
#   lib/libnb57.a                      the same codec as a static library
#   lib/libzeph32.so.0                 the host stand-in
#   lib/nb57/libnb57_provider.so       the plug-in, in a folder of its own
#   include/nb57/*.h                   the public headers, version.h generated
#   lib/pkgconfig/nb57.pc, nb57-host.pc
#   lib/cmake/nb57/                    nb57Config.cmake: nb57::nb57, nb57::static, nb57::host,
#                                      nb57::provider
#   share/man/man1/nb57.1.gz
#
# Everything the tool finds at run time (its libraries, the plug-in) it finds
# relative to its own location, so an installed tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Everything here is the component "nb57"; the GStreamer plug-in (gst/) is
# the component "gstreamer" (`cmake --install DIR --component gstreamer`).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME nb57)

set(NB57_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/nb57)
set(NB57_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nb57)
set(NB57_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Paths from one installed folder to another, for RUNPATHs and the tool's
# plug-in search ("../lib", "../lib/nb57", or with a multiarch libdir
# "../lib/x86_64-linux-gnu/nb57").
function(nb57_relative_install_path out from to)
  file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

install(FILES ${CMAKE_SOURCE_DIR}/include/nb57/codec.h
              ${CMAKE_SOURCE_DIR}/include/nb57/batch.h
              ${CMAKE_SOURCE_DIR}/include/nb57/arena.h
              ${CMAKE_SOURCE_DIR}/include/nb57/probe.h
              ${CMAKE_SOURCE_DIR}/include/nb57/frame.h
              ${CMAKE_SOURCE_DIR}/include/nb57/file.h
              ${CMAKE_SOURCE_DIR}/include/nb57/stream_decoder.h
              ${CMAKE_SOURCE_DIR}/include/nb57/host.h
              ${CMAKE_SOURCE_DIR}/include/nb57/provider_abi.h
              ${NB57_GENERATED_INCLUDE_DIR}/nb57/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nb57)

# libnb57 -> nb57::nb57
set_target_properties(nb57_shared PROPERTIES EXPORT_NAME nb57)
target_include_directories(nb57_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS nb57_shared EXPORT nb57Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# libnb57.a -> nb57::static: the same objects as libnb57.so, for programs
# that carry the codec inside. It is C++ inside, so a C program links the C++
# runtime with it (Libs.private in nb57.pc; the imported target's interface).
# The archive has no sources of its own: a C-only consumer's link is not
# turned into a C++ one. A C++ link gets the runtime from the compiler
# driver, shared or (-static-libstdc++, cmake/nb57_cxx_runtime.cmake) static:
# naming it there too would pull in the shared one.
# (nb57_static itself is made in CMakeLists.txt, from the object libraries.)
set_target_properties(nb57_static PROPERTIES EXPORT_NAME static)
target_include_directories(nb57_static INTERFACE $<BUILD_INTERFACE:${NB57_GENERATED_INCLUDE_DIR}>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(nb57_static INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++> Threads::Threads)
add_library(nb57::static ALIAS nb57_static)
install(TARGETS nb57_static EXPORT nb57Targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# libzeph32 -> nb57::host: programs that load the plug-in link it.
if(TARGET zeph32)
  add_library(nb57::host ALIAS zeph32)
  set_target_properties(zeph32 PROPERTIES EXPORT_NAME host)
  if(NOT WIN32)
    # zeph32.dll keeps its plain name: plug-ins import from it by that name.
    set_target_properties(zeph32 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  endif()
  target_include_directories(zeph32 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS zeph32 EXPORT nb57Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The plug-in -> nb57::provider (a module: load it, do not link it).
if(TARGET nb57_provider)
  add_library(nb57::provider ALIAS nb57_provider)
  set_target_properties(nb57_provider PROPERTIES EXPORT_NAME provider)
  if(NOT WIN32)
    # It imports the host's calls from libzeph32 one folder up; a host that
    # has the library loaded already is used as it is.
    nb57_relative_install_path(plugin_to_lib ${NB57_PLUGIN_INSTALL_DIR} ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(TARGETS nb57_provider EXPORT nb57Targets
          LIBRARY DESTINATION ${NB57_PLUGIN_INSTALL_DIR}
          RUNTIME DESTINATION ${NB57_PLUGIN_INSTALL_DIR})
  nb57_set_runpath(nb57_provider ${NB57_PLUGIN_INSTALL_DIR} "$ORIGIN/${plugin_to_lib}" "$<TARGET_FILE_DIR:zeph32>")
endif()

# The tool and its manual page.
if(TARGET nb57)
  nb57_relative_install_path(bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
  nb57_relative_install_path(bin_to_plugin ${CMAKE_INSTALL_BINDIR} ${NB57_PLUGIN_INSTALL_DIR})
  # The plot program, nb57's own: in a folder of its own under libexec.
  set(NB57_PLOT_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/nb57)
  nb57_relative_install_path(bin_to_plot ${CMAKE_INSTALL_BINDIR} ${NB57_PLOT_INSTALL_DIR})
  nb57_relative_install_path(plot_to_lib ${NB57_PLOT_INSTALL_DIR} ${CMAKE_INSTALL_LIBDIR})
  # For the plug-in and plot program searches (plugin_host.cpp,
  # plot_program.cpp), wherever the tool's sources are compiled. (The plot
  # program draws with the codec library itself: it loads no plug-in.)
  foreach(tool_target nb57 nb57_tool_lib)
    if(TARGET ${tool_target})
      target_compile_definitions(${tool_target} PRIVATE NB57_PLUGIN_RELDIR="${bin_to_plugin}"
                                                        NB57_PLOT_RELDIR="${bin_to_plot}")
    endif()
  endforeach()
  install(TARGETS nb57 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  nb57_set_runpath(nb57 ${CMAKE_INSTALL_BINDIR} "$ORIGIN/${bin_to_lib}" "$<TARGET_FILE_DIR:zeph32>")
  install(TARGETS nb57_plot RUNTIME DESTINATION ${NB57_PLOT_INSTALL_DIR})
  nb57_set_runpath(nb57_plot ${NB57_PLOT_INSTALL_DIR} "$ORIGIN/${plot_to_lib}" "$<TARGET_FILE_DIR:zeph32>")

  find_program(NB57_GZIP gzip REQUIRED)
  set(nb57_man_gz ${CMAKE_BINARY_DIR}/doc/nb57.1.gz)
  add_custom_command(OUTPUT ${nb57_man_gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                     COMMAND ${NB57_GZIP} -9 -n -c ${NB57_MAN_PAGE} > ${nb57_man_gz}
                     DEPENDS ${NB57_MAN_PAGE}
                     COMMENT "Compressing the manual page"
                     VERBATIM)
  add_custom_target(nb57_man_page ALL DEPENDS ${nb57_man_gz})
  install(FILES ${nb57_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# CMake package files: find_package(nb57) gives the imported targets, and
# NB57_PLUGIN_DIR where the plug-in is.
install(EXPORT nb57Targets NAMESPACE nb57:: DESTINATION ${NB57_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nb57Config.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/nb57Config.cmake
                              INSTALL_DESTINATION ${NB57_CMAKE_INSTALL_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR NB57_PLUGIN_INSTALL_DIR)
# libnb57.so.MAJOR: a newer minor or patch version serves a program built
# against an older one of the same major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/nb57ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/nb57Config.cmake ${CMAKE_BINARY_DIR}/cmake/nb57ConfigVersion.cmake
        DESTINATION ${NB57_CMAKE_INSTALL_DIR})

# pkg-config files. Their prefix is found from where the file itself lies,
# so that a moved tree still describes itself; installed into /usr (a system
# package, which is not moved) they name /usr, whose include and library
# folders pkg-config then leaves out of its output. The choice is made when
# installing, for the prefix given then.
nb57_relative_install_path(pc_to_prefix ${NB57_PKGCONFIG_INSTALL_DIR} .)
set(NB57_PC_PREFIX "@NB57_PC_PREFIX@")  # filled in at install time
set(nb57_pc_files "")
foreach(pc nb57 nb57-host)
  if(pc STREQUAL "nb57-host" AND NOT TARGET zeph32)
    continue()
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc.template @ONLY)
  list(APPEND nb57_pc_files ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc)
endforeach()
install(CODE "set(NB57_PC_FILES \"${nb57_pc_files}\")\nset(NB57_PC_TO_PREFIX \"${pc_to_prefix}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/nb57_pkgconfig_install.cmake)
install(FILES ${nb57_pc_files} DESTINATION ${NB57_PKGCONFIG_INSTALL_DIR})
