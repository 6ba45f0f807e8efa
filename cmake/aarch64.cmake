# SPDX-License-Identifier: Apache-2.0
# 64-bit Arm build on an x86_64 host: clang targeting aarch64-linux-gnu with
# Debian's cross libraries (libstdc++-12-dev-arm64-cross, libc6-dev-arm64-cross)
# and binutils-aarch64-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NB57_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${NB57_AARCH64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${NB57_AARCH64_TRIPLE})
# Link with the cross binutils' ld, which clang finds by the triple.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--target=${NB57_AARCH64_TRIPLE}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "--target=${NB57_AARCH64_TRIPLE}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "--target=${NB57_AARCH64_TRIPLE}")
set(CMAKE_LIBRARY_ARCHITECTURE ${NB57_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${NB57_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest and gtest_discover_tests run the test programs through qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${NB57_AARCH64_TRIPLE})
# The installed GoogleTest is x86_64 only: build it from source for this target.
set(NB57_BUNDLED_GTEST ON CACHE BOOL "Build GoogleTest from source" FORCE)
