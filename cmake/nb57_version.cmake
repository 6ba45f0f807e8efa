# SPDX-License-Identifier: Apache-2.0
# The one version of the project is the one in project(); the public header
# nb57/version.h is generated from it into the build tree, where every target
# of this build finds it beside the headers of include/.
set(NB57_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/nb57_version.h.in ${NB57_GENERATED_INCLUDE_DIR}/nb57/version.h @ONLY)
include_directories(BEFORE ${NB57_GENERATED_INCLUDE_DIR})

# The manual page names the version in its header.
set(NB57_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/nb57.1)
configure_file(${CMAKE_SOURCE_DIR}/doc/nb57.1.in ${NB57_MAN_PAGE} @ONLY)
