// SPDX-License-Identifier: Apache-2.0
// What the processor offers beyond the build's baseline, looked up once per
// process, and the kernel choice: the register width a codec instance fills
// its kernel table for when it is created (dsp/dsp_kernels.h and the
// encoder's and decoder's tables). Every width does the same operations per
// lane in the same order, so the choice never changes a result, only the
// time.
//
// Builds for x86 that keep their intrinsics (NB57_X86_KERNELS, set by CMake)
// have 128-, 256- and 512-bit forms in the folders' x86/ files; aarch64
// builds that keep theirs (NB57_ARM_KERNELS) have 128-bit forms in the
// folders' arm/ files; other builds, and those with NB57_DISABLE_INTRINSICS,
// have the plain forms alone.
#pragma once

namespace nb57 {

// Register widths the kernels may use, narrowest first.
enum class SimdLevel : int {
  kPlain = 0,   // scalar code only: the plain forms
  kSse = 1,     // 128-bit forms (the baseline of x86 builds)
  kNeon = 1,    // the same width on aarch64 (the baseline there)
  kAvx2 = 2,    // 256-bit forms, where the processor has AVX2
  kAvx512 = 3,  // 512-bit forms, where it has AVX-512 F, BW, DQ and VL
  kWidest = kAvx512,
};

// The widest level the build, the processor and the system allow (the
// system must save the wide registers), lowered by limit_simd: what the next
// codec instance created fills its kernel table for. FMA is never used,
// whatever the processor offers.
SimdLevel simd_level();

// For tests: caps simd_level at `most` for the instances created from now
// on (and the tables tests fill), so that the wider forms can be checked
// against the narrower and the plain ones on one machine; SimdLevel::kWidest
// returns to what the machine allows. Instances already made keep their
// table.
void limit_simd(SimdLevel most);

}  // namespace nb57
