# SPDX-License-Identifier: Apache-2.0
# 32-bit Windows build with Debian's MinGW-w64 cross compiler (package
# g++-mingw-w64-i686). The posix thread model is used because the host
# stand-in and the tests need std::mutex and std::thread; its winpthread
# runtime, like libgcc and libstdc++, is linked statically, so that the
# DLLs depend only on what every Windows installation has (kernel32.dll,
# msvcrt.dll). Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NB57_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NB57_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NB57_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NB57_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NB57_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE math as on every 32-bit x86 build (the top-level list adds the same).
# The Windows ABI only promises a 4-byte aligned stack; this target's GCC
# realigns in functions that need more, so host-facing entry points are safe
# to call from code built by other compilers.
# _USE_MATH_DEFINES gives M_PI and friends under -std=c++20, as glibc does.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -D_USE_MATH_DEFINES")
set(NB57_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${NB57_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${NB57_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${NB57_MINGW_STATIC_RUNTIME}")

find_program(NB57_WINE wine)
if(NB57_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NB57_WINE})
endif()

# There is no MinGW build of GoogleTest on Debian: build it from source.
set(NB57_BUNDLED_GTEST ON CACHE BOOL "Build GoogleTest from source" FORCE)
# The command-line tool needs libsndfile and libsoxr, which have no MinGW
# packages; it stays a native program.
set(NB57_TOOLS OFF CACHE BOOL "Build the nb57 command-line tool" FORCE)
