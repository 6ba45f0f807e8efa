// SPDX-License-Identifier: Apache-2.0
#include "batch/batch_kernels.h"

#include "dsp/dsp_kernels.h"
#include "dsp/kernels.h"

#if NB57_X86_KERNELS
#include "batch/x86/batch_x86.h"
#endif

namespace nb57 {

void encoder_input_plain(int count, InputLane* lane) {
  for (int l = 0; l < count; ++l) {
    InputLane& s = lane[l];
    s.energy = dc_block_high_pass(s.dc, s.pcm, kLaneFrame, s.blocked, s.tracker, s.highPassed);
  }
}

void autocorrelate11_plain(const DspKernels& dsp, int count, int n, const float* const* x, float* const* r) {
  for (int l = 0; l < count; ++l) autocorrelate(dsp, kLaneLags, x[l], n, r[l]);
}

void flatten_run_plain(int count, FlattenLane* lane) {
  for (int l = 0; l < count; ++l) flatten_run(*lane[l].plan, lane[l].tracker, lane[l].f);
}

void synthesis_run_plain(int count, const SynthesisPlan* const* plan, float* const* work) {
  for (int l = 0; l < count; ++l) synthesis_filter_run(*plan[l], work[l]);
}

void batch_kernels_fill(BatchKernels* kernels, SimdLevel level) {
  dsp_kernels_fill(&kernels->dsp, level);
  kernels->level = SimdLevel::kPlain;
  kernels->lanes = 1;
  kernels->encoderInput = encoder_input_plain;
  kernels->autocorrelate11 = autocorrelate11_plain;
  kernels->flattenRun = flatten_run_plain;
  kernels->synthesisRun = synthesis_run_plain;
  kernels->lsfToLpc10 = lsf_to_lpc10_plain;
#if NB57_X86_KERNELS
  if (level >= SimdLevel::kAvx2) batch_fill_avx2(kernels);
  if (level >= SimdLevel::kAvx512) batch_fill_avx512(kernels);
#else
  (void)level;
#endif
}

void batch_kernels_choose(BatchKernels* kernels, int streams) {
  SimdLevel level = simd_level();
  if (streams <= 8 && level > SimdLevel::kAvx2) level = SimdLevel::kAvx2;
  batch_kernels_fill(kernels, level);
}

}  // namespace nb57
