# SPDX-License-Identifier: Apache-2.0
# Cortex-M4F microcontroller build: Debian's gcc-arm-none-eabi with newlib
# and libstdc++-arm-none-eabi-newlib, hard-float ABI on the single-precision
# FPU (doubles are computed in software). The top CMakeLists builds only the
# codec libraries (one static libnb57.a) and the test images for the
# emulator's Cortex-M4 board (firmware/).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
set(CMAKE_SIZE arm-none-eabi-size)
# No host system to run test programs on while configuring.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# NB57_ARM_CPU_FLAGS picks another core for comparison, e.g. a Cortex-M7 with
# its double-precision FPU: -mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16
# (its test images run on the emulator's mps2-an500 board).
set(NB57_ARM_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16" CACHE STRING
    "Target core and FPU of the microcontroller build")
set(NB57_M4_FLAGS "${NB57_ARM_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${NB57_M4_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${NB57_M4_FLAGS}")
# The codec uses neither exceptions nor run-time type information. Each
# object's stack use per function and call graph (.su, .ci beside it) feed
# the static stack bound of scripts/cortex-m4-budget.py.
set(CMAKE_CXX_FLAGS_INIT "${NB57_M4_FLAGS} -fno-exceptions -fno-rtti -fstack-usage -fcallgraph-info=su")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
