// SPDX-License-Identifier: Apache-2.0
#include "quant/quant_kernels.h"

#if NB57_X86_KERNELS
#include "quant/x86/quant_x86.h"
#endif
#if NB57_ARM_KERNELS
#include "quant/arm/quant_arm.h"
#endif

namespace nb57 {

// Writes the plain forms into every slot first, then lets the build's vector fills overwrite them,
// so no level leaves a slot unset.
void quant_kernels_fill(QuantKernels* kernels, SimdLevel level) {
  quant_kernels_fill_plain(kernels);
#if NB57_X86_KERNELS
  // A level above kSse takes these forms too.
  if (level >= SimdLevel::kSse) {
    quantizer_fill_sse2(kernels);
    lsf_convert_fill_sse2(kernels);
  }
#elif NB57_ARM_KERNELS
  if (level >= SimdLevel::kNeon) {
    quantizer_fill_neon(kernels);
    lsf_convert_fill_neon(kernels);
  }
#else
  (void)level;
#endif
}

}  // namespace nb57
