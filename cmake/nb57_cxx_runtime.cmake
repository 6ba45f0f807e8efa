# SPDX-License-Identifier: Apache-2.0
# The C++ run-time library linked into the tool, the host library and the
# provider plug-in, so that starting nb57 does not load, relocate and bind
# the shared libstdc++ (about a quarter of a one-frame encode's start).
#
# This is sound because each of the three talks to the others only through
# C interfaces (include/nb57/host.h, provider_abi.h): handles, plain structs
# and callbacks that are noexcept (ByteSource::read); no C++ object, no
# allocation freed on the other side and no exception crosses them. Each
# keeps its copy to itself: --exclude-libs,ALL makes every symbol taken from
# an archive local, so no libstdc++ symbol or symbol version is exported or
# interposed. libgcc_s (the unwinder) stays shared.
#
# Left out of sanitizer builds (their run-time replaces operator new and
# must see every allocation), of Windows (the mingw build links its run-time
# statically already) and wherever the static archive does not link.
include(CheckCXXSourceCompiles)
set(NB57_STATIC_CXX_RUNTIME OFF)
if(UNIX AND NOT APPLE AND NOT NB57_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -Wl,--exclude-libs,ALL)
  check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return static_cast<int>(std::string(v[c - 1]).size()); }"
                            NB57_HAVE_STATIC_LIBSTDCXX)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NB57_HAVE_STATIC_LIBSTDCXX)
    set(NB57_STATIC_CXX_RUNTIME ON)
  endif()
endif()

# nb57_static_cxx_runtime(target...): links each target with its own hidden
# copy of the C++ run-time where NB57_STATIC_CXX_RUNTIME is on, leaving out
# the sections nothing refers to (--gc-sections: most of that copy, and
# code of the static libraries a target does not call), which makes the
# image smaller and its start touch fewer pages.
function(nb57_static_cxx_runtime)
  if(NB57_STATIC_CXX_RUNTIME)
    foreach(target IN LISTS ARGN)
      target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,ALL -Wl,--gc-sections)
    endforeach()
  endif()
endfunction()
